// A scripted transport for the name-service request tests: the factory
// records every transport it makes, and the test decides when and with
// which code each one answers.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_FAKE_IMPL_TESTING_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_FAKE_IMPL_TESTING_H_

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/modules/dns/mivons_impl.h"

namespace mivo_testing {

using MIVO::CONNECTION::ConnectionAppInfo;
using MIVO::CONNECTION::MivoNSDomainResolveResult;
using MIVO::CONNECTION::MivoNSImpl;
using MIVO::CONNECTION::MivoNSInitResult;
using MIVO::CONNECTION::MivoNSIPInfo;
using MIVO::CONNECTION::MivoNSNetworkTraceConfigResult;
using MIVO::CONNECTION::MivoNSNtpServerConfigResult;
using MIVO::CONNECTION::MivoNSRequestKind;
using MIVO::CONNECTION::MivoNSServiceFlags;

// What one fake transport was given; outlives the transport.
struct FakeNSState {
  // Stays -1 until the factory fills it in; `startedKind` likewise stays -1 until an operation is
  // called.
  int32_t protocol = -1;
  MivoNSRequestKind kind = MIVO::CONNECTION::kMivoNSRequestInit;
  ConnectionAppInfo appInfo;
  MivoNSIPInfo address;
  int32_t port = 0;
  int started = 0;  // operations called
  // 0 for init, 1 for domain resolve, 2 for trace configuration, 3 for NTP servers, as passed to
  // `Started`.
  int startedKind = -1;
  std::string requestId;
  int32_t timeoutMs = 0;
  MivoNSServiceFlags flags = {0, 0};
  std::string domain;
  // Set by the transport's destructor, so a test can check when a request let go of it.
  bool destroyed = false;

  // Filled by the operation called, unless the transport refuses. `Answer` uses the first one that
  // is set and does nothing when all are empty, as after a refusal or once the transport is gone.
  MIVO::CONNECTION::MivoNSInitCallback init;
  MIVO::CONNECTION::MivoNSResolveCallback resolve;
  MIVO::CONNECTION::MivoNSNetworkTraceConfigCallback trace;
  MIVO::CONNECTION::MivoNSNtpServerConfigCallback ntp;

  // Answers with `code` through the callback of the operation started; the
  // record carries `code`, a message naming it, and a mark of its sender.
  void Answer(int32_t code) {
    // Code 0 gives an empty message; code 7 gives "failed 7".
    const std::string message = code ? "failed " + std::to_string(code) : "";
    if (init) {
      auto result = std::make_shared<MivoNSInitResult>();
      result->code = code;
      result->message = message;
      result->strategy = static_cast<int32_t>(address.ip.size());
      auto callback = init;  // the call may destroy the transport
      callback(result);
    } else if (resolve) {
      auto result = std::make_shared<MivoNSDomainResolveResult>();
      result->code = code;
      result->message = message;
      result->address.ips.push_back(address);
      // Copied for the same reason as above: the transport's destructor clears the stored
      // callback, which would otherwise be destroyed while it runs.
      auto callback = resolve;
      callback(result);
    } else if (trace) {
      auto result = std::make_shared<MivoNSNetworkTraceConfigResult>();
      result->code = code;
      result->message = message;
      result->detectConfigAddr = address.ip;
      auto callback = trace;
      callback(result);
    } else if (ntp) {
      auto result = std::make_shared<MivoNSNtpServerConfigResult>();
      result->code = code;
      result->message = message;
      result->ntpServerAddrs.push_back(address.ip);
      auto callback = ntp;
      callback(result);
    }
  }
};

// Answers nothing by itself: it writes what it is given into the shared state, and the test later
// calls `Answer` there. The state is shared so that it can still be read after the request has
// destroyed the transport.
class FakeNSImpl : public MivoNSImpl {
 public:
  FakeNSImpl(std::shared_ptr<FakeNSState> state, bool refuse)
      : state_(std::move(state)), refuse_(refuse) {}
  ~FakeNSImpl() override {
    // Dropping the callbacks turns a late `Answer` into a no-op and releases whatever they
    // captured.
    state_->destroyed = true;
    state_->init = nullptr;
    state_->resolve = nullptr;
    state_->trace = nullptr;
    state_->ntp = nullptr;
  }

  // Accepts any address; a refusal is scripted only for the operations.
  bool SetAddress(const MivoNSIPInfo& address, int32_t port) override {
    state_->address = address;
    state_->port = port;
    return true;
  }
  bool InitNameService(
      const std::string& requestId, int32_t timeoutMs,
      const MivoNSServiceFlags& flags,
      const MIVO::CONNECTION::MivoNSInitCallback& callback) override {
    // Recorded before the refusal is considered, so a refused operation still counts in `started`.
    Started(0, requestId, timeoutMs);
    state_->flags = flags;
    // A refusing transport returns false and keeps no callback, so it can never answer as well.
    if (!refuse_) state_->init = callback;
    return !refuse_;
  }
  bool DomainResolve(
      const std::string& requestId, int32_t timeoutMs,
      const std::string& domain,
      const MIVO::CONNECTION::MivoNSResolveCallback& callback) override {
    Started(1, requestId, timeoutMs);
    state_->domain = domain;
    if (!refuse_) state_->resolve = callback;
    return !refuse_;
  }
  bool GetNetworkTraceConfig(
      const std::string& requestId, int32_t timeoutMs,
      const MIVO::CONNECTION::MivoNSNetworkTraceConfigCallback& callback)
      override {
    Started(2, requestId, timeoutMs);
    if (!refuse_) state_->trace = callback;
    return !refuse_;
  }
  bool GetNtpServerConfig(const std::string& requestId, int32_t timeoutMs,
                          const MIVO::CONNECTION::MivoNSNtpServerConfigCallback&
                              callback) override {
    Started(3, requestId, timeoutMs);
    if (!refuse_) state_->ntp = callback;
    return !refuse_;
  }

 private:
  void Started(int kind, const std::string& requestId, int32_t timeoutMs) {
    // Counts each call while the fields below keep only the latest, so a value above 1 shows that
    // a transport was used twice.
    ++state_->started;
    state_->startedKind = kind;
    state_->requestId = requestId;
    state_->timeoutMs = timeoutMs;
  }

  const std::shared_ptr<FakeNSState> state_;
  const bool refuse_;
};

// Installs itself as the transport factory while it lives. Transports are
// created, used and destroyed on one thread at a time (the request's), but
// the test reads the states from its own thread, hence the lock.
class FakeNSNetwork {
 public:
  // The factory captures `this`, so the object must stay in place while installed, hence the
  // deleted copies, and no transport may be requested while it is being destroyed.
  FakeNSNetwork() {
    MIVO::CONNECTION::SetMivoNSImplFactory(
        [this](
            int32_t protocol, MivoNSRequestKind kind,
            const ConnectionAppInfo& appInfo) -> std::unique_ptr<MivoNSImpl> {
          auto state = std::make_shared<FakeNSState>();
          state->protocol = protocol;
          state->kind = kind;
          state->appInfo = appInfo;
          // Taken after the state is filled in, so a test never finds a half-filled entry. It also
          // covers `refuse_count_`, used when the transport is built below.
          std::lock_guard<std::mutex> hold(mutex_);
          states_.push_back(state);
          // The count drops with each transport made: after `RefuseNext(2)` the tests 2 > 0 and 1
          // > 0 refuse, then 0 > 0 does not, and the negative values that follow do not either.
          return std::unique_ptr<MivoNSImpl>(
              new FakeNSImpl(state, refuse_count_-- > 0));
        });
  }
  ~FakeNSNetwork() { MIVO::CONNECTION::SetMivoNSImplFactory(nullptr); }
  FakeNSNetwork(const FakeNSNetwork&) = delete;
  FakeNSNetwork& operator=(const FakeNSNetwork&) = delete;

  // The next `count` transports refuse their operation.
  void RefuseNext(int count) {
    // Replaces what was left of an earlier count and does not add to it.
    std::lock_guard<std::mutex> hold(mutex_);
    refuse_count_ = count;
  }

  // Returns a copy of the list, which later transports do not change; the states in it are shared,
  // not copied.
  std::vector<std::shared_ptr<FakeNSState>> states() {
    std::lock_guard<std::mutex> hold(mutex_);
    return states_;
  }
  FakeNSState& at(size_t i) {
    // Throws `std::out_of_range` when fewer transports were made. The reference stays valid as
    // long as this object lives, because entries are never removed.
    std::lock_guard<std::mutex> hold(mutex_);
    return *states_.at(i);
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(mutex_);
    return states_.size();
  }

 private:
  std::mutex mutex_;
  int refuse_count_ = 0;
  // Only appended to, so an index is the order in which the transports were made.
  std::vector<std::shared_ptr<FakeNSState>> states_;
};

}  // namespace mivo_testing

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_FAKE_IMPL_TESTING_H_
