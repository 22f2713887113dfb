/*
 * Checks the checksum and echo-packet helpers on fixed byte arrays, then drives the raw socket
 * over loopback. Socket work is posted to the I/O thread through OnIo, and results come back
 * either in locals captured by reference or as strings the sink adds to an event log. The live
 * tests skip themselves where a raw socket cannot be opened. One test opens a second raw socket of
 * its own, so that it can read the requests as they appear on the wire and not just the sink's
 * reports.
 */
#include "xplatform/common/mivoicmp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivosocketobj_testing.h"

namespace {

using mivo_testing::EventLog;
using mivo_testing::Fd;
using mivo_testing::IoThreadTest;

u16 BigEndian16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

// The words add up to 0x0001 + 0xf203 + 0xf4f5 + 0xf6f7 = 0x2ddf0; folding the carry gives 0xddf2,
// whose complement is 0x220d.
TEST(InetChecksumTest, MatchesTheWorkedExampleOfRfc1071) {
  const u8 data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(0x220d, mivo_inet_checksum(data, sizeof(data)));
}

TEST(InetChecksumTest, OddLengthIsPaddedWithAZeroByte) {
  const u8 odd[] = {0x12, 0x34, 0x56};
  const u8 padded[] = {0x12, 0x34, 0x56, 0x00};
  EXPECT_EQ(mivo_inet_checksum(padded, 4), mivo_inet_checksum(odd, 3));
  // 0x1234 + 0x5600 = 0x6834 has no carry to fold, so the result is 0x97cb. The cast drops the
  // high bits that ~ sets after promotion to int.
  EXPECT_EQ(static_cast<u16>(~(0x1234 + 0x5600)), mivo_inet_checksum(odd, 3));
}

TEST(InetChecksumTest, CarriesFoldBackIntoTheSum) {
  const u8 data[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x02};
  // 0xffff + 0xffff + 0x0002 = 0x20000 -> 0x0002 after folding twice.
  EXPECT_EQ(static_cast<u16>(~0x0002), mivo_inet_checksum(data, 6));
}

// With the field at zero the words add up to 0x5b35, so 0xa4ca is stored and the full sum becomes
// 0xffff. Flipping the last bit turns the padded word 0x4100 into 0x4000, and the sum falls to
// 0xfeff.
TEST(InetChecksumTest, AMessageWithItsChecksumVerifies) {
  u8 data[] = {0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01, 0x41};
  const u16 sum = mivo_inet_checksum(data, sizeof(data));
  data[2] = static_cast<u8>(sum >> 8);
  data[3] = static_cast<u8>(sum);
  EXPECT_TRUE(mivo_inet_checksum_ok(data, sizeof(data)));
  data[8] ^= 1;
  EXPECT_FALSE(mivo_inet_checksum_ok(data, sizeof(data)));
}

TEST(IcmpEchoTest, LayoutOfAnEchoRequest) {
  struct Case {
    int family;
    u8 type;
    int payload;
  };
  // Payload 3 gives an odd 11-byte message, 0 a bare header and 56 an even 64 bytes, so both
  // padding paths of the checksum are used.
  for (const Case& c : {Case{MIVONET_FAMILY_IPV4, 8, 3},
                        Case{MIVONET_FAMILY_IPV6, 128, 3},
                        Case{MIVONET_FAMILY_IPV4, 8, 0},
                        Case{MIVONET_FAMILY_IPV4, 8, 56}}) {
    SCOPED_TRACE(testing::Message() << c.family << "/" << c.payload);
    u8 packet[128];
    const int len = mivo_icmp_build_echo(c.family, 0xBEEF, 0x0102, c.payload,
                                         packet, sizeof(packet));
    ASSERT_EQ(8 + c.payload, len);
    EXPECT_EQ(c.type, packet[0]);
    EXPECT_EQ(0, packet[1]);
    EXPECT_EQ(0xBEEF, BigEndian16(packet + 4));
    EXPECT_EQ(0x0102, BigEndian16(packet + 6));
    EXPECT_EQ(std::string(c.payload, 'x'),
              std::string(reinterpret_cast<char*>(packet + 8), c.payload));
    // The checksum covers the whole message (an odd one padded with zero)
    // and needs no pseudo-header.
    EXPECT_TRUE(mivo_inet_checksum_ok(packet, len));
    // The stored value must equal a checksum taken with its own field at zero, which also pins its
    // byte order in the packet.
    u8 zeroed[128];
    std::copy(packet, packet + len, zeroed);
    zeroed[2] = zeroed[3] = 0;
    EXPECT_EQ(mivo_inet_checksum(zeroed, len), BigEndian16(packet + 2));
  }
}

TEST(IcmpEchoTest, RefusesWhatItCannotBuild) {
  u8 packet[16];
  EXPECT_EQ(-1, mivo_icmp_build_echo(5, 1, 0, 3, packet, sizeof(packet)));
  EXPECT_EQ(-1, mivo_icmp_build_echo(MIVONET_FAMILY_IPV4, 1, 0, -1, packet,
                                     sizeof(packet)));
  EXPECT_EQ(-1, mivo_icmp_build_echo(MIVONET_FAMILY_IPV4, 1, 0, 9, packet,
                                     sizeof(packet)));  // 17 bytes needed
  // The size of 8 would be enough for an empty payload, so it is the null buffer alone that is
  // refused here.
  EXPECT_EQ(-1, mivo_icmp_build_echo(MIVONET_FAMILY_IPV4, 1, 0, 0, nullptr, 8));
}

TEST(IcmpEchoTest, ParsesTheAddressesOfAnIpv4Reply) {
  // 0x45 means IP version 4 with a header of 5 words, 20 bytes. The other header fields stay zero
  // apart from the addresses, so the parser must not depend on them.
  u8 packet[20 + 11] = {0x45};
  const u8 source[] = {10, 0, 0, 1};
  const u8 destination[] = {192, 168, 1, 2};
  std::copy(source, source + 4, packet + 12);
  std::copy(destination, destination + 4, packet + 16);
  // An echo request stands in for the reply: the parser is expected to accept it, since its
  // checksum holds.
  ASSERT_EQ(11, mivo_icmp_build_echo(MIVONET_FAMILY_IPV4, 7, 0, 3,
                                     packet + 20, 11));
  u32 from = 0, to = 0;
  ASSERT_TRUE(mivo_icmp_parse_ipv4_reply(packet, sizeof(packet), &from, &to));
  EXPECT_EQ(0, memcmp(&from, source, 4));
  EXPECT_EQ(0, memcmp(&to, destination, 4));

  EXPECT_FALSE(mivo_icmp_parse_ipv4_reply(packet, 19, &from, &to));
  // Byte 25 is offset 5 of the ICMP part, the low half of the identifier; changing it without a
  // new checksum must fail the parse.
  packet[25] ^= 0xFF;  // damaged identifier
  EXPECT_FALSE(
      mivo_icmp_parse_ipv4_reply(packet, sizeof(packet), &from, &to));
}

// ---------------------------------------------------------------------------
// The socket; live tests need the privilege to open raw sockets.

class IcmpSink : public CMIVOIUDPSocketICMPSink {
 public:
  explicit IcmpSink(EventLog* log) : log_(log) {}
  void OnRecv(const char* from_ip, int zero, int ttl,
              CMIVOIUDPSocketICMP*) override {
    log_->Add(std::string(from_ip) + "/" + std::to_string(zero) + "/" +
              std::to_string(ttl));
  }

 private:
  EventLog* log_;
};

class IcmpSocketTest : public IoThreadTest {
 protected:
  void TearDown() override {
    // The socket belongs to the I/O thread, so it is deleted there, before the base teardown. In a
    // test that never made one the pointer is null and the delete does nothing.
    OnIo([this] { delete socket_; });
    IoThreadTest::TearDown();
  }
  bool Create(int family) {
    bool created = false;
    // The result is written through a reference to a local, which relies on OnIo returning only
    // after the task has run.
    OnIo([&] {
      socket_ = new CMIVOUDPSocketICMP();
      socket_->SetSink(&sink_);
      created = socket_->Create(0, family);
    });
    return created;
  }

  EventLog log_;
  IcmpSink sink_{&log_};
  CMIVOUDPSocketICMP* socket_ = nullptr;
};

TEST_F(IcmpSocketTest, CallsWithoutASocketFail) {
  OnIo([this] {
    socket_ = new CMIVOUDPSocketICMP();
    // A refused family tag must leave the object without a socket, so the two calls after it have
    // nothing to work on and fail too.
    EXPECT_FALSE(socket_->Create(0, 5));
    EXPECT_EQ(-1, socket_->SendEcho("127.0.0.1", 0, 3));
    EXPECT_FALSE(socket_->SetTTL(64));
  });
}

// A raw socket sees every ICMP message of the host, other processes'
// included, so the tests look for theirs among what arrives.
TEST_F(IcmpSocketTest, EchoToLoopbackIsAnsweredWithTheSocketsTtl) {
  bool created = false, ttl_set = false;
  int sent = 0;
  // Everything runs in one task, so the TTL is in place before the echo leaves. The skip stands
  // outside because GTEST_SKIP returns only from the function it is written in, here the lambda.
  OnIo([&] {
    socket_ = new CMIVOUDPSocketICMP();
    socket_->SetSink(&sink_);
    created = socket_->Create(0, MIVONET_FAMILY_IPV4);
    ttl_set = socket_->SetTTL(61);
    sent = socket_->SendEcho("127.0.0.1", 0, 3);
  });
  if (!created) GTEST_SKIP() << "no raw sockets here";
  EXPECT_TRUE(ttl_set);
  EXPECT_EQ(11, sent);
  ASSERT_TRUE(log_.WaitFor(
      [](const std::string& e) { return e == "127.0.0.1/0/61"; }));
  // Whoever sent it, the TTL reported is the socket's own.
  for (const std::string& e : log_.events()) {
    EXPECT_EQ("/0/61", e.substr(e.find('/'))) << e;
  }
}

TEST_F(IcmpSocketTest, RequestsCountTheirSequenceAndDrawFreshIdentifiers) {
  if (!Create(MIVONET_FAMILY_IPV4)) GTEST_SKIP() << "no raw sockets here";
  // A second raw socket watches the requests go by. All of 127/8 is
  // loopback: a destination made of the process id tells this process's
  // requests from those of a test running beside it.
  Fd watcher(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  ASSERT_GE(watcher.get(), 0);
  const unsigned pid = static_cast<unsigned>(getpid());
  // Process id 70000 is 0x11170, which gives 127.1.17.113. Setting the lowest bit keeps the last
  // byte from being zero.
  const u8 destination[4] = {127, static_cast<u8>(pid >> 16),
                             static_cast<u8>(pid >> 8),
                             static_cast<u8>(pid | 1)};
  char text[16];
  inet_ntop(AF_INET, destination, text, sizeof(text));
  const int kPayload = 37;
  OnIo([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(8 + kPayload, socket_->SendEcho(text, 0, kPayload));
  });
  std::vector<u16> sequences;
  std::set<u16> identifiers;
  // Foreign packets are skipped without counting. Each poll waits up to two seconds, and a timeout
  // returns 0 and ends the test instead of hanging it.
  while (sequences.size() < 3) {
    pollfd p{watcher.get(), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000));
    u8 packet[256];
    const ssize_t n = recv(watcher.get(), packet, sizeof(packet), 0);
    // An IPv4 raw socket delivers the IP header as well; its length is the low four bits in 32-bit
    // words, so 5 means 20 bytes.
    const int header = (packet[0] & 0x0F) * 4;
    // Type 8 keeps requests and drops the kernel's replies, which the watcher sees too. Offset 16
    // of the IP header is the destination address.
    if (n != header + 8 + kPayload || packet[header] != 8 ||
        memcmp(packet + 16, destination, 4) != 0) {
      continue;
    }
    EXPECT_TRUE(mivo_inet_checksum_ok(packet + header, 8 + kPayload));
    identifiers.insert(BigEndian16(packet + header + 4));
    sequences.push_back(BigEndian16(packet + header + 6));
  }
  EXPECT_EQ((std::vector<u16>{0, 1, 2}), sequences);
  // Random 15-bit identifiers: all three equal would be a broken draw.
  EXPECT_GT(identifiers.size(), 1u);
}

TEST_F(IcmpSocketTest, Ipv6EchoToLoopbackIsAnswered) {
  if (!Create(MIVONET_FAMILY_IPV6)) GTEST_SKIP() << "no raw ICMPv6 sockets";
  int sent = 0;
  OnIo([&] { sent = socket_->SendEcho("::1", 0, 4); });
  if (sent < 0) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(12, sent);
  // Only the start of the event is compared, because this test sets no TTL and leaves the reported
  // value open.
  EXPECT_TRUE(log_.WaitFor(
      [](const std::string& e) { return e.rfind("::1/0/", 0) == 0; }));
}

TEST_F(IcmpSocketTest, UnparsableDestinationSendsNothing) {
  if (!Create(MIVONET_FAMILY_IPV4)) GTEST_SKIP() << "no raw sockets here";
  OnIo([&] {
    EXPECT_EQ(-1, socket_->SendEcho("not an address", 0, 3));
    EXPECT_EQ(-1, socket_->SendEcho(nullptr, 0, 3));
  });
}

}  // namespace
