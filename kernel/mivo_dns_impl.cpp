/*
 * Answers domain lookups from DNSCache objects and has a resolver fill them. A lookup reads the
 * cache first; on a miss it starts a request and may wait, and the resolver's callbacks store the
 * addresses, which the lookup then reads from the cache. A timer renews expired entries, and a
 * network change clears all addresses. cacheLock guards the caches and askedSinceRefresh,
 * requestLock the resolver pointer, lifecycleLock the monitor registration. A lookup copies the
 * resolver pointer before it takes cacheLock and never waits while holding it, since the callbacks
 * need that lock.
 */
#include "kernel/mivo_dns_impl.h"

#include <iterator>
#include <utility>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {
namespace {

const char kModule[] = "DNSImpl";

// A macro and not a function, so that __LINE__ gives the line of the calling statement.
#define DNS_LOG(...) \
  mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__, __VA_ARGS__)

// Answers per request on the plain paths.
const int kAnswerQuota = 5;

// The time-out a name-service request gets from a caller's: a caller that
// waits for nothing leaves it the refresh's.
int RequestTimeout(int timeout) {
  // A request for 3000 ms keeps its 3000. Zero and negative values mean "do not wait" to the
  // callers here, but would leave the request itself without any time.
  if (timeout > 0) return timeout;
  return DNSImpl::kTimerMivoNSTimeoutMs;
}

// Answer times are monotonic like the cache's, so a clock change cannot
// make a resolution look negative or endless.
u64 Now() { return mivo_tick64(); }

// The front end's view of the process's network monitor.
class FacadeMonitorLink : public DNSMonitorLink {
 public:
  explicit FacadeMonitorLink(std::shared_ptr<MivoConnectionMonitor> monitor)
      : monitor_(std::move(monitor)) {}
  u32 RegisterMonitorDelegate(const MonitorDelegate& delegate) override {
    return monitor_->RegisterMonitorDelegate(delegate);
  }
  void RemoveMonitorDelegate(u32 id) override {
    monitor_->RemoveMonitorDelegate(id);
  }

 private:
  // Shared ownership keeps the monitor alive for as long as this link exists.
  const std::shared_ptr<MivoConnectionMonitor> monitor_;
};

// Fills in only the factories that the caller left empty, so a supplied one is kept.
DNSImplDeps WithDefaults(DNSImplDeps deps) {
  if (!deps.makeResolver) {
    deps.makeResolver = [] { return std::make_shared<DNSResolveRequest>(); };
  }
  if (!deps.getMonitor) {
    deps.getMonitor = []() -> std::shared_ptr<DNSMonitorLink> {
      return std::make_shared<FacadeMonitorLink>(
          MivoConnectionMonitor::GetInstance());
    };
  }
  return deps;
}

// result.domain is stored with the addresses and may differ from the domain the cache belongs to.
void UpdateMivoNS(DNSCache* cache, const DNSDomainResult& result, u32 ttl) {
  cache->UpdateMivoNS(result.ips, result.domain, result.port, ttl);
}

}  // namespace

// Only prepares the object: the timer, the monitor delegate and the resolver have to wait for
// Init.
DNSImpl::DNSImpl(DNSImplDeps deps)
    // Locked: Init, UnInit and the destructor need not share one thread.
    : CMIVOTimer(true), deps_(WithDefaults(std::move(deps))) {
  mivolock_init(&cacheLock);
  mivolock_init(&requestLock);
  mivolock_init(&lifecycleLock);
}

// Shuts off the sources of calls first (timer, monitor, resolver), then drops the caches those
// calls would touch, and destroys the locks last. The caches are cleared without cacheLock,
// because no other thread may still be using the object by now.
DNSImpl::~DNSImpl() {
  // No timer call may reach a half-destroyed object.
  real_timer()->SetSink(nullptr);
  KillTimer(MIVOTIMER_ALL);
  // A delegate left registered would call into freed memory on the next
  // network change.
  if (monitor && delegateId != 0) monitor->RemoveMonitorDelegate(delegateId);
  std::shared_ptr<DNSResolveRequest> dropped;
  {
    mivolock_guard hold(&requestLock);
    // Swapped out under the lock but released outside it, so the resolver's destructor does not
    // run with requestLock held.
    dropped.swap(resolver);
  }
  if (dropped) dropped->SetCallback(nullptr);
  dropped.reset();
  monitor.reset();
  caches.clear();
  flexibleHttp.reset();
  flexibleHttps.reset();
  backupHttp.reset();
  backupHttps.reset();
  unifyHttp.reset();
  unifyHttps.reset();
  quic.reset();
  mivolock_destroy(&lifecycleLock);
  mivolock_destroy(&requestLock);
  mivolock_destroy(&cacheLock);
}

// ---- lifecycle ----

bool DNSImpl::Init() {
  // The refresh runs on the task thread of the latest Init.
  CMIVOTaskBase* current = CMIVOTaskBase::GetCurrentTask();
  // Called from a thread without a task, Init leaves the timer on the task it already had.
  if (current != nullptr) SetTask(current);
  SetTimer(kRefreshIntervalMs, kRefreshTimerId, false);
  {
    mivolock_guard hold(&lifecycleLock);
    if (!monitor) monitor = deps_.getMonitor();
    // One delegate however often Init runs: a second one would leak.
    if (monitor && delegateId == 0) {
      delegateId = monitor->RegisterMonitorDelegate(
          [this](MivoConnectionNetType) { CleanCache(); });
    }
  }
  std::shared_ptr<DNSResolveRequest> created = deps_.makeResolver();
  // The callback is set before the resolver is published, so no request can start on it whose
  // result would have nowhere to go.
  created->SetCallback(this);
  std::shared_ptr<DNSResolveRequest> replaced;
  {
    mivolock_guard hold(&requestLock);
    replaced.swap(resolver);
    // Each Init installs a new resolver. Name-service addresses, app info and event callbacks were
    // handed to the old one and no copy is kept here, so they have to be set again.
    resolver = created;
  }
  if (replaced) replaced->SetCallback(nullptr);
  return true;
}

// Stops the timer and the monitor before it empties the caches. The special domains and backup
// data are lost with the caches, while the name-service switch and the strategy keep their values
// for a later Init.
bool DNSImpl::UnInit() {
  KillTimer(MIVOTIMER_ALL);
  {
    mivolock_guard hold(&lifecycleLock);
    if (monitor) {
      monitor->RemoveMonitorDelegate(delegateId);
      // Zero means "not registered" and lets the next Init register again.
      delegateId = 0;
      monitor.reset();
    }
  }
  std::shared_ptr<DNSResolveRequest> dropped;
  {
    mivolock_guard hold(&requestLock);
    dropped.swap(resolver);
  }
  // Results of resolutions still running no longer concern this object.
  // Destroying the resolver wakes every synchronous waiter.
  if (dropped) dropped->SetCallback(nullptr);
  dropped.reset();
  {
    mivolock_guard hold(&cacheLock);
    flexibleHttp.reset();
    flexibleHttps.reset();
    backupHttp.reset();
    backupHttps.reset();
    unifyHttp.reset();
    unifyHttps.reset();
    quic.reset();
    caches.clear();
    askedSinceRefresh.clear();
  }
  return true;
}

// ---- cache lookup (cacheLock held) ----

bool DNSImpl::SlotIs(const CachePtr& slot, const std::string& domain) {
  // An empty slot matches no domain. The comparison is exact, including letter case.
  return slot && slot->GetDomain() == domain;
}

// Finds the cache that serves a domain and creates an ordinary one if there is none, so the result
// is never null. The special slots win over the map. Testing only the HTTP slot of a pair is
// enough, because both halves are created and reset together with the same domain. The QUIC slot
// and the map hold one cache for both values of isHttps.
DNSImpl::CachePtr DNSImpl::GetCache(const std::string& domain, bool isHttps) {
  if (SlotIs(flexibleHttp, domain)) return isHttps ? flexibleHttps : flexibleHttp;
  if (SlotIs(backupHttp, domain)) return isHttps ? backupHttps : backupHttp;
  if (SlotIs(unifyHttp, domain)) return isHttps ? unifyHttps : unifyHttp;
  if (SlotIs(quic, domain)) return quic;
  CachePtr& entry = caches[domain];
  if (!entry) {
    DNS_LOG("[DNSImpl::LocalDNSResolve] add domain %s first time to cache",
            domain.c_str());
    entry = std::make_shared<DNSCache>(domain);
  }
  return entry;
}

// Unlike GetCache, this creates nothing. A late result for a domain that has been dropped
// therefore does not bring it back.
DNSImpl::CachePtr DNSImpl::FindCache(const std::string& domain) {
  std::map<std::string, CachePtr>::iterator it = caches.find(domain);
  return it == caches.end() ? CachePtr() : it->second;
}

// The returned copy keeps the resolver alive even if Init or UnInit replaces it during a request.
// It is null before Init and after UnInit.
std::shared_ptr<DNSResolveRequest> DNSImpl::GetResolver() {
  mivolock_guard hold(&requestLock);
  return resolver;
}

// The HTTPS halves need no test, as they carry the same domains.
bool DNSImpl::IsInitServiceDomain(const std::string& domain) {
  mivolock_guard hold(&cacheLock);
  return SlotIs(flexibleHttp, domain) || SlotIs(unifyHttp, domain) ||
         SlotIs(quic, domain) || SlotIs(backupHttp, domain);
}

bool DNSImpl::IsBackupDomain(const std::string& domain) {
  mivolock_guard hold(&cacheLock);
  return SlotIs(backupHttp, domain);
}

bool DNSImpl::IsFlexibleDomain(const std::string& domain) {
  mivolock_guard hold(&cacheLock);
  return SlotIs(flexibleHttp, domain);
}

bool DNSImpl::IsUnifyDomain(const std::string& domain) {
  mivolock_guard hold(&cacheLock);
  return SlotIs(unifyHttp, domain);
}

bool DNSImpl::IsQuicDomain(const std::string& domain) {
  mivolock_guard hold(&cacheLock);
  return SlotIs(quic, domain);
}

// ---- resolution ----

DNSResult DNSImpl::DNSResolve(const std::string& domain, int timeout,
                              bool isHttps) {
  DNS_LOG("[DNSImpl::DNSResolve] resolve domain %s, timeout %d",
          domain.c_str(), timeout);
  // The special domains mix both sources in one answer, so the choice of a first source below does
  // not apply to them.
  if (IsInitServiceDomain(domain)) {
    return DNSResolveInitService(domain, timeout, isHttps);
  }
  if (!mivoNSEnabled.load()) return LocalDNSResolve(domain, timeout);
  const u64 start = Now();
  // Strategy 0 asks the local resolver first, any other value the name service. Each source gets
  // the whole time-out, so with 3000 ms a lookup that fails in both can wait about 6000 ms.
  if (strategy.load() == 0) {
    DNSResult first = LocalDNSResolve(domain, timeout);
    if (!first.ips.empty()) {
      // LocalDNSResolve leaves this flag false for addresses it had to wait for, so it is set here
      // for both kinds of answer.
      first.localDNS = true;
      return first;
    }
    // Without a time-out, a local miss has only started a request. Falling through then starts one
    // at the name service too.
    DNSResult second = MivoNSResolve(domain, timeout);
    // Moved back to the start of the first attempt, so the measured time covers both.
    second.startTime = start;
    return second;
  }
  DNSResult first = MivoNSResolve(domain, timeout);
  if (!first.ips.empty()) {
    // As with the local flag above, MivoNSResolve sets it only for cached addresses.
    first.mivoNS = true;
    return first;
  }
  DNSResult second = LocalDNSResolve(domain, timeout);
  second.startTime = start;
  return second;
}

// Serves the cache if it has local addresses, otherwise asks the resolver and waits only for a
// positive time-out. An empty domain or a missing resolver gives no new addresses and no error:
// the caller has to check result.ips.
DNSResult DNSImpl::LocalDNSResolve(const std::string& domain, int timeout) {
  DNS_LOG("[DNSImpl::LocalDNSResolve] resolve domain %s, timeout %d",
          domain.c_str(), timeout);
  DNSResult result;
  result.startTime = Now();
  if (!domain.empty()) {
    std::shared_ptr<DNSResolveRequest> request = GetResolver();
    bool cached = false;
    {
      mivolock_guard hold(&cacheLock);
      CachePtr cache = GetCache(domain, false);
      // Marks the domain as in use, so the next timer run keeps its entry even if it has no
      // addresses yet.
      askedSinceRefresh.insert(domain);
      // The name-service quota of 0 means that a domain known only from the name service counts as
      // a miss here.
      cache->GetDNSResult(kAnswerQuota, 0, &result);
      result.localDNS = true;
      cached = !result.ips.empty();
      // Expired addresses are still served while the refresh runs.
      if (cached && request && cache->IsLocalDNSExpired()) {
        // Must not wait: cacheLock is held, and the result can be stored only after it is
        // released.
        request->LocalDNSResolve(domain, 0, false);
      }
    }
    if (!cached) {
      DNS_LOG("[DNSImpl::LocalDNSResolve] resolve daomain %s, wait time %d",
              domain.c_str(), timeout);
      result.localDNS = false;
      if (request && timeout <= 0) {
        // The addresses arrive later through OnLocalDNSResult, so this call returns empty and a
        // later one finds them.
        request->LocalDNSResolve(domain, 0, false);
      } else if (request) {
        // Waits without cacheLock, because OnLocalDNSResult needs it to store the addresses. The
        // return value only says whether to look; the addresses themselves come from the cache.
        if (request->LocalDNSResolve(domain, timeout, true)) {
          mivolock_guard hold(&cacheLock);
          // Looks the cache up again, since it may have been replaced or erased during the wait.
          // GetDNSResult appends, which is fine because the miss left the list empty.
          GetCache(domain, false)->GetDNSResult(kAnswerQuota, 0, &result);
        } else {
          DNS_LOG("[DNSImpl::LocalDNSResolve] resolve domain %s timeout",
                  domain.c_str());
        }
      }
    }
  }
  result.endTime = Now();
  return result;
}

// The counterpart of LocalDNSResolve with the quotas reversed. With the name service switched off,
// it returns just the two times.
DNSResult DNSImpl::MivoNSResolve(const std::string& domain, int timeout) {
  DNS_LOG("[DNSImpl::MivoNSResolve] domain %s, timeout %d", domain.c_str(),
          timeout);
  DNSResult result;
  result.startTime = Now();
  if (!domain.empty() && mivoNSEnabled.load()) {
    std::shared_ptr<DNSResolveRequest> request = GetResolver();
    bool cached = false;
    {
      mivolock_guard hold(&cacheLock);
      CachePtr cache = GetCache(domain, false);
      askedSinceRefresh.insert(domain);
      cache->GetDNSResult(0, kAnswerQuota, &result);
      result.mivoNS = true;
      cached = !result.ips.empty();
      // The name service's request uses its time-out itself, so the
      // refresh gets the caller's rather than none.
      if (cached && request && cache->IsMivoNSExpired()) {
        request->MivoNSResolve(domain, RequestTimeout(timeout), false);
      }
    }
    if (!cached) {
      DNS_LOG("[DNSImpl::MivoNSResolve] resolve daomain %s, wait time %d",
              domain.c_str(), timeout);
      result.mivoNS = false;
      if (request && timeout <= 0) {
        request->MivoNSResolve(domain, RequestTimeout(timeout), false);
      } else if (request) {
        // As on the local path, cacheLock must be free during the wait, or OnMivoNSResolveResult
        // could not store the answer.
        if (request->MivoNSResolve(domain, timeout, true)) {
          mivolock_guard hold(&cacheLock);
          GetCache(domain, false)->GetDNSResult(0, kAnswerQuota, &result);
        } else {
          DNS_LOG("[DNSImpl::MivoNSResolve] resolve domain %s timeout",
                  domain.c_str());
        }
      }
    }
  }
  result.endTime = Now();
  return result;
}

// One answer draws on both sources, at most five addresses in all: 3 local and 2 from the name
// service for strategy 0, 2 and 3 for any other, or 5 local ones while the name service is off.
DNSResult DNSImpl::DNSResolveInitService(const std::string& domain,
                                         int timeout, bool isHttps) {
  DNSResult result;
  result.startTime = Now();
  if (!domain.empty()) {
    // Switch and strategy are read once, so the quotas and the requests below agree even if a
    // setter runs meanwhile.
    const bool enabled = mivoNSEnabled.load();
    const int mode = strategy.load();
    int localQuota = kAnswerQuota;
    int mivoNSQuota = 0;
    if (enabled) {
      localQuota = mode == 0 ? 3 : 2;
      mivoNSQuota = mode == 0 ? 2 : 3;
    }
    std::shared_ptr<DNSResolveRequest> request = GetResolver();
    bool cached = false;
    {
      mivolock_guard hold(&cacheLock);
      CachePtr cache = GetCache(domain, isHttps);
      cache->GetDNSResult(localQuota, mivoNSQuota, &result);
      cached = !result.ips.empty();
      if (cached) {
        DNS_LOG("[DNSImpl::DNSResolveInitServe] get ip from cache, count %d",
                static_cast<int>(result.ips.size()));
        result.localDNS = true;
        result.mivoNS = true;
        if (request) {
          // The two sources expire independently, so one answer can start no refresh, one or both.
          if (cache->IsLocalDNSExpired()) {
            request->LocalDNSResolve(domain, 0, false);
          }
          if (cache->IsMivoNSExpired()) {
            request->MivoNSResolve(domain, RequestTimeout(timeout), false);
          }
        }
      }
    }
    if (!cached) {
      // Both flags mark a cached answer. They stay false here even if the wait below brings
      // addresses.
      result.localDNS = false;
      result.mivoNS = false;
      DNS_LOG(
          "[DNSImpl::DNSResolveInitService] sync resolve init service, "
          "domain: %s",
          domain.c_str());
      if (request && timeout <= 0) {
        request->MivoNSInitResolve(RequestTimeout(timeout), enabled, false);
        request->LocalDNSResolve(domain, 0, false);
      } else if (request) {
        // Both sources start; the caller waits for the preferred one. Its
        // outcome does not matter: whatever arrived by then is read below.
        if (mode == 0) {
          // The request to be waited for is started second. In the other order it would block, and
          // the second source would start only after the wait.
          request->MivoNSInitResolve(timeout, enabled, false);
          request->LocalDNSResolve(domain, timeout, true);
        } else {
          request->LocalDNSResolve(domain, timeout, false);
          request->MivoNSInitResolve(timeout, enabled, true);
        }
        mivolock_guard hold(&cacheLock);
        // Uses the quotas of the first read, so an answer has the same mix whether it was cached
        // or waited for.
        GetCache(domain, isHttps)
            ->GetDNSResult(localQuota, mivoNSQuota, &result);
      }
    }
  }
  result.endTime = Now();
  return result;
}

void DNSImpl::PreResolveDomain(const std::string& domain) {
  if (domain.empty()) return;
  {
    mivolock_guard hold(&cacheLock);
    // The entry must exist before the request starts: OnLocalDNSResult stores results only for
    // domains it finds and would drop this one.
    GetCache(domain, false);
    askedSinceRefresh.insert(domain);
  }
  std::shared_ptr<DNSResolveRequest> request = GetResolver();
  if (request) request->LocalDNSResolve(domain, 0, false);
}

void DNSImpl::DNSFeedback(const std::string& domain, const std::string& ip,
                          bool isHttps, int type) {
  DNS_LOG("[DNSImpl::DNSFeedback] domain %s, ip %s, type %d", domain.c_str(),
          ip.c_str(), type);
  if (domain.empty() || ip.empty()) return;
  mivolock_guard hold(&cacheLock);
  // Marks only the cache of the scheme that was used. An address that fails over HTTPS keeps its
  // state in the HTTP cache of a paired domain. For a domain not seen before, this creates an
  // empty cache and the feedback has no effect.
  GetCache(domain, isHttps)->IPFeedback(ip, type);
}

// ---- special domains and settings ----

void DNSImpl::SetFlexibleDomain(const std::string& domain) {
  if (domain.empty()) return;
  DNS_LOG("[DNSImpl::SetFlexibleDomain] %s", domain.c_str());
  mivolock_guard hold(&cacheLock);
  // New caches even if the domain is the same, so addresses, feedback and backup data start empty.
  // SetBackupInfo therefore has to come after this call.
  flexibleHttp = std::make_shared<DNSCache>(domain);
  flexibleHttps = std::make_shared<DNSCache>(domain);
}

// Stores the backup data in the caches that own the domain. The special domain must already be
// set, otherwise the data goes to an ordinary cache.
void DNSImpl::SetBackupInfo(const std::string& domain,
                            const std::string& backupDomain,
                            const std::string& backupIp) {
  if (domain.empty()) return;
  DNS_LOG("[DNSImpl::SetBackupInfo] domain: %s, backupDomain: %s, ip: %s",
          domain.c_str(), backupDomain.c_str(), backupIp.c_str());
  mivolock_guard hold(&cacheLock);
  if (SlotIs(flexibleHttp, domain)) {
    flexibleHttp->SetBackupInfo(backupDomain, backupIp);
    if (flexibleHttps) flexibleHttps->SetBackupInfo(backupDomain, backupIp);
    // Without a backup domain, only the backup address changes hands and an existing backup pair
    // stays as it is.
    if (!backupDomain.empty()) {
      // The main domain serves as the backup of the backup domain.
      backupHttp = std::make_shared<DNSCache>(backupDomain);
      backupHttp->SetBackupInfo(domain, backupIp);
      backupHttps = std::make_shared<DNSCache>(backupDomain);
      backupHttps->SetBackupInfo(domain, backupIp);
    }
  } else if (SlotIs(unifyHttp, domain)) {
    // Unlike the flexible domain, this one gets no caches for its backup domain.
    unifyHttp->SetBackupInfo(backupDomain, backupIp);
    if (unifyHttps) unifyHttps->SetBackupInfo(backupDomain, backupIp);
  } else if (SlotIs(quic, domain)) {
    quic->SetBackupInfo(backupDomain, backupIp);
  } else {
    CachePtr& entry = caches[domain];
    if (!entry) entry = std::make_shared<DNSCache>(domain);
    // The settings also protect the entry: RefreshExpired keeps it even when it has no addresses
    // and nobody asks for it.
    entry->SetBackupInfo(backupDomain, backupIp);
    if (!backupDomain.empty()) {
      CachePtr backup = std::make_shared<DNSCache>(backupDomain);
      backup->SetBackupInfo(domain, backupIp);
      // Replaces an ordinary cache that the backup domain may already have, together with its
      // addresses.
      caches[backupDomain] = backup;
    }
  }
}

void DNSImpl::SetAppointedIp(const std::string& domain, const std::string& ip) {
  if (domain.empty() || ip.empty()) return;
  DNS_LOG("[DNSImpl::SetAppointedIp] domain %s, ip %s", domain.c_str(),
          ip.c_str());
  mivolock_guard hold(&cacheLock);
  if (SlotIs(flexibleHttp, domain)) {
    flexibleHttp->SetAppointedIp(ip);
    if (flexibleHttps) flexibleHttps->SetAppointedIp(ip);
    // An appointed address ends the use of the backup pair. Lookups of the backup domain then go
    // to the ordinary caches, until SetBackupInfo creates the pair again.
    backupHttp.reset();
    backupHttps.reset();
  } else if (SlotIs(unifyHttp, domain)) {
    unifyHttp->SetAppointedIp(ip);
    if (unifyHttps) unifyHttps->SetAppointedIp(ip);
  } else if (SlotIs(quic, domain)) {
    quic->SetAppointedIp(ip);
  } else {
    // An unknown domain is ignored, whereas SetBackupInfo would create an entry for it.
    CachePtr entry = FindCache(domain);
    if (entry) entry->SetAppointedIp(ip);
  }
}

void DNSImpl::SetUnifyDispatchDomain(const std::string& httpDomain,
                                     const std::string& quicDomain) {
  // The domains are not remembered while the name service is off, so EnableMivoNS(true) has to
  // come first.
  if (!mivoNSEnabled.load()) {
    DNS_LOG("[DNSImpl::SetUnifyDispatchDomain] mivons is disabled");
    return;
  }
  DNS_LOG("[DNSImpl::SetUnifyDispatchDomain] http %s, quic %s",
          httpDomain.c_str(), quicDomain.c_str());
  mivolock_guard hold(&cacheLock);
  // Either name may be empty, which leaves its slot unchanged. A given name starts with empty
  // caches.
  if (!httpDomain.empty()) {
    unifyHttp = std::make_shared<DNSCache>(httpDomain);
    unifyHttps = std::make_shared<DNSCache>(httpDomain);
  }
  if (!quicDomain.empty()) quic = std::make_shared<DNSCache>(quicDomain);
}

void DNSImpl::EnableMivoNS(bool enable) {
  DNS_LOG("[DNSImpl::EnableMivoNS] enable: %d", enable ? 1 : 0);
  // Affects later reads only. Cached addresses stay, and a lookup that has already read the switch
  // goes on with the old value.
  mivoNSEnabled.store(enable);
}

void DNSImpl::SetDNSStrategy(int value) {
  DNS_LOG("[DNSImpl::SetDNSStrategy] strategy: %d", value);
  // No range check: 0 puts the local resolver first, and every other value the name service.
  strategy.store(value);
}

// ---- resolver-side settings: only while a resolver exists ----

void DNSImpl::SetNameServiceAddress(const NameServiceAddressList& addresses,
                                    int source) {
  DNS_LOG("[DNSImpl::SetNameServiceAddress] source: %d, address count: %d",
          source, static_cast<int>(addresses.size()));
  // The lock is held during the call, so Init and UnInit cannot swap the resolver in the middle of
  // it. Without a resolver the addresses are dropped, so this has to follow Init.
  mivolock_guard hold(&requestLock);
  if (resolver) resolver->SetNameServiceAddress(addresses, source);
}

void DNSImpl::SetAppInfo(const ConnectionAppInfo& appInfo) {
  mivolock_guard hold(&requestLock);
  if (resolver) resolver->SetAppInfo(appInfo);
}

// Returns false without a resolver, and the function is then not called. The request is made under
// requestLock, so lookups that need the resolver wait until it returns.
bool DNSImpl::GetNetworkTraceConfig(int timeout,
                                    const NetworkTraceConfigCallback& function) {
  mivolock_guard hold(&requestLock);
  return resolver ? resolver->GetNetworkTraceConfig(timeout, function) : false;
}

bool DNSImpl::GetNtpServerConfig(int timeout,
                                 const NtpServerConfigCallback& function) {
  mivolock_guard hold(&requestLock);
  return resolver ? resolver->GetNtpServerConfig(timeout, function) : false;
}

void DNSImpl::SetLocalDNSEventCallback(const LocalDNSEventCallback& function) {
  mivolock_guard hold(&requestLock);
  if (resolver) resolver->SetLocalDNSEventCallback(function);
}

void DNSImpl::SetMivoNSInitEventCallback(const MivoNSEventCallback& function) {
  mivolock_guard hold(&requestLock);
  if (resolver) resolver->SetMivoNSInitEventCallback(function);
}

void DNSImpl::SetMivoNSResolveEventCallback(
    const MivoNSEventCallback& function) {
  mivolock_guard hold(&requestLock);
  if (resolver) resolver->SetMivoNSResolveEventCallback(function);
}

void DNSImpl::SetMivoNSEntranceCallback(const MivoNSEntranceCallback& function) {
  mivolock_guard hold(&requestLock);
  if (resolver) resolver->SetMivoNSEntranceCallback(function);
}

void DNSImpl::SetMivoNSInitValueCallback(
    const MivoNSInitValueCallback& function) {
  mivolock_guard hold(&requestLock);
  if (resolver) resolver->SetMivoNSInitValueCallback(function);
}

// ---- network changes and the refresh timer ----

void DNSImpl::CleanCache() {
  DNS_LOG("[DNSImpl::CleanCache]");
  mivolock_guard hold(&cacheLock);
  // Clears the caches in place instead of replacing them, so domains, backup data and TTLs
  // survive. Since the TTLs still run, it is the next lookup that fetches new addresses, not an
  // early refresh.
  const CachePtr slots[] = {flexibleHttp, flexibleHttps, backupHttp,
                            backupHttps,  unifyHttp,     unifyHttps, quic};
  for (const CachePtr& slot : slots) {
    if (slot) slot->ClearIPs();
  }
  for (auto& entry : caches) entry.second->ClearIPs();
}

void DNSImpl::OnTimer(unsigned id) {
  // The base class can report other timers through the same method.
  if (id != kRefreshTimerId) return;
  DNS_LOG("[DNSImpl::OnTimer] fired");
  // Without a resolver nothing is refreshed, and askedSinceRefresh is kept for the next run.
  std::shared_ptr<DNSResolveRequest> request = GetResolver();
  if (request) RefreshExpired(request);
}

// Starts a request for each expired source and drops ordinary entries that nobody uses. Runs under
// cacheLock throughout, so no lookup can add or mark a domain between the test and the removal.
void DNSImpl::RefreshExpired(
    const std::shared_ptr<DNSResolveRequest>& request) {
  const bool enabled = mivoNSEnabled.load();
  // Only asynchronous starts: the timer thread never waits.
  mivolock_guard hold(&cacheLock);
  if (flexibleHttp) {
    // Testing the HTTP half is enough: OnMivoNSInitResult renews both halves, and the backup pair
    // with them.
    if (flexibleHttp->IsMivoNSExpired()) {
      request->MivoNSInitResolve(kTimerMivoNSTimeoutMs, enabled, false);
    }
    if (flexibleHttp->IsLocalDNSExpired()) {
      request->LocalDNSResolve(flexibleHttp->GetDomain(), 0, false);
    }
  }
  // Only the local source of the unify and QUIC domains is renewed here.
  if (unifyHttp && unifyHttp->IsLocalDNSExpired()) {
    request->LocalDNSResolve(unifyHttp->GetDomain(), 0, false);
  }
  if (quic && quic->IsLocalDNSExpired()) {
    request->LocalDNSResolve(quic->GetDomain(), 0, false);
  }
  // No increment in the loop header, because erase already returns the next entry.
  for (auto it = caches.begin(); it != caches.end();) {
    const DNSCache& cache = *it->second;
    // An entry gets one full interval to find addresses. A domain asked once without success is
    // kept at the next run, which then clears the set, and is erased at the one after unless it
    // was asked again.
    if (!cache.HasAddresses() && askedSinceRefresh.count(it->first) == 0) {
      // Nobody uses it: asking again would only keep a silent name
      // server busy for the whole session.
      it = cache.HasSettings() ? std::next(it) : caches.erase(it);
      // Must follow at once: after an erase, `cache` refers to a destroyed object.
      continue;
    }
    if (cache.IsLocalDNSExpired()) {
      request->LocalDNSResolve(it->first, 0, false);
    }
    if (enabled && cache.IsMivoNSExpired()) {
      request->MivoNSResolve(it->first, kTimerMivoNSTimeoutMs, false);
    }
    ++it;
  }
  askedSinceRefresh.clear();
}

// ---- results from the resolver's threads ----

void DNSImpl::OnLocalDNSResult(const std::string& domain,
                               const DNSAddressList& results) {
  mivolock_guard hold(&cacheLock);
  // The owner is searched for in the same order as in GetCache, so results land where lookups read
  // them. Both halves of a pair get the same addresses but keep separate feedback.
  CachePtr first;
  CachePtr second;
  if (SlotIs(flexibleHttp, domain)) {
    first = flexibleHttp;
    second = flexibleHttps;
  } else if (SlotIs(backupHttp, domain)) {
    first = backupHttp;
    second = backupHttps;
  } else if (SlotIs(unifyHttp, domain)) {
    first = unifyHttp;
    second = unifyHttps;
  } else if (SlotIs(quic, domain)) {
    first = quic;
  } else {
    // Stays null for a domain erased in the meantime, and its results are then dropped.
    first = FindCache(domain);
  }
  if (first) first->UpdateLocalDNS(results, kLocalDNSTtlMs);
  if (second) second->UpdateLocalDNS(results, kLocalDNSTtlMs);
}

// The results name no requested domain and go to whatever flexible pair is set now. The backup
// pair gets the same addresses, so it can be served without a name-service request of its own.
void DNSImpl::OnMivoNSInitResult(const DNSDomainResult& httpResult,
                                 const DNSDomainResult& httpsResult,
                                 u32 ttlMs) {
  mivolock_guard hold(&cacheLock);
  if (flexibleHttp) UpdateMivoNS(flexibleHttp.get(), httpResult, ttlMs);
  if (flexibleHttps) UpdateMivoNS(flexibleHttps.get(), httpsResult, ttlMs);
  if (backupHttp) UpdateMivoNS(backupHttp.get(), httpResult, ttlMs);
  if (backupHttps) UpdateMivoNS(backupHttps.get(), httpsResult, ttlMs);
}

// Each cache takes its own result, because domain and port are stored with the addresses and can
// differ between HTTP, HTTPS and QUIC.
void DNSImpl::OnMivoNSUnifyResult(const DNSDomainResult& httpResult,
                                  const DNSDomainResult& httpsResult,
                                  const DNSDomainResult& quicResult,
                                  u32 ttlMs) {
  mivolock_guard hold(&cacheLock);
  if (unifyHttp) UpdateMivoNS(unifyHttp.get(), httpResult, ttlMs);
  if (unifyHttps) UpdateMivoNS(unifyHttps.get(), httpsResult, ttlMs);
  if (quic) UpdateMivoNS(quic.get(), quicResult, ttlMs);
}

// Serves the ordinary caches only. If the entry was erased while the request ran, the result is
// dropped.
void DNSImpl::OnMivoNSResolveResult(const std::string& domain,
                                    const DNSDomainResult& domainResult,
                                    u32 ttlMs) {
  mivolock_guard hold(&cacheLock);
  CachePtr cache = FindCache(domain);
  if (cache) UpdateMivoNS(cache.get(), domainResult, ttlMs);
}

}  // namespace CONNECTION
}  // namespace MIVO
