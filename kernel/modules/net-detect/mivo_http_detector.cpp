/*
 * Resolves a host, pins one HTTP request to the address found and reports the outcome in a shared
 * result object. StartHTTPDetect does the checks, the lookup and the JSON body on the calling
 * thread, then hands the engine two callbacks: one configures the client, the other fills in the
 * result and runs the completion. Both capture what they need by value, so later setter calls
 * affect only the next start. The detector must be owned by a shared pointer, since the finish
 * callback reaches it through a weak one.
 */
#include "kernel/modules/net-detect/mivo_http_detector.h"

#include <utility>

#include "kernel/mivo_connection_util.h"
#include "kernel/mivo_http_client.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivonumber.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivotime.h"

#define DETECT_LOG(level, ...) \
  mivolog_write(1, level, "HttpDetect", __LINE__, __VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

namespace {

// Given to the DNS front end as its wait. It comes before the request, so the transfer time-out
// set on the client does not include it.
const int kDNSWaitMs = 2000;
const char kJsonContentType[] = "application/json; charset=utf-8";

u64 NowMs() { return static_cast<u64>(mivo_now_ms()); }

// The URL's own port when it names one, else 443 for "https..." URLs (exact
// case) and 80 for the rest.
u32 RequestPort(const std::string& url) {
  const std::string text = GetUrlPort(url);
  // Zero and anything above 65535 fall through to the scheme's default. Without the upper check,
  // the later cast to u16 would turn 70000 into port 4464.
  u32 port = 0;
  if (!text.empty() && mivo_str_to_uint32(text.c_str(), &port) && port != 0 &&
      port <= 0xFFFF) {
    return port;
  }
  return url.compare(0, 5, "https") == 0 ? 443 : 80;
}

}  // namespace

HTTPDetector::HTTPDetector(Services services)
    : services_(std::move(services)) {}

HTTPDetector::~HTTPDetector() { DETECT_LOG(3, "[HTTPDetector::~HTTPDetector]"); }

std::string HTTPDetector::BuildJsonBody(const ConnectionAppInfo& appInfo) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  const std::string reqid = GenerateRequestId();
  writer.StartObject();
  writer.Key("appid");
  // Written as unsigned: an id such as 4000000000 does not fit in a signed 32-bit integer.
  writer.Uint(appInfo.appId);
  writer.Key("biz_type");
  writer.Int(static_cast<int>(appInfo.bizType));
  writer.Key("mode");
  writer.Int(static_cast<int>(appInfo.env));
  writer.Key("id_name");
  writer.String(appInfo.idName.c_str(),
                static_cast<rapidjson::SizeType>(appInfo.idName.size()));
  writer.Key("reqid");
  writer.String(reqid.c_str(), static_cast<rapidjson::SizeType>(reqid.size()));
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool HTTPDetector::StartHTTPDetect(u32 seq, const std::string& url,
                                   bool useDNS, const std::string& host,
                                   u32 port, bool postJson,
                                   Completion completion) {
  const std::string loggedUrl = StripQueryStrings(url);
  DETECT_LOG(3, "[HTTPDetector::StartHTTPDetect] detectUrl %s uPort=%u",
             loggedUrl.c_str(), port);
  // These refusals, like the missing host name below, return before a result exists, so no
  // completion runs.
  if (url.empty() || !completion) return false;

  const u32 requestPort = RequestPort(url);
  std::string hostName;
  if (useDNS) {
    hostName = GetBaseUrl(url);
    if (hostName.empty()) return false;
  }

  auto result = std::make_shared<HTTPDetectorResult>();
  result->startTime = NowMs();
  result->seq = seq;

  std::string ip;
  u32 family = kDNSFamilyIPv4;
  if (useDNS) {
    DNSResult answer;
    if (services_.dnsResolve) {
      answer = services_.dnsResolve(hostName, kDNSWaitMs, true);
    }
    result->resolveStart = answer.startTime;
    result->resolveEnd = answer.endTime;
    // Set before the address check, so that a result ending in kDetectNoAddress still carries the
    // port.
    result->port = requestPort;
    if (answer.ips.empty()) {
      DETECT_LOG(3,
                 "[HTTPDetector::StartHTTPDetect] cannot get domain %s dns "
                 "info",
                 hostName.c_str());
      result->error = kDetectNoAddress;
      result->endTime = NowMs();
      // Runs on the caller's thread before this method returns, so the caller must not hold a lock
      // that its completion also takes.
      completion(result);
      return true;
    }
    ip = answer.ips.front().ip;
    family = answer.ips.front().family;
  } else {
    tagIPAddrList addresses;
    bool flag = false;
    mivo::strutf8 error;
    mivonet_getaddrinfo(host.c_str(), &addresses, &flag, &error);
    if (addresses.count <= 0) {
      DETECT_LOG(3,
                 "[HTTPDetector::StartHTTPDetect] cannot get domain %s dns "
                 "info",
                 host.c_str());
      result->error = kDetectNoAddress;
      result->endTime = NowMs();
      completion(result);
      return false;
    }
    for (int i = 0; i < addresses.count; ++i) {
      DETECT_LOG(3, "[HTTPDetector::StartHTTPDetect] %s address %s",
                 host.c_str(), addresses.entries[i].address.c_str());
    }
    ip = addresses.entries[0].address.c_str();
    family = static_cast<u32>(addresses.entries[0].family);
    DETECT_LOG(3, "[HTTPDetector::StartHTTPDetect] use address %s",
               ip.c_str());
    // Both times are taken after the lookup, so on this path their difference is 0 and not the
    // lookup's duration.
    result->resolveStart = result->resolveEnd = NowMs();
    result->port = requestPort;
  }
  result->ip = ip;

  const std::string body = postJson ? BuildJsonBody(appInfo_) : std::string();
  const u64 requestStart = NowMs();

  const u32 timeoutMs = timeoutMs_ ? timeoutMs_ : kHTTPDetectDefaultTimeoutMs;
  // Captures no pointer to the detector, so the engine can run it after the detector is gone. If
  // it runs more than once, the same body with the same reqid is sent.
  HttpSetupCallback setup = [ip, family, requestPort, postJson, body, url,
                             timeoutMs](u32,
                                        std::shared_ptr<HttpClient> client)
      -> u32 {
    if (!client) return kConnErrInvalidClient;
    if (!ip.empty()) {
      client->SetConnectTo(ip, family, static_cast<u16>(requestPort));
    }
    // A server that answers slowly or without end must not hold the
    // detection (and with it every later probe of its key) open, nor fill
    // memory: the time-out covers the whole transfer, and only a POST
    // detection keeps a (small) reply.
    client->SetTimeout(timeoutMs);
    // The flag decides what too long a reply does: with true the transfer fails, as for 65537
    // bytes against the limit of 65536; with false the bytes are dropped and a probe still
    // succeeds.
    if (postJson) {
      client->SetBodyLimit(kHTTPDetectMaxReplyBytes, true);
    } else {
      client->SetBodyLimit(0, false);
    }
    if (postJson && !body.empty()) {
      client->SetContentType(kJsonContentType);
      return client->SetPostData(url, body.data(), body.size());
    }
    return client->SetURL(url);
  };

  // A strong pointer here would keep a dropped detector alive until its request ended. For a
  // detector not owned by a shared pointer the weak one is empty, and the completion would never
  // run.
  std::weak_ptr<HTTPDetector> weakSelf = weak_from_this();
  HttpFinishCallback finish = [weakSelf, result, completion, postJson, body,
                               requestStart](
                                  std::shared_ptr<HttpContext> context) {
    // Besides testing for a dropped detector, the local strong pointer keeps it alive until the
    // completion has returned.
    std::shared_ptr<HTTPDetector> self = weakSelf.lock();
    if (!self || !context) return;
    result->error = static_cast<int>(context->error);
    result->endTime = NowMs();
    if (context->error == kConnOk && postJson && !body.empty() &&
        context->responseBody) {
      DetectExchange exchange;
      exchange.code = 0;
      // Taken before the request goes to the engine, so the span up to recvTime also covers any
      // queueing and connecting.
      exchange.sendTime = requestStart;
      exchange.recvTime = NowMs();
      exchange.payload = *context->responseBody;
      result->exchanges.push_back(std::move(exchange));
    }
    if (completion) completion(result);
  };

  HttpRequestOptions options;
  options.needResponseHeaders = false;
  options.maxRetryTimes = 1;
  if (!services_.startRequest) return false;
  // The engine returns a request number, with 0 meaning refused; the completion is then not
  // called.
  return services_.startRequest(std::move(setup), std::move(finish),
                                options) != 0;
}

}  // namespace CONNECTION
}  // namespace MIVO
