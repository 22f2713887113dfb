// Helpers for the DNS resolver tests: threads of the test's own pool that
// can refuse or hold back work, a recording owner callback, and a scripted
// system resolver.
#ifndef MIVO_KERNEL_MIVO_DNS_RESOLVE_TESTING_H_
#define MIVO_KERNEL_MIVO_DNS_RESOLVE_TESTING_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/mivo_dns_resolve_request.h"
#include "kernel/mivo_local_dns.h"
#include "kernel/mivo_thread_pool.h"
#include "kernel/mivo_thread_pool_impl.h"
#include "testing/netns/mivo_netns.h"

namespace mivo_testing {

using MIVO::CONNECTION::CThreadPoolImpl;
using MIVO::CONNECTION::DNSAddressList;
using MIVO::CONNECTION::DNSDomainResult;

// Waits up to `ms` for `done` to hold, checking every millisecond; for
// states that announce themselves by no event.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// getaddrinfo with AI_ADDRCONFIG answers IPv4 only while the machine has a
// non-loopback IPv4 address; inside the private namespace that takes an
// interface of its own. The pair goes with the object.
class PrivateIPv4Address {
 public:
  bool Add() {
    return veth_.Create() && veth_.AddAddress("192.0.2.1/24") && veth_.SetUp();
  }

 private:
  mivo::testing::VethPair veth_;
};

// A pool of the test's own. Jobs may be refused or held back until the
// test runs them; I/O threads may be withheld.
class TestResolveThreads : public MIVO::CONNECTION::DNSResolveThreads {
 public:
  explicit TestResolveThreads(CThreadPoolImpl* pool) : pool_(pool) {}

  bool PostTask(std::function<void()> job) override {
    if (refuse_posts) return false;
    if (hold_posts) {
      std::lock_guard<std::mutex> hold(mutex_);
      held_.push_back(std::move(job));
      return true;
    }
    return pool_->PostTask(job) != 0;
  }
  CMIVOTaskBase* GetIOTask() override {
    if (no_io_threads) return nullptr;
    CMIVOTaskBase* task = pool_->GetTaskBase(MIVO::CONNECTION::kPoolTaskIO);
    if (task != nullptr) {
      std::lock_guard<std::mutex> hold(mutex_);
      ++taken_;
      last_task_ = task;
    }
    return task;
  }
  void DetachIOTask(CMIVOTaskBase* task) override {
    if (pool_->DetachTaskBase(task)) {
      std::lock_guard<std::mutex> hold(mutex_);
      ++given_back_;
    }
  }

  // Runs the held jobs on the calling thread.
  void RunHeldJobs() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      jobs.swap(held_);
    }
    for (auto& job : jobs) job();
  }
  size_t held() {
    std::lock_guard<std::mutex> hold(mutex_);
    return held_.size();
  }
  int taken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return taken_;
  }
  int given_back() {
    std::lock_guard<std::mutex> hold(mutex_);
    return given_back_;
  }
  CMIVOTaskBase* last_task() {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_task_;
  }

  std::atomic<bool> refuse_posts{false};
  std::atomic<bool> hold_posts{false};
  std::atomic<bool> no_io_threads{false};

 private:
  CThreadPoolImpl* const pool_;
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;
  int taken_ = 0;
  int given_back_ = 0;
  CMIVOTaskBase* last_task_ = nullptr;
};

// Records what the resolver reports to its owner.
class RecordingOwner : public MIVO::CONNECTION::IDNSResolveRequestCallback {
 public:
  struct Report {
    std::string kind;  // "local", "init", "unify", "resolve"
    std::string domain;
    DNSAddressList ips;
    std::vector<DNSDomainResult> results;
    unsigned ttl = 0;
  };

  void OnLocalDNSResult(const std::string& domain,
                        const DNSAddressList& results) override {
    Add(Report{"local", domain, results, {}, 0});
  }
  void OnMivoNSInitResult(const DNSDomainResult& http,
                          const DNSDomainResult& https, u32 ttl) override {
    Add(Report{"init", "", {}, {http, https}, ttl});
  }
  void OnMivoNSUnifyResult(const DNSDomainResult& http,
                           const DNSDomainResult& https,
                           const DNSDomainResult& quic, u32 ttl) override {
    Add(Report{"unify", "", {}, {http, https, quic}, ttl});
  }
  void OnMivoNSResolveResult(const std::string& domain,
                             const DNSDomainResult& result,
                             u32 ttl) override {
    Add(Report{"resolve", domain, {}, {result}, ttl});
  }

  bool WaitForReports(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                             [&] { return reports_.size() >= n; });
  }
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> hold(mutex_);
    return reports_;
  }

 private:
  void Add(Report report) {
    std::lock_guard<std::mutex> hold(mutex_);
    reports_.push_back(std::move(report));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

// A system resolver that answers from a table and, while its gate is
// closed, holds every lookup until the gate opens.
class ScriptedResolver {
 public:
  ScriptedResolver() {
    MIVO::CONNECTION::SetSystemResolverForTesting(
        [this](const std::string& domain) { return Lookup(domain); });
  }
  ~ScriptedResolver() {
    Open();
    MIVO::CONNECTION::SetSystemResolverForTesting(nullptr);
  }
  ScriptedResolver(const ScriptedResolver&) = delete;
  ScriptedResolver& operator=(const ScriptedResolver&) = delete;

  void Answer(const std::string& domain, DNSAddressList addresses,
              std::string error = "") {
    std::lock_guard<std::mutex> hold(mutex_);
    answers_[domain] = MIVO::CONNECTION::SystemResolverAnswer{
        std::move(addresses), std::move(error)};
  }
  void Close() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Lookups that have started.
  int calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  bool WaitForCalls(int n, int ms = 5000) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                             [&] { return calls_ >= n; });
  }

 private:
  MIVO::CONNECTION::SystemResolverAnswer Lookup(const std::string& domain) {
    std::unique_lock<std::mutex> hold(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return open_; });
    return answers_[domain];
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int calls_ = 0;
  std::map<std::string, MIVO::CONNECTION::SystemResolverAnswer> answers_;
};

// A resolver on a pool of the test's own, reporting to a RecordingOwner.
// The resolver goes before the pool, which joins its workers.
class DNSResolveRequestFixture {
 public:
  DNSResolveRequestFixture()
      : pool(new CThreadPoolImpl()),
        threads(std::make_shared<TestResolveThreads>(pool.get())),
        resolver(std::make_shared<MIVO::CONNECTION::DNSResolveRequest>(threads)) {
    pool->Init(4, 60000);
    resolver->SetCallback(&owner);
  }
  ~DNSResolveRequestFixture() {
    // A job may hold the last reference for a moment; the pool must still
    // be whole while the resolver gives its threads back.
    std::weak_ptr<MIVO::CONNECTION::DNSResolveRequest> gone = resolver;
    resolver.reset();
    WaitUntil([&] { return gone.expired(); });
    pool.reset();
  }

  RecordingOwner owner;
  std::unique_ptr<CThreadPoolImpl> pool;
  std::shared_ptr<TestResolveThreads> threads;
  std::shared_ptr<MIVO::CONNECTION::DNSResolveRequest> resolver;
};

}  // namespace mivo_testing

#endif  // MIVO_KERNEL_MIVO_DNS_RESOLVE_TESTING_H_
