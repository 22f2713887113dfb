// The detection orchestrator on a "net" thread of its own, with a scripted
// DNS front end and engine: keys and duplicates, results, reports, stops
// and shutdown.
#include "kernel/modules/net-detect/mivo_net_detector_impl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/mivo_base_impl.h"
#include "kernel/modules/net-detect/mivo_net_detect_fakes_testing.h"
#include "testing/mivo_thread_limit_testing.h"
#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::LogCapture;
using testing::FakeDetectServices;

// Results delivered to result functions, from whichever thread.
class Results {
 public:
  // The lambda captures this, so a Results object must stay alive for as long as a detection may
  // still call the function it was given.
  NetDetectResultFunction Function() {
    return [this](std::shared_ptr<MivoNetDetectResult> result) {
      std::lock_guard<std::mutex> hold(mutex_);
      results_.push_back(result);
    };
  }
  // Hands out a copy taken under the lock, so a test can index it while further results arrive. A
  // copy does not grow: after another Flush a test has to call Get again.
  std::vector<std::shared_ptr<MivoNetDetectResult>> Get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return results_;
  }

 private:
  // Mutable because Get is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MivoNetDetectResult>> results_;
};

// A port left at 0 gives the detection no port of its own; for an https URL the result then
// carries 443.
HTTPDetectParam Param(const std::string& url, bool useDNS, u32 port = 0) {
  HTTPDetectParam param;
  param.url = url;
  param.useDNS = useDNS;
  param.host = "localhost";  // for the system resolver (useDNS clear)
  param.port = port;
  return param;
}

class NetDetectorImplTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so fake_ exists before its Services() go to the
  // detector. The one scripted name is docs.test; a lookup of any other name, such as gone.test,
  // ends in 1000404.
  NetDetectorImplTest()
      : base_(std::make_shared<BaseImpl>()),
        detector_(std::make_shared<NetDetectorImpl>(base_, fake_.Services())) {
    fake_.Answer("docs.test", "127.0.0.2");
  }
  // The reference is dropped before the Flush, so steps that the detector's end puts on "net" run
  // while base_ and fake_ still exist.
  ~NetDetectorImplTest() override {
    detector_.reset();
    Flush();
  }

  // Every step posted to "net" before has run.
  void Flush() {
    // An empty task works as a marker: once it has run, the tasks queued ahead of it have too.
    // ASSERT_TRUE needs a void function and returns from Flush alone, so after a time-out the
    // calling test carries on, marked as failed.
    ASSERT_TRUE(base_->GetQueueRunner()->SendAndWait([] {},
                                                    base_->GetNetTask(), 5000));
  }

  // Compares the whole message, not a part of it, so a change in wording or in a logged error
  // number fails the test.
  bool Logged(const LogCapture& log, const std::string& message) {
    for (const auto& line : log.lines_of(1)) {
      if (line.module == "NetDetectImpl" && line.message() == message) {
        return true;
      }
    }
    return false;
  }

  // Declared ahead of detector_ so that it is built earlier and destroyed later than the detector
  // using its services.
  FakeDetectServices fake_;
  std::shared_ptr<BaseImpl> base_;
  std::shared_ptr<NetDetectorImpl> detector_;
};

// Starts one detection of each kind in a process that may start no further
// thread, so "net" cannot run; exits with 0 when every start was refused.
void StartDetectionsOutOfThreadsAndExit() {
  // The limit comes before BaseImpl and the detector are built, so neither can have a thread
  // running already. Exit code 3 marks a limit that could not be set, apart from 5 for a start
  // that was accepted.
  if (!ForbidFurtherThreads()) _exit(3);
  FakeDetectServices fake;
  auto detector = std::make_shared<NetDetectorImpl>(
      std::make_shared<BaseImpl>(), fake.Services());
  // Target and port are filled in so that the socket starts are not refused for their parameters:
  // port 0, for one, is a reason for refusal by itself.
  SocketDetectParam socket;
  socket.target = "127.0.0.1";
  socket.port = 9;
  // A real function, though it does nothing, because a socket start without one is refused
  // whatever the state of "net".
  const NetDetectResultFunction unused =
      [](std::shared_ptr<MivoNetDetectResult>) {};
  const u32 http = detector->StartHTTPDetect(
      Param("http://127.0.0.1:9/ping", false), unused);
  const u32 tcp = detector->StartTCPDetect(socket, unused);
  const u32 udp = detector->StartUDPDetect(socket, unused);
  // A start returns 0 when refused, else the detection's sequence number. _exit skips destructors
  // and exit handlers, so nothing is torn down in a process whose "net" cannot run.
  _exit(http == 0 && tcp == 0 && udp == 0 ? 0 : 5);
}

// A detection accepted while "net" cannot run would never be answered: the
// start is refused instead.
TEST(NetDetectorImplThreadsTest, StartsAreRefusedWhenNetCannotRun) {
  // The "threadsafe" style runs the test binary anew for the child instead of only forking, so the
  // child does not begin as a copy of a process with threads, and the thread limit ends with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartDetectionsOutOfThreadsAndExit(),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(NetDetectorImplTest, HttpKeys) {
  // The port belongs to the key only when useDNS is set. With port 7 the same URL gives the bare
  // URL in the first case and the URL plus ":7" in the second.
  EXPECT_EQ("https://a.test/ping",
            NetDetectorImpl::HTTPKey(Param("https://a.test/ping", false, 7)));
  EXPECT_EQ("https://a.test/ping:7",
            NetDetectorImpl::HTTPKey(Param("https://a.test/ping", true, 7)));
}

TEST_F(NetDetectorImplTest, ResultReachesTheCallerAndTheReport) {
  LogCapture log;
  Results results;
  std::vector<std::shared_ptr<MivoDetectReportInfo>> reports;
  // The vector has no lock, so the test reads it only after a Flush has let the delivery run.
  detector_->SetDetectReportCallback(
      [&reports](std::shared_ptr<MivoDetectReportInfo> info) {
        reports.push_back(info);
      });
  HTTPDetectParam param = Param("https://docs.test/ping", true);
  param.report = true;
  // This start is refused on the spot with 0 and delivers no result either: the single result
  // counted further down belongs to the second start.
  EXPECT_EQ(0u, detector_->StartHTTPDetect(Param("", true), results.Function()));
  const u32 seq = detector_->StartHTTPDetect(param, results.Function());
  ASSERT_NE(0u, seq);
  Flush();
  // Fatal on a wrong count, because Finish(0, ...) below needs request 0 to exist. The request
  // stays open until then, so no result may have come yet.
  ASSERT_EQ(1u, fake_.RequestCount());
  EXPECT_TRUE(results.Get().empty());

  fake_.Finish(0, 1300500);  // on the test thread, as if on "hc"
  Flush();
  auto got = results.Get();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(seq, got[0]->seq);
  EXPECT_EQ(1300500, got[0]->error);
  EXPECT_EQ("127.0.0.2", got[0]->ip);
  // The parameter's port was 0, so 443 comes from the https scheme, just as the address comes from
  // the scripted DNS answer and not from the URL.
  EXPECT_EQ(443u, got[0]->port);
  // For HTTP the cost is exactly end minus start. TCP detections promise no more than a cost
  // within that span, and UDP ones report 0.
  EXPECT_EQ(got[0]->endTime - got[0]->startTime, got[0]->cost);
  ASSERT_EQ(1u, reports.size());
  // Kind 1 stands for HTTP in reports; a TCP detection reports kind 0.
  EXPECT_EQ(1u, reports[0]->kind);
  EXPECT_EQ("https://docs.test/ping", reports[0]->target);
  EXPECT_EQ(1300500, reports[0]->error);
  EXPECT_EQ("127.0.0.2", reports[0]->ip);
  EXPECT_TRUE(Logged(log,
                     "[NetDetectorImpl::NotifyHTTPDetectResult] detectUrl: "
                     "https://docs.test/ping, error: 1300500"));
}

TEST_F(NetDetectorImplTest, EmptyResultFunctionStillRunsTheRequest) {
  LogCapture log;
  // HTTP starts accept an empty result function, unlike the UDP start in RefusedSocketStarts. With
  // nobody to call, the log line is what shows that the detection ran to its end.
  ASSERT_NE(0u, detector_->StartHTTPDetect(Param("https://docs.test/ping", true),
                                           NetDetectResultFunction()));
  Flush();
  ASSERT_EQ(1u, fake_.RequestCount());
  fake_.Finish(0, 0);
  Flush();
  EXPECT_TRUE(Logged(log,
                     "[NetDetectorImpl::NotifyHTTPDetectResult] detectUrl: "
                     "https://docs.test/ping, error: 0"));
}

TEST_F(NetDetectorImplTest, DuplicatesAreRefusedWhileTheFirstRuns) {
  LogCapture log;
  Results results;
  const u32 first = detector_->StartHTTPDetect(
      Param("https://docs.test/ping", false), results.Function());
  // The duplicate is not refused by the return value: the start hands out a sequence number, and
  // the refusal follows as a result with that number and error 1001005.
  const u32 second = detector_->StartHTTPDetect(
      Param("https://docs.test/ping", false), results.Function());
  Flush();
  ASSERT_EQ(1u, fake_.RequestCount());
  auto got = results.Get();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(second, got[0]->seq);
  EXPECT_EQ(1001005, got[0]->error);
  EXPECT_TRUE(
      Logged(log, "[NetDetectorImpl::StartHTTPDetect] already start the detect"));

  fake_.Finish(0, 0);
  Flush();
  got = results.Get();
  ASSERT_EQ(2u, got.size());
  // The first detection's result comes second, since the refusal did not have to wait for a
  // request to finish.
  EXPECT_EQ(first, got[1]->seq);
  EXPECT_EQ(0, got[1]->error);

  // Once it ended, the same key runs again.
  detector_->StartHTTPDetect(Param("https://docs.test/ping", false),
                             results.Function());
  Flush();
  EXPECT_EQ(2u, fake_.RequestCount());
}

// The two starts differ in nothing but the port. With useDNS clear they would share one key and
// the second would be refused as a duplicate.
TEST_F(NetDetectorImplTest, PortsMakeSeparateKeysWithDns) {
  Results results;
  detector_->StartHTTPDetect(Param("https://docs.test/ping", true, 0),
                             results.Function());
  detector_->StartHTTPDetect(Param("https://docs.test/ping", true, 1),
                             results.Function());
  Flush();
  EXPECT_EQ(2u, fake_.RequestCount());
  EXPECT_TRUE(results.Get().empty());
}

TEST_F(NetDetectorImplTest, DetectorsThatDoNotStartReportIt) {
  Results results;
  // No address: the detector's own 1000404.
  const u32 gone = detector_->StartHTTPDetect(
      Param("https://gone.test/ping", true), results.Function());
  // No host in the URL: the detector did not start.
  const u32 bad = detector_->StartHTTPDetect(Param("gone.test/ping", true),
                                             results.Function());
  // No Finish is needed here: both detections fail on "net" by themselves, in the order they were
  // started.
  Flush();
  auto got = results.Get();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(gone, got[0]->seq);
  EXPECT_EQ(1000404, got[0]->error);
  EXPECT_EQ(bad, got[1]->seq);
  EXPECT_EQ(1001006, got[1]->error);
  EXPECT_EQ("", got[1]->ip);
}

TEST_F(NetDetectorImplTest, StoppedDetectionsReportNothing) {
  Results results;
  const u32 seq = detector_->StartHTTPDetect(
      Param("https://docs.test/ping", true), results.Function());
  Flush();
  // A stop has to match both the number and the kind. Neither of these two does, so the detection
  // goes on and its result still arrives after Finish.
  detector_->StopHTTPDetect(seq + 1000);  // matches nothing
  detector_->StopTCPDetect(seq);          // another kind
  Flush();
  fake_.Finish(0, 0);
  Flush();
  ASSERT_EQ(1u, results.Get().size());

  detector_->StartHTTPDetect(Param("https://docs.test/ping", true),
                             results.Function());
  Flush();
  // The second start's return value was not kept; the test relies on numbers rising by one per
  // start, so the running detection is the first result's number plus one.
  detector_->StopHTTPDetect(results.Get()[0]->seq + 1);
  Flush();
  // Request indexes run on through the test, so 1 is the second request. It finishes after the
  // stop, and its completion must no longer reach the caller.
  fake_.Finish(1, 0);
  Flush();
  EXPECT_EQ(1u, results.Get().size());
}

TEST_F(NetDetectorImplTest, UnInitEndsDetectionsWithoutResults) {
  LogCapture log;
  Results results;
  detector_->Init();
  detector_->StartHTTPDetect(Param("https://docs.test/ping", true),
                             results.Function());
  Flush();
  detector_->UnInit();
  Flush();
  // The request completes after the shutdown, which checks that a late completion is dropped and
  // not delivered.
  fake_.Finish(0, 0);
  Flush();
  EXPECT_TRUE(results.Get().empty());
  EXPECT_TRUE(Logged(log, "[NetDetectorImpl::UnInit] begin"));
  EXPECT_TRUE(Logged(log, "[NetDetectorImpl::UnInit] enter"));
}

// Refused socket starts post nothing; the runs themselves are covered with
// a detection server in the socket detection tests.
TEST_F(NetDetectorImplTest, RefusedSocketStarts) {
  LogCapture log;
  Results results;
  SocketDetectParam param;
  param.target = "docs.test";
  param.port = 0;
  EXPECT_EQ(0u, detector_->StartTCPDetect(param, results.Function()));
  EXPECT_TRUE(
      Logged(log, "[NetDetectorImpl::StartTCPDetect] target docs.test, port 0"));
  // With port 9 the parameters are acceptable, which leaves the missing result function as the
  // reason for this refusal.
  param.port = 9;
  EXPECT_EQ(0u, detector_->StartUDPDetect(param, NetDetectResultFunction()));
  EXPECT_TRUE(Logged(
      log, "[NetDetectorImpl::StartUDPDetect] detect callback is nullptr"));

  EXPECT_EQ(0u, detector_->StartUDPDetect(SocketDetectParam(),
                                          results.Function()));
  // Without this Flush the check for no results could pass simply because a posted refusal had not
  // run yet.
  Flush();
  EXPECT_TRUE(results.Get().empty());
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
