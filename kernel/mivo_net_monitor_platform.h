// The platform part of the network monitor: one object per monitoring run
// that reads whether the network is alive and which DNS servers are set, and
// reports changes through its net-changed delegate.
//
// Life of one object: SetNetChangedDelegate, Init (reports the present state
// through the delegate, on the calling thread), Start, ... reports from the
// platform's own thread ..., Stop, Uninit. The base class answers every
// operation as a monitor that starts but never reports.
#ifndef MIVO_KERNEL_MIVO_NET_MONITOR_PLATFORM_H_
#define MIVO_KERNEL_MIVO_NET_MONITOR_PLATFORM_H_

#include <memory>
#include <string>
#include <vector>

#include "kernel/mivo_net_monitor.h"

namespace MIVO {
namespace CONNECTION {

class NetMonitor {
 public:
  // The monitor of this platform, in shared ownership.
  static std::shared_ptr<NetMonitor> Create();

  NetMonitor() = default;
  virtual ~NetMonitor();
  NetMonitor(const NetMonitor&) = delete;
  NetMonitor& operator=(const NetMonitor&) = delete;

  // 0 = success.
  virtual int Init();
  virtual int Uninit();
  // 0 started (stopped), 1 already started (already stopped), any other
  // value (read as unsigned) failure.
  virtual int Start();
  virtual int Stop();
  // Appends the DNS server addresses to `list`; true when `list` is then
  // non-empty.
  virtual bool GetDnsSeverInfo(std::vector<std::string>& list);
  // Reads the state now and reports it through the net-changed delegate.
  virtual void CheckCurrentNetType();

  // Set before Init; not changed while the monitor runs.
  void SetNetChangedDelegate(const MonitorDelegate& delegate);

 protected:
  // Calls the net-changed delegate when one is set.
  void ReportNetType(MivoConnectionNetType type);
  bool HasNetChangedDelegate() const { return bool(net_changed_); }

 private:
  MonitorDelegate net_changed_;
};

// Start and Stop answer this when the monitor cannot run at all.
const int kNetMonitorFailed = -1;

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_NET_MONITOR_PLATFORM_H_
