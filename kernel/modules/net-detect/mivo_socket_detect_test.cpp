// TCP and UDP detections end to end: through the net-detect facade and the
// orchestrator, on a "net" thread of their own, against the loopback
// detection stand-in. Results are checked field by field.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_connection_netdetect.h"
#include "kernel/modules/net-detect/mivo_net_detect_fakes_testing.h"
#include "kernel/modules/net-detect/mivo_net_detector_impl.h"
#include "testing/detect/mivo_test_detect_server.h"
#include "testing/http/mivo_test_raw_sockets.h"
#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::DetectRequestRecord;
using mivo_testing::DetectServer;
using mivo_testing::MisbehavingEndpoint;
using testing::FakeDetectServices;

// Names for the bool that selects the transport, both in Run and in the detection server's calls.
const bool kTcp = false;
const bool kUdp = true;
// An upper bound, not a delay: waits end as soon as the results are in. It lies well above the
// 3000 ms connect time-out that Param sets.
const int kPatienceMs = 15000;

// Results and reports, from whichever thread.
class Outcomes {
 public:
  // The function refers back to this object, so the Outcomes must outlive the detections started
  // with it.
  NetDetectResultFunction Function() {
    return [this](std::shared_ptr<MivoNetDetectResult> result) {
      std::lock_guard<std::mutex> hold(mutex_);
      results_.push_back(result);
      changed_.notify_all();
    };
  }
  // Reports wake nobody: WaitFor watches results alone, so a test flushes "net" before it reads
  // the reports.
  NetDetectReportFunction Report() {
    return [this](std::shared_ptr<MivoDetectReportInfo> info) {
      std::lock_guard<std::mutex> hold(mutex_);
      reports_.push_back(info);
    };
  }
  // Counts all results since construction, not new ones, and so returns at once if enough have
  // arrived. The predicate also covers spurious wake-ups; false means the time ran out.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(kPatienceMs),
                             [&] { return results_.size() >= count; });
  }
  // A copy, so a test can index it without the lock; it has to be fetched again to see later
  // results.
  std::vector<std::shared_ptr<MivoNetDetectResult>> results() {
    std::lock_guard<std::mutex> hold(mutex_);
    return results_;
  }
  std::vector<std::shared_ptr<MivoDetectReportInfo>> reports() {
    std::lock_guard<std::mutex> hold(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<MivoNetDetectResult>> results_;
  std::vector<std::shared_ptr<MivoDetectReportInfo>> reports_;
};

// The index in the text shows which request an echoed answer belongs to, so a swapped or repeated
// answer is noticed.
std::string PayloadText(int i) { return "payload-" + std::to_string(i); }

// IPv4 targets go through the scripted DNS front end: inside the private
// namespace the system resolver knows no IPv4 address configuration (only
// loopback), so it finds nothing for IPv4 text. "::1" goes through the
// system resolver.
SocketDetectParam Param(const std::string& target, int port, int payloads) {
  SocketDetectParam param;
  param.target = target;
  param.useDNS = target != "::1";
  param.port = static_cast<u32>(port);
  // Long enough for a loopback connect; the full-backlog test lowers it to 300 to reach the
  // time-out soon.
  param.connectTimeout = 3000;
  for (int i = 0; i < payloads; ++i) {
    DetectPayload payload;
    payload.data = PayloadText(i);
    // Tags run from 100 upwards, so payload 2 carries 102; the server's records are checked
    // against the same rule.
    payload.tag = 100 + static_cast<u32>(i);
    param.payloads.push_back(payload);
  }
  return param;
}

// Times of a finished detection hang together.
void ExpectTimesInOrder(const MivoNetDetectResult& result) {
  EXPECT_NE(0u, result.startTime);
  EXPECT_LE(result.startTime, result.resolveStart);
  EXPECT_LE(result.resolveStart, result.resolveEnd);
  EXPECT_LE(result.resolveEnd, result.endTime);
  // Stays at resolveEnd for the whole loop, so exchanges are not compared with each other: an
  // unanswered UDP exchange is listed last though it may have been sent before the one ahead of
  // it.
  u64 last = result.resolveEnd;
  for (const DetectExchange& exchange : result.exchanges) {
    EXPECT_LE(last, exchange.sendTime);
    if (exchange.code == 0) {
      EXPECT_LE(exchange.sendTime, exchange.recvTime);
      EXPECT_LE(exchange.recvTime, result.endTime);
    } else {
      // A receive time belongs to answered exchanges; a failed one keeps 0, which would break the
      // order check above.
      EXPECT_EQ(0u, exchange.recvTime);
    }
  }
}

// The answered exchange of payload i.
void ExpectAnswered(const DetectExchange& exchange, int i) {
  EXPECT_EQ(0, exchange.code);
  EXPECT_EQ(PayloadText(i), exchange.payload);
  EXPECT_NE(0u, exchange.sendTime);
}

// The request did go out, hence the send time, but no reply came: code 6100004, no payload and no
// receive time.
void ExpectUnanswered(const DetectExchange& exchange) {
  EXPECT_EQ(6100004, exchange.code);
  EXPECT_EQ("", exchange.payload);
  EXPECT_NE(0u, exchange.sendTime);
  EXPECT_EQ(0u, exchange.recvTime);
}

class SocketDetectTest : public ::testing::Test {
 protected:
  SocketDetectTest()
      : base_(std::make_shared<BaseImpl>()),
        impl_(std::make_shared<NetDetectorImpl>(base_, fake_.Services())),
        facade_(MivoConnectionNetDetect::GetInstance()),
        previous_(facade_->Detector()) {
    facade_->SetDetector(impl_);
    fake_.Answer("docs.test", "127.0.0.2");
    fake_.Answer("127.0.0.1", "127.0.0.1");
  }
  // The facade gets its earlier detector back first. Otherwise it would still refer to impl_, and
  // the reset would not end the orchestrator before the Flush.
  ~SocketDetectTest() override {
    facade_->SetDetector(previous_);
    impl_.reset();
    Flush();
  }

  // Every step posted to "net" before has run.
  void Flush() {
    ASSERT_TRUE(base_->GetQueueRunner()->SendAndWait([] {},
                                                    base_->GetNetTask(), 5000));
  }

  // Runs one detection to its end and returns its result.
  std::shared_ptr<MivoNetDetectResult> Run(bool udp,
                                           const SocketDetectParam& param) {
    Outcomes outcomes;
    const u32 seq = udp ? facade_->StartUDPDetect(param, outcomes.Function())
                        : facade_->StartTCPDetect(param, outcomes.Function());
    EXPECT_NE(0u, seq);
    // A time-out hands back an empty result instead of a null pointer, so callers can go on
    // reading fields and fail on their values.
    if (!outcomes.WaitFor(1)) return std::make_shared<MivoNetDetectResult>();
    // Lets "net" finish its work after the delivery, so that a second, unwanted result would be
    // counted below and the key is free before the next run.
    Flush();
    auto results = outcomes.results();
    EXPECT_EQ(1u, results.size());
    EXPECT_EQ(seq, results[0]->seq);
    return results[0];
  }

  // Declared first, so it outlives the orchestrator that uses its services.
  FakeDetectServices fake_;
  std::shared_ptr<BaseImpl> base_;
  std::shared_ptr<NetDetectorImpl> impl_;
  std::shared_ptr<MivoConnectionNetDetect> facade_;
  // The detector the facade had before the test, put back when the test ends.
  std::shared_ptr<NetDetector> previous_;
};

// ---------------------------------------------------------------------------
// TCP

TEST_F(SocketDetectTest, TcpAnswersEveryPayloadInOrderAndReports) {
  // Listens on the very address scripted for docs.test, so the answers also show that the resolved
  // address was used.
  DetectServer server("127.0.0.2");
  Outcomes outcomes;
  facade_->SetDetectReportCallback(outcomes.Report());
  SocketDetectParam param = Param("docs.test", server.tcpPort(), 3);
  param.report = true;
  param.reportValue = 77;
  const u32 seq = facade_->StartTCPDetect(param, outcomes.Function());
  ASSERT_TRUE(outcomes.WaitFor(1));
  Flush();

  const auto results = outcomes.results();
  ASSERT_EQ(1u, results.size());
  const MivoNetDetectResult& result = *results[0];
  EXPECT_EQ(seq, result.seq);
  EXPECT_EQ(0, result.error);
  EXPECT_EQ("docs.test", result.ip);
  EXPECT_EQ(static_cast<u32>(server.tcpPort()), result.port);
  EXPECT_LE(result.cost, result.endTime - result.startTime);
  ExpectTimesInOrder(result);
  ASSERT_EQ(3u, result.exchanges.size());
  for (int i = 0; i < 3; ++i) ExpectAnswered(result.exchanges[i], i);

  const std::vector<DetectRequestRecord> requests = server.Requests(kTcp);
  ASSERT_EQ(3u, requests.size());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const DetectRequestRecord& request = requests[i];
    EXPECT_EQ(0x00AF, request.marker);
    // Requests have type 1. A reply of that type is rejected with 6100001, so the field tells the
    // two directions apart.
    EXPECT_EQ(1, request.type);
    EXPECT_TRUE(request.parsed);
    EXPECT_EQ(PayloadText(i).size(), request.payloadLength);
    EXPECT_EQ(PayloadText(i), request.payload);
    EXPECT_TRUE(request.hasTag);
    EXPECT_EQ(100u + i, request.payloadTag);
    EXPECT_EQ(0u, request.appId);
    EXPECT_EQ(0u, request.bizType);
    EXPECT_EQ("online", request.env);
    EXPECT_FALSE(request.requestId.empty());
    // Each request needs an id of its own, since the id is what ties a reply to the request in
    // flight.
    if (i > 0) {
      EXPECT_NE(requests[i - 1].requestId, request.requestId);
    }
  }
  // The finished detection let its connection go.
  EXPECT_TRUE(server.WaitForClosedByClient(1));

  const auto reports = outcomes.reports();
  ASSERT_EQ(1u, reports.size());
  const MivoDetectReportInfo& report = *reports[0];
  EXPECT_EQ(0u, report.kind);
  EXPECT_EQ(77u, report.reportValue);
  EXPECT_EQ(0, report.error);
  // The report names a socket detection by target and port, the same form as the key that finds
  // duplicates.
  EXPECT_EQ("docs.test:" + std::to_string(server.tcpPort()), report.target);
  EXPECT_EQ("docs.test", report.ip);
  EXPECT_EQ(static_cast<u32>(server.tcpPort()), report.port);
  EXPECT_EQ(result.startTime, report.startTime);
  EXPECT_EQ(result.endTime, report.endTime);
  EXPECT_EQ(result.resolveStart, report.resolveStart);
  EXPECT_EQ(result.resolveEnd, report.resolveEnd);
}

TEST_F(SocketDetectTest, TcpReplySplitOverReadsCompletesTheExchange) {
  DetectServer server;
  // Script takes the transport, the index of the request counted from 0, and what to do with it.
  // Here the first reply arrives in pieces; the second exchange then shows that no stray bytes
  // were left behind.
  server.Script(kTcp, 0, DetectServer::kSplit);
  auto result = Run(kTcp, Param("127.0.0.1", server.tcpPort(), 2));
  EXPECT_EQ(0, result->error);
  EXPECT_EQ("127.0.0.1", result->ip);
  ASSERT_EQ(2u, result->exchanges.size());
  ExpectAnswered(result->exchanges[0], 0);
  ExpectAnswered(result->exchanges[1], 1);
  ExpectTimesInOrder(*result);
}

// A bad second reply ends the detection with its code and the first
// exchange kept.
TEST_F(SocketDetectTest, TcpBadRepliesEndTheDetection) {
  const struct {
    DetectServer::Action action;
    int error;
  } cases[] = {
      {DetectServer::kClose, 6100006},
      {DetectServer::kTypeOne, 6100001},
      {DetectServer::kWrongId, 6100002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    DetectServer server;
    // Index 1 is the second request, so one good exchange comes before the bad reply.
    server.Script(kTcp, 1, c.action);
    auto result = Run(kTcp, Param("127.0.0.1", server.tcpPort(), 3));
    EXPECT_EQ(c.error, result->error);
    // The failed exchange is not listed, unlike a UDP request that timed out.
    ASSERT_EQ(1u, result->exchanges.size());
    ExpectAnswered(result->exchanges[0], 0);
    ExpectTimesInOrder(*result);
    // Two requests for three payloads: after the bad reply the third was not sent.
    EXPECT_EQ(2u, server.Requests(kTcp).size());
  }
}

TEST_F(SocketDetectTest, TcpEmptyAndOversizePayloads) {
  DetectServer server;
  // Nothing to send: done as soon as the connection stands.
  auto empty = Run(kTcp, Param("127.0.0.1", server.tcpPort(), 0));
  EXPECT_EQ(0, empty->error);
  EXPECT_TRUE(empty->exchanges.empty());
  EXPECT_TRUE(server.WaitForAccepted(1));  // it did connect

  // A payload whose packet would reach 2048 bytes ends the list.
  SocketDetectParam param = Param("127.0.0.1", server.tcpPort(), 3);
  // 2040 bytes of data plus the 8-byte packet header already make 2048, before any other field of
  // the request is counted.
  param.payloads[1].data.assign(2040, 'x');
  auto oversize = Run(kTcp, param);
  // Running into the oversize payload is no error. The detection ends normally with what it has,
  // and the third payload, though short, is not sent either.
  EXPECT_EQ(0, oversize->error);
  ASSERT_EQ(1u, oversize->exchanges.size());
  ExpectAnswered(oversize->exchanges[0], 0);
  EXPECT_EQ(1u, server.Requests(kTcp).size());
}

TEST_F(SocketDetectTest, TcpConnectFailures) {
  MisbehavingEndpoint refused(MisbehavingEndpoint::kRefuse);
  auto result = Run(kTcp, Param("127.0.0.1", refused.port(), 1));
  // The same code stands for a refused connection and for one that times out, as the next test
  // shows.
  EXPECT_EQ(1001004, result->error);
  EXPECT_TRUE(result->exchanges.empty());
  EXPECT_LE(result->resolveEnd, result->endTime);

  // No address at all.
  EXPECT_EQ(1000404, Run(kTcp, Param("gone.test", 9, 1))->error);
  // A name that does not resolve gives the same 1000404 for both transports, before any socket
  // matters.
  EXPECT_EQ(1000404, Run(kUdp, Param("gone.test", 9, 1))->error);
}

// Loopback drops the SYNs of a listener whose accept queue is full, so the
// connect only ends with the caller's time-out.
TEST_F(SocketDetectTest, TcpFullBacklogTimesOut) {
  MisbehavingEndpoint full(MisbehavingEndpoint::kFullBacklog);
  SocketDetectParam param = Param("127.0.0.1", full.port(), 1);
  param.connectTimeout = 300;
  auto result = Run(kTcp, param);
  EXPECT_EQ(1001004, result->error);
  // The cost includes the wait for a connect that fails. 290 instead of 300 leaves 10 ms of room
  // for timer and clock rounding.
  EXPECT_GE(result->cost, 290u);
  EXPECT_TRUE(result->exchanges.empty());
}

// ---------------------------------------------------------------------------
// UDP

TEST_F(SocketDetectTest, UdpUnansweredMiddleRequestComesLast) {
  DetectServer server("127.0.0.2");
  // Request 1 of 0 to 2 stays without a reply; its time-out does not stop the third from being
  // sent.
  server.Script(kUdp, 1, DetectServer::kNoReply);
  Outcomes outcomes;
  facade_->SetDetectReportCallback(outcomes.Report());
  SocketDetectParam param = Param("docs.test", server.udpPort(), 3);
  param.report = true;
  auto result = Run(kUdp, param);
  // The unanswered request does not count as an error because the last one was answered; with the
  // last one unanswered the detection ends with 6100004.
  EXPECT_EQ(0, result->error);
  EXPECT_EQ("docs.test", result->ip);
  EXPECT_EQ(static_cast<u32>(server.udpPort()), result->port);
  // UDP detections measure no cost, even when they succeed.
  EXPECT_EQ(0u, result->cost);
  ASSERT_EQ(3u, result->exchanges.size());
  ExpectAnswered(result->exchanges[0], 0);
  // Payload 2 sits at index 1: answered exchanges come first in sending order, and the unanswered
  // payload 1 moves to the end.
  ExpectAnswered(result->exchanges[1], 2);
  ExpectUnanswered(result->exchanges[2]);
  // Listed later but sent earlier, which identifies the last entry as the middle request.
  EXPECT_LE(result->exchanges[2].sendTime, result->exchanges[1].sendTime);

  // On the server's side the requests keep their original order; just the result list is
  // rearranged.
  const std::vector<DetectRequestRecord> requests = server.Requests(kUdp);
  ASSERT_EQ(3u, requests.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(1, requests[i].type);
    EXPECT_EQ(100u + i, requests[i].payloadTag);
    EXPECT_EQ(PayloadText(i), requests[i].payload);
  }
  EXPECT_TRUE(outcomes.reports().empty());  // UDP detections never report
}

TEST_F(SocketDetectTest, UdpRepliesThatDoNotCount) {
  const struct {
    const char* name;
    DetectServer::Action action;
    int error;
    // How many exchanges at the front of the list must be answered.
    size_t answered;
  } cases[] = {
      // The last request unanswered.
      {"no reply", DetectServer::kNoReply, 6100004, 1},
      // From the target's address but another port.
      {"other port", DetectServer::kOtherPort, 6100004, 1},
      // Broken datagrams before the good reply spoil nothing.
      {"junk first", DetectServer::kJunkFirst, 0, 2},
      {"wrong id", DetectServer::kWrongId, 6100002, 1},
      {"type one", DetectServer::kTypeOne, 6100001, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DetectServer server;
    // With two payloads, index 1 is the last request, so its fate decides the error of the whole
    // detection.
    server.Script(kUdp, 1, c.action);
    auto result = Run(kUdp, Param("127.0.0.1", server.udpPort(), 2));
    EXPECT_EQ(c.error, result->error);
    // Fatal, because the loop below indexes that many exchanges.
    ASSERT_LE(c.answered, result->exchanges.size());
    for (size_t i = 0; i < c.answered; ++i) {
      ExpectAnswered(result->exchanges[i], static_cast<int>(i));
    }
    if (c.error == 6100004) {
      // A time-out leaves its request in the list as an unanswered exchange, so there are two
      // entries. A reply with a wrong id or type ends the detection without an entry for that
      // request, which leaves one.
      ASSERT_EQ(2u, result->exchanges.size());
      ExpectUnanswered(result->exchanges[1]);
    } else {
      EXPECT_EQ(c.answered, result->exchanges.size());
    }
    ExpectTimesInOrder(*result);
  }
}

// Replies to the first of three requests that arrive while the second is in
// flight.
TEST_F(SocketDetectTest, UdpRepliesToAnEarlierRequest) {
  const struct {
    const char* name;
    DetectServer::Action action;
    int error;
    size_t answered;  // exchanges, all answered; else one unanswered
    size_t requests;
  } cases[] = {
      // The reply to a request that already timed out.
      {"late reply", DetectServer::kHoldUntilNext, 6100002, 0, 2},
      // A request that reached the server over two paths is answered twice:
      // the second answer is no reply to the request in flight.
      {"repeated reply", DetectServer::kTwice, 0, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DetectServer server;
    server.Script(kUdp, 0, c.action);
    auto result = Run(kUdp, Param("127.0.0.1", server.udpPort(), 3));
    EXPECT_EQ(c.error, result->error);
    if (c.answered == 0) {
      // Request 0 times out and is listed as unanswered. Its reply then arrives while request 1 is
      // in flight, does not match, and ends the detection with 6100002 before request 2 is sent.
      ASSERT_EQ(1u, result->exchanges.size());
      ExpectUnanswered(result->exchanges[0]);
    } else {
      // The second answer to request 0 also carries an old id, but that request was already
      // answered, so it is passed over and all three exchanges complete.
      ASSERT_EQ(c.answered, result->exchanges.size());
      for (size_t i = 0; i < c.answered; ++i) {
        ExpectAnswered(result->exchanges[i], static_cast<int>(i));
      }
    }
    ExpectTimesInOrder(*result);
    // The server records on a thread of its own.
    EXPECT_TRUE(server.WaitForRequests(kUdp, c.requests));
    // The exact count matters for the late reply: two requests and not three show that the
    // detection stopped there.
    EXPECT_EQ(c.requests, server.Requests(kUdp).size());
  }
}

TEST_F(SocketDetectTest, UdpEmptyPayloadListSendsNothing) {
  DetectServer server;
  auto result = Run(kUdp, Param("127.0.0.1", server.udpPort(), 0));
  // Having nothing to send counts as success, as with TCP, but without a connection there is no
  // trace at the server at all.
  EXPECT_EQ(0, result->error);
  EXPECT_TRUE(result->exchanges.empty());
  EXPECT_TRUE(server.Requests(kUdp).empty());
}

// ---------------------------------------------------------------------------
// IPv6

TEST_F(SocketDetectTest, DetectionsOverIpv6Loopback) {
  // For this target Param clears useDNS, so the fake DNS needs no entry for it.
  DetectServer server("::1");
  auto tcp = Run(kTcp, Param("::1", server.tcpPort(), 2));
  EXPECT_EQ(0, tcp->error);
  EXPECT_EQ("::1", tcp->ip);
  EXPECT_EQ(2u, tcp->exchanges.size());
  auto udp = Run(kUdp, Param("::1", server.udpPort(), 2));
  EXPECT_EQ(0, udp->error);
  ASSERT_EQ(2u, udp->exchanges.size());
  ExpectAnswered(udp->exchanges[1], 1);
}

// ---------------------------------------------------------------------------
// Orchestration

TEST_F(SocketDetectTest, TcpDuplicateStopAndRestart) {
  mivo_testing::LogCapture log;
  DetectServer server;
  // Without a reply the first detection keeps running and holds its key while the second start
  // arrives.
  server.Script(kTcp, 0, DetectServer::kNoReply);
  Outcomes outcomes;
  const SocketDetectParam param = Param("127.0.0.1", server.tcpPort(), 1);
  const u32 first = facade_->StartTCPDetect(param, outcomes.Function());
  const u32 second = facade_->StartTCPDetect(param, outcomes.Function());
  ASSERT_TRUE(outcomes.WaitFor(1));
  ASSERT_TRUE(server.WaitForRequests(kTcp, 1));  // the first goes on
  auto results = outcomes.results();
  // The first result to arrive is the refusal of the second start. Duplicates have a code per
  // kind: 1001010 for TCP, 1001009 for UDP and 1001005 for HTTP.
  EXPECT_EQ(second, results[0]->seq);
  EXPECT_EQ(1001010, results[0]->error);
  EXPECT_EQ("", results[0]->ip);
  const std::string key = "127.0.0.1:" + std::to_string(server.tcpPort());
  bool logged = false;
  for (const auto& line : log.lines_of(1)) {
    logged |= line.module == "NetDetectImpl" &&
              line.message() ==
                  "[NetDetectorImpl::StartTCPDetect] already have the request " +
                      key;
  }
  EXPECT_TRUE(logged);

  // A stop ends it silently and lets its connection go.
  facade_->StopTCPDetect(first + 1000);  // matches nothing
  facade_->StopUDPDetect(first);         // another kind
  Flush();
  // Checked after the Flush, when both stops have been handled: neither may have closed the
  // connection.
  EXPECT_EQ(0, server.ClosedByClient());
  facade_->StopTCPDetect(first);
  ASSERT_TRUE(server.WaitForClosedByClient(1));
  Flush();
  // Still the one refusal from before, so the stopped detection has delivered nothing.
  EXPECT_EQ(1u, outcomes.results().size());

  // The key is free again, and free again after a completion.
  for (int run = 0; run < 2; ++run) {
    // The script covered request 0 alone, so these runs are answered. The first shows that the
    // stop released the key, the second that a normal end does too.
    auto result = Run(kTcp, param);
    EXPECT_EQ(0, result->error);
    EXPECT_EQ(1u, result->exchanges.size());
  }
}

TEST_F(SocketDetectTest, UdpDuplicateIsRefusedWhileTheFirstRuns) {
  DetectServer server;
  server.Script(kUdp, 0, DetectServer::kNoReply);
  Outcomes outcomes;
  const SocketDetectParam param = Param("127.0.0.1", server.udpPort(), 1);
  const u32 first = facade_->StartUDPDetect(param, outcomes.Function());
  const u32 second = facade_->StartUDPDetect(param, outcomes.Function());
  // Two results without any stop: a UDP request without a reply times out by itself. The refusal
  // comes first, the time-out of the first detection after it.
  ASSERT_TRUE(outcomes.WaitFor(2));
  auto results = outcomes.results();
  EXPECT_EQ(second, results[0]->seq);
  EXPECT_EQ(1001009, results[0]->error);
  EXPECT_EQ(first, results[1]->seq);
  EXPECT_EQ(6100004, results[1]->error);

  // This is the server's second request, which is not scripted to stay silent, so the freed key
  // leads to a normal answer.
  auto again = Run(kUdp, param);
  EXPECT_EQ(0, again->error);
  EXPECT_EQ(1u, again->exchanges.size());
}

TEST_F(SocketDetectTest, UnInitEndsRunningDetectionsWithoutResults) {
  DetectServer server;
  server.Script(kTcp, 0, DetectServer::kNoReply);
  server.Script(kUdp, 0, DetectServer::kNoReply);
  Outcomes outcomes;
  facade_->Init();
  facade_->StartTCPDetect(Param("127.0.0.1", server.tcpPort(), 1),
                          outcomes.Function());
  facade_->StartUDPDetect(Param("127.0.0.1", server.udpPort(), 1),
                          outcomes.Function());
  // Waiting until both requests have reached the server makes sure that the shutdown meets
  // detections in flight and not ones still starting.
  ASSERT_TRUE(server.WaitForRequests(kTcp, 1));
  ASSERT_TRUE(server.WaitForRequests(kUdp, 1));
  facade_->UnInit();
  // A closed connection can be observed for TCP alone; for UDP the test relies on no result
  // arriving.
  ASSERT_TRUE(server.WaitForClosedByClient(1));
  Flush();
  EXPECT_TRUE(outcomes.results().empty());
}

// Dropping the orchestrator with detections in flight ends them on "net".
TEST_F(SocketDetectTest, DroppedOrchestratorClosesItsConnections) {
  DetectServer server;
  server.Script(kTcp, 0, DetectServer::kNoReply);
  Outcomes outcomes;
  facade_->StartTCPDetect(Param("127.0.0.1", server.tcpPort(), 1),
                          outcomes.Function());
  ASSERT_TRUE(server.WaitForRequests(kTcp, 1));
  // The facade has to let go of the orchestrator before impl_ is reset, or that reset would not
  // drop the last reference.
  facade_->SetDetector(previous_);
  impl_.reset();
  ASSERT_TRUE(server.WaitForClosedByClient(1));
  Flush();
  EXPECT_TRUE(outcomes.results().empty());
}

// ---------------------------------------------------------------------------
// The detectors on their own

class DetectorLifetimeTest : public ::testing::Test {
 protected:
  DetectorLifetimeTest() : base_(std::make_shared<BaseImpl>()) {}
  // Runs fn on "net" and waits for it, because these tests drive the detectors directly, without
  // the orchestrator that would bring them there. The wait is also what lets the lambdas capture
  // locals by reference.
  void OnNet(std::function<void()> fn) {
    ASSERT_TRUE(
        base_->GetQueueRunner()->SendAndWait(fn, base_->GetNetTask(), 5000));
  }
  std::shared_ptr<BaseImpl> base_;
};

// Destroyed while its request waits: socket closed, timer killed, no call.
TEST_F(DetectorLifetimeTest, DetectorsDestroyedMidFlightNeverCall) {
  DetectServer server;
  server.Script(kTcp, 0, DetectServer::kNoReply);
  server.Script(kUdp, 0, DetectServer::kNoReply);
  // Atomic, since a call would come from "net" while the test thread reads the count.
  std::atomic<int> calls{0};
  std::shared_ptr<TCPDetector> tcp;
  std::shared_ptr<UDPDetector> udp;
  FakeDetectServices fake;
  fake.Answer("127.0.0.1", "127.0.0.1");
  OnNet([&] {
    tcp = std::make_shared<TCPDetector>(fake.Services().dnsResolve);
    udp = std::make_shared<UDPDetector>(fake.Services().dnsResolve);
    // Just the payload list is used; the target and port given here go nowhere.
    const auto payloads = Param("x", 1, 1).payloads;
    EXPECT_TRUE(tcp->StartTCPDetect(
        1, "127.0.0.1", server.tcpPort(), true, 3000, payloads,
        [&](std::shared_ptr<TCPDetectorResult>) { ++calls; }));
    EXPECT_TRUE(udp->StartUDPDetect(
        2, "127.0.0.1", server.udpPort(), true, 0, payloads,
        [&](std::shared_ptr<UDPDetectorResult>) { ++calls; }));
  });
  // Both requests must be out before the detectors go, otherwise the test would not meet them
  // waiting for a reply.
  ASSERT_TRUE(server.WaitForRequests(kTcp, 1));
  ASSERT_TRUE(server.WaitForRequests(kUdp, 1));
  OnNet([&] {
    // Released on the thread that started them, where their sockets and timers are handled, so no
    // event can run in the middle of the destruction.
    tcp.reset();
    udp.reset();
  });
  ASSERT_TRUE(server.WaitForClosedByClient(1));
  // One more round through "net" gives any step left behind by the detectors the chance to run
  // before the calls are counted.
  OnNet([] {});
  EXPECT_EQ(0, calls.load());

  // Starts that are refused call nothing either.
  OnNet([&] {
    // The extra parentheses keep this from being read as the declaration of a function.
    TCPDetector refusedTcp((DetectDnsResolve()));
    UDPDetector refusedUdp((DetectDnsResolve()));
    // Takes the common result type, so one lambda serves both the TCP and the UDP start.
    auto count = [&](std::shared_ptr<SocketDetectorResult>) { ++calls; };
    EXPECT_FALSE(refusedTcp.StartTCPDetect(1, "", 9, false, 0, {}, count));
    EXPECT_FALSE(refusedUdp.StartUDPDetect(1, "127.0.0.1", 0, false, 0, {},
                                           count));
  });
  EXPECT_EQ(0, calls.load());
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
