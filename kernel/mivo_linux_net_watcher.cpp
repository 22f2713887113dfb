/*
 * Turns kernel notifications about links, addresses, routes and the resolver file into reports of
 * the present network type. Init opens the descriptors and reports once, Start runs the watcher
 * thread over them, and Uninit stops a running thread before it closes them. A notification serves
 * only as a wake-up: the type itself is read afresh by CheckCurrentNetType for each report.
 * netlink_fd_ doubles as the mark that the watches are open, on which Init, Start and Stop rely.
 */
#include "kernel/mivo_linux_net_watcher.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "kernel/mivo_linux_net_probe.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace CONNECTION {

namespace {

const char kModule[] = "NetMonitorLinux";

using Clock = std::chrono::steady_clock;

const unsigned kNetlinkGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR |
                                RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                                RTMGRP_IPV6_ROUTE;

// What the file itself reports when written in place (also through a bind
// mount) or replaced.
const uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF;
// What its folder reports when the file is created, replaced or removed.
const uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO |
                               IN_MOVED_FROM | IN_DELETE;

int OpenNetlink() {
  // Non-blocking because DrainNetlink reads until nothing is left; a blocking socket would hold
  // the watcher thread there.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                  NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local;
  memset(&local, 0, sizeof(local));
  local.nl_family = AF_NETLINK;
  local.nl_groups = kNetlinkGroups;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The reset to -1 lets the destructor close again after Uninit without hitting a descriptor number
// the process has since reused.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

NetMonitorLinux::NetMonitorLinux(std::string resolv_conf)
    : resolv_conf_(std::move(resolv_conf)) {
  // "/etc/resolv.conf" splits into "/etc" and "resolv.conf", "/resolv.conf" into "/" and
  // "resolv.conf"; a bare "resolv.conf" gets the folder ".". Folder events carry the bare name,
  // hence the split.
  size_t slash = resolv_conf_.rfind('/');
  if (slash == std::string::npos) {
    resolv_folder_ = ".";
    resolv_name_ = resolv_conf_;
  } else {
    resolv_folder_ = slash == 0 ? "/" : resolv_conf_.substr(0, slash);
    resolv_name_ = resolv_conf_.substr(slash + 1);
  }
}

NetMonitorLinux::~NetMonitorLinux() {
  if (started_) Stop();
  CloseWatches();
}

int NetMonitorLinux::Init() {
  mivolog_write(1, 3, kModule, __LINE__, "[NetMonitorLinux::Init]");
  // A second Init finds the socket open and only reports again.
  if (netlink_fd_ < 0 && !OpenWatches()) {
    mivolog_write(1, 1, kModule, __LINE__,
                  "[NetMonitorLinux::Init] cannot watch the network, errno %d",
                  errno);
    // Closes whatever did open, so that a valid netlink_fd_ implies the other two descriptors are
    // valid as well.
    CloseWatches();
  }
  CheckCurrentNetType();
  return 0;
}

int NetMonitorLinux::Uninit() {
  mivolog_write(1, 3, kModule, __LINE__, "[NetMonitorLinux::Uninit]");
  if (started_) {
    mivolog_write(1, 2, kModule, __LINE__,
                  "[NetMonitorLinux::Uninit] STILL MONITORING, going to stop "
                  "first");
    Stop();
  }
  CloseWatches();
  return 0;
}

int NetMonitorLinux::Start() {
  mivolog_write(1, 3, kModule, __LINE__, "[NetMonitorLinux::Start]");
  if (netlink_fd_ < 0) return kNetMonitorFailed;
  if (started_) {
    mivolog_write(1, 2, kModule, __LINE__,
                  "[NetMonitorLinux::Start] already started");
    return 1;
  }
  stopped_by_report_ = false;
  try {
    // The thread gets a weak reference: a shared one would keep the monitor alive while it is
    // watched, and the destructor that stops the thread would not run.
    watcher_ = std::thread(&NetMonitorLinux::Run, this, weak_from_this());
  } catch (const std::system_error& error) {
    // Out of threads: monitoring did not start, and the caller hears so
    // rather than an exception thrown through the library's interface.
    mivolog_write(1, 1, kModule, __LINE__,
                  "[NetMonitorLinux::Start] cannot start the watcher: %s",
                  error.what());
    return kNetMonitorFailed;
  }
  started_ = true;
  return 0;
}

int NetMonitorLinux::Stop() {
  mivolog_write(1, 3, kModule, __LINE__, "[NetMonitorLinux::Stop]");
  if (netlink_fd_ < 0) return kNetMonitorFailed;
  if (!started_) {
    mivolog_write(1, 2, kModule, __LINE__,
                  "[NetMonitorLinux::Stop] not started");
    return 1;
  }
  const uint64_t one = 1;
  ssize_t written = write(stop_fd_, &one, sizeof(one));
  (void)written;  // a full counter still wakes the thread
  // A thread cannot join itself, so a Stop made from within a report detaches instead.
  if (watcher_.get_id() == std::this_thread::get_id()) {
    // Stopped from one of its own reports: the loop ends after it returns.
    stopped_by_report_ = true;
    watcher_.detach();
  } else {
    // Waits for a report in progress to end, so the caller must not hold a lock that the report's
    // receiver needs.
    watcher_.join();
  }
  started_ = false;
  return 0;
}

bool NetMonitorLinux::GetDnsSeverInfo(std::vector<std::string>& list) {
  mivolog_write(1, 3, kModule, __LINE__, "[NetMonitorLinux::GetDnsSeverInfo]");
  if (!ReadNameServers(resolv_conf_, &list)) {
    mivolog_write(1, 1, kModule, __LINE__,
                  "[NetMonitorLinux::GetDnsInfo] get dns error code = %d",
                  errno);
    return false;
  }
  // A successful read leaves at least one entry, the empty one when no server is named, so true
  // does not mean that a server is configured.
  return !list.empty();
}

void NetMonitorLinux::CheckCurrentNetType() {
  mivolog_write(1, 3, kModule, __LINE__,
                "[NetMonitorLinux::CheckCurrentNetType]");
  ReportNetType(IsNetworkAlive() ? kNetTypeAlive : kNetTypeNone);
}

bool NetMonitorLinux::OpenWatches() {
  netlink_fd_ = OpenNetlink();
  inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (netlink_fd_ < 0 || inotify_fd_ < 0 || stop_fd_ < 0) return false;
  // A missing folder only means that no configuration change is seen.
  folder_watch_ =
      inotify_add_watch(inotify_fd_, resolv_folder_.c_str(), kFolderEvents);
  WatchResolvFile();
  return true;
}

void NetMonitorLinux::CloseWatches() {
  CloseFd(&netlink_fd_);
  CloseFd(&inotify_fd_);
  CloseFd(&stop_fd_);
  folder_watch_ = -1;
  file_watch_ = -1;
}

// When the file is missing, file_watch_ becomes -1 until a folder event with its name brings
// DrainInotify back here.
void NetMonitorLinux::WatchResolvFile() {
  // Adding a watch on an inode already watched returns the same descriptor.
  file_watch_ =
      inotify_add_watch(inotify_fd_, resolv_conf_.c_str(), kFileEvents);
}

bool NetMonitorLinux::DrainNetlink() {
  char buffer[16384];
  bool changed = false;
  for (;;) {
    // The messages are not parsed, their arrival is enough; the loop ends when recv finds nothing
    // pending.
    ssize_t n = recv(netlink_fd_, buffer, sizeof(buffer), 0);
    if (n > 0) {
      changed = true;
      continue;
    }
    // ENOBUFS: messages were lost, so read the state in any case.
    if (n < 0 && errno == ENOBUFS) {
      changed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return changed;
  }
}

bool NetMonitorLinux::DrainInotify() {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  bool rewatch = false;
  for (;;) {
    ssize_t n = read(inotify_fd_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      const inotify_event* event = reinterpret_cast<inotify_event*>(p);
      // len counts the name with its padding, so this step lands on the next aligned event.
      p += sizeof(inotify_event) + event->len;
      if (event->wd == folder_watch_ && event->len > 0) {
        if (resolv_name_ == event->name) {
          changed = true;
          rewatch = true;
        }
      } else if (event->wd == file_watch_) {
        changed = true;
        // The watched inode has gone or moved away, so a file now at the path needs its own watch;
        // a plain write keeps the present one.
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          rewatch = true;
        }
      }
      // Events were dropped, and a replacement of the file may be among them.
      if (event->mask & IN_Q_OVERFLOW) changed = rewatch = true;
    }
  }
  // Left until the queue is empty: events already queued are still matched against the old
  // descriptor, and several events of one replacement add the watch once.
  if (rewatch) WatchResolvFile();
  return changed;
}

void NetMonitorLinux::Run(std::weak_ptr<NetMonitorLinux> weak_self) {
  pthread_setname_np(pthread_self(), "netwatch");
  // Settled once at the start: later an empty lock means destruction for a shared monitor, but is
  // normal for one that no shared pointer owns.
  const bool shared = !weak_self.expired();
  bool pending = false;
  Clock::time_point first_event;
  Clock::time_point last_event;
  for (;;) {
    int timeout_ms = -1;
    if (pending) {
      // Events at 0, 60 and 120 ms are reported at 220 ms. If they keep coming, the last at 980
      // ms, the limit of 1000 ms wins over 1080 ms.
      Clock::time_point due = std::min(
          last_event + std::chrono::milliseconds(kQuietMs),
          first_event + std::chrono::milliseconds(kMaxDelayMs));
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          due - Clock::now());
      // The cast cuts 99.6 ms to 99; the added 1 keeps poll from waking just before the due time
      // and spinning. A due time already past gives 0.
      timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count() + 1));
    }
    pollfd fds[3] = {{stop_fd_, POLLIN, 0},
                     {netlink_fd_, POLLIN, 0},
                     {inotify_fd_, POLLIN, 0}};
    int ready = poll(fds, 3, timeout_ms);
    // After EINTR the revents still hold their initial zeros, so the pass only checks whether a
    // report is due.
    if (ready < 0 && errno != EINTR) {
      mivolog_write(1, 1, kModule, __LINE__,
                    "[NetMonitorLinux::Run] poll failed, errno %d", errno);
      return;
    }
    // Tested first, so a burst still pending at Stop is dropped unreported.
    if (fds[0].revents != 0) return;
    bool changed = false;
    if (fds[1].revents != 0) changed |= DrainNetlink();
    if (fds[2].revents != 0) changed |= DrainInotify();
    Clock::time_point now = Clock::now();
    if (changed) {
      if (!pending) first_event = now;
      pending = true;
      last_event = now;
    }
    if (pending && (now >= last_event + std::chrono::milliseconds(kQuietMs) ||
                    now >= first_event + std::chrono::milliseconds(kMaxDelayMs))) {
      pending = false;
      // Keeps the monitor alive through a report whose receiver drops it.
      std::shared_ptr<NetMonitorLinux> self = weak_self.lock();
      // With the last owner gone, the destructor's Stop waits for this thread, so it leaves
      // without a report.
      if (shared && !self) return;
      CheckCurrentNetType();
      // The receiver may also have called Uninit, and poll ignores descriptors of -1, so the
      // eventfd could no longer end the loop. self keeps the flag readable here.
      if (stopped_by_report_) return;
    }
  }
}

}  // namespace CONNECTION
}  // namespace MIVO
