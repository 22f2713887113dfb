// The DNS front end behind MivoConnectionDNS: a DNSCache per domain, seven
// fixed caches for the special domains, a DNSResolveRequest that runs the
// resolutions, a refresh timer and a network-monitor delegate that empties
// every cache on a network change.
//
// Special domains. The flexible domain (whose addresses the name service's
// init request delivers), its backup domain and the unified-dispatch domain
// each have one cache for plain HTTP and one for HTTPS; the QUIC dispatch
// domain has one. They take the init-service path, which may combine both
// sources in one answer; every other domain takes the plain path and has one
// cache for both schemes.
//
// Locks: cacheLock guards the slots, the map and every cache's contents;
// requestLock guards `resolver`. Order: cacheLock, then requestLock, then the
// resolver's own locks. No lock is held while a caller waits for a
// synchronous resolution, and the result callbacks take cacheLock only, so a
// waiting caller never blocks the result it waits for.
//
// Lifetime: the resolver calls back into this object from pool and task
// threads for as long as it lives, so the object must outlive the resolver:
// the library keeps it until unload; tests wait for the resolver to go after
// UnInit before destroying it.
#ifndef MIVO_KERNEL_MIVO_DNS_IMPL_H_
#define MIVO_KERNEL_MIVO_DNS_IMPL_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/mivo_connection_dns.h"
#include "kernel/mivo_dns_cache.h"
#include "kernel/mivo_dns_resolve_request.h"
#include "kernel/mivo_dns_result.h"
#include "kernel/mivo_net_monitor.h"
#include "xplatform/common/mivolock.h"
#include "xplatform/common/mivotimer.h"

namespace MIVO {
namespace CONNECTION {

// What the front end uses of the network monitor: one delegate told of every
// network change.
class DNSMonitorLink {
 public:
  virtual ~DNSMonitorLink() = default;
  // The delegate's id, 0 when not registered.
  virtual u32 RegisterMonitorDelegate(const MonitorDelegate& delegate) = 0;
  virtual void RemoveMonitorDelegate(u32 id) = 0;
};

// How DNSImpl reaches its collaborators; tests replace them.
struct DNSImplDeps {
  // Made at every Init; default: a new DNSResolveRequest.
  std::function<std::shared_ptr<DNSResolveRequest>()> makeResolver;
  // Taken at the first Init; default: the process's MivoConnectionMonitor.
  std::function<std::shared_ptr<DNSMonitorLink>()> getMonitor;
};

class DNSImpl : public CMIVOTimer, public IDNSResolveRequestCallback {
 public:
  // Refresh timer: its id, and its interval, which is also the TTL of every
  // local-resolver result.
  static const u32 kRefreshTimerId = 0xFFFF0000u;
  static const u32 kRefreshIntervalMs = 300000;
  static const u32 kLocalDNSTtlMs = 300000;
  // Time-out of the name-service requests the timer starts.
  static const int kTimerMivoNSTimeoutMs = 2000;

  explicit DNSImpl(DNSImplDeps deps = DNSImplDeps());
  ~DNSImpl() override;

  DNSImpl(const DNSImpl&) = delete;
  DNSImpl& operator=(const DNSImpl&) = delete;

  // Arms the refresh timer on the calling task thread (OnTimer runs there),
  // registers the network delegate and creates the resolver. Always true.
  bool Init();
  // Kills the timer, removes the delegate, drops the resolver (waking its
  // waiters) and forgets every cache and special domain. Always true.
  bool UnInit();

  void PreResolveDomain(const std::string& domain);
  void SetFlexibleDomain(const std::string& domain);
  void SetBackupInfo(const std::string& domain, const std::string& backupDomain,
                     const std::string& backupIp);
  // The answer for `domain`, from the cache when it has addresses; otherwise
  // the resolutions a miss needs start and the caller waits up to `timeout`
  // ms for them. A timeout of 0 or less waits for nothing: the resolutions
  // start in the background (name-service requests with the refresh
  // time-out, kTimerMivoNSTimeoutMs) and a later waiting call joins them.
  DNSResult DNSResolve(const std::string& domain, int timeout, bool isHttps);
  void DNSFeedback(const std::string& domain, const std::string& ip,
                   bool isHttps, int type);
  DNSResult LocalDNSResolve(const std::string& domain, int timeout);
  DNSResult MivoNSResolve(const std::string& domain, int timeout);
  void EnableMivoNS(bool enable);
  void SetDNSStrategy(int strategy);
  void SetAppointedIp(const std::string& domain, const std::string& ip);
  void SetUnifyDispatchDomain(const std::string& httpDomain,
                              const std::string& quicDomain);
  void SetNameServiceAddress(const NameServiceAddressList& addresses,
                             int source);
  void SetAppInfo(const ConnectionAppInfo& appInfo);
  bool GetNetworkTraceConfig(int timeout, const NetworkTraceConfigCallback& function);
  bool GetNtpServerConfig(int timeout, const NtpServerConfigCallback& function);
  void SetLocalDNSEventCallback(const LocalDNSEventCallback& function);
  void SetMivoNSInitEventCallback(const MivoNSEventCallback& function);
  void SetMivoNSResolveEventCallback(const MivoNSEventCallback& function);
  void SetMivoNSEntranceCallback(const MivoNSEntranceCallback& function);
  void SetMivoNSInitValueCallback(const MivoNSInitValueCallback& function);

  // The network delegate: forgets every address of every cache. TTLs and
  // backup data stay, so the next request for a domain resolves while its
  // caller waits.
  void CleanCache();

  // CMIVOTimer: refreshes expired caches in the background: those with
  // addresses, and those asked for since the last refresh. An ordinary
  // domain with neither (and no backup data or appointed address) is
  // forgotten, so that a name that never answered is not looked up again
  // for the rest of the session.
  void OnTimer(unsigned id) override;

  // IDNSResolveRequestCallback: results arriving from the resolver's threads.
  void OnLocalDNSResult(const std::string& domain,
                        const DNSAddressList& results) override;
  void OnMivoNSInitResult(const DNSDomainResult& httpResult,
                          const DNSDomainResult& httpsResult,
                          u32 ttlMs) override;
  void OnMivoNSUnifyResult(const DNSDomainResult& httpResult,
                           const DNSDomainResult& httpsResult,
                           const DNSDomainResult& quicResult,
                           u32 ttlMs) override;
  void OnMivoNSResolveResult(const std::string& domain,
                             const DNSDomainResult& domainResult,
                             u32 ttlMs) override;

  // Whether the domain is one of the special domains.
  bool IsInitServiceDomain(const std::string& domain);
  bool IsBackupDomain(const std::string& domain);
  bool IsFlexibleDomain(const std::string& domain);
  bool IsUnifyDomain(const std::string& domain);
  bool IsQuicDomain(const std::string& domain);

 private:
  typedef std::shared_ptr<DNSCache> CachePtr;

  // All under cacheLock, held by the caller. GetCache creates the map entry
  // of an ordinary domain; FindCache never creates.
  CachePtr GetCache(const std::string& domain, bool isHttps);
  CachePtr FindCache(const std::string& domain);
  static bool SlotIs(const CachePtr& slot, const std::string& domain);

  std::shared_ptr<DNSResolveRequest> GetResolver();
  DNSResult DNSResolveInitService(const std::string& domain, int timeout,
                                  bool isHttps);
  void RefreshExpired(const std::shared_ptr<DNSResolveRequest>& resolver);

  const DNSImplDeps deps_;

  mivolock_t cacheLock;
  CachePtr flexibleHttp;
  CachePtr flexibleHttps;
  CachePtr backupHttp;
  CachePtr backupHttps;
  CachePtr unifyHttp;
  CachePtr unifyHttps;
  CachePtr quic;
  std::map<std::string, CachePtr> caches;  // byte-wise key order
  // Ordinary domains a caller asked for since the last refresh.
  std::set<std::string> askedSinceRefresh;

  mivolock_t requestLock;
  std::shared_ptr<DNSResolveRequest> resolver;

  std::atomic<bool> mivoNSEnabled{false};
  std::atomic<int> strategy{0};

  // Init and UnInit only.
  mivolock_t lifecycleLock;
  std::shared_ptr<DNSMonitorLink> monitor;
  u32 delegateId = 0;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_DNS_IMPL_H_
