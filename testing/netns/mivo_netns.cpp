/*
 * Checks whether the process runs in the wrapper's network namespace, and on that basis rewrites
 * the generated hosts and resolver files and drives the ip tool. PrivateNetworkMissingReason makes
 * the decision afresh on every call from the environment and /proc. The file writers depend on it
 * through HostsPath and ResolvConfPath, whose empty result makes WriteWhole fail, while RunIp asks
 * directly. VethPair builds on RunIp and keeps one flag, so its address and link calls fail until
 * Create has succeeded.
 */
#include "testing/netns/mivo_netns.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

extern char** environ;

namespace mivo {
namespace testing {

const char kDocsHost[] = "docs.test";
const char kBackupHost[] = "backup.test";
const char kApiHost[] = "api.test";
const char kDualHost[] = "dual.test";
const char kV6Host[] = "v6.test";
const char kCdnHost[] = "cdn1.test";
const char kCdn2Host[] = "cdn2.test";
const char kDeadCdnHost[] = "nocdn.test";
const char kDeadNameServer[] = "127.0.0.53";
const char* const kLoopbackAddresses6[2] = {"2001:db8::5", "2001:db8::6"};

// The names and addresses repeat the constants above as literals, so a change to either needs the
// same change in the other.
std::string DefaultHostsText() {
  return "127.0.0.1\tlocalhost\n"
         "::1\tlocalhost ip6-localhost ip6-loopback\n"
         "127.0.0.2\tdocs.test\n"
         "127.0.0.2\tbucket.docs.test\n"
         "127.0.0.3\tbackup.test\n"
         "127.0.0.4\tapi.test\n"
         "127.0.0.5\tdual.test\n"
         "2001:db8::5\tdual.test\n"
         "2001:db8::6\tv6.test\n"
         "127.0.0.6\tcdn1.test\n"
         "127.0.0.7\tcdn2.test\n"
         "127.0.0.18\tnocdn.test\n";
}

std::string DefaultResolvConfText() {
  // One try with a short time-out: the server is refused at once anyway.
  return std::string("nameserver ") + kDeadNameServer +
         "\noptions timeout:1 attempts:1\n";
}

namespace {

std::string EnvText(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// Yields the inode as decimal text, the same form the wrapper puts in MIVO_NETNS_ID, so the two
// compare as strings.
std::string CurrentNetnsId() {
  struct stat st;
  if (stat("/proc/self/ns/net", &st) != 0) return "";
  return std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// An empty path is how callers outside the private namespace are turned away.
bool WriteWhole(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  // Without O_CREAT the file must already exist, and truncating keeps its inode, which the bind
  // mount needs.
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  // A write may take only part of the text, so the loop resumes at the first unwritten byte; an
  // interrupted call is simply repeated.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

bool ReadWhole(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

const char* FindIpTool() {
  static const char* const kCandidates[] = {"/usr/sbin/ip", "/sbin/ip",
                                            "/usr/bin/ip", "/bin/ip"};
  for (const char* path : kCandidates) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

}  // namespace

bool InPrivateNetwork() { return PrivateNetworkMissingReason().empty(); }

// An empty result means the process is in the private namespace.
std::string PrivateNetworkMissingReason() {
  std::string flag = EnvText("MIVO_NETNS");
  if (flag.empty()) {
    return "MIVO_NETNS is not set; run the test binary through mivo-netns-run "
           "(ctest does)";
  }
  if (flag != "1") {
    return "the system did not allow a private network namespace "
           "(MIVO_NETNS=" + flag + ")";
  }
  std::string id = EnvText("MIVO_NETNS_ID");
  // The flag alone is not enough, since the environment is inherited even by a process that has
  // moved to another network namespace. The empty check also keeps a failed stat, which gives "",
  // from matching an unset id.
  if (id.empty() || id != CurrentNetnsId()) {
    return "MIVO_NETNS=1 but this process is not in the wrapper's network "
           "namespace";
  }
  return "";
}

std::string HostsPath() {
  return InPrivateNetwork() ? EnvText("MIVO_NETNS_HOSTS") : "";
}

std::string ResolvConfPath() {
  return InPrivateNetwork() ? EnvText("MIVO_NETNS_RESOLV") : "";
}

bool WriteHostsText(const std::string& text) {
  return WriteWhole(HostsPath(), text);
}

bool AddHostsEntry(const std::string& address, const std::string& name) {
  std::string path = HostsPath();
  std::string text;
  if (path.empty() || !ReadWhole(path, &text)) return false;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += address + "\t" + name + "\n";
  return WriteWhole(path, text);
}

bool RestoreHosts() { return WriteHostsText(DefaultHostsText()); }

bool WriteResolvConfText(const std::string& text) {
  return WriteWhole(ResolvConfPath(), text);
}

// An empty list leaves just the options line.
bool WriteNameServers(const std::vector<std::string>& addresses) {
  std::string text;
  for (const std::string& address : addresses) {
    text += "nameserver " + address + "\n";
  }
  text += "options timeout:1 attempts:1\n";
  return WriteResolvConfText(text);
}

bool RestoreResolvConf() {
  return WriteResolvConfText(DefaultResolvConfText());
}

bool RunIp(const std::vector<std::string>& arguments) {
  if (!InPrivateNetwork()) return false;
  const char* tool = FindIpTool();
  if (tool == nullptr) return false;
  std::vector<std::string> storage;
  storage.push_back("ip");
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of storage, so storage must not change until the spawn
  // is done. No shell is involved; each argument arrives as one word.
  for (std::string& s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  // The tool's own output would only clutter the test log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, tool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A tool killed by a signal counts as failure, like a nonzero exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

VethPair::VethPair(std::string name0, std::string name1)
    : name0_(std::move(name0)), name1_(std::move(name1)) {}

VethPair::~VethPair() { Delete(); }

// A second call after success does nothing, as adding the same names again would fail.
bool VethPair::Create() {
  if (created_) return true;
  created_ = RunIp({"link", "add", name0_, "type", "veth", "peer", "name",
                    name1_});
  return created_;
}

bool VethPair::AddAddress(const std::string& cidr) {
  return created_ && RunIp({"addr", "add", cidr, "dev", name0_});
}

bool VethPair::RemoveAddresses() {
  return created_ && RunIp({"addr", "flush", "dev", name0_});
}

// A veth end has carrier only while its peer is up too, so raising name0 last means it is running
// once this returns true. If the first command fails, the second is not tried.
bool VethPair::SetUp() {
  return created_ && RunIp({"link", "set", name1_, "up"}) &&
         RunIp({"link", "set", name0_, "up"});
}

bool VethPair::SetDown() {
  return created_ && RunIp({"link", "set", name0_, "down"}) &&
         RunIp({"link", "set", name1_, "down"});
}

// A failed removal leaves created_ true, so a later call or the destructor tries again; without a
// created pair there is nothing to do and the result is true.
bool VethPair::Delete() {
  if (!created_) return true;
  // Deleting one end removes its peer as well.
  created_ = !RunIp({"link", "del", name0_});
  return !created_;
}

}  // namespace testing
}  // namespace mivo
