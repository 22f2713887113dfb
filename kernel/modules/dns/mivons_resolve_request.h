// Asks the name service for the addresses of one domain. Resolve answers
// report every address's outcome to the address manager.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_RESOLVE_REQUEST_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_RESOLVE_REQUEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kernel/modules/dns/mivons_request.h"

namespace MIVO {
namespace CONNECTION {

// Receives the winning answer and the request's timing, or a null result
// when every address failed (the event is null too when nothing was tried).
typedef std::function<void(const std::shared_ptr<MivoNSDomainResolveResult>&,
                           const std::shared_ptr<MivoNSRequestEvent>&)>
    MivoNSResolveRequestCallback;

class MivoNSResolveRequest : public MivoNSRequest {
 public:
  MivoNSResolveRequest(const std::shared_ptr<MivoNSAddressManager>& manager,
                       const ConnectionAppInfo& appInfo);
  ~MivoNSResolveRequest() override;

  // Asks every address of the current group for `domain`. `callback` is
  // called once on this thread (at once when there is nothing to try), or
  // never when the address manager has gone.
  void ResolveDomain(const std::string& domain, int32_t timeoutMs,
                     MivoNSResolveRequestCallback callback);

 private:
  void RequestServiceWithAddress(const NameServiceAddress& address,
                                 int32_t timeoutMs, const std::string& domain);
  // Arguments by value: the handler that calls these may be destroyed by
  // them.
  void OnResolveResult(NameServiceAddress address, std::string requestId,
                       std::shared_ptr<MivoNSDomainResolveResult> result);
  void CheckResolveResult(
      const std::string& requestId,
      const std::shared_ptr<MivoNSDomainResolveResult>& result);

  MivoNSResolveRequestCallback callback_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_RESOLVE_REQUEST_H_
