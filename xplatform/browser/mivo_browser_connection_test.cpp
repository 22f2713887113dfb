// The connection against a browser played by the test over two socket
// pairs: replies that never come, and writes that fail.
#include "xplatform/browser/mivo_browser_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "xplatform/browser/mivo_browser_testing.h"

namespace MIVO {
namespace BROWSER {
namespace {

constexpr int kWaitMs = 60000;

bool WaitFor(const std::function<bool()>& done) {
  return mivobrowser_testing::WaitWithoutPumping(done, kWaitMs);
}

// The browser's ends of the pipe: commands arrive on `commands`, messages
// are written to `messages`.
struct PlayedBrowser {
  int commands = -1;
  int messages = -1;
  std::unique_ptr<DevToolsConnection> connection;

  explicit PlayedBrowser(DevToolsConnection::EventHandler on_event = nullptr) {
    int in[2];
    int out[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in));
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out));
    commands = in[1];
    messages = out[1];
    connection = std::make_unique<DevToolsConnection>(
        in[0], out[0], std::move(on_event), nullptr, nullptr);
    EXPECT_TRUE(connection->Start());
  }
  ~PlayedBrowser() {
    connection.reset();
    if (commands >= 0) close(commands);
    if (messages >= 0) close(messages);
  }
  void Write(const std::string& message) {
    const std::string framed = message + std::string(1, '\0');
    EXPECT_EQ(static_cast<ssize_t>(framed.size()),
              write(messages, framed.data(), framed.size()));
  }
};

struct Answers {
  std::atomic<int> count{0};
  std::atomic<bool> ok{false};
  std::atomic<bool> on_sender{false};
  std::thread::id sender = std::this_thread::get_id();
  std::function<void(PendingReply&)> Callback() {
    return [this](PendingReply& reply) {
      ok = reply.ok;
      if (std::this_thread::get_id() == sender) on_sender = true;
      ++count;
    };
  }
};

TEST(BrowserConnection, AReplyWithACallbackThatNeverComesFailsOnceAtItsDeadline) {
  PlayedBrowser browser;
  Answers late;
  Answers answered;
  auto never = browser.connection->Send("Page.x", "{}", "", late.Callback(), 200);
  auto soon = browser.connection->Send("Page.y", "{}", "", answered.Callback(),
                                       kWaitMs);
  browser.Write(R"({"id":)" + std::to_string(soon->id) + R"(,"result":{}})");
  ASSERT_TRUE(WaitFor([&] { return late.count > 0 && answered.count > 0; }));
  EXPECT_FALSE(late.ok);
  EXPECT_TRUE(answered.ok);
  EXPECT_EQ(0u, browser.connection->PendingCount());
  // An answer after the deadline is dropped: the callback ran once.
  browser.Write(R"({"id":)" + std::to_string(never->id) + R"(,"result":{}})");
  browser.Write(R"({"method":"Page.marker","params":{}})");
  ASSERT_TRUE(WaitFor([&] { return browser.connection->messages_read() == 3; }));
  EXPECT_EQ(1, late.count);
  EXPECT_EQ(1, answered.count);
  EXPECT_FALSE(browser.connection->closed());
}

// A reply the browser sent in time that waits behind a slow message (the
// reader held up on a loaded machine) is read and answers ok rather than
// failing at its deadline; one that never comes still fails.
TEST(BrowserConnection, AReplySentInTimeThatWaitsBehindASlowMessageIsNotLate) {
  using Clock = std::chrono::steady_clock;
  constexpr int kTimeoutMs = 2000;
  std::atomic<bool> slow_begun{false};
  // Past the replies' deadline, well before its double.
  const Clock::time_point held_until =
      Clock::now() + std::chrono::milliseconds(kTimeoutMs * 3 / 2);
  PlayedBrowser browser([&slow_begun, held_until](DevToolsMessage& event) {
    if (event.method != "Page.slow") return;
    slow_begun = true;
    std::this_thread::sleep_until(held_until);
  });
  Answers sent;
  Answers never;
  auto reply =
      browser.connection->Send("Page.x", "{}", "", sent.Callback(), kTimeoutMs);
  browser.connection->Send("Page.y", "{}", "", never.Callback(), kTimeoutMs);
  browser.Write(R"({"method":"Page.slow","params":{}})");
  // The answer comes in time, while the reader is held.
  ASSERT_TRUE(WaitFor([&] { return slow_begun.load(); }));
  browser.Write(R"({"id":)" + std::to_string(reply->id) + R"(,"result":{}})");
  ASSERT_TRUE(WaitFor([&] { return sent.count > 0 && never.count > 0; }));
  EXPECT_TRUE(sent.ok);
  EXPECT_FALSE(never.ok);
  EXPECT_EQ(1, sent.count);
  EXPECT_EQ(1, never.count);
}

// The sender may hold a lock the callbacks take: a failed write leaves them
// to the reader, which fails every awaited reply exactly once.
TEST(BrowserConnection, AFailedWriteNeverRunsCallbacksOnTheSender) {
  for (bool with_reply : {true, false}) {
    SCOPED_TRACE(with_reply);
    PlayedBrowser browser;
    Answers waiting;
    browser.connection->Send("Page.x", "{}", "", waiting.Callback(), kWaitMs);
    // The browser stops reading commands; its messages still flow.
    close(browser.commands);
    browser.commands = -1;
    Answers failing;
    if (with_reply) {
      browser.connection->Send("Page.y", "{}", "", failing.Callback(), kWaitMs);
    } else {
      EXPECT_FALSE(browser.connection->SendNoReply("Page.y", "{}", ""));
      failing.count = 1;
    }
    EXPECT_TRUE(browser.connection->closed());
    ASSERT_TRUE(WaitFor([&] { return waiting.count > 0 && failing.count > 0; }));
    EXPECT_FALSE(waiting.on_sender);
    EXPECT_FALSE(failing.on_sender);
    EXPECT_FALSE(waiting.ok);
    EXPECT_EQ(1, waiting.count);
    EXPECT_EQ(1, failing.count);
    EXPECT_EQ(0u, browser.connection->PendingCount());
    // Closed for good: a later command fails at once, without its callback.
    Answers after;
    auto reply =
        browser.connection->Send("Page.z", "{}", "", after.Callback(), kWaitMs);
    EXPECT_TRUE(reply->done);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(0, after.count);
  }
}

}  // namespace
}  // namespace BROWSER
}  // namespace MIVO
