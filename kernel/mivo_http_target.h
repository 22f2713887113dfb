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
// Only a request's first try ever waits for an answer, and never on "hc":
// the choice is split around that lookup (see SetConnectIPAndURL).
//
// After every try the engine reports how the pinned address fared; after a
// network failure of a request that may retry, one "/ping" probe of the
// backup domain starts, and the probe's own outcome then tells the DNS front
// end whether the backup domain works.
//
// Everything here runs on the engine's thread "hc" but Lookup, which runs on
// the engine's lookup threads. Log lines go to channel 1 under "HttpImpl".
#ifndef MIVO_KERNEL_MIVO_HTTP_TARGET_H_
#define MIVO_KERNEL_MIVO_HTTP_TARGET_H_

#include <functional>
#include <string>
#include <vector>

#include "kernel/mivo_connection_netdetect.h"
#include "kernel/mivo_dns_result.h"
#include "kernel/mivo_http_target_lookup.h"
#include "kernel/mivo_http_types.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class HttpClient;

// Longest wait for the one lookup a try may wait for.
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

  // Pins `client` for the try about to start from the answers at hand,
  // never waiting for one, and returns true with `*target` the URL to give
  // it: `url`, or `url` with its host replaced when the chosen address
  // belongs to another domain; empty when `url` has no host (the caller then
  // fails the try with 1102001).
  //
  // Only the first try of a request may need an answer that is not at hand:
  // its domain's, when the DNS front end has no address for it yet (a
  // backup domain matters only when known to work, which an answer not at
  // hand never is). Then it returns false with `*lookup` naming that answer;
  // the caller gets it with Lookup, which may wait, and finishes with
  // SetConnectIPAndURLWith. Meanwhile the request's answers end with the
  // one at hand (without addresses), so that a try that ends before the
  // lookup leaves its retries what it had.
  bool SetConnectIPAndURL(HttpTargetState& state, HttpClient* client,
                          const std::string& url, std::string* target,
                          HttpTargetLookup* lookup);

  // Asks the DNS front end for the answer of `lookup`, waiting up to
  // kTargetDNSWaitMs. Any thread.
  DNSResult Lookup(const HttpTargetLookup& lookup) const;

  // Finishes a choice SetConnectIPAndURL left open, with the `answer` of its
  // lookup, which replaces the answer at hand in the request's answers.
  std::string SetConnectIPAndURLWith(HttpTargetState& state,
                                     HttpClient* client,
                                     const std::string& url, DNSResult answer);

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
  DNSResult Resolve(const std::string& domain, bool isHttps,
                    int waitMs) const;
  // Appends the answer the first try uses: the main domain's `main`, or
  // its backup domain's when only that one is known to work. False, with
  // `main` appended as the answer at hand, when `main` has no address and
  // `mayLookUp` says a lookup can still bring one.
  bool ChooseFirstAnswer(const std::string& domain, bool isHttps,
                         DNSResult main, bool mayLookUp,
                         std::vector<DNSResult>& results);
  // Pins `client` to the next address of the last answer (or its backup
  // address) and returns the URL to give it.
  std::string PinToLastAnswer(HttpTargetState& state, HttpClient* client,
                              const std::string& url,
                              const std::string& domain, bool useBackupIp,
                              const std::vector<DNSResult>& results);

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
