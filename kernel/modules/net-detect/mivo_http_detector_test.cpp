// The HTTP detector with a scripted DNS front end and engine: which address
// and port the request is pinned to, what it sends, and what the completion
// learns.
#include "kernel/modules/net-detect/mivo_http_detector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/modules/net-detect/mivo_net_detect_fakes_testing.h"
#include "rapidjson/document.h"
#include "testing/mivolog_capture.h"
#include "testing/netns/mivo_netns.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::LogCapture;
using testing::FakeDetectServices;

// Compares the whole message, not a part of it, so a line with extra text, such as a query string
// left in a URL, does not count as found.
bool HasLine(const LogCapture& log, const std::string& module,
             const std::string& message) {
  for (const auto& line : log.lines_of(1)) {
    if (line.module == module && line.message() == message) return true;
  }
  return false;
}

// Runs the detector against the scripted services on the test's own thread. Requests stay pending
// until a test runs their set-up or finish through the fake, so results can be collected in a
// plain vector without a lock. The fake is a member because the services handed to each detector
// point back to it and must not outlive it.
class HttpDetectorTest : public ::testing::Test {
 protected:
  std::shared_ptr<HTTPDetector> MakeDetector() {
    return std::make_shared<HTTPDetector>(fake.Services());
  }
  HTTPDetector::Completion Record() {
    return [this](std::shared_ptr<HTTPDetectorResult> result) {
      results.push_back(result);
    };
  }

  FakeDetectServices fake;
  std::vector<std::shared_ptr<HTTPDetectorResult>> results;
};

// Two addresses are scripted for the same host, and the set-up must pin the first. The upper-case
// scheme gets port 80 because the detector compares "https" by exact case.
TEST_F(HttpDetectorTest, PinsTheFirstAddressAndThePortOfTheUrl) {
  fake.Answer("docs.test", "127.0.0.2");
  fake.Answer("docs.test", "127.0.0.9");
  struct Case {
    const char* url;
    u32 portArgument;
    u16 port;
  } cases[] = {
      {"https://docs.test/ping", 0, 443},
      {"http://docs.test/ping", 0, 80},
      {"HTTPS://docs.test/ping", 0, 80},
      // The port argument changes nothing; a port in the URL does.
      {"https://docs.test/ping", 8443, 443},
      {"https://docs.test:9443/ping", 0, 9443},
  };
  // Counts requests, not detectors: the fake is shared by the whole test, so the detector of round
  // i has its request at index i.
  size_t i = 0;
  for (const Case& c : cases) {
    auto detector = MakeDetector();
    ASSERT_TRUE(detector->StartHTTPDetect(7, c.url, true, "", c.portArgument,
                                          false, Record()));
    testing::SetupOutcome setup = fake.RunSetup(i);
    EXPECT_EQ(0u, setup.code);
    EXPECT_EQ("127.0.0.2", setup.connectIp) << c.url;
    EXPECT_EQ(c.port, setup.connectPort) << c.url;
    // A single try, without response headers.
    EXPECT_EQ(1u, fake.Request(i).options.maxRetryTimes);
    EXPECT_FALSE(fake.Request(i).options.needResponseHeaders);
    ++i;
  }
  // 2000 is the detector's own DNS wait, not the transfer time-out.
  EXPECT_EQ(2000, fake.lastTimeoutMs());
  EXPECT_TRUE(fake.lastHttps());
  // Only set-ups were run and no request was finished, so no completion may have been called.
  EXPECT_TRUE(results.empty());
}

TEST_F(HttpDetectorTest, LogsTheStartAndTheDestruction) {
  LogCapture log;
  // With an address scripted the start reaches the engine, so the fake still holds both callbacks
  // when the detector goes out of scope.
  fake.Answer("docs.test", "127.0.0.2");
  {
    // The inner scope drops the only strong pointer. The destructor's line appears only if the
    // recorded callbacks do not keep the detector alive. The URL carries a query string that the
    // expected start line lacks.
    auto detector = MakeDetector();
    detector->StartHTTPDetect(1, "https://docs.test/ping?token=secret", true,
                              "", 8443, false, Record());
  }
  EXPECT_TRUE(HasLine(log, "HttpDetect",
                      "[HTTPDetector::StartHTTPDetect] detectUrl "
                      "https://docs.test/ping uPort=8443"));
  EXPECT_TRUE(HasLine(log, "HttpDetect", "[HTTPDetector::~HTTPDetector]"));
}

// No answer is scripted for the host, so the fake returns an empty DNS result. The start still
// counts as accepted: it returns true, and the completion has already run when it returns, with
// the port of the URL filled in.
TEST_F(HttpDetectorTest, HostWithoutAddressEndsAtOnce) {
  LogCapture log;
  auto detector = MakeDetector();
  EXPECT_TRUE(detector->StartHTTPDetect(3, "https://gone.test/ping", true, "",
                                        0, false, Record()));
  EXPECT_TRUE(HasLine(log, "HttpDetect",
                      "[HTTPDetector::StartHTTPDetect] cannot get domain "
                      "gone.test dns info"));
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ(3u, results[0]->seq);
  EXPECT_EQ(1000404, results[0]->error);
  EXPECT_EQ(443u, results[0]->port);
  EXPECT_GE(results[0]->endTime, results[0]->startTime);
  EXPECT_EQ(0u, fake.RequestCount());
}

TEST_F(HttpDetectorTest, RefusedStartsCallNothing) {
  LogCapture log;
  auto detector = MakeDetector();
  // No "://": GetBaseUrl says why, nothing is resolved.
  EXPECT_FALSE(detector->StartHTTPDetect(1, "docs.test/ping", true, "", 0,
                                         false, Record()));
  // Searched by substring, unlike HasLine, because only part of the helper's message matters here.
  bool utilLogged = false;
  for (const auto& line : log.lines_of(1)) {
    if (line.module == "util" &&
        line.message().find("invalid url: docs.test/ping") !=
            std::string::npos) {
      utilLogged = true;
    }
  }
  EXPECT_TRUE(utilLogged);
  EXPECT_TRUE(fake.resolved().empty());

  EXPECT_FALSE(detector->StartHTTPDetect(1, "", true, "", 0, false, Record()));
  EXPECT_FALSE(detector->StartHTTPDetect(1, "https://docs.test/ping", true, "",
                                         0, false, nullptr));

  // The engine refusing the request: no completion either.
  fake.Answer("docs.test", "127.0.0.2");
  // The fake cannot be switched back, so this case has to come last. The host is given an address
  // first, otherwise the start would end with 1000404 before reaching the engine.
  fake.RefuseRequests();
  EXPECT_FALSE(detector->StartHTTPDetect(1, "https://docs.test/ping", true, "",
                                         0, false, Record()));
  EXPECT_TRUE(results.empty());
}

// An exchange needs both a POST and error 0. The row with 1300500 shows a failed POST leaving the
// list empty, while the plain GET shows that success alone is not enough.
TEST_F(HttpDetectorTest, OutcomeAndExchanges) {
  fake.Answer("docs.test", "127.0.0.2");
  struct Case {
    bool postJson;
    u32 error;
    size_t exchanges;
  } cases[] = {
      {false, 0, 0},        // a GET never records an exchange
      {true, 0, 1},         // a POST answered with 200 records the reply
      {true, 1300500, 0},   // any other outcome records nothing
      {false, 1200007, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    // Cleared each round so that the size check below counts this round's completion only.
    results.clear();
    // Has to live until Finish is called, as the finish callback does nothing once its detector is
    // gone.
    auto detector = MakeDetector();
    ASSERT_TRUE(detector->StartHTTPDetect(9, "https://docs.test/ping", true, "",
                                          0, cases[i].postJson, Record()));
    fake.Finish(i, cases[i].error, "{\"ok\":1}");
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(static_cast<int>(cases[i].error), results[0]->error);
    EXPECT_EQ("127.0.0.2", results[0]->ip);
    // 1000 and 1005 are the fixed times the fake puts into every scripted answer, which shows that
    // the detector copies them instead of measuring the lookup itself.
    EXPECT_EQ(1000u, results[0]->resolveStart);
    EXPECT_EQ(1005u, results[0]->resolveEnd);
    ASSERT_EQ(cases[i].exchanges, results[0]->exchanges.size()) << i;
    if (cases[i].exchanges) {
      EXPECT_EQ(0, results[0]->exchanges[0].code);
      EXPECT_EQ("{\"ok\":1}", results[0]->exchanges[0].payload);
      EXPECT_GE(results[0]->exchanges[0].recvTime,
                results[0]->exchanges[0].sendTime);
    }
  }
}

TEST_F(HttpDetectorTest, JsonBodyIdentifiesTheClient) {
  ConnectionAppInfo info;
  // Above the signed 32-bit maximum of 2147483647, so writing the id as a signed number would show
  // up as a negative value.
  info.appId = 4000000000u;
  info.bizType = 3;
  info.env = 2;
  info.idName = "room \"7\"";
  const std::string body = HTTPDetector::BuildJsonBody(info);
  // Only the start of the text is compared, since reqid differs on each call. This also fixes the
  // order of the keys and the escaping of the quotes in the name.
  EXPECT_EQ(0u, body.find("{\"appid\":4000000000,\"biz_type\":3,\"mode\":2,"
                          "\"id_name\":\"room \\\"7\\\"\",\"reqid\":\""))
      << body;
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(body.c_str()).HasParseError());
  const std::string reqid = doc["reqid"].GetString();
  EXPECT_NE(std::string::npos, reqid.find('-'));
  // The text belongs to the temporary document, which lives until the end of the full expression,
  // so the comparison is done before it is freed.
  EXPECT_NE(reqid, rapidjson::Document()
                       .Parse(HTTPDetector::BuildJsonBody(info).c_str())["reqid"]
                       .GetString());

  // The default identity: 0, 0, 1 and an empty name.
  EXPECT_EQ(0u, HTTPDetector::BuildJsonBody(ConnectionAppInfo())
                    .find("{\"appid\":0,\"biz_type\":0,\"mode\":1,"
                          "\"id_name\":\"\",\"reqid\":"));
}

// BuildJsonBody always writes an object, so the body is never empty and the set-up takes its POST
// branch; the code checked here is what SetPostData returned.
TEST_F(HttpDetectorTest, PostSetupSendsTheJsonBody) {
  fake.Answer("docs.test", "127.0.0.2");
  auto detector = MakeDetector();
  ASSERT_TRUE(detector->StartHTTPDetect(1, "https://docs.test/ping", true, "",
                                        0, true, Record()));
  EXPECT_EQ(0u, fake.RunSetup(0).code);
}

TEST_F(HttpDetectorTest, DroppedDetectorNeverLearnsTheOutcome) {
  fake.Answer("docs.test", "127.0.0.2");
  auto detector = MakeDetector();
  ASSERT_TRUE(detector->StartHTTPDetect(1, "https://docs.test/ping", true, "",
                                        0, false, Record()));
  // Drops the last strong pointer while the request is pending. The finish callback's weak pointer
  // can then no longer be locked, and it returns without calling the completion.
  detector.reset();
  fake.Finish(0, 0);
  EXPECT_TRUE(results.empty());
}

TEST_F(HttpDetectorTest, SystemResolverPathUsesTheHostArgument) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  // The system resolver answers only families the machine has a
  // non-loopback address of.
  mivo::testing::VethPair veth;
  ASSERT_TRUE(veth.Create());
  ASSERT_TRUE(veth.AddAddress("192.0.2.1/24"));
  ASSERT_TRUE(veth.SetUp());
  LogCapture log;
  auto detector = MakeDetector();
  // The URL's host is not used without the DNS front end.
  ASSERT_TRUE(detector->StartHTTPDetect(1, "http://other.test/ping", false,
                                        mivo::testing::kBackupHost, 0, false,
                                        Record()));
  // The DNS front end must not be asked on this path, not even for the URL's host.
  EXPECT_TRUE(fake.resolved().empty());
  testing::SetupOutcome setup = fake.RunSetup(0);
  EXPECT_EQ("127.0.0.3", setup.connectIp);
  EXPECT_EQ(80, setup.connectPort);

  // Unlike the DNS path, this one returns false although the completion has run.
  EXPECT_FALSE(detector->StartHTTPDetect(2, "http://other.test/ping", false,
                                         "nothing.test", 0, false, Record()));
  // The first request was never finished, so the only result is that of the failed lookup.
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ(1000404, results[0]->error);
  EXPECT_TRUE(HasLine(log, "HttpDetect",
                      "[HTTPDetector::StartHTTPDetect] cannot get domain "
                      "nothing.test dns info"));
  // Still the one from the first start: a failed lookup never reaches the engine.
  EXPECT_EQ(1u, fake.RequestCount());
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
