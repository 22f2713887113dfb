/*
 * Drives the init, resolve, trace-config and NTP-config requests through a fake network that keeps
 * a state for each transport they create. A test starts a request, then chooses by index which
 * transport answers and with which code, and looks at four things: what the callback got, which
 * transports were destroyed, which group the address manager now offers and which lines were
 * logged. Init and resolve report their results to the manager and hand over an event; the two
 * config requests do neither. One test repeats the flow on a real I/O task thread, and the last
 * uses no fake network.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kernel/modules/dns/mivons_fake_impl_testing.h"
#include "kernel/modules/dns/mivons_init_request.h"
#include "kernel/modules/dns/mivons_ntp_config_request.h"
#include "kernel/modules/dns/mivons_resolve_request.h"
#include "kernel/modules/dns/mivons_trace_config_request.h"
#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::FakeNSNetwork;
using mivo_testing::FakeNSState;
using mivo_testing::LogCapture;
using mivo_testing::LogLine;

// The protocol set here does not decide what a transport uses: the fixture passes only such TCP
// entries, and the first group made from them is UDP. The family keeps its default, which the init
// test expects to be IPv4.
NameServiceAddress Addr(const std::string& host, int32_t port) {
  NameServiceAddress address;
  address.protocol = kMivoNSProtocolTCP;
  address.host = host;
  address.port = port;
  return address;
}

// What a request's callback received.
template <typename Result>
struct Calls {
  int count = 0;
  std::shared_ptr<Result> result;
  std::shared_ptr<MivoNSRequestEvent> event;

  // The returned function holds a plain pointer to this object, so a Calls must stay in place and
  // outlive any answer that can still arrive. The count lets a test tell one callback from two;
  // result and event show only the latest.
  std::function<void(const std::shared_ptr<Result>&,
                     const std::shared_ptr<MivoNSRequestEvent>&)>
  Callback() {
    return [this](const std::shared_ptr<Result>& r,
                  const std::shared_ptr<MivoNSRequestEvent>& e) {
      ++count;
      result = r;
      event = e;
    };
  }
};

// The captured line with this exact message, if any.
std::optional<LogLine> FindLine(const std::vector<LogLine>& lines,
                                const std::string& message) {
  // Only channel 1 is searched, the one the requests log to, and the first match is returned; a
  // test that needs a line from its current round has to clear the capture beforehand.
  for (const LogLine& line : lines) {
    if (line.channel == 1 && line.message() == message) return line;
  }
  return std::nullopt;
}

// Gives each test a fresh manager, fake network and log capture. Requests are locals of the test
// bodies, so they and their transports are destroyed before the members here.
class NSRequestTest : public ::testing::Test {
 protected:
  NSRequestTest() : manager_(std::make_shared<MivoNSAddressManager>()) {
    // The numbers differ from one another, so two fields swapped on the way to a transport would
    // show up.
    appInfo_.appId = 7;
    appInfo_.bizType = 3;
    appInfo_.env = 2;
    appInfo_.idName = "id";
    appInfo_.extraId = "extra";
    // First group: both hosts over UDP; second: both over TCP.
    manager_->SetNameServiceAddress({Addr(kHostB, 53), Addr(kHostC, 54)}, 0);
  }

  std::string CurrentGroup() {
    std::string out;
    for (const NameServiceAddress& a : manager_->GetCurrentAddressGroup()) {
      out += (a.protocol == kMivoNSProtocolUDP ? "u:" : "t:") + a.host + " ";
    }
    return out;
  }

  std::optional<LogLine> Line(const std::string& message) {
    return FindLine(capture_.lines(), message);
  }

  static constexpr const char* kHostB = "10.0.0.1";
  static constexpr const char* kHostC = "10.0.0.22";

  LogCapture capture_;
  FakeNSNetwork net_;
  std::shared_ptr<MivoNSAddressManager> manager_;
  ConnectionAppInfo appInfo_;
};

TEST_F(NSRequestTest, InitStartsOneTransportPerAddressOfTheGroup) {
  MivoNSInitRequest request(manager_, appInfo_);
  Calls<MivoNSInitResult> calls;
  request.RequestInitService(3000, 0, calls.Callback());

  // Starting alone must not call back while transports are still running.
  EXPECT_EQ(0, calls.count);
  ASSERT_EQ(2u, net_.size());
  const std::string hosts[] = {kHostB, kHostC};
  for (size_t i = 0; i < 2; ++i) {
    const FakeNSState& s = net_.at(i);
    EXPECT_EQ(kMivoNSProtocolUDP, s.protocol);
    EXPECT_EQ(kMivoNSRequestInit, s.kind);
    EXPECT_EQ(7u, s.appInfo.appId);
    EXPECT_EQ(3u, s.appInfo.bizType);
    EXPECT_EQ(2u, s.appInfo.env);
    EXPECT_EQ("id", s.appInfo.idName);
    EXPECT_EQ("extra", s.appInfo.extraId);
    EXPECT_EQ(hosts[i], s.address.ip);
    EXPECT_EQ(kMivoNSFamilyIPv4, s.address.family);
    // The group keeps the order and the ports given to the manager: 53 for the first host, 54 for
    // the second.
    EXPECT_EQ(static_cast<int32_t>(53 + i), s.port);
    EXPECT_EQ(1, s.started);
    // The fake numbers the operation it was given: 0 for init here, and 1, 2 and 3 for resolve,
    // trace config and NTP config in the tests below.
    EXPECT_EQ(0, s.startedKind);
    EXPECT_EQ(3000, s.timeoutMs);
    EXPECT_FALSE(s.requestId.empty());
    EXPECT_NE(std::string::npos, s.requestId.find('-'));
    EXPECT_FALSE(s.destroyed);
  }
  // The ids have to differ, because IsRunning, EndAttempt and UpdateRequestResult stop at the
  // first entry with a matching id.
  EXPECT_NE(net_.at(0).requestId, net_.at(1).requestId);
  EXPECT_TRUE(Line("[MivoNSRequest::CreateNSImpl] start udp request id: " +
                   net_.at(0).requestId + ", address: " + kHostB));
}

TEST_F(NSRequestTest, InitFlagAddsTheUnifyDispatchService) {
  const u8 flags[] = {0, 1};
  for (u8 flag : flags) {
    SCOPED_TRACE(flag);
    // The fake keeps the states of earlier rounds, so each round counts from the size it found:
    // the first looks at 0 and 1, the second at 2 and 3.
    const size_t first = net_.size();
    MivoNSInitRequest request(manager_, appInfo_);
    // A null callback will do here, as no transport answers before the request is destroyed at the
    // end of the round.
    request.RequestInitService(1000, flag, nullptr);
    ASSERT_EQ(first + 2, net_.size());
    for (size_t i = first; i < net_.size(); ++i) {
      EXPECT_EQ(1, net_.at(i).flags[0]);
      // Only the second flag follows the argument; the first is 1 in both rounds.
      EXPECT_EQ(flag, net_.at(i).flags[1]);
    }
  }
}

TEST_F(NSRequestTest, InitFirstSuccessWinsAndStopsTheOthers) {
  MivoNSInitRequest request(manager_, appInfo_);
  Calls<MivoNSInitResult> calls;
  request.RequestInitService(3000, 1, calls.Callback());
  ASSERT_EQ(2u, net_.size());
  const std::string id0 = net_.at(0).requestId;
  const std::string id1 = net_.at(1).requestId;

  // Code 0 is success, so this one answer ends both transports, including the one that has not
  // replied.
  net_.at(0).Answer(0);

  ASSERT_EQ(1, calls.count);
  ASSERT_TRUE(calls.result);
  EXPECT_EQ(0, calls.result->code);
  EXPECT_EQ(8, calls.result->strategy);  // the fake's mark of kHostB
  ASSERT_TRUE(calls.event);
  EXPECT_GT(calls.event->begin, 0u);
  EXPECT_GE(calls.event->end, calls.event->begin);
  ASSERT_EQ(2u, calls.event->attempts.size());
  const MivoNSAttempt& won = calls.event->attempts[0];
  EXPECT_EQ(id0, won.requestId);
  EXPECT_EQ("udp", won.protocol);
  EXPECT_EQ(kHostB, won.ip);
  EXPECT_EQ(53, won.port);
  EXPECT_EQ(0, won.code);
  EXPECT_GE(won.end, won.begin);
  EXPECT_GT(won.begin, 0u);
  const MivoNSAttempt& dropped = calls.event->attempts[1];
  EXPECT_EQ(id1, dropped.requestId);
  EXPECT_EQ(kHostC, dropped.ip);
  // The end time is what tells a stopped attempt from a successful one: both have code 0, but
  // EndAttempt never ran for this one.
  EXPECT_EQ(0u, dropped.end);
  EXPECT_EQ(0, dropped.code);

  EXPECT_TRUE(net_.at(0).destroyed);
  EXPECT_TRUE(net_.at(1).destroyed);
  // The answering address is now the one to use.
  EXPECT_EQ(std::string("u:") + kHostB + " ", CurrentGroup());
  // An answer from the stopped transport must not reach the caller a second time.
  net_.at(1).Answer(0);
  EXPECT_EQ(1, calls.count);
}

// A transport that calls its handler again after its failure ended its
// attempt is not heard: the manager, the running list, the event and the
// caller stay as they were.
TEST_F(NSRequestTest, HandlerCallAfterTheAttemptEndedIsIgnored) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    // Both requests are built in each round, but only the one picked by kind is started.
    MivoNSInitRequest init(manager_, appInfo_);
    MivoNSResolveRequest resolve(manager_, appInfo_);
    Calls<MivoNSInitResult> initCalls;
    Calls<MivoNSDomainResolveResult> resolveCalls;
    const size_t first = net_.size();
    if (kind == 0) {
      init.RequestInitService(3000, 0, initCalls.Callback());
    } else {
      resolve.ResolveDomain("a.test", 3000, resolveCalls.Callback());
    }
    ASSERT_EQ(first + 2, net_.size());
    // Read anew in each round, since the manager is shared and the second round starts from
    // whatever group the first one left.
    const std::string group = CurrentGroup();
    FakeNSState& state = net_.at(first);
    // The handlers are copied before the answer, so they can still be called once the transport
    // that held them is gone.
    const auto initAgain = state.init;
    const auto resolveAgain = state.resolve;
    state.Answer(kMivoNSRequestTimeout);
    ASSERT_TRUE(state.destroyed);
    const std::string moved = CurrentGroup();
    EXPECT_NE(group, moved);

    if (kind == 0) {
      // A success is the stronger probe: if it were heard, UpdateRequestResult would empty the
      // running list and stop the second transport, which the checks below would notice.
      initAgain(std::make_shared<MivoNSInitResult>());  // code 0
      EXPECT_EQ(0, initCalls.count);
    } else {
      resolveAgain(std::make_shared<MivoNSDomainResolveResult>());
      EXPECT_EQ(0, resolveCalls.count);
    }
    EXPECT_FALSE(net_.at(first + 1).destroyed);
    EXPECT_EQ(moved, CurrentGroup());
    // This is the last transport running, so its failure completes the request, and the caller
    // hears exactly once.
    net_.at(first + 1).Answer(kMivoNSRequestTimeout);
    EXPECT_EQ(1, kind == 0 ? initCalls.count : resolveCalls.count);
  }
}

TEST_F(NSRequestTest, InitAllFailingGivesEmptyResultWithTheAttempts) {
  MivoNSInitRequest request(manager_, appInfo_);
  Calls<MivoNSInitResult> calls;
  request.RequestInitService(3000, 0, calls.Callback());
  ASSERT_EQ(2u, net_.size());

  // The first failure removes only its own transport. One is still running, so the request logs
  // that it waits, at level 3, and does not call back.
  net_.at(0).Answer(kMivoNSRequestTimeout);
  EXPECT_EQ(0, calls.count);
  EXPECT_TRUE(net_.at(0).destroyed);
  EXPECT_FALSE(net_.at(1).destroyed);
  const std::optional<LogLine> waiting = Line(
      "[MivoNSInitRequest::CheckServiceResult] waiting other request "
      "finish");
  ASSERT_TRUE(waiting);
  EXPECT_EQ("MivoNSInit", waiting->module);
  EXPECT_EQ(3u, waiting->level);
  EXPECT_FALSE(
      Line("[MivoNSInitRequest::CheckServiceResult] no request "
           "success"));

  // The second failure leaves nothing running and ends the request. It comes from a UDP address
  // after the manager has gone on to the TCP group, and it does not move the manager again.
  net_.at(1).Answer(kMivoNSConnectTimeout);
  ASSERT_EQ(1, calls.count);
  // A null result is how the caller learns that all attempts failed; the event still comes along
  // and holds the code of each.
  EXPECT_FALSE(calls.result);
  ASSERT_TRUE(calls.event);
  EXPECT_GT(calls.event->end, 0u);
  ASSERT_EQ(2u, calls.event->attempts.size());
  EXPECT_EQ(kMivoNSRequestTimeout, calls.event->attempts[0].code);
  EXPECT_EQ("failed 6100004", calls.event->attempts[0].message);
  EXPECT_EQ(kMivoNSConnectTimeout, calls.event->attempts[1].code);
  EXPECT_GT(calls.event->attempts[1].end, 0u);
  EXPECT_TRUE(net_.at(1).destroyed);
  const std::optional<LogLine> failed =
      Line("[MivoNSInitRequest::CheckServiceResult] no request success");
  ASSERT_TRUE(failed);
  EXPECT_EQ(1u, failed->level);
  // The failure of the current group's first address moved the manager on.
  EXPECT_EQ(std::string("t:") + kHostB + " t:" + kHostC + " ", CurrentGroup());
}

TEST_F(NSRequestTest, ResolveLaterSuccessWinsAfterAFailure) {
  MivoNSResolveRequest request(manager_, appInfo_);
  Calls<MivoNSDomainResolveResult> calls;
  request.ResolveDomain("svc.example.test", 2500, calls.Callback());
  ASSERT_EQ(2u, net_.size());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(kMivoNSRequestResolve, net_.at(i).kind);
    EXPECT_EQ(1, net_.at(i).startedKind);
    EXPECT_EQ("svc.example.test", net_.at(i).domain);
    EXPECT_EQ(2500, net_.at(i).timeoutMs);
  }

  // A code sent by the server counts as a failure like a timeout does, because UpdateRequestResult
  // treats only kMivoNSSuccess as success.
  net_.at(0).Answer(kMivoNSServerCodeBase + 4);
  EXPECT_EQ(0, calls.count);
  EXPECT_TRUE(
      Line("[MivoNSResolveRequest::CheckResolveResult] waiting other "
           "request finish"));
  net_.at(1).Answer(0);

  ASSERT_EQ(1, calls.count);
  ASSERT_TRUE(calls.result);
  ASSERT_EQ(1u, calls.result->address.ips.size());
  // The fake puts its own host into the answer, which shows that the result came from the second
  // transport.
  EXPECT_EQ(kHostC, calls.result->address.ips[0].ip);
  ASSERT_TRUE(calls.event);
  ASSERT_EQ(2u, calls.event->attempts.size());
  EXPECT_EQ(kMivoNSServerCodeBase + 4, calls.event->attempts[0].code);
  EXPECT_EQ(0, calls.event->attempts[1].code);
  EXPECT_GT(calls.event->attempts[1].end, 0u);
  // kHostC answered; its failure would move past the group now current.
  EXPECT_EQ(std::string("u:") + kHostC + " ", CurrentGroup());
}

TEST_F(NSRequestTest, ResolveAllFailingGivesEmptyResult) {
  MivoNSResolveRequest request(manager_, appInfo_);
  Calls<MivoNSDomainResolveResult> calls;
  request.ResolveDomain("svc.example.test", 2500, calls.Callback());
  ASSERT_EQ(2u, net_.size());
  // The answers come in reverse order, yet the attempts below stay in the order they were started,
  // as EndAttempt finds them by id and does not move them.
  net_.at(1).Answer(kMivoNSConnectionClosed);
  net_.at(0).Answer(kMivoNSSendFailed);
  ASSERT_EQ(1, calls.count);
  EXPECT_FALSE(calls.result);
  ASSERT_TRUE(calls.event);
  EXPECT_EQ(kMivoNSSendFailed, calls.event->attempts[0].code);
  EXPECT_EQ(kMivoNSConnectionClosed, calls.event->attempts[1].code);
  const std::optional<LogLine> failed =
      Line("[MivoNSResolveRequest::CheckResolveResult] no request success");
  ASSERT_TRUE(failed);
  EXPECT_EQ("MivoNSResolve", failed->module);
  EXPECT_EQ(1u, failed->level);
}

TEST_F(NSRequestTest, InvalidAddressesAreSkippedAndEndTheRequestAtOnce) {
  // One entry lacks a host and the other a port. Both get as far as CreateNSImpl, which turns them
  // down before a transport exists, so the fake network stays empty.
  manager_->SetNameServiceAddress({Addr("", 53), Addr("10.0.0.3", 0)}, 0);
  MivoNSInitRequest request(manager_, appInfo_);
  Calls<MivoNSInitResult> calls;
  request.RequestInitService(3000, 0, calls.Callback());

  EXPECT_EQ(0u, net_.size());
  ASSERT_EQ(1, calls.count);
  EXPECT_FALSE(calls.result);
  EXPECT_FALSE(calls.event);
  for (const char* message :
       {"[MivoNSRequest::CreateNSImpl] address is invalid , 53",
        "[MivoNSRequest::CreateNSImpl] address is invalid 10.0.0.3, 0"}) {
    const std::optional<LogLine> line = Line(message);
    ASSERT_TRUE(line) << message;
    // The shared base class logs under this module name whatever the kind of request, so an init
    // request shows it too.
    EXPECT_EQ("MivoNSResolve", line->module);
    EXPECT_EQ(3u, line->level);
  }
}

TEST_F(NSRequestTest, RefusingTransportsAreDroppedUnrecorded) {
  // A refusing transport is created first and then declines the operation. The fake therefore
  // counts two, while the running list and the event get just the second.
  net_.RefuseNext(1);
  MivoNSResolveRequest request(manager_, appInfo_);
  Calls<MivoNSDomainResolveResult> calls;
  request.ResolveDomain("a.test", 1000, calls.Callback());
  ASSERT_EQ(2u, net_.size());
  EXPECT_TRUE(net_.at(0).destroyed);
  EXPECT_FALSE(net_.at(1).destroyed);
  // With one transport running, a single failure is also the last one and completes the request.
  net_.at(1).Answer(kMivoNSRequestTimeout);
  ASSERT_EQ(1, calls.count);
  ASSERT_TRUE(calls.event);
  ASSERT_EQ(1u, calls.event->attempts.size());
  EXPECT_EQ(kHostC, calls.event->attempts[0].ip);
}

TEST_F(NSRequestTest, AllTransportsRefusingEndsAtOnceWithoutEvent) {
  // With both refusing, nothing is left that could answer later, so the callback has to come from
  // within the start call itself.
  net_.RefuseNext(2);
  CMivoNSNtpServerConfigRequest request(manager_, appInfo_);
  Calls<MivoNSNtpServerConfigResult> calls;
  request.GetNtpServerConfig(1000, calls.Callback());
  ASSERT_EQ(2u, net_.size());
  EXPECT_TRUE(net_.at(0).destroyed);
  EXPECT_TRUE(net_.at(1).destroyed);
  ASSERT_EQ(1, calls.count);
  EXPECT_FALSE(calls.result);
  EXPECT_FALSE(calls.event);
}

// Starts a request of each kind with `callback_count` counting its calls and
// `got_result` / `got_event` telling what the last one carried.
struct AnyKind {
  const char* name;
  const char* module;
  const char* empty_message;
  // The returned pointer owns the request with its type erased, so one table can hold all kinds;
  // dropping it destroys the request.
  std::function<std::shared_ptr<void>(
      const std::shared_ptr<MivoNSAddressManager>&, int* callback_count,
      bool* got_result, bool* got_event)>
      start;
};

// Request and Result are named by the caller, as they cannot be deduced; only the type of start_fn
// is. The wrapper turns each kind's own callback into the same count and two flags.
template <typename Request, typename Result, typename StartFn>
std::function<std::shared_ptr<void>(
    const std::shared_ptr<MivoNSAddressManager>&, int*, bool*, bool*)>
Starter(StartFn start_fn) {
  return [start_fn](const std::shared_ptr<MivoNSAddressManager>& manager,
                    int* count, bool* got_result, bool* got_event) {
    auto request = std::make_shared<Request>(manager, ConnectionAppInfo());
    // The three pointers are copied into the callback, so what they point to must outlive any
    // answer to the request.
    start_fn(*request, [=](const std::shared_ptr<Result>& r,
                           const std::shared_ptr<MivoNSRequestEvent>& e) {
      ++*count;
      *got_result = r != nullptr;
      *got_event = e != nullptr;
    });
    // A shared_ptr<void> made from a typed one keeps the original deleter, so the right destructor
    // still runs.
    return std::shared_ptr<void>(request);
  };
}

// Each row pairs a request with the module and the exact message it logs when the group is empty,
// and a lambda that fits its start method to the common form. A further kind needs only a row here
// to be covered by the two tests below.
std::vector<AnyKind> AllKinds() {
  return {
      {"init", "MivoNSInit",
       "[MivoNSInitRequest::RequestInitService] service address is empty",
       Starter<MivoNSInitRequest, MivoNSInitResult>(
           [](MivoNSInitRequest& r, MivoNSInitRequestCallback cb) {
             r.RequestInitService(1000, 0, cb);
           })},
      {"resolve", "MivoNSResolve",
       "[MivoNSResolveRequest::ResolveDomain] resolve a.test server address "
       "is empty",
       Starter<MivoNSResolveRequest, MivoNSDomainResolveResult>(
           [](MivoNSResolveRequest& r, MivoNSResolveRequestCallback cb) {
             r.ResolveDomain("a.test", 1000, cb);
           })},
      {"trace", "net_trace",
       "[CMivoNSNetworkTraceConfigRequest::GetNetworkTraceConfig] server "
       "address is empty",
       Starter<CMivoNSNetworkTraceConfigRequest,
               MivoNSNetworkTraceConfigResult>(
           [](CMivoNSNetworkTraceConfigRequest& r,
              MivoNSNetworkTraceConfigRequestCallback cb) {
             r.GetNetworkTraceConfig(1000, cb);
           })},
      {"ntp", "ntp",
       "[CMivoNSNtpServerConfigRequest::GetNtpServerConfig] server address "
       "is empty",
       Starter<CMivoNSNtpServerConfigRequest, MivoNSNtpServerConfigResult>(
           [](CMivoNSNtpServerConfigRequest& r,
              MivoNSNtpServerConfigRequestCallback cb) {
             r.GetNtpServerConfig(1000, cb);
           })},
  };
}

TEST_F(NSRequestTest, EmptyGroupLogsAndCompletesAtOnceOnTheCallingThread) {
  auto empty = std::make_shared<MivoNSAddressManager>();
  for (const AnyKind& kind : AllKinds()) {
    SCOPED_TRACE(kind.name);
    // Cleared for each kind, so a line found below was logged in this round.
    capture_.clear();
    int count = 0;
    // Both start out true, so the false expected below can only have been written by the callback.
    bool got_result = true, got_event = true;
    auto request = kind.start(empty, &count, &got_result, &got_event);
    EXPECT_EQ(1, count);
    EXPECT_FALSE(got_result);
    EXPECT_FALSE(got_event);
    const std::optional<LogLine> line = Line(kind.empty_message);
    ASSERT_TRUE(line);
    EXPECT_EQ(kind.module, line->module);
    EXPECT_EQ(1u, line->level);
  }
  EXPECT_EQ(0u, net_.size());
}

TEST_F(NSRequestTest, ManagerGoneAtStartDoesNothing) {
  for (const AnyKind& kind : AllKinds()) {
    SCOPED_TRACE(kind.name);
    capture_.clear();
    auto manager = std::make_shared<MivoNSAddressManager>();
    manager->SetNameServiceAddress({Addr(kHostB, 53)}, 0);
    int count = 0;
    bool got_result = false, got_event = false;
    std::shared_ptr<void> request;
    {
      // The request holds the manager weakly: it goes with this reference.
      std::weak_ptr<MivoNSAddressManager> weak = manager;
      // This was the only strong reference, so lock() below yields null. A request built with it
      // finds no manager in LockAddressManager, the same as when one has expired.
      manager.reset();
      ASSERT_TRUE(weak.expired());
      request = kind.start(weak.lock(), &count, &got_result, &got_event);
    }
    EXPECT_EQ(0, count);
    // No line at all may come from the request's module, which sets this case apart from an empty
    // group, where an error is logged and the callback runs.
    for (const LogLine& line : capture_.lines_of(1)) {
      EXPECT_NE(kind.module, line.module) << line.message();
    }
  }
  EXPECT_EQ(0u, net_.size());
}

TEST_F(NSRequestTest, InitAnswerAfterTheManagerWentIsDropped) {
  auto request = std::make_unique<MivoNSInitRequest>(manager_, appInfo_);
  Calls<MivoNSInitResult> calls;
  request->RequestInitService(3000, 0, calls.Callback());
  ASSERT_EQ(2u, net_.size());
  // The request holds the manager only weakly, so this destroys it between the start and the
  // answer.
  manager_.reset();

  net_.at(0).Answer(0);
  EXPECT_EQ(0, calls.count);
  const std::optional<LogLine> line =
      Line("[MivoNSInitRequest::RequestServiceWithAddress] no address manager");
  ASSERT_TRUE(line);
  EXPECT_EQ(1u, line->level);
  // The dropped answer does not end its transport either, so both go on until the request is
  // destroyed below.
  EXPECT_FALSE(net_.at(0).destroyed);

  request.reset();
  EXPECT_TRUE(net_.at(0).destroyed);
  EXPECT_TRUE(net_.at(1).destroyed);
  EXPECT_EQ(0, calls.count);
}

TEST_F(NSRequestTest, DestroyingARequestStopsItsTransportsWithoutCallback) {
  // Declared outside the block, so the counter can still be read after the request has gone.
  Calls<MivoNSInitResult> calls;
  {
    MivoNSInitRequest request(manager_, appInfo_);
    request.RequestInitService(3000, 0, calls.Callback());
    ASSERT_EQ(2u, net_.size());
  }
  EXPECT_TRUE(net_.at(0).destroyed);
  EXPECT_TRUE(net_.at(1).destroyed);
  EXPECT_EQ(0, calls.count);
  const std::optional<LogLine> line =
      Line("[MivoNSInitRequest::~MivoNSInitRequest]");
  ASSERT_TRUE(line);
  EXPECT_EQ("MivoNSInit", line->module);
  EXPECT_EQ(3u, line->level);
}

TEST_F(NSRequestTest, CallbackMayDestroyTheRequest) {
  // Success and failure reach the callback by different paths, so both are tried.
  const int32_t codes[] = {0, kMivoNSRequestTimeout};
  for (int32_t code : codes) {
    SCOPED_TRACE(code);
    const size_t first = net_.size();
    // With one address the first answer settles the request whatever its code, so the failing
    // round needs no second transport.
    manager_->SetNameServiceAddress({Addr(kHostB, 53)}, 0);
    auto request = std::make_unique<MivoNSResolveRequest>(manager_, appInfo_);
    int count = 0;
    request->ResolveDomain(
        "a.test", 1000,
        [&](const std::shared_ptr<MivoNSDomainResolveResult>&,
            const std::shared_ptr<MivoNSRequestEvent>&) {
          ++count;
          // This destroys the request while a call from its own transport is still on the stack.
          // For that to work, a request must not touch its members after calling back, and the
          // transport must survive until its handler returns.
          request.reset();
        });
    ASSERT_EQ(first + 1, net_.size());
    net_.at(first).Answer(code);
    EXPECT_EQ(1, count);
    EXPECT_FALSE(request);
    EXPECT_TRUE(net_.at(first).destroyed);
  }
}

TEST_F(NSRequestTest, TraceConfigAnswersWithoutEventAndLeavesTheManager) {
  CMivoNSNetworkTraceConfigRequest request(manager_, appInfo_);
  Calls<MivoNSNetworkTraceConfigResult> calls;
  request.GetNetworkTraceConfig(1500, calls.Callback());
  ASSERT_EQ(2u, net_.size());
  EXPECT_EQ(kMivoNSRequestNetworkTraceConfig, net_.at(0).kind);
  EXPECT_EQ(2, net_.at(0).startedKind);
  EXPECT_EQ(1500, net_.at(0).timeoutMs);

  // The failure is logged and waited out as for the other kinds; what differs is that the manager
  // is not told, so the group checked at the end is still the first one.
  net_.at(0).Answer(kMivoNSRequestTimeout);
  EXPECT_EQ(0, calls.count);
  EXPECT_TRUE(
      Line("[CMivoNSNetworkTraceConfigRequest::"
           "CheckNetworkTraceConfigRequestResult] waiting other "
           "request finish"));
  net_.at(1).Answer(0);
  ASSERT_EQ(1, calls.count);
  ASSERT_TRUE(calls.result);
  EXPECT_EQ(kHostC, calls.result->detectConfigAddr);
  // Even a successful answer comes without an event here, unlike init and resolve.
  EXPECT_FALSE(calls.event);
  EXPECT_TRUE(net_.at(1).destroyed);
  // Neither the failure nor the success was reported to the manager.
  EXPECT_EQ(std::string("u:") + kHostB + " u:" + kHostC + " ", CurrentGroup());
}

TEST_F(NSRequestTest, NtpConfigAllFailingGivesEmptyResultAndEvent) {
  Calls<MivoNSNtpServerConfigResult> calls;
  {
    // The inner block ends the request before the destructor's log line is looked for.
    CMivoNSNtpServerConfigRequest request(manager_, appInfo_);
    request.GetNtpServerConfig(1500, calls.Callback());
    ASSERT_EQ(2u, net_.size());
    EXPECT_EQ(3, net_.at(1).startedKind);
    net_.at(0).Answer(kMivoNSRequestTimeout);
    EXPECT_TRUE(
        Line("[CMivoNSNtpServerConfigRequest::"
             "CheckNtpServerConfigRequestResult] waiting other "
             "request finish"));
    // An answer that cannot be decoded counts as a failure like the timeout before it, and being
    // the last one it completes the request.
    net_.at(1).Answer(kMivoNSDecodeError);
    ASSERT_EQ(1, calls.count);
    EXPECT_FALSE(calls.result);
    EXPECT_FALSE(calls.event);
    const std::optional<LogLine> failed = Line(
        "[CMivoNSNtpServerConfigRequest::CheckNtpServerConfigRequestResult] "
        "no request success");
    ASSERT_TRUE(failed);
    EXPECT_EQ("ntp", failed->module);
    EXPECT_EQ(1u, failed->level);
  }
  EXPECT_TRUE(
      Line("[CMivoNSNtpServerConfigRequest::~CMivoNSNtpServerConfigRequest]"));
  // Two failures, one of them from the group's first address, leave the manager where it was; for
  // an init request the same would have moved it to TCP.
  EXPECT_EQ(std::string("u:") + kHostB + " u:" + kHostC + " ", CurrentGroup());
}

TEST_F(NSRequestTest, NtpConfigSuccessCarriesTheServers) {
  CMivoNSNtpServerConfigRequest request(manager_, appInfo_);
  Calls<MivoNSNtpServerConfigResult> calls;
  request.GetNtpServerConfig(1500, calls.Callback());
  ASSERT_EQ(2u, net_.size());
  // The second transport answers first, so the success also has to stop the one started before it.
  net_.at(1).Answer(0);
  ASSERT_EQ(1, calls.count);
  ASSERT_TRUE(calls.result);
  EXPECT_EQ(std::vector<std::string>{kHostC}, calls.result->ntpServerAddrs);
  EXPECT_FALSE(calls.event);
  EXPECT_TRUE(net_.at(0).destroyed);
}

// The request, its transports and its callback all run on the I/O task
// thread it was started on; answers arrive as later calls on that thread.
TEST_F(NSRequestTest, RunsOnItsIOTaskThread) {
  CMIVOTaskIO* task = new CMIVOTaskIO("io_ns", 10, 1);
  ASSERT_TRUE(task->Start());
  auto request = std::make_shared<MivoNSInitRequest>(manager_, appInfo_);
  mivo_testing::Latch done;
  CMIVOTaskBase* callback_task = nullptr;
  bool got_result = false;
  ASSERT_TRUE(mivo_testing::RunOn(task, [&] {
    request->RequestInitService(
        3000, 0,
        [&](const std::shared_ptr<MivoNSInitResult>& result,
            const std::shared_ptr<MivoNSRequestEvent>&) {
          callback_task = CMIVOTaskBase::GetCurrentTask();
          got_result = result != nullptr;
          // Opened last, so the waiting thread finds both variables above already written.
          done.Open();
        });
    // The transports answer later on this thread: a failure, then a success.
    std::shared_ptr<FakeNSState> first = net_.states().at(0);
    std::shared_ptr<FakeNSState> second = net_.states().at(1);
    // The answers are posted from within the starting call, so they run on this thread only after
    // that call has returned. The lambdas hold the states by shared pointer, as the local
    // variables will be gone by then.
    mivo_testing::Post(task, [first] {
      first->Answer(kMivoNSRequestTimeout);
      return 0;
    });
    mivo_testing::Post(task, [second] {
      second->Answer(0);
      return 0;
    });
  }));
  // Wait for the callback before reading what it wrote on the other thread.
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(task, callback_task);
  EXPECT_TRUE(got_result);
  // Requests take no lock, so this one is destroyed on the thread it ran on, and before the task
  // is released.
  ASSERT_TRUE(mivo_testing::RunOn(task, [&] { request.reset(); }));
  task->Release();
}

// The shipped transports: with no address nothing is ever sent.
class NSRequestProductTest : public ::testing::Test {
 protected:
  LogCapture capture_;
};

TEST_F(NSRequestProductTest, InitWithoutAddressEndsAtOnce) {
  auto manager = std::make_shared<MivoNSAddressManager>();
  MivoNSInitRequest request(manager, ConnectionAppInfo());
  Calls<MivoNSInitResult> calls;
  // The manager was given no addresses, so the callback runs before this call returns and the
  // count can be checked without waiting.
  request.RequestInitService(5000, 1, calls.Callback());
  ASSERT_EQ(1, calls.count);
  EXPECT_FALSE(calls.result);
  EXPECT_FALSE(calls.event);
  const std::optional<LogLine> line =
      FindLine(capture_.lines(),
               "[MivoNSInitRequest::RequestInitService] service address is "
               "empty");
  ASSERT_TRUE(line);
  EXPECT_EQ("MivoNSInit", line->module);
  EXPECT_EQ(1u, line->level);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
