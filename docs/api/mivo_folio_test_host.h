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

#ifdef MIVO_FOLIO_LIBRARY
#include <dlfcn.h>

// libMivoFolio.so loaded the way an application does, once per process and
// never unloaded (its controller thread runs until the process ends); the
// test host is set up first.
inline void* Library() {
  FolioTestHost::Get();
  static void* handle = dlopen(MIVO_FOLIO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename F>
F Fn(const char* name) {
  return reinterpret_cast<F>(dlsym(Library(), name));
}

// The export `name` of the loaded library, typed as the public header says.
#define FOLIO(name) ::mivo_docs_testing::Fn<decltype(&name)>(#name)
#endif  // MIVO_FOLIO_LIBRARY

}  // namespace mivo_docs_testing

#endif  // MIVO_DOCS_API_MIVO_FOLIO_TEST_HOST_H_
