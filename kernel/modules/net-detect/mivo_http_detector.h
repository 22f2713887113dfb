// One HTTP detection: picks an address for the detect URL's host, sends one
// request to the URL through the HTTP engine with the connection pinned to
// that address, and hands the address, the times and the outcome to a
// completion function. Optionally the request POSTs a small JSON body that
// identifies the client, and the reply body is kept in the result.
//
// A detection ends within its time-out, whatever the server does: the
// time-out bounds the whole transfer. A plain probe keeps no reply byte; a
// POST detection keeps at most kHTTPDetectMaxReplyBytes and fails (1200023)
// on a longer reply.
//
// The orchestrator creates one detector per detection on "net" and holds it
// in a shared pointer (create it with std::make_shared). The engine's finish
// function holds the detector only weakly: a detector dropped while its
// request runs never learns the outcome.
//
// Log lines go to channel 1 under "HttpDetect".
#ifndef MIVO_KERNEL_MODULES_NET_DETECT_MIVO_HTTP_DETECTOR_H_
#define MIVO_KERNEL_MODULES_NET_DETECT_MIVO_HTTP_DETECTOR_H_

#include <functional>
#include <memory>
#include <string>

#include "kernel/mivo_dns_result.h"
#include "kernel/mivo_http_types.h"
#include "kernel/modules/dns/mivo_connection_app_info.h"
#include "kernel/modules/net-detect/mivo_net_detect_types.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

// Time-out of a detection whose caller gives none.
const u32 kHTTPDetectDefaultTimeoutMs = 10000;
// The longest reply a POST detection keeps.
const size_t kHTTPDetectMaxReplyBytes = 64 * 1024;

class HTTPDetector : public std::enable_shared_from_this<HTTPDetector> {
 public:
  typedef std::function<void(std::shared_ptr<HTTPDetectorResult>)> Completion;

  // What a detection needs of the rest of the library. The defaults are the
  // DNS facade and the HTTP facade; tests give their own.
  struct Services {
    std::function<DNSResult(const std::string& host, int timeoutMs,
                            bool isHttps)>
        dnsResolve;
    std::function<u32(HttpSetupCallback setup, HttpFinishCallback finish,
                      HttpRequestOptions options)>
        startRequest;
  };
  static Services DefaultServices();

  explicit HTTPDetector(Services services = DefaultServices());
  ~HTTPDetector();

  HTTPDetector(const HTTPDetector&) = delete;
  HTTPDetector& operator=(const HTTPDetector&) = delete;

  // Starts the detection of `url`. With `useDNS` the URL's host is resolved
  // through the DNS front end, otherwise `host` through the system resolver.
  // The request connects to the first address found and to the URL's port
  // (443 for "https..." URLs, else 80, when the URL names none); `port` is
  // only logged.
  //
  // True when the request went to the engine, and when the DNS front end had
  // no address (the completion has then run with 1000404). False otherwise:
  // empty URL or completion, no host in the URL, the engine refusing the
  // request (no completion call), or no address from the system resolver
  // (after a completion call with 1000404).
  bool StartHTTPDetect(u32 seq, const std::string& url, bool useDNS,
                       const std::string& host, u32 port, bool postJson,
                       Completion completion);

  void SetAppInfo(const ConnectionAppInfo& appInfo) { appInfo_ = appInfo; }
  // Limit of the request's whole transfer for the next start; 0 means
  // kHTTPDetectDefaultTimeoutMs.
  void SetTimeoutMs(u32 timeoutMs) { timeoutMs_ = timeoutMs; }

  // The compact JSON identity body of a POST detection: appid, biz_type,
  // mode, id_name and a fresh reqid, in that order.
  static std::string BuildJsonBody(const ConnectionAppInfo& appInfo);

 private:
  const Services services_;
  ConnectionAppInfo appInfo_;
  u32 timeoutMs_ = 0;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_NET_DETECT_MIVO_HTTP_DETECTOR_H_
