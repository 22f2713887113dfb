// One TCP detection: connects to the target, sends the caller's payloads
// one at a time, each in a detect packet with a fresh request id, waits for
// the reply carrying that id, and hands the exchanges and times to a
// completion function.
//
// A detection has no reply time-out: it ends when every payload is
// answered, on an error, when the peer closes, or when its owner drops it.
//
// Threading: created, started, driven and destroyed on one CMIVOTaskIO
// thread ("net"); its sockets belong to that thread. The completion runs
// there, once, as the last thing the detector does: the owner may destroy
// the detector inside it. Destroying the detector at any other time closes
// its socket and calls nothing.
//
// Log lines go to channel 1 under "TCPDetect".
#ifndef MIVO_KERNEL_MODULES_NET_DETECT_MIVO_TCP_DETECTOR_H_
#define MIVO_KERNEL_MODULES_NET_DETECT_MIVO_TCP_DETECTOR_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/modules/net-detect/mivo_net_detector.h"
#include "xplatform/common/mivotcpsocket.h"

namespace MIVO {
namespace CONNECTION {

class TCPDetector : public CMIVOITCPCnnSocketSink, public CMIVOITCPSocketSink {
 public:
  typedef std::function<void(std::shared_ptr<TCPDetectorResult>)> Completion;

  explicit TCPDetector(DetectDnsResolve dnsResolve);
  ~TCPDetector() override;

  TCPDetector(const TCPDetector&) = delete;
  TCPDetector& operator=(const TCPDetector&) = delete;

  // False, calling nothing, for an empty target or a port of 0. True
  // otherwise, also when the detection has already ended (the completion
  // has then run). `connectTimeoutMs` 0 waits without limit.
  bool StartTCPDetect(u32 seq, const std::string& target, u32 port,
                      bool useDNS, u32 connectTimeoutMs,
                      const std::vector<DetectPayload>& payloads,
                      Completion completion);

  void SetAppInfo(const ConnectionAppInfo& appInfo) {
    net_.SetAppInfo(appInfo);
  }

 private:
  // CMIVOITCPCnnSocketSink
  void OnConnect(bool connected, CMIVOITCPCnnSocket* socket,
                 bool error) override;
  // CMIVOITCPSocketSink
  void OnRecv(CMIVOITCPSocket* socket) override;
  void OnSend(CMIVOITCPSocket* socket) override;
  void OnClose(CMIVOITCPSocket* socket) override;

  // Queues the next request and sends it. False when the detection ended
  // (the detector may be gone then).
  bool SendNextRequest();
  // Sends what the send buffer holds; false when the socket failed.
  bool DoSend();
  // Ends the detection with `code` and calls the completion; the detector
  // may be gone afterwards.
  void Finish(int code);
  void Close();

  Completion completion_;
  std::shared_ptr<TCPDetectorResult> result_;
  CMIVOITCPCnnSocket* connector_ = nullptr;  // only while connecting
  CMIVOITCPSocket* stream_ = nullptr;        // once connected
  DetectExchange exchange_;
  u64 connectStart_ = 0;
  CNetDetector net_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_NET_DETECT_MIVO_TCP_DETECTOR_H_
