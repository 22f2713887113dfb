/*
 * Drives NetMonitorImpl with a fake platform monitor and checks which reports reach which
 * delegates and what state they leave behind. The factory given to impl_ calls MakeFake, which
 * builds one FakeNetMonitor per monitoring run from the next_ fields, so a test sets those before
 * it registers a delegate. It then acts on the newest run through fake(). The fake reports on the
 * test's own thread, so the effects can be checked right after each call.
 */
#include "kernel/mivo_net_monitor_impl.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/mivo_net_monitor_platform.h"
#include "testing/mivolog_capture.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using Dns = std::vector<std::string>;

// A platform monitor whose state the test chooses. Like the real ones, Init
// reports the present type.
class FakeNetMonitor : public NetMonitor {
 public:
  FakeNetMonitor(MivoConnectionNetType type, Dns dns)
      : type_(type), dns_(std::move(dns)) {}

  // Reports before it returns, and does so even when init_result stands for a failure.
  int Init() override {
    ++inits;
    CheckCurrentNetType();
    return init_result;
  }
  int Uninit() override {
    ++uninits;
    return 0;
  }
  int Start() override {
    ++starts;
    return start_result;
  }
  int Stop() override {
    ++stops;
    return 0;
  }
  // Appends to the list without clearing it, so a caller that passes a filled list ends up with
  // the entries of both reads.
  bool GetDnsSeverInfo(Dns& list) override {
    list.insert(list.end(), dns_.begin(), dns_.end());
    return !list.empty();
  }
  void CheckCurrentNetType() override { ReportNetType(type_); }

  // A change the platform has not reported yet.
  void SetQuietly(MivoConnectionNetType type) { type_ = type; }

  // A change seen by the platform.
  void Change(MivoConnectionNetType type, Dns dns) {
    type_ = type;
    dns_ = std::move(dns);
    CheckCurrentNetType();
  }

  // Returned by Init and Start as they are; 0 means success.
  int init_result = 0;
  int start_result = 0;
  int inits = 0, uninits = 0, starts = 0, stops = 0;

 private:
  MivoConnectionNetType type_;
  Dns dns_;
};

class NetMonitorImplTest : public ::testing::Test {
 protected:
  // Each monitoring run gets a new fake with the state chosen for it.
  std::shared_ptr<NetMonitor> MakeFake() {
    // fakes_ keeps a reference to each fake, so its counters can be read, and late reports sent
    // from it, after impl_ has let it go.
    fakes_.push_back(std::make_shared<FakeNetMonitor>(next_type_, next_dns_));
    fakes_.back()->init_result = next_init_result_;
    fakes_.back()->start_result = next_start_result_;
    return fakes_.back();
  }
  // The fake of the newest run. Valid only after a registration has started one, since back()
  // needs a non-empty vector.
  FakeNetMonitor& fake() { return *fakes_.back(); }

  // A delegate that records its calls into `calls` (tagged with `tag`).
  MonitorDelegate Recorder(std::vector<std::pair<int, int>>* calls, int tag) {
    // Holds the bare pointer, so the vector must still exist whenever a report is made.
    return [calls, tag](MivoConnectionNetType type) {
      calls->push_back({tag, static_cast<int>(type)});
    };
  }

  MivoConnectionNetType next_type_ = kNetTypeAlive;
  Dns next_dns_ = {"10.0.0.1"};
  int next_init_result_ = 0;
  int next_start_result_ = 0;
  std::vector<std::shared_ptr<FakeNetMonitor>> fakes_;
  // Declared last, so it is built after the fields that MakeFake reads and destroyed before them.
  NetMonitorImpl impl_{[this] { return MakeFake(); }};
};

TEST_F(NetMonitorImplTest, TypeIsUnknownBeforeAnyRegistration) {
  EXPECT_EQ(impl_.GetNetType(), kNetTypeUnknown);
}

TEST_F(NetMonitorImplTest, EmptyDelegateGetsNoIdAndStartsNothing) {
  EXPECT_EQ(impl_.RegisterMonitorDelegate(MonitorDelegate()), 0u);
  // No fake was made, so the factory was not even asked for a monitor.
  EXPECT_TRUE(fakes_.empty());
  EXPECT_EQ(impl_.GetNetType(), kNetTypeUnknown);
}

TEST_F(NetMonitorImplTest, FirstDelegateIsCalledOnceBeforeRegistrationReturns) {
  // impl_ keeps its type between the rounds, and the order still makes each first report a change:
  // unknown to none, then none to alive.
  for (MivoConnectionNetType type : {kNetTypeNone, kNetTypeAlive}) {
    SCOPED_TRACE(type);
    next_type_ = type;
    std::vector<std::pair<int, int>> calls;
    u32 id = impl_.RegisterMonitorDelegate(Recorder(&calls, 1));
    EXPECT_NE(id, 0u);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, type}}));
    EXPECT_EQ(fake().inits, 1);
    EXPECT_EQ(fake().starts, 1);
    EXPECT_EQ(impl_.GetNetType(), type);
    impl_.RemoveMonitorDelegate(id);
  }
}

TEST_F(NetMonitorImplTest, LaterDelegatesGetLargerIdsNoInitialCallAndAscendingOrder) {
  std::vector<std::pair<int, int>> calls;
  u32 first = impl_.RegisterMonitorDelegate(Recorder(&calls, 1));
  u32 second = impl_.RegisterMonitorDelegate(Recorder(&calls, 2));
  u32 third = impl_.RegisterMonitorDelegate(Recorder(&calls, 3));
  EXPECT_GT(second, first);
  EXPECT_GT(third, second);
  // One fake for three registrations: only the first starts a run. The single recorded call is the
  // one the first delegate got during that start.
  EXPECT_EQ(fakes_.size(), 1u);
  EXPECT_EQ(calls.size(), 1u);

  calls.clear();
  fake().Change(kNetTypeNone, {"10.0.0.1"});
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}}));
}

// Reports of the same non-zero type only reach the delegates when the DNS
// list really changed.
TEST_F(NetMonitorImplTest, SameTypeNotifiesOnlyForChangedDnsList) {
  struct Case {
    const char* what;
    Dns fresh;
    bool notified;
    Dns stored_after;
  };
  const Case cases[] = {
      {"unchanged", {"10.0.0.1", "10.0.0.2"}, false, {"10.0.0.1", "10.0.0.2"}},
      {"order only", {"10.0.0.2", "10.0.0.1"}, false, {"10.0.0.1", "10.0.0.2"}},
      {"gained", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, true,
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      {"lost", {"10.0.0.1"}, true, {"10.0.0.1"}},
      {"replaced", {"10.0.0.1", "10.0.0.9"}, true, {"10.0.0.1", "10.0.0.9"}},
      {"emptied", {}, false, {"10.0.0.1", "10.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    next_dns_ = {"10.0.0.1", "10.0.0.2"};
    std::vector<std::pair<int, int>> calls;
    u32 a = impl_.RegisterMonitorDelegate(Recorder(&calls, 1));
    u32 b = impl_.RegisterMonitorDelegate(Recorder(&calls, 2));
    // A fresh impl each round would hide nothing: the first report of every
    // run compares with the kept type, so start each round from "none".
    fake().Change(kNetTypeNone, next_dns_);
    // Going from none to alive clears and rereads the list without comparing, so every case starts
    // from the same two servers whatever the round before left stored.
    fake().Change(kNetTypeAlive, next_dns_);
    ASSERT_EQ(impl_.GetDnsServerList(), next_dns_);
    calls.clear();

    // The type stays alive, so the comparison of the DNS lists alone decides whether the delegates
    // are called.
    fake().Change(kNetTypeAlive, c.fresh);
    if (c.notified) {
      EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
    } else {
      EXPECT_TRUE(calls.empty());
    }
    // A list that does not count as changed is not stored either: after "order only" the old order
    // remains, and after "emptied" both old servers do.
    EXPECT_EQ(impl_.GetDnsServerList(), c.stored_after);
    impl_.RemoveMonitorDelegate(a);
    impl_.RemoveMonitorDelegate(b);
  }
}

TEST_F(NetMonitorImplTest, DnsListCountsAsChangedOnlyBetweenNonEmptyLists) {
  EXPECT_FALSE(DnsListChanged({}, {"10.0.0.1"}));
  EXPECT_FALSE(DnsListChanged({"10.0.0.1"}, {}));
  // A list holding one empty text is not an empty list. Its entry is compared like any other and
  // is not found among the stored ones.
  EXPECT_TRUE(DnsListChanged({"10.0.0.1"}, {""}));
  EXPECT_FALSE(DnsListChanged({"10.0.0.1", "10.0.0.2"}, {"10.0.0.2", "10.0.0.1"}));
}

TEST_F(NetMonitorImplTest, ChangeToNoneKeepsDnsListAndChangeBackRereadsIt) {
  std::vector<std::pair<int, int>> calls;
  u32 id = impl_.RegisterMonitorDelegate(Recorder(&calls, 1));
  ASSERT_EQ(impl_.GetDnsServerList(), Dns{"10.0.0.1"});

  // The report offers a new server together with the loss of the network; the stored list must
  // stay at 10.0.0.1.
  fake().Change(kNetTypeNone, {"10.0.0.7"});
  EXPECT_EQ(impl_.GetNetType(), kNetTypeNone);
  EXPECT_EQ(impl_.GetDnsServerList(), Dns{"10.0.0.1"});
  // Type 0 again: nothing, whatever the DNS list says.
  fake().Change(kNetTypeNone, {"10.0.0.8"});
  fake().Change(kNetTypeAlive, {"10.0.0.8"});
  EXPECT_EQ(impl_.GetDnsServerList(), Dns{"10.0.0.8"});
  // Four reports, three calls: the first alive, the loss and the return. The repeated none in
  // between reaches nobody.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}, {1, 1}}));
  impl_.RemoveMonitorDelegate(id);
}

TEST_F(NetMonitorImplTest, RemovingUnknownIdChangesNothingAndLastRemovalStopsMonitor) {
  mivo_testing::LogCapture log;
  std::vector<std::pair<int, int>> calls;
  u32 a = impl_.RegisterMonitorDelegate(Recorder(&calls, 1));
  u32 b = impl_.RegisterMonitorDelegate(Recorder(&calls, 2));
  // An id that this test was never given; both delegates must survive its removal, as the two
  // calls below show.
  impl_.RemoveMonitorDelegate(b + 1000);
  EXPECT_EQ(fake().stops, 0);
  calls.clear();
  fake().Change(kNetTypeNone, {"10.0.0.1"});
  EXPECT_EQ(calls.size(), 2u);

  impl_.RemoveMonitorDelegate(a);
  EXPECT_EQ(fake().stops, 0);
  impl_.RemoveMonitorDelegate(b);
  EXPECT_EQ(fake().stops, 1);
  EXPECT_EQ(fake().uninits, 1);
  // The one reference left is the one in fakes_, so neither monitor_ nor a local copy still holds
  // the fake.
  EXPECT_EQ(fakes_.back().use_count(), 1) << "the monitor was not released";
  // The last type seen outlives the run that reported it.
  EXPECT_EQ(impl_.GetNetType(), kNetTypeNone);

  bool logged = false;
  for (const auto& line : log.lines_of(1)) {
    logged |= line.module == "NetMonitorImpl" &&
              line.message() ==
                  "[NetMonitorImpl::RemoveMonitorDelegate] " + std::to_string(b);
  }
  EXPECT_TRUE(logged);
}

TEST_F(NetMonitorImplTest, NewRunWhoseFirstReportMatchesKeptStateCallsNobody) {
  std::vector<std::pair<int, int>> calls;
  impl_.RemoveMonitorDelegate(impl_.RegisterMonitorDelegate(Recorder(&calls, 1)));
  calls.clear();
  u32 id = impl_.RegisterMonitorDelegate(Recorder(&calls, 2));
  EXPECT_EQ(fakes_.size(), 2u);
  EXPECT_TRUE(calls.empty());
  impl_.RemoveMonitorDelegate(id);
}

TEST_F(NetMonitorImplTest, ReportsOfAStoppedRunAreIgnored) {
  std::vector<std::pair<int, int>> calls;
  impl_.RemoveMonitorDelegate(impl_.RegisterMonitorDelegate(Recorder(&calls, 1)));
  // Keeps the fake of the first run, whose callback still carries that run's number. Both runs
  // report alive, so if its later none were accepted, it would change the type and call delegate
  // 2.
  std::shared_ptr<FakeNetMonitor> old = fakes_.back();
  u32 id = impl_.RegisterMonitorDelegate(Recorder(&calls, 2));
  calls.clear();
  old->Change(kNetTypeNone, {"10.0.0.1"});
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(impl_.GetNetType(), kNetTypeAlive);
  impl_.RemoveMonitorDelegate(id);
}

TEST_F(NetMonitorImplTest, FailedStartStillRegistersAndIsLogged) {
  struct Case {
    int init_result;
    int start_result;
    const char* log;
  };
  const Case cases[] = {
      {1, 0, "StartMonitor, init monitor error"},
      {0, kNetMonitorFailed, "StartMonitor, start monitor error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    mivo_testing::LogCapture log;
    next_init_result_ = c.init_result;
    next_start_result_ = c.start_result;
    std::vector<std::pair<int, int>> calls;
    u32 id = impl_.RegisterMonitorDelegate(Recorder(&calls, 1));
    EXPECT_NE(id, 0u);
    bool logged = false;
    for (const auto& line : log.lines_of(1)) {
      // Level 1 is the one StartMonitor uses for its error lines, so an ordinary notice with the
      // same text would not pass.
      logged |= line.level == 1 && line.message() == c.log;
    }
    EXPECT_TRUE(logged);
    // The failed monitor is still released with the last delegate.
    impl_.RemoveMonitorDelegate(id);
    EXPECT_EQ(fake().uninits, 1);
  }
}

TEST_F(NetMonitorImplTest, CheckCurrentNetTypeReportsWhatThePlatformSeesNow) {
  std::vector<std::pair<int, int>> calls;
  impl_.CheckCurrentNetType();  // nothing held: nothing happens
  EXPECT_TRUE(fakes_.empty());
  u32 id = impl_.RegisterMonitorDelegate(Recorder(&calls, 1));
  calls.clear();
  // Changes the fake without a report, so the call recorded below can only come from
  // CheckCurrentNetType.
  fake().SetQuietly(kNetTypeNone);
  impl_.CheckCurrentNetType();
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 0}}));
  impl_.RemoveMonitorDelegate(id);
}

TEST_F(NetMonitorImplTest, DelegateMayReadTheTypeWhileCalled) {
  MivoConnectionNetType seen = kNetTypeUnknown;
  // The delegate runs while the lock is held and GetNetType takes it again on the same thread,
  // which would hang if the lock were not recursive. Seeing alive rather than unknown shows that
  // the type is stored before the delegates are called.
  u32 id = impl_.RegisterMonitorDelegate(
      [this, &seen](MivoConnectionNetType) { seen = impl_.GetNetType(); });
  EXPECT_EQ(seen, kNetTypeAlive);
  impl_.RemoveMonitorDelegate(id);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
