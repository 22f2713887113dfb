// Runs every resolution the DNS front end asks for, away from the caller's
// thread, and reports each result through IDNSResolveRequestCallback.
//
// Two sources:
//   - the operating system's resolver (ResolveLocalDNS), one job per domain:
//     on a default-pool thread of the library's thread pool when nobody
//     waits for it (a refresh; a caller who then asks joins it), else on a
//     lookup thread where a job nobody waits for any more takes no place,
//     so that the lookups of silent names never hold up a caller waiting
//     for a name that answers;
//   - the name service: the init request (entrances, flexible and
//     unify-dispatch addresses), domain resolutions and the network-trace
//     and NTP configurations, each request on an I/O task thread of its own
//     taken from the exclusive pool and given back when it ends.
// For each domain (and for the init, trace and NTP requests) at most one
// resolution runs at a time: a further request joins the running one, and a
// synchronous caller waits on an event of its own until it ends or its
// time-out passes.
//
// Always create the object in shared ownership (std::make_shared). Jobs hold
// only a weak reference, so a job that runs after the owner dropped the
// object does nothing; a job that is running keeps the object alive until it
// ends. Destroying the object wakes every synchronous caller and hands the
// running name-service requests to their threads for deletion.
//
// Every operation may be called from any thread. No lock of this object is
// held while a caller waits, while a job runs or while an observer runs, and
// its locks are never nested; a call into the owner's callback holds only a
// shared claim that SetCallback waits for (see there).
#ifndef MIVO_KERNEL_MIVO_DNS_RESOLVE_REQUEST_H_
#define MIVO_KERNEL_MIVO_DNS_RESOLVE_REQUEST_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kernel/mivo_dns_result.h"
#include "kernel/modules/dns/mivo_connection_app_info.h"
#include "kernel/modules/dns/mivons_address_manager.h"
#include "kernel/modules/dns/mivons_records.h"
#include "xplatform/common/mivodefs.h"

class CMIVOEvent;
class CMIVOTaskBase;

namespace MIVO {
namespace CONNECTION {

class BaseImpl;
class MivoNSInitRequest;
class MivoNSResolveRequest;
class CMivoNSNetworkTraceConfigRequest;
class CMivoNSNtpServerConfigRequest;

// Result codes handed to the configuration callers when their request
// ended without an answer.
const int32_t kNetworkTraceConfigNoResult = 1002001;
const int32_t kNtpServerConfigNoResult = 1003001;

// One local resolution, for the observer of local resolutions.
struct LocalDNSResolveEvent {
  u64 startTime = 0;  // mivo_now_ms when the lookup started
  u64 endTime = 0;    // mivo_now_ms when it ended
  std::string domain;
  std::vector<std::string> ips;  // in the order ResolveLocalDNS gave them
};

// What the name service answered for one domain.
struct DNSDomainResult {
  std::string domain;  // the name the service answered for; may be empty
  DNSAddressList ips;
  u32 port = 0;  // 0: the URL's own port applies
};

// Implemented by the owner (the DNS front end). Called on the thread that
// finished the work (a pool thread or a name-service task thread), never
// under a lock of the request object.
class IDNSResolveRequestCallback {
 public:
  virtual ~IDNSResolveRequestCallback() = default;
  // A local resolution ended; `results` may be empty.
  virtual void OnLocalDNSResult(const std::string& domain,
                                const DNSAddressList& results) = 0;
  // The init request answered with the flexible domain's addresses.
  virtual void OnMivoNSInitResult(const DNSDomainResult& httpResult,
                                  const DNSDomainResult& httpsResult,
                                  u32 ttlMs) = 0;
  // The same answer's unify-dispatch addresses.
  virtual void OnMivoNSUnifyResult(const DNSDomainResult& httpResult,
                                   const DNSDomainResult& httpsResult,
                                   const DNSDomainResult& quicResult,
                                   u32 ttlMs) = 0;
  // A name-service domain resolution answered.
  virtual void OnMivoNSResolveResult(const std::string& domain,
                                     const DNSDomainResult& domainResult,
                                     u32 ttlMs) = 0;
};

// Observers, each empty until set.
typedef std::function<void(const std::shared_ptr<LocalDNSResolveEvent>&)>
    LocalDNSEventCallback;
typedef std::function<void(const std::shared_ptr<MivoNSRequestEvent>&)>
    MivoNSEventCallback;
// The app info, the answer's strategy value and its entrance addresses.
typedef std::function<void(const ConnectionAppInfo&, int32_t,
                           const NameServiceAddressList&)>
    MivoNSEntranceCallback;
// The answer's 64-bit value.
typedef std::function<void(u64)> MivoNSInitValueCallback;

// Receivers of the configuration requests: always called once per started
// request, with a record holding kNetworkTraceConfigNoResult or
// kNtpServerConfigNoResult when no answer arrived.
typedef std::function<void(
    const std::shared_ptr<MivoNSNetworkTraceConfigResult>&)>
    NetworkTraceConfigCallback;
typedef std::function<void(const std::shared_ptr<MivoNSNtpServerConfigResult>&)>
    NtpServerConfigCallback;

// Where the resolver runs its work: by default the library's thread pool
// (MivoConnectionThreadPool); tests give their own.
class DNSResolveThreads {
 public:
  virtual ~DNSResolveThreads() = default;
  // Runs `job` once on a pooled thread, never on the caller's; false when
  // refused (the job is then dropped unrun).
  virtual bool PostTask(std::function<void()> job) = 0;
  // Runs `job`, which a caller waits for, once on a thread of its own where
  // a job let go (nobody waits for it any more) holds no place another one
  // needs. `*id` is the job's for LetGoWaitedForTask, 0 when it cannot be
  // let go. By default: PostTask.
  virtual bool PostWaitedForTask(std::function<void()> job, u64* id) {
    *id = 0;
    return PostTask(std::move(job));
  }
  // Nobody waits for job `id` any more. True when it had not started and
  // was dropped unrun.
  virtual bool LetGoWaitedForTask(u64 id) {
    (void)id;
    return false;
  }
  // A started I/O task thread for one name-service request, or null.
  virtual CMIVOTaskBase* GetIOTask() = 0;
  // Gives back a thread of GetIOTask.
  virtual void DetachIOTask(CMIVOTaskBase* task) = 0;
};

// The library's thread pool as DNSResolveThreads.
std::shared_ptr<DNSResolveThreads> LibraryDNSResolveThreads();

class DNSResolveRequest
    : public std::enable_shared_from_this<DNSResolveRequest> {
 public:
  // Works on the library's thread pool.
  DNSResolveRequest();
  explicit DNSResolveRequest(std::shared_ptr<DNSResolveThreads> threads);
  ~DNSResolveRequest();

  DNSResolveRequest(const DNSResolveRequest&) = delete;
  DNSResolveRequest& operator=(const DNSResolveRequest&) = delete;

  // Not owned; must outlive this object, or be reset to null first. Returns
  // only once no call into the callback it replaces is under way on another
  // thread, so the owner may go right after resetting it. Never call it from
  // inside the callback.
  void SetCallback(IDNSResolveRequestCallback* callback);

  // Starts a local resolution of `domain` unless one runs already. An
  // asynchronous call returns true at once (false only when the pool
  // refused the job). A synchronous call then waits up to `timeoutMs` for
  // the running resolution and returns whether it ended in time; the result
  // itself goes to OnLocalDNSResult either way.
  bool LocalDNSResolve(const std::string& domain, int timeoutMs, bool sync);

  // The init request of the name service; same joining and waiting rules.
  // False when no I/O thread is free (nothing is recorded then).
  bool MivoNSInitResolve(int timeoutMs, bool mivoNSEnabled, bool sync);
  // A name-service resolution of `domain`; same rules.
  bool MivoNSResolve(const std::string& domain, int timeoutMs, bool sync);
  // Fetches the configuration afresh unless a fetch runs already (then
  // true, and `callback` is not called for this call). False for an empty
  // function, a time-out of 0 or no free I/O thread.
  bool GetNetworkTraceConfig(int timeoutMs, NetworkTraceConfigCallback callback);
  bool GetNtpServerConfig(int timeoutMs, NtpServerConfigCallback callback);

  // Hands the list to the address manager as `source` (0, 1 or 2).
  void SetNameServiceAddress(const NameServiceAddressList& addresses,
                             int source);
  // Copies the identity carried into later name-service requests.
  void SetAppInfo(const ConnectionAppInfo& appInfo);

  void SetLocalDNSEventCallback(LocalDNSEventCallback callback);
  void SetMivoNSInitEventCallback(MivoNSEventCallback callback);
  void SetMivoNSResolveEventCallback(MivoNSEventCallback callback);
  void SetMivoNSEntranceCallback(MivoNSEntranceCallback callback);
  void SetMivoNSInitValueCallback(MivoNSInitValueCallback callback);

  // For tests: callers waiting in LocalDNSResolve for `domain`, and whether
  // a local resolution of it runs.
  size_t LocalWaiterCountForTesting(const std::string& domain);
  bool IsLocalResolvingForTesting(const std::string& domain);
  // Callers waiting in MivoNSResolve for `domain`.
  size_t MivoNSResolveWaiterCountForTesting(const std::string& domain);
  const std::shared_ptr<MivoNSAddressManager>& address_manager() const {
    return addressManager;
  }

 private:
  typedef std::vector<std::shared_ptr<CMIVOEvent>> WaiterList;

  // A running name-service request. The request object is deleted on its
  // task thread, never on the caller's.
  template <typename Request>
  struct MivoNSRequestInfo {
    CMIVOTaskBase* task = nullptr;
    std::shared_ptr<Request> request;
    WaiterList waiters;  // unused by the configuration requests
  };
  typedef MivoNSRequestInfo<MivoNSInitRequest> MivoNSInitRequestInfo;
  typedef MivoNSRequestInfo<MivoNSResolveRequest> MivoNSResolveRequestInfo;
  typedef MivoNSRequestInfo<CMivoNSNetworkTraceConfigRequest>
      MivoNSNetworkTraceConfigRequestInfo;
  typedef MivoNSRequestInfo<CMivoNSNtpServerConfigRequest>
      MivoNSNtpServerConfigRequestInfo;

  // The copies a completion works with, taken under observerLock.
  struct Observers {
    LocalDNSEventCallback localDNSEvent;
    MivoNSEventCallback mivoNSInitEvent;
    MivoNSEventCallback mivoNSResolveEvent;
    MivoNSEntranceCallback mivoNSEntrance;
    MivoNSInitValueCallback mivoNSInitValue;
    ConnectionAppInfo appInfo;
  };
  Observers CopyObservers();
  // The owner's callback; read with callbackCalls held shared, so that it
  // stays valid for the calls made with it.
  IDNSResolveRequestCallback* CurrentCallback();

  // One local resolution. A name may have two jobs: a refresh's on the
  // pool and one on a waited-for thread, queued when a caller came to wait
  // while the refresh had not begun; the first to start does the lookup.
  struct LocalResolution {
    WaiterList waiters;
    bool onPool = false;    // a job of it runs or waits on the pool
    u64 waitedForJob = 0;   // its job on a waited-for thread; 0: none
    bool started = false;   // a job has begun the lookup
  };

  // The local job and its completion (on a pool thread). RunLocalJobOnce
  // does nothing when the resolution has ended or begun already.
  std::function<void()> LocalJob(const std::string& domain);
  void RunLocalJobOnce(const std::string& domain);
  void RunLocalJob(const std::string& domain);
  // Post a job of the resolution and record it in `resolution`; false when
  // refused. localLock held.
  bool PostPoolLocalJob(const std::string& domain, LocalResolution* resolution);
  bool PostWaitedForLocalJob(const std::string& domain,
                             LocalResolution* resolution);
  // A synchronous caller of LocalDNSResolve gave up waiting on `event`.
  void StopWaitingForLocal(const std::string& domain,
                           const std::shared_ptr<CMIVOEvent>& event);
  void LocalDNSResolveInner(const std::string& domain,
                            const DNSAddressList& results,
                            const std::shared_ptr<LocalDNSResolveEvent>& event);

  // Completions of the name-service requests (on their task threads).
  // `request` tells the finished request's record from a later one.
  void OnInitDone(const MivoNSInitRequest* request,
                  const std::shared_ptr<MivoNSInitResult>& result,
                  const std::shared_ptr<MivoNSRequestEvent>& event);
  void OnResolveDone(const MivoNSResolveRequest* request,
                     const std::string& domain,
                     const std::shared_ptr<MivoNSDomainResolveResult>& result,
                     const std::shared_ptr<MivoNSRequestEvent>& event);
  void OnTraceDone(const CMivoNSNetworkTraceConfigRequest* request,
                   const NetworkTraceConfigCallback& callback,
                   const std::shared_ptr<MivoNSNetworkTraceConfigResult>& result);
  void OnNtpDone(const CMivoNSNtpServerConfigRequest* request,
                 const NtpServerConfigCallback& callback,
                 const std::shared_ptr<MivoNSNtpServerConfigResult>& result);

  // Takes an I/O thread into `info`, creates its request there and posts
  // `start` with it to that thread. False, with `info` left empty, when no
  // thread is free or the post is refused. The record's lock is held.
  template <typename Request>
  bool LaunchRequest(MivoNSRequestInfo<Request>* info,
                     const ConnectionAppInfo& appInfo,
                     std::function<void(Request*)> start);
  // Posts the deletion of the record's request to its task thread and gives
  // the thread back. The record's lock is held.
  template <typename Request>
  void ReleaseRequest(MivoNSRequestInfo<Request>* info);
  // Runs `job` on `task` through the library's queue runner; false when
  // refused.
  bool PostToTask(CMIVOTaskBase* task, std::function<void()> job);

  // Waits on `event` (when there is one) up to `timeoutMs`; true when it was
  // set in time.
  static bool Wait(const std::shared_ptr<CMIVOEvent>& event, int timeoutMs);
  static void SetAll(const WaiterList& waiters);

  const std::shared_ptr<DNSResolveThreads> threads;

  // Held shared by every completion while it calls the owner's callback and
  // exclusively by SetCallback: an owner that resets its callback must not
  // be called into after it has gone.
  std::shared_mutex callbackCalls;
  // Guards the owner's callback, the observers and appInfo: they are set on
  // the owner's thread and read by completions on pool threads.
  std::mutex observerLock;
  IDNSResolveRequestCallback* callback = nullptr;
  LocalDNSEventCallback localDNSEventCallback;
  MivoNSEventCallback mivoNSInitEventCallback;
  MivoNSEventCallback mivoNSResolveEventCallback;
  MivoNSEntranceCallback mivoNSEntranceCallback;
  MivoNSInitValueCallback mivoNSInitValueCallback;
  ConnectionAppInfo appInfo;

  // While a domain has an entry, a local resolution of it runs.
  std::mutex localLock;
  std::map<std::string, LocalResolution> localResolutions;

  std::mutex mivoNSLock;
  std::map<std::string, MivoNSResolveRequestInfo> resolveRequests;
  std::shared_ptr<MivoNSInitRequestInfo> initRequest;

  std::mutex traceLock;
  std::shared_ptr<MivoNSNetworkTraceConfigRequestInfo> traceRequest;
  std::mutex ntpLock;
  std::shared_ptr<MivoNSNtpServerConfigRequestInfo> ntpRequest;

  const std::shared_ptr<MivoNSAddressManager> addressManager;
  // Its queue runner carries the name-service jobs.
  const std::shared_ptr<BaseImpl> base;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_DNS_RESOLVE_REQUEST_H_
