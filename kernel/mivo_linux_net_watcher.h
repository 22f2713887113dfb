// The Linux platform monitor. One watcher thread waits on
//   - a NETLINK_ROUTE socket subscribed to link, IPv4/IPv6 address and route
//     changes,
//   - inotify watches on the resolver configuration file and on its folder
//     (an editor or a network manager may replace the file; a file that is
//     bind-mounted over the configuration reports only on itself),
//   - an eventfd that stops it.
// A burst of events from one change is gathered until the system has been
// quiet for a moment, then the state is read and reported once. Every report
// has the present type; the consumer compares it and the DNS list with what it
// knows.
#ifndef MIVO_KERNEL_MIVO_LINUX_NET_WATCHER_H_
#define MIVO_KERNEL_MIVO_LINUX_NET_WATCHER_H_

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/mivo_net_monitor_platform.h"

namespace MIVO {
namespace CONNECTION {

class NetMonitorLinux : public NetMonitor,
                        public std::enable_shared_from_this<NetMonitorLinux> {
 public:
  // Quiet time that ends a burst, and the longest a burst may delay a report.
  static constexpr int kQuietMs = 100;
  static constexpr int kMaxDelayMs = 1000;

  // `resolv_conf` is the resolver configuration to read and watch.
  explicit NetMonitorLinux(std::string resolv_conf);
  ~NetMonitorLinux() override;

  // Opens the sockets and watches and reports the present state. Never fails;
  // when something cannot be opened, Start fails instead.
  int Init() override;
  int Uninit() override;
  int Start() override;
  int Stop() override;
  bool GetDnsSeverInfo(std::vector<std::string>& list) override;
  void CheckCurrentNetType() override;

 private:
  bool OpenWatches();
  void CloseWatches();
  // (Re)adds the watch on the file itself; the file may have been replaced.
  void WatchResolvFile();
  // The watcher thread; `weak_self` is empty when no shared pointer owns
  // this monitor.
  void Run(std::weak_ptr<NetMonitorLinux> weak_self);
  // Reads what is pending; true when it may have changed the state.
  bool DrainNetlink();
  bool DrainInotify();

  const std::string resolv_conf_;
  std::string resolv_folder_;
  std::string resolv_name_;

  int netlink_fd_ = -1;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  int folder_watch_ = -1;
  int file_watch_ = -1;  // touched only by Init and the watcher thread

  bool started_ = false;
  bool stopped_by_report_ = false;  // Stop ran inside a report of Run
  std::thread watcher_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_LINUX_NET_WATCHER_H_
