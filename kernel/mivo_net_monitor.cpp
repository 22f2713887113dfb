/*
 * Forwards the calls of the process-wide monitor to the NetMonitorImpl it owns, which holds all
 * the state and does the locking.
 */
#include "kernel/mivo_net_monitor.h"

#include "kernel/mivo_net_monitor_impl.h"

namespace MIVO {
namespace CONNECTION {

std::shared_ptr<MivoConnectionMonitor> MivoConnectionMonitor::GetInstance() {
  // Uses new because std::make_shared cannot reach the private constructor.
  static const std::shared_ptr<MivoConnectionMonitor> instance(
      new MivoConnectionMonitor());
  return instance;
}

MivoConnectionMonitor::MivoConnectionMonitor() : impl_(new NetMonitorImpl()) {}

// Defined here because unique_ptr needs the complete NetMonitorImpl to delete it.
MivoConnectionMonitor::~MivoConnectionMonitor() = default;

MivoConnectionNetType MivoConnectionMonitor::GetNetType() {
  return impl_->GetNetType();
}

u32 MivoConnectionMonitor::RegisterMonitorDelegate(
    const MonitorDelegate& delegate) {
  return impl_->RegisterMonitorDelegate(delegate);
}

void MivoConnectionMonitor::RemoveMonitorDelegate(u32 id) {
  impl_->RemoveMonitorDelegate(id);
}

void MivoConnectionMonitor::CheckCurrentNetType() {
  impl_->CheckCurrentNetType();
}

}  // namespace CONNECTION
}  // namespace MIVO
