/*
 * Drives the combining socket over a local socket pair: the socket under test lives on the
 * fixture's I/O thread, and the test thread plays the peer with plain reads and writes. The sink
 * turns its callbacks into text events in a log, which tests wait on before they check anything.
 * Open has to run first in the fixture's tests that use socket_, and it consumes the one "send"
 * event that Attach causes, so event counts in the tests start from 1.
 */
#include "xplatform/common/mivocombinesocket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivosocketfactory.h"
#include "xplatform/common/mivosocketobj_testing.h"

namespace {

using mivo_testing::EventLog;
using mivo_testing::Fd;
using mivo_testing::IoThreadTest;
using mivo_testing::LogCapture;
using Bytes = std::vector<u8>;

// Length functions: the packet starts with its total length, big-endian.
bool Be16Length(const void* data, u32 len, u32* total) {
  // Two bytes are enough, whatever the packet's size: 00 05 gives 5.
  if (data == nullptr || len < 2) return false;
  const u8* p = static_cast<const u8*>(data);
  *total = (u32{p[0]} << 8) | p[1];
  return true;
}

bool Be32Length(const void* data, u32 len, u32* total) {
  if (data == nullptr || len < 4) return false;
  const u8* p = static_cast<const u8*>(data);
  *total = (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3];
  return true;
}

// A packet of `total` bytes with a big-endian u32 length header and a
// pattern that depends on `seed`, so that reordered or lost bytes show.
Bytes Packet32(u32 total, u8 seed) {
  // Needs a total of at least 4, the size of the header.
  Bytes p(total);
  p[0] = static_cast<u8>(total >> 24);
  p[1] = static_cast<u8>(total >> 16);
  p[2] = static_cast<u8>(total >> 8);
  p[3] = static_cast<u8>(total);
  // Neighbouring bytes differ by 7 modulo 256, so a lost byte shifts the pattern visibly. With
  // seed 1, byte 4 is 29.
  for (u32 i = 4; i < total; ++i) p[i] = static_cast<u8>(i * 7 + seed);
  return p;
}

// Logs each callback as one word, with a length where there is one, so a test can compare the
// whole course of events as strings.
class RecordingSink : public CMIVOICombineTCPSocketSink {
 public:
  explicit RecordingSink(EventLog* log) : log_(log) {}
  void OnRecv(const void* packet, u32 len,
              CMIVOICombineTCPSocket*) override {
    const u8* p = static_cast<const u8*>(packet);
    // Copied, because the socket reuses its buffer after the call.
    packets.emplace_back(p, p + len);
    log_->Add("recv:" + std::to_string(len));
  }
  void OnSend(CMIVOICombineTCPSocket* socket) override {
    // A retry is tried once and logged with the result of Send in place of "send"; a refused one
    // would show as "retry:0".
    if (!retry.empty()) {
      const u32 sent = socket->Send(retry.data(), retry.size());
      retry.clear();
      log_->Add("retry:" + std::to_string(sent));
      return;
    }
    log_->Add("send");
  }
  void OnClose(CMIVOICombineTCPSocket*) override { log_->Add("close"); }

  std::vector<Bytes> packets;  // touched on the I/O thread only
  Bytes retry;                 // sent from the next OnSend

 private:
  EventLog* log_;
};

class CombineSocketTest : public IoThreadTest {
 protected:
  void SetUp() override {
    IoThreadTest::SetUp();
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    // Just the socket's end is non-blocking. The peer's end blocks, which lets PeerRead wait for
    // bytes still on their way.
    ASSERT_EQ(0, fcntl(fds[0], F_SETFL, O_NONBLOCK));
    ours_ = fds[0];
    peer_.reset(fds[1]);
  }
  void TearDown() override {
    // Destroyed on the thread that owns it, before the base class tears down. Deleting null is
    // harmless for tests that never open it.
    OnIo([this] { delete socket_; });
    IoThreadTest::TearDown();
  }
  void Open(u32 header_len, mivo_getpklen_fn fn, u32 max_size,
            bool locked = false) {
    // Creation has to happen on the I/O thread, since the locked form takes the current task as
    // its owner. The packet info precedes Attach, which raises the system buffers to those sizes.
    OnIo([&] {
      socket_ = locked ? mivosocket_create_combine()
                       : mivosocket_create_combine_nolock();
      socket_->SetSink(&sink_);
      ASSERT_TRUE(socket_->SetPacketInfo(header_len, fn, max_size));
      socket_->Attach(ours_);
    });
    // Attach arms writing once: that first OnSend is not part of a test.
    ASSERT_TRUE(log_.WaitForCount(1));
    ASSERT_EQ("send", log_.events()[0]);
  }
  void PeerWrite(const Bytes& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              write(peer_.get(), bytes.data(), bytes.size()));
  }
  // Reads exactly `n` bytes from the peer end, blocking.
  Bytes PeerRead(size_t n) {
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = read(peer_.get(), out.data() + got, n - got);
      // An end of stream or an error ends the loop early, and the shortened result then fails the
      // caller's comparison.
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // Has to follow whatever raises the buffer, Attach or a growing Send, or its effect is undone.
  void ShrinkSendBuffer() {
    const int bytes = 4096;
    ASSERT_EQ(0, setsockopt(ours_, SOL_SOCKET, SO_SNDBUF, &bytes,
                            sizeof(bytes)));
  }
  // Drops the "send" that Open waited for, so it needs an earlier Open.
  std::vector<std::string> EventsAfterAttach() {
    std::vector<std::string> events = log_.events();
    events.erase(events.begin());
    return events;
  }

  EventLog log_;
  RecordingSink sink_{&log_};
  CMIVOICombineTCPSocket* socket_ = nullptr;
  int ours_ = -1;
  Fd peer_;
};

TEST_F(CombineSocketTest, PacketInTwoPiecesIsDeliveredOnce) {
  Open(2, &Be16Length, 64);
  // The header announces 5 bytes and 3 are sent, so the socket must hold them back without an
  // event.
  PeerWrite({0x00, 0x05, 0x41});
  LetPassesRun();
  EXPECT_TRUE(EventsAfterAttach().empty());
  PeerWrite({0x42, 0x43});
  ASSERT_TRUE(log_.WaitForCount(2));
  // Gives a wrong second delivery time to show up before the exact comparison.
  LetPassesRun();
  EXPECT_EQ(std::vector<std::string>{"recv:5"}, EventsAfterAttach());
  // The packets belong to the I/O thread, so they are read there as well.
  OnIo([&] {
    EXPECT_EQ((Bytes{0x00, 0x05, 0x41, 0x42, 0x43}), sink_.packets[0]);
  });
}

TEST_F(CombineSocketTest, HeaderOnlyPacketsAndBackToBackPackets) {
  Open(2, &Be16Length, 64);
  // Seven bytes that hold packets of 2, 3 and 2. The outer ones are bare headers, complete without
  // reading any further.
  PeerWrite({0x00, 0x02, 0x00, 0x03, 0x61, 0x00, 0x02});
  // One event from Attach plus three packets.
  ASSERT_TRUE(log_.WaitForCount(4));
  LetPassesRun();
  EXPECT_EQ((std::vector<std::string>{"recv:2", "recv:3", "recv:2"}),
            EventsAfterAttach());
  OnIo([&] { EXPECT_EQ((Bytes{0x00, 0x03, 0x61}), sink_.packets[1]); });
}

// Each case makes its own pair, sink and log, because the socket is closed at the end of it. The
// lengths sit right at the limits: 0x00100000 is exactly the cap, and 1 is one below the 2-byte
// header.
TEST_F(CombineSocketTest, BadHeadersCloseTheConnection) {
  struct Case {
    const char* what;
    u32 header_len;
    mivo_getpklen_fn fn;
    Bytes header;
    const char* report;
  } cases[] = {
      {"a megabyte", 4, &Be32Length, {0x00, 0x10, 0x00, 0x00},
       "m_pgetpklenfun m_uRecvPacketTotalLen[1048576] > "
       "MAX_PACKET_LEN[1048576]"},
      {"shorter than the header", 2, &Be16Length, {0x00, 0x01},
       "m_pgetpklenfun fail or m_uRecvPacketTotalLen[1] < "
       "m_uPacketHeadLen[2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture capture;
    EventLog log;
    RecordingSink sink(&log);
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    ASSERT_EQ(0, fcntl(fds[0], F_SETFL, O_NONBLOCK));
    Fd peer(fds[1]);
    CMIVOICombineTCPSocket* socket = nullptr;
    OnIo([&] {
      socket = mivosocket_create_combine_nolock();
      socket->SetSink(&sink);
      socket->SetPacketInfo(c.header_len, c.fn, 64);
      socket->Attach(fds[0]);
    });
    ASSERT_EQ(static_cast<ssize_t>(c.header.size()),
              write(peer.get(), c.header.data(), c.header.size()));
    // Waits for the event by its text, as the "send" from Attach may come before it in the log.
    ASSERT_TRUE(log.WaitFor([](const std::string& e) { return e == "close"; }));
    EXPECT_TRUE(capture.has_report("CombineTCP", c.report));
    // The peer sees the close.
    char byte;
    EXPECT_EQ(0, read(peer.get(), &byte, 1));
    OnIo([&] { delete socket; });
  }
}

TEST_F(CombineSocketTest, LargerPacketGrowsTheReceiveBuffer) {
  LogCapture capture;
  // Starting from 16 bytes, a packet of 100 makes the buffer 100 + 128 = 228.
  Open(4, &Be32Length, 16);
  const Bytes packet = Packet32(100, 1);
  PeerWrite(packet);
  ASSERT_TRUE(log_.WaitForCount(2));
  EXPECT_TRUE(capture.has_report("CombineTCP",
                                 "Reset m_uMaxRecvPacketSize[16->228]"));
  // The grown buffer serves the next packets as well.
  // The grown buffer serves the next packets; a still larger one grows it
  // again.
  PeerWrite(Packet32(200, 2));
  // The packet of 200 fits into 228 without growth, while 300 makes it 300 + 128 = 428.
  PeerWrite(Packet32(300, 3));
  ASSERT_TRUE(log_.WaitForCount(4));
  EXPECT_TRUE(capture.has_report("CombineTCP",
                                 "Reset m_uMaxRecvPacketSize[228->428]"));
  OnIo([&] {
    EXPECT_EQ(packet, sink_.packets[0]);
    EXPECT_EQ(Packet32(200, 2), sink_.packets[1]);
    EXPECT_EQ(Packet32(300, 3), sink_.packets[2]);
  });
}

TEST_F(CombineSocketTest, PacketJustUnderTheCapCrossesIntactBothWays) {
  Open(4, &Be32Length, 64);
  // 1048575 bytes, the longest length accepted.
  const Bytes packet = Packet32(MIVOCOMBINE_MAX_PACKET_LEN - 1, 3);
  u32 sent = 0;
  // Send accepts the packet at once; what the connection does not take stays pending and leaves as
  // PeerRead makes room.
  OnIo([&] { sent = socket_->Send(packet.data(), packet.size()); });
  EXPECT_EQ(packet.size(), sent);
  EXPECT_EQ(packet, PeerRead(packet.size()));

  // The peer's end blocks, so this thread is held up until the I/O thread has read enough of the
  // packet.
  std::thread writer([&] { PeerWrite(packet); });
  ASSERT_TRUE(log_.WaitFor([](const std::string& e) {
    return e == "recv:" + std::to_string(MIVOCOMBINE_MAX_PACKET_LEN - 1);
  }));
  writer.join();
  OnIo([&] { EXPECT_EQ(packet, sink_.packets.back()); });
}

TEST_F(CombineSocketTest, SendRefusesWhilePendingAndTheRetryAfterOnSendWorks) {
  LogCapture capture;
  Open(4, &Be32Length, 64);
  const Bytes big = Packet32(100000, 4);
  const Bytes next = Packet32(1000, 5);
  u32 first = 0, second = 0;
  // All in one call on the I/O thread, so no OnSend can run between the two sends or before retry
  // is set.
  OnIo([&] {
    // A small system buffer makes the first write short; shrunk again
    // after the growth raised it, it keeps the rest pending.
    ShrinkSendBuffer();
    first = socket_->Send(big.data(), big.size());
    ShrinkSendBuffer();
    // Send first tries to write the rest of the big packet. The shrunken buffer does not take it
    // all, so the new packet is refused.
    second = socket_->Send(next.data(), next.size());
    sink_.retry = next;
  });
  EXPECT_EQ(big.size(), first);
  EXPECT_EQ(0u, second);
  EXPECT_TRUE(capture.has_report("CombineTCP",
                                 "Reset m_uMaxSendPacketSize[64->100128]"));
  EXPECT_TRUE(capture.has_report("CombineTCP", "Set Send Buf Size[100128]"));
  // Reading makes room for the rest, and the retried packet must follow it without mixing.
  EXPECT_EQ(big, PeerRead(big.size()));
  EXPECT_EQ(next, PeerRead(next.size()));
  ASSERT_TRUE(log_.WaitFor(
      [](const std::string& e) { return e == "retry:1000"; }));
}

TEST_F(CombineSocketTest, SendRefusesPacketsTheLengthFunctionRejects) {
  LogCapture capture;
  Open(4, &Be32Length, 64);
  Bytes wrong = Packet32(10, 6);
  // The header now says 11 for a packet of 10 bytes.
  wrong[3] = 11;
  const Bytes huge = Packet32(MIVOCOMBINE_MAX_PACKET_LEN, 7);
  OnIo([&] {
    EXPECT_EQ(0u, socket_->Send(wrong.data(), wrong.size()));
    // Three bytes are too few for the length function, and the null packet below is refused before
    // that function is called.
    EXPECT_EQ(0u, socket_->Send(wrong.data(), 3));
    EXPECT_EQ(0u, socket_->Send(nullptr, 10));
    // Its header is correct, so this one gets as far as the cap and is refused there.
    EXPECT_EQ(0u, socket_->Send(huge.data(), huge.size()));
  });
  EXPECT_TRUE(capture.has_report(
      "CombineTCP", "Send ulen[10] ,but len is error,why ???????????"));
  EXPECT_TRUE(capture.has_report("CombineTCP",
                                 "Send ulen[1048576] > MAX_PACKET_LEN[1048576]"));
  // Nothing reached the peer.
  char byte;
  // Does not wait: -1 means that no byte is there, where a blocking read would hang.
  EXPECT_EQ(-1, recv(peer_.get(), &byte, 1, MSG_DONTWAIT));
}

TEST_F(CombineSocketTest, LockedFormTakesSendsFromAnotherThread) {
  // With room for 200000 bytes the big packet needs no growth, so Send does not raise the system
  // buffer that is shrunk next.
  Open(4, &Be32Length, 200000, /*locked=*/true);
  ShrinkSendBuffer();
  const Bytes big = Packet32(100000, 8);
  const Bytes small = Packet32(32, 9);
  // From the test thread, not the owning one.
  EXPECT_EQ(small.size(), socket_->Send(small.data(), small.size()));
  EXPECT_EQ(big.size(), socket_->Send(big.data(), big.size()));
  // The peer has read nothing yet, so the big packet is still pending and this one is refused.
  EXPECT_EQ(0u, socket_->Send(small.data(), small.size()));
  EXPECT_EQ(small, PeerRead(small.size()));
  // The rest of the pending packet goes out from the owning thread once the
  // posted re-arm brings OnSend; then the sink hears it is writable again.
  EXPECT_EQ(big, PeerRead(big.size()));
  ASSERT_TRUE(log_.WaitFor([](const std::string& e) { return e == "send"; }));
}

TEST_F(CombineSocketTest, PeerCloseReachesTheSinkAndSinkMayDestroy) {
  Open(2, &Be16Length, 64);
  peer_.reset();
  ASSERT_TRUE(log_.WaitForCount(2));
  // One event exactly: closing by the peer must not be reported twice.
  EXPECT_EQ(std::vector<std::string>{"close"}, EventsAfterAttach());
}

TEST(CombineSocketInfo, SetPacketInfoRefusesUnusableArguments) {
  CMIVOCombineTCPSocket socket(false);
  EXPECT_FALSE(socket.SetPacketInfo(0, &Be16Length, 64));
  EXPECT_FALSE(socket.SetPacketInfo(2, nullptr, 64));
  // A maximum of 3 cannot hold the 4-byte header; the equal size below is accepted, as it fits a
  // packet that is all header.
  EXPECT_FALSE(socket.SetPacketInfo(4, &Be32Length, 3));
  EXPECT_TRUE(socket.SetPacketInfo(4, &Be32Length, 4));
}

}  // namespace
