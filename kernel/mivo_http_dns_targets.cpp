/*
 * Connects the HTTP engine's requests to the target selector, which decides where a try connects.
 * Each call that works on a request builds a short-lived HttpTargetState from it, lets the
 * selector work on that and, when a target is set, copies the round-robin position back. The DNS
 * results are shared by pointer and need no copying. The selector reaches DNS and network
 * detection only through the services given at construction, so these can be replaced.
 */
#include "kernel/mivo_http_dns_targets.h"

#include <memory>
#include <utility>

#include "kernel/mivo_connection_dns.h"
#include "kernel/mivo_connection_netdetect.h"

namespace MIVO {
namespace CONNECTION {

namespace {

// The request's collected data, created when the engine has none yet.
HttpCollectedData& CollectedData(HttpImpl::RequestInfo& request) {
  if (!request.context) request.context = std::make_shared<HttpContext>();
  if (!request.context->collectedData) {
    request.context->collectedData = std::make_shared<HttpCollectedData>();
  }
  return *request.context->collectedData;
}

}  // namespace

HttpTargetServices DefaultHttpTargetServices() {
  HttpTargetServices services;
  // The singleton is fetched inside the lambda, so building the services does not touch it; the
  // first call does.
  services.dnsResolve = [](const std::string& domain, int waitMs,
                           bool isHttps) {
    return MivoConnectionDNS::GetInstance()->DNSResolve(domain, waitMs,
                                                        isHttps);
  };
  services.dnsFeedback = [](const std::string& domain, const std::string& ip,
                            bool isHttps, int type) {
    MivoConnectionDNS::GetInstance()->DNSFeedback(domain, ip, isHttps, type);
  };
  services.startHttpDetect = [](const HTTPDetectParam& param) {
    // The result callback is default-constructed: nothing here waits for the outcome of the
    // detection.
    MivoConnectionNetDetect::GetInstance()->StartHTTPDetect(
        param, NetDetectResultFunction());
  };
  return services;
}

HttpDNSTargets::HttpDNSTargets(HttpTargetServices services)
    : selector_(std::move(services)) {}

HttpTargetState HttpDNSTargets::StateOf(HttpImpl::RequestInfo& request) {
  HttpTargetState state;
  // The engine counts a try once its set-up has run.
  state.tried = request.tried;
  state.maxRetryTimes = request.options.maxRetryTimes;
  state.roundRobin = request.roundRobin;
  // Points into the request's own collected data, created here if needed, so the state must not
  // outlive the request.
  state.dnsResults = &CollectedData(request).dnsResults;
  return state;
}

bool HttpDNSTargets::SetConnectIPAndURL(HttpImpl::RequestInfo& request,
                                        const std::string& url,
                                        std::string* target,
                                        HttpTargetLookup* lookup) {
  HttpTargetState state = StateOf(request);
  const bool chosen = selector_.SetConnectIPAndURL(
      state, request.client.get(), url, target, lookup);
  // The state holds a copy of the position, so without this line the next try would start from the
  // old one. It is written back whether or not a target was chosen.
  request.roundRobin = state.roundRobin;
  return chosen;
}

// Takes no request, so it neither reads nor changes one.
DNSResult HttpDNSTargets::Lookup(const HttpTargetLookup& lookup) {
  return selector_.Lookup(lookup);
}

std::string HttpDNSTargets::SetConnectIPAndURLWith(
    HttpImpl::RequestInfo& request, const std::string& url,
    const DNSResult& answer) {
  HttpTargetState state = StateOf(request);
  std::string target = selector_.SetConnectIPAndURLWith(
      state, request.client.get(), url, answer);
  request.roundRobin = state.roundRobin;
  return target;
}

void HttpDNSTargets::UpdateDNSResult(u32 code,
                                     HttpImpl::RequestInfo& request) {
  // Only the latest try is reported. Before the first one there is nothing to report, and back()
  // on an empty container is undefined.
  if (CollectedData(request).tries.empty()) return;
  const HttpTargetState state = StateOf(request);
  selector_.UpdateDNSResult(code, CollectedData(request).tries.back(), state);
}

}  // namespace CONNECTION
}  // namespace MIVO
