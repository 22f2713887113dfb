/*
 * Turns the reports of a platform monitor into delegate calls and keeps the last type and DNS
 * server list. The first registration starts a monitoring run, whose reports enter through
 * OnReciveNetStateChange; that method updates the stored state and then calls NotifyDelegates.
 * Removing the last delegate ends the run. The recursive lock_ guards all of this state, but a
 * monitor is stopped only after it has been moved out of monitor_ and the lock released.
 */
#include "kernel/mivo_net_monitor_impl.h"

#include <algorithm>
#include <utility>

#include "kernel/mivo_connection_util.h"
#include "kernel/mivo_net_monitor_platform.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace CONNECTION {

namespace {

const int kConnErrInitFailed = 1100001;
const char kModule[] = "NetMonitorImpl";

}  // namespace

// An empty list on either side counts as no change, so a read that yields no servers does not
// trigger a notification. {"1", "2"} against {"2", "1"} is unchanged, while against {"1", "9"} the
// search for "9" fails and the list counts as changed.
bool DnsListChanged(const std::vector<std::string>& stored,
                    const std::vector<std::string>& fresh) {
  if (stored.empty() || fresh.empty()) return false;
  if (stored.size() != fresh.size()) return true;
  for (const std::string& entry : fresh) {
    if (std::find(stored.begin(), stored.end(), entry) == stored.end()) {
      return true;
    }
  }
  return false;
}

NetMonitorImpl::NetMonitorImpl(NetMonitorFactory factory)
    : factory_(factory ? std::move(factory) : NetMonitorFactory(&NetMonitor::Create)) {
  mivolock_init(&lock_);
}

NetMonitorImpl::~NetMonitorImpl() {
  std::shared_ptr<NetMonitor> monitor;
  {
    mivolock_guard hold(&lock_);
    // Once monitor_ is null, a report arriving during the stop below returns early. The lock must
    // outlive StopMonitor, since such a report still takes it.
    monitor.swap(monitor_);
  }
  if (monitor) StopMonitor(monitor);
  mivolock_destroy(&lock_);
}

MivoConnectionNetType NetMonitorImpl::GetNetType() {
  mivolock_guard hold(&lock_);
  return type_;
}

std::vector<std::string> NetMonitorImpl::GetDnsServerList() {
  mivolock_guard hold(&lock_);
  return dns_servers_;
}

u32 NetMonitorImpl::RegisterMonitorDelegate(const MonitorDelegate& delegate) {
  if (!delegate) return 0;
  std::shared_ptr<NetMonitor> retired;
  u32 id = 0;
  {
    mivolock_guard hold(&lock_);
    id = GenerateSeq();
    mivolog_write(1, 3, kModule, __LINE__,
                  "NetMonitorImpl::RegisterMonitorDelegate");
    // Stored before the monitor starts: Init may report the present type at once, and the new
    // delegate must be in the map to receive that first call.
    delegates_[id] = delegate;
    // Monitoring that fails to start is logged by StartMonitor; the
    // registration stands.
    if (delegates_.size() == 1) StartMonitor(&retired);
  }
  if (retired) StopMonitor(retired);
  return id;
}

void NetMonitorImpl::RemoveMonitorDelegate(u32 id) {
  mivolog_write(1, 3, kModule, __LINE__,
                "[NetMonitorImpl::RemoveMonitorDelegate] %d", static_cast<int>(id));
  std::shared_ptr<NetMonitor> retired;
  {
    mivolock_guard hold(&lock_);
    delegates_.erase(id);
    // Leaves monitor_ null, so late reports are dropped, while type_ and dns_servers_ stay as the
    // starting point of the next run.
    if (delegates_.empty()) retired.swap(monitor_);
  }
  if (retired) StopMonitor(retired);
}

void NetMonitorImpl::CheckCurrentNetType() {
  // A report made on this thread during the call takes the lock again, which works only because it
  // is recursive.
  mivolock_guard hold(&lock_);
  if (monitor_) monitor_->CheckCurrentNetType();
}

int NetMonitorImpl::StartMonitor(std::shared_ptr<NetMonitor>* retired) {
  retired->swap(monitor_);
  monitor_ = factory_();
  if (!monitor_) {
    mivolog_write(1, 1, kModule, __LINE__, "%s, init monitor error",
                  "StartMonitor");
    return kConnErrInitFailed;
  }
  // Raised before Init, which may already report. The callback keeps its own number, so after a
  // second start a report from run 1 no longer matches run_ and is ignored.
  const u64 run = ++run_;
  monitor_->SetNetChangedDelegate([this, run](MivoConnectionNetType type) {
    OnReciveNetStateChange(run, type);
  });
  // On a failure here or in Start the monitor stays in monitor_, so removing the last delegate
  // still stops and uninitialises it.
  if (monitor_->Init() != 0) {
    mivolog_write(1, 1, kModule, __LINE__, "%s, init monitor error",
                  "StartMonitor");
    return kConnErrInitFailed;
  }
  // Both 0 and 1 count as started. The cast turns negative results into large numbers, so -1 fails
  // the test as well.
  if (static_cast<unsigned>(monitor_->Start()) > 1) {
    mivolog_write(1, 1, kModule, __LINE__, "%s, start monitor error",
                  "StartMonitor");
    return kConnErrInitFailed;
  }
  return 0;
}

void NetMonitorImpl::StopMonitor(const std::shared_ptr<NetMonitor>& monitor) {
  monitor->Stop();
  monitor->Uninit();
}

void NetMonitorImpl::OnReciveNetStateChange(u64 run,
                                            MivoConnectionNetType type) {
  mivolock_guard hold(&lock_);
  // A monitor that is being stopped may still deliver a last report.
  if (!monitor_ || run != run_) return;
  mivolog_write(1, 3, kModule, __LINE__,
                "[NetMonitorImpl::OnReciveNetStateChange], old net type: %d, "
                "new net type: %d",
                static_cast<int>(type_), static_cast<int>(type));
  if (type != type_) {
    type_ = type;
    // Losing the network keeps the old server list. With any other new type the list is cleared
    // and read again before the delegates run, so they find the new servers already stored.
    if (type != kNetTypeNone) {
      dns_servers_.clear();
      GetDNSSeverIp(&dns_servers_);
    }
    NotifyDelegates(type);
    return;
  }
  if (type == kNetTypeNone) return;
  std::vector<std::string> fresh;
  GetDNSSeverIp(&fresh);
  if (!DnsListChanged(dns_servers_, fresh)) return;
  dns_servers_.swap(fresh);
  mivolog_write(1, 2, kModule, __LINE__,
                "[NetMonitorImpl::OnReciveNetStateChange] dns sever is changed "
                "will notify nettype changed");
  NotifyDelegates(type);
}

void NetMonitorImpl::GetDNSSeverIp(std::vector<std::string>* list) {
  if (!monitor_) return;
  monitor_->GetDnsSeverInfo(*list);
  for (const std::string& entry : *list) {
    mivolog_write(1, 3, kModule, __LINE__,
                  "[NetMonitorImpl::GetDNSSeverIp] dns sever ip = %s",
                  entry.c_str());
  }
}

// Called with lock_ held. Because the walk uses a copy, a delegate removed by an earlier one
// during the same walk is still called.
void NetMonitorImpl::NotifyDelegates(MivoConnectionNetType type) {
  // A copy, so that a delegate that breaks the rule and removes itself does
  // not pull the map from under this walk.
  const std::map<u32, MonitorDelegate> delegates = delegates_;
  for (const auto& entry : delegates) entry.second(type);
}

}  // namespace CONNECTION
}  // namespace MIVO
