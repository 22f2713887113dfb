// Where the HTTP engine asks which server address a try connects to, and
// where it reports how that address fared.
//
// Both operations run on "hc" as parts of the engine: SetConnectIPAndURL
// inside every request-type operation (after the frequency control), and
// UpdateDNSResult when a try has ended and its statistics are collected
// (the last record of collectedData.tries holds its url and connectIp).
// They may read and change the request record: tried, options,
// roundRobin, client, context->collectedData.
#ifndef MIVO_KERNEL_MIVO_HTTP_TARGET_SELECTION_H_
#define MIVO_KERNEL_MIVO_HTTP_TARGET_SELECTION_H_

#include <memory>
#include <string>

#include "kernel/mivo_http_impl.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class HttpTargetSelection {
 public:
  virtual ~HttpTargetSelection() = default;

  // May pin the request's current client to an address. Returns the URL the
  // client is given (Get, Post, PostMultipart; Put and Download keep the
  // caller's URL); an empty result refuses the try with 1102001.
  virtual std::string SetConnectIPAndURL(HttpImpl::RequestInfo& request,
                                         const std::string& url) = 0;
  // Reports the outcome of the try that just ended with libcurl code `code`.
  virtual void UpdateDNSResult(u32 code, HttpImpl::RequestInfo& request) = 0;
};

// Leaves every URL as given (libcurl resolves the host itself) and reports
// nothing.
class HttpDirectTargets : public HttpTargetSelection {
 public:
  std::string SetConnectIPAndURL(HttpImpl::RequestInfo& request,
                                 const std::string& url) override;
  void UpdateDNSResult(u32 code, HttpImpl::RequestInfo& request) override;
};

// The selection the library's engine uses.
std::unique_ptr<HttpTargetSelection> CreateHttpTargetSelection();

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_TARGET_SELECTION_H_
