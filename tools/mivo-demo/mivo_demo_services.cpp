#include "tools/mivo-demo/mivo_demo_services.h"

#include <stdlib.h>

#include <vector>

#include "testing/http/mivo_test_pki.h"
#include "testing/netns/mivo_netns.h"
#include "testing/standin/mivo_standin_host.h"

namespace mivo_demo {

// Defined here, where DemoServices is a complete type: the context's header only declares it, and
// unique_ptr needs the full type to delete it.
DemoContext::DemoContext() = default;
DemoContext::~DemoContext() = default;

DemoServices::DemoServices() = default;

DemoServices::~DemoServices() {
  standin_.reset();  // stops the child first: it reads the PKI's files
  pki_.reset();
  // Still null when Start gave up at the namespace check.
  if (veth_ != nullptr) veth_->Delete();
}

bool DemoServices::Start(std::string* why) {
  if (!mivo::testing::InPrivateNetwork()) {
    *why = "not inside the private network namespace (run it through "
           "mivo-netns-run): " + mivo::testing::PrivateNetworkMissingReason();
    return false;
  }
  veth_ = std::make_unique<mivo::testing::VethPair>("demo0", "demo1");
  if (!veth_->Create() || !veth_->AddAddress("192.0.2.1/24") ||
      !veth_->SetUp()) {
    *why = "no network interface could be brought up";
    return false;
  }
  pki_ = std::make_unique<mivo_testing::TestPki>(
      mivo_testing::StandInHost::NamespaceHostNames());
  // Lives in the PKI's folder, so pki_ must outlast the services that are given this path.
  const std::string deployment = pki_->folder() + "/demo-deployment.conf";
  if (!mivo_testing::StandInHost::WriteNamespaceDeployment(
          pki_->root().certPath, deployment)) {
    *why = "the deployment override could not be written";
    return false;
  }
  // Set before the documents init stage asks for the deployment in this same process.
  setenv("MIVO_DEPLOYMENT_FILE", deployment.c_str(), 1);
  standin_ = std::make_unique<mivo_testing::StandInHost>(
      mivo_testing::StandInHost::NamespaceOptions(
          pki_->good().certPath, pki_->good().keyPath, pki_->root().certPath,
          deployment));
  if (!standin_->running()) {
    *why = "the stand-in services did not start";
    return false;
  }
  return true;
}

std::string DemoServices::Command(const std::string& line) {
  // An empty reply means nothing is running; it fails the "ok" test in StartServices like a
  // refusal.
  return standin_ != nullptr ? standin_->Command(line) : std::string();
}

int StartServices(DemoContext& context, std::string* line) {
  // Stored before Start, so a start that fails halfway is still torn down with the context.
  context.services = std::make_unique<DemoServices>();
  std::string why;
  if (!context.services->Start(&why)) {
    *line = why;
    return 1;
  }
  // Uploads the service does not know go to the object store, addressed by
  // the bucket's host name, and convert to a served document.
  if (context.services->Command("docs-uploads oss").compare(0, 2, "ok") != 0) {
    *line = "the stand-in refused its upload settings";
    return 1;
  }
  context.docs_url = "https://docs.test";
  context.files_url = "https://cdn1.test";
  *line = "stand-in services on " + context.docs_url + " and " +
          context.files_url;
  return 0;
}

}  // namespace mivo_demo
