// The configuration host the library tests point the library at: an HTTPS
// test server on loopback whose certificate the library trusts through the
// deployment override (its built-in roots), never through the system. The
// override is written and named in MIVO_DEPLOYMENT_FILE before the library
// is loaded, once per process; every other service name points at a closed
// loopback port so no test ever leaves the machine.
#ifndef MIVO_DOCS_API_MIVO_FOLIO_TEST_HOST_H_
#define MIVO_DOCS_API_MIVO_FOLIO_TEST_HOST_H_

#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/http/mivo_test_http_server.h"
#include "testing/http/mivo_test_pki.h"

namespace mivo_docs_testing {

class FolioTestHost {
 public:
  // The one host of the process; created (and the override written) on the
  // first call, which must come before the library is loaded.
  static FolioTestHost& Get() {
    static FolioTestHost* host = new FolioTestHost();
    return *host;
  }

  mivo_testing::TestHttpServer& server() { return *server_; }

  // Creates the host before the first test, so the library and this
  // process's own copy of the configuration both read the override.
  class Environment : public ::testing::Environment {
   public:
    void SetUp() override { Get(); }
  };

 private:
  FolioTestHost() {
    const mivo_testing::TestPki& pki = mivo_testing::SharedTestPki();
    server_ = std::make_unique<mivo_testing::TestHttpServer>(pki.good());
    const std::string closed = "https://localhost:1";
    const std::string text =
        "service_url = " + closed + "\n" +
        "service_test_url = " + closed + "\n" +
        "service_alpha_url = " + closed + "\n" +
        "dev_service_url = " + closed + "\n" +
        "alpha_backend_url = " + closed + "\n" +
        "storage_test_url = " + closed + "\n" +
        "config_host = localhost:" + std::to_string(server_->port()) + "\n" +
        "backup_host = localhost\n" +
        "backup_ip = 127.0.0.1\n" +
        "root_ca_bundle_file = " + pki.root().certPath + "\n";
    const std::string path = pki.folder() + "/folio-deployment.conf";
    FILE* file = fopen(path.c_str(), "w");
    if (file != nullptr) {
      fwrite(text.data(), 1, text.size(), file);
      fclose(file);
    }
    setenv("MIVO_DEPLOYMENT_FILE", path.c_str(), 1);
  }

  std::unique_ptr<mivo_testing::TestHttpServer> server_;
};

}  // namespace mivo_docs_testing

#endif  // MIVO_DOCS_API_MIVO_FOLIO_TEST_HOST_H_
