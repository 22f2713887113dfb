// The HTTP engine behind MivoConnectionHttp: one libcurl multi handle driven
// through libcurl's socket and timer callbacks on the engine's own I/O task
// thread "hc". Every transfer, every libcurl callback and every callback to
// the engine's callers runs on "hc", so the request state needs no lock.
//
// Per request: StartRequest queues the request to "hc"; before every try the
// engine creates a fresh HttpClient and calls the caller's set-up callback
// with it; the callback configures the client and ends with one request-type
// operation, which runs the per-URL frequency control and the target
// selection. When a try ends the engine collects its statistics, reports the
// outcome to the target selection, and either starts the next try at once or
// calls the finish callback exactly once with the HttpContext.
//
// Lookups: nothing on "hc" waits for a name server. When the target
// selection needs an answer the DNS front end does not have at hand (the
// first try to a host not yet resolved), the try waits for it on a lookup
// thread ("hc_dns") while "hc" serves every other transfer; tries waiting
// for the same answer share one lookup. The lookup's time counts against the
// try's own limit (SetTimeout): a try whose limit passes first ends then, as
// a transfer past its limit does (libcurl code 28), and a late answer is
// dropped. A lookup no try waits for any more takes no place that another
// host's lookup needs (see kernel/mivo_http_lookup_threads.h), so silent
// names never hold up a host whose name answers. libcurl's own resolver,
// used for a try pinned to no address, is never waited for either when its
// transfer ends early.
//
// Connections: at most kMaxHostConnections to one host and
// kMaxTotalConnections in all; a transfer beyond them waits inside libcurl
// for a free one. Every try ends at its own limit (SetTimeout), measured
// from its set-up, whether it waited for an address, for a connection or for
// its server.
//
// Retries: a libcurl error, or an HTTP status outside 2xx other than 429, is
// tried again while tries remain. 200 gives error 0; any other final status s
// gives 1300000 + s; a final libcurl error c gives 1200000 + c.
//
// Frequency control: a request to one URL (the text before any "?") is
// refused with 1101001 when more than `threshold` earlier tries of that key
// fall within the last 60000 ms; every try counts. Threshold 0 admits all.
// A request with waitForFrequencyRoom instead waits (off "running", no
// connection held) until the window has room, and its try is set up again
// then; it ends with 1101001 only when no room comes within its try's limit.
// UnInit drops waiting requests like running ones.
//
// Network changes: after the monitor reports a change, clients force fresh
// connections until no transfer runs; then the multi handle, with libcurl's
// connection cache, is replaced.
//
// Secrets never reach the log: URLs are logged without their query strings,
// and request bodies and header lines not at all.
//
// Lifecycle: UnInit drops the running requests without their finish
// callbacks and closes the connections kept for reuse; a try that was queued before UnInit but starts after it (a
// first try or a retry) finishes once with 1100001 before "hc" ends. Init
// after an UnInit made on "hc" (from a finish callback) collects the ended
// thread and starts it again; Init on "hc" itself cannot and returns
// 1100001.
//
// Threading: the public operations may be called from any thread; the
// per-client and request-type operations only from a set-up callback (on
// "hc"). Init and UnInit must not overlap each other. Log lines go to
// channel 1 under "HttpImpl".
#ifndef MIVO_KERNEL_MIVO_HTTP_IMPL_H_
#define MIVO_KERNEL_MIVO_HTTP_IMPL_H_

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/mivo_http_client.h"
#include "kernel/mivo_http_frequency_control.h"
#include "kernel/mivo_http_target_lookup.h"
#include "kernel/mivo_http_types.h"
#include "kernel/mivo_net_monitor.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivofevent.h"
#include "xplatform/common/mivotimer.h"

class CMIVOTaskIO;

namespace MIVO {
namespace CONNECTION {

class BaseImpl;
class HttpLookupThreads;
class HttpSocketWatch;
class HttpTargetSelection;

// The part of the network monitor the engine uses: one delegate, registered
// by Init and removed by UnInit.
class HttpNetworkMonitor {
 public:
  virtual ~HttpNetworkMonitor() = default;
  // The id of the registered delegate (0: not registered).
  virtual u32 RegisterMonitorDelegate(const MonitorDelegate& delegate) = 0;
  virtual void RemoveMonitorDelegate(u32 id) = 0;
};

// Gives the monitor that Init registers with; called when no monitor is held.
typedef std::function<std::shared_ptr<HttpNetworkMonitor>()>
    HttpNetworkMonitorSource;

class HttpImpl : public CMivoHttpClientSink, public CMIVOTimer {
 public:
  // One request, shared by the running map and the calls posted for it.
  // Touched on "hc" only once queued.
  struct RequestInfo {
    u32 seq = 0;
    u32 tried = 0;  // started tries
    HttpRequestOptions options;
    HttpSetupCallback setup;
    HttpFinishCallback finish;
    std::shared_ptr<HttpClient> client;  // the current try's; none before
    u32 roundRobin = 0;                  // for the target selection
    std::shared_ptr<HttpContext> context;
    // While a refused try waits for room in the frequency window: the tick
    // past which it waits no more. 0 otherwise.
    u64 roomWaitEndTick = 0;
  };

  // Most lookups that tries wait for that run at once, each on a thread of
  // its own; further ones wait for one of them to end or to be waited for
  // no more.
  static const size_t kMaxLookupThreads = 8;
  // Most lookup threads at all, those of lookups no try waits for any more
  // (each ends within the DNS front end's wait) included.
  static const size_t kMaxLookupThreadsAtAll = 64;

  // Most connections the engine keeps open at once, idle ones included.
  // The socket table of "hc" holds 64 sockets and a connection may briefly
  // use two (IPv6 and IPv4 tried side by side); further transfers wait
  // inside libcurl for a free connection instead of stalling, each until
  // its own limit.
  static const long kMaxTotalConnections = 32;
  // Most of them to one host: half, so that a host whose server holds every
  // transfer leaves the other half to the other hosts, while the document
  // library's own service still gets its eight uploads and their questions
  // out at once.
  static const long kMaxHostConnections = kMaxTotalConnections / 2;

  // `monitorSource` defaults to the process-wide MivoConnectionMonitor;
  // `targets` defaults to CreateHttpTargetSelection(). Callers include
  // kernel/mivo_http_target_selection.h.
  explicit HttpImpl(HttpNetworkMonitorSource monitorSource =
                        HttpNetworkMonitorSource(),
                    std::unique_ptr<HttpTargetSelection> targets = nullptr);
  // Stops "hc"; requests still running are dropped without a callback.
  ~HttpImpl() override;

  HttpImpl(const HttpImpl&) = delete;
  HttpImpl& operator=(const HttpImpl&) = delete;

  // Engine operations; any thread.

  u32 Init();
  void UnInit();
  bool IsInitialised() const { return initialised_.load(); }
  u32 StartRequest(HttpSetupCallback setup, HttpFinishCallback finish,
                   HttpRequestOptions options);
  void SetFrequenceControlThreshold(u32 threshold);
  u32 SetRootCertificate(const std::string& pem);
  void SetCertTime(u64 seconds, bool trusted);

  // Per-client operations; for the set-up callback.

  u32 AddHeader(const std::shared_ptr<HttpClient>& client,
                const std::string& line);
  u32 AddMultiDataPart(const std::shared_ptr<HttpClient>& client,
                       const std::string& name, const std::string& data);
  u32 AddMultiFilePart(const std::shared_ptr<HttpClient>& client,
                       const std::string& name, const std::string& remoteName,
                       const std::string& localPath);
  u32 SetConnectTimeout(const std::shared_ptr<HttpClient>& client, u32 ms);
  u32 SetTimeout(const std::shared_ptr<HttpClient>& client, u32 ms);
  u32 SetFileLimit(const std::shared_ptr<HttpClient>& client, u64 maxBytes);
  u32 SetReplyTimeout(const std::shared_ptr<HttpClient>& client, u32 ms);
  u32 SetContentType(const std::shared_ptr<HttpClient>& client,
                     const std::string& type);
  u32 SetMaxSendSpeed(const std::shared_ptr<HttpClient>& client,
                      int bytesPerSecond);
  u32 SetProgressCallback(const std::shared_ptr<HttpClient>& client,
                          HttpProgressCallback callback);
  u32 SetDownloadReplyCheck(const std::shared_ptr<HttpClient>& client,
                            DownloadReplyCheck check);
  u32 SetUserAgent(const std::shared_ptr<HttpClient>& client,
                   const std::string& agent);

  // Request-type operations; exactly one per set-up.

  u32 HttpClientGet(const std::shared_ptr<HttpClient>& client,
                    const std::string& url);
  u32 HttpClientPost(const std::shared_ptr<HttpClient>& client,
                     const std::string& url, const std::string& body);
  u32 HttpClientPostMultipart(const std::shared_ptr<HttpClient>& client,
                              const std::string& url);
  u32 HttpClientPut(const std::shared_ptr<HttpClient>& client,
                    const std::string& url, const std::string& filePath);
  u32 HttpClientDownload(const std::shared_ptr<HttpClient>& client,
                         const std::string& url, const std::string& filePath);

  // The engine's thread; valid while the engine lives.
  CMIVOTaskIO* task() const { return task_; }

  // CMivoHttpClientSink: nothing to do for progress and status.
  void OnClientProgress(HttpClient* client, curl_off_t downloadTotal,
                        curl_off_t downloadNow, curl_off_t uploadTotal,
                        curl_off_t uploadNow) override;
  void OnClientStatus(HttpClient* client, u32 status) override;

  // Readiness of a watched socket (from HttpSocketWatch, on "hc").
  // `flags`: CURL_CSELECT_IN / _OUT / _ERR bits.
  void OnSocketEvent(CURL* easy, int socket, int flags);

 private:
  enum RequestKind { kGet, kPost, kPostMultipart, kPut, kDownload };

  // A try whose target waits for a lookup. Its client is configured with
  // the caller's URL; it is in running_ but not yet in the multi handle.
  struct ParkedTry {
    RequestKind kind = kGet;
    std::string url;  // the caller's
    HttpTargetLookup lookup;
    u64 setUpTick = 0;   // mivo_tick64 when the try's set-up began
  };
  // A lookup under way and the tries waiting for it.
  struct RunningLookup {
    u64 id = 0;
    u64 job = 0;  // its job on the lookup threads
    std::vector<CURL*> waiting;
  };

  // CMIVOTimer.
  void OnTimer(unsigned id) override;

  // Posts `function` to "hc" through the library's queue runner.
  void PostToTask(std::function<void()> function);

  void CreateMultiHandle();
  // Removes every running transfer from the multi handle and forgets the
  // requests (no callbacks) and the frequency history.
  void DropAllRequests();
  // Forgets every socket watch (their registrations leave the table).
  void DropAllSocketWatches();
  // Replaces the multi handle with a fresh one, closing the connections
  // the old one kept for reuse; no transfer may run on it.
  void ReplaceMultiHandle();

  void StartRequestInner(const std::shared_ptr<RequestInfo>& request);
  void StartTry(const std::shared_ptr<RequestInfo>& request, u64 queueTime);
  // A try the frequency control refused for setupUrl_ (set up at
  // `setUpTick` with limit `limitMs`): true when it waits for room and is
  // set up again then; false when the request ends now.
  bool WaitForRoom(const std::shared_ptr<RequestInfo>& request,
                   u64 setUpTick, u32 limitMs);
  u32 StartRequestOfKind(RequestKind kind,
                         const std::shared_ptr<HttpClient>& client,
                         const std::string& url, const std::string& argument);
  static u32 ConfigureClient(RequestKind kind, HttpClient& client,
                             const std::string& url, const std::string& target,
                             const std::string& argument);

  // Limits (on "hc"). Every try with a limit has a timer from its set-up
  // on, so that it ends at its limit whether it waits for a lookup, for a
  // free connection inside libcurl, or for its server; ending the try
  // disarms it.
  void ArmTryLimit(CURL* easy, u32 limitMs);
  void DisarmTryLimit(CURL* easy);
  void OnTryLimitPassed(CURL* easy);

  // Lookups (on "hc"). WaitForLookup joins or starts the lookup;
  // OnLookupAnswered resumes the tries still waiting for lookup `id`;
  // EndParkedTry ends one whose limit passed.
  void WaitForLookup(CURL* easy, ParkedTry& parked);
  void OnLookupAnswered(const HttpTargetLookup& lookup, u64 id,
                        const DNSResult& answer);
  void ResumeParkedTry(CURL* easy, const DNSResult& answer);
  void EndParkedTry(CURL* easy);
  RequestInfo* FindRunning(CURL* easy);

  void CheckMultiInfo();
  void FinishHandle(CURL* easy, CURLcode code);
  // Takes the request of `easy` out of running and ends its try.
  void EndTry(CURL* easy, CURLcode code);
  void OnRequestDone(CURLcode code, const std::shared_ptr<RequestInfo>& request);
  void CollectData(CURLcode code, RequestInfo& request);
  void RetryHttpRequest(CURLcode code,
                        const std::shared_ptr<RequestInfo>& request);
  void RespondOnFinished(const std::shared_ptr<RequestInfo>& request);

  static int CURLSocketCallback(CURL* easy, curl_socket_t socket, int what,
                                void* engine, void* socketData);
  static int CURLTimerCallback(CURLM* multi, long timeoutMs, void* engine);
  void OnCurlSocket(CURL* easy, int socket, int what, HttpSocketWatch* watch);

  void OnNetTypeChanged(MivoConnectionNetType type);
  void ScheduleCleanCacheCheck();
  void SetNeedsCleanCacheConnections();

  void SetCertTimeOnTask(u64 seconds, bool trusted);
  bool GetRootCertificate(mivo::strutf8& out) const;
  u64 GetTrustedTime() const;

  std::shared_ptr<BaseImpl> base_;
  CMIVOTaskIO* task_;  // one reference held
  CURLM* multi_ = nullptr;
  std::map<CURL*, std::shared_ptr<RequestInfo>> running_;
  HttpFrequencyControl frequency_;
  // Requests whose refused try waits for room in the frequency window.
  std::map<RequestInfo*, std::shared_ptr<RequestInfo>> waitingForRoom_;
  // Watches of the sockets libcurl asked for, by socket.
  std::map<int, std::unique_ptr<HttpSocketWatch>> watches_;
  std::string rootCertificate_;
  std::atomic<bool> initialised_{false};
  // Held by StartRequest from its check of initialised_ until its first try
  // is queued, and by UnInit while it clears initialised_.
  std::mutex startLock_;
  bool needsCleanCacheConnections_ = false;
  int64 trustedTimeOffset_ = 0;  // seconds; 0: no server time known
  bool trusted_ = false;
  mivofe_table* eventTable_ = nullptr;
  // The URL the current set-up's request-type operation gave its client.
  std::string setupUrl_;
  std::map<CURL*, ParkedTry> parked_;
  std::map<HttpTargetLookup, RunningLookup> lookups_;
  // The timers of the tries' limits, both ways.
  std::map<unsigned, CURL*> limitTimers_;
  std::map<CURL*, unsigned> tryLimits_;
  unsigned nextLimitTimerId_;
  u64 nextLookupId_ = 1;
  // Runs the lookups; their answers come back to "hc" by posting.
  std::unique_ptr<HttpLookupThreads> lookupThreads_;

  HttpNetworkMonitorSource monitorSource_;
  std::shared_ptr<HttpNetworkMonitor> monitor_;
  u32 delegateId_ = 0;
  std::unique_ptr<HttpTargetSelection> targets_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_IMPL_H_
