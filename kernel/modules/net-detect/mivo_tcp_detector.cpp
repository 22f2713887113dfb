/*
 * Measures one TCP conversation: it resolves the target, connects, then exchanges packets one at a
 * time and times each step. StartTCPDetect sets this up; from there the socket callbacks drive it,
 * with OnConnect sending the first request and OnRecv recording each reply before the next request
 * goes out. DoSend and OnSend drain the same send buffer inside net_, so a packet may leave in
 * several parts. Unless the detector is destroyed first, a started detection ends in Finish, which
 * closes the sockets before it hands over result_.
 */
#include "kernel/modules/net-detect/mivo_tcp_detector.h"

#include <utility>

#include "xplatform/common/mivofevent.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocketfactory.h"
#include "xplatform/common/mivotime.h"

#define TCP_DETECT_LOG(level, ...) \
  mivolog_write(1, level, "TCPDetect", __LINE__, __VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

namespace {

u64 NowMs() { return static_cast<u64>(mivo_now_ms()); }

}  // namespace

TCPDetector::TCPDetector(DetectDnsResolve dnsResolve)
    : net_(std::move(dnsResolve)) {}

TCPDetector::~TCPDetector() { Close(); }

bool TCPDetector::StartTCPDetect(u32 seq, const std::string& target, u32 port,
                                 bool useDNS, u32 connectTimeoutMs,
                                 const std::vector<DetectPayload>& payloads,
                                 Completion completion) {
  if (target.empty() || port == 0) {
    TCP_DETECT_LOG(3, "[TCPDetector::StartTCPDetect] ip or port is empty");
    return false;
  }
  completion_ = std::move(completion);
  result_ = NewSocketDetectorResult(seq, target, port);
  net_.SetPayloads(payloads);

  result_->resolveStart = NowMs();
  std::string ip;
  u32 family = 0;
  const bool found = net_.GetAddressIP(useDNS, target, ip, family);
  result_->resolveEnd = NowMs();
  if (!found) {
    Finish(kDetectNoAddress);
    return true;
  }

  connector_ = mivosocket_create_tcpcnn_direct();
  connector_->SetSink(this);
  // The clock starts after name resolution, so connectTime leaves the lookup out; resolveStart and
  // resolveEnd cover that part.
  connectStart_ = NowMs();
  if (!connector_->Connect(ip.c_str(), static_cast<u16>(port),
                           connectTimeoutMs)) {
    // Cleared as well as deleted, so that the Close() inside Finish does not delete it again.
    delete connector_;
    connector_ = nullptr;
    Finish(kDetectConnectFailed);
  }
  return true;
}

void TCPDetector::OnConnect(bool connected, CMIVOITCPCnnSocket* socket,
                            bool error) {
  (void)socket;
  (void)error;  // a refusal and a time-out end alike
  // Taken before the outcome is examined, so an attempt that fails through this callback records
  // its duration too.
  result_->connectTime = static_cast<u32>(NowMs() - connectStart_);
  connectStart_ = 0;
  if (!connected) {
    Finish(kDetectConnectFailed);
    return;
  }
  if (!connector_) {
    Finish(kDetectNoConnector);
    return;
  }
  stream_ = mivosocket_take_connected(connector_, this);
  // The connection now lives in stream_; a connector_ left set would be deleted by Close().
  connector_ = nullptr;

  SendNextRequest();
}

bool TCPDetector::SendNextRequest() {
  // Running out of payloads is the normal end. With two payloads the third call finishes with
  // kDetectOk; with none, the detection ends right after connecting.
  if (!net_.BuildRequest()) {
    Finish(kDetectOk);
    return false;
  }
  if (!DoSend()) {
    Finish(kDetectSendFailed);
    return false;
  }
  exchange_ = DetectExchange();
  exchange_.sendTime = NowMs();
  return true;
}

bool TCPDetector::DoSend() {
  const std::string& data = net_.buffers().GetSendData();
  if (data.empty()) return true;
  const int sent = stream_->Send(data.data(), static_cast<int>(data.size()));
  if (sent < 0) {
    TCP_DETECT_LOG(1, "[TCPDetector::DoSend] socket error.");
    return false;
  }
  // A send of 0 bytes leaves the whole packet waiting. If 400 of 1000 bytes go out,
  // ConsumeSendData leaves 600, and the write event brings OnSend back here for them.
  size_t remaining = data.size();
  if (sent > 0) remaining = net_.buffers().ConsumeSendData(sent);
  if (remaining > 0) stream_->SelectEvent(MIVOFE_WRITE, false);
  return true;
}

void TCPDetector::OnSend(CMIVOITCPSocket* socket) {
  (void)socket;
  if (!DoSend()) Finish(kDetectSendFailed);
}

void TCPDetector::OnRecv(CMIVOITCPSocket* socket) {
  (void)socket;
  const unsigned available = stream_->GetRecvAvailable();
  if (available == 0) return;
  std::string bytes(available, '\0');
  const int got = stream_->Recv(&bytes[0], static_cast<int>(available));
  if (got <= 0) return;

  // Every whole packet of this read is handled before waiting for more.
  const char* data = bytes.data();
  size_t size = static_cast<size_t>(got);
  for (;;) {
    bool complete = false;
    DetectReply reply;
    const int code = net_.OnRecvNetData(data, size, complete, reply);
    // The bytes go in on the first pass only. Later passes offer no new input and ask net_ for a
    // further packet among the bytes it already holds.
    data = nullptr;
    size = 0;
    if (code != 0) {
      Finish(code);
      return;
    }
    if (!complete) return;
    exchange_.payload = std::move(reply.payload);
    exchange_.recvTime = NowMs();
    result_->exchanges.push_back(std::move(exchange_));
    exchange_ = DetectExchange();
    // False means Finish has run and the detector may be destroyed, so the loop must leave without
    // touching a member.
    if (!SendNextRequest()) return;
  }
}

void TCPDetector::OnClose(CMIVOITCPSocket* socket) {
  (void)socket;
  TCP_DETECT_LOG(1, "[TCPDetector::OnClose]");
  Finish(kDetectPeerClosed);
}

void TCPDetector::Finish(int code) {
  result_->endTime = NowMs();
  result_->error = code;
  Close();
  // The owner may destroy this detector inside the call: keep what the call
  // needs on the stack, and touch nothing afterwards.
  Completion completion = std::move(completion_);
  // A moved-from std::function has an unspecified state; clearing it makes sure no later Finish
  // can call it again.
  completion_ = nullptr;
  std::shared_ptr<TCPDetectorResult> result = result_;
  if (completion) completion(result);
}

void TCPDetector::Close() {
  // Runs from Finish and again from the destructor, so each pointer is tested and cleared. Sinks
  // are detached first, so that closing cannot call back into the detector.
  if (connector_) {
    connector_->SetSink(nullptr);
    delete connector_;
    connector_ = nullptr;
  }
  if (stream_) {
    stream_->SetSink(nullptr);
    stream_->Close();
    delete stream_;
    stream_ = nullptr;
  }
  net_.Reset();
}

}  // namespace CONNECTION
}  // namespace MIVO
