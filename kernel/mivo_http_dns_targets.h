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

  bool SetConnectIPAndURL(HttpImpl::RequestInfo& request,
                          const std::string& url, std::string* target,
                          HttpTargetLookup* lookup) override;
  DNSResult Lookup(const HttpTargetLookup& lookup) override;
  std::string SetConnectIPAndURLWith(HttpImpl::RequestInfo& request,
                                     const std::string& url,
                                     const DNSResult& answer) override;
  void UpdateDNSResult(u32 code, HttpImpl::RequestInfo& request) override;

 private:
  // The selector's view of `request`; the answers are the request's own.
  static HttpTargetState StateOf(HttpImpl::RequestInfo& request);

  HttpTargetSelector selector_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_DNS_TARGETS_H_
