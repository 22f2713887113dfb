/*
 * Checks the address manager through its public calls, with groups rendered as short text so that
 * order, grouping and protocol are compared at once. A table of source lists covers the merge; a
 * fixture with four fixed groups covers rotation, the last good address and restarts; further
 * tests read the captured log and share one manager between threads. Render leaves out port and
 * family, so the tests that care about them read the fields directly.
 */
#include "kernel/modules/dns/mivons_address_manager.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/mivolog_capture.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::LogCapture;
using mivo_testing::LogLine;

NameServiceAddress Addr(int32_t protocol, const std::string& host,
                        int32_t port = 8000,
                        int32_t family = kMivoNSFamilyIPv4) {
  NameServiceAddress address;
  address.protocol = protocol;
  address.host = host;
  address.family = family;
  address.port = port;
  return address;
}
NameServiceAddress Udp(const std::string& host) {
  return Addr(kMivoNSProtocolUDP, host);
}
NameServiceAddress Tcp(const std::string& host) {
  return Addr(kMivoNSProtocolTCP, host);
}

// "u:host" / "t:host" per address, groups as "[a b]".
std::string Render(const NameServiceAddressList& group) {
  std::string out = "[";
  for (const NameServiceAddress& a : group) {
    if (out.size() > 1) out += " ";
    out += a.protocol == kMivoNSProtocolUDP   ? "u:"
           : a.protocol == kMivoNSProtocolTCP ? "t:"
                                              : "?:";
    out += a.host;
  }
  return out + "]";
}
std::string Render(const std::vector<NameServiceAddressList>& groups) {
  std::string out;
  for (const NameServiceAddressList& g : groups) out += Render(g);
  return out;
}

// One row of the merge table. The inputs stand in source order 0, 1, 2, while the expected groups
// come out in the order 2, 1, 0.
struct SourcesCase {
  const char* name;
  NameServiceAddressList source0;
  NameServiceAddressList source1;
  NameServiceAddressList source2;
  const char* groups;
};

TEST(MivoNSAddressManagerTest, MergesTheThreeSourcesIntoGroups) {
  // In the first row, source 2 gives [u:u0][u:u1 t:t0] with t1 left over, source 1 gives a over
  // UDP and then over both, and source 0 gives b and c over UDP and then TCP, with d unused. The
  // protocols written for sources 0 and 1, even an unknown 9, have no effect.
  const SourcesCase cases[] = {
      {"the worked example",
       {Tcp("b"), Udp("c"), Tcp("d")},
       {Tcp("a")},
       {Udp("u0"), Tcp("t0"), Udp("u1"), Tcp("t1")},
       "[u:u0][u:u1 t:t0][u:a][u:a t:a][u:b u:c][t:b t:c]"},
      {"nothing", {}, {}, {}, ""},
      {"source 2 without UDP gives no group",
       {},
       {},
       {Tcp("t0"), Tcp("t1")},
       ""},
      {"source 2 of UDP only gives its first",
       {},
       {},
       {Udp("u0"), Udp("u1"), Udp("u2")},
       "[u:u0]"},
      {"source 2 pairs UDP with TCP, extra TCP unused",
       {},
       {},
       {Tcp("t0"), Udp("u0"), Tcp("t1"), Udp("u1"), Tcp("t2")},
       "[u:u0][u:u1 t:t0]"},
      {"source 2 drops unknown protocols",
       {},
       {},
       {Addr(7, "x"), Udp("u0"), Addr(-1, "y"), Udp("u1"), Tcp("t0")},
       "[u:u0][u:u1 t:t0]"},
      {"source 1 of two",
       {},
       {Udp("a"), Tcp("b")},
       {},
       "[u:a][u:a t:a][u:b t:b]"},
      {"source 0 of one", {Addr(9, "b")}, {}, {}, "[u:b][t:b]"},
      {"source 0 uses its first two only",
       {Udp("b"), Udp("c"), Udp("d")},
       {},
       {},
       "[u:b u:c][t:b t:c]"},
  };
  for (const SourcesCase& c : cases) {
    SCOPED_TRACE(c.name);
    MivoNSAddressManager manager;
    // Each call rebuilds from what all three sources hold at that point, so only the result after
    // the last call is compared.
    manager.SetNameServiceAddress(c.source0, 0);
    manager.SetNameServiceAddress(c.source1, 1);
    manager.SetNameServiceAddress(c.source2, 2);
    EXPECT_EQ(c.groups, Render(manager.GetTotalAddressListForTesting()));
  }
}

TEST(MivoNSAddressManagerTest, ConvertedAddressesKeepHostFamilyAndPort) {
  MivoNSAddressManager manager;
  manager.SetNameServiceAddress(
      {Addr(kMivoNSProtocolTCP, "::1", 53, kMivoNSFamilyIPv6)}, 1);
  const std::vector<NameServiceAddressList> groups =
      manager.GetTotalAddressListForTesting();
  ASSERT_EQ(2u, groups.size());
  ASSERT_EQ(2u, groups[1].size());
  // One source 1 address gives a UDP group and a UDP and TCP pair; these two picks cover a
  // conversion to each protocol.
  for (const NameServiceAddress& a : {groups[0][0], groups[1][1]}) {
    EXPECT_EQ("::1", a.host);
    EXPECT_EQ(kMivoNSFamilyIPv6, a.family);
    EXPECT_EQ(53, a.port);
  }
  EXPECT_EQ(kMivoNSProtocolUDP, groups[0][0].protocol);
  EXPECT_EQ(kMivoNSProtocolTCP, groups[1][1].protocol);
}

// Starts each rotation test at index 0 of four groups. The second call in SetUp rebuilds the list
// with source 2 still in place, and t0 pairs with u1 since u0 stands alone.
class AddressRotationTest : public ::testing::Test {
 protected:
  // Groups: [u:u0] [u:u1 t:t0] [u:a] [u:a t:a]
  void SetUp() override {
    manager_.SetNameServiceAddress({Udp("u0"), Tcp("t0"), Udp("u1")}, 2);
    manager_.SetNameServiceAddress({Tcp("a")}, 1);
  }
  std::string Current() { return Render(manager_.GetCurrentAddressGroup()); }

  MivoNSAddressManager manager_;
};

// A failure of one member is enough to leave a pair: t0 failing moves past [u:u1 t:t0] though u1
// was never reported. From index 3, (3 + 1) % 4 leads back to group 0.
TEST_F(AddressRotationTest, FailuresInTheCurrentGroupRotateAndWrap) {
  EXPECT_EQ("[u:u0]", Current());
  manager_.NameServiceRequestFailed(Udp("u0"));
  EXPECT_EQ("[u:u1 t:t0]", Current());
  manager_.NameServiceRequestFailed(Tcp("t0"));
  EXPECT_EQ("[u:a]", Current());
  manager_.NameServiceRequestFailed(Udp("a"));
  EXPECT_EQ("[u:a t:a]", Current());
  manager_.NameServiceRequestFailed(Tcp("a"));
  EXPECT_EQ("[u:u0]", Current());
}

TEST_F(AddressRotationTest, FailuresOutsideTheCurrentGroupKeepTheIndex) {
  manager_.NameServiceRequestFailed(Udp("u0"));
  ASSERT_EQ("[u:u1 t:t0]", Current());
  // Same host over the other protocol, an address of another group, and a
  // stranger.
  manager_.NameServiceRequestFailed(Udp("t0"));
  manager_.NameServiceRequestFailed(Udp("u0"));
  manager_.NameServiceRequestFailed(Tcp("elsewhere"));
  EXPECT_EQ("[u:u1 t:t0]", Current());
}

TEST_F(AddressRotationTest, LastGoodAddressIsOfferedAloneUntilItFails) {
  manager_.NameServiceRequestFailed(Udp("u0"));  // current: group 1
  // Port 9000 differs from the 8000 of the group's t0, which shows that the reported address is
  // handed out and not the group's member.
  NameServiceAddress good = Addr(kMivoNSProtocolTCP, "t0", 9000);
  manager_.NameServiceRequestSuccessed(good);
  const NameServiceAddressList group = manager_.GetCurrentAddressGroup();
  ASSERT_EQ(1u, group.size());
  EXPECT_EQ("t0", group[0].host);
  EXPECT_EQ(9000, group[0].port);
  EXPECT_EQ(kMivoNSProtocolTCP, group[0].protocol);
  // Failures of others do not displace it.
  manager_.NameServiceRequestFailed(Udp("elsewhere"));
  EXPECT_EQ("[t:t0]", Current());
  // Its own failure (hosts compared alone) clears it and moves past the
  // group that was current.
  manager_.NameServiceRequestFailed(Udp("t0"));
  EXPECT_EQ("[u:a]", Current());
}

TEST_F(AddressRotationTest, LastGoodAddressFailureWrapsToTheFirstGroup) {
  for (int i = 0; i < 3; ++i) {
    manager_.NameServiceRequestFailed(manager_.GetCurrentAddressGroup()[0]);
  }
  ASSERT_EQ("[u:a t:a]", Current());
  manager_.NameServiceRequestSuccessed(Udp("a"));
  // The current group holds u:a as well, but the last good branch runs instead of the group
  // search, so the index moves once: 3 to 0, not to 1.
  manager_.NameServiceRequestFailed(Udp("a"));
  EXPECT_EQ("[u:u0]", Current());
}

TEST_F(AddressRotationTest, EverySetRestartsTheRotation) {
  // Sets up both things a rebuild has to undo: an index of 1 and a last good address.
  manager_.NameServiceRequestFailed(Udp("u0"));
  manager_.NameServiceRequestSuccessed(Tcp("t0"));
  // An unknown source replaces nothing but still rebuilds.
  manager_.SetNameServiceAddress({Udp("ignored")}, 5);
  EXPECT_EQ("[u:u0]", Current());
  EXPECT_EQ("[u:u0][u:u1 t:t0][u:a][u:a t:a]",
            Render(manager_.GetTotalAddressListForTesting()));
}

TEST(MivoNSAddressManagerTest, LastGoodAddressWithoutAnyGroup) {
  MivoNSAddressManager manager;
  EXPECT_TRUE(manager.GetCurrentAddressGroup().empty());
  manager.NameServiceRequestSuccessed(Udp("10.0.0.1"));
  EXPECT_EQ("[u:10.0.0.1]", Render(manager.GetCurrentAddressGroup()));
  // The failure clears the address, and with no groups the index has nowhere to move, so the
  // offered group is empty again.
  manager.NameServiceRequestFailed(Udp("10.0.0.1"));
  EXPECT_TRUE(manager.GetCurrentAddressGroup().empty());
}

TEST(MivoNSAddressManagerTest, LogsItsChanges) {
  LogCapture capture;
  {
    // The inner scope destroys the manager before the capture is read, so the destructor's line is
    // among the messages.
    MivoNSAddressManager manager;
    manager.SetNameServiceAddress({Udp("u0"), Udp("u1")}, 2);
    manager.NameServiceRequestFailed(Udp("u9"));
    manager.NameServiceRequestSuccessed(Udp("u0"));
  }
  std::vector<std::string> messages;
  for (const LogLine& line : capture.lines_of(1)) {
    if (line.module != "MivoNSAddrMgr") continue;
    EXPECT_EQ(3u, line.level) << line.message();
    messages.push_back(line.message());
  }
  // Two UDP addresses without TCP make one group, hence count 1; u9 is not in it, so the next
  // index stays 0.
  const std::vector<std::string> expected = {
      "[MivoNSAddressManager::SetNameServiceAddress] source 2, addresses "
      "count 2",
      "[MivoNSAddressManager::UpdateTotalAddressList] total list count 1",
      "[MivoNSAddressManager::NameServiceRequestFailed] address u9, index 0, "
      "totalList size 1",
      "[MivoNSAddressManager::NameServiceRequestFailed] next index 0",
      "[MivoNSAddressManager::NameServiceRequestSuccessed] address u0",
      "[MivoNSAddressManager::~MivoNSAddressManager]",
  };
  EXPECT_EQ(expected, messages);
}

TEST(MivoNSAddressManagerTest, FailureOnEmptyListKeepsIndexZero) {
  LogCapture capture;
  MivoNSAddressManager manager;
  // Neither branch applies: there is no last good address, and index 0 is not below a list size of
  // 0.
  manager.NameServiceRequestFailed(Udp("x"));
  bool seen = false;
  for (const LogLine& line : capture.lines_of(1)) {
    if (line.message() ==
        "[MivoNSAddressManager::NameServiceRequestFailed] next index 0") {
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

// Requests on several pool threads share one manager; every group they are
// handed must be whole.
TEST(MivoNSAddressManagerTest, ConcurrentUseHandsOutWholeGroups) {
  MivoNSAddressManager manager;
  const NameServiceAddressList source0 = {Udp("b"), Udp("c")};
  const NameServiceAddressList source2 = {Udp("u0"), Tcp("t0"), Udp("u1")};
  manager.SetNameServiceAddress(source2, 2);
  // The groups, and every member alone (as the last good address).
  const std::vector<std::string> valid = {
      "[u:u0]", "[u:u1 t:t0]", "[u:b u:c]", "[t:b t:c]", "[u:u1]",
      "[t:t0]", "[u:b]",       "[u:c]",     "[t:b]",     "[t:c]"};
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is shared by
    // reference and outlives the threads through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const NameServiceAddressList group = manager.GetCurrentAddressGroup();
        // Calling back() on an empty vector is undefined, so the reports below need a member.
        if (!group.empty()) {
          const std::string text = Render(group);
          bool known = false;
          for (const std::string& v : valid) known = known || v == text;
          if (!known) bad = true;
          // When i is a multiple of 21, the same address is reported failed and then good, so both
          // state changes run back to back.
          if (i % 3 == 0) manager.NameServiceRequestFailed(group.back());
          if (i % 7 == 0) manager.NameServiceRequestSuccessed(group.back());
        }
        // Threads 0 and 1 each replace a list six times, at i = 0, 50 and so on up to 250, so
        // rebuilds run against the other threads' reads and reports.
        if (t == 0 && i % 50 == 0) manager.SetNameServiceAddress(source0, 0);
        if (t == 1 && i % 50 == 0) manager.SetNameServiceAddress(source2, 2);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
