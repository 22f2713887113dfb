/*
 * Checks how local DNS lookups are started, shared, waited for and abandoned, with a scripted
 * table standing in for the system resolver. A request posts a job to a real thread pool, the job
 * calls the scripted lookup, and the answer goes to the owner callback, while synchronous callers
 * sleep until it is done. Tests control the timing with gates: closing the scripted resolver, or
 * holding back posted jobs, freezes a lookup midway so that a second step is sure to meet it. The
 * order is therefore close, request, wait for a visible sign of progress, then open. A last test
 * runs the same path against the real resolver.
 */
#include "kernel/mivo_dns_resolve_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/mivo_dns_resolve_testing.h"
#include "testing/mivolog_capture.h"
#include "testing/netns/mivo_netns.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::ScriptedResolver;
using mivo_testing::WaitUntil;

// Both module and message are compared in full, not as a substring, so rewording a log line in the
// resolver fails the tests that look for it.
bool HasLine(const mivo_testing::LogCapture& log, const std::string& text) {
  for (const auto& line : log.lines_of(1)) {
    if (line.module == "DNSImpl" && line.message() == text) return true;
  }
  return false;
}

class LocalDNSResolveTest : public ::testing::Test {
 protected:
  LocalDNSResolveTest() {
    // The table lists IPv4 first while the tests expect ::1:1 first, so an answer passed through
    // in table order would be noticed.
    scripted.Answer("docs.example",
                    {DNSAddress{"10.0.0.1", kDNSFamilyIPv4},
                     DNSAddress{"::1:1", kDNSFamilyIPv6}});
  }
  // Declared first, so lookups still running end before it goes.
  ScriptedResolver scripted;
  mivo_testing::DNSResolveRequestFixture fixture;
  mivo_testing::RecordingOwner& owner = fixture.owner;
  std::shared_ptr<mivo_testing::TestResolveThreads>& threads = fixture.threads;
  // A reference to the fixture's own pointer, not a copy: resetting it in a test gives up the
  // reference the fixture holds.
  std::shared_ptr<DNSResolveRequest>& resolver = fixture.resolver;
};

TEST_F(LocalDNSResolveTest, TwoAsyncRequestsShareOneResolution) {
  mivo_testing::LogCapture log;
  scripted.Close();
  EXPECT_TRUE(resolver->LocalDNSResolve("docs.example", 0, false));
  // From here the first lookup is parked at the closed gate, so the second request is certain to
  // find it running.
  ASSERT_TRUE(scripted.WaitForCalls(1));
  EXPECT_TRUE(resolver->LocalDNSResolve("docs.example", 0, false));
  EXPECT_TRUE(HasLine(log,
                      "[DNSResolveRequest::LocalDNSResolve] async resolve "
                      "domain docs.example already have a request"));
  scripted.Open();
  ASSERT_TRUE(owner.WaitForReports(1));
  // The report alone does not prove that the entry for the domain is gone. Without this wait the
  // third request below could join the old resolution, and no second lookup would start.
  ASSERT_TRUE(WaitUntil(
      [&] { return !resolver->IsLocalResolvingForTesting("docs.example"); }));
  EXPECT_EQ(1, scripted.calls());
  const auto reports = owner.reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("docs.example", reports[0].domain);
  ASSERT_EQ(2u, reports[0].ips.size());
  EXPECT_EQ("::1:1", reports[0].ips[0].ip);  // the resolver's order
  EXPECT_EQ("10.0.0.1", reports[0].ips[1].ip);

  // Once it ended, the next request starts a new resolution.
  EXPECT_TRUE(resolver->LocalDNSResolve("docs.example", 0, false));
  ASSERT_TRUE(owner.WaitForReports(2));
  EXPECT_EQ(2, scripted.calls());
}

TEST_F(LocalDNSResolveTest, SyncRequestWaitsForTheResolutionItStarted) {
  EXPECT_TRUE(resolver->LocalDNSResolve("docs.example", 5000, true));
  // The owner hears of the result before the caller is woken.
  EXPECT_EQ(1u, owner.reports().size());
  // No polling here, unlike in the asynchronous test: the entry must already be gone when a
  // synchronous call returns true.
  EXPECT_FALSE(resolver->IsLocalResolvingForTesting("docs.example"));
}

TEST_F(LocalDNSResolveTest, SyncRequestJoinsARunningResolution) {
  scripted.Close();
  EXPECT_TRUE(resolver->LocalDNSResolve("docs.example", 0, false));
  // -1 means the call has not returned yet; 0 and 1 are its false and true.
  std::atomic<int> answer{-1};
  std::thread waiter([&] {
    answer = resolver->LocalDNSResolve("docs.example", 5000, true) ? 1 : 0;
  });
  // Opening the gate before the waiter is counted could let the lookup finish first. The waiter
  // would then start a lookup of its own and calls() would be 2.
  ASSERT_TRUE(WaitUntil(
      [&] { return resolver->LocalWaiterCountForTesting("docs.example") == 1; }));
  EXPECT_EQ(-1, answer.load());
  scripted.Open();
  waiter.join();
  EXPECT_EQ(1, answer.load());
  EXPECT_EQ(1, scripted.calls());
  EXPECT_EQ(1u, owner.reports().size());
}

TEST_F(LocalDNSResolveTest, SyncRequestTimesOutAndTheResultStillArrives) {
  mivo_testing::LogCapture log;
  scripted.Close();
  const u64 start = mivo_tick64();
  // The closed gate keeps the lookup from finishing, so only the 60 ms limit can end this call.
  EXPECT_FALSE(resolver->LocalDNSResolve("docs.example", 60, true));
  EXPECT_GE(mivo_tick64() - start, 60u);
  EXPECT_TRUE(HasLine(log,
                      "[DNSResolveRequest::LocalDNSResolve] domain "
                      "docs.example is not finish in time"));
  // A second synchronous caller joins the same, still running lookup.
  EXPECT_FALSE(resolver->LocalDNSResolve("docs.example", 0, true));
  EXPECT_TRUE(owner.reports().empty());
  scripted.Open();
  ASSERT_TRUE(owner.WaitForReports(1));
  // Running out of time ends only the caller's wait; the lookup goes on and delivers both
  // addresses to the owner.
  EXPECT_EQ(2u, owner.reports()[0].ips.size());
  EXPECT_EQ(1, scripted.calls());
}

TEST_F(LocalDNSResolveTest, ObserverGetsTheResolutionRecord) {
  // Read below without a lock or a wait, which relies on the observer having run before the
  // synchronous call returns.
  std::shared_ptr<LocalDNSResolveEvent> seen;
  resolver->SetLocalDNSEventCallback(
      [&](const std::shared_ptr<LocalDNSResolveEvent>& event) { seen = event; });
  const u64 before = static_cast<u64>(mivo_now_ms());
  ASSERT_TRUE(resolver->LocalDNSResolve("docs.example", 5000, true));
  ASSERT_TRUE(seen);
  EXPECT_EQ("docs.example", seen->domain);
  EXPECT_EQ((std::vector<std::string>{"::1:1", "10.0.0.1"}), seen->ips);
  // The bounds are inclusive because a scripted lookup can start and end within the same
  // millisecond.
  EXPECT_LE(before, seen->startTime);
  EXPECT_LE(seen->startTime, seen->endTime);
}

TEST_F(LocalDNSResolveTest, EmptyDomainIsAnsweredEmptyWithoutRecord) {
  bool observed = false;
  resolver->SetLocalDNSEventCallback(
      [&](const std::shared_ptr<LocalDNSResolveEvent>&) { observed = true; });
  // An empty domain counts as answered: the call returns true and the owner gets one empty list,
  // yet no lookup runs and the observer is not called.
  ASSERT_TRUE(resolver->LocalDNSResolve("", 5000, true));
  const auto reports = owner.reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("", reports[0].domain);
  EXPECT_TRUE(reports[0].ips.empty());
  EXPECT_FALSE(observed);
  EXPECT_EQ(0, scripted.calls());
}

TEST_F(LocalDNSResolveTest, RefusedJobLeavesNoEntryBehind) {
  mivo_testing::LogCapture log;
  threads->refuse_posts = true;
  EXPECT_FALSE(resolver->LocalDNSResolve("docs.example", 0, false));
  const u64 start = mivo_tick64();
  EXPECT_FALSE(resolver->LocalDNSResolve("docs.example", 5000, true));
  EXPECT_LT(mivo_tick64() - start, 2500u);  // refused, not timed out
  // A leftover entry would make later requests join a resolution that no job will ever finish.
  EXPECT_FALSE(resolver->IsLocalResolvingForTesting("docs.example"));
  EXPECT_TRUE(HasLine(log,
                      "[DNSResolveRequest::LocalDNSResolve] post resolve task "
                      "of domain docs.example fail"));

  threads->refuse_posts = false;
  EXPECT_TRUE(resolver->LocalDNSResolve("docs.example", 5000, true));
  // Exactly one report, from the accepted request; the two refused ones told the owner nothing.
  EXPECT_EQ(1u, owner.reports().size());
}

TEST_F(LocalDNSResolveTest, DestroyingTheResolverWakesAWaitingCaller) {
  threads->hold_posts = true;  // the job stays queued
  // The waiter uses a plain pointer because a shared one would keep the resolver alive, and the
  // reset below would not destroy it.
  DNSResolveRequest* raw = resolver.get();
  std::atomic<int> answer{-1};
  // Needs no atomic: the thread writes it before ending and the test reads it only after join().
  u64 waited = 0;
  std::thread waiter([&] {
    const u64 start = mivo_tick64();
    answer = raw->LocalDNSResolve("docs.example", 10000, true) ? 1 : 0;
    waited = mivo_tick64() - start;
  });
  // The caller must already be asleep inside the resolver; resetting earlier could leave the
  // thread calling into a destroyed object.
  ASSERT_TRUE(WaitUntil(
      [&] { return raw->LocalWaiterCountForTesting("docs.example") == 1; }));
  resolver.reset();
  waiter.join();
  // The woken caller gets true although no address was delivered, so true alone does not prove
  // that the owner received a result.
  EXPECT_EQ(1, answer.load());
  EXPECT_LT(waited, 5000u);
  // The queued job finds the resolver gone and does nothing.
  ASSERT_EQ(1u, threads->held());
  // Held jobs run on this thread, so the checks that follow need no waiting.
  threads->RunHeldJobs();
  EXPECT_EQ(0, scripted.calls());
  EXPECT_TRUE(owner.reports().empty());
}

TEST_F(LocalDNSResolveTest, DomainsResolveIndependently) {
  scripted.Answer("api.example", {DNSAddress{"10.0.0.4", kDNSFamilyIPv4}});
  // With the gate closed, the call count reaches 2 only if the second lookup starts while the
  // first is still held; lookups run one after another would stop at 1.
  scripted.Close();
  EXPECT_TRUE(resolver->LocalDNSResolve("docs.example", 0, false));
  EXPECT_TRUE(resolver->LocalDNSResolve("api.example", 0, false));
  // Both lookups are in flight at once, on two pool threads.
  ASSERT_TRUE(scripted.WaitForCalls(2));
  scripted.Open();
  // Only the number of reports is checked, as either domain may finish first.
  ASSERT_TRUE(owner.WaitForReports(2));
}

// An owner whose local reports stay under way until the test opens its
// gate.
class GatedOwner : public IDNSResolveRequestCallback {
 public:
  void OnLocalDNSResult(const std::string&, const DNSAddressList&) override {
    std::unique_lock<std::mutex> hold(mutex_);
    inside_ = true;
    changed_.notify_all();
    // Waiting releases the mutex, so the test can still call inside() and Open() while the report
    // is held here.
    changed_.wait(hold, [&] { return open_; });
    inside_ = false;
  }
  void OnMivoNSInitResult(const DNSDomainResult&, const DNSDomainResult&,
                          u32) override {}
  void OnMivoNSUnifyResult(const DNSDomainResult&, const DNSDomainResult&,
                           const DNSDomainResult&, u32) override {}
  void OnMivoNSResolveResult(const std::string&, const DNSDomainResult&,
                             u32) override {}

  bool WaitInside() {
    std::unique_lock<std::mutex> hold(mutex_);
    // The limit turns a report that never comes into a failed check instead of a hang.
    return changed_.wait_for(hold, std::chrono::seconds(5),
                             [&] { return inside_; });
  }
  bool inside() {
    std::lock_guard<std::mutex> hold(mutex_);
    return inside_;
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false;
  // Never set back to false, so once opened the gate lets later reports straight through.
  bool open_ = false;
};

// The front end resets its callback at UnInit and as it goes: a report
// already under way on a pool thread must have ended by the time the reset
// returns, or it would land in an owner that is gone.
TEST_F(LocalDNSResolveTest, ResettingTheCallbackWaitsForAReportUnderWay) {
  GatedOwner gated;
  resolver->SetCallback(&gated);
  ASSERT_TRUE(resolver->LocalDNSResolve("docs.example", 0, false));
  ASSERT_TRUE(gated.WaitInside());

  std::atomic<bool> reset{false};
  std::atomic<bool> reportUnderWayAfterReset{false};
  std::thread resetter([&] {
    resolver->SetCallback(nullptr);
    // Sampled right after the reset returns. Had it returned early, the gate would still be closed
    // and this would read true.
    reportUnderWayAfterReset = gated.inside();
    reset = true;
  });
  // A reset that does not wait returns at once; one that waits is let go by
  // opening the gate.
  WaitUntil([&] { return reset.load(); }, 1000);
  // In a passing run the wait above lasts its full 1000 ms, and its result is ignored because the
  // reset is meant to be still blocked. The gate must open before the join, or both threads would
  // wait forever.
  gated.Open();
  resetter.join();
  EXPECT_FALSE(reportUnderWayAfterReset.load());
  EXPECT_FALSE(gated.inside());
}

// The whole path with the real system resolver inside the private
// namespace.
TEST(LocalDNSResolveSystemTest, ResolvesHostsFileNames) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  // Declared before the fixture so that the address outlives the pool's threads. Without it the
  // real resolver could leave out IPv4, and the check for two addresses would fail.
  mivo_testing::PrivateIPv4Address ipv4;
  ASSERT_TRUE(ipv4.Add());
  mivo_testing::DNSResolveRequestFixture fixture;
  ASSERT_TRUE(fixture.resolver->LocalDNSResolve(mivo::testing::kDualHost, 5000,
                                                true));
  const auto reports = fixture.owner.reports();
  ASSERT_EQ(1u, reports.size());
  ASSERT_EQ(2u, reports[0].ips.size());
  EXPECT_EQ("2001:db8::5", reports[0].ips[0].ip);
  EXPECT_EQ(kDNSFamilyIPv6, reports[0].ips[0].family);
  EXPECT_EQ("127.0.0.5", reports[0].ips[1].ip);
  EXPECT_EQ(kDNSFamilyIPv4, reports[0].ips[1].family);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
