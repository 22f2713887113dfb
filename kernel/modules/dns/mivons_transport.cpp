/*
 * Holds the part of a name-service exchange that does not depend on the socket type. A public
 * start method checks its arguments, stores the callback and calls the subclass's StartExchange;
 * the subclass sends what EncodeRequest builds and feeds received packets to HandlePacket. That
 * method ignores a packet, follows a redirect through Restart, or delivers an answer. Answers,
 * failures and time-outs all end in Deliver, where delivered_ lets only the first through. Since
 * the callback may destroy the transport, code that leads to Deliver must touch no member
 * afterwards.
 */
#include "kernel/modules/dns/mivons_transport.h"

#include <stdarg.h>
#include <stdio.h>

#include <utility>
#include <vector>

#include "kernel/mivo_connection_util.h"
#include "kernel/modules/dns/mivons_codec.h"
#include "kernel/modules/dns/mivons_framing.h"
#include "kernel/modules/dns/mivons_redirect.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"

namespace MIVO {
namespace CONNECTION {
namespace {

// The reply command that answers a request of `kind`.
u16 ResponseCommand(MivoNSRequestKind kind) {
  // There is no default case, so a compiler can warn when a new kind lacks its command. The 0
  // after the switch serves values outside the enum.
  switch (kind) {
    case kMivoNSRequestInit:
      return kMivoNSCmdGetEntrancesResponse;
    case kMivoNSRequestResolve:
      return kMivoNSCmdResolveDomainResponse;
    case kMivoNSRequestNetworkTraceConfig:
      return kMivoNSCmdGetDetectConfigAddrResponse;
    case kMivoNSRequestNtpServerConfig:
      return kMivoNSCmdGetNtpAddrsResponse;
  }
  return 0;
}

}  // namespace

MivoNSTransport::MivoNSTransport(int32_t protocol, MivoNSRequestKind kind,
                                 const ConnectionAppInfo& appInfo)
    : CMIVOTimer(false, nullptr),
      protocol_(protocol),
      kind_(kind),
      appInfo_(appInfo) {}

// Sockets are left to the subclass destructors, because a virtual CloseSockets call from here
// would not reach their overrides.
MivoNSTransport::~MivoNSTransport() { KillTimer(MIVOTIMER_ALL); }

// Callers pass their own __LINE__; taken in here, it would give the same line for every message.
void MivoNSTransport::Log(int level, int line, const char* operation,
                          const char* format, ...) const {
  // Checked first so that a suppressed message costs no formatting.
  if (!mivolog_would_write(1, level)) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off; the last byte is kept for the terminator.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  const bool udp = protocol_ == kMivoNSProtocolUDP;
  // Gives for example "[MivoNSTCPImpl::OnRecv] text". The space is left out when the text is
  // empty, as for the TCP destructor.
  mivolog_write(1, level, udp ? "MivoNSUDP" : "MivoNSTCP", line, "[%s::%s]%s%s",
                udp ? "MivoNSUDPImpl" : "MivoNSTCPImpl", operation,
                text[0] ? " " : "", text);
}

bool MivoNSTransport::SetAddress(const MivoNSIPInfo& address, int32_t port) {
  // A refusal leaves the earlier address in place, so a caller that ignores the result would go on
  // using the old server.
  if (address.ip.empty() || port == 0) return false;
  tagIPAddrList found;
  bool flag = false;
  mivo::strutf8 error;
  mivonet_getaddrinfo(address.ip.c_str(), &found, &flag, &error);
  // Only the count decides. The first entry replaces text and family together, because the lookup
  // may return another family than the one given; with no entry, the caller's own pair is used
  // unchanged.
  if (found.count > 0) {
    ip_ = found.entries[0].address.c_str();
    family_ = found.entries[0].family;
  } else {
    ip_ = address.ip;
    family_ = address.family;
  }
  port_ = port;
  return true;
}

bool MivoNSTransport::CheckArguments(const char* operation,
                                     MivoNSRequestKind wanted,
                                     const std::string& requestId,
                                     int32_t timeoutMs, bool hasCallback) {
  const bool udp = protocol_ == kMivoNSProtocolUDP;
  const bool configuration = wanted == kMivoNSRequestNetworkTraceConfig ||
                             wanted == kMivoNSRequestNtpServerConfig;
  if (udp && configuration) {
    Log(MIVOLOG_NOTICE, __LINE__, operation, "send udp to %s:%d", ip_.c_str(),
        port_);
  }
  // The kind is fixed at construction: a transport built for resolving refuses InitNameService.
  if (kind_ != wanted) {
    Log(MIVOLOG_NOTICE, __LINE__, operation, "type %d is not right",
        static_cast<int>(kind_));
    return false;
  }
  if (requestId.empty() || !hasCallback) {
    // Protocol and kind change only the wording and level of the log; the refusal is the same.
    const bool nullptrText = udp && wanted == kMivoNSRequestResolve;
    Log(!udp && configuration ? MIVOLOG_ERROR : MIVOLOG_NOTICE, __LINE__,
        operation,
        nullptrText ? "requestId %s or delegate is nullptr"
                    : "requestId %s or delegate is nulptr",
        requestId.c_str());
    return false;
  }
  // Stored only once every check has passed, so a refused call leaves the previous id and time-out
  // unchanged.
  requestId_ = requestId;
  timeoutMs_ = timeoutMs;
  return true;
}

bool MivoNSTransport::InitNameService(const std::string& requestId,
                                      int32_t timeoutMs,
                                      const MivoNSServiceFlags& flags,
                                      const MivoNSInitCallback& callback) {
  if (!CheckArguments("InitNameService", kMivoNSRequestInit, requestId,
                      timeoutMs, static_cast<bool>(callback))) {
    return false;
  }
  // Set before StartExchange, because the encoder reads flags_ and an ending needs the callback.
  // When the check above refuses, the callback is not stored and will not be called.
  initCallback_ = callback;
  flags_ = flags;
  return StartExchange();
}

bool MivoNSTransport::DomainResolve(const std::string& requestId,
                                    int32_t timeoutMs,
                                    const std::string& domain,
                                    const MivoNSResolveCallback& callback) {
  if (!CheckArguments("DomainResolve", kMivoNSRequestResolve, requestId,
                      timeoutMs, static_cast<bool>(callback))) {
    return false;
  }
  resolveCallback_ = callback;
  // Copied because the request may be encoded long after this call: over TCP that happens only
  // once connected, and again after each redirect.
  domain_ = domain;
  return StartExchange();
}

bool MivoNSTransport::GetNetworkTraceConfig(
    const std::string& requestId, int32_t timeoutMs,
    const MivoNSNetworkTraceConfigCallback& callback) {
  if (!CheckArguments("GetNetworkTraceConfig", kMivoNSRequestNetworkTraceConfig,
                      requestId, timeoutMs, static_cast<bool>(callback))) {
    return false;
  }
  // No further parameter is kept: this kind's request is encoded from the id and appInfo_ alone.
  traceCallback_ = callback;
  return StartExchange();
}

bool MivoNSTransport::GetNtpServerConfig(
    const std::string& requestId, int32_t timeoutMs,
    const MivoNSNtpServerConfigCallback& callback) {
  if (!CheckArguments("GetNtpServerConfig", kMivoNSRequestNtpServerConfig,
                      requestId, timeoutMs, static_cast<bool>(callback))) {
    return false;
  }
  ntpCallback_ = callback;
  return StartExchange();
}

void MivoNSTransport::ArmRequestTimer(u32 idOffset) {
  seq_ = GenerateSeq();
  // OnTimer compares against this id, so it must be set before the timer starts.
  timerId_ = seq_ + idOffset;
  // The time-out must not be negative: the cast would turn -1 into 4294967295 ms.
  SetTimer(static_cast<unsigned>(timeoutMs_), timerId_, true);
}

// Builds the packet anew from stored members at each call. A request repeated after a redirect
// therefore carries the same id, which MatchesRequest still expects. An empty string means there
// is nothing to send, and the TCP sender checks for it.
std::string MivoNSTransport::EncodeRequest() const {
  switch (kind_) {
    case kMivoNSRequestInit:
      return EncodeGetEntrancesRequest(requestId_, flags_, appInfo_);
    case kMivoNSRequestResolve:
      return EncodeResolveDomainRequest(requestId_, domain_, appInfo_);
    case kMivoNSRequestNetworkTraceConfig:
      return EncodeGetDetectConfigAddrRequest(requestId_, appInfo_);
    case kMivoNSRequestNtpServerConfig:
      return EncodeGetNtpAddrsRequest(requestId_, appInfo_);
  }
  return std::string();
}

void MivoNSTransport::OnTimer(unsigned id) {
  // Timers with another id are not this exchange's time-out and must not end it.
  if (id != timerId_) return;
  DeliverFailure(kMivoNSRequestTimeout);
}

// The outcome tells the reader what to do next: after kPacketIgnored it may go on with the
// following packet, while after kPacketRedirected or kPacketDelivered it must stop, because the
// connection or the whole object may be gone.
MivoNSTransport::PacketOutcome MivoNSTransport::HandlePacket(const char* packet,
                                                             size_t size) {
  if (delivered_) return kPacketIgnored;
  const u16 command = MivoNSPacketCommand(packet, size);
  // Tested before the kind's own command, since a redirect can answer a request of any kind.
  if (command == kMivoNSCmdRedirect) return RecvRedirectResponse(packet, size);
  // Another kind's answer would cancel the timer and find no callback of
  // its kind: the exchange would never end. It is ignored instead.
  if (command != ResponseCommand(kind_)) return kPacketIgnored;
  // Each case ties together the result type, decoder and callback of one kind. They must agree, as
  // the callback accepts only its own result type.
  switch (kind_) {
    case kMivoNSRequestInit:
      return RecvResponse<MivoNSInitResult>("RecvInitResponse",
                                            DecodeGetEntrancesResponse, packet,
                                            size, initCallback_);
    case kMivoNSRequestResolve:
      return RecvResponse<MivoNSDomainResolveResult>(
          "RecvResolveResponse", DecodeResolveDomainResponse, packet, size,
          resolveCallback_);
    case kMivoNSRequestNetworkTraceConfig:
      return RecvResponse<MivoNSNetworkTraceConfigResult>(
          "RecvNetworkTraceConfigResponse", DecodeGetDetectConfigAddrResponse,
          packet, size, traceCallback_);
    case kMivoNSRequestNtpServerConfig:
      return RecvResponse<MivoNSNtpServerConfigResult>(
          "RecvNtpServerConfigResponse", DecodeGetNtpAddrsResponse, packet,
          size, ntpCallback_);
  }
  return kPacketIgnored;
}

template <typename Result, typename Decoder, typename Callback>
MivoNSTransport::PacketOutcome MivoNSTransport::RecvResponse(
    const char* operation, Decoder decode, const char* packet, size_t size,
    Callback& callback) {
  // Shared, so that a callback can keep the result after this call has ended.
  std::shared_ptr<Result> result = std::make_shared<Result>();
  std::string replyId;
  decode(packet, size, replyId, *result);
  // The id is compared before the code is acted on, so an error in a reply to some other request
  // neither gets logged as ours nor ends this exchange.
  if (!MatchesRequest(operation, replyId, result->code)) return kPacketIgnored;
  if (result->code != kMivoNSSuccess) {
    Log(MIVOLOG_ERROR, __LINE__, operation, "error: %d", result->code);
  }
  // Error codes are delivered as well: a server's refusal is an answer and ends the exchange.
  return Deliver(result, callback);
}

bool MivoNSTransport::MatchesRequest(const char* operation,
                                     const std::string& replyId,
                                     int32_t code) const {
  // CheckArguments refuses an empty id, so a reply without one never matches here and falls
  // through to the test below.
  if (replyId == requestId_) return true;
  // A TCP stream carries only the connected server's bytes, and after a
  // packet that does not parse nothing later on it can be trusted: that
  // ends the exchange. A datagram may come from anyone who knows the
  // server's address and port, so one that does not parse is dropped like
  // one with another id.
  if (protocol_ == kMivoNSProtocolTCP && code == kMivoNSDecodeError &&
      replyId.empty()) {
    // An unparsable TCP packet with no id thus reaches the caller as kMivoNSDecodeError. If an id
    // was read and it differs, the packet is ignored over TCP too.
    return true;
  }
  Log(MIVOLOG_NOTICE, __LINE__, operation, "requestId %s isn't match %s",
      replyId.c_str(), requestId_.c_str());
  return false;
}

MivoNSTransport::PacketOutcome MivoNSTransport::RecvRedirectResponse(
    const char* packet, size_t size) {
  // Starts as a failure, so a decoder that returns without setting the code cannot pass for
  // success.
  int32_t code = kMivoNSDecodeError;
  std::string message;
  std::string replyId;
  std::vector<NameServiceAddress> addresses;
  DecodeRedirect(packet, size, replyId, code, message, addresses);
  if (!MatchesRequest("RecvRedirectResponse", replyId, code)) {
    return kPacketIgnored;
  }
  if (code != kMivoNSSuccess) {
    Log(MIVOLOG_ERROR, __LINE__, "RecvRedirectResponse", "error: %d", code);
    // The message from the decoded reply is passed on, unlike in DeliverFailure, which takes its
    // text from the code.
    return DeliverCode(code, message);
  }
  const NameServiceAddress choice = ChooseRedirectAddress(addresses, protocol_);
  Log(MIVOLOG_NOTICE, __LINE__, "RecvRedirectResponse",
      "redirect ip %s, port %d", choice.host.c_str(), choice.port);
  // SetAddress would refuse such a choice and keep the current address, and Restart would then
  // contact the same server again. Ending here prevents that, and it is why the result of
  // SetAddress below needs no check.
  if (choice.host.empty() || choice.port == 0) {
    return DeliverCode(kMivoNSEmptyRedirectIP,
                       MivoNSErrorText(kMivoNSEmptyRedirectIP));
  }
  SetAddress(MivoNSIPInfo{choice.host, choice.family}, choice.port);
  // Must follow SetAddress, whose values the new connection uses. Over TCP this closes the stream
  // the packet came from but leaves the request timer running, so a chain of redirects shares one
  // time-out.
  Restart();
  return kPacketRedirected;
}

void MivoNSTransport::DeliverFailure(int32_t code) {
  DeliverCode(code, MivoNSErrorText(code));
}

// Builds a result that carries just a code and message, in the type that the callback of kind_
// expects. This lets time-outs, socket failures and failed redirects end like a decoded answer.
MivoNSTransport::PacketOutcome MivoNSTransport::DeliverCode(
    int32_t code, const std::string& message) {
  switch (kind_) {
    case kMivoNSRequestInit: {
      auto result = std::make_shared<MivoNSInitResult>();
      result->code = code;
      result->message = message;
      return Deliver(result, initCallback_);
    }
    case kMivoNSRequestResolve: {
      auto result = std::make_shared<MivoNSDomainResolveResult>();
      result->code = code;
      result->message = message;
      return Deliver(result, resolveCallback_);
    }
    case kMivoNSRequestNetworkTraceConfig: {
      auto result = std::make_shared<MivoNSNetworkTraceConfigResult>();
      result->code = code;
      result->message = message;
      return Deliver(result, traceCallback_);
    }
    case kMivoNSRequestNtpServerConfig: {
      auto result = std::make_shared<MivoNSNtpServerConfigResult>();
      result->code = code;
      result->message = message;
      return Deliver(result, ntpCallback_);
    }
  }
  return kPacketIgnored;
}

// A template defined in this source file can be instantiated implicitly only here, so subclasses
// end an exchange through DeliverFailure or HandlePacket.
template <typename Result, typename Callback>
MivoNSTransport::PacketOutcome MivoNSTransport::Deliver(
    const std::shared_ptr<Result>& result, Callback& callback) {
  if (delivered_) return kPacketIgnored;
  // Set before anything is closed or called, so that an event raised meanwhile finds the exchange
  // finished and cannot deliver twice.
  delivered_ = true;
  KillTimer(MIVOTIMER_ALL);
  // A virtual call that needs a live object, so it cannot wait until after the callback.
  CloseSockets();
  // The owner may destroy this transport inside the call: what the call
  // needs is on the stack, and nothing is touched afterwards.
  Callback done = std::move(callback);
  // A moved-from std::function is valid but unspecified; assigning null makes it reliably empty.
  callback = nullptr;
  std::shared_ptr<Result> keep = result;
  if (done) done(keep);
  return kPacketDelivered;
}

}  // namespace CONNECTION
}  // namespace MIVO
