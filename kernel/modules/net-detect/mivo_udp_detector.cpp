/*
 * Sends payloads to one UDP target in strict turn and records for each whether an answer came in
 * time. StartUDPDetect resolves the address and sends the first request; after that either OnRecv
 * or OnTimer closes the current exchange_ and sends the next. SendNextRequest only reports that
 * nothing is left, and its caller picks the final code. Finish stops the timer, closes the socket,
 * sorts the exchanges and then calls the completion.
 */
#include "kernel/modules/net-detect/mivo_udp_detector.h"

#include <algorithm>
#include <utility>

#include "kernel/mivo_connection_util.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivosocketfactory.h"
#include "xplatform/common/mivotime.h"

#define UDP_DETECT_LOG(level, ...) \
  mivolog_write(1, level, "UDPDetect", __LINE__, __VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

namespace {

u64 NowMs() { return static_cast<u64>(mivo_now_ms()); }

}  // namespace

UDPDetector::UDPDetector(DetectDnsResolve dnsResolve)
    : net_(std::move(dnsResolve)) {}

UDPDetector::~UDPDetector() { Close(); }

bool UDPDetector::StartUDPDetect(u32 seq, const std::string& target, u32 port,
                                 bool useDNS, u32 connectTimeoutMs,
                                 const std::vector<DetectPayload>& payloads,
                                 Completion completion) {
  (void)connectTimeoutMs;
  if (target.empty() || port == 0) {
    UDP_DETECT_LOG(3, "[UDPDetector::StartUDPDetect] ip or port is empty");
    return false;
  }
  completion_ = std::move(completion);
  result_ = NewSocketDetectorResult(seq, target, port);
  net_.SetPayloads(payloads);

  result_->resolveStart = NowMs();
  // The resolved address is kept in members because each later send uses it and OnRecv compares
  // the sender with it.
  const bool found = net_.GetAddressIP(useDNS, target, address_, family_);
  result_->resolveEnd = NowMs();
  if (!found) {
    Finish(kDetectNoAddress);
    return true;
  }
  port_ = port;

  socket_ = mivosocket_create_udp_direct();
  socket_->Create(0, nullptr, 0);
  socket_->SetSink(this);
  // Reached with false only when there was no payload to send: the detection then ends as
  // kDetectOk with no exchanges.
  if (!SendNextRequest()) Finish(kDetectOk);
  return true;
}

bool UDPDetector::SendNextRequest() {
  if (!net_.BuildRequest()) return false;
  // A copy, because the buffer is emptied before the packet is sent. Each packet goes out as one
  // datagram, so no rest is kept for a later write.
  const std::string packet = net_.buffers().GetSendData();
  net_.buffers().ConsumeSendData(packet.size());
  // The address keeps the family it was resolved with: an IPv4 target goes
  // out through both of its mapped forms, an IPv6 one as it is. A failed
  // send shows as a request without reply.
  socket_->SendTo6(address_.c_str(), static_cast<int>(family_),
                   static_cast<u16>(port_), packet.data(),
                   static_cast<int>(packet.size()));
  exchange_ = DetectExchange();
  exchange_.sendTime = NowMs();
  SetTimer(kUDPReplyTimeoutMs, kUDPReplyTimerId, true);
  return true;
}

void UDPDetector::OnRecv(const void* data, int len, const char* fromIp,
                         u16 fromPort, CMIVOIUDPSocket* socket) {
  (void)socket;
  if (!data || len <= 0) return;
  // Request ids are predictable: only the target may answer.
  if (!fromIp || fromPort != port_ || !SameAddressText(fromIp, address_)) {
    UDP_DETECT_LOG(3, "[UDPDetector::OnRecv] drop datagram from %s:%u",
                   fromIp ? fromIp : "", static_cast<unsigned>(fromPort));
    return;
  }
  bool complete = false;
  DetectReply reply;
  const int code = net_.OnRecvDatagram(static_cast<const char*>(data),
                                       static_cast<size_t>(len), complete,
                                       reply);
  if (code != 0) {
    Finish(code);
    return;
  }
  // The reply timer keeps running here, so datagrams that do not answer the request cannot stretch
  // its 2000 ms wait.
  if (!complete) return;
  // Stopped before the exchange is recorded; otherwise the timer could fire later and store a
  // second, unanswered entry.
  KillTimer(MIVOTIMER_ALL);
  exchange_.code = kDetectOk;
  exchange_.payload = std::move(reply.payload);
  exchange_.recvTime = NowMs();
  result_->exchanges.push_back(std::move(exchange_));
  exchange_ = DetectExchange();
  // The final code follows the last request alone. If the first times out and the second is
  // answered, the result is kDetectOk; the other way round OnTimer ends it with kDetectNoReply.
  // The code in each exchange tells them apart.
  if (!SendNextRequest()) Finish(kDetectOk);
}

void UDPDetector::OnTimer(unsigned id) {
  if (id != kUDPReplyTimerId) return;
  // Only the code is filled in; recvTime keeps its initial value, so check the code before
  // computing a round trip.
  exchange_.code = kDetectNoReply;
  result_->exchanges.push_back(std::move(exchange_));
  exchange_ = DetectExchange();
  if (!SendNextRequest()) Finish(kDetectNoReply);
}

void UDPDetector::Finish(int code) {
  KillTimer(MIVOTIMER_ALL);
  result_->endTime = NowMs();
  result_->error = code;
  Close();
  // Answered exchanges first; each group keeps the order it ended in.
  std::stable_sort(result_->exchanges.begin(), result_->exchanges.end(),
                   [](const DetectExchange& a, const DetectExchange& b) {
                     // Puts the lowest code first, compared as unsigned. Requests A (no reply), B
                     // and C (both answered) come out as B, C, A, so position no longer shows the
                     // sending order; sendTime does.
                     return static_cast<u32>(a.code) <
                            static_cast<u32>(b.code);
                   });
  // The owner may destroy this detector inside the call: keep what the call
  // needs on the stack, and touch nothing afterwards.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  std::shared_ptr<UDPDetectorResult> result = result_;
  if (completion) completion(result);
}

void UDPDetector::Close() {
  KillTimer(MIVOTIMER_ALL);
  // Finish closes the socket and the destructor calls this again, hence the test and the reset to
  // null. The sink goes first so that closing cannot call back.
  if (socket_) {
    socket_->SetSink(nullptr);
    socket_->Close();
    delete socket_;
    socket_ = nullptr;
  }
  net_.Reset();
}

}  // namespace CONNECTION
}  // namespace MIVO
