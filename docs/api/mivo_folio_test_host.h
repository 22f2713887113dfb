// The configuration host the library tests point the library at.
//
// Inside the private network namespace (testing/netns) it is the stand-in
// services (testing/standin) on docs.test:443, with a leaf of a per-run test
// PKI naming the namespace's test hosts; the deployment override names the
// namespace's hosts for every service and the per-run root as the library's
// only trusted root. Outside the namespace every service name points at a
// closed loopback port, and tests that need the host skip.
//
// The override is written and named in MIVO_DEPLOYMENT_FILE before the
// library is loaded, once per process.
#ifndef MIVO_DOCS_API_MIVO_FOLIO_TEST_HOST_H_
#define MIVO_DOCS_API_MIVO_FOLIO_TEST_HOST_H_

#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "include/mivo_folio.h"
#include "testing/http/mivo_test_pki.h"
#include "testing/mivo_temp_folder_testing.h"
#include "testing/netns/mivo_netns.h"
#include "testing/standin/mivo_standin_host.h"

namespace mivo_docs_testing {

class FolioTestHost {
 public:
  // The one host of the process; created (and the override written) on the
  // first call, which must come before the library is loaded.
  static FolioTestHost& Get() {
    static FolioTestHost* host = new FolioTestHost();
    return *host;
  }

  // Null outside the private namespace.
  mivo_testing::StandInHost* standin() { return standin_.get(); }
  const mivo_testing::TestPki* pki() const { return pki_.get(); }

  // Creates the host before the first test, so the library and this
  // process's own copy of the configuration both read the override.
  class Environment : public ::testing::Environment {
   public:
    void SetUp() override { Get(); }
  };

 private:
  FolioTestHost() {
    if (!mivo::testing::InPrivateNetwork()) {
      WriteClosedOverride();
      return;
    }
    // The library sees a network only with an interface besides loopback up
    // (its monitor, and name lookups that answer only families the machine
    // has such an address of): a veth pair that stays inside the namespace.
    veth_ = std::make_unique<mivo::testing::VethPair>();
    if (!veth_->Create() || !veth_->AddAddress("192.0.2.1/24") ||
        !veth_->SetUp()) {
      return;
    }
    pki_ = std::make_unique<mivo_testing::TestPki>(
        mivo_testing::StandInHost::NamespaceHostNames());
    // The host lives until the process ends (the library's threads may use
    // it to the last moment), so its PKI folder goes at exit.
    mivo_testing::RemoveAtExit(pki_->folder());
    const std::string path = pki_->folder() + "/folio-deployment.conf";
    if (!mivo_testing::StandInHost::WriteNamespaceDeployment(
            pki_->root().certPath, path)) {
      return;
    }
    setenv("MIVO_DEPLOYMENT_FILE", path.c_str(), 1);
    standin_ = std::make_unique<mivo_testing::StandInHost>(
        mivo_testing::StandInHost::NamespaceOptions(
            pki_->good().certPath, pki_->good().keyPath,
            pki_->root().certPath, path));
    if (!standin_->running()) standin_.reset();
  }

  void WriteClosedOverride() {
    const mivo_testing::TestPki& pki = mivo_testing::SharedTestPki();
    const std::string closed = "https://localhost:1";
    const std::string text =
        "service_url = " + closed + "\n" +
        "service_test_url = " + closed + "\n" +
        "service_alpha_url = " + closed + "\n" +
        "dev_service_url = " + closed + "\n" +
        "alpha_backend_url = " + closed + "\n" +
        "storage_test_url = " + closed + "\n" +
        "config_host = localhost:1\n" +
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

  std::unique_ptr<mivo::testing::VethPair> veth_;
  std::unique_ptr<mivo_testing::TestPki> pki_;
  std::unique_ptr<mivo_testing::StandInHost> standin_;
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

// The session mark, asked of the library once per process: the tests mark
// their calls as the whiteboard library's with it.
inline std::string& SessionMark() {
  static std::string mark = [] {
    const char* handed =
        FOLIO(mivo_docs_get_custom_config)(MIVO_DOCS_SESSION_MARK_KEY);
    return std::string(handed != nullptr ? handed : "");
  }();
  return mark;
}
#endif  // MIVO_FOLIO_LIBRARY

// Skips the current test when the stand-in host is not there (outside the
// private network namespace, or when it failed to start).
#define MIVO_REQUIRE_STANDIN_HOST()                                        \
  do {                                                                     \
    MIVO_REQUIRE_PRIVATE_NETWORK();                                        \
    ASSERT_NE(::mivo_docs_testing::FolioTestHost::Get().standin(), nullptr) \
        << "the stand-in services did not start";                          \
  } while (0)

}  // namespace mivo_docs_testing

#endif  // MIVO_DOCS_API_MIVO_FOLIO_TEST_HOST_H_
