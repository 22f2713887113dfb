/*
 * Runs the TCP channel on an I/O thread against real loopback connections, with the test thread
 * playing the peer. The sink writes its events to log_ as text, such as "connect:1" or
 * "dropped:1:0" (request number, then reason), and the tests wait for or count those strings.
 * Retry tests step the clock with ClockSteps instead of sleeping. To show that nothing was sent, a
 * test first lets passes run and then polls the peer end without waiting.
 */
#include "xplatform/common/mivochanneltcp.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivochannel_testing.h"
#include "xplatform/common/mivosocketfactory.h"

namespace {

using mivo_testing::ChannelSink;
using mivo_testing::ClockSteps;
using mivo_testing::EventLog;
using mivo_testing::Fd;
using mivo_testing::Framed;
using mivo_testing::IoThreadTest;
using mivo_testing::Latch;
using mivo_testing::ListenLoopback;
using mivo_testing::LocalPort;
using mivo_testing::LogCapture;
using mivo_testing::RequestCopy;

bool IsConnect(const std::string& e) { return e == "connect:1"; }

// Holds one reference to the channel and gives it up on the I/O thread in TearDown. A test that
// releases the channel itself must set channel_ to null, or it would be released twice.
class TcpChannelTest : public IoThreadTest {
 protected:
  void SetUp() override {
    IoThreadTest::SetUp();
    ASSERT_TRUE(CBICreateTCPChannel(&channel_, nullptr));
    channel_->SetSink(sink_);
    sink_->Release();  // the channel holds it now
  }
  void TearDown() override {
    if (channel_) OnIo([this] { channel_->Release(); });
    IoThreadTest::TearDown();
  }

  // Connects to a loopback listener and accepts the peer end.
  void ConnectPeer() {
    Fd listener(ListenLoopback(4));
    const u16 port = LocalPort(listener.get());
    OnIo([&] { channel_->Connect("127.0.0.1", port); });
    // Blocks until the connection started on the I/O thread arrives. The listener is needed just
    // for this; peer_ has a descriptor of its own.
    peer_.reset(accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(peer_.get(), 0);
    ASSERT_TRUE(log_.WaitFor(&IsConnect));
  }
  // Sends on the I/O thread; the request's number.
  u32 SendOnIo(const std::string& bytes, u32 tries, u32 interval_ms,
               bool notify) {
    return mivo_testing::SendOnThread(task_, channel_, bytes, tries,
                                      interval_ms, notify);
  }
  // One framed packet from the peer end, or "" when none comes within ms.
  std::string PeerRead(int ms = mivo_testing::kPatienceMs) {
    std::string packet;
    // Reads the two length bytes first, then raises want to the length they give. For
    // Framed("far") they say 5, so three more bytes follow. No read asks for more than the current
    // packet, so a following one stays in the socket for the next call.
    size_t want = 2;
    while (packet.size() < want) {
      pollfd p{peer_.get(), POLLIN, 0};
      if (poll(&p, 1, ms) != 1) return "";
      char buffer[4096];
      const size_t n = std::min(sizeof(buffer), want - packet.size());
      const ssize_t r = read(peer_.get(), buffer, n);
      // End of stream and read errors give "", the same as a time-out.
      if (r <= 0) return "";
      packet.append(buffer, static_cast<size_t>(r));
      if (packet.size() == 2) {
        want = (static_cast<u8>(packet[0]) << 8) | static_cast<u8>(packet[1]);
      }
    }
    return packet;
  }
  // Polls without waiting, so call LetPassesRun first if a pass might still be sending. A
  // connection closed by the channel also counts as something to read.
  bool PeerHasNothing() {
    pollfd p{peer_.get(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  int DropCount() {
    int n = 0;
    // rfind with position 0 matches only at the start of the string, and each match adds 1.
    for (const std::string& e : log_.events()) n += e.rfind("dropped:", 0) == 0;
    return n;
  }

  // Declared before sink_, whose initializer takes its address.
  EventLog log_;
  ChannelSink* sink_ = new ChannelSink(&log_);
  CBIITCPChannel* channel_ = nullptr;
  Fd peer_;
};

// Three tries at 2000 ms: sent at 0, 2000 and 4000 on the stepped clock, dropped at 6000. The loop
// looks 1500 ms into each interval, where nothing may arrive, then steps the last 500.
TEST_F(TcpChannelTest, RetriesAtTheIntervalThenDropsWithNotification) {
  ClockSteps clock;
  ConnectPeer();
  const u32 seq = SendOnIo(Framed("ping"), 3, 2000, true);
  EXPECT_EQ(1u, seq);
  std::vector<u64> arrivals;
  ASSERT_EQ(Framed("ping"), PeerRead());
  arrivals.push_back(mivo_tick64());
  for (int retry = 0; retry < 2; ++retry) {
    // Timer ticks before the interval has passed send nothing.
    clock.Advance(1500);
    LetPassesRun();
    EXPECT_TRUE(PeerHasNothing());
    clock.Advance(500);
    ASSERT_EQ(Framed("ping"), PeerRead());
    arrivals.push_back(mivo_tick64());
  }
  EXPECT_EQ(0, DropCount());
  clock.Advance(2000);
  ASSERT_TRUE(log_.WaitFor([](const std::string& e) {
    return e.rfind("dropped:", 0) == 0;
  }));
  EXPECT_EQ(1, log_.Count("dropped:1:0"));
  EXPECT_TRUE(PeerHasNothing());
  for (size_t i = 1; i < arrivals.size(); ++i)
    EXPECT_GE(arrivals[i] - arrivals[i - 1], 2000u);
}

// Request 1 is sent once and reported, request 2 is sent once and dropped silently, and request 3
// has no tries, so it is reported without being sent. That makes two reports for three drops.
TEST_F(TcpChannelTest, OnlyNotifyingRequestsAreReportedWhenDropped) {
  ClockSteps clock;
  ConnectPeer();
  EXPECT_EQ(1u, SendOnIo(Framed("a"), 1, 1000, true));
  EXPECT_EQ(2u, SendOnIo(Framed("b"), 1, 1000, false));
  EXPECT_EQ(3u, SendOnIo(Framed("c"), 0, 1000, true));  // never transmitted
  EXPECT_EQ(Framed("a"), PeerRead());
  EXPECT_EQ(Framed("b"), PeerRead());
  clock.Advance(1000);
  ASSERT_TRUE(log_.WaitFor([](const std::string& e) {
    return e == "dropped:1:0";
  }));
  // Gives a wrong report for request 2 time to show up before the count.
  LetPassesRun();
  EXPECT_EQ(1, log_.Count("dropped:3:0"));
  EXPECT_EQ(2, DropCount());
  EXPECT_TRUE(PeerHasNothing());
}

// Four tries are left when the request is cancelled, and 3000 ms covers three intervals, so a
// resend would show. A cancelled request is not reported as dropped.
TEST_F(TcpChannelTest, CancelStopsResendsAndUnknownNumbersAreRefused) {
  ClockSteps clock;
  ConnectPeer();
  const u32 seq = SendOnIo(Framed("x"), 5, 1000, true);
  ASSERT_EQ(Framed("x"), PeerRead());
  EXPECT_TRUE(channel_->Cancel(seq));  // from the test thread
  EXPECT_FALSE(channel_->Cancel(seq));
  EXPECT_FALSE(channel_->Cancel(99));
  clock.Advance(3000);
  LetPassesRun();
  EXPECT_TRUE(PeerHasNothing());
  EXPECT_EQ(0, DropCount());
}

TEST_F(TcpChannelTest, CloseDropsEveryRequestNotifyingInAscendingOrder) {
  // Not connected: requests wait, and Close drops them all.
  EXPECT_EQ(1u, SendOnIo(Framed("1"), 3, 1000, true));
  EXPECT_EQ(2u, SendOnIo(Framed("2"), 3, 1000, false));
  EXPECT_EQ(3u, SendOnIo(Framed("3"), 3, 1000, true));
  OnIo([&] { channel_->Close(7); });
  EXPECT_EQ((std::vector<std::string>{"dropped:1:7", "dropped:3:7"}),
            log_.events());
  // Request 2 asked for no notification, so a failing Cancel is the proof that Close dropped it
  // too.
  EXPECT_FALSE(channel_->Cancel(2));

  EXPECT_EQ(4u, SendOnIo(Framed("4"), 3, 1000, true));
  OnIo([&] { channel_->Close(MIVOCHANNEL_CLOSE_SILENT); });
  // The silent reason adds no event even though request 4 asked for one; the failing Cancel shows
  // it is gone. Numbering went on at 4 after the first Close.
  EXPECT_EQ(2u, log_.events().size());
  EXPECT_FALSE(channel_->Cancel(4));
}

TEST_F(TcpChannelTest, WrongLengthRequestHoldsLaterOnesBackUntilDropped) {
  ClockSteps clock;
  ConnectPeer();
  // The explicit size 2 keeps the zero byte, which would otherwise end the string. The packet is 4
  // bytes long but announces 9, so the framing socket refuses it.
  const std::string wrong = std::string("\x00\x09", 2) + "ab";  // says 9
  EXPECT_EQ(1u, SendOnIo(wrong, 2, 1000, true));
  // Valid and due at once, but queued behind a request that was never taken. Its single try is not
  // used up while it waits.
  EXPECT_EQ(2u, SendOnIo(Framed("next"), 1, 1000, false));
  LetPassesRun();
  EXPECT_TRUE(PeerHasNothing());
  clock.Advance(1000);  // the second (refused) try
  LetPassesRun();
  EXPECT_TRUE(PeerHasNothing());
  EXPECT_EQ(0, DropCount());
  clock.Advance(1000);  // budget spent: dropped, and the next one goes
  EXPECT_EQ(Framed("next"), PeerRead());
  // Reported right after the pass that dropped it.
  EXPECT_TRUE(log_.WaitFor([](const std::string& e) {
    return e == "dropped:1:0";
  }));
}

TEST_F(TcpChannelTest, RepliesReachTheSinkAndSendsComeFromAnyThread) {
  ConnectPeer();
  const std::string reply = Framed("pong");
  ASSERT_EQ(static_cast<ssize_t>(reply.size()),
            write(peer_.get(), reply.data(), reply.size()));
  ASSERT_TRUE(log_.WaitFor([&](const std::string& e) {
    return e == "recv:" + reply;
  }));
  u32 seq = 0;
  // Called on the test thread, so the channel posts the work to its home thread. The length 5 is
  // the two-byte prefix and "far".
  ASSERT_TRUE(channel_->Send(RequestCopy(Framed("far")), 5, &seq, 1, 1000,
                             false));
  EXPECT_EQ(1u, seq);
  EXPECT_EQ(Framed("far"), PeerRead());
  EXPECT_FALSE(channel_->Send(nullptr, 4, &seq, 1, 1000, false));
  void* data = RequestCopy("x");
  EXPECT_FALSE(channel_->Send(data, 0, &seq, 1, 1000, false));
  free(data);  // refused: still the caller's
}

TEST_F(TcpChannelTest, PeerCloseIsReportedAndRequestsSurviveReconnect) {
  ConnectPeer();
  peer_.reset();
  // Waits for the close to be noticed, so the request is queued with no live connection and can
  // reach the peer only through the second one.
  ASSERT_TRUE(log_.WaitFor([](const std::string& e) { return e == "close"; }));
  const u32 seq = SendOnIo(Framed("again"), 3, 1000, false);
  EXPECT_EQ(1u, seq);
  ConnectPeer();
  EXPECT_EQ(Framed("again"), PeerRead());
  EXPECT_EQ(2, log_.Count("connect:1"));
}

// The count is checked inside the lambda, on the I/O thread, to prove that both failures are
// reported before Connect returns. GetSocket stays -1 because a handle is stored only by a
// successful OnConnect.
TEST_F(TcpChannelTest, ConnectWithoutHostOrPortFailsAtOnce) {
  OnIo([&] {
    channel_->Connect(nullptr, 80);
    channel_->Connect("127.0.0.1", 0);
    // Reported before Connect returns.
    EXPECT_EQ(2, log_.Count("connect:0"));
  });
  EXPECT_EQ(-1, channel_->GetSocket());
}

TEST_F(TcpChannelTest, RefusedConnectionAndProxyReportFailure) {
  // The port is held but not listening, so the system refuses the connection and no other program
  // can take the port meanwhile.
  Fd closed(mivo_testing::BindLoopbackNoListen());
  const u16 port = LocalPort(closed.get());
  OnIo([&] { channel_->Connect("127.0.0.1", port); });
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_EQ("connect:0", log_.events()[0]);

  // With a proxy set the factory returns no connector, and Connect reports that itself, so no wait
  // is needed. The setting is global and is cleared before anything else connects.
  mivosocket_set_proxy(1, "127.0.0.1", 1080, nullptr, nullptr);
  OnIo([&] { channel_->Connect("127.0.0.1", port); });
  mivosocket_clear_proxy();
  EXPECT_EQ(2, log_.Count("connect:0"));
}

TEST_F(TcpChannelTest, UnusableFramingClosesTheNewConnection) {
  // Set before Connect because OnConnect reads it. The connection itself succeeds, so accept
  // returns a peer; framing is then rejected, and the peer reads end of stream.
  channel_->SetHeaderLength(0);
  Fd listener(ListenLoopback(4));
  const u16 port = LocalPort(listener.get());
  OnIo([&] { channel_->Connect("127.0.0.1", port); });
  peer_.reset(accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_EQ("connect:0", log_.events()[0]);
  char byte;
  EXPECT_EQ(0, read(peer_.get(), &byte, 1));
}

// The thread's own CPU time, read on the thread.
double ThreadCpuSeconds() {
  // This clock counts only the calling thread, so the function has to run inside OnIo to measure
  // the I/O thread.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The interval of 5000 ms is longer than the two seconds measured, so the sent request never falls
// due in the window. Real time is used here, because the point is what the thread does while idle.
TEST_F(TcpChannelTest, WaitingRequestRunsPassesOnlyAtTimerTicks) {
  ConnectPeer();
  SendOnIo(Framed("slow"), 3, 5000, false);
  ASSERT_EQ(Framed("slow"), PeerRead());
  // pass_count is not part of the interface, so the test needs the concrete class.
  CBITCPChannel* channel = static_cast<CBITCPChannel*>(channel_);
  u32 passes_before = 0;
  double cpu_before = 0;
  OnIo([&] {
    passes_before = channel->pass_count();
    cpu_before = ThreadCpuSeconds();
  });
  // Measures what happens in two seconds of waiting; nothing waits on it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  u32 passes_after = 0;
  double cpu_after = 0;
  OnIo([&] {
    passes_after = channel->pass_count();
    cpu_after = ThreadCpuSeconds();
  });
  // Two ticks fall in the window; nothing is due, so no pass at all. A
  // pass per pump round would count in the hundreds.
  EXPECT_LE(passes_after - passes_before, 2u);
  RecordProperty("passes", static_cast<int>(passes_after - passes_before));
  RecordProperty("io_thread_cpu_us",
                 static_cast<int>((cpu_after - cpu_before) * 1e6));
}

TEST_F(TcpChannelTest, LastReleaseOnAnotherThreadDestroysOnTheHomeThread) {
  ConnectPeer();
  // The latch tells when the sink is destroyed, which happens once the channel gives up the last
  // reference to it.
  Latch sink_gone;
  ChannelSink* sink = new ChannelSink(&log_, &sink_gone);
  channel_->SetSink(sink);
  sink->Release();
  SendOnIo(Framed("bye"), 3, 1000, true);
  ASSERT_EQ(Framed("bye"), PeerRead());
  channel_->Release();  // the test thread, not the home thread
  channel_ = nullptr;
  ASSERT_TRUE(sink_gone.Wait());
  // The connection went with the channel; no drop was reported.
  char byte;
  // A read of 0 is end of stream. The request still had tries left and asked for notification, yet
  // the destructor frees requests without reporting them.
  EXPECT_EQ(0, read(peer_.get(), &byte, 1));
  EXPECT_EQ(0, DropCount());
}

// Both out arguments point to one object with one reference. AddRef makes it 2, so the first
// Release returns false and the second, through the other pointer, returns true.
TEST(TcpChannelCreate, OutArguments) {
  EXPECT_FALSE(CBICreateTCPChannel(nullptr, nullptr));
  CBIITCPChannel* tcp = nullptr;
  CBIIChannel* plain = nullptr;
  ASSERT_TRUE(CBICreateTCPChannel(&tcp, &plain));
  EXPECT_EQ(static_cast<CBIIChannel*>(tcp), plain);
  // One reference for both.
  EXPECT_EQ(2, tcp->AddRef());
  EXPECT_FALSE(plain->Release());
  EXPECT_TRUE(tcp->Release());
}

}  // namespace
