// Scripted DNS front end and HTTP engine for the detection tests: answers by
// host name, and requests that are only recorded until the test finishes
// them (standing in for the engine's thread).
#ifndef MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECT_FAKES_TESTING_H_
#define MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECT_FAKES_TESTING_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/mivo_http_client.h"
#include "kernel/modules/net-detect/mivo_http_detector.h"

namespace MIVO {
namespace CONNECTION {
namespace testing {

// Everything StartHTTPDetect gave the engine, kept so that a test can run either callback when it
// chooses.
struct FakeRequest {
  u32 seq = 0;
  HttpSetupCallback setup;
  HttpFinishCallback finish;
  HttpRequestOptions options;
};

// What the set-up callback did to a fresh client.
struct SetupOutcome {
  u32 code = 0;
  std::string connectIp;
  u16 connectPort = 0;
};

// Stands in for both services of the detector. Starting a request only stores it; RunSetup and
// Finish later call its callbacks on the test's thread. The lambdas from Services() hold a plain
// pointer to this object, so it must outlive every detector built with them.
class FakeDetectServices {
 public:
  HTTPDetector::Services Services() {
    HTTPDetector::Services services;
    services.dnsResolve = [this](const std::string& host, int timeoutMs,
                                 bool isHttps) {
      std::lock_guard<std::mutex> hold(mutex_);
      resolved_.push_back(host);
      lastTimeoutMs_ = timeoutMs;
      lastHttps_ = isHttps;
      auto it = answers_.find(host);
      // A host that was never scripted gets a default result with no addresses, which the detector
      // reports as kDetectNoAddress.
      return it == answers_.end() ? DNSResult() : it->second;
    };
    services.startRequest = [this](HttpSetupCallback setup,
                                   HttpFinishCallback finish,
                                   HttpRequestOptions options) -> u32 {
      std::lock_guard<std::mutex> hold(mutex_);
      // 0 is what the detector takes as a refusal. Nothing is recorded, so RequestCount stays as
      // it was.
      if (refuse_) return 0;
      FakeRequest request;
      // Counted up before use, so the first request gets 1 and no accepted one returns 0. The
      // request at index i has number i + 1.
      request.seq = ++lastSeq_;
      request.setup = std::move(setup);
      request.finish = std::move(finish);
      request.options = options;
      requests_.push_back(std::move(request));
      return lastSeq_;
    };
    return services;
  }

  void Answer(const std::string& host, const std::string& ip,
              u32 family = kDNSFamilyIPv4) {
    std::lock_guard<std::mutex> hold(mutex_);
    DNSIPInfo info;
    info.ip = ip;
    info.family = family;
    // Appends, so a second call for the same host adds a further address behind the first. The
    // times are fixed to let tests compare them exactly.
    answers_[host].ips.push_back(info);
    answers_[host].startTime = 1000;
    answers_[host].endTime = 1005;
  }
  void RefuseRequests() {
    std::lock_guard<std::mutex> hold(mutex_);
    refuse_ = true;
  }

  std::vector<std::string> resolved() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return resolved_;
  }
  int lastTimeoutMs() const { return lastTimeoutMs_; }
  bool lastHttps() const { return lastHttps_; }
  size_t RequestCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_.size();
  }
  // Returns a copy, so callers run the callbacks without holding the mutex. It is not recursive: a
  // callback that started another request under it would deadlock. An index out of range throws.
  FakeRequest Request(size_t i) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_.at(i);
  }

  // Runs request i's set-up on a fresh client, as the engine's try does.
  SetupOutcome RunSetup(size_t i) const {
    // Lives on the stack. The shared pointer below has a deleter that does nothing, so the set-up
    // must not keep it beyond its call.
    HttpClient client(false);
    FakeRequest request = Request(i);
    SetupOutcome outcome;
    outcome.code = request.setup(request.seq, std::shared_ptr<HttpClient>(
                                                  &client, [](HttpClient*) {}));
    outcome.connectIp = client.GetConnectIP();
    outcome.connectPort = client.GetConnectPort();
    return outcome;
  }

  // Ends request i with `error` and, for 0, `body`.
  void Finish(size_t i, u32 error, const std::string& body = "") const {
    FakeRequest request = Request(i);
    auto context = std::make_shared<HttpContext>();
    context->seq = request.seq;
    context->error = error;
    // A failed request gets no body at all, so `body` is ignored for any other error.
    if (error == kConnOk) {
      context->responseBody = std::make_shared<std::string>(body);
    }
    request.finish(context);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DNSResult> answers_;
  std::vector<std::string> resolved_;
  int lastTimeoutMs_ = 0;
  bool lastHttps_ = false;
  bool refuse_ = false;
  u32 lastSeq_ = 0;
  std::vector<FakeRequest> requests_;
};

}  // namespace testing
}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECT_FAKES_TESTING_H_
