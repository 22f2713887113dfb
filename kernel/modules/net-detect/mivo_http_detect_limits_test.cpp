// HTTP detections against servers that never finish or send too much, with
// the real HTTP engine in the private network: a detection ends within its
// time-out and keeps no more of the reply than it needs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/mivo_http_impl.h"
#include "kernel/mivo_http_target_selection.h"
#include "kernel/modules/net-detect/mivo_http_detector.h"
#include "kernel/modules/net-detect/mivo_net_detect_fakes_testing.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/http/mivo_test_raw_sockets.h"
#include "testing/mivo_mailbox_testing.h"
#include "testing/netns/mivo_netns.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::Mailbox;
using mivo_testing::MisbehavingEndpoint;
using mivo_testing::ScriptedReply;
using mivo_testing::TestHttpServer;

const int kPatienceMs = 15000;

class HttpDetectLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    engine_ = std::make_shared<HttpImpl>(
        HttpNetworkMonitorSource(),
        std::unique_ptr<HttpTargetSelection>(new HttpDirectTargets()));
    ASSERT_EQ(0u, engine_->Init());
    fake_.Answer("docs.test", "127.0.0.1");
  }
  void TearDown() override {
    if (engine_) engine_->UnInit();
  }

  // A detector on the real engine; every request's body as the engine
  // handed it over lands in `bodies_` (empty for none).
  std::shared_ptr<HTTPDetector> MakeDetector() {
    HTTPDetector::Services services = fake_.Services();
    std::shared_ptr<HttpImpl> engine = engine_;
    Mailbox<std::string>* bodies = &bodies_;
    services.startRequest = [engine, bodies](HttpSetupCallback setup,
                                             HttpFinishCallback finish,
                                             HttpRequestOptions options) {
      HttpFinishCallback record = [bodies, finish](
                                      std::shared_ptr<HttpContext> context) {
        bodies->Put(context->responseBody ? *context->responseBody : "");
        finish(context);
      };
      return engine->StartRequest(std::move(setup), std::move(record),
                                  options);
    };
    return std::make_shared<HTTPDetector>(services);
  }

  // Runs one detection of `path` on `port` to its end.
  std::shared_ptr<HTTPDetectorResult> Run(int port, const std::string& path,
                                          bool postJson, u32 timeoutMs) {
    std::shared_ptr<HTTPDetector> detector = MakeDetector();
    detector->SetTimeoutMs(timeoutMs);
    Mailbox<std::shared_ptr<HTTPDetectorResult>> results;
    const std::string url =
        "http://docs.test:" + std::to_string(port) + path;
    EXPECT_TRUE(detector->StartHTTPDetect(
        1, url, true, "", 0, postJson,
        [&results](std::shared_ptr<HTTPDetectorResult> result) {
          results.Put(result);
        }));
    if (!results.WaitFor(1, kPatienceMs)) {
      ADD_FAILURE() << "the detection did not end";
      return nullptr;
    }
    return results.Get()[0];
  }

  testing::FakeDetectServices fake_;
  std::shared_ptr<HttpImpl> engine_;
  Mailbox<std::string> bodies_;
};

// One byte every 100 ms of a body announced as 64 GiB: fast enough for the
// engine's stall guard, never done.
TEST_F(HttpDetectLimitsTest, EndlessReplyEndsAtTheTimeOut) {
  MisbehavingEndpoint trickle(MisbehavingEndpoint::kTrickle);
  for (bool postJson : {false, true}) {
    SCOPED_TRACE(postJson ? "post" : "get");
    std::shared_ptr<HTTPDetectorResult> result =
        Run(trickle.port(), "/ping", postJson, 300);
    ASSERT_TRUE(result);
    EXPECT_EQ(static_cast<int>(kConnErrCurlBase) + 28, result->error);
    EXPECT_TRUE(result->exchanges.empty());
  }
}

TEST_F(HttpDetectLimitsTest, RepliesAreKeptOnlyAsFarAsNeeded) {
  TestHttpServer server;
  ScriptedReply big;
  big.body = std::string(kHTTPDetectMaxReplyBytes + 1, 'b');
  server.Script("/big", big);
  ScriptedReply small;
  small.body = "pong";
  server.Script("/small", small);
  const struct {
    const char* path;
    bool postJson;
    int error;
    const char* payload;  // the exchange's, when one is kept
  } cases[] = {
      // A probe needs no reply at all.
      {"/big", false, 0, nullptr},
      {"/small", false, 0, nullptr},
      // A POST detection keeps a small reply and refuses a large one.
      {"/small", true, 0, "pong"},
      {"/big", true, static_cast<int>(kConnErrCurlBase) + 23, nullptr},
  };
  size_t run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.postJson ? " post" : " get"));
    std::shared_ptr<HTTPDetectorResult> result =
        Run(server.port(), c.path, c.postJson, 5000);
    ASSERT_TRUE(result);
    EXPECT_EQ(c.error, result->error);
    ASSERT_TRUE(bodies_.WaitFor(++run, kPatienceMs));
    const std::string kept = bodies_.Get().back();
    if (c.payload) {
      EXPECT_EQ(c.payload, kept);
      ASSERT_EQ(1u, result->exchanges.size());
      EXPECT_EQ(c.payload, result->exchanges[0].payload);
    } else {
      EXPECT_EQ(0u, kept.size());
      EXPECT_TRUE(result->exchanges.empty());
    }
  }
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
