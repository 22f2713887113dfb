// The stand-in services the demo runs against, inside the private network
// namespace of `mivo-netns-run`: a veth pair up (the library downloads only
// while it sees a network), a per-run test PKI, a deployment override that
// names only the namespace's loopback hosts (MIVO_DEPLOYMENT_FILE, set
// before the library reads its configuration), and the stand-in child
// process. The destructor stops the child (by its pid) and removes the PKI
// folder and the veth pair.
#ifndef MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_SERVICES_H_
#define MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_SERVICES_H_

#include <memory>
#include <string>

#include "tools/mivo-demo/mivo_demo_context.h"

namespace mivo {
namespace testing {
class VethPair;
}  // namespace testing
}  // namespace mivo

namespace mivo_testing {
class StandInHost;
class TestPki;
}  // namespace mivo_testing

namespace mivo_demo {

class DemoServices {
 public:
  DemoServices();
  ~DemoServices();
  DemoServices(const DemoServices&) = delete;
  DemoServices& operator=(const DemoServices&) = delete;

  // Brings everything up; false with `why` filled on failure.
  bool Start(std::string* why);

  // One control command to the stand-in; its answer line.
  std::string Command(const std::string& line);

 private:
  std::unique_ptr<mivo::testing::VethPair> veth_;
  std::unique_ptr<mivo_testing::TestPki> pki_;
  std::unique_ptr<mivo_testing::StandInHost> standin_;
};

// Stage "services": starts them and fills the context's addresses.
int StartServices(DemoContext& context, std::string* line);

}  // namespace mivo_demo

#endif  // MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_SERVICES_H_
