// Asks the name service for its entrances: the service addresses of the
// flexible and unify-dispatch domains and the name-service addresses to use
// from then on. Init answers report every address's outcome to the address
// manager.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_INIT_REQUEST_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_INIT_REQUEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kernel/modules/dns/mivons_request.h"

namespace MIVO {
namespace CONNECTION {

// Receives the winning answer and the request's timing, or a null result
// when every address failed (the event is null too when nothing was tried).
typedef std::function<void(const std::shared_ptr<MivoNSInitResult>&,
                           const std::shared_ptr<MivoNSRequestEvent>&)>
    MivoNSInitRequestCallback;

class MivoNSInitRequest : public MivoNSRequest {
 public:
  MivoNSInitRequest(const std::shared_ptr<MivoNSAddressManager>& manager,
                    const ConnectionAppInfo& appInfo);
  ~MivoNSInitRequest() override;

  // Sends the entrances request to every address of the current group,
  // asking for the flexible service and, when `flag` is not 0, the
  // unify-dispatch service too. `callback` is called once on this thread
  // (at once when there is nothing to try), or never when the address
  // manager has gone.
  void RequestInitService(int32_t timeoutMs, u8 flag,
                          MivoNSInitRequestCallback callback);

 private:
  void RequestServiceWithAddress(const NameServiceAddress& address,
                                 int32_t timeoutMs,
                                 const MivoNSServiceFlags& flags);
  // Arguments by value: the handler that calls these may be destroyed by
  // them.
  void OnServiceResult(NameServiceAddress address, std::string requestId,
                       std::shared_ptr<MivoNSInitResult> result);
  void CheckServiceResult(const std::string& requestId,
                          const std::shared_ptr<MivoNSInitResult>& result);

  MivoNSInitRequestCallback callback_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_INIT_REQUEST_H_
