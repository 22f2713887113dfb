#include "xplatform/browser/mivo_browser_process.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace MIVO {
namespace BROWSER {

namespace {

bool IsExecutable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(begin, end - begin);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (IsExecutable(candidate)) return candidate;
    }
    begin = end + 1;
  }
  return std::string();
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// Removal passes over a profile that a helper still wrote into, 10 ms
// apart.
constexpr int kProfileRemovalTries = 50;

void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Environment of the child: ours, with the home and the configuration and
// cache folders moved into the private profile, so that nothing the browser
// writes lands outside it but its temporary files, which go to the
// temporary folder that holds the profile.
std::vector<std::string> ChildEnvironment(const std::string& profile,
                                          const std::string& temp_folder) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "HOME=", 5) == 0 || strncmp(*e, "XDG_CONFIG_HOME=", 16) == 0 ||
        strncmp(*e, "XDG_CACHE_HOME=", 15) == 0 || strncmp(*e, "TMPDIR=", 7) == 0) {
      continue;
    }
    env.emplace_back(*e);
  }
  env.push_back("HOME=" + profile);
  env.push_back("XDG_CONFIG_HOME=" + profile + "/.config");
  env.push_back("XDG_CACHE_HOME=" + profile + "/.cache");
  env.push_back("TMPDIR=" + temp_folder);
  return env;
}

std::vector<std::string> ChildArguments(const std::string& executable,
                                        const std::string& profile,
                                        int zoom_percent) {
  std::vector<std::string> args = {
      executable,
      "--headless=new",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-sync",
      "--disable-extensions",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-breakpad",
      "--disable-crash-reporter",
      "--disable-dev-shm-usage",
      "--mute-audio",
      "--password-store=basic",
      "--use-mock-keychain",
      // A tab's owner loads a page that failed again itself (when the
      // network is back, for one): the browser's own reload of its error
      // page would load it a second time behind the owner's back.
      "--disable-auto-reload",
  };
  if (zoom_percent != 100) {
    const int hundredths = zoom_percent % 100;
    args.push_back("--force-device-scale-factor=" +
                   std::to_string(zoom_percent / 100) +
                   (hundredths < 10 ? ".0" : ".") + std::to_string(hundredths));
  }
  // The browser refuses to run its sandbox as root; only then it goes.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  return args;
}

// What the browser adds to its temporary folder for its single-instance
// socket.
constexpr char kSingletonSocket[] = "/org.chromium.Chromium.XXXXXX/SingletonSocket";

// The browser's temporary folder, where its profile goes too: the
// application's TMPDIR, else /tmp; and /tmp when the socket's path in TMPDIR
// would be longer than a UNIX socket's path may be (the browser then exits
// at once). `instead_of` names the TMPDIR that /tmp stands in for.
struct TemporaryFolder {
  std::string path;
  std::string instead_of;
};
TemporaryFolder FindTemporaryFolder() {
  const char* configured = getenv("TMPDIR");
  std::string folder =
      configured != nullptr && *configured != '\0' ? configured : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  constexpr size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;
  if (folder.size() + strlen(kSingletonSocket) > kLongestSocketPath) {
    return TemporaryFolder{"/tmp", folder};
  }
  return TemporaryFolder{folder, std::string()};
}

// The browser's single-instance socket folder that the profile's link
// names, when it is one of exactly the browser's form beside the profile;
// else empty.
std::string SingletonFolderOf(const std::string& profile_dir) {
  const size_t slash = profile_dir.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::string();
  // The profile lies in the temporary folder the browser was given.
  const std::string temp_folder = profile_dir.substr(0, slash);
  char target[4096];
  const ssize_t length = readlink((profile_dir + "/SingletonSocket").c_str(),
                                  target, sizeof(target) - 1);
  if (length <= 0) return std::string();
  target[length] = '\0';
  const std::string link(target);
  const std::string prefix = temp_folder + "/org.chromium.Chromium.";
  const std::string suffix = "/SingletonSocket";
  constexpr size_t kNameLength = 6;  // as mkdtemp makes them
  if (link.size() != prefix.size() + kNameLength + suffix.size() ||
      link.compare(0, prefix.size(), prefix) != 0 ||
      link.compare(link.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::string();
  }
  for (size_t i = prefix.size(); i < prefix.size() + kNameLength; ++i) {
    const char c = link[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9'))) {
      return std::string();
    }
  }
  return link.substr(0, link.size() - suffix.size());
}

// Removes the socket folder and the two entries the browser puts there.
void RemoveSingletonFolder(const std::string& folder) {
  if (folder.empty()) return;
  // Only what the browser puts there; a folder holding more stays.
  unlink((folder + "/SingletonSocket").c_str());
  unlink((folder + "/SingletonCookie").c_str());
  rmdir(folder.c_str());
}

}  // namespace

void RemoveLeftSingletonFolder(const std::string& profile_dir) {
  RemoveSingletonFolder(SingletonFolderOf(profile_dir));
}

std::string FindBrowserExecutable() {
  const char* configured = getenv("MIVO_BROWSER");
  if (configured != nullptr && *configured != '\0') {
    return IsExecutable(configured) ? std::string(configured) : std::string();
  }
  std::string found = FindOnPath("chromium");
  if (found.empty()) found = FindOnPath("chromium-browser");
  return found;
}

BrowserChild::~BrowserChild() {
  KillAndReap();
  RemoveProfile();
}

bool BrowserChild::Launch(const std::string& executable, int zoom_percent,
                          int* to_browser, int* from_browser,
                          std::string* error) {
  const TemporaryFolder temp = FindTemporaryFolder();
  const std::string& temp_folder = temp.path;
  std::string dir_template = temp_folder + "/mivo-browser-XXXXXX";
  if (mkdtemp(&dir_template[0]) == nullptr) {
    *error = "no profile folder in " + temp_folder + ": " + strerror(errno);
    if (!temp.instead_of.empty()) {
      *error += " (taken instead of TMPDIR " + temp.instead_of + ", " +
                std::to_string(temp.instead_of.size()) +
                " characters: too long a path for the browser's socket)";
    }
    return false;
  }
  profile_dir_ = dir_template;

  // Stream sockets carry the pipe protocol as well as pipes do, and let our
  // writes ask for no SIGPIPE when the browser is gone.
  int commands[2];
  int messages[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
    *error = std::string("socketpair: ") + strerror(errno);
    return false;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, messages) != 0) {
    *error = std::string("socketpair: ") + strerror(errno);
    close(commands[0]);
    close(commands[1]);
    return false;
  }
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

  // Everything the child needs is prepared before fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<std::string> args = ChildArguments(executable, profile_dir_, zoom_percent);
  std::vector<std::string> env = ChildEnvironment(profile_dir_, temp_folder);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const pid_t parent = getpid();

  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // we ended before the signal was set
    setpgid(0, 0);
    // Out of the way of 3 and 4 first, then into place (dup2 clears
    // close-on-exec).
    int in = fcntl(commands[1], F_DUPFD, 10);
    int out = fcntl(messages[1], F_DUPFD, 10);
    if (in < 0 || out < 0 || dup2(in, 3) != 3 || dup2(out, 4) != 4) _exit(127);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0) {
      for (int fd = 5; fd < 65536; ++fd) close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  const int fork_errno = errno;
  close(commands[1]);
  close(messages[1]);
  if (null_fd >= 0) close(null_fd);
  if (pid < 0) {
    close(commands[0]);
    close(messages[0]);
    *error = std::string("fork: ") + strerror(fork_errno);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    pid_ = pid;
    reaped_ = false;
  }
  *to_browser = commands[0];
  *from_browser = messages[0];
  return true;
}

bool BrowserChild::TryReap() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (pid_ <= 0 || reaped_) return true;
  // Looked at without reaping it: until then its id still names its
  // process group, and the helpers it left behind go with it.
  siginfo_t info;
  info.si_pid = 0;
  if (waitid(P_PID, static_cast<id_t>(pid_), &info,
             WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == ECHILD) reaped_ = true;
    return reaped_;
  }
  if (info.si_pid != pid_) return false;
  EndGroupAndReapLocked();
  return true;
}

bool BrowserChild::WaitExit(int timeout_ms) {
  for (int waited = 0;; waited += 10) {
    if (TryReap()) return true;
    if (waited >= timeout_ms) return false;
    SleepMs(10);
  }
}

void BrowserChild::KillAndReap() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  EndGroupAndReapLocked();
}

void BrowserChild::EndGroupAndReapLocked() {
  // The whole group while its leader's pid cannot be reused (it is ours
  // until reaped): helpers the browser left behind go as well, also after
  // a clean close, where they would go on writing into the profile.
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

void BrowserChild::NoteSingletonFolder() {
  singleton_folder_ = SingletonFolderOf(profile_dir_);
}

void BrowserChild::RemoveProfile() {
  if (profile_dir_.empty()) return;
  RemoveLeftSingletonFolder(profile_dir_);
  // A browser killed while it closed may have removed the link already.
  RemoveSingletonFolder(singleton_folder_);
  singleton_folder_.clear();
  // A helper killed with the browser may have been making a file there
  // while the folder went: it is tried again for a moment.
  struct stat info;
  for (int tries = 0; tries < kProfileRemovalTries; ++tries) {
    nftw(profile_dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (lstat(profile_dir_.c_str(), &info) != 0) break;
    SleepMs(10);
  }
  profile_dir_.clear();
}

}  // namespace BROWSER
}  // namespace MIVO
