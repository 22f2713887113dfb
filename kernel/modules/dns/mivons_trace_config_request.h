// Asks the name service for the address of the network-trace (detection)
// configuration. Its answers are not reported to the address manager, and
// its caller never receives the timing record.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_TRACE_CONFIG_REQUEST_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_TRACE_CONFIG_REQUEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kernel/modules/dns/mivons_request.h"

namespace MIVO {
namespace CONNECTION {

// Receives the winning answer, or a null result when every address failed;
// the event is always null.
typedef std::function<void(
    const std::shared_ptr<MivoNSNetworkTraceConfigResult>&,
    const std::shared_ptr<MivoNSRequestEvent>&)>
    MivoNSNetworkTraceConfigRequestCallback;

class CMivoNSNetworkTraceConfigRequest
    : public MivoNSRequest,
      public std::enable_shared_from_this<CMivoNSNetworkTraceConfigRequest> {
 public:
  CMivoNSNetworkTraceConfigRequest(
      const std::shared_ptr<MivoNSAddressManager>& manager,
      const ConnectionAppInfo& appInfo);
  ~CMivoNSNetworkTraceConfigRequest() override;

  // Asks every address of the current group. `callback` is called once on
  // this thread (at once when there is nothing to try), or never when the
  // address manager has gone.
  void GetNetworkTraceConfig(int32_t timeoutMs,
                             MivoNSNetworkTraceConfigRequestCallback callback);

 private:
  void RequestNetworkTraceConfig(const NameServiceAddress& address,
                                 int32_t timeoutMs);
  // Arguments by value: the handler that calls this may be destroyed by it.
  void CheckNetworkTraceConfigRequestResult(
      std::string requestId,
      std::shared_ptr<MivoNSNetworkTraceConfigResult> result);

  MivoNSNetworkTraceConfigRequestCallback callback_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_TRACE_CONFIG_REQUEST_H_
