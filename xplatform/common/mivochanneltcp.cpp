/*
 * Carries numbered requests over one framed connection and resends them until they are cancelled
 * or run out of tries. Connect starts a connector, and OnConnect moves its handle into a framing
 * socket. Send only queues the request in core_ and asks for writability; the OnSend that follows
 * runs Pass, where core_.Walk calls back into Transmit and OnExpire. The sockets belong to the
 * home thread, so a Send from another thread posts OnHomeWork there.
 */
#include "xplatform/common/mivochanneltcp.h"

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivosocketfactory.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotime.h"

namespace {

const char kModule[] = "tcpchannel";

#define TCP_REPORT(level, ...) \
  mivolog_report((level), kModule, __LINE__, __VA_ARGS__)

const unsigned kTimerId = 0;
const unsigned kTimerMs = 1000;

}  // namespace

bool CBICreateTCPChannel(CBIITCPChannel** out, CBIIChannel** out2) {
  if (out == nullptr) return false;
  CBITCPChannel* channel = new CBITCPChannel();
  *out = channel;
  if (out2) *out2 = channel;
  return true;
}

// The length counts the whole packet with its two length bytes: 0x00 0x05 gives 5, the prefix and
// three bytes of payload.
bool CBITCPChannel::DefaultPacketLength(const void* data, u32 len,
                                        u32* total) {
  if (data == nullptr || len < 2) return false;
  const u8* p = static_cast<const u8*>(data);
  *total = (static_cast<u32>(p[0]) << 8) | p[1];
  return true;
}

CBITCPChannel::CBITCPChannel() : CMIVOTimer(true, nullptr) {}

CBITCPChannel::~CBITCPChannel() {
  KillTimer(MIVOTIMER_ALL);
  core_.RemoveAll(nullptr);
  DestroySockets();
}

// fetch_sub returns the count before the subtraction, so 1 marks the last reference. The object
// may be gone after DestroyChannel, so no member is touched past it.
bool CBITCPChannel::Release() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  core_.DestroyChannel(this);
  return true;
}

void CBITCPChannel::DestroySockets() {
  delete framing_;
  framing_ = nullptr;
  delete connector_;
  connector_ = nullptr;
}

// Takes effect at the next connection, because OnConnect hands getpklen_ to the framing socket.
void CBITCPChannel::SetPacketLengthFunc(mivo_getpklen_fn fn) {
  getpklen_ = fn ? fn : &CBITCPChannel::DefaultPacketLength;
}

void CBITCPChannel::Connect(const char* host, u16 port) {
  CBIChannelKeepAlive keep(this, &count_);
  if (!core_.BeginConnect(host, port, kModule)) return;
  SetTask(core_.home());
  host_.assign(host);
  port_ = port;
  // Requests in core_ are left alone, so they go out on the new connection.
  DestroySockets();
  connector_ = mivosocket_create_tcpcnn();
  if (connector_ == nullptr) {  // a proxy is configured
    core_.NotifyConnect(false);
    return;
  }
  connector_->SetSink(this);
  TCP_REPORT(MIVOLOG_NOTICE, "tcp connect %s:%d", host_.c_str(), port_);
  if (!connector_->Connect(host_.c_str(), port_,
                           MIVOCHANNEL_CONNECT_TIMEOUT_MS)) {
    // Refused at once (an address it cannot use): no OnConnect would come.
    core_.NotifyConnect(false);
    return;
  }
  // Requests sent before the connection wait for it with the timer.
  if (!core_.Empty() && !real_timer()->HasTimer(kTimerId))
    SetTimer(kTimerMs, kTimerId, false);
}

void CBITCPChannel::OnConnect(bool connected, CMIVOITCPCnnSocket* connector,
                              bool error) {
  CBIChannelKeepAlive keep(this, &count_);
  if (!keep.alive()) return;
  TCP_REPORT(MIVOLOG_NOTICE, "CBITCPChannel::OnConnect [%d]", connected);
  if (!connected) {
    core_.NotifyConnect(false);
    return;
  }
  const int handle = connector->Detach();
  delete connector_;
  connector_ = nullptr;
  if (!mivosocket_isvalid(handle)) {
    core_.NotifyConnect(false);
    return;
  }
  delete framing_;
  framing_ = mivosocket_create_combine_nolock();
  framing_->SetSink(this);
  // Without usable framing nothing could be read or sent on the connection.
  if (!framing_->SetPacketInfo(header_len_, getpklen_, max_packet_size_)) {
    TCP_REPORT(MIVOLOG_ERROR, "unusable framing: header[%u] max[%u]",
               header_len_, max_packet_size_);
    delete framing_;
    framing_ = nullptr;
    // The framing socket never received the handle, so deleting it does not end the connection; it
    // is closed here.
    mivosocket_close(handle);
    core_.NotifyConnect(false);
    return;
  }
  framing_->Attach(handle);
  // The first writable event runs a pass, which sends the requests queued before the connection
  // was up.
  framing_->SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
  socket_ = handle;
  if (!core_.HasSink()) return;
  u16 peer_port = 0;
  framing_->GetPeerPort(&peer_port);
  TCP_REPORT(MIVOLOG_DEBUG, "Notify OnConnect Success [%d]!", peer_port);
  // Comes last because the sink may call Close or Connect from inside it, and both delete
  // framing_.
  core_.NotifyConnect(true);
}

bool CBITCPChannel::Send(void* data, u32 len, u32* seq, u32 tries,
                         u32 interval_ms, bool notify) {
  if (data == nullptr || len == 0) return false;
  const u32 number = core_.Add(data, len, tries, interval_ms, notify);
  if (seq) *seq = number;
  // Before the first Connect there is no home: the request waits for it.
  if (core_.OnHome()) {
    OnHomeWork();
  } else {
    core_.PostHomeWork(this, this);
  }
  return true;
}

void CBITCPChannel::OnHomeWork() {
  if (framing_) framing_->SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
  if (!real_timer()->HasTimer(kTimerId)) SetTimer(kTimerMs, kTimerId, false);
}

void CBITCPChannel::Close(u32 reason) {
  CBIChannelKeepAlive keep(this, &count_);
  core_.DropAll(reason);
  // A connect still under way would otherwise open a connection after it.
  DestroySockets();
}

// Must pass the same hold_back_unsent as Pass. Otherwise writability could be asked for on account
// of a request that Walk holds back, giving passes that send nothing.
bool CBITCPChannel::HasDueRequest() {
  return core_.HasDue(mivo_tick64(), /*hold_back_unsent=*/true);
}

void CBITCPChannel::ArmIfDue() {
  if (framing_ && HasDueRequest())
    framing_->SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
}

// A refusal still uses up a try: with 2 tries at 1000 ms, a request refused at 0 and at 1000 is
// dropped at 2000, and the ones behind it can go.
CBIChannelTransport::Outcome CBITCPChannel::Transmit(
    const tagChannelRequest& request) {
  if (framing_ == nullptr || framing_->Send(request.data, request.len) == 0)
    return kRefused;
  return kSent;
}

void CBITCPChannel::OnExpire(const tagChannelRequest& request) {
  TCP_REPORT(MIVOLOG_NOTICE, "TimeOut,TryCount[%u] Next Time[%u]", 0u,
             static_cast<u32>(request.due));
}

// Drops are collected during the walk and reported after it, when the sink can call Send, Cancel
// or Close without disturbing the walk or the re-arming.
void CBITCPChannel::Pass() {
  passes_.fetch_add(1, std::memory_order_relaxed);
  CBIChannelCore::SeqList expired;
  core_.Walk(mivo_tick64(), /*hold_back_unsent=*/true, this, &expired);
  ArmIfDue();
  core_.NotifyDropped(expired, MIVOCHANNEL_DROP_TIMEOUT);
}

// Sends nothing itself. With no framing socket ArmIfDue does nothing, so requests waiting for a
// connection neither go out nor expire.
void CBITCPChannel::OnTimer(unsigned) {
  CBIChannelKeepAlive keep(this, &count_);
  if (keep.alive()) ArmIfDue();
}

void CBITCPChannel::OnRecv(const void* packet, u32 len,
                           CMIVOICombineTCPSocket*) {
  CBIChannelKeepAlive keep(this, &count_);
  if (keep.alive()) core_.NotifyRecv(packet, len);
}

void CBITCPChannel::OnSend(CMIVOICombineTCPSocket*) {
  CBIChannelKeepAlive keep(this, &count_);
  if (keep.alive()) Pass();
}

// Leaves the requests in core_, where they wait for the next Connect.
void CBITCPChannel::OnClose(CMIVOICombineTCPSocket*) {
  CBIChannelKeepAlive keep(this, &count_);
  if (!keep.alive()) return;
  TCP_REPORT(MIVOLOG_NOTICE, "OnClose...");
  core_.NotifyClose();
}
