// mivo-netns-run [--] COMMAND [ARGS...]
//
// Runs COMMAND inside a private network and mount namespace: only `lo`
// exists (and is up), /etc/hosts and /etc/resolv.conf are generated files
// (see mivo_netns.h for their names and the environment set here). Where the
// system does not allow the namespaces, COMMAND runs as it is with
// MIVO_NETNS=0, and network tests skip.
//
// This program must stay single-threaded until the exec: unsharing a mount
// namespace is refused to a process with more than one thread. It is
// therefore built without sanitizers, whose runtimes may start threads.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <linux/ipv6.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/netns/mivo_netns.h"

namespace {

const char kHostsTarget[] = "/etc/hosts";
const char kResolvTarget[] = "/etc/resolv.conf";

[[noreturn]] void Fail(const char* step) {
  fprintf(stderr, "mivo-netns-run: %s: %s\n", step, strerror(errno));
  exit(125);
}

bool WriteFileText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) ==
            static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

bool WriteIdMap(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) ==
            static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Root may unshare directly; an ordinary user gets the same through a user
// namespace in which it is root.
bool EnterNamespaces() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) == 0) return true;
  if (errno != EPERM || geteuid() == 0) return false;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  WriteIdMap("/proc/self/setgroups", "deny");
  return WriteIdMap("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         WriteIdMap("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

void BringLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket for lo");
  struct ifreq request;
  memset(&request, 0, sizeof(request));
  strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) Fail("SIOCGIFFLAGS lo");
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) Fail("SIOCSIFFLAGS lo");
  close(fd);
}

// IPv6 test names get addresses of their own on lo: glibc answers IPv4
// lookups of a name listed with ::1 with 127.0.0.1 as well, which would blur
// which family a test reached.
void AddLoopbackAddress6(const char* text) {
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket for lo (IPv6)");
  struct in6_ifreq request;
  memset(&request, 0, sizeof(request));
  if (inet_pton(AF_INET6, text, &request.ifr6_addr) != 1) Fail(text);
  request.ifr6_prefixlen = 128;
  request.ifr6_ifindex = static_cast<int>(if_nametoindex("lo"));
  if (ioctl(fd, SIOCSIFADDR, &request) != 0) Fail(text);
  close(fd);
}

// The generated files are written into a private folder, bind-mounted over
// the originals, then unlinked with their folder: the mounts keep the files
// alive for as long as the namespace lives, and nothing is left behind.
void MountGeneratedFile(const std::string& folder, const char* name,
                        const std::string& text, const char* target) {
  std::string path = folder + "/" + name;
  if (!WriteFileText(path, text)) Fail(path.c_str());
  if (mount(path.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
    Fail(target);
  }
  unlink(path.c_str());
}

std::string NetnsId() {
  struct stat st;
  if (stat("/proc/self/ns/net", &st) != 0) Fail("stat /proc/self/ns/net");
  return std::to_string(static_cast<unsigned long long>(st.st_ino));
}

void SetupPrivateNetwork() {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Fail("making mounts private");
  }
  BringLoopbackUp();
  for (const char* address : mivo::testing::kLoopbackAddresses6) {
    AddLoopbackAddress6(address);
  }

  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/mivo-netns.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) Fail("mkdtemp");
  MountGeneratedFile(pattern, "hosts", mivo::testing::DefaultHostsText(),
                     kHostsTarget);
  MountGeneratedFile(pattern, "resolv.conf",
                     mivo::testing::DefaultResolvConfText(), kResolvTarget);
  rmdir(pattern.c_str());

  setenv("MIVO_NETNS", "1", 1);
  setenv("MIVO_NETNS_ID", NetnsId().c_str(), 1);
  setenv("MIVO_NETNS_HOSTS", kHostsTarget, 1);
  setenv("MIVO_NETNS_RESOLV", kResolvTarget, 1);
}

void MarkNoPrivateNetwork(int why) {
  fprintf(stderr,
          "mivo-netns-run: no private network namespace (%s); network tests "
          "will skip\n",
          strerror(why));
  setenv("MIVO_NETNS", "0", 1);
  unsetenv("MIVO_NETNS_ID");
  unsetenv("MIVO_NETNS_HOSTS");
  unsetenv("MIVO_NETNS_RESOLV");
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (first < argc && strcmp(argv[first], "--") == 0) ++first;
  if (first >= argc) {
    fprintf(stderr, "usage: mivo-netns-run [--] COMMAND [ARGS...]\n");
    return 2;
  }
  if (EnterNamespaces()) {
    SetupPrivateNetwork();
  } else {
    MarkNoPrivateNetwork(errno);
  }
  execvp(argv[first], argv + first);
  fprintf(stderr, "mivo-netns-run: %s: %s\n", argv[first], strerror(errno));
  return 127;
}
