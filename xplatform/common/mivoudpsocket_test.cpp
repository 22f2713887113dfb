/*
 * Exercises the datagram socket over loopback, with real system sockets and an I/O thread supplied
 * by the base fixture. Socket calls run inside OnIo closures, while the test body waits for lines
 * that UdpSink writes to an event log. The UdpTest fixture sends from one dual-stack socket to
 * another bound to a system-chosen port, and skips where IPv6 sockets are missing. The last two
 * tests use the base fixture directly, because they need only IPv4 or no socket at all.
 */
#include "xplatform/common/mivoudpsocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivosocketobj_testing.h"

namespace {

using mivo_testing::EventLog;
using mivo_testing::IoThreadTest;
using mivo_testing::LogCapture;

// Logs "bind:<ok>:<port>" and "recv:<bytes>@<ip>:<port>".
class UdpSink : public CMIVOIUDPSocketSink {
 public:
  explicit UdpSink(EventLog* log) : log_(log) {}
  void OnBind(bool ok, u16 port, CMIVOIUDPSocket*) override {
    log_->Add("bind:" + std::to_string(ok) + ":" + std::to_string(port));
  }
  void OnRecv(const void* data, int len, const char* from_ip, u16 from_port,
              CMIVOIUDPSocket* socket) override {
    log_->Add("recv:" + std::string(static_cast<const char*>(data), len) +
              "@" + from_ip + ":" + std::to_string(from_port));
    // Comes after the logging, so the line is in the log before the socket goes away.
    if (destroy_in_recv) delete socket;
  }
  bool destroy_in_recv = false;

 private:
  EventLog* log_;
};

class UdpTest : public IoThreadTest {
 protected:
  void SetUp() override {
    IoThreadTest::SetUp();
    OnIo([this] {
      receiver_ = new CMIVOUDPSocket();
      receiver_->SetSink(&receiver_sink_);
      sender_ = new CMIVOUDPSocket();
      // The sender is not bound, so it has no port until its first send. The receiver is bound to
      // port 0 and the port the system chose is read back as the destination for the tests.
      created_ = receiver_->Create(0, "", 0) && sender_->Create(0, "", 0) &&
                 mivosocket_bind(receiver_->GetSocket(), "::", 0) &&
                 receiver_->GetLocalPort(&port_);
    });
    if (!created_) GTEST_SKIP() << "no IPv6 datagram sockets here";
    // Only datagrams of the tests count from here on.
    received_before_ = received_.events().size();
  }
  // Also runs after a skipped SetUp, when either pointer may hold a socket whose Create failed.
  // The sockets are deleted on the I/O thread they belong to, before the base fixture is torn
  // down.
  void TearDown() override {
    OnIo([this] {
      delete receiver_;
      delete sender_;
    });
    IoThreadTest::TearDown();
  }
  // Meaningful only after the sender has sent something, because that first send assigns its port.
  u16 SenderPort() {
    u16 port = 0;
    OnIo([&] { sender_->GetLocalPort(&port); });
    return port;
  }
  // Waits for the n-th datagram after set-up and returns its log line.
  std::string Received(size_t n) {
    if (!received_.WaitForCount(received_before_ + n)) return "(nothing)";
    // n counts from 1. The receiver's own "bind:1:0" is logged during set-up, so received_before_
    // is normally 1 and Received(1) reads index 1.
    return received_.events()[received_before_ + n - 1];
  }

  EventLog received_;
  UdpSink receiver_sink_{&received_};
  CMIVOUDPSocket* receiver_ = nullptr;
  CMIVOUDPSocket* sender_ = nullptr;
  bool created_ = false;
  u16 port_ = 0;
  size_t received_before_ = 0;
};

TEST_F(UdpTest, CreateEchoesThePortAndRaisesSmallBuffers) {
  LogCapture capture;
  EventLog log;
  UdpSink sink(&log);
  bool created = false;
  int send_bytes = 0, recv_bytes = 0;
  OnIo([&] {
    CMIVOUDPSocket socket;
    socket.SetSink(&sink);
    // The 5000 is ignored and only 4321 comes back through OnBind; the socket is not bound to it.
    created = socket.Create(5000, "", 4321);
    mivosocket_get_sendbuf(socket.GetSocket(), &send_bytes);
    mivosocket_get_recvbuf(socket.GetSocket(), &recv_bytes);
  });
  ASSERT_TRUE(created);
  EXPECT_EQ(std::vector<std::string>{"bind:1:4321"}, log.events());
  // The system may report more than was set (Linux doubles it).
  EXPECT_GE(send_bytes, MIVOUDP_RECV_BUFFER_SIZE);
  EXPECT_GE(recv_bytes, MIVOUDP_RECV_BUFFER_SIZE);
  bool reported = false;
  for (const auto& line : capture.lines_of(mivo_testing::kReportChannel)) {
    reported |= line.module == "CFEventProxy" &&
                line.message().rfind("Udp Create sendbufsize[", 0) == 0;
  }
  EXPECT_TRUE(reported);
}

TEST_F(UdpTest, SendToAnIpv4AddressArrivesWithTheSendersText) {
  int sent = 0;
  OnIo([&] { sent = sender_->SendTo("127.0.0.1", port_, "ping", 4); });
  // Sent to the mapped and the NAT64 form; the larger count wins.
  EXPECT_EQ(4, sent);
  // The dual-stack receiver must report the plain dotted address, not the mapped ::ffff: form.
  EXPECT_EQ("recv:ping@127.0.0.1:" + std::to_string(SenderPort()),
            Received(1));
}

TEST_F(UdpTest, SendTo6ReachesAnIpv6Address) {
  int sent = 0;
  OnIo([&] {
    sent = sender_->SendTo6("::1", MIVONET_FAMILY_IPV6, port_, "six", 3);
  });
  if (sent < 0) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(3, sent);
  EXPECT_EQ("recv:six@::1:" + std::to_string(SenderPort()), Received(1));
}

TEST_F(UdpTest, EmptyDatagramReachesNoSink) {
  // Starts at 1 so that the 0 expected below can only come from the call.
  int refused = 1;
  OnIo([&] { refused = sender_->SendTo("127.0.0.1", port_, "", 0); });
  EXPECT_EQ(0, refused);  // zero length is refused before sending
  // Send an empty datagram for real, then a marker behind it.
  struct sockaddr_in6 to {};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port_);
  to.sin6_addr = in6addr_loopback;
  int raw = -1;
  OnIo([&] { raw = sender_->GetSocket(); });
  // Goes straight to the system call because SendTo refuses zero length; here 0 means an empty
  // datagram was sent.
  ASSERT_EQ(0, sendto(raw, "", 0, 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof(to)));
  OnIo([&] { sender_->SendTo("127.0.0.1", port_, "after", 5); });
  // Had the empty datagram been reported, it would have been logged ahead of this marker.
  EXPECT_EQ("recv:after@127.0.0.1:" + std::to_string(SenderPort()),
            Received(1));
  LetPassesRun();
  EXPECT_EQ(received_before_ + 1, received_.events().size());
}

TEST_F(UdpTest, DatagramLargerThanTheReceiveBufferIsDropped) {
  // One that fills the buffer exactly still arrives whole.
  const std::string full(MIVOUDP_RECV_BUFFER_SIZE, 'f');
  const std::string big(MIVOUDP_RECV_BUFFER_SIZE + 1, 'b');
  int sent_full = 0, sent_big = 0;
  OnIo([&] {
    // The 10241-byte datagram goes first, so the test also shows that dropping it does not disturb
    // the 10240-byte one and the marker queued behind it.
    sent_big = sender_->SendTo("127.0.0.1", port_, big.data(),
                               static_cast<int>(big.size()));
    sent_full = sender_->SendTo("127.0.0.1", port_, full.data(),
                                static_cast<int>(full.size()));
    sender_->SendTo("127.0.0.1", port_, "after", 5);
  });
  ASSERT_EQ(static_cast<int>(big.size()), sent_big);
  ASSERT_EQ(static_cast<int>(full.size()), sent_full);
  const std::string from = "@127.0.0.1:" + std::to_string(SenderPort());
  EXPECT_EQ("recv:" + full + from, Received(1));
  EXPECT_EQ("recv:after" + from, Received(2));
  LetPassesRun();
  EXPECT_EQ(received_before_ + 2, received_.events().size());
}

TEST_F(UdpTest, SurvivesDeletionInsideOnRecv) {
  receiver_sink_.destroy_in_recv = true;
  // Both datagrams are sent in one closure, so the second is already on its way when the first
  // one's callback deletes the receiver. It must not be reported.
  OnIo([&] {
    sender_->SendTo("127.0.0.1", port_, "one", 3);
    sender_->SendTo("127.0.0.1", port_, "two", 3);
  });
  ASSERT_NE("(nothing)", Received(1));
  LetPassesRun();
  // Keeps TearDown from deleting the receiver a second time.
  receiver_ = nullptr;  // deleted by its sink
  EXPECT_EQ(received_before_ + 1, received_.events().size());
}

TEST_F(IoThreadTest, UdpSocketAttachedAsIpv4) {
  EventLog log;
  UdpSink sink(&log);
  OnIo([&] {
    CMIVOUDPSocket receiver;
    CMIVOUDPSocket sender;
    const int handle =
        mivosocket_create_nonblock(false, false, MIVONET_FAMILY_IPV4);
    ASSERT_TRUE(mivosocket_bind(handle, "127.0.0.1", 0));
    // The receiver owns the handle from here until Detach, so the test closes it only after taking
    // it back.
    receiver.Attach(handle, MIVONET_FAMILY_IPV4);
    EXPECT_EQ(handle, receiver.GetSocket());
    u16 port = 0;
    ASSERT_TRUE(receiver.GetLocalPort(&port));
    sender.Attach(
        mivosocket_create_nonblock(false, false, MIVONET_FAMILY_IPV4),
        MIVONET_FAMILY_IPV4);
    // An IPv4 socket has no IPv6 destinations.
    EXPECT_EQ(-1, sender.SendTo6("::1", MIVONET_FAMILY_IPV6, port, "x", 1));
    EXPECT_EQ(2, sender.SendTo("127.0.0.1", port, "v4", 2));
    char buffer[8] = {};
    char from[128] = {};
    u16 from_port = 0;
    // This closure holds the thread, so no pass reads it first.
    pollfd p{handle, POLLIN, 0};
    // Waits up to two seconds for the datagram, since RecvFrom on a non-blocking socket would not
    // wait.
    ASSERT_EQ(1, poll(&p, 1, 2000));
    EXPECT_EQ(2, receiver.RecvFrom(buffer, sizeof(buffer), from, &from_port));
    EXPECT_STREQ("127.0.0.1", from);
    int detached = receiver.Detach();
    EXPECT_EQ(handle, detached);
    EXPECT_EQ(MIVOSOCKET_INVALID, receiver.GetSocket());
    mivosocket_close(detached);
  });
}

// Failure values differ by call: SendTo and RecvFrom give 0, while SendTo6 gives -1 because a new
// object starts with the IPv4 family and fails the family check.
TEST_F(IoThreadTest, UdpCallsWithoutASocketFail) {
  OnIo([] {
    CMIVOUDPSocket socket;
    u16 port = 0;
    char buffer[4];
    EXPECT_EQ(MIVOSOCKET_INVALID, socket.GetSocket());
    EXPECT_EQ(0, socket.SendTo("127.0.0.1", 9, "x", 1));
    EXPECT_EQ(-1, socket.SendTo6("::1", MIVONET_FAMILY_IPV6, 9, "x", 1));
    EXPECT_EQ(0, socket.RecvFrom(buffer, sizeof(buffer), nullptr, nullptr));
    EXPECT_FALSE(socket.SetSendBufSize(4096));
    EXPECT_FALSE(socket.SetRecvBufSize(4096));
    EXPECT_FALSE(socket.GetLocalPort(&port));
    EXPECT_FALSE(socket.SelectEvent(MIVOFE_READ, false));
  });
}

}  // namespace
