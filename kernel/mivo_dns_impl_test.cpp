/*
 * Tests the DNS front end against scripted collaborators, so that cache contents, lookup counts
 * and log lines can be checked exactly. A fixture hands DNSImpl a resolver whose jobs run on
 * joinable threads and a monitor link that counts delegates, while the system lookup answers from
 * a table that a test can hold and release. The tests then drive the front end through resolves,
 * direct result callbacks, a moved clock or a reported network change. Clock offset, system lookup
 * and hosts file are shared beyond one test, so whatever changes them puts them back. The last
 * tests use a real network monitor, the real getaddrinfo and the process-wide instance.
 */
#include "kernel/mivo_dns_impl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_connection_dns.h"
#include "kernel/mivo_local_dns.h"
#include "kernel/mivo_net_monitor_impl.h"
#include "kernel/mivo_net_monitor_platform.h"
#include "kernel/modules/dns/mivons_fake_impl_testing.h"
#include "testing/mivolog_capture.h"
#include "testing/netns/mivo_netns.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivotaskio.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::LogCapture;
using mivo_testing::RunOn;

// How long a resolve the tests expect to succeed may wait for its answer:
// the fakes answer at once, but a busy machine may hold the resolving
// thread back for seconds.
const int kWaitMs = 10000;

// Polls `done` until it holds or the patience runs out.
bool WaitUntil(const std::function<bool()>& done) {
  // The condition is tested before the deadline, so `done` runs at least once, and false means it
  // failed and the patience had already run out.
  const u64 deadline = mivo_tick64() + mivo_testing::kPatienceMs;
  while (!done()) {
    if (mivo_tick64() > deadline) return false;
    mivo_sleep(2);
  }
  return true;
}

// Keeps the order of the result and drops everything but the address text, so comparing two of
// these lists also checks the ranking.
std::vector<std::string> IpsOf(const DNSResult& result) {
  std::vector<std::string> ips;
  for (const DNSIPInfo& info : result.ips) ips.push_back(info.ip);
  return ips;
}

// Matches whole strings, not parts of them. The log checks rest on this, so an expected line must
// equal the logged message letter for letter.
bool Contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& each : list) {
    if (each == item) return true;
  }
  return false;
}

// Tags every address as IPv4 without looking at it, so pass IPv4 text only.
DNSAddressList V4(const std::vector<std::string>& ips) {
  DNSAddressList list;
  for (const std::string& ip : ips) list.push_back({ip, kDNSFamilyIPv4});
  return list;
}

// The system lookup under the local resolver: answers from a table, counts
// lookups per domain, and can hold every lookup until released.
class ScriptedLookups {
 public:
  // The installed function holds `this`, so the object must stay alive until the destructor has
  // taken the function out again.
  ScriptedLookups() {
    SetSystemResolverForTesting([this](const std::string& domain) {
      return Lookup(domain);
    });
  }
  // Held lookups are let go first, because a thread still waiting in Lookup would be using the
  // mutex and condition variable that are about to be destroyed. An empty SystemResolver brings
  // back the real lookup.
  ~ScriptedLookups() {
    Release();
    SetSystemResolverForTesting(SystemResolver());
  }

  void Answer(const std::string& domain, std::vector<std::string> ips) {
    std::lock_guard<std::mutex> hold(mutex_);
    answers_[domain] = std::move(ips);
  }
  // A domain that was not looked up reads as 0, since the map makes a zero entry on first access.
  int Count(const std::string& domain) {
    std::lock_guard<std::mutex> hold(mutex_);
    return counts_[domain];
  }
  bool WaitForCount(const std::string& domain, int n) {
    return WaitUntil([&] { return Count(domain) >= n; });
  }
  // Lookups that start from now on are still counted before they block, so WaitForCount can tell
  // that one is under way while it is held.
  void Hold() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = false;
    released_.notify_all();
  }

 private:
  // Counts first, waits second and reads the table last. The wait gives up the mutex, so Answer
  // and Count work during a hold, and an answer changed meanwhile is the one returned. A domain
  // without an entry gets an empty address list.
  SystemResolverAnswer Lookup(const std::string& domain) {
    std::unique_lock<std::mutex> hold(mutex_);
    ++counts_[domain];
    released_.wait(hold, [this] { return !held_; });
    SystemResolverAnswer answer;
    answer.addresses = V4(answers_[domain]);
    return answer;
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::map<std::string, std::vector<std::string>> answers_;
  std::map<std::string, int> counts_;
};

// Runs the resolver's jobs on threads of their own, and gives its
// name-service requests one I/O task thread, so that a test can wait for
// every job before it destroys the front end.
class TestThreads : public DNSResolveThreads {
 public:
  TestThreads() : io_(new CMIVOTaskIO("dns_test_io", 10, 1)) { io_->Start(); }
  // Jobs are joined before the I/O task is released, because a job may still ask for that task.
  ~TestThreads() override {
    Drain();
    io_->Release();
  }
  // Each job gets a thread of its own, so a lookup that is held cannot keep other jobs from
  // running.
  bool PostTask(std::function<void()> job) override {
    std::lock_guard<std::mutex> hold(mutex_);
    threads_.emplace_back(std::move(job));
    return true;
  }
  CMIVOTaskBase* GetIOTask() override { return io_; }
  // Nothing to do, because the single I/O task stays with this object until its destructor
  // releases it.
  void DetachIOTask(CMIVOTaskBase*) override {}
  // Joins until no thread is left, including those that running jobs add meanwhile. It must not be
  // called from a job, which would then join itself.
  void Drain() {
    for (;;) {
      std::thread next;
      {
        // The lock covers only taking the thread out of the list. Joining under it would deadlock
        // with a job that calls PostTask before it ends.
        std::lock_guard<std::mutex> hold(mutex_);
        if (threads_.empty()) return;
        next = std::move(threads_.back());
        threads_.pop_back();
      }
      next.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  CMIVOTaskIO* io_;
};

// A platform monitor that reports whatever the test says changed.
class FakePlatform : public NetMonitor {
 public:
  int Init() override {
    ReportNetType(kNetTypeAlive);
    return 0;
  }
  bool GetDnsSeverInfo(std::vector<std::string>& list) override {
    list.push_back(dns_);
    return true;
  }
  // The list is replaced before the report, so whoever reads it during the report sees the new
  // one. The net type stays the same, which leaves the DNS servers as the only difference.
  void Change(const std::string& dns) {
    dns_ = dns;
    ReportNetType(kNetTypeAlive);
  }

 private:
  std::string dns_ = "10.0.0.1";
};

// The front end's view of a separate network monitor.
class ImplMonitorLink : public DNSMonitorLink {
 public:
  // The monitor is borrowed, so it must outlive the last call through this link.
  explicit ImplMonitorLink(NetMonitorImpl* impl) : impl_(impl) {}
  // Only a registration that got a non-zero id is counted, so `registered` is the number of
  // delegates in place: 1 after Init and 0 after UnInit.
  u32 RegisterMonitorDelegate(const MonitorDelegate& delegate) override {
    const u32 id = impl_->RegisterMonitorDelegate(delegate);
    if (id != 0) ++registered;
    return id;
  }
  void RemoveMonitorDelegate(u32 id) override {
    impl_->RemoveMonitorDelegate(id);
    --registered;
  }
  int registered = 0;

 private:
  NetMonitorImpl* impl_;
};

// Builds a fresh front end for each test but leaves Init to the test, since some need it on a task
// thread and others feed results in without a resolver.
class DNSImplTest : public ::testing::Test {
 protected:
  DNSImplTest() {
    DNSImplDeps deps;
    deps.makeResolver = [this] {
      auto made = std::make_shared<DNSResolveRequest>(threads_);
      // Only a weak reference is kept, so the fixture does not prolong the resolver's life and
      // expired() shows when its last owner has let go.
      resolver_ = made;
      return made;
    };
    // Reads link_ when the front end asks for it, at the first Init, so a test can put another
    // link there beforehand.
    deps.getMonitor = [this] { return link_; };
    dns_.reset(new DNSImpl(deps));
  }
  // The order matters. Held lookups must be released or Drain would wait forever on their threads;
  // UnInit gives up the front end's reference; Drain ends the jobs that may hold others. Only when
  // the resolver is gone may the front end be destroyed, because the resolver calls back into it.
  // The clock offset outlives the fixture, so it returns to 0 for the next test.
  ~DNSImplTest() override {
    lookups_.Release();
    dns_->UnInit();
    threads_->Drain();
    EXPECT_TRUE(WaitUntil([this] { return resolver_.expired(); }));
    dns_.reset();
    mivo_clock_set_test_offset_ms(0);
  }

  // Every line the front end logged, in order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& line : log_.lines_of(1)) {
      if (line.module == "DNSImpl") lines.push_back(line.message());
    }
    return lines;
  }
  bool Logged(const std::string& text) const {
    return Contains(Lines(), text);
  }
  // Unlike Logged, this takes lines of every module, which is needed for messages that the
  // name-service requests write themselves.
  bool LoggedAnywhere(const std::string& text) const {
    for (const auto& line : log_.lines_of(1)) {
      if (line.message() == text) return true;
    }
    return false;
  }

  // Declaration order counts here: platform_ exists before monitor_, whose factory returns it, and
  // link_ comes after monitor_, whose address it takes.
  LogCapture log_;
  ScriptedLookups lookups_;
  std::shared_ptr<TestThreads> threads_ = std::make_shared<TestThreads>();
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  NetMonitorImpl monitor_{[this] { return platform_; }};
  std::shared_ptr<ImplMonitorLink> link_ =
      std::make_shared<ImplMonitorLink>(&monitor_);
  std::weak_ptr<DNSResolveRequest> resolver_;
  std::unique_ptr<DNSImpl> dns_;
};

TEST_F(DNSImplTest, FirstResolveWaitsAndSecondComesFromCache) {
  // Seven addresses out of order show that sorting comes before the cut to five. Cutting first
  // would keep .7, .1, .6, .2 and .5; the expected answer is .1 to .5.
  lookups_.Answer("a.test", {"10.0.0.7", "10.0.0.1", "10.0.0.6", "10.0.0.2",
                             "10.0.0.5", "10.0.0.3", "10.0.0.4"});
  ASSERT_TRUE(dns_->Init());

  DNSResult first = dns_->DNSResolve("a.test", kWaitMs, true);
  EXPECT_EQ(IpsOf(first), (std::vector<std::string>{
                              "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                              "10.0.0.5"}))
      << "five addresses, in the cache's order";
  EXPECT_FALSE(first.localDNS) << "resolved while the caller waited";
  EXPECT_LE(first.startTime, first.endTime);
  EXPECT_TRUE(Logged("[DNSImpl::LocalDNSResolve] add domain a.test first time "
                     "to cache"));
  EXPECT_TRUE(Logged("[DNSImpl::LocalDNSResolve] resolve daomain a.test, wait "
                     "time " + std::to_string(kWaitMs)));

  // Asks with the other scheme on purpose: an ordinary domain has one cache for both, so the plain
  // HTTP request finds what the HTTPS one stored.
  DNSResult second = dns_->DNSResolve("a.test", kWaitMs, false);
  EXPECT_EQ(IpsOf(second), IpsOf(first));
  EXPECT_TRUE(second.localDNS) << "answered from the cache";
  EXPECT_EQ(lookups_.Count("a.test"), 1);
}

TEST_F(DNSImplTest, SynchronousWaitEndsAtTheTimeOutAndTheLateResultIsKept) {
  lookups_.Answer("slow.test", {"10.0.1.1"});
  // With the lookup held, the 50 ms wait below cannot be cut short by an answer and has to end by
  // its time-out.
  lookups_.Hold();
  ASSERT_TRUE(dns_->Init());

  DNSResult waited = dns_->DNSResolve("slow.test", 50, false);
  EXPECT_TRUE(waited.ips.empty());
  EXPECT_TRUE(Logged("[DNSImpl::LocalDNSResolve] resolve domain slow.test "
                     "timeout"));

  // Wait for the resolution itself: a resolve that found the cache empty
  // just before the late result arrived would start a second lookup.
  lookups_.Release();
  ASSERT_TRUE(WaitUntil([&] {
    std::shared_ptr<DNSResolveRequest> resolver = resolver_.lock();
    return resolver && !resolver->IsLocalResolvingForTesting("slow.test");
  }));
  // A time-out of 0 waits for nothing, so addresses here can only have come from the cache.
  EXPECT_FALSE(dns_->DNSResolve("slow.test", 0, false).ips.empty());
  EXPECT_EQ(lookups_.Count("slow.test"), 1) << "the late result was cached";
}

TEST_F(DNSImplTest, EmptyDomainGetsOnlyTimesAndStartsNothing) {
  ASSERT_TRUE(dns_->Init());
  DNSResult result = dns_->DNSResolve("", kWaitMs, true);
  EXPECT_TRUE(result.ips.empty());
  EXPECT_NE(result.endTime, 0u);
  EXPECT_EQ(lookups_.Count(""), 0);
  // The two spaces after "domain" are where the empty name would stand in the message.
  EXPECT_FALSE(Logged("[DNSImpl::LocalDNSResolve] add domain  first time to "
                      "cache"));
}

TEST_F(DNSImplTest, FlexibleDomainKeepsOneCachePerScheme) {
  lookups_.Answer("flex.test", {"10.0.2.1", "10.0.2.2"});
  ASSERT_TRUE(dns_->Init());
  dns_->SetFlexibleDomain("flex.test");
  EXPECT_TRUE(dns_->IsFlexibleDomain("flex.test"));
  EXPECT_TRUE(dns_->IsInitServiceDomain("flex.test"));

  DNSResult https = dns_->DNSResolve("flex.test", kWaitMs, true);
  ASSERT_EQ(IpsOf(https), (std::vector<std::string>{"10.0.2.1", "10.0.2.2"}));
  EXPECT_FALSE(https.localDNS);
  // Nothing was cached, so the name service's init request ran too; with no
  // service address configured it ends at once.
  EXPECT_TRUE(Logged("[DNSImpl::DNSResolveInitService] sync resolve init "
                     "service, domain: flex.test"));
  // Polled, because the init request runs apart from the caller and the resolve may return on the
  // local answer before this line is logged.
  EXPECT_TRUE(WaitUntil([&] {
    return LoggedAnywhere(
        "[MivoNSInitRequest::RequestInitService] service address is empty");
  }));

  dns_->DNSFeedback("flex.test", "10.0.2.2", true, kFeedbackReached);
  https = dns_->DNSResolve("flex.test", kWaitMs, true);
  DNSResult http = dns_->DNSResolve("flex.test", kWaitMs, false);
  EXPECT_EQ(IpsOf(https), (std::vector<std::string>{"10.0.2.2", "10.0.2.1"}));
  EXPECT_TRUE(https.detectedSuccess);
  // Both flags are set although the name service delivered no address in this test, so on this
  // path they mark a cached answer and not the source of its addresses.
  EXPECT_TRUE(https.localDNS && https.mivoNS) << "from the cache";
  EXPECT_EQ(IpsOf(http), (std::vector<std::string>{"10.0.2.1", "10.0.2.2"}));
  EXPECT_FALSE(http.detectedSuccess);
  EXPECT_EQ(lookups_.Count("flex.test"), 1) << "one result filled both";
}

TEST_F(DNSImplTest, InitServiceQuotasMixBothSourcesWhenTheNameServiceIsOn) {
  // There is no Init in this test, so no resolver runs and the caches hold exactly what the two
  // callbacks deliver. The flexible domain is set first so that its caches exist when the results
  // come in.
  dns_->EnableMivoNS(true);
  dns_->SetFlexibleDomain("flex.test");
  dns_->OnLocalDNSResult("flex.test",
                         V4({"10.0.3.1", "10.0.3.2", "10.0.3.3", "10.0.3.4"}));
  DNSDomainResult served;
  served.domain = "edge.flex.test";
  served.ips = V4({"10.0.3.2", "10.0.4.1", "10.0.4.2"});
  served.port = 8443;
  dns_->OnMivoNSInitResult(served, served, 60000);

  struct Case {
    int strategy;
    std::vector<std::string> expected;
  } cases[] = {
      // Local 3 + name service 2 (10.0.3.2 is already in: it uses a place).
      {0, {"10.0.3.1", "10.0.3.2", "10.0.3.3", "10.0.4.1"}},
      // Local 2 + name service 3.
      {1, {"10.0.3.1", "10.0.3.2", "10.0.4.1", "10.0.4.2"}},
  };
  for (const Case& c : cases) {
    dns_->SetDNSStrategy(c.strategy);
    DNSResult result = dns_->DNSResolve("flex.test", kWaitMs, true);
    EXPECT_EQ(IpsOf(result), c.expected) << "strategy " << c.strategy;
  }
  DNSResult result = dns_->DNSResolve("flex.test", kWaitMs, false);
  ASSERT_FALSE(result.ips.empty());
  EXPECT_EQ(result.ips.back().port, 8443u);
  EXPECT_EQ(result.ips.back().domain, "edge.flex.test");
}

TEST_F(DNSImplTest, BackupInfoMakesPairsThatPointBackAtTheMainDomain) {
  lookups_.Answer("bak.test", {"10.0.5.1"});
  ASSERT_TRUE(dns_->Init());
  // Set before the domain became flexible: it lands in the map entry, and
  // the flexible pair made afterwards has none.
  dns_->SetBackupInfo("main.test", "early.test", "192.0.2.9");
  dns_->SetFlexibleDomain("main.test");
  EXPECT_EQ(dns_->DNSResolve("main.test", 0, true).backupDomain, "");

  // main.test is flexible by now, so its backup becomes a special domain. plain.test is not, so
  // plainbak.test remains an ordinary domain, though its backup data links both ways just the
  // same.
  dns_->SetBackupInfo("main.test", "bak.test", "192.0.2.1");
  dns_->SetBackupInfo("plain.test", "plainbak.test", "192.0.2.2");
  EXPECT_TRUE(dns_->IsBackupDomain("bak.test"));
  EXPECT_FALSE(dns_->IsBackupDomain("plainbak.test"));

  struct Case {
    const char* domain;
    bool isHttps;
    const char* backupDomain;
    const char* backupIp;
  } cases[] = {
      {"main.test", true, "bak.test", "192.0.2.1"},
      {"main.test", false, "bak.test", "192.0.2.1"},
      {"bak.test", true, "main.test", "192.0.2.1"},
      {"bak.test", false, "main.test", "192.0.2.1"},
      {"plain.test", true, "plainbak.test", "192.0.2.2"},
      {"plainbak.test", false, "plain.test", "192.0.2.2"},
  };
  // Backup data needs no resolution, so a time-out of 0 is enough to read it. The backup domain
  // names the main domain as its own backup, yet carries the same backup IP.
  for (const Case& c : cases) {
    DNSResult result = dns_->DNSResolve(c.domain, 0, c.isHttps);
    EXPECT_EQ(result.backupDomain, c.backupDomain) << c.domain;
    EXPECT_EQ(result.backupIp, c.backupIp) << c.domain;
  }

  // Feedback for the backup domain reaches only the scheme used.
  ASSERT_FALSE(dns_->DNSResolve("bak.test", kWaitMs, true).ips.empty());
  // The address is fed back for plain HTTP although the waiting resolve above used HTTPS, because
  // one local result fills the caches of both schemes.
  dns_->DNSFeedback("bak.test", "10.0.5.1", false, kFeedbackReached);
  EXPECT_TRUE(dns_->DNSResolve("bak.test", 0, false).detectedSuccess);
  EXPECT_FALSE(dns_->DNSResolve("bak.test", 0, true).detectedSuccess);
}

TEST_F(DNSImplTest, NetworkChangeEmptiesEveryCacheButKeepsBackupData) {
  lookups_.Answer("flex.test", {"10.0.6.1"});
  lookups_.Answer("bak.test", {"10.0.6.2"});
  lookups_.Answer("plain.test", {"10.0.6.3"});
  ASSERT_TRUE(dns_->Init());
  EXPECT_EQ(link_->registered, 1);
  dns_->SetFlexibleDomain("flex.test");
  dns_->SetBackupInfo("flex.test", "bak.test", "192.0.2.1");
  // Covers both schemes of the flexible and the backup domain and the shared cache of an ordinary
  // one, so that a cache the cleaning passed over would show.
  const struct {
    const char* domain;
    bool isHttps;
  } uses[] = {{"flex.test", true}, {"flex.test", false}, {"bak.test", true},
              {"bak.test", false}, {"plain.test", true}};
  for (const auto& use : uses) {
    ASSERT_FALSE(dns_->DNSResolve(use.domain, kWaitMs, use.isHttps).ips.empty())
        << use.domain;
  }
  const int before[] = {lookups_.Count("flex.test"), lookups_.Count("bak.test"),
                        lookups_.Count("plain.test")};

  platform_->Change("10.0.0.2");  // a new DNS server list
  // Checked without polling: the fake reports on this thread, so the delegate must have run by the
  // time Change returns.
  EXPECT_TRUE(Logged("[DNSImpl::CleanCache]"));

  // Resolved again, though no TTL has passed.
  for (const auto& use : uses) {
    EXPECT_FALSE(dns_->DNSResolve(use.domain, kWaitMs, use.isHttps).ips.empty())
        << use.domain;
  }
  // For the two domains with a cache per scheme the test only asks for some new lookup. plain.test
  // has one cache, so exactly one more is expected.
  EXPECT_GT(lookups_.Count("flex.test"), before[0]);
  EXPECT_GT(lookups_.Count("bak.test"), before[1]);
  EXPECT_EQ(lookups_.Count("plain.test"), before[2] + 1);
  EXPECT_EQ(dns_->DNSResolve("bak.test", 0, true).backupDomain, "flex.test");
}

TEST_F(DNSImplTest, RefreshTimerRestartsExpiredResolutionsThroughTheClock) {
  lookups_.Answer("plain.test", {"10.0.7.1"});
  lookups_.Answer("flex.test", {"10.0.7.2"});
  CMIVOTaskBase* task = new CMIVOTaskBase("dns_test_timer", 10, 1);
  ASSERT_TRUE(task->Start());
  // Init arms the timer on the task thread that calls it, so it has to run on a task that can fire
  // the timer later.
  ASSERT_TRUE(RunOn(task, [this] { ASSERT_TRUE(dns_->Init()); }));
  dns_->SetFlexibleDomain("flex.test");
  ASSERT_FALSE(dns_->DNSResolve("plain.test", kWaitMs, false).ips.empty());
  ASSERT_FALSE(dns_->DNSResolve("flex.test", kWaitMs, false).ips.empty());
  ASSERT_EQ(lookups_.Count("plain.test"), 1);

  dns_->OnTimer(DNSImpl::kRefreshTimerId + 1);
  EXPECT_FALSE(Logged("[DNSImpl::OnTimer] fired")) << "not the refresh timer";

  // 301000 ms passes both the timer's interval and the lifetime of local results, 300000 ms each,
  // so the timer is due and the caches it looks at have expired.
  mivo_clock_set_test_offset_ms(DNSImpl::kRefreshIntervalMs + 1000);
  RunOn(task, [] {});  // the task thread notices the moved clock
  EXPECT_TRUE(WaitUntil([this] { return Logged("[DNSImpl::OnTimer] fired"); }));
  EXPECT_TRUE(lookups_.WaitForCount("plain.test", 2));
  EXPECT_TRUE(lookups_.WaitForCount("flex.test", 2));

  // The timer is killed on the thread that armed it, and before that task is stopped and released.
  // The fixture's own UnInit then finds nothing left to undo.
  RunOn(task, [this] { dns_->UnInit(); });
  task->Stop();
  task->Release();
}

// A name that answered nothing is looked up again by the refresh only while
// callers ask for it; then it is forgotten. A name with addresses is kept
// fresh all along.
TEST_F(DNSImplTest, RefreshLeavesNamesWithoutAddressesThatNobodyAsksFor) {
  lookups_.Answer("alive.test", {"10.0.11.1"});
  ASSERT_TRUE(dns_->Init());
  ASSERT_FALSE(dns_->DNSResolve("alive.test", kWaitMs, false).ips.empty());
  ASSERT_TRUE(dns_->DNSResolve("dead.test", kWaitMs, false).ips.empty());
  const std::string added = "[DNSImpl::LocalDNSResolve] add domain dead.test "
                            "first time to cache";
  // Lookups of dead.test add up like this: the resolve above makes 1 and the first refresh 2,
  // since a caller had asked. In the second round the ask makes 3 and the refresh 4. After that
  // nobody asks, so the third refresh forgets the name and the count stays at 4.
  const struct {
    bool askedBefore;  // whether a caller asks for dead.test before it
    int deadLookups;   // of dead.test after it
  } refreshes[] = {{false, 2}, {true, 4}, {false, 4}, {false, 4}};
  int round = 0;
  for (const auto& refresh : refreshes) {
    SCOPED_TRACE(round);
    if (refresh.askedBefore) {
      // Asked: looked up at once (expired and empty), and again by the
      // refresh.
      EXPECT_TRUE(dns_->DNSResolve("dead.test", kWaitMs, false).ips.empty());
    }
    ++round;
    // Each round moves the clock another 301000 ms, one lifetime beyond the last refresh, so
    // alive.test has expired again every time.
    mivo_clock_set_test_offset_ms(round * (DNSImpl::kLocalDNSTtlMs + 1000));
    // alive.test serves as the control: its new lookup proves that the refresh did its work, so an
    // unchanged count for dead.test does not merely mean that the test looked too early.
    const int alive = lookups_.Count("alive.test");
    dns_->OnTimer(DNSImpl::kRefreshTimerId);
    EXPECT_TRUE(lookups_.WaitForCount("alive.test", alive + 1));
    // Both resolutions must end before the next round. An ask that came while one was running
    // would join it instead of starting a lookup, and the counts would fall short.
    EXPECT_TRUE(WaitUntil([&] {
      std::shared_ptr<DNSResolveRequest> resolver = resolver_.lock();
      return resolver && !resolver->IsLocalResolvingForTesting("dead.test") &&
             !resolver->IsLocalResolvingForTesting("alive.test");
    }));
    EXPECT_EQ(lookups_.Count("dead.test"), refresh.deadLookups);
  }
  // Forgotten: the next caller's ask makes its entry anew.
  const auto lines = Lines();
  // The same line was logged at the first ask, so the test compares counts instead of looking for
  // the text.
  const long before = std::count(lines.begin(), lines.end(), added);
  EXPECT_TRUE(dns_->DNSResolve("dead.test", kWaitMs, false).ips.empty());
  const auto after = Lines();
  EXPECT_EQ(std::count(after.begin(), after.end(), added), before + 1);
}

TEST_F(DNSImplTest, ExpiredAddressesAreServedWhileTheRefreshRuns) {
  lookups_.Answer("plain.test", {"10.0.8.1"});
  ASSERT_TRUE(dns_->Init());
  ASSERT_FALSE(dns_->DNSResolve("plain.test", kWaitMs, false).ips.empty());
  lookups_.Answer("plain.test", {"10.0.8.2"});
  lookups_.Hold();
  mivo_clock_set_test_offset_ms(DNSImpl::kLocalDNSTtlMs + 1000);

  // The caller would wait up to kWaitMs, but addresses in the cache are returned at once even when
  // expired, so the held lookup does not delay this call.
  DNSResult stale = dns_->DNSResolve("plain.test", kWaitMs, false);
  EXPECT_EQ(IpsOf(stale), std::vector<std::string>{"10.0.8.1"});
  EXPECT_TRUE(stale.localDNS);
  EXPECT_TRUE(lookups_.WaitForCount("plain.test", 2)) << "refresh started";
  lookups_.Release();
  // Each poll reads the cache without waiting, until the background refresh has put the new
  // address there.
  EXPECT_TRUE(WaitUntil([&] {
    return Contains(IpsOf(dns_->DNSResolve("plain.test", 0, false)),
                    "10.0.8.2");
  }));
}

TEST_F(DNSImplTest, UnInitForgetsEverythingAndInitStartsAfresh) {
  lookups_.Answer("plain.test", {"10.0.9.1"});
  ASSERT_TRUE(dns_->Init());
  dns_->SetFlexibleDomain("flex.test");
  ASSERT_FALSE(dns_->DNSResolve("plain.test", kWaitMs, false).ips.empty());

  ASSERT_TRUE(dns_->UnInit());
  EXPECT_EQ(link_->registered, 0) << "the network delegate is removed";
  EXPECT_FALSE(dns_->IsFlexibleDomain("flex.test"));
  // Without a resolver the caches alone answer, and they are empty.
  EXPECT_TRUE(dns_->DNSResolve("plain.test", kWaitMs, false).ips.empty());
  EXPECT_EQ(lookups_.Count("plain.test"), 1);
  // With no resolver there is nothing to carry the request, so the call reports false.
  EXPECT_FALSE(dns_->GetNetworkTraceConfig(
      1000, [](const std::shared_ptr<MivoNSNetworkTraceConfigResult>&) {}));

  ASSERT_TRUE(dns_->Init());
  EXPECT_EQ(link_->registered, 1);
  EXPECT_FALSE(dns_->DNSResolve("plain.test", kWaitMs, false).ips.empty());
  // The second lookup shows that the answer of the first session did not survive UnInit.
  EXPECT_EQ(lookups_.Count("plain.test"), 2);
  ASSERT_TRUE(dns_->Init()) << "a second Init keeps one delegate";
  EXPECT_EQ(link_->registered, 1);
}

TEST_F(DNSImplTest, SettersThatChangeNothing) {
  ASSERT_TRUE(dns_->Init());
  // The name service is off at this point, so the call is logged and leaves both domains unknown.
  // The same call further down takes effect once it is on.
  dns_->SetUnifyDispatchDomain("unify.test", "quic.test");
  EXPECT_TRUE(Logged("[DNSImpl::SetUnifyDispatchDomain] mivons is disabled"));
  EXPECT_FALSE(dns_->IsUnifyDomain("unify.test"));
  EXPECT_FALSE(dns_->IsQuicDomain("quic.test"));

  // Feedback without an address is logged, with kFeedbackReached printed as 3, but makes no cache
  // entry for the domain.
  dns_->DNSFeedback("fed.test", "", true, kFeedbackReached);
  EXPECT_TRUE(Logged("[DNSImpl::DNSFeedback] domain fed.test, ip , type 3"));
  EXPECT_FALSE(Logged("[DNSImpl::LocalDNSResolve] add domain fed.test first "
                      "time to cache"));

  dns_->EnableMivoNS(true);
  dns_->SetUnifyDispatchDomain("unify.test", "quic.test");
  EXPECT_TRUE(dns_->IsUnifyDomain("unify.test"));
  EXPECT_TRUE(dns_->IsQuicDomain("quic.test"));
  EXPECT_TRUE(dns_->IsInitServiceDomain("quic.test"));
}

TEST_F(DNSImplTest, NameServiceAnswersReachOnlyTheirCaches) {
  dns_->EnableMivoNS(true);
  dns_->SetDNSStrategy(1);  // name service first
  dns_->PreResolveDomain("ns.test");  // no resolver yet: only the entry
  DNSDomainResult served;
  served.ips = V4({"10.0.10.1"});
  dns_->OnMivoNSResolveResult("ns.test", served, 60000);
  // No one has asked for this domain, so it has no entry, and a name-service result does not make
  // one.
  dns_->OnMivoNSResolveResult("unknown.test", served, 60000);

  DNSResult result = dns_->DNSResolve("ns.test", kWaitMs, true);
  EXPECT_EQ(IpsOf(result), std::vector<std::string>{"10.0.10.1"});
  EXPECT_TRUE(result.mivoNS);
  EXPECT_FALSE(Logged("[DNSImpl::LocalDNSResolve] add domain unknown.test "
                      "first time to cache"));
  EXPECT_TRUE(dns_->DNSResolve("unknown.test", 0, true).ips.empty());
}

// A resolve that waits for nothing (the HTTP engine asks so before it lets a
// lookup thread wait) answers from the cache and starts what a miss needs:
// the local lookup, and a name-service request that has the time-out of a
// refresh rather than none. A waiting resolve then joins both.
TEST_F(DNSImplTest, AResolveThatWaitsForNothingStartsWhatAMissNeeds) {
  mivo_testing::FakeNSNetwork network;
  lookups_.Answer("nowait.test", {"10.0.13.1"});
  // The lookup stays open until the waiting resolve has joined it; otherwise the answer could be
  // cached early and nothing would be left to join.
  lookups_.Hold();
  ASSERT_TRUE(dns_->Init());
  dns_->EnableMivoNS(true);
  NameServiceAddress server;
  server.protocol = kMivoNSProtocolUDP;
  server.host = "127.0.0.9";
  server.port = 5000;
  dns_->SetNameServiceAddress({server}, 2);

  EXPECT_TRUE(dns_->DNSResolve("nowait.test", 0, false).ips.empty());
  ASSERT_TRUE(lookups_.WaitForCount("nowait.test", 1));
  ASSERT_TRUE(WaitUntil([&] { return network.size() == 1; }));
  // The request starts its transport on the I/O thread: what was queued
  // there has run once a call queued behind it has.
  ASSERT_TRUE(BaseImpl::GetInstance()->GetQueueRunner()->SendAndWait(
      [] {}, threads_->GetIOTask(), mivo_testing::kPatienceMs));
  // The request must carry the 2000 ms of a refresh, not the caller's 0. The cast passes a plain
  // value: EXPECT_EQ takes references, and binding one to the static constant would need a
  // definition of it outside the class.
  EXPECT_EQ(static_cast<int>(DNSImpl::kTimerMivoNSTimeoutMs),
            network.at(0).timeoutMs);
  EXPECT_EQ("nowait.test", network.at(0).domain);
  EXPECT_FALSE(Logged("[DNSImpl::LocalDNSResolve] resolve domain nowait.test "
                      "timeout"));

  DNSResult waited;
  std::thread waiter(
      [&] { waited = dns_->DNSResolve("nowait.test", 60000, false); });
  // The lookup is released only once the waiter is counted on it. Released earlier, the waiter
  // might simply find the cache filled, and the test would prove nothing about joining.
  ASSERT_TRUE(WaitUntil([&] {
    std::shared_ptr<DNSResolveRequest> resolver = resolver_.lock();
    return resolver && resolver->LocalWaiterCountForTesting("nowait.test") == 1;
  }));
  lookups_.Release();
  waiter.join();
  EXPECT_EQ(IpsOf(waited), std::vector<std::string>{"10.0.13.1"});
  // One lookup and one name-service request in all: the waiting resolve started neither a second
  // time.
  EXPECT_EQ(1, lookups_.Count("nowait.test"));
  EXPECT_EQ(1u, network.size());
}

// Real network monitor in the private namespace: an interface coming up is
// a network change.
TEST_F(DNSImplTest, RealNetworkChangeEmptiesTheCaches) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  NetMonitorImpl real;
  // Replaced before Init, because the front end takes its monitor at the first Init and keeps it.
  link_ = std::make_shared<ImplMonitorLink>(&real);
  lookups_.Answer("plain.test", {"10.0.11.1"});
  ASSERT_TRUE(dns_->Init());
  ASSERT_FALSE(dns_->DNSResolve("plain.test", kWaitMs, false).ips.empty());
  // Drops the lines logged so far, so that a CleanCache line found below belongs to the interface
  // change.
  log_.clear();

  mivo::testing::VethPair veth;
  ASSERT_TRUE(veth.Create());
  ASSERT_TRUE(veth.AddAddress("192.0.2.1/24"));
  ASSERT_TRUE(veth.SetUp());
  EXPECT_TRUE(WaitUntil([this] { return Logged("[DNSImpl::CleanCache]"); }));
  DNSResult again = dns_->DNSResolve("plain.test", kWaitMs, false);
  EXPECT_FALSE(again.localDNS) << "resolved again while the caller waited";
  EXPECT_EQ(lookups_.Count("plain.test"), 2);

  dns_->UnInit();  // before `real` goes
}

// Real getaddrinfo on the namespace's hosts file: the front end keeps
// answering from its cache until the TTL passes or the cache is cleaned.
TEST_F(DNSImplTest, HostsFileChangesShowOnlyAfterCleanCacheOrTheTtl) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  // Takes the place of the scripted table that the fixture installed, so lookups in this test read
  // the hosts file.
  SetSystemResolverForTesting(SystemResolver());  // the real lookup
  // getaddrinfo answers only families the machine has a non-loopback
  // address of.
  mivo::testing::VethPair veth;
  ASSERT_TRUE(veth.Create());
  ASSERT_TRUE(veth.AddAddress("192.0.2.1/24"));
  ASSERT_TRUE(veth.SetUp());
  const std::string host = mivo::testing::kDocsHost;
  ASSERT_TRUE(mivo::testing::RestoreHosts());
  // Restores the hosts file also when a failed ASSERT leaves the test early.
  struct RestoreAtEnd {
    ~RestoreAtEnd() { mivo::testing::RestoreHosts(); }
  } restore;
  ASSERT_TRUE(dns_->Init());
  EXPECT_EQ(IpsOf(dns_->DNSResolve(host, kWaitMs, true)),
            std::vector<std::string>{"127.0.0.2"});

  ASSERT_TRUE(mivo::testing::WriteHostsText("127.0.0.9 " + host + "\n"));
  EXPECT_EQ(IpsOf(dns_->DNSResolve(host, kWaitMs, true)),
            std::vector<std::string>{"127.0.0.2"})
      << "the cache answers, not the changed hosts file";

  dns_->CleanCache();
  EXPECT_EQ(IpsOf(dns_->DNSResolve(host, kWaitMs, true)),
            std::vector<std::string>{"127.0.0.9"});

  ASSERT_TRUE(mivo::testing::WriteHostsText("127.0.0.10 " + host + "\n"));
  EXPECT_FALSE(Contains(IpsOf(dns_->DNSResolve(host, kWaitMs, true)),
                        "127.0.0.10"));
  mivo_clock_set_test_offset_ms(DNSImpl::kLocalDNSTtlMs + 1000);
  // The expired answer starts a refresh; its result shows soon after.
  EXPECT_TRUE(WaitUntil([&] {
    return Contains(IpsOf(dns_->DNSResolve(host, kWaitMs, true)),
                    "127.0.0.10");
  }));
}

TEST(MivoConnectionDNS, OneProcessWideFrontEnd) {
  // Four threads race for the first GetInstance, each writing a slot of its own. The slots are
  // read only after every thread is joined, and all must hold the same object.
  std::shared_ptr<MivoConnectionDNS> seen[4];
  std::vector<std::thread> callers;
  for (auto& slot : seen) {
    callers.emplace_back([&slot] { slot = MivoConnectionDNS::GetInstance(); });
  }
  for (std::thread& caller : callers) caller.join();
  for (const auto& instance : seen) {
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance, seen[0]);
  }
  // Success is 0 here, whereas DNSImpl::Init returns true. UnInit follows because the instance is
  // shared by the whole process.
  EXPECT_EQ(seen[0]->Init(), 0);
  EXPECT_TRUE(seen[0]->UnInit());
}

TEST(DNSBackupSetting, DefaultsCanBeReplaced) {
  // The setting is global, so the original is kept and put back at the end. The checks in between
  // are EXPECTs, which do not leave the test, so the last line is reached even when one fails.
  const DNSBackupSetting original = GetDNSBackupSetting();
  EXPECT_FALSE(original.domain.empty());
  EXPECT_FALSE(original.ip.empty());
  SetDNSBackupSetting({mivo::testing::kBackupHost, "127.0.0.3"});
  EXPECT_EQ(GetDNSBackupSetting().domain, mivo::testing::kBackupHost);
  EXPECT_EQ(GetDNSBackupSetting().ip, "127.0.0.3");
  SetDNSBackupSetting(original);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
