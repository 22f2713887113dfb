// The process-wide HTTP facade: its refusals before Init, and one request
// through the engine it owns.
#include "kernel/mivo_connection_http.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "testing/http/mivo_test_http_server.h"
#include "testing/mivolog_capture.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::LogCapture;
using mivo_testing::ScriptedReply;
using mivo_testing::TestHttpServer;

// Looks through the captured lines of channel 1 for one whose module and complete text both match;
// a message that merely contains the text does not count.
bool Logged(const LogCapture& log, const std::string& module,
            const std::string& text) {
  for (const auto& line : log.lines_of(1)) {
    if (line.module == module && line.message() == text) return true;
  }
  return false;
}

// The facade is shared by the whole process, so one test walks through its life in order:
// refusals, Init, a request, UnInit. The first checks hold only while no other test has left the
// engine running.
TEST(MivoConnectionHttpTest, ForwardsToOneEngineFromInitToUnInit) {
  LogCapture log;
  std::shared_ptr<MivoConnectionHttp> http = MivoConnectionHttp::GetInstance();
  ASSERT_EQ(http, MivoConnectionHttp::GetInstance());

  auto setup = [http](u32, std::shared_ptr<HttpClient>) { return 0u; };
  auto ignore = [](std::shared_ptr<HttpContext>) {};
  EXPECT_EQ(http->StartRequest(setup, ignore, HttpRequestOptions()), 0u);
  EXPECT_EQ(http->SetRootCertificate("-----BEGIN"), 1100001u);
  // The text is five dashes and five letters, hence 10; the line is there although the call was
  // refused.
  EXPECT_TRUE(Logged(log, "MivoConnectionHttp",
                     "[MivoConnectionHttp::SetRootCertificate], root ca content size :10"));
  // The client is checked even before Init, so the code is 1102001 and not 1100001.
  EXPECT_EQ(http->SetTimeout(nullptr, 1), 1102001u);
  EXPECT_TRUE(Logged(log, "HttpImpl", "the client is null"));

  TestHttpServer server;
  ScriptedReply reply;
  reply.body = "hello";
  server.Script("/hello", reply);
  const std::string url = server.Url("/hello");
  ASSERT_EQ(http->Init(), 0u);
  std::promise<std::shared_ptr<HttpContext>> done;
  const u32 seq = http->StartRequest(
      [http, url](u32, std::shared_ptr<HttpClient> client) {
        http->AddHeader(client, "X-Test: 1");
        return http->HttpClientGet(client, url);
      },
      [&done](std::shared_ptr<HttpContext> context) { done.set_value(context); },
      HttpRequestOptions());
  ASSERT_NE(seq, 0u);
  std::future<std::shared_ptr<HttpContext>> result = done.get_future();
  // The limit makes a lost finish callback fail the test instead of hanging it.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::shared_ptr<HttpContext> context = result.get();
  EXPECT_EQ(context->seq, seq);
  EXPECT_EQ(context->error, 0u);
  ASSERT_TRUE(context->responseBody);
  EXPECT_EQ(*context->responseBody, "hello");
  // Exactly one request shows that the try was not repeated, and makes index 0 valid below.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].Header("X-Test"), "1");
  http->UnInit();
  // A stopped engine refuses just as one that was never started.
  EXPECT_EQ(http->StartRequest(setup, ignore, HttpRequestOptions()), 0u);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
