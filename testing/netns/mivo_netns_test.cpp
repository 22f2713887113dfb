/*
 * Tests the private network namespace through the system's own calls: names go through
 * getaddrinfo, interface state through ioctl, and the resolver files are read back from /etc. The
 * first two tests look at the environment themselves, one expecting the namespace for root under
 * the wrapper, the other expecting refusals outside it. The rest start with
 * MIVO_REQUIRE_PRIVATE_NETWORK, since they need the namespace's interfaces, addresses and files.
 * The tests that rewrite files or add interfaces undo that themselves, because other tests look at
 * the same namespace.
 */
#include "testing/netns/mivo_netns.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using mivo::testing::InPrivateNetwork;

// A failed lookup and a name without an address of this family both give an empty list, which is
// what the cases expecting no addresses compare with.
std::vector<std::string> Resolve(const std::string& name, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  // Without a socket type getaddrinfo lists the same address once for each type, and the exact
  // comparisons below would see duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  std::vector<std::string> out;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return out;
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    // An AF_UNSPEC lookup can return both families, whose address bytes sit at different offsets,
    // so the cast follows the entry's family and not the one asked for.
    const void* address =
        ai->ai_family == AF_INET
            ? static_cast<const void*>(
                  &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    inet_ntop(ai->ai_family, address, text, sizeof(text));
    out.push_back(text);
  }
  freeaddrinfo(result);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The socket only serves to carry the ioctl. A failed call gives 0, so a clear IFF_UP alone does
// not show that the interface exists.
short InterfaceFlags(const std::string& name) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  short flags = ioctl(fd, SIOCGIFFLAGS, &request) == 0 ? request.ifr_flags : 0;
  close(fd);
  return flags;
}

// CI runs as root, where the wrapper must always manage to build the
// namespace; a silent fallback there would skip every network test.
TEST(NetnsHarness, RootRunsInsidePrivateNetwork) {
  if (geteuid() != 0) GTEST_SKIP() << "not root";
  const char* flag = getenv("MIVO_NETNS");
  if (flag == nullptr) GTEST_SKIP() << "not started through mivo-netns-run";
  // Only a missing variable skips the test; a value other than "1" fails it.
  EXPECT_STREQ(flag, "1");
  EXPECT_TRUE(InPrivateNetwork()) << mivo::testing::PrivateNetworkMissingReason();
}

TEST(NetnsHarness, OutsideTheWrapperEveryChangeIsRefused) {
  if (InPrivateNetwork()) GTEST_SKIP() << "inside the private network";
  EXPECT_FALSE(mivo::testing::PrivateNetworkMissingReason().empty());
  EXPECT_EQ(mivo::testing::HostsPath(), "");
  EXPECT_FALSE(mivo::testing::WriteNameServers({"127.0.0.9"}));
  EXPECT_FALSE(mivo::testing::AddHostsEntry("127.0.0.9", "x.test"));
  mivo::testing::VethPair veth("mivo-t0", "mivo-t1");
  EXPECT_FALSE(veth.Create());
}

TEST(NetnsHarness, OnlyLoopbackExistsAndIsUp) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  struct if_nameindex* names = if_nameindex();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> found;
  // The array ends with an entry of index 0. The names are copied into strings, so they outlive
  // if_freenameindex.
  for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
    found.push_back(n->if_name);
  }
  if_freenameindex(names);
  // The match is exact: a veth pair left over in the namespace would fail it too.
  EXPECT_EQ(found, std::vector<std::string>{"lo"});
  EXPECT_TRUE(InterfaceFlags("lo") & IFF_UP);
}

TEST(NetnsHarness, FixedTestNamesResolveIntoLoopback) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  struct Case {
    const char* name;
    int family;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"localhost", AF_INET6, {"::1"}},
      {mivo::testing::kDocsHost, AF_INET, {"127.0.0.2"}},
      {mivo::testing::kBackupHost, AF_INET, {"127.0.0.3"}},
      {mivo::testing::kApiHost, AF_INET, {"127.0.0.4"}},
      {mivo::testing::kDualHost, AF_INET, {"127.0.0.5"}},
      {mivo::testing::kDualHost, AF_INET6, {"2001:db8::5"}},
      {mivo::testing::kV6Host, AF_INET6, {"2001:db8::6"}},
      {mivo::testing::kV6Host, AF_INET, {}},
      {"example.com", AF_UNSPEC, {}},
      {"unknown.test", AF_UNSPEC, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resolve(c.name, c.family), c.addresses) << c.name;
  }
}

TEST(NetnsHarness, TestAddressesAcceptConnections) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  for (const char* host : {mivo::testing::kDocsHost, mivo::testing::kV6Host}) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* ai = nullptr;
    ASSERT_EQ(getaddrinfo(host, "0", &hints, &ai), 0) << host;
    int listener = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    memcpy(&address, ai->ai_addr, ai->ai_addrlen);
    socklen_t length = ai->ai_addrlen;
    freeaddrinfo(ai);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0)
        << host;
    // Port 0 let the kernel choose a port; the client needs the chosen number, which is read back
    // into the same address.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ASSERT_EQ(listen(listener, 1), 0);
    int client = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This succeeds without an accept, because the kernel completes the handshake for a listening
    // socket's backlog.
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0)
        << host;
    close(client);
    close(listener);
  }
}

TEST(NetnsHarness, RewrittenFilesAreWhatTheResolverReads) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(mivo::testing::AddHostsEntry("127.0.0.9", "extra.test"));
  EXPECT_EQ(Resolve("extra.test", AF_INET), std::vector<std::string>{"127.0.0.9"});
  ASSERT_TRUE(mivo::testing::RestoreHosts());
  EXPECT_EQ(Resolve("extra.test", AF_INET), std::vector<std::string>{});
  EXPECT_EQ(ReadFile("/etc/hosts"), mivo::testing::DefaultHostsText());

  ASSERT_TRUE(mivo::testing::WriteNameServers({"127.0.0.8", "::1"}));
  EXPECT_EQ(ReadFile("/etc/resolv.conf"),
            "nameserver 127.0.0.8\nnameserver ::1\noptions timeout:1 attempts:1\n");
  ASSERT_TRUE(mivo::testing::RestoreResolvConf());
  EXPECT_EQ(ReadFile("/etc/resolv.conf"), mivo::testing::DefaultResolvConfText());
}

TEST(NetnsHarness, VethPairGoesUpAndDown) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  mivo::testing::VethPair veth;
  ASSERT_TRUE(veth.Create());
  ASSERT_NE(if_nametoindex("v0"), 0u);
  ASSERT_TRUE(veth.AddAddress("192.0.2.1/24"));
  ASSERT_TRUE(veth.SetUp());
  EXPECT_TRUE(InterfaceFlags("v0") & IFF_UP);
  ASSERT_TRUE(veth.SetDown());
  EXPECT_FALSE(InterfaceFlags("v0") & IFF_UP);
  ASSERT_TRUE(veth.Delete());
  // if_nametoindex gives 0 for an unknown name. Deleting one end of a veth pair removes its peer,
  // so v1 must be gone as well.
  EXPECT_EQ(if_nametoindex("v0"), 0u);
  EXPECT_EQ(if_nametoindex("v1"), 0u);
}

}  // namespace
