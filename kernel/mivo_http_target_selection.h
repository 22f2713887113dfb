// Where the HTTP engine asks which server address a try connects to, and
// where it reports how that address fared.
//
// The operations run on "hc" as parts of the engine, except Lookup:
// SetConnectIPAndURL inside every request-type operation (after the
// frequency control); Lookup on a lookup thread of the engine when that
// choice needs an answer that is not at hand, and SetConnectIPAndURLWith
// back on "hc" with the answer; UpdateDNSResult when a try has ended and its
// statistics are collected (the last record of collectedData.tries holds its
// url and connectIp). The operations on "hc" may read and change the request
// record: tried, options, roundRobin, client, context->collectedData.
#ifndef MIVO_KERNEL_MIVO_HTTP_TARGET_SELECTION_H_
#define MIVO_KERNEL_MIVO_HTTP_TARGET_SELECTION_H_

#include <memory>
#include <string>

#include "kernel/mivo_dns_result.h"
#include "kernel/mivo_http_impl.h"
#include "kernel/mivo_http_target_lookup.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class HttpTargetSelection {
 public:
  virtual ~HttpTargetSelection() = default;

  // Chooses from the answers at hand, never waiting for one, and may pin
  // the request's current client to an address. True with `*target` the
  // URL the client is given (Get, Post, PostMultipart; Put and Download keep
  // the caller's URL); an empty target refuses the try with 1102001. False
  // when the choice needs the answer of `*lookup`, which is not at hand: the
  // engine gets it with Lookup and then calls SetConnectIPAndURLWith.
  virtual bool SetConnectIPAndURL(HttpImpl::RequestInfo& request,
                                  const std::string& url, std::string* target,
                                  HttpTargetLookup* lookup) = 0;
  // The answer of `lookup`, waiting for it within the selection's own
  // bound. Any thread; touches no request.
  virtual DNSResult Lookup(const HttpTargetLookup& lookup) = 0;
  // Finishes a choice SetConnectIPAndURL left open, with the `answer` of
  // its lookup. Returns the target as SetConnectIPAndURL does.
  virtual std::string SetConnectIPAndURLWith(HttpImpl::RequestInfo& request,
                                             const std::string& url,
                                             const DNSResult& answer) = 0;
  // Reports the outcome of the try that just ended with libcurl code `code`.
  virtual void UpdateDNSResult(u32 code, HttpImpl::RequestInfo& request) = 0;
};

// Leaves every URL as given (libcurl resolves the host itself) and reports
// nothing.
class HttpDirectTargets : public HttpTargetSelection {
 public:
  bool SetConnectIPAndURL(HttpImpl::RequestInfo& request,
                          const std::string& url, std::string* target,
                          HttpTargetLookup* lookup) override;
  DNSResult Lookup(const HttpTargetLookup& lookup) override;
  std::string SetConnectIPAndURLWith(HttpImpl::RequestInfo& request,
                                     const std::string& url,
                                     const DNSResult& answer) override;
  void UpdateDNSResult(u32 code, HttpImpl::RequestInfo& request) override;
};

// The selection the library's engine uses.
std::unique_ptr<HttpTargetSelection> CreateHttpTargetSelection();

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_TARGET_SELECTION_H_
