// The name-service paths of DNSResolveRequest and its destruction.
#include <utility>

#include "kernel/mivo_dns_resolve_request.h"
#include "kernel/modules/dns/mivons_init_request.h"
#include "kernel/modules/dns/mivons_ntp_config_request.h"
#include "kernel/modules/dns/mivons_resolve_request.h"
#include "kernel/modules/dns/mivons_trace_config_request.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"

// Starts name-service requests on pooled I/O threads, passes their answers to the owner, the
// observers and the address manager, and ends them when the resolver goes. A request is recorded
// under the lock of its kind; its completion handler delivers the answer, then takes the same
// lock, gives the thread back and drops the record. Init and domain requests also keep waiters for
// synchronous callers, while trace and NTP fetches answer through a callback. Requests hold the
// resolver weakly, so an answer that comes after its destruction is ignored.
#define DNS_REQUEST_LOG(level, fmt, ...) \
  mivolog_write(1, level, "DNSImpl", __LINE__, fmt, ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

namespace {

// Whether `ip` is an address literal of its own family and nothing more.
bool IsAddressLiteral(const MivoNSIPInfo& ip) {
  unsigned char bytes[16];
  return ip.ip.find('\0') == std::string::npos &&
         mivonet_pton(ip.family, ip.ip.c_str(), bytes) == 1;
}

// The name service's addresses become connect-to entries of the HTTP
// engine, which take host names and separators as well: a text that is not
// an address literal of its family would send connections elsewhere, so it
// is dropped here.
DNSDomainResult ToDomainResult(const MivoNSHostAddress& address) {
  // Host and port are copied in any case, so a result whose addresses were all dropped still goes
  // to the owner, with an empty list.
  DNSDomainResult result;
  result.domain = address.host;
  result.port = address.port;
  size_t dropped = 0;
  for (const MivoNSIPInfo& ip : address.ips) {
    if (!IsAddressLiteral(ip)) {
      ++dropped;
      continue;
    }
    // The number is passed on unchanged, so both sides must use the same values for IPv4 and IPv6.
    result.ips.push_back(DNSAddress{ip.ip, static_cast<u32>(ip.family)});
  }
  if (dropped != 0) {
    DNS_REQUEST_LOG(MIVOLOG_WARN,
                    "[DNSResolveRequest::ToDomainResult] %d of %d name "
                    "service addresses are no address literals: dropped",
                    static_cast<int>(dropped),
                    static_cast<int>(address.ips.size()));
  }
  return result;
}

}  // namespace

// No strong pointer is left by now, so queued start jobs and callbacks fail to lock their weak
// pointer and do nothing. Waiters must therefore be woken here, or synchronous callers would sit
// out their whole timeout. The four blocks take their locks one after another, so no two of these
// are held together.
DNSResolveRequest::~DNSResolveRequest() {
  {
    std::lock_guard<std::mutex> hold(localLock);
    for (const auto& entry : localResolutions) {
      SetAll(entry.second.waiters);
      if (entry.second.waitedForJob != 0) {
        threads->LetGoWaitedForTask(entry.second.waitedForJob);
      }
    }
    localResolutions.clear();
  }
  {
    std::lock_guard<std::mutex> hold(mivoNSLock);
    if (initRequest) {
      ReleaseRequest(initRequest.get());
      SetAll(initRequest->waiters);
      initRequest.reset();
    }
    for (auto& entry : resolveRequests) {
      ReleaseRequest(&entry.second);
      SetAll(entry.second.waiters);
    }
    resolveRequests.clear();
  }
  {
    std::lock_guard<std::mutex> hold(traceLock);
    if (traceRequest) ReleaseRequest(traceRequest.get());
    traceRequest.reset();
  }
  {
    std::lock_guard<std::mutex> hold(ntpLock);
    if (ntpRequest) ReleaseRequest(ntpRequest.get());
    ntpRequest.reset();
  }
}

void DNSResolveRequest::SetNameServiceAddress(
    const NameServiceAddressList& addresses, int source) {
  addressManager->SetNameServiceAddress(addresses, source);
}

// Fills `info` only when the post was accepted; on false it is unchanged and a taken thread has
// been given back, so the caller just drops its record. Call it with the record's lock held: the
// job may run at once, and its completion handler must wait until the record is stored, or it
// would find none and leave the record behind for good.
template <typename Request>
bool DNSResolveRequest::LaunchRequest(MivoNSRequestInfo<Request>* info,
                                      const ConnectionAppInfo& appInfo,
                                      std::function<void(Request*)> start) {
  CMIVOTaskBase* task = threads->GetIOTask();
  if (task == nullptr) return false;
  auto request = std::make_shared<Request>(addressManager, appInfo);
  Request* raw = request.get();
  std::weak_ptr<DNSResolveRequest> weak = weak_from_this();
  // The raw pointer stays valid for the job: the request is deleted only
  // by a later job on the same thread.
  if (!PostToTask(task, [weak, raw, start] {
        std::shared_ptr<DNSResolveRequest> self = weak.lock();
        if (self) start(raw);
      })) {
    // Never started, so it may go here.
    threads->DetachIOTask(task);
    return false;
  }
  info->task = task;
  info->request = std::move(request);
  return true;
}

// Leaves the record and its waiters to the caller, who holds the record's lock. A null task marks
// a record already released, so a second call does nothing.
template <typename Request>
void DNSResolveRequest::ReleaseRequest(MivoNSRequestInfo<Request>* info) {
  if (info->task == nullptr) return;
  std::shared_ptr<Request> request = std::move(info->request);
  // Reset inside the job so the request goes on its own thread; a refused
  // post deletes it here instead of leaking it.
  PostToTask(info->task, [request]() mutable { request.reset(); });
  threads->DetachIOTask(info->task);
  info->task = nullptr;
}

// Starts the init request or joins the running one. For an asynchronous call true means that a
// request is running; for a synchronous one it means that the request ended within timeoutMs, even
// if it failed. A caller that joins changes nothing about the request: after a start with 5000, a
// synchronous call with 50 stops waiting after 50 ms while the request goes on.
bool DNSResolveRequest::MivoNSInitResolve(int timeoutMs, bool mivoNSEnabled,
                                          bool sync) {
  DNS_REQUEST_LOG(MIVOLOG_NOTICE,
                  "[DNSResolveRequest::MivoNSInitResolve] timeout %d sync %d",
                  timeoutMs, sync ? 1 : 0);
  const ConnectionAppInfo info = CopyObservers().appInfo;
  std::shared_ptr<CMIVOEvent> event;
  {
    std::lock_guard<std::mutex> hold(mivoNSLock);
    if (!initRequest) {
      auto record = std::make_shared<MivoNSInitRequestInfo>();
      std::weak_ptr<DNSResolveRequest> weak = weak_from_this();
      const u8 flag = mivoNSEnabled ? 1 : 0;
      if (!LaunchRequest<MivoNSInitRequest>(
              record.get(), info,
              [weak, timeoutMs, flag](MivoNSInitRequest* request) {
                request->RequestInitService(
                    timeoutMs, flag,
                    [weak, request](
                        const std::shared_ptr<MivoNSInitResult>& result,
                        const std::shared_ptr<MivoNSRequestEvent>& event) {
                      std::shared_ptr<DNSResolveRequest> self = weak.lock();
                      if (self) self->OnInitDone(request, result, event);
                    });
              })) {
        DNS_REQUEST_LOG(MIVOLOG_ERROR,
                        "[DNSResolveRequest::MivoNSInitResolve] get task from "
                        "pool fail");
        return false;
      }
      initRequest = record;
    } else if (!sync) {
      DNS_REQUEST_LOG(MIVOLOG_NOTICE,
                      "[DNSResolveRequest::MivoNSInitResolve] async resolve "
                      "already have a request");
    }
    // Added under the same hold of the lock that found or stored the record. If the lock were let
    // go in between, OnInitDone could drop the list first and this caller would wait for nothing.
    if (sync) {
      event = std::make_shared<CMIVOEvent>(false, false);
      initRequest->waiters.push_back(event);
    }
  }
  // Waits without the lock, since OnInitDone needs it to wake anyone. After a timeout the event
  // stays in the list, and the shared pointer keeps it alive until it is set.
  if (event && !Wait(event, timeoutMs)) {
    DNS_REQUEST_LOG(MIVOLOG_WARN,
                    "[DNSResolveRequest::MivoNSInitResolve] is not finish in "
                    "time");
    return false;
  }
  return true;
}

// Delivers in a fixed order: owner, address manager, observers, and waiters last, so a synchronous
// caller that gets true finds the answer already applied. Without a result only the event observer
// and the waiters hear of the end.
void DNSResolveRequest::OnInitDone(
    const MivoNSInitRequest* request,
    const std::shared_ptr<MivoNSInitResult>& result,
    const std::shared_ptr<MivoNSRequestEvent>& event) {
  bool owned = false;
  if (result) {
    // The shared hold spans both owner calls and ends before the observers run, so code that takes
    // callbackCalls exclusively waits until the owner is no longer being called.
    std::shared_lock<std::shared_mutex> calling(callbackCalls);
    IDNSResolveRequestCallback* owner = CurrentCallback();
    if (owner) {
      owner->OnMivoNSInitResult(ToDomainResult(result->flexibleHttp),
                                ToDomainResult(result->flexibleHttps),
                                result->ttlMs);
      owner->OnMivoNSUnifyResult(ToDomainResult(result->unifyDispatchHttp),
                                 ToDomainResult(result->unifyDispatchHttps),
                                 ToDomainResult(result->unifyDispatchQuic),
                                 result->ttlMs);
      owned = true;
    }
  }
  const Observers observers = CopyObservers();
  // Set only when there was both a result and an owner, so `result` needs no second check here.
  // With no owner the answer's addresses are not taken over either.
  if (owned) {
    addressManager->SetNameServiceAddress(result->nameServiceAddresses, 2);
    if (observers.mivoNSEntrance) {
      observers.mivoNSEntrance(observers.appInfo, result->strategy,
                               result->nameServiceAddresses);
    }
    if (observers.mivoNSInitValue) {
      observers.mivoNSInitValue(result->extraValue);
    }
  }
  if (observers.mivoNSInitEvent && event) observers.mivoNSInitEvent(event);

  std::lock_guard<std::mutex> hold(mivoNSLock);
  // The pointer comparison keeps a callback of a request that is no longer recorded from ending
  // its successor.
  if (!initRequest || initRequest->request.get() != request) return;
  ReleaseRequest(initRequest.get());
  SetAll(initRequest->waiters);
  initRequest.reset();
}

// Works like MivoNSInitResolve, but with one record for each domain: different domains resolve
// side by side, while callers of the same one share a request and its first timeout.
bool DNSResolveRequest::MivoNSResolve(const std::string& domain, int timeoutMs,
                                      bool sync) {
  DNS_REQUEST_LOG(MIVOLOG_NOTICE,
                  "[DNSResolveRequest::MivoNSResolve] resolve domain %s, "
                  "timeout %d, sync %d",
                  domain.c_str(), timeoutMs, sync ? 1 : 0);
  const ConnectionAppInfo info = CopyObservers().appInfo;
  std::shared_ptr<CMIVOEvent> event;
  {
    std::lock_guard<std::mutex> hold(mivoNSLock);
    auto entry = resolveRequests.find(domain);
    if (entry == resolveRequests.end()) {
      MivoNSResolveRequestInfo record;
      std::weak_ptr<DNSResolveRequest> weak = weak_from_this();
      if (!LaunchRequest<MivoNSResolveRequest>(
              &record, info,
              [weak, domain, timeoutMs](MivoNSResolveRequest* request) {
                request->ResolveDomain(
                    domain, timeoutMs,
                    [weak, request, domain](
                        const std::shared_ptr<MivoNSDomainResolveResult>&
                            result,
                        const std::shared_ptr<MivoNSRequestEvent>& event) {
                      std::shared_ptr<DNSResolveRequest> self = weak.lock();
                      if (self) {
                        self->OnResolveDone(request, domain, result, event);
                      }
                    });
              })) {
        DNS_REQUEST_LOG(MIVOLOG_ERROR,
                        "[DNSResolveRequest::MivoNSResolve] get task from "
                        "pool fail");
        return false;
      }
      entry = resolveRequests.emplace(domain, std::move(record)).first;
    } else if (!sync) {
      DNS_REQUEST_LOG(MIVOLOG_NOTICE,
                      "[DNSResolveRequest::MivoNSResolve] async resolve "
                      "domain %s already have a request",
                      domain.c_str());
    }
    if (sync) {
      event = std::make_shared<CMIVOEvent>(false, false);
      entry->second.waiters.push_back(event);
    }
  }
  if (event && !Wait(event, timeoutMs)) {
    DNS_REQUEST_LOG(MIVOLOG_WARN,
                    "[DNSResolveRequest::MivoNSResolve] domain %s is not "
                    "finish in time",
                    domain.c_str());
    return false;
  }
  return true;
}

// A resolve without a result is not reported to the owner, but its waiters are woken all the same:
// their true says that the request ended, not that addresses were found.
void DNSResolveRequest::OnResolveDone(
    const MivoNSResolveRequest* request, const std::string& domain,
    const std::shared_ptr<MivoNSDomainResolveResult>& result,
    const std::shared_ptr<MivoNSRequestEvent>& event) {
  if (result) {
    std::shared_lock<std::shared_mutex> calling(callbackCalls);
    IDNSResolveRequestCallback* owner = CurrentCallback();
    if (owner) {
      owner->OnMivoNSResolveResult(domain, ToDomainResult(result->address),
                                   result->ttlMs);
    }
  }
  const Observers observers = CopyObservers();
  if (observers.mivoNSResolveEvent && event) {
    observers.mivoNSResolveEvent(event);
  }

  std::lock_guard<std::mutex> hold(mivoNSLock);
  auto entry = resolveRequests.find(domain);
  if (entry == resolveRequests.end() ||
      entry->second.request.get() != request) {
    return;
  }
  ReleaseRequest(&entry->second);
  // Must come before erase(), which destroys the list of waiters with the record.
  SetAll(entry->second.waiters);
  resolveRequests.erase(entry);
}

size_t DNSResolveRequest::MivoNSResolveWaiterCountForTesting(
    const std::string& domain) {
  std::lock_guard<std::mutex> hold(mivoNSLock);
  auto entry = resolveRequests.find(domain);
  return entry == resolveRequests.end() ? 0 : entry->second.waiters.size();
}

// Serves one caller at a time. A call made while a fetch runs returns true, but its callback is
// dropped, so true is no promise of an answer to this caller. A zero timeout or an empty callback
// is refused before a thread is taken.
bool DNSResolveRequest::GetNetworkTraceConfig(
    int timeoutMs, NetworkTraceConfigCallback callback) {
  if (!callback || timeoutMs == 0) return false;
  const ConnectionAppInfo info = CopyObservers().appInfo;
  std::lock_guard<std::mutex> hold(traceLock);
  if (traceRequest) {
    DNS_REQUEST_LOG(MIVOLOG_WARN,
                    "[DNSResolveRequest::GetNetworkTraceConfig] already get "
                    "config");
    return true;
  }
  auto record = std::make_shared<MivoNSNetworkTraceConfigRequestInfo>();
  std::weak_ptr<DNSResolveRequest> weak = weak_from_this();
  if (!LaunchRequest<CMivoNSNetworkTraceConfigRequest>(
          record.get(), info,
          [weak, timeoutMs, callback](CMivoNSNetworkTraceConfigRequest* request) {
            request->GetNetworkTraceConfig(
                timeoutMs,
                [weak, request, callback](
                    const std::shared_ptr<MivoNSNetworkTraceConfigResult>&
                        result,
                    const std::shared_ptr<MivoNSRequestEvent>&) {
                  std::shared_ptr<DNSResolveRequest> self = weak.lock();
                  if (self) self->OnTraceDone(request, callback, result);
                });
          })) {
    DNS_REQUEST_LOG(MIVOLOG_ERROR,
                    "[DNSResolveRequest::MivoNSInitResolveInner] get task "
                    "from pool fail");
    return false;
  }
  traceRequest = record;
  return true;
}

// The callback gets a non-null answer in either case: a fresh object with the code and address
// copied over, or with kNetworkTraceConfigNoResult when there was no result.
void DNSResolveRequest::OnTraceDone(
    const CMivoNSNetworkTraceConfigRequest* request,
    const NetworkTraceConfigCallback& callback,
    const std::shared_ptr<MivoNSNetworkTraceConfigResult>& result) {
  auto answer = std::make_shared<MivoNSNetworkTraceConfigResult>();
  if (result) {
    answer->code = result->code;
    answer->detectConfigAddr = result->detectConfigAddr;
  } else {
    answer->code = kNetworkTraceConfigNoResult;
  }
  // Called without traceLock, so the callback may call GetNetworkTraceConfig without blocking
  // itself. The record is still in place, though, so such a call counts as already running and its
  // callback is dropped.
  callback(answer);

  std::lock_guard<std::mutex> hold(traceLock);
  if (!traceRequest || traceRequest->request.get() != request) return;
  ReleaseRequest(traceRequest.get());
  traceRequest.reset();
}

// Follows the pattern of GetNetworkTraceConfig with a lock and a record of its own, so a running
// trace fetch does not swallow an NTP fetch.
bool DNSResolveRequest::GetNtpServerConfig(int timeoutMs,
                                           NtpServerConfigCallback callback) {
  if (!callback || timeoutMs == 0) return false;
  const ConnectionAppInfo info = CopyObservers().appInfo;
  std::lock_guard<std::mutex> hold(ntpLock);
  if (ntpRequest) {
    DNS_REQUEST_LOG(MIVOLOG_WARN,
                    "[DNSResolveRequest::GetNtpServerConfig] already get "
                    "config");
    return true;
  }
  auto record = std::make_shared<MivoNSNtpServerConfigRequestInfo>();
  std::weak_ptr<DNSResolveRequest> weak = weak_from_this();
  if (!LaunchRequest<CMivoNSNtpServerConfigRequest>(
          record.get(), info,
          [weak, timeoutMs, callback](CMivoNSNtpServerConfigRequest* request) {
            request->GetNtpServerConfig(
                timeoutMs,
                [weak, request, callback](
                    const std::shared_ptr<MivoNSNtpServerConfigResult>& result,
                    const std::shared_ptr<MivoNSRequestEvent>&) {
                  std::shared_ptr<DNSResolveRequest> self = weak.lock();
                  if (self) self->OnNtpDone(request, callback, result);
                });
          })) {
    DNS_REQUEST_LOG(MIVOLOG_ERROR,
                    "[DNSResolveRequest::MivoNSInitResolveInner] get task "
                    "from pool fail");
    return false;
  }
  ntpRequest = record;
  return true;
}

void DNSResolveRequest::OnNtpDone(
    const CMivoNSNtpServerConfigRequest* request,
    const NtpServerConfigCallback& callback,
    const std::shared_ptr<MivoNSNtpServerConfigResult>& result) {
  auto answer = std::make_shared<MivoNSNtpServerConfigResult>();
  if (result) {
    answer->code = result->code;
    answer->ntpServerAddrs = result->ntpServerAddrs;
  } else {
    answer->code = kNtpServerConfigNoResult;
  }
  callback(answer);

  // Taking the lock also waits for a GetNtpServerConfig call that is still storing its record,
  // which matters when the answer comes at once.
  std::lock_guard<std::mutex> hold(ntpLock);
  if (!ntpRequest || ntpRequest->request.get() != request) return;
  ReleaseRequest(ntpRequest.get());
  ntpRequest.reset();
}

}  // namespace CONNECTION
}  // namespace MIVO
