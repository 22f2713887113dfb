/*
 * Drives the name-service calls of DNSResolveRequest against fake transports and checks what the
 * owner, the observers and the thread pool see. A test that needs an answer sets a server address,
 * starts a call, waits until the fake network holds a transport, and answers it on the request's
 * own I/O thread. That run returns only after the completion handler is through, so the checks
 * behind it read finished state. Tests without a server address cover requests that end by
 * themselves.
 */
#include "kernel/mivo_dns_resolve_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_dns_resolve_testing.h"
#include "kernel/modules/dns/mivons_fake_impl_testing.h"
#include "testing/mivolog_capture.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::WaitUntil;

// Compares the whole message, so a changed word in a log text fails the tests that look for it.
bool HasLine(const mivo_testing::LogCapture& log, const std::string& module,
             unsigned level, const std::string& text) {
  for (const auto& line : log.lines_of(1)) {
    if (line.module == module && line.level == level && line.message() == text)
      return true;
  }
  return false;
}

// Joins the test's caller threads also when an assertion ends the test
// early.
struct JoinAtEnd {
  std::vector<std::thread>& threads;
  // A std::thread destroyed while still joinable ends the process. Declare this after the vector
  // it refers to, so that it is destroyed first; threads the test has already joined are skipped.
  ~JoinAtEnd() {
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
};

class MivoNSPathTest : public ::testing::Test {
 protected:
  // Runs `function` on the I/O thread of the last name-service request, so
  // what was queued there before has run.
  bool RunOnRequestThread(std::function<void()> function) {
    // The last task is used even after the request has given it back, which lets tests queue
    // behind the deletion of the request. The result is false when no request has taken a task
    // yet.
    CMIVOTaskBase* task = threads->last_task();
    return task != nullptr &&
           BaseImpl::GetInstance()->GetQueueRunner()->SendAndWait(function, task,
                                                                  2000);
  }
  void UseNameServer() {
    NameServiceAddress address;
    address.protocol = kMivoNSProtocolUDP;
    address.host = "127.0.0.9";
    address.port = 5000;
    // Source 2 is also the one OnInitDone writes, so a successful init answer replaces this
    // address.
    resolver->SetNameServiceAddress({address}, 2);
  }

  // Declared first, so it is destroyed last and is still there when the resolver and its requests
  // log on their way out.
  mivo_testing::LogCapture log;
  // The fake transports outlive the resolver and its requests.
  mivo_testing::FakeNSNetwork network;
  mivo_testing::DNSResolveRequestFixture fixture;
  mivo_testing::RecordingOwner& owner = fixture.owner;
  std::shared_ptr<mivo_testing::TestResolveThreads>& threads = fixture.threads;
  // A reference to the fixture's own pointer: resolver.reset() in a test gives up the pointer the
  // fixture holds.
  std::shared_ptr<DNSResolveRequest>& resolver = fixture.resolver;
};

// The product configuration: no name-service address anywhere.
TEST_F(MivoNSPathTest, InitWithoutServiceAddressEndsAtOnce) {
  bool observed = false;
  resolver->SetMivoNSInitEventCallback(
      [&](const std::shared_ptr<MivoNSRequestEvent>&) { observed = true; });
  // True although nothing was fetched: the request ended and woke this waiter, and the return
  // value tells no more than that.
  EXPECT_TRUE(resolver->MivoNSInitResolve(2000, false, true));
  EXPECT_TRUE(HasLine(log, "MivoNSInit", 1,
                      "[MivoNSInitRequest::RequestInitService] service "
                      "address is empty"));
  // Its I/O thread is back in the pool (the pool took it back).
  EXPECT_EQ(1, threads->taken());
  // Exact without waiting, because OnInitDone releases the thread before it wakes the caller.
  EXPECT_EQ(1, threads->given_back());
  // Nothing reaches the front end, and the request is deleted on its thread.
  EXPECT_TRUE(owner.reports().empty());
  EXPECT_FALSE(observed);
  // The empty job queues behind the one that deletes the request, so the destructor's line is in
  // the log once it has run.
  ASSERT_TRUE(RunOnRequestThread([] {}));
  EXPECT_TRUE(HasLine(log, "MivoNSInit", 3,
                      "[MivoNSInitRequest::~MivoNSInitRequest]"));
  EXPECT_EQ(0u, network.size());

  // Nothing is left running: the next call starts a new request.
  EXPECT_TRUE(resolver->MivoNSInitResolve(2000, false, true));
  EXPECT_EQ(2, threads->taken());
  EXPECT_EQ(2, threads->given_back());
}

TEST_F(MivoNSPathTest, NoFreeIOThreadRecordsNothing) {
  threads->no_io_threads = true;
  bool called = false;
  auto trace = [&](const std::shared_ptr<MivoNSNetworkTraceConfigResult>&) {
    called = true;
  };
  EXPECT_FALSE(resolver->MivoNSInitResolve(2000, false, false));
  EXPECT_FALSE(resolver->MivoNSResolve("docs.example", 2000, false));
  EXPECT_FALSE(resolver->GetNetworkTraceConfig(2000, trace));
  EXPECT_TRUE(HasLine(log, "DNSImpl", 1,
                      "[DNSResolveRequest::MivoNSInitResolve] get task from "
                      "pool fail"));
  EXPECT_TRUE(HasLine(log, "DNSImpl", 1,
                      "[DNSResolveRequest::MivoNSResolve] get task from pool "
                      "fail"));
  EXPECT_TRUE(HasLine(log, "DNSImpl", 1,
                      "[DNSResolveRequest::MivoNSInitResolveInner] get task "
                      "from pool fail"));

  // Had a failed start left a record behind, these synchronous calls would join a request that
  // never ends and return false after 2000 ms.
  threads->no_io_threads = false;
  EXPECT_TRUE(resolver->MivoNSInitResolve(2000, false, true));
  EXPECT_TRUE(resolver->MivoNSResolve("docs.example", 2000, true));
  EXPECT_FALSE(called);
}

TEST_F(MivoNSPathTest, ConfigurationsWithoutAnswerCarryTheirOwnCodes) {
  std::vector<int32_t> codes;
  std::mutex mutex;
  auto trace = [&](const std::shared_ptr<MivoNSNetworkTraceConfigResult>& r) {
    std::lock_guard<std::mutex> hold(mutex);
    codes.push_back(r->code);
  };
  auto ntp = [&](const std::shared_ptr<MivoNSNtpServerConfigResult>& r) {
    std::lock_guard<std::mutex> hold(mutex);
    codes.push_back(r->code);
  };
  // These three calls are refused before a thread is taken, so the count of threads given back
  // below is 2 and not more.
  EXPECT_FALSE(resolver->GetNetworkTraceConfig(0, trace));
  EXPECT_FALSE(resolver->GetNetworkTraceConfig(2000, nullptr));
  EXPECT_FALSE(resolver->GetNtpServerConfig(0, ntp));
  EXPECT_TRUE(resolver->GetNetworkTraceConfig(2000, trace));
  EXPECT_TRUE(resolver->GetNtpServerConfig(2000, ntp));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(mutex);
    return codes.size() == 2;
  }));
  // The two fetches run independently and may finish in either order, so the sum is compared:
  // 1002001 and 1003001 give 2005002 both ways.
  EXPECT_EQ(1002001 + 1003001, codes[0] + codes[1]);
  // The callbacks run before the handlers release their threads, so two codes do not yet mean two
  // threads back.
  ASSERT_TRUE(WaitUntil([&] { return threads->given_back() == 2; }));
}

TEST_F(MivoNSPathTest, TwoSyncResolvesShareOneRequest) {
  UseNameServer();
  std::shared_ptr<MivoNSRequestEvent> event;
  resolver->SetMivoNSResolveEventCallback(
      [&](const std::shared_ptr<MivoNSRequestEvent>& e) { event = e; });
  std::atomic<int> woken{0};
  std::vector<std::thread> callers;
  JoinAtEnd join{callers};
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] {
      if (resolver->MivoNSResolve("docs.example", 5000, true)) ++woken;
    });
  }
  // Both conditions are needed: the callers add the waiters, but the transport appears on the I/O
  // thread. Answering before the second caller has joined would let it start a request of its own.
  ASSERT_TRUE(WaitUntil([&] {
    return resolver->MivoNSResolveWaiterCountForTesting("docs.example") == 2 &&
           network.size() == 1;
  }));
  EXPECT_EQ(1, threads->taken());
  EXPECT_EQ(0, woken.load());
  ASSERT_TRUE(RunOnRequestThread([&] { network.at(0).Answer(0); }));
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(2, woken.load());
  EXPECT_EQ(1u, network.size());
  EXPECT_EQ("docs.example", network.at(0).domain);

  const auto reports = owner.reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("resolve", reports[0].kind);
  EXPECT_EQ("docs.example", reports[0].domain);
  ASSERT_EQ(1u, reports[0].results[0].ips.size());
  EXPECT_EQ("127.0.0.9", reports[0].results[0].ips[0].ip);
  EXPECT_EQ(kDNSFamilyIPv4, reports[0].results[0].ips[0].family);
  ASSERT_TRUE(event);
  EXPECT_EQ(1u, event->attempts.size());
  EXPECT_EQ(1, threads->given_back());
  EXPECT_EQ(0u, resolver->MivoNSResolveWaiterCountForTesting("docs.example"));
}

TEST_F(MivoNSPathTest, InitAnswerReachesOwnerObserversAndAddressManager) {
  UseNameServer();
  ConnectionAppInfo app;
  app.appId = 77;
  app.idName = "folio";
  resolver->SetAppInfo(app);
  std::vector<std::string> order;
  std::mutex mutex;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex);
    order.push_back(what);
  };
  ConnectionAppInfo entranceApp;
  int32_t strategy = -1;
  resolver->SetMivoNSEntranceCallback(
      [&](const ConnectionAppInfo& a, int32_t value,
          const NameServiceAddressList&) {
        entranceApp = a;
        strategy = value;
        note("entrance");
      });
  resolver->SetMivoNSInitValueCallback([&](u64) { note("value"); });
  resolver->SetMivoNSInitEventCallback(
      [&](const std::shared_ptr<MivoNSRequestEvent>&) { note("event"); });

  EXPECT_TRUE(resolver->MivoNSInitResolve(2000, true, false));
  ASSERT_TRUE(WaitUntil([&] { return network.size() == 1; }));
  ASSERT_TRUE(RunOnRequestThread([&] { network.at(0).Answer(0); }));

  EXPECT_EQ(77u, network.at(0).appInfo.appId);
  EXPECT_EQ(1, network.at(0).flags[1]);  // the unify-dispatch service too
  const auto reports = owner.reports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ("init", reports[0].kind);
  EXPECT_EQ("unify", reports[1].kind);
  // Entrance and value come only with a result that an owner took; the event does not depend on
  // either.
  EXPECT_EQ((std::vector<std::string>{"entrance", "value", "event"}), order);
  EXPECT_EQ("folio", entranceApp.idName);
  EXPECT_EQ(9, strategy);  // the fake's mark: its address length
  // The answer's (empty) entrance list replaced source 2.
  EXPECT_TRUE(resolver->address_manager()->GetTotalAddressListForTesting()
                  .empty());
  EXPECT_EQ(1, threads->given_back());
}

TEST_F(MivoNSPathTest, FailedInitWakesWaitersWithoutReports) {
  UseNameServer();
  std::atomic<int> answer{-1};
  std::vector<std::thread> callers;
  JoinAtEnd join{callers};
  callers.emplace_back(
      [&] { answer = resolver->MivoNSInitResolve(5000, false, true) ? 1 : 0; });
  // A transport is enough to wait for. The waiter may not be in the list yet, but the call holds
  // mivoNSLock from the launch until it is added, so OnInitDone cannot overtake it.
  ASSERT_TRUE(WaitUntil([&] { return network.size() == 1; }));
  ASSERT_TRUE(RunOnRequestThread([&] { network.at(0).Answer(6100004); }));
  callers[0].join();
  // 1 stands for true: the wait ended in time, although the request failed.
  EXPECT_EQ(1, answer.load());
  EXPECT_TRUE(owner.reports().empty());
  EXPECT_EQ(1, threads->given_back());
}

TEST_F(MivoNSPathTest, SecondTraceFetchWhileOneRunsIsNotCalledBack) {
  UseNameServer();
  std::vector<std::string> seen;
  std::mutex mutex;
  auto trace = [&](const std::shared_ptr<MivoNSNetworkTraceConfigResult>& r) {
    std::lock_guard<std::mutex> hold(mutex);
    seen.push_back(std::to_string(r->code) + " " + r->detectConfigAddr);
  };
  EXPECT_TRUE(resolver->GetNetworkTraceConfig(2000, trace));
  ASSERT_TRUE(WaitUntil([&] { return network.size() == 1; }));
  // True because a fetch is running, yet this callback is dropped, which is why `seen` ends with
  // one entry.
  EXPECT_TRUE(resolver->GetNetworkTraceConfig(2000, trace));
  EXPECT_TRUE(HasLine(log, "DNSImpl", 2,
                      "[DNSResolveRequest::GetNetworkTraceConfig] already get "
                      "config"));
  ASSERT_TRUE(RunOnRequestThread([&] { network.at(0).Answer(0); }));
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(std::vector<std::string>{"0 127.0.0.9"}, seen);
}

TEST_F(MivoNSPathTest, SyncResolveTimesOutAndTheAnswerStillApplies) {
  UseNameServer();
  // Only the wait ends after 50 ms; the record stays, so the later answer is still passed to the
  // owner.
  EXPECT_FALSE(resolver->MivoNSResolve("docs.example", 50, true));
  EXPECT_TRUE(HasLine(log, "DNSImpl", 2,
                      "[DNSResolveRequest::MivoNSResolve] domain docs.example "
                      "is not finish in time"));
  ASSERT_TRUE(WaitUntil([&] { return network.size() == 1; }));
  ASSERT_TRUE(RunOnRequestThread([&] { network.at(0).Answer(0); }));
  EXPECT_EQ(1u, owner.reports().size());
}

// Name-service address texts end up in connect-to entries: only address
// literals of their family get through, from a domain resolve and from the
// init answer alike.
TEST_F(MivoNSPathTest, OnlyAddressLiteralsOfTheirFamilyReachTheOwner) {
  UseNameServer();
  // Two entries pass. The others fail on a host name, separators, a trailing space, a NUL inside,
  // empty text, a literal of the other family, brackets, or a family number that is neither. The
  // explicit length 10 keeps the bytes from the NUL on, which a plain literal would lose.
  const std::vector<MivoNSIPInfo> answered = {
      {"10.0.0.1", kMivoNSFamilyIPv4},
      {"evil.example", kMivoNSFamilyIPv4},
      {"10.0.0.2:80:10.0.0.3", kMivoNSFamilyIPv4},
      {"10.0.0.4 ", kMivoNSFamilyIPv4},
      {std::string("10.0.0.5\0x", 10), kMivoNSFamilyIPv4},
      {"", kMivoNSFamilyIPv4},
      {"::1", kMivoNSFamilyIPv4},
      {"10.0.0.6", kMivoNSFamilyIPv6},
      {"2001:db8::1", kMivoNSFamilyIPv6},
      {"[2001:db8::2]", kMivoNSFamilyIPv6},
      {"10.0.0.7", 7},
  };
  const DNSAddressList kept = {{"10.0.0.1", kDNSFamilyIPv4},
                               {"2001:db8::1", kDNSFamilyIPv6}};
  auto ipsOf = [](const DNSAddressList& list) {
    std::vector<std::pair<std::string, u32>> out;
    for (const DNSAddress& a : list) out.emplace_back(a.ip, a.family);
    return out;
  };

  EXPECT_TRUE(resolver->MivoNSResolve("docs.example", 2000, false));
  ASSERT_TRUE(WaitUntil([&] { return network.size() == 1; }));
  ASSERT_TRUE(RunOnRequestThread([&] {
    auto result = std::make_shared<MivoNSDomainResolveResult>();
    result->address.ips = answered;
    // Copied first, since running it ends the request that this entry of the fake belongs to.
    auto callback = network.at(0).resolve;
    callback(result);
  }));
  EXPECT_TRUE(resolver->MivoNSInitResolve(2000, true, false));
  ASSERT_TRUE(WaitUntil([&] { return network.size() == 2; }));
  ASSERT_TRUE(RunOnRequestThread([&] {
    auto result = std::make_shared<MivoNSInitResult>();
    result->flexibleHttps.ips = answered;
    result->unifyDispatchQuic.ips = answered;
    auto callback = network.at(1).init;
    callback(result);
  }));

  const auto reports = owner.reports();
  ASSERT_EQ(3u, reports.size());
  EXPECT_EQ("resolve", reports[0].kind);
  EXPECT_EQ(ipsOf(kept), ipsOf(reports[0].results[0].ips));
  EXPECT_EQ("init", reports[1].kind);
  // The index follows the owner's argument order: HTTPS is the second list of the init report,
  // QUIC the third of the unify report.
  EXPECT_EQ(ipsOf(kept), ipsOf(reports[1].results[1].ips));
  EXPECT_EQ("unify", reports[2].kind);
  EXPECT_EQ(ipsOf(kept), ipsOf(reports[2].results[2].ips));
}

TEST_F(MivoNSPathTest, DestroyingTheResolverWakesWaitersAndDropsRequests) {
  UseNameServer();
  // The raw pointer adds no owner, so resolver.reset() below destroys the object while the caller
  // still waits.
  DNSResolveRequest* raw = resolver.get();
  std::atomic<int> answer{-1};
  std::vector<std::thread> callers;
  JoinAtEnd join{callers};
  callers.emplace_back(
      [&] { answer = raw->MivoNSResolve("docs.example", 10000, true) ? 1 : 0; });
  ASSERT_TRUE(WaitUntil([&] {
    return raw->MivoNSResolveWaiterCountForTesting("docs.example") == 1 &&
           network.size() == 1;
  }));
  resolver.reset();
  callers[0].join();
  // Woken by the destructor: the call returns true long before its 10000 ms are over, with no
  // answer given.
  EXPECT_EQ(1, answer.load());
  // The request, with its transport, is deleted on its own thread.
  ASSERT_TRUE(RunOnRequestThread([] {}));
  EXPECT_TRUE(network.at(0).destroyed);
  EXPECT_EQ(1, threads->given_back());
  EXPECT_TRUE(owner.reports().empty());
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
