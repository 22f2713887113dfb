/*
 * Runs HTTP requests over libcurl's multi-socket interface on one task, "hc", where set-ups,
 * socket events and timers are handled. StartRequest queues a request; StartTry gives it a fresh
 * client, runs the caller's set-up, which comes back into the request-type operations, and then
 * adds the handle to libcurl or parks it until a lookup thread has an address. A try that got
 * going leaves through EndTry to OnRequestDone, which queues a retry or answers the caller.
 * running_, parked_, lookups_ and the timer maps have no lock: code touching them belongs on "hc",
 * or after its end as in the destructor. Init must come before requests, and UnInit drops those
 * under way.
 */
#include "kernel/mivo_http_impl.h"

#include <inttypes.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_connection_util.h"
#include "kernel/mivo_http_lookup_threads.h"
#include "kernel/mivo_http_socket_watch.h"
#include "kernel/mivo_http_target_selection.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotaskio.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {

namespace {

const char kModule[] = "HttpImpl";
// libcurl asks for one timer at a time, so one fixed id serves it; OnTimer takes any other id for
// a try's limit.
const unsigned kCurlTimerId = 100;
// Timers of parked tries' limits take ids from here up.
const unsigned kFirstLimitTimerId = 0x1000;

// A macro, so that __LINE__ is the line of the logging call.
#define ENGINE_LOG(level, ...) \
  mivolog_write(1, level, kModule, __LINE__, __VA_ARGS__)

// Wall-clock time for the stamps in records and reports. Limits and waits are measured with
// mivo_tick64 instead, which a changed system clock does not move.
u64 NowMs() { return static_cast<u64>(mivo_now_ms()); }

// URLs may carry credentials in their query strings.
std::string Loggable(const std::string& url) { return StripQueryStrings(url); }

const char* PollActionName(int what) {
  switch (what) {
    case CURL_POLL_NONE:
      return "CURL_POLL_NONE";
    case CURL_POLL_IN:
      return "CURL_POLL_IN";
    case CURL_POLL_OUT:
      return "CURL_POLL_OUT";
    case CURL_POLL_INOUT:
      return "CURL_POLL_INOUT";
    case CURL_POLL_REMOVE:
      return "CURL_POLL_REMOVE";
    default:
      return "UNKOWN";
  }
}

// `info` must be one of libcurl's _T times, which are written as curl_off_t microseconds: 250000
// becomes 0.25. A failed query gives 0.
double SecondsInfo(CURL* easy, CURLINFO info) {
  curl_off_t us = 0;
  if (curl_easy_getinfo(easy, info, &us) != CURLE_OK) return 0;
  return static_cast<double>(us) / 1000000.0;
}

// `info` must be one that libcurl writes as curl_off_t. An unknown content length comes through as
// libcurl's -1, while a failed query gives 0.
double CountInfo(CURL* easy, CURLINFO info) {
  curl_off_t n = 0;
  if (curl_easy_getinfo(easy, info, &n) != CURLE_OK) return 0;
  return static_cast<double>(n);
}

// A text shorter than the prefix compares unequal, so no length check is needed.
bool BeginsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// The library's network monitor, taken by Init.
class ProcessNetworkMonitor : public HttpNetworkMonitor {
 public:
  // The shared pointer keeps the monitor alive until the delegate has been removed from it.
  ProcessNetworkMonitor() : monitor_(MivoConnectionMonitor::GetInstance()) {}
  u32 RegisterMonitorDelegate(const MonitorDelegate& delegate) override {
    return monitor_->RegisterMonitorDelegate(delegate);
  }
  void RemoveMonitorDelegate(u32 id) override {
    monitor_->RemoveMonitorDelegate(id);
  }

 private:
  const std::shared_ptr<MivoConnectionMonitor> monitor_;
};

}  // namespace

// Builds the engine without starting "hc"; Init does that. A null `targets` falls back to
// CreateHttpTargetSelection, and an empty `monitorSource` is replaced by the process's monitor in
// Init.
HttpImpl::HttpImpl(HttpNetworkMonitorSource monitorSource,
                   std::unique_ptr<HttpTargetSelection> targets)
    : CMIVOTimer(false, nullptr),
      base_(BaseImpl::GetInstance()),
      task_(new CMIVOTaskIO("hc", 10, 1)),
      nextLimitTimerId_(kFirstLimitTimerId),
      lookupThreads_(new HttpLookupThreads("hc_dns", kMaxLookupThreads,
                                           kMaxLookupThreadsAtAll)),
      monitorSource_(std::move(monitorSource)),
      targets_(targets ? std::move(targets) : CreateHttpTargetSelection()) {
  // Has to come before any other libcurl call; the destructor's curl_global_cleanup is its
  // counterpart.
  curl_global_init(CURL_GLOBAL_ALL);
  CreateMultiHandle();
}

// Tears down in dependency order: first the source of network events, then the thread, then what
// that thread used. Once "hc" has ended, its unlocked state can be touched from the destroying
// thread.
HttpImpl::~HttpImpl() {
  if (monitor_) {
    monitor_->RemoveMonitorDelegate(delegateId_);
    monitor_.reset();
  }
  // Lowered before the stop, so that a StartTry still queued answers its caller with
  // kConnErrInitFailed rather than start a transfer.
  initialised_.store(false);
  // Calls still queued run first; they may use the engine, which is whole
  // until the thread has ended.
  if (task_->IsStarted()) task_->Stop();
  SetTask(nullptr);
  // Lookups still running end within their own bound; their answers are
  // posted to the stopped "hc" and never run.
  lookupThreads_.reset();
  // Removing handles and closing connections makes libcurl call back. With both callbacks unset,
  // it can no longer reach socket watches and timers that are being taken down.
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION,
                    static_cast<curl_socket_callback>(nullptr));
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION,
                    static_cast<curl_multi_timer_callback>(nullptr));
  DropAllRequests();
  DropAllSocketWatches();
  curl_multi_cleanup(multi_);
  curl_global_cleanup();
  task_->Release();
}

// Used by the constructor and by ReplaceMultiHandle, so that a replacement has the same callbacks
// and limits as the first handle. Nothing of the old handle carries over, its cached connections
// included.
void HttpImpl::CreateMultiHandle() {
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &HttpImpl::CURLTimerCallback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &HttpImpl::CURLSocketCallback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  // Transfers past these two limits wait inside libcurl for a free connection. Their time limit
  // runs on meanwhile, which is why ArmTryLimit sets a timer outside libcurl.
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxTotalConnections);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
}

// Queues the call even when already on "hc", unlike RunOrPost. A retry thus starts after the
// handling of the try before it has unwound.
void HttpImpl::PostToTask(std::function<void()> function) {
  base_->GetQueueRunner()->Post(function, task_);
}

// ---- engine operations ----

u32 HttpImpl::Init() {
  // A second Init on a running engine changes nothing and reports success.
  if (initialised_.load()) return 0;
  if (!task_->IsStarted() && !task_->Start()) {
    // An UnInit on "hc" itself leaves the ended thread attached: collect it
    // (waiting for it to run what it still has queued) and start afresh. On
    // "hc" itself that cannot be done, and the engine stays down.
    task_->Stop();
    if (!task_->Start()) {
      ENGINE_LOG(MIVOLOG_ERROR, "[HttpImpl::Init] cannot start hc");
      return kConnErrInitFailed;
    }
  }
  SetTask(task_);
  // UnInit resets the monitor, so a restarted engine asks the source for it again. The source may
  // give none; the engine then runs without news of network changes.
  if (!monitor_) {
    monitor_ = monitorSource_ ? monitorSource_()
                              : std::make_shared<ProcessNetworkMonitor>();
  }
  if (monitor_) {
    // The delegate captures `this`, so UnInit and the destructor take it back by this id.
    delegateId_ = monitor_->RegisterMonitorDelegate(
        [this](MivoConnectionNetType type) { OnNetTypeChanged(type); });
  }
  // Raised last: StartRequest and the setters turn callers away until the thread and the monitor
  // are in place.
  initialised_.store(true);
  return 0;
}

// Requests running, parked or waiting for room are dropped without their finish callback. A
// request whose StartTry is still queued does hear back, with kConnErrInitFailed.
void HttpImpl::UnInit() {
  ENGINE_LOG(MIVOLOG_NOTICE, "[HttpImpl::UnInit] begin");
  {
    // A StartRequest that saw the engine running has queued its first try
    // by now, so that try runs before "hc" ends (and finds the engine down).
    std::lock_guard<std::mutex> hold(startLock_);
    initialised_.store(false);
  }
  if (task_->IsStarted()) {
    // Inline when called on "hc" (a finish callback): a stop from there does
    // not wait for queued calls.
    base_->GetQueueRunner()->RunOrPost(
        [this] {
          ENGINE_LOG(MIVOLOG_NOTICE, "[HttpImpl::UnInit] enter");
          for (const auto& entry : running_) {
            ENGINE_LOG(MIVOLOG_NOTICE, "[HttpImpl::UnInit] drop req: %u",
                       entry.second->seq);
          }
          DropAllRequests();
          // The connections kept for reuse would stay open, idle, until the
          // engine is destroyed: a stopped engine holds none.
          ReplaceMultiHandle();
          // The new handle has no connection from before, so clients need not be told to connect
          // afresh.
          needsCleanCacheConnections_ = false;
        },
        task_);
  }
  if (monitor_) {
    monitor_->RemoveMonitorDelegate(delegateId_);
    delegateId_ = 0;
    monitor_.reset();
  }
  ENGINE_LOG(MIVOLOG_NOTICE, "[HttpImpl::UnInit][thread_stop] start stop hc");
  task_->Stop();
  ENGINE_LOG(MIVOLOG_NOTICE, "[HttpImpl::UnInit][thread_stop]  stop hc ok");
}

// Returns the request's number, or 0 when the engine is down or a callback is missing; `finish` is
// then not called. Otherwise both callbacks run later on "hc", and may do so before the caller has
// looked at the returned number.
u32 HttpImpl::StartRequest(HttpSetupCallback setup, HttpFinishCallback finish,
                           HttpRequestOptions options) {
  // Held over both the check and the queueing, so that UnInit cannot lower the flag between the
  // two. The set-up is queued and does not run under this lock, so callbacks may start further
  // requests.
  std::lock_guard<std::mutex> hold(startLock_);
  if (!initialised_.load()) return 0;
  if (!setup || !finish) {
    ENGINE_LOG(MIVOLOG_ERROR, "req or rsp is nullptr, will not launch req!");
    return 0;
  }
  std::shared_ptr<RequestInfo> request = std::make_shared<RequestInfo>();
  request->seq = GenerateSeq();
  request->options = options;
  request->setup = std::move(setup);
  request->finish = std::move(finish);
  request->context = std::make_shared<HttpContext>();
  request->context->seq = request->seq;
  request->context->collectedData = std::make_shared<HttpCollectedData>();
  const u32 seq = request->seq;
  StartRequestInner(request);
  return seq;
}

// The threshold belongs to "hc", hence the post: it applies to tries set up after the call has run
// there. Admissions already recorded stay and count against the new value.
void HttpImpl::SetFrequenceControlThreshold(u32 threshold) {
  if (!initialised_.load()) return;
  PostToTask([this, threshold] { frequency_.SetThreshold(threshold); });
}

// kConnOk means the certificate is queued for "hc", not that a transfer uses it yet. An empty text
// is refused, so this cannot clear a certificate set before.
u32 HttpImpl::SetRootCertificate(const std::string& pem) {
  if (!initialised_.load()) return kConnErrInitFailed;
  if (pem.empty()) return kConnErrInvalidClient;
  PostToTask([this, pem] { rootCertificate_ = pem; });
  return kConnOk;
}

void HttpImpl::SetCertTime(u64 seconds, bool trusted) {
  if (!initialised_.load()) return;
  PostToTask([this, seconds, trusted] { SetCertTimeOnTask(seconds, trusted); });
}

void HttpImpl::SetCertTimeOnTask(u64 seconds, bool trusted) {
  // A trusted time is not replaced by an untrusted one, while a newer trusted time does replace
  // it. A trusted call with 0 seconds clears the offset and so opens the way for an untrusted time
  // again.
  if (trusted_ && trustedTimeOffset_ != 0 && !trusted) {
    ENGINE_LOG(MIVOLOG_NOTICE, "[HttpImpl::SetCertTime] already have trust serverTime");
    return;
  }
  ENGINE_LOG(MIVOLOG_NOTICE, "[HttpImpl::SetCertTime] time %" PRIu64 ", trust %d",
             seconds, trusted ? 1 : 0);
  trusted_ = trusted;
  // Keeps the distance to the local clock rather than the time itself, so that the time goes on
  // running. With the local clock at 1000000 s, a given time of 1000500 stores 500; 0 stands for
  // no known time.
  trustedTimeOffset_ =
      seconds != 0 ? static_cast<int64>(seconds) - mivo_now_ms() / 1000 : 0;
}

// False means no certificate has been set, and `out` is then empty. Clients call it through the
// getter StartTry installs.
bool HttpImpl::GetRootCertificate(mivo::strutf8& out) const {
  out = rootCertificate_.c_str();
  return !rootCertificate_.empty();
}

// Applies the stored offset to the clock of now: an offset of 500 with the clock at 1000060 gives
// 1000560. Returns 0 when no time is known, and also when the sum falls below zero.
u64 HttpImpl::GetTrustedTime() const {
  if (trustedTimeOffset_ == 0) return 0;
  const int64 t = mivo_now_ms() / 1000 + trustedTimeOffset_;
  return t < 0 ? 0 : static_cast<u64>(t);
}

// ---- tries ----

void HttpImpl::StartRequestInner(const std::shared_ptr<RequestInfo>& request) {
  ENGINE_LOG(MIVOLOG_NOTICE, "[CMivoHttpCenter::StartRequestInner] begin, start req: %d",
             static_cast<int>(request->seq));
  // Taken before the post, so that the request's start time includes its wait in the queue. First
  // tries and retries both pass through here.
  const u64 queueTime = NowMs();
  PostToTask([this, request, queueTime] { StartTry(request, queueTime); });
}

void HttpImpl::StartTry(const std::shared_ptr<RequestInfo>& request,
                        u64 queueTime) {
  // Checked again on "hc", because the engine may have gone down between the post and this call.
  if (!initialised_.load()) {
    // Queued just before UnInit (a first try or a retry): UnInit has dropped
    // the running requests already, so this one ends here, once.
    request->context->error = kConnErrInitFailed;
    RespondOnFinished(request);
    return;
  }
  if (!eventTable_) eventTable_ = CMIVOTaskIO::GetCurrentFE();
  // Each try has a client, and so an easy handle, of its own. The flag is up after a network
  // change and makes the client connect afresh instead of reusing a connection from before.
  std::shared_ptr<HttpClient> client =
      std::make_shared<HttpClient>(needsCleanCacheConnections_);
  client->SetSink(this);
  client->Reset();
  CURL* easy = client->handle();
  ENGINE_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpCenter::StartRequestInner] enter, handle: %p, start req: %d",
             static_cast<void*>(easy), static_cast<int>(request->seq));
  // Must be in place before the set-up runs: the request-type operations find their request
  // through the client's handle and refuse one that is not in here.
  running_[easy] = request;
  client->SetRootCertificateGetter(
      [this](mivo::strutf8& out) { return GetRootCertificate(out); });
  client->SetTrustedTimeGetter([this] { return GetTrustedTime(); });
  // Lets go of the previous try's client, whose handle was taken out of the multi handle when that
  // try ended.
  request->client = client;
  HttpContext& context = *request->context;
  // Set once, so that the reported start covers all retries and waits; the times of single tries
  // are in their records.
  if (context.startTime == 0) context.startTime = queueTime;
  HttpTryRecord record;
  record.startTime = NowMs();

  // Hands the URL from StartRequestOfKind back to this method within one set-up. Cleared first, so
  // that a set-up that starts no request does not leave the URL of an earlier one here.
  setupUrl_.clear();
  // Read before the set-up, so that the time it takes counts against the try's limit if the try
  // has to wait for a lookup or for room.
  const u64 setUpTick = mivo_tick64();
  // Runs the caller's code on "hc" and waits for it, so a slow set-up holds up the other
  // transfers.
  const u32 result = request->setup(request->seq, client);
  if (result != 0) {
    ENGINE_LOG(MIVOLOG_ERROR, "[CMivoHttpCenter::StartRequestInner] handle: %p, req result: %u",
               static_cast<void*>(easy), result);
    // The set-up may have parked the try and still answered with an error. No timer is armed and
    // nothing has been added to libcurl at this point, so these two entries are all there is to
    // undo.
    parked_.erase(easy);
    running_.erase(easy);
    if (result == kConnErrFrequenceControlled &&
        WaitForRoom(request, setUpTick, client->timeoutMs())) {
      return;
    }
    // A failed set-up ends the request at once, whatever maxRetryTimes allows: it has not been
    // counted in `tried`, and no try record exists for it.
    context.error = result;
    RespondOnFinished(request);
    return;
  }
  // Past the frequency control: should a later retry be refused, it gets a waiting time of its
  // own.
  request->roomWaitEndTick = 0;
  // The URL the request-type operation gave; a client configured directly
  // reports its own.
  std::string url = setupUrl_;
  if (url.empty()) client->GetEffectiveURL(url);
  ENGINE_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpCenter::StartRequestInner] handle: %p, started req: %d, "
             "current running req count: %d, url: %s",
             static_cast<void*>(easy), static_cast<int>(request->seq),
             static_cast<int>(running_.size()), Loggable(url).c_str());
  record.url = url;
  record.forceNewConnection = client->forceFreshConnection();
  // Counted after a successful set-up, so refusals and waits for room use up none of the allowed
  // tries. The record pushed next is the one CollectData fills when the try ends.
  request->tried += 1;
  context.collectedData->tries.push_back(record);
  // Armed before the try is either parked or added, so that one timer covers the lookup and the
  // transfer together.
  ArmTryLimit(easy, client->timeoutMs());
  auto parked = parked_.find(easy);
  if (parked != parked_.end()) {
    // StartRequestOfKind parks the try during the set-up and does not know this tick;
    // ResumeParkedTry needs it to take the wait off the limit.
    parked->second.setUpTick = setUpTick;
    WaitForLookup(easy, parked->second);
    return;
  }
  // libcurl answers by asking for a timer through CURLTimerCallback, and the transfer gets going
  // when that timer reaches OnTimer.
  curl_multi_add_handle(multi_, easy);
}

bool HttpImpl::WaitForRoom(const std::shared_ptr<RequestInfo>& request,
                           u64 setUpTick, u32 limitMs) {
  // Returning false leaves the refusal to the caller of this method, which reports
  // kConnErrFrequenceControlled to the finish callback.
  if (!request->options.waitForFrequencyRoom) return false;
  // The end is fixed at the first refusal and kept over further ones, since other tries may take
  // the room first. With the set-up at tick 5000 and a limit of 30000 ms, waiting ends at 35000;
  // without a limit the largest u64 means no end.
  if (request->roomWaitEndTick == 0) {
    request->roomWaitEndTick =
        limitMs != 0 ? setUpTick + limitMs : ~static_cast<u64>(0);
  }
  const u64 now = mivo_tick64();
  const u64 room = frequency_.RoomAt(setupUrl_, now);
  // Gives up now when the room comes too late. With an end of 35000, room at 41000 fails the
  // request at once, whereas room at 20000 is waited for.
  if (room > request->roomWaitEndTick) return false;
  const u64 waitMs = room > now ? room - now : 1;
  ENGINE_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpCenter::WaitForRoom] req: %u waits %" PRIu64
             " ms for room, url: %s",
             request->seq, waitMs, Loggable(setupUrl_).c_str());
  // The entry is what lets the delayed call go on: DropAllRequests clears the map, and the call
  // then does nothing. The call holds the request too, so the address used as key cannot be taken
  // by another request while it is pending.
  waitingForRoom_[request.get()] = request;
  std::function<void()> resume = [this, request] {
    // Dropped by an UnInit meanwhile.
    if (waitingForRoom_.erase(request.get()) == 0) return;
    StartTry(request, NowMs());
  };
  base_->GetQueueRunner()->PostDelayed(resume, task_,
                                       static_cast<int64>(waitMs));
  return true;
}

void HttpImpl::ArmTryLimit(CURL* easy, u32 limitMs) {
  // A limit of 0 means none; DisarmTryLimit copes with a try that has no timer.
  if (limitMs == 0) return;
  unsigned id;
  // Ids start again at kFirstLimitTimerId before MIVOTIMER_ALL would be handed out, so they never
  // meet libcurl's timer id. After such a restart an id may still belong to a long try, and the
  // loop passes over it.
  do {
    id = nextLimitTimerId_++;
    if (nextLimitTimerId_ == MIVOTIMER_ALL) {
      nextLimitTimerId_ = kFirstLimitTimerId;
    }
  } while (limitTimers_.count(id) != 0);
  // Two maps that mirror each other: OnTimer goes from id to handle, DisarmTryLimit from handle to
  // id. They have to change together.
  limitTimers_[id] = easy;
  tryLimits_[easy] = id;
  SetTimer(limitMs, id, true);
}

// Both entries go with the timer. A leftover one could later end a different try whose handle was
// allocated at the same address.
void HttpImpl::DisarmTryLimit(CURL* easy) {
  auto armed = tryLimits_.find(easy);
  if (armed == tryLimits_.end()) return;
  KillTimer(armed->second);
  limitTimers_.erase(armed->second);
  tryLimits_.erase(armed);
}

void HttpImpl::OnTryLimitPassed(CURL* easy) {
  // A parked try has not been added to the multi handle, so it ends by a path of its own that also
  // takes it off its lookup.
  if (parked_.count(easy) != 0) {
    EndParkedTry(easy);
    return;
  }
  // libcurl ends a transfer past its limit only when it next looks at it,
  // and one that waits for a free connection may not be looked at for long.
  ENGINE_LOG(MIVOLOG_ERROR,
             "[CMivoHttpCenter::OnTryLimitPassed] handle: %p, not done within "
             "the try's limit",
             static_cast<void*>(easy));
  FinishHandle(easy, CURLE_OPERATION_TIMEDOUT);
}

// Null when no running try has the handle. The pointer is borrowed from running_ and must not be
// used once the entry is erased, which EndTry does before the caller hears back.
HttpImpl::RequestInfo* HttpImpl::FindRunning(CURL* easy) {
  auto it = running_.find(easy);
  return it == running_.end() ? nullptr : it->second.get();
}

// ---- per-client operations ----

namespace {

bool CheckClient(const std::shared_ptr<HttpClient>& client) {
  if (client) return true;
  ENGINE_LOG(MIVOLOG_ERROR, "the client is null");
  return false;
}

bool CheckText(const std::string& text, const char* log) {
  if (!text.empty()) return true;
  ENGINE_LOG(MIVOLOG_ERROR, "%s", log);
  return false;
}

}  // namespace

// This and the setters below check their arguments and hand them straight to the client. They do
// not look for a running request, so kConnOk says that the client was given the value, not that a
// try is under way.
u32 HttpImpl::AddHeader(const std::shared_ptr<HttpClient>& client,
                        const std::string& line) {
  if (!CheckClient(client) || !CheckText(line, "header is empty")) {
    return kConnErrInvalidClient;
  }
  client->AddHeader(line.c_str());
  return kConnOk;
}

u32 HttpImpl::AddMultiDataPart(const std::shared_ptr<HttpClient>& client,
                               const std::string& name,
                               const std::string& data) {
  // Empty data is refused as well: a form field without a value cannot be sent this way.
  if (!CheckClient(client) || !CheckText(name, "part name is empty") ||
      !CheckText(data, "data is empty")) {
    return kConnErrInvalidClient;
  }
  client->AddMultiDataPart(name, data);
  return kConnOk;
}

u32 HttpImpl::AddMultiFilePart(const std::shared_ptr<HttpClient>& client,
                               const std::string& name,
                               const std::string& remoteName,
                               const std::string& localPath) {
  if (!CheckClient(client) || !CheckText(name, "part name is empty") ||
      !CheckText(remoteName, "remote file name is empty") ||
      !CheckText(localPath, "file path is empty")) {
    return kConnErrInvalidClient;
  }
  client->AddMultiFilePart(name, remoteName, localPath);
  return kConnOk;
}

u32 HttpImpl::SetConnectTimeout(const std::shared_ptr<HttpClient>& client,
                                u32 ms) {
  if (!CheckClient(client)) return kConnErrInvalidClient;
  client->SetConnectTimeout(ms);
  return kConnOk;
}

// StartTry reads the limit back when the set-up returns and arms the engine's timer with it. A
// limit given after that does not move the timer.
u32 HttpImpl::SetTimeout(const std::shared_ptr<HttpClient>& client, u32 ms) {
  if (!CheckClient(client)) return kConnErrInvalidClient;
  client->SetTimeout(ms);
  return kConnOk;
}

u32 HttpImpl::SetFileLimit(const std::shared_ptr<HttpClient>& client,
                           u64 maxBytes) {
  if (!CheckClient(client)) return kConnErrInvalidClient;
  client->SetFileLimit(maxBytes);
  return kConnOk;
}

u32 HttpImpl::SetReplyTimeout(const std::shared_ptr<HttpClient>& client,
                              u32 ms) {
  if (!CheckClient(client)) return kConnErrInvalidClient;
  client->SetReplyTimeout(ms);
  return kConnOk;
}

u32 HttpImpl::SetContentType(const std::shared_ptr<HttpClient>& client,
                             const std::string& type) {
  if (!CheckClient(client) || !CheckText(type, "content type is empty")) {
    return kConnErrInvalidClient;
  }
  client->SetContentType(type);
  return kConnOk;
}

u32 HttpImpl::SetMaxSendSpeed(const std::shared_ptr<HttpClient>& client,
                              int bytesPerSecond) {
  if (!CheckClient(client)) return kConnErrInvalidClient;
  client->SetMaxSendSpeed(bytesPerSecond);
  return kConnOk;
}

u32 HttpImpl::SetProgressCallback(const std::shared_ptr<HttpClient>& client,
                                  HttpProgressCallback callback) {
  if (!CheckClient(client)) return kConnErrInvalidClient;
  client->SetProgressCallback(std::move(callback));
  return kConnOk;
}

// A reply the check refuses ends the request without a retry, with kConnErrCurlBase plus
// CURLE_RANGE_ERROR.
u32 HttpImpl::SetDownloadReplyCheck(const std::shared_ptr<HttpClient>& client,
                                    DownloadReplyCheck check) {
  if (!CheckClient(client)) return kConnErrInvalidClient;
  client->SetDownloadReplyCheck(std::move(check));
  return kConnOk;
}

u32 HttpImpl::SetUserAgent(const std::shared_ptr<HttpClient>& client,
                           const std::string& agent) {
  if (!CheckClient(client) || !CheckText(agent, "user agent is empty")) {
    return kConnErrInvalidClient;
  }
  client->SetUserAgent(agent);
  return kConnOk;
}

// ---- request-type operations ----

u32 HttpImpl::HttpClientGet(const std::shared_ptr<HttpClient>& client,
                            const std::string& url) {
  if (!CheckClient(client) || !CheckText(url, "url is empty")) {
    return kConnErrInvalidClient;
  }
  return StartRequestOfKind(kGet, client, url, std::string());
}

u32 HttpImpl::HttpClientPost(const std::shared_ptr<HttpClient>& client,
                             const std::string& url, const std::string& body) {
  // The body may not be empty either; such a post is refused before the frequency control counts
  // it.
  if (!CheckClient(client)) return kConnErrInvalidClient;
  if (url.empty() || body.empty()) {
    ENGINE_LOG(MIVOLOG_ERROR, "url or data is empty, url:%s", Loggable(url).c_str());
    return kConnErrInvalidClient;
  }
  return StartRequestOfKind(kPost, client, url, body);
}

// Takes no body: it is made of the parts given to the client with AddMultiDataPart and
// AddMultiFilePart.
u32 HttpImpl::HttpClientPostMultipart(const std::shared_ptr<HttpClient>& client,
                                      const std::string& url) {
  if (!CheckClient(client) || !CheckText(url, "url is empty")) {
    return kConnErrInvalidClient;
  }
  return StartRequestOfKind(kPostMultipart, client, url, std::string());
}

u32 HttpImpl::HttpClientPut(const std::shared_ptr<HttpClient>& client,
                            const std::string& url,
                            const std::string& filePath) {
  if (!CheckClient(client) || !CheckText(url, "[HttpClientPut] url is empty") ||
      !CheckText(filePath, "[HttpClientPut] file_path is empty")) {
    return kConnErrInvalidClient;
  }
  return StartRequestOfKind(kPut, client, url, filePath);
}

u32 HttpImpl::HttpClientDownload(const std::shared_ptr<HttpClient>& client,
                                 const std::string& url,
                                 const std::string& filePath) {
  if (!CheckClient(client) ||
      !CheckText(url, "[HttpClientDownload] url is empty") ||
      !CheckText(filePath, "[HttpClientDownload] file_path is empty")) {
    return kConnErrInvalidClient;
  }
  return StartRequestOfKind(kDownload, client, url, filePath);
}

// Common path of the request-type operations, run inside the caller's set-up: frequency control,
// choice of target, then configuring the client. `argument` is the body of a post and the file
// path of a Put or Download; the other kinds pass it empty.
u32 HttpImpl::StartRequestOfKind(RequestKind kind,
                                 const std::shared_ptr<HttpClient>& client,
                                 const std::string& url,
                                 const std::string& argument) {
  // True for Put and Download, the kinds that keep the caller's URL and do not fill in
  // collectedData->url.
  const bool bodyless = kind == kPut || kind == kDownload;
  CURL* easy = client->handle();
  RequestInfo* request = FindRunning(easy);
  // The client belongs to no running try, for instance because it was kept and used after its try
  // had ended.
  if (!request) {
    if (!bodyless) ENGINE_LOG(MIVOLOG_ERROR, "[HttpClientPost] cannot get requestInfo");
    return kConnErrInvalidClient;
  }
  // The window runs on the monotonic tick: the system clock may be set.
  if (frequency_.ShouldRefuse(url, mivo_tick64())) {
    const char* text =
        kind == kPut        ? "[HttpClientPut] handle: %p, frequence controled: request too many"
        : kind == kDownload ? "[HttpClientDownload] handle: %p, frequence controled: request too many"
                            : "[HttpClientPost] handle: %p, frequence controled: request too many";
    ENGINE_LOG(MIVOLOG_ERROR, text, static_cast<void*>(easy));
    request->context->error = kConnErrFrequenceControlled;
    setupUrl_ = url;  // where a request that waits for room looks for it
    return kConnErrFrequenceControlled;
  }
  // `tried` is raised after the set-up, so it is still 0 throughout the first one. Retries leave
  // the URL of the first try in place, whatever target they go to.
  if (!bodyless && request->tried == 0) request->context->collectedData->url = url;
  std::string target;
  HttpTargetLookup lookup;
  if (!targets_->SetConnectIPAndURL(*request, url, &target, &lookup)) {
    // The target waits for a lookup. The client takes the caller's URL
    // meanwhile, so that its own checks (a file to open, form parts) answer
    // the set-up now.
    const u32 result = ConfigureClient(kind, *client, url, url, argument);
    // Parked only when the client accepted the set-up. StartTry looks for this entry afterwards
    // and, on finding it, starts the lookup instead of the transfer.
    if (result == kConnOk) {
      ParkedTry& parked = parked_[easy];
      parked.kind = kind;
      parked.url = url;
      parked.lookup = lookup;
    }
    setupUrl_ = url;
    return result;
  }
  if (target.empty()) return kConnErrInvalidClient;
  // Put and Download keep the caller's URL: only the address pinning of the
  // target selection applies to them.
  setupUrl_ = bodyless ? url : target;
  return ConfigureClient(kind, *client, url, target, argument);
}

// `url` is the caller's and `target` the one chosen by the target selection. While a lookup is
// pending both are the caller's URL, and ResumeParkedTry sets the target later.
u32 HttpImpl::ConfigureClient(RequestKind kind, HttpClient& client,
                              const std::string& url, const std::string& target,
                              const std::string& argument) {
  switch (kind) {
    case kGet:
      return client.SetURL(target);
    case kPost:
      return client.SetPostData(target, argument.data(), argument.size());
    case kPostMultipart:
      return client.SetMultipartPost(target);
    case kPut:
      return client.Put(url, argument);
    case kDownload:
      return client.Download(url, argument);
  }
  return kConnErrInvalidClient;
}

// ---- lookups ----

void HttpImpl::WaitForLookup(CURL* easy, ParkedTry& parked) {
  // The try is certain to be found: StartTry registered it before calling this.
  const u32 limit = FindRunning(easy)->client->timeoutMs();
  ENGINE_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpCenter::StartRequestInner] handle: %p waits for the "
             "address of %s, limit %u ms",
             static_cast<void*>(easy), parked.lookup.domain.c_str(), limit);
  // Tries that need the same lookup share one: later ones join the list and are resumed by the
  // same answer.
  auto running = lookups_.find(parked.lookup);
  if (running != lookups_.end()) {
    running->second.waiting.push_back(easy);
    return;
  }
  // Tells this lookup from a later one with the same key, so that OnLookupAnswered can ignore an
  // answer that comes after its lookup was given up.
  const u64 id = nextLookupId_++;
  RunningLookup& entry = lookups_[parked.lookup];
  entry.id = id;
  entry.waiting.push_back(easy);
  // A copy, because the job and its answer may outlive the parked try the reference points into.
  const HttpTargetLookup lookup = parked.lookup;
  HttpTargetSelection* targets = targets_.get();
  // Lookup runs on a lookup thread and may block there. It touches none of the engine's maps; the
  // answer is posted to "hc", where the waiting tries are.
  entry.job = lookupThreads_->Post([this, targets, lookup, id] {
    const DNSResult answer = targets->Lookup(lookup);
    PostToTask([this, lookup, id, answer] {
      OnLookupAnswered(lookup, id, answer);
    });
  });
  if (entry.job == 0) {
    // Without a thread the try goes on as if the lookup found nothing:
    // pinned to a backup address, or resolved by libcurl.
    ENGINE_LOG(MIVOLOG_ERROR,
               "[CMivoHttpCenter::StartRequestInner] no lookup thread for %s",
               lookup.domain.c_str());
    // Runs at once and erases both `entry` and the parked try that `parked` refers to, so neither
    // may be used after this call.
    OnLookupAnswered(lookup, id, DNSResult());
  }
}

void HttpImpl::OnLookupAnswered(const HttpTargetLookup& lookup, u64 id,
                                const DNSResult& answer) {
  // Suppose lookup 4 was given up and a later try of the same host started lookup 5: the answer to
  // 4 finds id 5 here and is dropped, and the waiting try gets the answer to 5.
  auto running = lookups_.find(lookup);
  // Dropped with the requests (UnInit) and perhaps started anew since.
  if (running == lookups_.end() || running->second.id != id) return;
  // The list is moved out and the entry erased before a try is resumed. Resuming can end a try and
  // run its finish callback, which may call UnInit and clear lookups_ under the loop.
  const std::vector<CURL*> waiting = std::move(running->second.waiting);
  lookups_.erase(running);
  for (CURL* easy : waiting) ResumeParkedTry(easy, answer);
}

void HttpImpl::ResumeParkedTry(CURL* easy, const DNSResult& answer) {
  auto found = parked_.find(easy);
  // An earlier try of the same list may have led to an UnInit that dropped this one, so its handle
  // may be freed by now and must not be touched.
  if (found == parked_.end()) return;
  // Copied, since the entry is erased next and its values are needed until the end.
  const ParkedTry parked = found->second;
  parked_.erase(found);
  RequestInfo* request = FindRunning(easy);
  if (!request) return;
  HttpClient& client = *request->client;
  // The wait counts against the try's limit.
  const u32 limit = client.timeoutMs();
  // With a limit of 10000 ms and an answer after 3000, libcurl is given the 7000 left, so its
  // limit agrees with the engine's timer. The difference is at least 1 here, which matters because
  // a limit of 0 would mean none.
  if (limit != 0) {
    const u64 waited = mivo_tick64() - parked.setUpTick;
    if (waited >= limit) {
      // The try is no longer in parked_, nor its lookup in lookups_, so this just ends it as timed
      // out.
      EndParkedTry(easy);
      return;
    }
    client.SetTimeout(static_cast<u32>(limit - waited));
  }
  const std::string target =
      targets_->SetConnectIPAndURLWith(*request, parked.url, answer);
  const bool bodyless = parked.kind == kPut || parked.kind == kDownload;
  // The target differs from the URL when the selection moved the try elsewhere. The client has the
  // caller's URL from the set-up, so it is changed only in that case, and the try's record with
  // it.
  if (!bodyless && !target.empty() && target != parked.url) {
    client.SetURL(target);
    request->context->collectedData->tries.back().url = target;
  }
  ENGINE_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpCenter::StartRequestInner] handle: %p, started req: %d "
             "after its lookup, ip: %s",
             static_cast<void*>(easy), static_cast<int>(request->seq),
             client.GetConnectIP().c_str());
  curl_multi_add_handle(multi_, easy);
}

// Reached from the limit timer with the try still parked, and from ResumeParkedTry with the entry
// gone; the second case skips to EndTry.
void HttpImpl::EndParkedTry(CURL* easy) {
  auto found = parked_.find(easy);
  if (found != parked_.end()) {
    const ParkedTry& parked = found->second;
    // A lookup no try waits for any more takes no place another host's
    // needs: one not yet started is dropped, one under way goes on (its
    // answer still fills the DNS front end's cache) but is no longer
    // counted. A later try of the host starts a lookup of its own.
    auto running = lookups_.find(parked.lookup);
    if (running != lookups_.end()) {
      std::vector<CURL*>& waiting = running->second.waiting;
      waiting.erase(std::remove(waiting.begin(), waiting.end(), easy),
                    waiting.end());
      if (waiting.empty()) {
        // Has to come before the erase, as the job's number is in the entry.
        lookupThreads_->LetGo(running->second.job);
        lookups_.erase(running);
      }
    }
    ENGINE_LOG(MIVOLOG_ERROR,
               "[CMivoHttpCenter::StartRequestInner] handle: %p, no address "
               "of %s within the try's limit",
               static_cast<void*>(easy), parked.lookup.domain.c_str());
    // `parked` refers into this entry, so the erase waits until the log line has used it.
    parked_.erase(found);
  }
  // The code is that of a transfer that ran out of time, so the try is recorded, reported to the
  // target selection and retried like one.
  EndTry(easy, CURLE_OPERATION_TIMEDOUT);
  if (needsCleanCacheConnections_) ScheduleCleanCacheCheck();
}

// ---- transfers ----

int HttpImpl::CURLSocketCallback(CURL* easy, curl_socket_t socket, int what,
                                 void* engine, void* socketData) {
  // libcurl takes a plain function, so the engine comes in as the pointer set with
  // CURLMOPT_SOCKETDATA. Returning 0 tells libcurl to go on.
  static_cast<HttpImpl*>(engine)->OnCurlSocket(
      easy, static_cast<int>(socket), what,
      static_cast<HttpSocketWatch*>(socketData));
  return 0;
}

void HttpImpl::OnCurlSocket(CURL* easy, int socket, int what,
                            HttpSocketWatch* watch) {
  (void)watch;
  ENGINE_LOG(MIVOLOG_DEBUG,
             "[CMivoHttpCenter::CURLSocketCallback] handle: %p, socket: %d, action: %s",
             static_cast<void*>(easy), socket, PollActionName(what));
  if (what == CURL_POLL_NONE) return;
  auto it = watches_.find(socket);
  // libcurl is done with the socket. Its pointer to the watch is cleared before the watch is
  // freed, so that it cannot be handed back later for the same descriptor.
  if (what == CURL_POLL_REMOVE) {
    if (it != watches_.end()) {
      curl_multi_assign(multi_, socket, nullptr);
      watches_.erase(it);  // leaves the table
    }
    return;
  }
  // One watch per socket, made when libcurl first shows interest in it. watches_ owns it, and the
  // pointer given to libcurl is merely borrowed.
  if (it == watches_.end()) {
    std::unique_ptr<HttpSocketWatch> created(
        new HttpSocketWatch(this, eventTable_, socket));
    it = watches_.emplace(socket, std::move(created)).first;
    curl_multi_assign(multi_, socket, it->second.get());
  }
  // Also reached for a socket already watched, when libcurl waits for other events or the
  // connection has passed to another handle.
  it->second->Want(easy, what);
}

void HttpImpl::OnSocketEvent(CURL* easy, int socket, int flags) {
  int running = 0;
  // May call back into OnCurlSocket and erase the watch of this very socket, so nothing here may
  // rely on that watch afterwards.
  const CURLMcode r = curl_multi_socket_action(multi_, socket, flags, &running);
  // Finished transfers are not reported by the call itself but left in the message queue, which
  // CheckMultiInfo empties. The test is "<=" because CURLM_CALL_MULTI_PERFORM, which is negative,
  // is not an error.
  if (r <= CURLM_OK) {
    CheckMultiInfo();
  } else if (easy) {
    // FinishHandle checks that the handle still runs, as the failed call may have come after its
    // try had ended.
    FinishHandle(easy, CURLE_FAILED_INIT);
  }
}

int HttpImpl::CURLTimerCallback(CURLM* multi, long timeoutMs, void* engine) {
  (void)multi;
  HttpImpl* self = static_cast<HttpImpl*>(engine);
  // -1 is libcurl's request to drop its timer. A timeout of 0 also goes through the timer instead
  // of being acted on here, because libcurl may not be called again from inside its callback.
  if (timeoutMs == -1) {
    self->KillTimer(kCurlTimerId);
  } else if (timeoutMs >= 0) {
    self->SetTimer(static_cast<unsigned>(timeoutMs), kCurlTimerId, true);
  }
  return 0;
}

void HttpImpl::OnTimer(unsigned id) {
  if (id != kCurlTimerId) {
    auto limit = limitTimers_.find(id);
    // An id that is not found belongs to a try that has ended meanwhile, and is ignored.
    if (limit != limitTimers_.end()) OnTryLimitPassed(limit->second);
    return;
  }
  int running = 0;
  // CURL_SOCKET_TIMEOUT names no socket: it lets libcurl handle whatever is due, including the
  // start of handles just added.
  if (curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running) <=
      CURLM_OK) {
    CheckMultiInfo();
  }
}

void HttpImpl::CheckMultiInfo() {
  int left = 0;
  // Reads multi_ anew on each round: a finish callback run by EndTry may call UnInit, which
  // replaces the multi handle in the middle of this loop.
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message does not survive the removal of its handle.
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    // Comes before EndTry, which may free the client and its handle. The connection itself stays
    // in the multi handle's cache for reuse.
    curl_multi_remove_handle(multi_, easy);
    EndTry(easy, code);
  }
  // A network change is pending; with the last running try gone, the multi handle can now be
  // replaced.
  if (needsCleanCacheConnections_) ScheduleCleanCacheCheck();
}

// Ends a transfer that libcurl has not reported as done, with `code` as its result: one past its
// limit, or one whose socket call failed.
void HttpImpl::FinishHandle(CURL* easy, CURLcode code) {
  // A handle that no longer runs may already be freed.
  if (!FindRunning(easy)) return;
  curl_multi_remove_handle(multi_, easy);
  EndTry(easy, code);
  if (needsCleanCacheConnections_) ScheduleCleanCacheCheck();
}

void HttpImpl::EndTry(CURL* easy, CURLcode code) {
  // First of all, so that the timer cannot fire for a handle that is about to be freed.
  DisarmTryLimit(easy);
  auto it = running_.find(easy);
  if (it == running_.end()) return;
  // Keeps the request alive past the erase, which may drop the last other reference. The entry has
  // to be gone before OnRequestDone, whose finish callback may stop the engine.
  std::shared_ptr<RequestInfo> request = it->second;
  running_.erase(it);
  OnRequestDone(code, request);
}

void HttpImpl::OnRequestDone(CURLcode code,
                             const std::shared_ptr<RequestInfo>& request) {
  // An answer that ran out of time ends like a transfer past SetTimeout.
  if (code == CURLE_ABORTED_BY_CALLBACK && request->client &&
      request->client->ReplyTimedOut()) {
    code = CURLE_OPERATION_TIMEDOUT;
  }
  // The code may still change in the next two steps, so they come before CollectData and
  // UpdateDNSResult, which record and report it as final.
  HttpClient& client = *request->client;
  // A download's last bytes reach the disk only as its file closes: when
  // they fail there, the file did not land whole, and the try failed as a
  // short write during the transfer fails it.
  if (!client.CloseFile() && code == CURLE_OK) code = CURLE_WRITE_ERROR;
  // A download's reply that does not fit the bytes kept (its owner's check
  // refused it) emptied the file: what to fetch instead is the owner's call.
  if (client.ReplyRefused()) code = CURLE_RANGE_ERROR;
  CollectData(code, *request);
  // Told of each try that ends here, also when a retry follows, so that the next choice of a
  // target can take this outcome into account.
  targets_->UpdateDNSResult(static_cast<u32>(code), *request);
  // The range test below relies on unsigned arithmetic: 204 gives 4 and is final, 302 gives 102
  // and 404 gives 204, both retried, and a status under 200 wraps to a huge number and is retried
  // too.
  const u32 status = client.GetResponseCode();
  // Other 2xx statuses, 429 and 416 (a range the file does not reach) are
  // final answers, and so are a body past the client's limit (the same body
  // would come again) and a refused download reply; everything else is
  // worth another try.
  const bool retryable =
      !client.BodyLimitExceeded() && !client.ReplyRefused() &&
      (code != CURLE_OK ||
       (status - 200u >= 100u && status != 429 && status != 416));
  // maxRetryTimes counts the first try as well: 3 allows two retries, while 0 and 1 both mean a
  // single try. An engine that has gone down starts no retry and answers with the result at hand.
  if (initialised_.load() && request->tried < request->options.maxRetryTimes &&
      retryable) {
    RetryHttpRequest(code, request);
    return;
  }
  HttpContext& context = *request->context;
  if (code != CURLE_OK) {
    // A transfer out of time, CURLE_OPERATION_TIMEDOUT or 28, is reported as kConnErrCurlBase +
    // 28. The HTTP status is not filled in on this path.
    context.error = kConnErrCurlBase + static_cast<u32>(code);
  } else {
    context.httpStatus = status;
    if (request->options.needResponseHeaders) {
      context.responseHeaders = std::make_shared<std::string>(client.headerBytes());
    }
    // Only 200 counts as success and carries a body. A 206, for example, is not retried but is
    // reported as kConnErrHttpStatusBase + 206; callers that accept it have to look at httpStatus.
    if (status == 200) {
      context.responseBody = std::make_shared<std::string>(client.bodyBytes());
      context.error = kConnOk;
    } else {
      context.error = kConnErrHttpStatusBase + status;
    }
  }
  RespondOnFinished(request);
}

void HttpImpl::CollectData(CURLcode code, RequestInfo& request) {
  std::vector<HttpTryRecord>& tries = request.context->collectedData->tries;
  // Without a record or a client there is nothing to fill in or to ask.
  if (tries.empty() || !request.client) return;
  HttpTryRecord& rec = tries.back();
  HttpClient& client = *request.client;
  CURL* easy = client.handle();
  rec.endTime = NowMs();
  rec.primaryIp = client.GetPrimaryIP();
  rec.localIp = client.GetLocalIP();
  long localPort = 0;
  if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) == CURLE_OK) {
    rec.localPort = static_cast<u16>(localPort);
  }
  rec.connectIp = client.GetConnectIP();
  // Replaces the URL noted at the start with the one libcurl ended at, which differs after a
  // redirect.
  client.GetEffectiveURL(rec.url);
  // These times all count from the start of the transfer, not from the step before. With
  // connectTime 0.050 and appConnectTime 0.120, the TLS handshake took 0.070 s.
  rec.dnsTime = SecondsInfo(easy, CURLINFO_NAMELOOKUP_TIME_T);
  rec.connectTime = SecondsInfo(easy, CURLINFO_CONNECT_TIME_T);
  rec.appConnectTime =
      BeginsWith(rec.url, "https") ? SecondsInfo(easy, CURLINFO_APPCONNECT_TIME_T) : 0;
  rec.preTransferTime = SecondsInfo(easy, CURLINFO_PRETRANSFER_TIME_T);
  rec.startTransferTime = SecondsInfo(easy, CURLINFO_STARTTRANSFER_TIME_T);
  rec.totalTime = SecondsInfo(easy, CURLINFO_TOTAL_TIME_T);
  rec.uploadSpeed = CountInfo(easy, CURLINFO_SPEED_UPLOAD_T);
  rec.downloadSpeed = CountInfo(easy, CURLINFO_SPEED_DOWNLOAD_T);
  rec.uploadBytes = CountInfo(easy, CURLINFO_SIZE_UPLOAD_T);
  rec.downloadBytes = CountInfo(easy, CURLINFO_SIZE_DOWNLOAD_T);
  rec.uploadContentLength = CountInfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T);
  rec.downloadContentLength = CountInfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T);
  rec.curlCode = static_cast<u32>(code);
  // A failed transfer is recorded with status 0, even if a status line had come in before the
  // failure.
  rec.httpStatus = code == CURLE_OK ? client.GetResponseCode() : 0;
  ENGINE_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpClient::CollectData] handle: %p, force new connection: %s, "
             "local ip: %s, local port: %u, url: %s, ip: %s, status code: %d, "
             "upload speed %.0f bytes/sec, download speed %.0f bytes/sec, upload "
             "bytes %.0f bytes, download bytes %.0f bytes, upload content lenth "
             "%.0f bytes, download content lenth %.0f bytes, dns time: %.3f, "
             "connect time: %.3f, app connect time: %.3f, pre-transfer time: "
             "%.3f, start transfer time: %.3f, total time: %.3f, duration time: "
             "%" PRIu64,
             static_cast<void*>(easy), rec.forceNewConnection ? "true" : "false",
             rec.localIp.c_str(), static_cast<unsigned>(rec.localPort),
             Loggable(rec.url).c_str(), rec.connectIp.c_str(),
             static_cast<int>(rec.httpStatus), rec.uploadSpeed, rec.downloadSpeed,
             rec.uploadBytes, rec.downloadBytes, rec.uploadContentLength,
             rec.downloadContentLength, rec.dnsTime, rec.connectTime,
             rec.appConnectTime, rec.preTransferTime, rec.startTransferTime,
             rec.totalTime, rec.endTime - rec.startTime);
}

void HttpImpl::RetryHttpRequest(CURLcode code,
                                const std::shared_ptr<RequestInfo>& request) {
  const HttpTryRecord& rec = request->context->collectedData->tries.back();
  ENGINE_LOG(MIVOLOG_ERROR,
             "[CMivoHttpCenter::RetryHttpRequest], handle: %p, seq: %u, HTTP CLIENT "
             "ERROR: %u, status code: %u, has tried %d times, url: %s, ip: %s",
             static_cast<void*>(request->client->handle()), request->seq,
             static_cast<u32>(code), rec.httpStatus, static_cast<int>(request->tried),
             Loggable(request->context->collectedData->url).c_str(),
             rec.connectIp.c_str());
  // Goes back through the queue without a delay. The caller's set-up runs again on a new client,
  // so it has to be repeatable, and the frequency control counts it as another try.
  StartRequestInner(request);
}

// The last step of a request. The callback may start requests or call UnInit, so callers take the
// request out of running_ before they come here. The client is null if the engine went down before
// the first try.
void HttpImpl::RespondOnFinished(const std::shared_ptr<RequestInfo>& request) {
  HttpContext& context = *request->context;
  ENGINE_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpCenter::RespondOnFinished], handle: %p, seq: %u, HTTP CLIENT "
             "ERROR: %u, status code: %u, max retry times: %u, has tried Times: %u",
             request->client ? static_cast<void*>(request->client->handle()) : nullptr,
             request->seq, context.error, context.httpStatus,
             request->options.maxRetryTimes, request->tried);
  context.finishTime = NowMs();
  request->finish(request->context);
}

void HttpImpl::DropAllRequests() {
  // Handles have to leave the multi handle before clearing running_ frees them. Parked tries are
  // in this map too though never added, and libcurl ignores the removal of such a handle.
  for (auto& entry : running_) curl_multi_remove_handle(multi_, entry.first);
  running_.clear();
  // Their resumptions find nothing to set up.
  waitingForRoom_.clear();
  // Answers of the lookups still running find nothing to resume.
  for (const auto& entry : limitTimers_) KillTimer(entry.first);
  limitTimers_.clear();
  tryLimits_.clear();
  parked_.clear();
  for (const auto& entry : lookups_) lookupThreads_->LetGo(entry.second.job);
  lookups_.clear();
  // Forgets the recorded tries but keeps the threshold, so a restarted engine begins with an empty
  // window under the same limit.
  frequency_.Clear();
}

void HttpImpl::DropAllSocketWatches() {
  // libcurl's borrowed pointers are cleared before the watches they point to are freed.
  for (auto& entry : watches_) curl_multi_assign(multi_, entry.first, nullptr);
  watches_.clear();
}

// ---- network changes ----

void HttpImpl::OnNetTypeChanged(MivoConnectionNetType type) {
  // Posted, as the monitor may call from a thread of its own while the state concerned belongs to
  // "hc".
  PostToTask([this, type] {
    ENGINE_LOG(MIVOLOG_NOTICE, "net type change: %d", static_cast<int>(type));
    ScheduleCleanCacheCheck();
  });
}

void HttpImpl::ScheduleCleanCacheCheck() {
  // Runs inline on "hc", so at the end of a try the check sees running_ as that try left it.
  base_->GetQueueRunner()->RunOrPost([this] { SetNeedsCleanCacheConnections(); },
                                     task_);
}

void HttpImpl::SetNeedsCleanCacheConnections() {
  // The cached connections cannot go while tries use the multi handle. With two tries running, a
  // network change raises the flag; the end of the first finds one still running and changes
  // nothing; the end of the second finds none, replaces the handle and lowers the flag.
  if (!running_.empty()) {
    if (needsCleanCacheConnections_) return;
    ENGINE_LOG(MIVOLOG_NOTICE,
               "[CMivoHttpCenter::SetNeedsCleanCacheConnections] will FOURCE NEW "
               "CONNECTION for all new req!");
    needsCleanCacheConnections_ = true;
    return;
  }
  ReplaceMultiHandle();
  needsCleanCacheConnections_ = false;
}

// No transfer may be in the handle any more: both callers come here with running_ empty.
void HttpImpl::ReplaceMultiHandle() {
  ENGINE_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpCenter::SetNeedsCleanCacheConnections] CLEANUP MULTI HANDLE %p.",
             static_cast<void*>(multi_));
  // Closing the cached connections must not call back into watches or
  // timers of the old handle.
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION,
                    static_cast<curl_socket_callback>(nullptr));
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION,
                    static_cast<curl_multi_timer_callback>(nullptr));
  DropAllSocketWatches();
  // With the callback unset, libcurl can no longer ask for its timer to be dropped, so a timer of
  // the old handle would go off on the new one.
  KillTimer(kCurlTimerId);
  const CURLMcode r = curl_multi_cleanup(multi_);
  if (r != CURLM_OK) {
    ENGINE_LOG(MIVOLOG_ERROR,
               "[CMivoHttpCenter::SetNeedsCleanCacheConnections] CLEANUP MULTI HANDLE "
               "FAILED %d",
               static_cast<int>(r));
  }
  CreateMultiHandle();
  ENGINE_LOG(MIVOLOG_NOTICE, "[CMivoHttpCenter::SetNeedsCleanCacheConnections] new multi: %p",
             static_cast<void*>(multi_));
}

// ---- client sink ----

void HttpImpl::OnClientProgress(HttpClient*, curl_off_t, curl_off_t, curl_off_t,
                                curl_off_t) {}

// Nothing to do while the reply comes in: OnRequestDone asks the client for the status once the
// try is over.
void HttpImpl::OnClientStatus(HttpClient*, u32) {}

}  // namespace CONNECTION
}  // namespace MIVO
