/*
 * Sends each request as a datagram to one host and port and hands that server's datagrams to the
 * sink. Connect creates the socket, whose OnBind reports the outcome, starts the timer and runs
 * the first pass. From then on Send and the timer run passes directly, without waiting for
 * writability as the TCP channel does. Requests sent before the bind wait in core_.
 */
#include "xplatform/common/mivochanneludp.h"

#include <string.h>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivosocketfactory.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotime.h"

namespace {

const char kModule[] = "udpchannel";

#define UDP_REPORT(level, ...) \
  mivolog_report((level), kModule, __LINE__, __VA_ARGS__)

const unsigned kTimerId = 0;
const unsigned kTimerMs = 1000;

}  // namespace

bool CBICreateUDPChannel(CBIIChannel** out) {
  if (out == nullptr) return false;
  *out = new CBIUDPChannel();
  return true;
}

CBIUDPChannel::CBIUDPChannel() : CMIVOTimer(true, nullptr) {}

CBIUDPChannel::~CBIUDPChannel() {
  KillTimer(MIVOTIMER_ALL);
  core_.RemoveAll(nullptr);
  delete udp_;
}

// The caller that takes the count from 1 to 0 gets true and must not use the channel again.
bool CBIUDPChannel::Release() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  core_.DestroyChannel(this);
  return true;
}

int CBIUDPChannel::GetSocket() {
  return udp_ ? udp_->GetSocket() : MIVOSOCKET_INVALID;
}

void CBIUDPChannel::Connect(const char* host, u16 port) {
  CBIChannelKeepAlive keep(this, &count_);
  if (!core_.BeginConnect(host, port, kModule)) return;
  SetTask(core_.home());
  // Stored before Create, because OnBind runs inside it and its pass already sends to this host
  // and port.
  host_.assign(host);
  port_ = port;
  delete udp_;
  udp_ = mivosocket_create_udp();
  if (udp_ == nullptr) {  // a proxy is configured
    core_.NotifyConnect(false);
    return;
  }
  udp_->SetSink(this);
  // OnBind arrives from inside Create; the socket may be gone afterwards.
  if (!udp_->Create(5000, "", 0)) {
    delete udp_;
    udp_ = nullptr;
    core_.NotifyConnect(false);
  }
}

void CBIUDPChannel::OnBind(bool ok, u16, CMIVOIUDPSocket*) {
  CBIChannelKeepAlive keep(this, &count_);
  if (!keep.alive()) return;
  UDP_REPORT(MIVOLOG_NOTICE, "Enter CBIUDPChannel::OnBind [%d]", ok);
  // Cleared before the sink is told, so a Send from inside NotifyConnect runs a pass at once.
  not_bound_.store(false);
  core_.NotifyConnect(ok);
  if (!ok) return;
  SetTimer(kTimerMs, kTimerId, false);
  Pass();
}

bool CBIUDPChannel::Send(void* data, u32 len, u32* seq, u32 tries,
                         u32 interval_ms, bool notify) {
  if (data == nullptr || len == 0) return false;
  const u32 number = core_.Add(data, len, tries, interval_ms, notify);
  if (seq) *seq = number;
  // The request is added before the flag is read, and OnBind clears the flag before its pass. A
  // request that still sees the flag set is therefore in core_ when the pass of a successful bind
  // runs.
  if (not_bound_.load()) return true;  // the first pass comes with OnBind
  if (core_.OnHome()) {
    Pass();
  } else {
    core_.PostHomeWork(this, this);
  }
  return true;
}

void CBIUDPChannel::Close(u32 reason) {
  CBIChannelKeepAlive keep(this, &count_);
  core_.DropAll(reason);
  delete udp_;
  udp_ = nullptr;
}

CBIChannelTransport::Outcome CBIUDPChannel::Transmit(
    const tagChannelRequest& request) {
  // udp_ can be null here: the sink may call Close inside NotifyConnect, and OnBind still goes on
  // to its pass.
  if (udp_ == nullptr ||
      udp_->SendTo(host_.c_str(), port_, request.data,
                   static_cast<int>(request.len)) <= 0) {
    UDP_REPORT(MIVOLOG_ERROR, "Send Fail why???");
    return kFailed;
  }
  return kSent;
}

// Notifies after the walk, because a sink that calls Send on the home thread starts another pass
// from inside the notification.
void CBIUDPChannel::Pass() {
  CBIChannelCore::SeqList expired;
  core_.Walk(mivo_tick64(), /*hold_back_unsent=*/false, this, &expired);
  core_.NotifyDropped(expired, MIVOCHANNEL_DROP_TIMEOUT);
}

void CBIUDPChannel::OnTimer(unsigned) {
  CBIChannelKeepAlive keep(this, &count_);
  if (keep.alive()) Pass();
}

void CBIUDPChannel::OnRecv(const void* data, int len, const char* from_ip,
                           u16 from_port, CMIVOIUDPSocket*) {
  CBIChannelKeepAlive keep(this, &count_);
  if (!keep.alive() || len <= 0) return;
  // Only the server this channel talks to is heard.
  if (from_ip == nullptr || from_port != port_ ||
      strcmp(from_ip, host_.c_str()) != 0)
    return;
  core_.NotifyRecv(data, static_cast<u32>(len));
}
