// Target selection of the HTTP engine.
//
// Before every try the engine asks which server address the try connects
// to. The address comes from the library's own DNS answers, not from
// libcurl's resolver: the transfer is pinned to it with libcurl's connect-to
// option, so the URL's host name stays in TLS and in the Host header. The
// first try takes the best address of the main domain (or of its backup
// domain when only that one is known to work), every retry the next address
// of the same answer, a retry switches to the backup domain as soon as the
// DNS front end reports it working, and the last try goes to the backup
// address when one is configured.
//
// After every try the engine reports how the pinned address fared; after a
// network failure of a request that may retry, one "/ping" probe of the
// backup domain starts, and the probe's own outcome then tells the DNS front
// end whether the backup domain works.
//
// Everything here runs on the engine's thread "hc". Log lines go to channel
// 1 under "HttpImpl".
#ifndef MIVO_KERNEL_MIVO_HTTP_TARGET_H_
#define MIVO_KERNEL_MIVO_HTTP_TARGET_H_

#include <functional>
#include <string>
#include <vector>

#include "kernel/mivo_connection_netdetect.h"
#include "kernel/mivo_dns_result.h"
#include "kernel/mivo_http_types.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class HttpClient;

// Wait of every DNS resolution made for a try.
const int kTargetDNSWaitMs = 2000;
// Connect time-outs of a pinned try.
const u32 kPinnedConnectTimeoutIPv6Ms = 1000;
const u32 kPinnedConnectTimeoutMs = 3000;
// Time-out of a backup-domain probe and its path.
const u32 kBackupProbeTimeoutMs = 3000;
extern const char kBackupProbePath[];  // "/ping"

// What target selection needs of the rest of the library. The defaults are
// the DNS facade and the net-detect facade; tests give their own.
struct HttpTargetServices {
  std::function<DNSResult(const std::string& domain, int waitMs,
                          bool isHttps)>
      dnsResolve;
  std::function<void(const std::string& domain, const std::string& ip,
                     bool isHttps, int type)>
      dnsFeedback;
  // Starts an HTTP detection whose outcome nobody waits for.
  std::function<void(const HTTPDetectParam& param)> startHttpDetect;
};
HttpTargetServices DefaultHttpTargetServices();

// The fields of one request that target selection reads and writes; the
// engine keeps them in its request record.
struct HttpTargetState {
  u32 tried = 0;          // tries started before the one being set up
  u32 maxRetryTimes = 0;  // tries allowed; 0 and 1 both mean one
  u32 roundRobin = 0;     // next address index of the current answer
  // Answers used by the request, in order (HttpCollectedData::dnsResults).
  std::vector<DNSResult>* dnsResults = nullptr;
};

class HttpTargetSelector {
 public:
  explicit HttpTargetSelector(
      HttpTargetServices services = DefaultHttpTargetServices());

  // Pins `client` for the try about to start and returns the URL to give
  // it: `url`, or `url` with its host replaced when the chosen address
  // belongs to another domain. Empty when `url` has no host (the caller
  // then fails the try with 1102001).
  std::string SetConnectIPAndURL(HttpTargetState& state, HttpClient* client,
                                 const std::string& url);

  // Tells the DNS front end how the try of `lastTry` fared (its libcurl
  // code `curlCode`); a try that was not pinned gives no feedback. A network
  // failure of a request with more than one try starts a probe of the
  // backup domain.
  void UpdateDNSResult(u32 curlCode, const HttpTryRecord& lastTry,
                       const HttpTargetState& state);

  // Starts one "/ping" probe of the first backup domain in the request's
  // answers that differs from `domain`. A port named in `url` is kept.
  void DetectBackupDomain(const std::string& domain, const std::string& url,
                          const HttpTargetState& state, bool isHttps);

 private:
  DNSResult Resolve(const std::string& domain, bool isHttps);

  const HttpTargetServices services_;
};

// Pins `client` to `ip` (family 2 or 23) and `port` with the connect
// time-out of a pinned try. 0, or 1102001 for a null client, an empty ip or
// a port of 0.
u32 SetClientConnectTo(HttpClient* client, const std::string& ip, u32 family,
                       u16 port);

// `url` with the host of its authority replaced by `newHost` (bracketed
// when it is an IPv6 literal) when that host is `host`; otherwise `url`
// unchanged. Paths, queries and user-info are never touched.
std::string ReplaceHost(const std::string& url, const std::string& host,
                        const std::string& newHost);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_TARGET_H_
