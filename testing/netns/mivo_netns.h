// Test helpers for the private network namespace that `mivo-netns-run`
// creates around a test binary.
//
// The wrapper enters a new network and mount namespace before the test binary
// starts, brings `lo` up and bind-mounts generated files over /etc/hosts and
// /etc/resolv.conf. Inside it nothing a test resolves or sends can leave the
// machine: the hosts file knows only the names below, and the only name server
// is a loopback address where nothing listens, so every other name fails at
// once.
//
// Names of the generated hosts file:
//   localhost                     127.0.0.1 and ::1
//   docs.test   (kDocsHost)       127.0.0.2 (also bucket.docs.test)
//   backup.test (kBackupHost)     127.0.0.3
//   api.test    (kApiHost)        127.0.0.4
//   dual.test   (kDualHost)       127.0.0.5 and 2001:db8::5
//   v6.test     (kV6Host)         2001:db8::6
//   cdn1.test   (kCdnHost)        127.0.0.6
//   cdn2.test   (kCdn2Host)       127.0.0.7
//   nocdn.test  (kDeadCdnHost)    127.0.0.18 (kept free: nothing listens)
// The two IPv6 addresses are put on `lo` by the wrapper. (glibc answers IPv4
// lookups of "localhost" with 127.0.0.1 twice, once for its ::1 line.)
// Name server of the generated resolv.conf: 127.0.0.53 (kDeadNameServer).
//
// Environment set by the wrapper:
//   MIVO_NETNS=1          inside the private namespace; 0 when the system did
//                         not allow one (the command runs anyway)
//   MIVO_NETNS_ID         inode number of the private network namespace
//   MIVO_NETNS_HOSTS      writable path of the generated hosts file
//   MIVO_NETNS_RESOLV     writable path of the generated resolv.conf
// The two paths are /etc/hosts and /etc/resolv.conf themselves: the generated
// files live on only through their bind mounts, so nothing is left behind in
// the temporary folder. Rewrite them in place; a rename over a mount point
// fails.
//
// Every helper that changes files or interfaces refuses to act (returns false)
// outside the private namespace, so a test run without the wrapper can never
// touch the machine's own configuration.
#ifndef MIVO_TESTING_NETNS_MIVO_NETNS_H_
#define MIVO_TESTING_NETNS_MIVO_NETNS_H_

#include <string>
#include <vector>

namespace mivo {
namespace testing {

extern const char kDocsHost[];        // 127.0.0.2
extern const char kBackupHost[];      // 127.0.0.3
extern const char kApiHost[];         // 127.0.0.4
extern const char kDualHost[];        // 127.0.0.5 and 2001:db8::5
extern const char kV6Host[];          // 2001:db8::6
extern const char kCdnHost[];         // 127.0.0.6
extern const char kCdn2Host[];        // 127.0.0.7
extern const char kDeadCdnHost[];     // 127.0.0.18
extern const char* const kLoopbackAddresses6[2];  // the two above
extern const char kDeadNameServer[];  // 127.0.0.53, nothing listens

// The texts the wrapper writes at start.
std::string DefaultHostsText();
std::string DefaultResolvConfText();

// True only inside the namespace made by `mivo-netns-run` (the environment
// says so and this process really is in that network namespace).
bool InPrivateNetwork();

// Why InPrivateNetwork() is false, for skip messages.
std::string PrivateNetworkMissingReason();

// Paths of the generated files; empty outside the private namespace.
std::string HostsPath();
std::string ResolvConfPath();

// Rewrite the generated files in place (one write, so a watcher never reads a
// half-written file after the close). False outside the private namespace or
// when writing fails.
bool WriteHostsText(const std::string& text);
bool AddHostsEntry(const std::string& address, const std::string& name);
bool RestoreHosts();
bool WriteResolvConfText(const std::string& text);
// One "nameserver" line per address.
bool WriteNameServers(const std::vector<std::string>& addresses);
bool RestoreResolvConf();

// A veth pair inside the private namespace, deleted again with the object.
// Uses the `ip` tool of iproute2.
class VethPair {
 public:
  VethPair(std::string name0 = "v0", std::string name1 = "v1");
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  // Creates the pair (both ends down); false on failure or outside the
  // private namespace.
  bool Create();
  // Gives the first end an address, e.g. "192.0.2.1/24".
  bool AddAddress(const std::string& cidr);
  // Takes every address off the first end (none there is no failure).
  bool RemoveAddresses();
  // Both ends up (the first end is then up and running) or down.
  bool SetUp();
  bool SetDown();
  bool Delete();

  const std::string& name0() const { return name0_; }
  const std::string& name1() const { return name1_; }

 private:
  std::string name0_;
  std::string name1_;
  bool created_ = false;
};

// Runs `ip` with the arguments; true when it exits with 0. Outside the
// private namespace it refuses and returns false.
bool RunIp(const std::vector<std::string>& arguments);

}  // namespace testing
}  // namespace mivo

// Skips the current test with a clear message outside the private namespace.
#define MIVO_REQUIRE_PRIVATE_NETWORK()                                      \
  do {                                                                      \
    if (!::mivo::testing::InPrivateNetwork()) {                             \
      GTEST_SKIP() << "needs the private network namespace of "             \
                      "mivo-netns-run: "                                    \
                   << ::mivo::testing::PrivateNetworkMissingReason();       \
    }                                                                       \
  } while (0)

#endif  // MIVO_TESTING_NETNS_MIVO_NETNS_H_
