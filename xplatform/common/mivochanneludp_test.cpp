/*
 * Runs the UDP channel on an I/O thread against a datagram socket that the test thread reads and
 * writes as the server. The channel starts without a sink, so each test chooses when to install
 * one, and sink events collect in log_ as text. Comparing the complete event list shows both what
 * was reported and what was not.
 */
#include "xplatform/common/mivochanneludp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivochannel_testing.h"
#include "xplatform/common/mivosocketfactory.h"

namespace {

using mivo_testing::ChannelSink;
using mivo_testing::ClockSteps;
using mivo_testing::EventLog;
using mivo_testing::Fd;
using mivo_testing::IoThreadTest;
using mivo_testing::LocalPort;
using mivo_testing::RequestCopy;

// A datagram socket bound to 127.0.0.1 at a free port.
int BoundUdp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port stays zero from the initializer, which lets the system pick a free one.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  return fd;
}

class UdpChannelTest : public IoThreadTest {
 protected:
  void SetUp() override {
    IoThreadTest::SetUp();
    ASSERT_TRUE(CBICreateUDPChannel(&channel_));
    server_.reset(BoundUdp());
  }
  void TearDown() override {
    OnIo([this] { channel_->Release(); });
    IoThreadTest::TearDown();
  }
  // Gives up the test's own reference after SetSink, leaving the channel as the sink's holder.
  void UseSink() {
    ChannelSink* sink = new ChannelSink(&log_);
    channel_->SetSink(sink);
    sink->Release();
  }
  void Connect() {
    OnIo([&] { channel_->Connect("127.0.0.1", LocalPort(server_.get())); });
  }
  u32 SendOnIo(const std::string& bytes, u32 tries, u32 interval_ms,
               bool notify) {
    return mivo_testing::SendOnThread(task_, channel_, bytes, tries,
                                      interval_ms, notify);
  }
  // One datagram at the server, or "" when none comes within ms; its
  // sender's port in *from_port.
  std::string ServerRead(int ms = mivo_testing::kPatienceMs,
                         u16* from_port = nullptr) {
    // One recvfrom takes exactly one datagram, so no length prefix is needed as in the TCP tests.
    pollfd p{server_.get(), POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return "";
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n = recvfrom(server_.get(), buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
    if (from_port) *from_port = ntohs(from.sin_port);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  // Does not wait, so it proves something only after the passes in question have run.
  bool ServerHasNothing() {
    pollfd p{server_.get(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  // The channel's port, learned from a first request at the server.
  u16 LearnChannelPort() {
    // Uses up one request number. The request asks for no notification, so its later drop adds no
    // event to log_.
    SendOnIo("hello", 1, 1000, false);
    u16 port = 0;
    EXPECT_EQ("hello", ServerRead(mivo_testing::kPatienceMs, &port));
    return port;
  }
  // The descriptor decides who the sender is: the server, or a stranger on another port.
  static void SendFrom(int fd, u16 to_port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(to_port);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof(to));
  }

  EventLog log_;
  CBIIChannel* channel_ = nullptr;
  Fd server_;
};

TEST_F(UdpChannelTest, DatagramBeforeSetSinkIsDiscarded) {
  Connect();
  const u16 port = LearnChannelPort();
  SendFrom(server_.get(), port, "early");
  // Makes sure "early" has been handled while there is still no sink. The final list has no
  // "connect:1" either, since Connect also ran before UseSink.
  LetPassesRun();
  UseSink();
  SendFrom(server_.get(), port, "late");
  ASSERT_TRUE(log_.WaitForCount(1));
  LetPassesRun();
  EXPECT_EQ(std::vector<std::string>{"recv:late"}, log_.events());
}

TEST_F(UdpChannelTest, OnlyTheConnectedServerIsHeard) {
  UseSink();
  Connect();
  // Needs no wait, because the bind is reported from inside Connect.
  ASSERT_EQ("connect:1", log_.events()[0]);
  const u16 port = LearnChannelPort();
  // Shares the server's address and differs only in port, so this exercises the port comparison.
  Fd stranger(BoundUdp());
  SendFrom(stranger.get(), port, "spoofed");
  LetPassesRun();
  SendFrom(server_.get(), port, "reply");
  ASSERT_TRUE(log_.WaitForCount(2));
  LetPassesRun();
  EXPECT_EQ((std::vector<std::string>{"connect:1", "recv:reply"}),
            log_.events());
}

// "q" has two tries at 2000 ms: sent at 0 and 2000, dropped with a report at 4000. "r" has one try
// and is dropped at 2000 without a report, so the list holds a single drop.
TEST_F(UdpChannelTest, RetriesAtTheIntervalThenDrops) {
  ClockSteps clock;
  UseSink();
  Connect();
  EXPECT_EQ(1u, SendOnIo("q", 2, 2000, true));
  EXPECT_EQ(2u, SendOnIo("r", 1, 2000, false));
  EXPECT_EQ("q", ServerRead());
  EXPECT_EQ("r", ServerRead());
  clock.Advance(1500);
  LetPassesRun();
  EXPECT_TRUE(ServerHasNothing());
  clock.Advance(500);
  EXPECT_EQ("q", ServerRead());
  clock.Advance(2000);
  ASSERT_TRUE(log_.WaitFor([](const std::string& e) {
    return e == "dropped:1:0";
  }));
  LetPassesRun();
  EXPECT_EQ((std::vector<std::string>{"connect:1", "dropped:1:0"}),
            log_.events());
  EXPECT_TRUE(ServerHasNothing());
}

TEST_F(UdpChannelTest, RequestsBeforeConnectGoOutOnceBound) {
  UseSink();
  u32 seq = 0;
  // From the test thread, before the channel has a thread.
  ASSERT_TRUE(channel_->Send(RequestCopy("early"), 5, &seq, 1, 1000, false));
  EXPECT_EQ(1u, seq);
  // Shows that the request stays queued: without a bound socket Send returns before running or
  // posting a pass.
  LetPassesRun();
  EXPECT_TRUE(ServerHasNothing());
  Connect();
  EXPECT_EQ("early", ServerRead());
  // Once bound, sends from other threads are handed to the channel's.
  ASSERT_TRUE(channel_->Send(RequestCopy("later"), 5, &seq, 1, 1000, false));
  EXPECT_EQ("later", ServerRead());
}

TEST_F(UdpChannelTest, CloseCancelAndConnectFailures) {
  UseSink();
  OnIo([&] {
    channel_->Connect(nullptr, 5);
    channel_->Connect("127.0.0.1", 0);
  });
  EXPECT_EQ(2, log_.Count("connect:0"));
  EXPECT_EQ(-1, channel_->GetSocket());
  mivosocket_set_proxy(1, "127.0.0.1", 1080, nullptr, nullptr);
  // The proxy setting makes the factory return no socket, and Connect reports the third failure.
  Connect();
  mivosocket_clear_proxy();
  EXPECT_EQ(3, log_.Count("connect:0"));

  // OnBind has never run in this test, so the three requests wait without using any tries until
  // Close.
  EXPECT_EQ(1u, SendOnIo("a", 3, 1000, true));
  EXPECT_EQ(2u, SendOnIo("b", 3, 1000, true));
  EXPECT_EQ(3u, SendOnIo("c", 3, 1000, true));
  EXPECT_TRUE(channel_->Cancel(2));
  EXPECT_FALSE(channel_->Cancel(2));
  OnIo([&] { channel_->Close(9); });
  EXPECT_EQ(1, log_.Count("dropped:1:9"));
  EXPECT_EQ(1, log_.Count("dropped:3:9"));
  // A cancelled request has left the queue, so Close does not report it.
  EXPECT_EQ(0, log_.Count("dropped:2:9"));
}

TEST(UdpChannelCreate, NullOutIsRefused) {
  EXPECT_FALSE(CBICreateUDPChannel(nullptr));
}

}  // namespace
