// One UDP detection: sends the caller's payloads to the target one at a
// time, each in its own datagram with a fresh request id, waits up to
// 2000 ms for the datagram that answers it, and hands the exchanges and
// times to a completion function. There is one request in flight and no
// retransmission; an unanswered request is recorded as such and the next
// one follows.
//
// Only datagrams from the target's own address and port count as replies,
// and each datagram is one packet: anything else is dropped and counts as
// no reply.
//
// Threading: created, started, driven and destroyed on one CMIVOTaskIO
// thread ("net"); its socket belongs to that thread and its timer binds to
// it at the first SetTimer. The completion runs there, once, as the last
// thing the detector does: the owner may destroy the detector inside it.
// Destroying the detector at any other time closes its socket, kills its
// timer and calls nothing.
//
// Log lines go to channel 1 under "UDPDetect".
#ifndef MIVO_KERNEL_MODULES_NET_DETECT_MIVO_UDP_DETECTOR_H_
#define MIVO_KERNEL_MODULES_NET_DETECT_MIVO_UDP_DETECTOR_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/modules/net-detect/mivo_net_detector.h"
#include "xplatform/common/mivotimer.h"
#include "xplatform/common/mivoudpsocket.h"

namespace MIVO {
namespace CONNECTION {

// How long one UDP request waits for its reply, and the timer that counts.
const unsigned kUDPReplyTimeoutMs = 2000;
const unsigned kUDPReplyTimerId = 10003;

class UDPDetector : public CMIVOIUDPSocketSink, public CMIVOTimer {
 public:
  typedef std::function<void(std::shared_ptr<UDPDetectorResult>)> Completion;

  explicit UDPDetector(DetectDnsResolve dnsResolve);
  ~UDPDetector() override;

  UDPDetector(const UDPDetector&) = delete;
  UDPDetector& operator=(const UDPDetector&) = delete;

  // As TCPDetector::StartTCPDetect; `connectTimeoutMs` is not used.
  bool StartUDPDetect(u32 seq, const std::string& target, u32 port,
                      bool useDNS, u32 connectTimeoutMs,
                      const std::vector<DetectPayload>& payloads,
                      Completion completion);

  void SetAppInfo(const ConnectionAppInfo& appInfo) {
    net_.SetAppInfo(appInfo);
  }

 private:
  // CMIVOIUDPSocketSink
  void OnBind(bool, u16, CMIVOIUDPSocket*) override {}
  void OnRecv(const void* data, int len, const char* fromIp, u16 fromPort,
              CMIVOIUDPSocket* socket) override;
  // CMIVOTimer
  void OnTimer(unsigned id) override;

  // Sends the next request and arms its reply timer. False when nothing
  // is left to send.
  bool SendNextRequest();
  // Ends the detection with `code` and calls the completion; the detector
  // may be gone afterwards.
  void Finish(int code);
  void Close();

  std::string address_;
  u32 family_ = 0;
  u32 port_ = 0;
  CNetDetector net_;
  std::shared_ptr<UDPDetectorResult> result_;
  Completion completion_;
  CMIVOIUDPSocket* socket_ = nullptr;
  DetectExchange exchange_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_NET_DETECT_MIVO_UDP_DETECTOR_H_
