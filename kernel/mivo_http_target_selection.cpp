#include "kernel/mivo_http_target_selection.h"

#include "kernel/mivo_http_dns_targets.h"

namespace MIVO {
namespace CONNECTION {

std::string HttpDirectTargets::SetConnectIPAndURL(HttpImpl::RequestInfo&,
                                                  const std::string& url) {
  return url;
}

void HttpDirectTargets::UpdateDNSResult(u32, HttpImpl::RequestInfo&) {}

std::unique_ptr<HttpTargetSelection> CreateHttpTargetSelection() {
  return std::unique_ptr<HttpTargetSelection>(new HttpDNSTargets());
}

}  // namespace CONNECTION
}  // namespace MIVO
