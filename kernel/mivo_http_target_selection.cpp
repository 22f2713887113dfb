/*
 * Implements the pass-through selection, which hands each URL back unchanged and pins no client,
 * and the factory, which gives the engine an HttpDNSTargets instead. Because the pass-through's
 * first step returns true, a caller that follows the interface's order has no reason to call its
 * Lookup or SetConnectIPAndURLWith.
 */
#include "kernel/mivo_http_target_selection.h"

#include "kernel/mivo_http_dns_targets.h"

namespace MIVO {
namespace CONNECTION {

bool HttpDirectTargets::SetConnectIPAndURL(HttpImpl::RequestInfo&,
                                           const std::string& url,
                                           std::string* target,
                                           HttpTargetLookup*) {
  *target = url;
  return true;
}

DNSResult HttpDirectTargets::Lookup(const HttpTargetLookup&) {
  return DNSResult();
}

std::string HttpDirectTargets::SetConnectIPAndURLWith(HttpImpl::RequestInfo&,
                                                      const std::string& url,
                                                      const DNSResult&) {
  return url;
}

void HttpDirectTargets::UpdateDNSResult(u32, HttpImpl::RequestInfo&) {}

std::unique_ptr<HttpTargetSelection> CreateHttpTargetSelection() {
  return std::unique_ptr<HttpTargetSelection>(new HttpDNSTargets());
}

}  // namespace CONNECTION
}  // namespace MIVO
