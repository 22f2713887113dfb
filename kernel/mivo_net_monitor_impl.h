// The network monitor behind MivoConnectionMonitor: keeps the current type,
// the DNS server list and the delegates, and runs a platform monitor while at
// least one delegate is registered.
#ifndef MIVO_KERNEL_MIVO_NET_MONITOR_IMPL_H_
#define MIVO_KERNEL_MIVO_NET_MONITOR_IMPL_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/mivo_net_monitor.h"
#include "xplatform/common/mivolock.h"

namespace MIVO {
namespace CONNECTION {

class NetMonitor;

// Makes the platform monitor of one monitoring run.
using NetMonitorFactory = std::function<std::shared_ptr<NetMonitor>()>;

class NetMonitorImpl {
 public:
  // `factory` defaults to NetMonitor::Create; tests pass a fake.
  explicit NetMonitorImpl(NetMonitorFactory factory = NetMonitorFactory());
  ~NetMonitorImpl();
  NetMonitorImpl(const NetMonitorImpl&) = delete;
  NetMonitorImpl& operator=(const NetMonitorImpl&) = delete;

  MivoConnectionNetType GetNetType();
  u32 RegisterMonitorDelegate(const MonitorDelegate& delegate);
  void RemoveMonitorDelegate(u32 id);
  void CheckCurrentNetType();

  // The DNS servers as last read from the platform monitor.
  std::vector<std::string> GetDnsServerList();

 private:
  // Creates, initialises and starts a new platform monitor; 0 or 1100001.
  // A monitor that was still held is handed to `retired` for stopping once
  // the lock is left.
  int StartMonitor(std::shared_ptr<NetMonitor>* retired);
  // Stops, uninitialises and drops a platform monitor. Called without the
  // lock: the monitor's thread may be waiting for it in a report.
  static void StopMonitor(const std::shared_ptr<NetMonitor>& monitor);

  // A report of the platform monitor of run `run`; reports of an earlier
  // run are ignored.
  void OnReciveNetStateChange(u64 run, MivoConnectionNetType type);
  void GetDNSSeverIp(std::vector<std::string>* list);
  void NotifyDelegates(MivoConnectionNetType type);

  const NetMonitorFactory factory_;

  std::shared_ptr<NetMonitor> monitor_;
  MivoConnectionNetType type_ = kNetTypeUnknown;
  mivolock_t lock_;  // the monitor lock (recursive)
  std::map<u32, MonitorDelegate> delegates_;
  std::vector<std::string> dns_servers_;
  u64 run_ = 0;  // number of the monitoring run of monitor_
};

// The rule by which a fresh DNS list counts as changed: both lists non-empty
// and they differ in length or in some entry, order aside.
bool DnsListChanged(const std::vector<std::string>& stored,
                    const std::vector<std::string>& fresh);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_NET_MONITOR_IMPL_H_
