/*
 * Chooses the Linux monitor as the implementation and supplies the base class defaults, with a
 * reported network type reaching the owner through the delegate stored here.
 */
#include "kernel/mivo_net_monitor_platform.h"

#include "kernel/mivo_linux_net_probe.h"
#include "kernel/mivo_linux_net_watcher.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace CONNECTION {

std::shared_ptr<NetMonitor> NetMonitor::Create() {
  mivolog_write(1, 3, "NetMonitorImpl", __LINE__,
                "[NetMonitor::Create] NetMonitorLinux");
  return std::make_shared<NetMonitorLinux>(kResolvConfPath);
}

NetMonitor::~NetMonitor() = default;

int NetMonitor::Init() { return 0; }
int NetMonitor::Uninit() { return 0; }
int NetMonitor::Start() { return 0; }
int NetMonitor::Stop() { return 0; }
bool NetMonitor::GetDnsSeverInfo(std::vector<std::string>& list) {
  return false;
}
void NetMonitor::CheckCurrentNetType() {}

void NetMonitor::SetNetChangedDelegate(const MonitorDelegate& delegate) {
  mivolog_write(1, 3, "NetMonitor", __LINE__,
                "[NetMonitor::SetNetChangedDelegate] %p",
                delegate ? static_cast<const void*>(&delegate) : nullptr);
  // The delegate is copied without a lock, and ReportNetType reads it without one, so replacing it
  // while the monitor's thread reports would be a data race.
  net_changed_ = delegate;
}

void NetMonitor::ReportNetType(MivoConnectionNetType type) {
  if (net_changed_) net_changed_(type);
}

}  // namespace CONNECTION
}  // namespace MIVO
