// The target selection the library's HTTP engine uses: every try pinned to
// an address of the DNS front end's answers, every outcome reported back to
// it, and backup domains probed through the net-detect facade (see
// kernel/mivo_http_target.h for the rules).
#ifndef MIVO_KERNEL_MIVO_HTTP_DNS_TARGETS_H_
#define MIVO_KERNEL_MIVO_HTTP_DNS_TARGETS_H_

#include <string>

#include "kernel/mivo_http_impl.h"
#include "kernel/mivo_http_target.h"
#include "kernel/mivo_http_target_selection.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class HttpDNSTargets : public HttpTargetSelection {
 public:
  explicit HttpDNSTargets(
      HttpTargetServices services = DefaultHttpTargetServices());

  std::string SetConnectIPAndURL(HttpImpl::RequestInfo& request,
                                 const std::string& url) override;
  void UpdateDNSResult(u32 code, HttpImpl::RequestInfo& request) override;

 private:
  HttpTargetSelector selector_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_DNS_TARGETS_H_
