// The library's start-up puts the orchestrator behind the net-detect facade.
#include <gtest/gtest.h>

#include <memory>

#include "kernel/mivo_connection_netdetect.h"
#include "kernel/modules/net-detect/mivo_net_detector_impl.h"

namespace MIVO {
namespace CONNECTION {
namespace {

TEST(InstallDefaultNetDetectorTest, InstallsOneOrchestratorOnce) {
  std::shared_ptr<MivoConnectionNetDetect> facade =
      MivoConnectionNetDetect::GetInstance();
  ASSERT_EQ(nullptr, facade->Detector());

  InstallDefaultNetDetector();
  std::shared_ptr<NetDetector> installed = facade->Detector();
  ASSERT_NE(nullptr, installed);
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<NetDetectorImpl>(installed));

  // A second start-up keeps the orchestrator that may hold running probes.
  InstallDefaultNetDetector();
  EXPECT_EQ(installed, facade->Detector());

  // An HTTP detection without a URL is refused by the orchestrator itself.
  EXPECT_EQ(0u, facade->StartHTTPDetect(HTTPDetectParam(), nullptr));
  facade->SetDetector(nullptr);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
