// Process-wide network monitor: tells the network library and the document
// controller whether the machine has a working network, and when that or the
// list of DNS servers changes.
//
// The first registered delegate is called once with the present type before
// RegisterMonitorDelegate returns; later delegates read GetNetType first.
// Every later change reaches all delegates in ascending id order, on the
// monitor's own thread, with the monitor lock held: a delegate may call
// GetNetType but must not register or remove delegates.
#ifndef MIVO_KERNEL_MIVO_NET_MONITOR_H_
#define MIVO_KERNEL_MIVO_NET_MONITOR_H_

#include <functional>
#include <memory>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

// Only 0 and 1 are ever reported to delegates; callers treat any non-zero
// value as connected.
enum MivoConnectionNetType : u32 {
  kNetTypeNone = 0,      // no network
  kNetTypeAlive = 1,     // network alive
  kNetTypeUnknown = 32,  // nothing reported yet
};

using MonitorDelegate = std::function<void(MivoConnectionNetType)>;

class NetMonitorImpl;

class MivoConnectionMonitor {
 public:
  // The process's one monitor, created on the first call (thread-safe) and
  // kept until the library unloads.
  static std::shared_ptr<MivoConnectionMonitor> GetInstance();

  virtual ~MivoConnectionMonitor();

  MivoConnectionMonitor(const MivoConnectionMonitor&) = delete;
  MivoConnectionMonitor& operator=(const MivoConnectionMonitor&) = delete;

  // The current type; kNetTypeUnknown until the first report.
  MivoConnectionNetType GetNetType();
  // Copies `delegate` and returns its id (never 0), or 0 for an empty
  // delegate. The first delegate starts monitoring.
  u32 RegisterMonitorDelegate(const MonitorDelegate& delegate);
  // Unknown ids change nothing. Removing the last delegate stops monitoring;
  // the type keeps its last value.
  void RemoveMonitorDelegate(u32 id);
  // Reads the state now and reports it as a change would be; nothing while
  // no delegate is registered.
  void CheckCurrentNetType();

 private:
  MivoConnectionMonitor();

  const std::unique_ptr<NetMonitorImpl> impl_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_NET_MONITOR_H_
