/*
 * Decides which address and URL each try of an HTTP request uses, and reports back how a pinned
 * try went. SetConnectIPAndURL works from answers obtained with a zero wait; if the first try has
 * none, it returns false and describes a lookup, which Lookup performs with a wait and
 * SetConnectIPAndURLWith then applies. Answers collect in the request's `dnsResults`, whose last
 * entry is the one in use, and PinToLastAnswer turns that entry into a connect-to address. After a
 * try, UpdateDNSResult passes on the outcome and may start a probe of a backup domain.
 */
#include "kernel/mivo_http_target.h"

#include <utility>

#include "kernel/mivo_connection_util.h"
#include "kernel/mivo_dns_classify.h"
#include "kernel/mivo_http_client.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivonumber.h"

#define TARGET_LOG(level, ...) \
  mivolog_write(1, level, "HttpImpl", __LINE__, __VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

const char kBackupProbePath[] = "/ping";

namespace {

const u32 kDefaultHttpsPort = 443;
const u32 kDefaultHttpPort = 80;
const u32 kBackupIpFamily = kDNSFamilyIPv4;

// `compare` clips the range to the text's length, so a text shorter than the prefix simply doesn't
// match.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool IsHttpsUrl(const std::string& url) { return StartsWith(url, "https"); }

// The URL's own port, else the scheme's. A port text that is no 16-bit
// decimal number is treated as absent.
u32 PortOfUrl(const std::string& url, bool isHttps) {
  std::string text = GetUrlPort(url);
  u32 port = 0;
  // Zero is refused as well: an https URL with port 0 or 70000 gets 443.
  if (!text.empty() && mivo_str_to_uint32(text.c_str(), &port) && port != 0 &&
      port <= 0xFFFF) {
    return port;
  }
  return isHttps ? kDefaultHttpsPort : kDefaultHttpPort;
}

}  // namespace

HttpTargetSelector::HttpTargetSelector(HttpTargetServices services)
    : services_(std::move(services)) {}

DNSResult HttpTargetSelector::Resolve(const std::string& domain, bool isHttps,
                                      int waitMs) const {
  // Without a resolver the caller gets a default-constructed answer rather than an error.
  if (!services_.dnsResolve) return DNSResult();
  return services_.dnsResolve(domain, waitMs, isHttps);
}

// The one place that passes a non-zero wait to the resolver; the selection methods pass 0.
DNSResult HttpTargetSelector::Lookup(const HttpTargetLookup& lookup) const {
  return Resolve(lookup.domain, lookup.isHttps, kTargetDNSWaitMs);
}

// On true `target` holds the URL to request. On false only `lookup` is filled in, and the choice
// must be completed through SetConnectIPAndURLWith.
bool HttpTargetSelector::SetConnectIPAndURL(HttpTargetState& state,
                                            HttpClient* client,
                                            const std::string& url,
                                            std::string* target,
                                            HttpTargetLookup* lookup) {
  const std::string domain = GetBaseUrl(url);
  if (domain.empty()) {
    // A URL without a host gives an empty target and still returns true, because no lookup could
    // help.
    target->clear();
    return true;
  }
  const bool isHttps = IsHttpsUrl(url);
  std::vector<DNSResult> unused;
  // When the request keeps no answers, a local vector takes their place for this call. A retry
  // then finds it empty and goes out with the plain URL, unpinned.
  std::vector<DNSResult>& results =
      state.dnsResults ? *state.dnsResults : unused;
  bool useBackupIp = false;

  if (state.tried != 0 && !results.empty()) {
    const DNSResult& last = results.back();
    // The last permitted try prefers the backup address. With `maxRetryTimes` 3, the try with
    // `tried` 2 takes it if there is one, while the try with `tried` 1 looks at the backup domain
    // instead.
    if (state.tried + 1 == state.maxRetryTimes) {
      useBackupIp = !last.backupIp.empty();
    } else if (!last.backupDomain.empty()) {
      // Only a backup domain known to work is taken, and one whose answer
      // is not at hand is not: nothing to wait for.
      const std::string backupDomain = last.backupDomain;
      DNSResult res = Resolve(backupDomain, isHttps, 0);
      if (res.detectedSuccess) {
        TARGET_LOG(3,
                   "[HttpImpl::SetConnectIPAndURL] use back domain: %s "
                   "detected success",
                   backupDomain.c_str());
        // The push may reallocate the vector and invalidate `last`, so it must not be read from
        // here on. The rotation restarts at the new answer's first address.
        results.push_back(std::move(res));
        state.roundRobin = 0;
      }
    }
  }

  // Only the first try asks for the main domain; later ones go on with the last stored answer.
  // When this fails, ChooseFirstAnswer has already stored the empty answer, which
  // SetConnectIPAndURLWith removes again.
  if (state.tried == 0 &&
      !ChooseFirstAnswer(domain, isHttps, Resolve(domain, isHttps, 0),
                         /*mayLookUp=*/true, results)) {
    lookup->domain = domain;
    lookup->isHttps = isHttps;
    return false;
  }
  *target = PinToLastAnswer(state, client, url, domain, useBackupIp, results);
  return true;
}

std::string HttpTargetSelector::SetConnectIPAndURLWith(HttpTargetState& state,
                                                       HttpClient* client,
                                                       const std::string& url,
                                                       DNSResult answer) {
  const std::string domain = GetBaseUrl(url);
  if (domain.empty()) return std::string();
  std::vector<DNSResult> unused;
  std::vector<DNSResult>& results =
      state.dnsResults ? *state.dnsResults : unused;
  // Removes the empty answer that ChooseFirstAnswer stored before asking for a lookup. Calling
  // this method without that preceding false would discard an answer in use.
  if (!results.empty()) results.pop_back();  // the answer at hand
  // The return value can be ignored: with `mayLookUp` false an answer is stored on every path and
  // the result is true.
  ChooseFirstAnswer(domain, IsHttpsUrl(url), std::move(answer),
                    /*mayLookUp=*/false, results);
  return PinToLastAnswer(state, client, url, domain, false, results);
}

bool HttpTargetSelector::ChooseFirstAnswer(const std::string& domain,
                                           bool isHttps, DNSResult main,
                                           bool mayLookUp,
                                           std::vector<DNSResult>& results) {
  // A main domain not detected as working gives way to a backup domain that is, even if the main
  // answer has addresses. Zero wait means an unknown backup delays nothing.
  if (!main.detectedSuccess && !main.backupDomain.empty()) {
    DNSResult bak = Resolve(main.backupDomain, isHttps, 0);
    if (bak.detectedSuccess) {
      TARGET_LOG(3,
                 "[HttpImpl::SetConnectIPAndURL] use backup domain: %s, "
                 "detected success %d",
                 main.backupDomain.c_str(), 1);
      results.push_back(std::move(bak));
      return true;
    }
  }
  // The empty answer is stored although the method fails, so the caller must replace it once the
  // lookup is done. With `mayLookUp` false it is accepted as it is, and PinToLastAnswer falls back
  // to the backup address or to no pin.
  if (main.ips.empty() && mayLookUp) {
    results.push_back(std::move(main));
    return false;
  }
  TARGET_LOG(3,
             "[HttpImpl::SetConnectIPAndURL] use main domain: %s, "
             "detected success: %d",
             domain.c_str(), main.detectedSuccess ? 1 : 0);
  results.push_back(std::move(main));
  return true;
}

std::string HttpTargetSelector::PinToLastAnswer(
    HttpTargetState& state, HttpClient* client, const std::string& url,
    const std::string& domain, bool useBackupIp,
    const std::vector<DNSResult>& results) {
  // Reached on a retry of a request that has no stored answers.
  if (results.empty()) return url;
  const u32 port = PortOfUrl(url, IsHttpsUrl(url));
  const DNSResult& last = results.back();

  if (useBackupIp || last.ips.empty()) {
    // Without a backup address nothing is pinned and libcurl resolves the
    // URL's host itself.
    if (!last.backupIp.empty()) {
      TARGET_LOG(3, "[HttpImpl::SetConnectIPAndURL] use backup ip: %s",
                 last.backupIp.c_str());
      SetClientConnectTo(client, last.backupIp, kBackupIpFamily,
                         static_cast<u16>(port));
    }
    return url;
  }

  // Successive tries walk through the addresses: with three of them and `roundRobin` at 4, index 1
  // is used now and index 2 next. The check above rules out a modulo by zero.
  const size_t index = state.roundRobin % last.ips.size();
  state.roundRobin += 1;
  const DNSIPInfo& info = last.ips[index];
  TARGET_LOG(3,
             "[HttpImpl::SetConnectIPAndURL] domain: %s, replace domain: %s, "
             "ip: %s",
             domain.c_str(), info.domain.c_str(), info.ip.c_str());
  // An address may carry its own port; 0 or a value above 65535 falls back to the URL's. Either
  // way the value fits the u16 cast below.
  const u32 infoPort = (info.port != 0 && info.port <= 0xFFFF) ? info.port
                                                                : port;
  SetClientConnectTo(client, info.ip, info.family,
                     static_cast<u16>(infoPort));
  // An address that belongs to another domain, such as a backup one, needs the URL to name that
  // domain too.
  if (!info.domain.empty() && info.domain != domain) {
    return ReplaceHost(url, domain, info.domain);
  }
  return url;
}

void HttpTargetSelector::UpdateDNSResult(u32 curlCode,
                                         const HttpTryRecord& lastTry,
                                         const HttpTargetState& state) {
  const std::string domain = GetBaseUrl(lastTry.url);
  // A try that was not pinned gives no feedback.
  if (domain.empty() || lastTry.connectIp.empty()) return;

  const bool isHttps = IsHttpsUrl(lastTry.url);
  const int code = static_cast<int>(curlCode);
  int type = kFeedbackReached;
  // TLS errors are tested first, so a code that both checks accept counts as one. Codes that
  // neither accepts leave the type at kFeedbackReached.
  if (IsSSLError(code)) {
    type = kFeedbackTLSError;
  } else if (IsNetworkError(code)) {
    type = kFeedbackNetworkError;
  }
  // The cache knows IPv6 addresses without the brackets of the connect-to
  // entry.
  std::string ip = lastTry.connectIp;
  // "[2001:db8::1]" becomes "2001:db8::1"; IPv4 text passes unchanged.
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') {
    ip = ip.substr(1, ip.size() - 2);
  }
  TARGET_LOG(3, "[HttpImpl::UpdateDNSResult] domain %s, ip %s, type %d",
             domain.c_str(), ip.c_str(), type);
  if (services_.dnsFeedback) services_.dnsFeedback(domain, ip, isHttps, type);
  // Requests with a single try (the probes among them) never probe.
  if (type == kFeedbackNetworkError && state.maxRetryTimes > 1) {
    DetectBackupDomain(domain, lastTry.url, state, isHttps);
  }
}

// Starts a probe of the first stored backup domain that differs from the one that just failed. The
// probe's outcome isn't used here.
void HttpTargetSelector::DetectBackupDomain(const std::string& domain,
                                            const std::string& url,
                                            const HttpTargetState& state,
                                            bool isHttps) {
  if (domain.empty() || !state.dnsResults) return;
  const std::string* backupDomain = nullptr;
  for (const DNSResult& result : *state.dnsResults) {
    if (!result.backupDomain.empty() && result.backupDomain != domain) {
      backupDomain = &result.backupDomain;
      break;
    }
  }
  if (!backupDomain) return;

  std::string probeUrl = isHttps ? "https://" : "http://";
  probeUrl += *backupDomain;
  // The backup servers listen where the main ones do.
  const std::string port = GetUrlPort(url);
  if (!port.empty()) probeUrl += ":" + port;
  probeUrl += kBackupProbePath;
  TARGET_LOG(3, "[HttpImpl::DetectBackupDomain] request url %s",
             probeUrl.c_str());

  HTTPDetectParam param;
  param.url = probeUrl;
  param.useDNS = true;
  param.port = 0;
  param.timeoutMs = kBackupProbeTimeoutMs;
  param.postJson = false;
  param.report = true;
  if (services_.startHttpDetect) services_.startHttpDetect(param);
}

// On a null client, empty address or zero port nothing is changed. PinToLastAnswer ignores the
// returned code, so the try then goes on without a new pin.
u32 SetClientConnectTo(HttpClient* client, const std::string& ip, u32 family,
                       u16 port) {
  if (!client) {
    TARGET_LOG(1, "the client is null");
    return kConnErrInvalidClient;
  }
  if (ip.empty() || port == 0) return kConnErrInvalidClient;
  client->SetConnectTo(ip, family, port);
  client->SetConnectTimeout(family == kDNSFamilyIPv6
                                ? kPinnedConnectTimeoutIPv6Ms
                                : kPinnedConnectTimeoutMs);
  return kConnOk;
}

std::string ReplaceHost(const std::string& url, const std::string& host,
                        const std::string& newHost) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || host.empty()) return url;
  const size_t authorityStart = schemeEnd + 3;
  // Bounding the authority first keeps an '@' in the path or query from being taken for user-info.
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();

  // The host follows any user-info; a bracketed IPv6 literal keeps its
  // brackets out of the comparison.
  size_t hostStart = url.rfind('@', authorityEnd - 1);
  hostStart = (hostStart == std::string::npos || hostStart < authorityStart)
                  ? authorityStart
                  : hostStart + 1;
  size_t spanEnd;
  std::string current;
  if (hostStart < authorityEnd && url[hostStart] == '[') {
    const size_t close = url.find(']', hostStart);
    if (close == std::string::npos || close >= authorityEnd) return url;
    spanEnd = close + 1;
    current = url.substr(hostStart + 1, close - hostStart - 1);
  } else {
    spanEnd = url.find(':', hostStart);
    if (spanEnd == std::string::npos || spanEnd > authorityEnd) {
      spanEnd = authorityEnd;
    }
    current = url.substr(hostStart, spanEnd - hostStart);
  }
  if (current != host) return url;

  // A bare IPv6 address needs brackets, or its colons would read as a port separator. `newHost[0]`
  // is read only after a colon was found, so the string isn't empty.
  const bool bracket =
      newHost.find(':') != std::string::npos && newHost[0] != '[';
  std::string replaced = url.substr(0, hostStart);
  replaced += bracket ? "[" + newHost + "]" : newHost;
  replaced += url.substr(spanEnd);
  return replaced;
}

}  // namespace CONNECTION
}  // namespace MIVO
