/*
 * Checks the socket and address layer against the system's own calls, mostly with real sockets on
 * loopback. The tests start with family tags and address text, go on to name lookup and local
 * addresses, and end with TCP and UDP traffic. Descriptors are mostly held by a small scope guard,
 * and binds ask for port 0 and read the chosen port back, so that runs do not collide. Where the
 * layer reports through errno, a test clears it first, so the value seen afterwards comes from the
 * call under test. IPv6 and raw sockets may be missing on a machine, and those checks are then
 * skipped.
 */
#include "xplatform/common/mivosocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivonetfamily.h"

namespace {

// Closes the socket at the end of the scope.
struct Socket {
  // Takes over the descriptor. A negative value is accepted and never closed, so the result of a
  // failed create can be wrapped before it is checked.
  explicit Socket(int s) : fd(s) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  // Copying a Socket would give one descriptor two owners and close it twice, so the tests hand on
  // only this number.
  int fd;
};

// fcntl answers -1 on failure, which has the FD_CLOEXEC bit set like all others, so the sign is
// tested before the mask.
bool IsCloseOnExec(int s) {
  const int flags = fcntl(s, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC);
}

// Asks the kernel rather than the layer. sockaddr_storage has room for either IP family, and -1 on
// failure matches no AF_ constant.
int SocketFamily(int s) {
  struct sockaddr_storage addr = {};
  socklen_t len = sizeof(addr);
  if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return addr.ss_family;
}

// Reads back the port the kernel picked after a bind to port 0. A failure is recorded but does not
// stop the test, because a fatal assertion cannot return from a function that yields a value.
u16 LocalPort(int s) {
  u16 port = 0;
  EXPECT_TRUE(mivosocket_get_local_port(s, &port));
  return port;
}

TEST(MivoNetFamilyTest, TagsMapToSystemFamiliesAndBack) {
  struct {
    int tag;
    int system;
  } const cases[] = {
      {MIVONET_FAMILY_IPV4, AF_INET},
      {MIVONET_FAMILY_IPV6, AF_INET6},
      {AF_INET6, AF_UNSPEC},  // the system's own constant is not a tag
      {0, AF_UNSPEC},
      {-1, AF_UNSPEC},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.system, mivonet_system_family(c.tag)) << c.tag;
    // Only the real tags are mapped back: the refused ones all end in AF_UNSPEC, so the way back
    // could not tell them apart.
    if (c.system != AF_UNSPEC) {
      EXPECT_EQ(c.tag, mivonet_family_tag(c.system));
    }
  }
  // A family without a tag maps to 0, and 0 is itself refused as a tag in the table above, so the
  // result cannot be used by mistake to open a socket.
  EXPECT_EQ(0, mivonet_family_tag(AF_UNIX));
}

TEST(MivoNetFamilyTest, SocketsAndParsingTakeTags) {
  Socket v4(mivosocket_create_nonblock(false, false, MIVONET_FAMILY_IPV4));
  ASSERT_TRUE(mivosocket_isvalid(v4.fd));
  EXPECT_EQ(AF_INET, SocketFamily(v4.fd));
  Socket v6(mivosocket_create_nonblock(true, false, MIVONET_FAMILY_IPV6));
  if (v6.fd >= 0) {
    EXPECT_EQ(AF_INET6, SocketFamily(v6.fd));
  }
  errno = 0;
  // Passing the system constant where a tag is expected must fail with a clear errno, not open a
  // socket of some other family.
  EXPECT_EQ(MIVOSOCKET_INVALID, mivosocket_create_nonblock(true, false, AF_INET6));
  EXPECT_EQ(EAFNOSUPPORT, errno);
  EXPECT_EQ(MIVOSOCKET_INVALID, mivosocket_create_raw(AF_INET6));

  unsigned char out[16];
  EXPECT_EQ(1, mivonet_pton(MIVONET_FAMILY_IPV6, "::1", out));
  EXPECT_EQ(1, out[15]);
  EXPECT_EQ(1, mivonet_pton(MIVONET_FAMILY_IPV4, "10.0.0.1", out));
  EXPECT_EQ(10, out[0]);
  EXPECT_EQ(0, mivonet_pton(MIVONET_FAMILY_IPV4, "10.0.0", out));
  errno = 0;
  // An unknown family gives -1, whereas malformed text for a known family gives 0, as with
  // inet_pton.
  EXPECT_EQ(-1, mivonet_pton(AF_INET6, "::1", out));
  EXPECT_EQ(EAFNOSUPPORT, errno);
}

// The last 32 bits hold the IPv4 address: in 64:ff9b::a00:1 they are 0a00 0001, which reads as
// 10.0.0.1. The prefix must match in full, so 2001:db8::a00:1 and ::fffe:a00:1 are refused
// although they end in the same bits.
TEST(MivoNetAddrTest, EmbeddedIpv4IsDecodedFromTheAddressBytes) {
  struct {
    const char* ipv6;
    const char* ipv4;  // null: carries no IPv4 address
  } const cases[] = {
      {"64:ff9b::a00:1", "10.0.0.1"},
      {"64:ff9b::ac10:1001", "172.16.16.1"},
      {"64:ff9b::", "0.0.0.0"},
      {"::ffff:192.168.1.5", "192.168.1.5"},
      {"::ffff:7f00:1", "127.0.0.1"},
      {"2001:db8::a00:1", nullptr},
      {"64:ff9b:1::a00:1", nullptr},
      {"::1", nullptr},
      {"::fffe:a00:1", nullptr},
  };
  for (const auto& c : cases) {
    unsigned char in6[16];
    // The system parser supplies the bytes, so a failure below points at the decoding and not at
    // the layer's own text parsing.
    ASSERT_EQ(1, inet_pton(AF_INET6, c.ipv6, in6)) << c.ipv6;
    struct in_addr in4;
    const bool carried = mivonet_embedded_ipv4(in6, &in4);
    EXPECT_EQ(c.ipv4 != nullptr, carried) << c.ipv6;
    // in4 is read only after a reported success. The second condition keeps a wrongly accepted
    // address from being compared with a null string.
    if (carried && c.ipv4) {
      EXPECT_STREQ(c.ipv4, mivonet_ntop4(&in4).c_str()) << c.ipv6;
    }
  }
}

// Each group is 16 bits, padded on the left: "a00:1" is 0a00 and 0001, giving 10.0.0.1. Exactly
// two groups of hex digits are needed, so a missing group, a third one or a fifth digit gives the
// empty string. Upper case is accepted here.
TEST(MivoNetAddrTest, Nat64TailTakesGroupsOfOneToFourDigits) {
  struct {
    const char* tail;
    const char* dotted;  // "" when refused
  } const cases[] = {
      {"a00:1", "10.0.0.1"},       {"ac10:1001", "172.16.16.1"},
      {"AC10:1001", "172.16.16.1"}, {"0:0", "0.0.0.0"},
      {"ffff:ffff", "255.255.255.255"},
      {"12345:1", ""},             {"a00", ""},
      {":1", ""},                  {"a00:", ""},
      {"g0:1", ""},                {"1:2:3", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The text is built anew for each row because the call empties it, on refusal as well as on
    // success.
    mivo::strutf8 text(c.tail);
    EXPECT_STREQ(c.dotted, mivonet_nat64_tail_to_ipv4(text).c_str()) << c.tail;
    EXPECT_TRUE(text.empty()) << "the input is consumed: " << c.tail;
  }
}

// An invalid character gives 0, the same as the digit '0', so a caller must check the digits
// first. Upper case counts as invalid here, unlike in the tail conversion above.
TEST(MivoNetAddrTest, HexValueOnlyForLowerCaseDigits) {
  const struct {
    char c;
    unsigned value;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15},
               {'A', 0}, {'g', 0}, {':', 0}, {'\0', 0}};
  for (const auto& c : cases) EXPECT_EQ(c.value, mivonet_hexval(c.c)) << c.c;
}

TEST(MivoNetAddrTest, ByteOrderAndDottedText) {
  // The expected value is the byte-reversed one, which holds on a little-endian host. On a
  // big-endian host the conversion to network order would change nothing.
  EXPECT_EQ(0x0807060504030201ull, mivonet_hton64(0x0102030405060708ull));
  EXPECT_EQ(mivonet_hton64(0x1122334455667788ull),
            mivonet_ntoh64(0x1122334455667788ull));
  EXPECT_EQ(0x8877665544332211ull, mivonet_swap64(0x1122334455667788ull));
  EXPECT_EQ(htons(0x1234), mivonet_htons(0x1234));
  EXPECT_EQ(0x1234, mivonet_ntohs(mivonet_htons(0x1234)));
  EXPECT_EQ(0x12345678u, mivonet_ntohl(mivonet_htonl(0x12345678u)));

  EXPECT_EQ(0xFFFFFFFFu, mivonet_addr(nullptr));
  EXPECT_EQ(0xFFFFFFFFu, mivonet_addr("no address"));
  const u32 ip = mivonet_addr("192.168.3.4");
  EXPECT_STREQ("192.168.3.4", mivonet_ntoa(ip));
  EXPECT_STREQ("192.168.3.4", mivonet_ntop4(&ip).c_str());
  EXPECT_TRUE(mivonet_ntop4(nullptr).empty());

  // The returned block belongs to the caller, who releases it with free(). It holds the address in
  // network order, which is why four raw bytes can be compared with the result of mivonet_addr.
  void* v4 = mivonet_pton4_new("1.2.3.4");
  ASSERT_NE(nullptr, v4);
  const u32 expected = mivonet_addr("1.2.3.4");
  EXPECT_EQ(0, memcmp(v4, &expected, 4));
  free(v4);
  void* v6 = mivonet_pton6_new("fe80::1");
  ASSERT_NE(nullptr, v6);
  EXPECT_STREQ("fe80::1", mivonet_ntop6(v6).c_str());
  free(v6);
  EXPECT_EQ(nullptr, mivonet_pton4_new(nullptr));
  // Three parts are not enough: short IPv4 forms are refused, and a null result leaves nothing to
  // free.
  EXPECT_EQ(nullptr, mivonet_pton4_new("1.2.3"));
  EXPECT_EQ(nullptr, mivonet_pton6_new("1.2.3.4"));
  EXPECT_EQ(0, mivonet_startup());
}

TEST(MivoNetResolveTest, LocalhostAndNumericHosts) {
  tagIPAddrList list;
  bool flag = false;
  mivo::strutf8 error;
  EXPECT_FALSE(mivonet_getaddrinfo(nullptr, &list, &flag, &error));
  EXPECT_TRUE(flag);
  EXPECT_STREQ("domain is empty", error.c_str());

  // The flag was left true by the call before, so it is cleared to show that this call sets it.
  flag = false;
  ASSERT_TRUE(mivonet_getaddrinfo("127.0.0.1", &list, &flag, &error));
  EXPECT_TRUE(flag);
  ASSERT_EQ(1, list.count) << "one entry although each socket type answers";
  EXPECT_STREQ("127.0.0.1", list.entries[0].address.c_str());
  EXPECT_EQ(MIVONET_FAMILY_IPV4, list.entries[0].family);

  // Whether "localhost" resolves, and to which families, depends on the machine. Only the shape of
  // an answer is checked: known tags and no address listed twice.
  if (mivonet_getaddrinfo("localhost", &list, &flag, &error)) {
    for (int i = 0; i < list.count; ++i) {
      const int tag = list.entries[i].family;
      EXPECT_TRUE(tag == MIVONET_FAMILY_IPV4 || tag == MIVONET_FAMILY_IPV6);
      for (int j = 0; j < i; ++j) {
        EXPECT_NE(list.entries[i].address, list.entries[j].address);
      }
    }
  }

  EXPECT_EQ(mivonet_addr("10.1.2.3"), mivonet_gethostbyname("10.1.2.3", &flag));
  // Failure is 0 here, not the 0xFFFFFFFF that mivonet_addr gives.
  EXPECT_EQ(0u, mivonet_gethostbyname(nullptr, &flag));
  EXPECT_EQ(mivonet_addr("127.0.0.1"), mivonet_resolve_ipv4("127.0.0.1"));

  tagIPv4AddrList v4 = {};
  flag = false;
  ASSERT_TRUE(mivonet_gethostbyname_list("10.9.8.7", &v4, &flag));
  EXPECT_FALSE(flag) << "a dotted name leaves the flag alone";
  ASSERT_EQ(1u, v4.count);
  EXPECT_EQ(mivonet_addr("10.9.8.7"), v4.addrs[0]);
  EXPECT_FALSE(mivonet_gethostbyname_list(nullptr, &v4, &flag));
  EXPECT_TRUE(flag);
  // The count is reset on failure, so the entry left by the successful call above does not look
  // like a result.
  EXPECT_EQ(0u, v4.count);
}

TEST(MivoNetResolveTest, LocalAddressesSkipLoopback) {
  mivo::array<mivo::strutf8> ips;
  EXPECT_FALSE(mivonet_get_local_ips(nullptr));
  ASSERT_TRUE(mivonet_get_local_ips(&ips));
  for (u32 i = 0; i < ips.size(); ++i) {
    EXPECT_NE(0, strncmp(ips[i].c_str(), "127", 3)) << ips[i].c_str();
    EXPECT_NE('0', ips[i].c_str()[0]) << ips[i].c_str();
  }
  // A machine with nothing but loopback has an empty list, which is still a success. Returning
  // here also keeps the index size() - 1 from wrapping below zero.
  if (ips.size() == 0) return;
  const u32 last = mivonet_addr(ips[ips.size() - 1].c_str());
  // An address that starts with 169 is listed but not used for the preference check.
  if (strncmp(ips[ips.size() - 1].c_str(), "169", 3) == 0) return;
  mivonet_set_preferred_ip(last);
  EXPECT_EQ(last, mivonet_get_local_ip());
  // The preference is kept inside the layer, not passed with each call. Setting 0 withdraws it, so
  // later tests see the ordinary choice again.
  mivonet_set_preferred_ip(0);
  EXPECT_NE(0, strncmp(mivonet_ntoa(mivonet_get_local_ip()), "127", 3));
}

TEST(MivoSocketTest, EverySocketIsCloseOnExec) {
  Socket tcp(mivosocket_create(true, 100, 100));
  Socket udp(mivosocket_create(false, 0, 0));
  Socket nb4(mivosocket_create_nonblock(true, false, MIVONET_FAMILY_IPV4));
  Socket nb6(mivosocket_create_nonblock(false, false, MIVONET_FAMILY_IPV6));
  // nb6 is left out of the loop because it may be invalid on a machine without IPv6, and the
  // assertion would then end the test.
  for (int s : {tcp.fd, udp.fd, nb4.fd}) {
    ASSERT_TRUE(mivosocket_isvalid(s));
    EXPECT_TRUE(IsCloseOnExec(s));
  }
  if (nb6.fd >= 0) {
    EXPECT_TRUE(IsCloseOnExec(nb6.fd));
  }
  EXPECT_FALSE(fcntl(tcp.fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(nb4.fd, F_GETFL) & O_NONBLOCK);

  int on = 0;
  socklen_t len = sizeof(on);
  // Datagram sockets come out of the create call with broadcast already allowed.
  ASSERT_EQ(0, getsockopt(udp.fd, SOL_SOCKET, SO_BROADCAST, &on, &len));
  EXPECT_EQ(1, on);

  // Raw sockets usually need extra privileges, so a refusal is not a failure.
  Socket raw(mivosocket_create_raw(MIVONET_FAMILY_IPV4));
  if (raw.fd >= 0) {
    EXPECT_TRUE(IsCloseOnExec(raw.fd));
  }
}

TEST(MivoSocketTest, InvalidHandleIsRefusedEverywhere) {
  const int bad = MIVOSOCKET_INVALID;
  char buf[8] = {};
  u16 port = 0;
  EXPECT_FALSE(mivosocket_isvalid(bad));
  EXPECT_FALSE(mivosocket_close(bad));
  EXPECT_FALSE(mivosocket_set_ttl(bad, 5));
  EXPECT_FALSE(mivosocket_connect(bad, "127.0.0.1", 80));
  EXPECT_EQ(MIVOSOCKET_INVALID, mivosocket_accept(bad));
  EXPECT_EQ(0, mivosocket_send(bad, buf, 1));
  EXPECT_EQ(0, mivosocket_recv(bad, buf, 1));
  EXPECT_EQ(0u, mivosocket_get_recv_available(bad));
  EXPECT_FALSE(mivosocket_get_peer_port(bad, &port));
  // The two datagram calls report a bad handle differently: -1 here but 0 from mivosocket_sendto,
  // so a caller of the latter has to take 0 as "nothing sent".
  EXPECT_EQ(-1, mivosocket_sendto_family(bad, 2, buf, 1, "127.0.0.1", 9));
  EXPECT_EQ(0, mivosocket_sendto(bad, 2, buf, 1, "127.0.0.1", 9));
  EXPECT_EQ(0, mivosocket_recvfrom(bad, buf, 8, nullptr, nullptr));
}

// A TCP listener on 127.0.0.1 made through the layer itself.
struct Listener {
  Listener() : sock(mivosocket_create(true, 0, 0)) {
    // Order matters: the kernel picks the port during the bind, so it can be read only afterwards.
    // Plain expectations are used because fatal assertions are not allowed in a constructor.
    EXPECT_TRUE(mivosocket_bind(sock.fd, "127.0.0.1", 0));
    EXPECT_TRUE(mivosocket_listen(sock.fd, 4));
    port = LocalPort(sock.fd);
  }
  Socket sock;
  u16 port = 0;
};

TEST(MivoSocketTest, NonBlockingConnectIsInProgressThenCompletes) {
  Listener listener;
  Socket client(mivosocket_create_nonblock(true, false, MIVONET_FAMILY_IPV4));
  errno = 0;
  // True means only that the connect was started. The caller learns from EINPROGRESS that the
  // connection is not yet made.
  ASSERT_TRUE(mivosocket_connect(client.fd, "127.0.0.1", listener.port));
  EXPECT_EQ(EINPROGRESS, mivosocket_lasterror());

  // The listener is blocking, so accept waits for the pending connection and no poll is needed.
  Socket served(mivosocket_accept(listener.sock.fd));
  ASSERT_TRUE(mivosocket_isvalid(served.fd));
  EXPECT_TRUE(IsCloseOnExec(served.fd));
  EXPECT_FALSE(fcntl(served.fd, F_GETFL) & O_NONBLOCK)
      << "keeps the blocking listener's mode";

  u16 peer = 0;
  EXPECT_TRUE(mivosocket_get_peer_port(served.fd, &peer));
  EXPECT_EQ(LocalPort(client.fd), peer);

  ASSERT_EQ(5, mivosocket_send(served.fd, "hello", 5));
  char buf[8] = {};
  // The client does not block and a stream may arrive in pieces, so the test waits until all five
  // bytes are queued before one recv is expected to return them.
  while (mivosocket_get_recv_available(client.fd) < 5) {
    struct pollfd wait = {client.fd, POLLIN, 0};
    poll(&wait, 1, 1000);
  }
  EXPECT_EQ(5u, mivosocket_get_recv_available(client.fd));
  EXPECT_EQ(5, mivosocket_recv(client.fd, buf, sizeof(buf)));
  // buf is zeroed and larger than the data, so the five bytes are terminated.
  EXPECT_STREQ("hello", buf);
  EXPECT_TRUE(mivosocket_set_nodelay(client.fd, true));
}

TEST(MivoSocketTest, ConnectRefusesTextThatIsNoIpv4Address) {
  Socket s(mivosocket_create_nonblock(true, false, MIVONET_FAMILY_IPV4));
  // Connect takes only full dotted text. It looks up no names, hence "localhost" is refused too,
  // and it does not accept the short form "1.2.3".
  for (const char* ip : {static_cast<const char*>(nullptr), "", "300.1.1.1",
                         "localhost", "1.2.3"}) {
    errno = 0;
    EXPECT_FALSE(mivosocket_connect(s.fd, ip, 80)) << (ip ? ip : "null");
  }
}

TEST(MivoSocketTest, SendToClosedPeerFailsWithoutKillingTheProcess) {
  // Make sure the default action (ending the process) is in force.
  struct sigaction previous;
  struct sigaction fatal = {};
  fatal.sa_handler = SIG_DFL;
  ASSERT_EQ(0, sigaction(SIGPIPE, &fatal, &previous));

  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  close(pair[1]);
  errno = 0;
  // With one end of the pair closed, the very first send fails, so this part does not depend on
  // network timing.
  EXPECT_EQ(-1, mivosocket_send(pair[0], "x", 1));
  EXPECT_EQ(EPIPE, mivosocket_lasterror());
  close(pair[0]);

  Listener listener;
  Socket client(mivosocket_create(true, 0, 0));
  ASSERT_TRUE(mivosocket_connect(client.fd, "127.0.0.1", listener.port));
  close(mivosocket_accept(listener.sock.fd));
  int result = 0;
  // The first send after the peer has closed can still succeed, because the kernel only queues the
  // data. The peer's reset arrives later and makes a following send fail, hence the loop and the
  // two possible errors.
  for (int i = 0; i < 100 && result >= 0; ++i) {
    result = mivosocket_send(client.fd, "data", 4);
  }
  EXPECT_EQ(-1, result);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;

  // Signal handling belongs to the whole process, so the earlier action is put back for the tests
  // that follow.
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(MivoSocketTest, DatagramSendRefusesUnparsableIpv4Text) {
  Socket s(mivosocket_create(false, 0, 0));
  const char data[] = "x";
  for (const char* ip : {"not an address", "256.0.0.1", "1.2.3", ""}) {
    errno = 0;
    EXPECT_EQ(-1, mivosocket_sendto(s.fd, MIVONET_FAMILY_IPV4, data, 1, ip, 9))
        << ip;
    EXPECT_EQ(EINVAL, errno) << ip;
    EXPECT_EQ(-1, mivosocket_sendto_family(s.fd, MIVONET_FAMILY_IPV4, data, 1,
                                           ip, 9))
        << ip;
    // Over IPv6 neither mapped form may be built from such text.
    EXPECT_EQ(-1, mivosocket_sendto(s.fd, MIVONET_FAMILY_IPV6, data, 1, ip, 9))
        << ip;
  }
  EXPECT_EQ(-1, mivosocket_sendto(s.fd, MIVONET_FAMILY_IPV6, data, 1, "abc", 9));
  // Port 0 and an empty payload give 0, not -1: nothing is sent, but it is not counted as an
  // error.
  EXPECT_EQ(0, mivosocket_sendto(s.fd, MIVONET_FAMILY_IPV4, data, 1,
                                 "127.0.0.1", 0));
  EXPECT_EQ(0, mivosocket_sendto(s.fd, MIVONET_FAMILY_IPV4, data, 0,
                                 "127.0.0.1", 9));
  // The address text is valid here, so it is the system constant in place of a tag that causes the
  // refusal.
  EXPECT_EQ(-1, mivosocket_sendto(s.fd, AF_INET6, data, 1, "127.0.0.1", 9));
  EXPECT_EQ(-1,
            mivosocket_sendto_family(s.fd, AF_INET6, data, 1, "127.0.0.1", 9));
}

TEST(MivoSocketTest, DatagramRoundTripOverIpv4Loopback) {
  Socket receiver(mivosocket_create(false, 0, 2000));
  ASSERT_TRUE(mivosocket_bind(receiver.fd, "127.0.0.1", 0));
  Socket sender(mivosocket_create(false, 0, 0));
  ASSERT_TRUE(mivosocket_bind(sender.fd, nullptr, 0));  // IPv4 wildcard
  EXPECT_EQ(AF_INET, SocketFamily(sender.fd));

  ASSERT_EQ(3, mivosocket_sendto(sender.fd, MIVONET_FAMILY_IPV4, "abc", 3,
                                 "127.0.0.1", LocalPort(receiver.fd)));
  char buf[16] = {};
  char from[128] = "untouched";
  u16 from_port = 0;
  ASSERT_EQ(3, mivosocket_recvfrom(receiver.fd, buf, sizeof(buf), from,
                                   &from_port));
  EXPECT_STREQ("127.0.0.1", from);
  // The bind above gave the sender a port that getsockname can report, and the receiver must see
  // the same one.
  EXPECT_EQ(LocalPort(sender.fd), from_port);
}

TEST(MivoSocketTest, DatagramLargerThanTheBufferIsRefusedWhole) {
  Socket receiver(mivosocket_create(false, 0, 2000));
  ASSERT_TRUE(mivosocket_bind(receiver.fd, "127.0.0.1", 0));
  Socket sender(mivosocket_create(false, 0, 0));
  const u16 port = LocalPort(receiver.fd);
  // Nine bytes do not fit the eight-byte buffer below, while the second datagram fills it exactly.
  // Together they pin the limit: equal is accepted, one more is refused.
  ASSERT_EQ(9, mivosocket_sendto(sender.fd, MIVONET_FAMILY_IPV4, "too-large",
                                 9, "127.0.0.1", port));
  ASSERT_EQ(8, mivosocket_sendto(sender.fd, MIVONET_FAMILY_IPV4, "fits-all",
                                 8, "127.0.0.1", port));
  char buf[8] = {};
  char from[128] = "untouched";
  u16 from_port = 0;
  errno = 0;
  EXPECT_EQ(-1, mivosocket_recvfrom(receiver.fd, buf, sizeof(buf), from,
                                    &from_port));
  EXPECT_EQ(EMSGSIZE, errno);
  // A refused datagram leaves the sender outputs as they were, so a caller must look at the return
  // value before using them.
  EXPECT_STREQ("untouched", from);
  EXPECT_EQ(0, from_port);
  // The refused datagram is gone; the next one is read whole.
  ASSERT_EQ(8, mivosocket_recvfrom(receiver.fd, buf, sizeof(buf), from,
                                   &from_port));
  // All eight bytes are data and leave no room for a terminator, so the length is given
  // explicitly.
  EXPECT_EQ("fits-all", std::string(buf, 8));
  EXPECT_STREQ("127.0.0.1", from);
}

TEST(MivoSocketTest, MappedSenderOnADualStackSocketReadsAsIpv4) {
  Socket receiver(mivosocket_create_nonblock(false, false, MIVONET_FAMILY_IPV6));
  // The descriptor is tested first, so bind is never tried on a failed create. Either failure
  // skips the test.
  if (receiver.fd < 0 ||
      !mivosocket_bind(receiver.fd, "::ffff:127.0.0.1", 0)) {
    GTEST_SKIP() << "no IPv6 on this machine";
  }
  EXPECT_EQ(AF_INET6, SocketFamily(receiver.fd));
  Socket sender(mivosocket_create(false, 0, 0));
  ASSERT_EQ(2, mivosocket_sendto_family(sender.fd, MIVONET_FAMILY_IPV4, "hi",
                                        2, "127.0.0.1", LocalPort(receiver.fd)));
  struct pollfd wait = {receiver.fd, POLLIN, 0};
  // The receiver does not block, so the test waits for the datagram before it reads.
  ASSERT_EQ(1, poll(&wait, 1, 2000));
  char buf[8] = {};
  char from[128] = {};
  u16 from_port = 0;
  ASSERT_EQ(2, mivosocket_recvfrom(receiver.fd, buf, sizeof(buf), from,
                                   &from_port));
  // An IPv6 socket sees this sender as ::ffff:127.0.0.1. The layer reports the plain dotted form,
  // so callers get the same text as from an IPv4 socket.
  EXPECT_STREQ("127.0.0.1", from);
  EXPECT_EQ(LocalPort(sender.fd), from_port);
}

TEST(MivoSocketTest, Ipv6DestinationOverLoopback) {
  Socket receiver(mivosocket_create_nonblock(false, false, MIVONET_FAMILY_IPV6));
  if (receiver.fd < 0 || !mivosocket_bind(receiver.fd, "::1", 0)) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  Socket sender(mivosocket_create_nonblock(false, false, MIVONET_FAMILY_IPV6));
  ASSERT_EQ(4, mivosocket_sendto6(sender.fd, "ipv6", 4, "::1",
                                  MIVONET_FAMILY_IPV6, LocalPort(receiver.fd)));
  // Nothing is sent for unparsable text, so the one datagram in the queue is the one from the call
  // before.
  EXPECT_EQ(-1, mivosocket_sendto6(sender.fd, "ipv6", 4, "not-v6",
                                   MIVONET_FAMILY_IPV6, LocalPort(receiver.fd)));
  struct pollfd wait = {receiver.fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&wait, 1, 2000));
  char buf[8] = {};
  char from[128] = {};
  // The port output is optional and may be null.
  ASSERT_EQ(4, mivosocket_recvfrom(receiver.fd, buf, sizeof(buf), from, nullptr));
  EXPECT_STREQ("::1", from);
}

TEST(MivoSocketTest, BufferSizesAndTtlOptions) {
  Socket s(mivosocket_create(false, 0, 0));
  int before = 0;
  ASSERT_TRUE(mivosocket_get_recvbuf(s.fd, &before));
  ASSERT_TRUE(mivosocket_set_recvbuf(s.fd, 64 * 1024));
  int after = 0;
  ASSERT_TRUE(mivosocket_get_recvbuf(s.fd, &after));
  // The kernel may grant more than was asked (Linux doubles the value to cover its own overhead),
  // so only a lower bound is checked.
  EXPECT_GE(after, 64 * 1024);
  ASSERT_TRUE(mivosocket_set_sendbuf(s.fd, 32 * 1024));
  ASSERT_TRUE(mivosocket_get_sendbuf(s.fd, &after));
  EXPECT_GE(after, 32 * 1024);
  EXPECT_FALSE(mivosocket_get_sendbuf(s.fd, nullptr));
  EXPECT_TRUE(mivosocket_set_ttl(s.fd, 7));
  int ttl = 0;
  socklen_t len = sizeof(ttl);
  // The value is read with getsockopt, so the setter is checked against the kernel and not against
  // the layer.
  ASSERT_EQ(0, getsockopt(s.fd, IPPROTO_IP, IP_TTL, &ttl, &len));
  EXPECT_EQ(7, ttl);
}

}  // namespace
