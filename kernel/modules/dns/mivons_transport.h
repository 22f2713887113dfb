// What the TCP and UDP transports of the name-service client share: the
// server address, the argument checks of the four start operations, the
// request timer, the handling of one whole reply packet (answers of the
// transport's own kind and redirects) and the one delivery of the result.
//
// Delivery: the first result ends the transport. It kills the timers and
// closes the sockets before the callback runs; a connect failure, close or
// timer that would come later finds nothing left to report. The callback is
// the last thing the transport does: its owner may destroy it inside.
//
// Threading: one task thread per transport (see mivons_impl.h); sockets and
// the timer bind to the thread that starts the exchange. No lock is taken.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_TRANSPORT_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_TRANSPORT_H_

#include <stddef.h>

#include <cstdint>
#include <string>

#include "kernel/modules/dns/mivo_connection_app_info.h"
#include "kernel/modules/dns/mivons_impl.h"
#include "kernel/modules/dns/mivons_records.h"
#include "xplatform/common/mivotimer.h"

namespace MIVO {
namespace CONNECTION {

class MivoNSTransport : public MivoNSImpl, public CMIVOTimer {
 public:
  ~MivoNSTransport() override;

  MivoNSTransport(const MivoNSTransport&) = delete;
  MivoNSTransport& operator=(const MivoNSTransport&) = delete;

  // Resolves a host name with the system resolver (blocking); an address
  // text, or a name that does not resolve, is kept with the family given.
  bool SetAddress(const MivoNSIPInfo& address, int32_t port) override;
  bool InitNameService(const std::string& requestId, int32_t timeoutMs,
                       const MivoNSServiceFlags& flags,
                       const MivoNSInitCallback& callback) override;
  bool DomainResolve(const std::string& requestId, int32_t timeoutMs,
                     const std::string& domain,
                     const MivoNSResolveCallback& callback) override;
  bool GetNetworkTraceConfig(
      const std::string& requestId, int32_t timeoutMs,
      const MivoNSNetworkTraceConfigCallback& callback) override;
  bool GetNtpServerConfig(
      const std::string& requestId, int32_t timeoutMs,
      const MivoNSNtpServerConfigCallback& callback) override;

 protected:
  // What became of one reply packet.
  enum PacketOutcome {
    kPacketIgnored,     // not for this exchange; the timer runs on
    kPacketRedirected,  // the exchange moved to another address
    kPacketDelivered,   // the result went out; the transport may be gone
  };

  // `protocol` kMivoNSProtocolTCP or ...UDP: which redirect entries count,
  // the log module ("MivoNSTCP" / "MivoNSUDP") and the class named in the
  // log texts ("MivoNSTCPImpl" / "MivoNSUDPImpl").
  MivoNSTransport(int32_t protocol, MivoNSRequestKind kind,
                  const ConnectionAppInfo& appInfo);

  // Starts the exchange once the arguments passed their check; the result
  // is the start operation's.
  virtual bool StartExchange() = 0;
  // Runs the exchange again at the current address (after a redirect), with
  // the same request id; the request timer keeps running.
  virtual void Restart() = 0;
  // Drops every socket; called once, when the result is delivered.
  virtual void CloseSockets() = 0;

  // Arms the request timer (the caller's time-out, id seq + `idOffset`).
  void ArmRequestTimer(u32 idOffset);
  // The encoded request of the transport's kind; empty when it could not be
  // encoded.
  std::string EncodeRequest() const;
  // Handles one whole packet (header included): the answer of the
  // transport's own kind or a redirect; any other command is ignored.
  PacketOutcome HandlePacket(const char* packet, size_t size);
  // Delivers a failure `code` with its fixed text. Ignored after the
  // delivery; afterwards the transport may be gone.
  void DeliverFailure(int32_t code);

  // Logs on channel 1 under the transport's module; the text is prefixed
  // with "[<class>::<operation>] " (an empty text leaves the tag alone).
  void Log(int level, int line, const char* operation, const char* format,
           ...) const __attribute__((format(printf, 5, 6)));

  bool delivered() const { return delivered_; }
  MivoNSRequestKind kind() const { return kind_; }
  const std::string& ip() const { return ip_; }
  int32_t family() const { return family_; }
  int32_t port() const { return port_; }
  int32_t timeoutMs() const { return timeoutMs_; }

 private:
  // CMIVOTimer: the request timer ends the exchange.
  void OnTimer(unsigned id) override;

  // The argument check shared by the four operations; true when it passed
  // and the request id and time-out were taken.
  bool CheckArguments(const char* operation, MivoNSRequestKind wanted,
                      const std::string& requestId, int32_t timeoutMs,
                      bool hasCallback);

  // Whether a decoded answer (`replyId`, its `code`) belongs to this
  // exchange: its id is the request's, compared before anything else of the
  // answer counts. Only over TCP does an answer whose body did not parse
  // still count (as the decode failure). Logs what it drops.
  bool MatchesRequest(const char* operation, const std::string& replyId,
                      int32_t code) const;
  template <typename Result, typename Decoder, typename Callback>
  PacketOutcome RecvResponse(const char* operation, Decoder decode,
                             const char* packet, size_t size,
                             Callback& callback);
  PacketOutcome RecvRedirectResponse(const char* packet, size_t size);
  // A fresh record of the transport's kind with `code` and `message`.
  PacketOutcome DeliverCode(int32_t code, const std::string& message);
  template <typename Result, typename Callback>
  PacketOutcome Deliver(const std::shared_ptr<Result>& result,
                        Callback& callback);

  const int32_t protocol_;
  const MivoNSRequestKind kind_;
  const ConnectionAppInfo appInfo_;
  std::string ip_;
  int32_t family_ = kMivoNSFamilyIPv4;
  int32_t port_ = 0;
  u32 seq_ = 0;
  u32 timerId_ = 0;
  int32_t timeoutMs_ = 0;
  std::string requestId_;
  MivoNSServiceFlags flags_ = {1, 1};
  std::string domain_;
  MivoNSInitCallback initCallback_;
  MivoNSResolveCallback resolveCallback_;
  MivoNSNetworkTraceConfigCallback traceCallback_;
  MivoNSNtpServerConfigCallback ntpCallback_;
  bool delivered_ = false;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_TRANSPORT_H_
