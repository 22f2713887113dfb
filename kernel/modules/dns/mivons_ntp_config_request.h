// Asks the name service for the NTP server addresses. Its answers are not
// reported to the address manager, and its caller never receives the timing
// record.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_NTP_CONFIG_REQUEST_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_NTP_CONFIG_REQUEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kernel/modules/dns/mivons_request.h"

namespace MIVO {
namespace CONNECTION {

// Receives the winning answer, or a null result when every address failed;
// the event is always null.
typedef std::function<void(const std::shared_ptr<MivoNSNtpServerConfigResult>&,
                           const std::shared_ptr<MivoNSRequestEvent>&)>
    MivoNSNtpServerConfigRequestCallback;

class CMivoNSNtpServerConfigRequest
    : public MivoNSRequest,
      public std::enable_shared_from_this<CMivoNSNtpServerConfigRequest> {
 public:
  CMivoNSNtpServerConfigRequest(
      const std::shared_ptr<MivoNSAddressManager>& manager,
      const ConnectionAppInfo& appInfo);
  ~CMivoNSNtpServerConfigRequest() override;

  // Asks every address of the current group. `callback` is called once on
  // this thread (at once when there is nothing to try), or never when the
  // address manager has gone.
  void GetNtpServerConfig(int32_t timeoutMs,
                          MivoNSNtpServerConfigRequestCallback callback);

 private:
  void RequestNtpServerConfig(const NameServiceAddress& address,
                              int32_t timeoutMs);
  // Arguments by value: the handler that calls this may be destroyed by it.
  void CheckNtpServerConfigRequestResult(
      std::string requestId,
      std::shared_ptr<MivoNSNtpServerConfigResult> result);

  MivoNSNtpServerConfigRequestCallback callback_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_NTP_CONFIG_REQUEST_H_
