// The network-detect facade forwards to the installed orchestrator and
// refuses everything while none is installed.
#include "kernel/mivo_connection_netdetect.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace MIVO {
namespace CONNECTION {

// Only declared by the facade; the orchestrator defines it.
struct SocketDetectParam {
  std::string target;
};

namespace {

class RecordingDetector : public NetDetector {
 public:
  u32 StartHTTPDetect(const HTTPDetectParam& param,
                      NetDetectResultFunction result) override {
    calls.push_back("http " + param.url + (result ? " fn" : " none"));
    return 11;
  }
  u32 StartTCPDetect(const SocketDetectParam& param,
                     NetDetectResultFunction) override {
    calls.push_back("tcp " + param.target);
    return 12;
  }
  u32 StartUDPDetect(const SocketDetectParam& param,
                     NetDetectResultFunction) override {
    calls.push_back("udp " + param.target);
    return 13;
  }
  void StopHTTPDetect(u32 id) override { calls.push_back("stop http " + std::to_string(id)); }
  void StopTCPDetect(u32 id) override { calls.push_back("stop tcp " + std::to_string(id)); }
  void StopUDPDetect(u32 id) override { calls.push_back("stop udp " + std::to_string(id)); }
  void SetDetectReportCallback(NetDetectReportFunction report) override {
    calls.push_back(report ? "report" : "no report");
  }
  void Init() override { calls.push_back("init"); }
  void UnInit() override { calls.push_back("uninit"); }

  std::vector<std::string> calls;
};

TEST(MivoConnectionNetDetectTest, ForwardsEveryOperationToTheInstalledDetector) {
  std::shared_ptr<MivoConnectionNetDetect> facade =
      MivoConnectionNetDetect::GetInstance();
  ASSERT_EQ(facade, MivoConnectionNetDetect::GetInstance());
  HTTPDetectParam http;
  http.url = "https://backup.example/ping";
  SocketDetectParam socket{"10.0.0.1"};

  EXPECT_EQ(facade->StartHTTPDetect(http, nullptr), 0u);
  EXPECT_EQ(facade->StartTCPDetect(socket, nullptr), 0u);

  std::shared_ptr<RecordingDetector> detector = std::make_shared<RecordingDetector>();
  facade->SetDetector(detector);
  EXPECT_EQ(facade->StartHTTPDetect(http, nullptr), 11u);
  EXPECT_EQ(facade->StartTCPDetect(socket, [](std::shared_ptr<MivoNetDetectResult>) {}),
            12u);
  EXPECT_EQ(facade->StartUDPDetect(socket, nullptr), 13u);
  facade->StopHTTPDetect(1);
  facade->StopTCPDetect(2);
  facade->StopUDPDetect(3);
  facade->SetDetectReportCallback([](std::shared_ptr<MivoDetectReportInfo>) {});
  facade->Init();
  facade->UnInit();
  facade->SetDetector(nullptr);
  facade->StopHTTPDetect(4);

  EXPECT_EQ(detector->calls,
            (std::vector<std::string>{"http https://backup.example/ping none",
                                      "tcp 10.0.0.1", "udp 10.0.0.1",
                                      "stop http 1", "stop tcp 2", "stop udp 3",
                                      "report", "init", "uninit"}));
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
