#include "kernel/mivo_dns_resolve_request.h"

#include <algorithm>
#include <utility>

#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_http_lookup_threads.h"
#include "kernel/mivo_local_dns.h"
#include "kernel/mivo_thread_pool.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotime.h"

#define DNS_REQUEST_LOG(level, fmt, ...) \
  mivolog_write(1, level, "DNSImpl", __LINE__, fmt, ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

namespace {

// Lookups callers wait for: at most this many run at once, and this many
// threads at all, counting those whose callers have given up. Above the HTTP
// engine's own lookup threads: a lookup thread the engine has let go may
// still wait here, and must leave a new host's lookup a place.
const size_t kMaxWaitedForLookups = 96;
const size_t kMaxLookupThreads = 128;

// One for the process, never destroyed: its threads may still be in the
// system resolver at exit, and nothing may wait for them then.
HttpLookupThreads* WaitedForLookupThreads() {
  static HttpLookupThreads* const threads = new HttpLookupThreads(
      "dns_lookup", kMaxWaitedForLookups, kMaxLookupThreads);
  return threads;
}

class LibraryThreads : public DNSResolveThreads {
 public:
  LibraryThreads() : pool_(MivoConnectionThreadPool::GetInstance()) {}

  bool PostTask(std::function<void()> job) override {
    return pool_->PostTask(std::move(job)) != 0;
  }
  bool PostWaitedForTask(std::function<void()> job, u64* id) override {
    *id = WaitedForLookupThreads()->Post(std::move(job));
    return *id != 0;
  }
  bool LetGoWaitedForTask(u64 id) override {
    return WaitedForLookupThreads()->LetGo(id);
  }
  CMIVOTaskBase* GetIOTask() override { return pool_->GetTaskBase(kPoolTaskIO); }
  void DetachIOTask(CMIVOTaskBase* task) override {
    pool_->DetachTaskBase(task);
  }

 private:
  const std::shared_ptr<MivoConnectionThreadPool> pool_;
};

}  // namespace

std::shared_ptr<DNSResolveThreads> LibraryDNSResolveThreads() {
  return std::make_shared<LibraryThreads>();
}

DNSResolveRequest::DNSResolveRequest()
    : DNSResolveRequest(LibraryDNSResolveThreads()) {}

DNSResolveRequest::DNSResolveRequest(std::shared_ptr<DNSResolveThreads> threads)
    : threads(std::move(threads)),
      addressManager(std::make_shared<MivoNSAddressManager>()),
      base(BaseImpl::GetInstance()) {}

void DNSResolveRequest::SetCallback(IDNSResolveRequestCallback* callback) {
  // Waits until calls into the old callback on pool threads have returned.
  std::unique_lock<std::shared_mutex> calls(callbackCalls);
  std::lock_guard<std::mutex> hold(observerLock);
  this->callback = callback;
}

IDNSResolveRequestCallback* DNSResolveRequest::CurrentCallback() {
  std::lock_guard<std::mutex> hold(observerLock);
  return callback;
}

void DNSResolveRequest::SetAppInfo(const ConnectionAppInfo& appInfo) {
  std::lock_guard<std::mutex> hold(observerLock);
  this->appInfo = appInfo;
}

void DNSResolveRequest::SetLocalDNSEventCallback(
    LocalDNSEventCallback callback) {
  std::lock_guard<std::mutex> hold(observerLock);
  localDNSEventCallback = std::move(callback);
}

void DNSResolveRequest::SetMivoNSInitEventCallback(
    MivoNSEventCallback callback) {
  std::lock_guard<std::mutex> hold(observerLock);
  mivoNSInitEventCallback = std::move(callback);
}

void DNSResolveRequest::SetMivoNSResolveEventCallback(
    MivoNSEventCallback callback) {
  std::lock_guard<std::mutex> hold(observerLock);
  mivoNSResolveEventCallback = std::move(callback);
}

void DNSResolveRequest::SetMivoNSEntranceCallback(
    MivoNSEntranceCallback callback) {
  std::lock_guard<std::mutex> hold(observerLock);
  mivoNSEntranceCallback = std::move(callback);
}

void DNSResolveRequest::SetMivoNSInitValueCallback(
    MivoNSInitValueCallback callback) {
  std::lock_guard<std::mutex> hold(observerLock);
  mivoNSInitValueCallback = std::move(callback);
}

DNSResolveRequest::Observers DNSResolveRequest::CopyObservers() {
  std::lock_guard<std::mutex> hold(observerLock);
  Observers copy;
  copy.localDNSEvent = localDNSEventCallback;
  copy.mivoNSInitEvent = mivoNSInitEventCallback;
  copy.mivoNSResolveEvent = mivoNSResolveEventCallback;
  copy.mivoNSEntrance = mivoNSEntranceCallback;
  copy.mivoNSInitValue = mivoNSInitValueCallback;
  copy.appInfo = appInfo;
  return copy;
}

bool DNSResolveRequest::LocalDNSResolve(const std::string& domain,
                                        int timeoutMs, bool sync) {
  DNS_REQUEST_LOG(MIVOLOG_NOTICE,
                  "[DNSResolveRequest::LocalDNSResolve] resolve domain %s, "
                  "timeout %d sync %d",
                  domain.c_str(), timeoutMs, sync ? 1 : 0);
  std::shared_ptr<CMIVOEvent> event;
  {
    std::lock_guard<std::mutex> hold(localLock);
    auto entry = localResolutions.find(domain);
    if (entry == localResolutions.end()) {
      entry = localResolutions.emplace(domain, LocalResolution()).first;
      // Posting under the lock is safe: no job runs on this thread, and
      // the job's start and completion wait for the lock.
      const bool posted = sync ? PostWaitedForLocalJob(domain, &entry->second)
                               : PostPoolLocalJob(domain, &entry->second);
      if (!posted) {
        // Without a job nothing would ever end this entry: later
        // asynchronous requests would do nothing and synchronous ones
        // would always time out.
        localResolutions.erase(entry);
        DNS_REQUEST_LOG(MIVOLOG_ERROR,
                        "[DNSResolveRequest::LocalDNSResolve] post resolve "
                        "task of domain %s fail",
                        domain.c_str());
        return false;
      }
    } else if (!sync) {
      DNS_REQUEST_LOG(MIVOLOG_NOTICE,
                      "[DNSResolveRequest::LocalDNSResolve] async resolve "
                      "domain %s already have a request",
                      domain.c_str());
    } else if (!entry->second.started && entry->second.waitedForJob == 0) {
      // A refresh still queued on the pool may wait there behind other
      // names' lookups: a caller who waits has the lookup run where nothing
      // holds it up, and whichever job starts first does it.
      PostWaitedForLocalJob(domain, &entry->second);
    }
    if (sync) {
      event = std::make_shared<CMIVOEvent>(false, false);
      entry->second.waiters.push_back(event);
    }
  }
  if (event && !Wait(event, timeoutMs)) {
    DNS_REQUEST_LOG(MIVOLOG_WARN,
                    "[DNSResolveRequest::LocalDNSResolve] domain %s is not "
                    "finish in time",
                    domain.c_str());
    StopWaitingForLocal(domain, event);
    return false;
  }
  return true;
}

std::function<void()> DNSResolveRequest::LocalJob(const std::string& domain) {
  std::weak_ptr<DNSResolveRequest> weak = weak_from_this();
  return [weak, domain] {
    std::shared_ptr<DNSResolveRequest> self = weak.lock();
    if (self) self->RunLocalJobOnce(domain);
  };
}

bool DNSResolveRequest::PostPoolLocalJob(const std::string& domain,
                                         LocalResolution* resolution) {
  resolution->onPool = threads->PostTask(LocalJob(domain));
  return resolution->onPool;
}

bool DNSResolveRequest::PostWaitedForLocalJob(const std::string& domain,
                                              LocalResolution* resolution) {
  u64 id = 0;
  if (!threads->PostWaitedForTask(LocalJob(domain), &id)) return false;
  // Threads that cannot let a job go run it as the pool would.
  if (id == 0) resolution->onPool = true;
  resolution->waitedForJob = id;
  return true;
}

void DNSResolveRequest::StopWaitingForLocal(
    const std::string& domain, const std::shared_ptr<CMIVOEvent>& event) {
  std::lock_guard<std::mutex> hold(localLock);
  auto entry = localResolutions.find(domain);
  if (entry == localResolutions.end()) return;
  LocalResolution& resolution = entry->second;
  WaiterList& waiters = resolution.waiters;
  waiters.erase(std::remove(waiters.begin(), waiters.end(), event),
                waiters.end());
  if (!waiters.empty() || resolution.waitedForJob == 0) return;
  // Nobody waits for the lookup any more: it holds no place another
  // name's needs. Dropped before it ran, it leaves the resolution to a job
  // on the pool, or to nobody.
  const bool dropped = threads->LetGoWaitedForTask(resolution.waitedForJob);
  resolution.waitedForJob = 0;
  if (dropped && !resolution.onPool) localResolutions.erase(entry);
}

void DNSResolveRequest::RunLocalJobOnce(const std::string& domain) {
  {
    std::lock_guard<std::mutex> hold(localLock);
    auto entry = localResolutions.find(domain);
    // Ended already, or begun by the other job of the name.
    if (entry == localResolutions.end() || entry->second.started) return;
    entry->second.started = true;
  }
  RunLocalJob(domain);
}

void DNSResolveRequest::RunLocalJob(const std::string& domain) {
  if (domain.empty()) {
    LocalDNSResolveInner(domain, DNSAddressList(), nullptr);
    return;
  }
  auto event = std::make_shared<LocalDNSResolveEvent>();
  event->startTime = static_cast<u64>(mivo_now_ms());
  event->domain = domain;
  const DNSAddressList results = ResolveLocalDNS(domain);
  for (const DNSAddress& address : results) event->ips.push_back(address.ip);
  event->endTime = static_cast<u64>(mivo_now_ms());
  LocalDNSResolveInner(domain, results, event);
}

void DNSResolveRequest::LocalDNSResolveInner(
    const std::string& domain, const DNSAddressList& results,
    const std::shared_ptr<LocalDNSResolveEvent>& event) {
  DNS_REQUEST_LOG(MIVOLOG_NOTICE,
                  "[DNSResolveRequest::LocalDNSResolveInner] resolve %s "
                  "result ip count: %d",
                  domain.c_str(), static_cast<int>(results.size()));
  {
    std::shared_lock<std::shared_mutex> calling(callbackCalls);
    IDNSResolveRequestCallback* owner = CurrentCallback();
    if (owner) owner->OnLocalDNSResult(domain, results);
  }
  const Observers observers = CopyObservers();
  if (observers.localDNSEvent && event) observers.localDNSEvent(event);

  std::lock_guard<std::mutex> hold(localLock);
  auto entry = localResolutions.find(domain);
  if (entry == localResolutions.end()) return;
  SetAll(entry->second.waiters);
  // The other job of the name, if any, has nothing left to do.
  if (entry->second.waitedForJob != 0) {
    threads->LetGoWaitedForTask(entry->second.waitedForJob);
  }
  localResolutions.erase(entry);
}

size_t DNSResolveRequest::LocalWaiterCountForTesting(
    const std::string& domain) {
  std::lock_guard<std::mutex> hold(localLock);
  auto entry = localResolutions.find(domain);
  return entry == localResolutions.end() ? 0 : entry->second.waiters.size();
}

bool DNSResolveRequest::IsLocalResolvingForTesting(const std::string& domain) {
  std::lock_guard<std::mutex> hold(localLock);
  return localResolutions.count(domain) != 0;
}

bool DNSResolveRequest::Wait(const std::shared_ptr<CMIVOEvent>& event,
                             int timeoutMs) {
  if (!event) return true;
  return mivoevent_timedwait(event->handle(), timeoutMs < 0 ? 0 : timeoutMs) ==
         0;
}

void DNSResolveRequest::SetAll(const WaiterList& waiters) {
  for (const std::shared_ptr<CMIVOEvent>& waiter : waiters) {
    mivoevent_signal(waiter->handle());
  }
}

bool DNSResolveRequest::PostToTask(CMIVOTaskBase* task,
                                   std::function<void()> job) {
  MIVO::BASE::CMivoQueueRunner* runner = base->GetQueueRunner();
  return runner != nullptr && runner->Post(job, task) != 0;
}

}  // namespace CONNECTION
}  // namespace MIVO
