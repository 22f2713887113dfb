// The transport interface of the name-service client: one transport object
// runs one exchange of one request kind with one server address and reports
// one result through the callback of its kind.
//
// A transport is used on one task thread only; its owner creates it, sets
// its address, starts the one operation of its kind and destroys it once the
// result has arrived (possibly from inside the result callback) or when the
// request is dropped. A destroyed transport never calls again.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_IMPL_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_IMPL_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kernel/modules/dns/mivo_connection_app_info.h"
#include "kernel/modules/dns/mivons_records.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

// The request a transport serves, fixed when it is created.
enum MivoNSRequestKind {
  kMivoNSRequestInit = 0,                // entrances
  kMivoNSRequestResolve = 1,             // domain resolve
  kMivoNSRequestNetworkTraceConfig = 2,  // network-trace configuration
  kMivoNSRequestNtpServerConfig = 3,     // NTP server configuration
};

// Result callbacks, one per kind. An empty function counts as none.
typedef std::function<void(const std::shared_ptr<MivoNSInitResult>&)>
    MivoNSInitCallback;
typedef std::function<void(const std::shared_ptr<MivoNSDomainResolveResult>&)>
    MivoNSResolveCallback;
typedef std::function<void(
    const std::shared_ptr<MivoNSNetworkTraceConfigResult>&)>
    MivoNSNetworkTraceConfigCallback;
typedef std::function<void(const std::shared_ptr<MivoNSNtpServerConfigResult>&)>
    MivoNSNtpServerConfigCallback;

// The entrances request's service flags: [0] flexible service wanted,
// [1] unify-dispatch service wanted (non-zero = wanted).
typedef std::array<u8, 2> MivoNSServiceFlags;

class MivoNSImpl {
 public:
  virtual ~MivoNSImpl() = default;

  // The server to talk to (host text and family, port). False, with nothing
  // changed, for an empty host or port 0.
  virtual bool SetAddress(const MivoNSIPInfo& address, int32_t port) = 0;

  // Start the exchange of the transport's kind. True when the transport took
  // the request: its callback is then called exactly once, later (never from
  // inside this call). False when it refused (wrong kind, empty request id or
  // callback): no callback follows.
  virtual bool InitNameService(const std::string& requestId, int32_t timeoutMs,
                               const MivoNSServiceFlags& flags,
                               const MivoNSInitCallback& callback) = 0;
  virtual bool DomainResolve(const std::string& requestId, int32_t timeoutMs,
                             const std::string& domain,
                             const MivoNSResolveCallback& callback) = 0;
  virtual bool GetNetworkTraceConfig(
      const std::string& requestId, int32_t timeoutMs,
      const MivoNSNetworkTraceConfigCallback& callback) = 0;
  virtual bool GetNtpServerConfig(
      const std::string& requestId, int32_t timeoutMs,
      const MivoNSNtpServerConfigCallback& callback) = 0;
};

// Makes the transport of `protocol` (kMivoNSProtocolTCP or ...UDP) for one
// request of `kind`; null when there is none for that protocol.
typedef std::function<std::unique_ptr<MivoNSImpl>(
    int32_t protocol, MivoNSRequestKind kind, const ConnectionAppInfo& appInfo)>
    MivoNSImplFactory;

// Every transport the requests use comes from CreateMivoNSImpl. It calls the
// factory set with SetMivoNSImplFactory, or the built-in one while none is
// set (or after an empty function was set). Both may be called from any
// thread; the factory itself runs on the caller's thread.
std::unique_ptr<MivoNSImpl> CreateMivoNSImpl(int32_t protocol,
                                             MivoNSRequestKind kind,
                                             const ConnectionAppInfo& appInfo);
void SetMivoNSImplFactory(MivoNSImplFactory factory);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_IMPL_H_
