/*
 * Carries uploads, cancels, access queries and loads through the document service. A public call
 * enters its seq in a mutex-guarded book and posts the work to the queue; there an upload becomes
 * a task that fetches a token, asks for its status by file and, once converting, is polled on
 * timer ticks. Replies are posted back to the same queue and dropped when a Reset or a newer task
 * under the seq has overtaken them. Requests leave the book as they are answered, so Reset answers
 * just those still open. A status or access reply that finds no handler ends its request as
 * failed.
 */
#include "docs/service/mivo_doc_conver_manager.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/service/mivo_conversion_status.h"
#include "docs/service/mivo_service_reply.h"
#include "docs/service/mivo_upload_check.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace {

constexpr int32_t kCancelNoTask = -2;
constexpr int32_t kAccessNoFileId = -2;
// Both numbers are among those that ClassifyStatus takes as final failures, so a file refused
// locally ends like one refused by the service.
constexpr u32 kStatusTooLarge = 256;
constexpr u32 kStatusEmptyFile = 1024;

// The code that ends a request whose reply nobody reads yet: the reply's
// failure code, or -101 when the service accepted the request.
int32_t UnhandledReplyCode(const char* kind, u32 seq, u32 requestSeq,
                           u32 result,
                           const std::shared_ptr<std::string>& body) {
  UTILS::JsonNode document;
  int32_t code = DecodeServiceReply(requestSeq, result, body, &document);
  // Left at 0, the code would tell the application of a success although nobody has used the
  // reply.
  if (code == 0) code = kReplyTransportFailed;
  MIVO_DOCS_LOG(kDocsLogWarning, kLogQuery,
                "no %s reply handler, uSeq = %u, errcode = %d", kind, seq,
                code);
  return code;
}

}  // namespace

MivoDocConverManager::MivoDocConverManager(
    ServiceClientEnv env, std::shared_ptr<DocConverManagerCallback> callbacks)
    : env_(std::move(env)), callbacks_(std::move(callbacks)) {
  // A clock given in `env` is kept. The member must not stay empty, because GetCvtToken calls it
  // for each token request and calling an empty std::function throws.
  if (!env_.wall_seconds) {
    env_.wall_seconds = [] { return static_cast<u64>(mivo_time()); };
  }
}

// The handler is stored without a lock and read when a reply is handled, so it is to be set before
// the first request goes out.
void MivoDocConverManager::SetStatusReplyHandler(StatusReplyHandler handler) {
  status_reply_ = std::move(handler);
}

void MivoDocConverManager::SetAccessReplyHandler(AccessReplyHandler handler) {
  access_reply_ = std::move(handler);
}

void MivoDocConverManager::SetUnreachedLoadHandler(
    UnreachedLoadHandler handler) {
  unreached_load_ = std::move(handler);
}

void MivoDocConverManager::SetUploadCanceler(UploadCanceler canceler) {
  upload_canceler_ = std::move(canceler);
}

// ---- public operations ----

void MivoDocConverManager::UploadDocument(u32 seq, int32_t renderType,
                                          const std::string& path) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "uSeq = %u, filepath = %s", seq,
                path.c_str());
  // Booked before the work is posted: a Reset that comes in between finds the upload and answers
  // it, and Admit then sees that it is no longer tracked and does nothing.
  Track(seq, RequestKind::kUpload, Query_FileInfo);
  // A posted step must not keep the manager alive; one that outlives it finds nothing to lock and
  // ends. This needs a manager that is owned by a shared_ptr.
  std::weak_ptr<MivoDocConverManager> weak = shared_from_this();
  env_.post([weak, seq, renderType, path] {
    if (auto self = weak.lock()) self->Admit(seq, renderType, path);
  }, 0);
}

void MivoDocConverManager::Cancel(u32 cancelSeq, u32 convertSeq) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "uSeq = %u", cancelSeq);
  // The cancel has a seq and an entry of its own. The upload it aims at keeps its entry until
  // CancelTask or the cancel's reply removes it.
  Track(cancelSeq, RequestKind::kCancel, Query_FileInfo);
  std::weak_ptr<MivoDocConverManager> weak = shared_from_this();
  env_.post([weak, cancelSeq, convertSeq] {
    if (auto self = weak.lock()) self->CancelTask(cancelSeq, convertSeq);
  }, 0);
}

void MivoDocConverManager::QueryDocsInfo(u32 seq, const std::string& fileId,
                                         ExcuteAction action,
                                         const std::string& authKey,
                                         const std::string& extra) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery, "uSeq = %u, fileId = %s", seq,
                fileId.c_str());
  // Normalised here as well as in the posted step, so that a Reset reports a dropped query through
  // the same callback as a failed one.
  Track(seq, RequestKind::kAccess, NormalizeAction(action));
  std::weak_ptr<MivoDocConverManager> weak = shared_from_this();
  env_.post([weak, seq, fileId, action, authKey, extra] {
    if (auto self = weak.lock()) {
      self->DispatchAccess(seq, fileId, NormalizeAction(action), authKey,
                           extra);
    }
  }, 0);
}

void MivoDocConverManager::LoadDocument(u32 seq, const std::string& fileId,
                                        const std::string& authKey) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "uSeq = %u, fileId = %s", seq,
                fileId.c_str());
  // The posted step may choose Get_ConvertInfo_Token instead; the entry need not follow, since
  // ReportActionFailure answers both through OnLoad.
  Track(seq, RequestKind::kAccess, Get_ConvertInfo);
  std::weak_ptr<MivoDocConverManager> weak = shared_from_this();
  env_.post([weak, seq, fileId, authKey] {
    auto self = weak.lock();
    if (!self) return;
    // A cached token goes straight to the page list; a fresh one is
    // fetched first.
    self->DispatchAccess(seq, fileId,
                         self->token_.IsValid() ? Get_ConvertInfo_Token
                                                : Get_ConvertInfo,
                         authKey, std::string());
  }, 0);
}

// The timer goes first, while the other members still exist, and its destructor waits for the
// timer thread. A tick running just then uses its own copies of `weak` and `post`, nothing of the
// manager.
MivoDocConverManager::~MivoDocConverManager() { poll_timer_.reset(); }

// A failed start is not reported from here, as OnTaskConverting tries again before it relies on
// the timer.
void MivoDocConverManager::Init() { EnsurePollTimer(); }

bool MivoDocConverManager::EnsurePollTimer() {
  if (poll_timer_) return true;
  // Unlike shared_from_this, this does not throw when no shared_ptr owns the manager; the ticks
  // would then find nothing to lock.
  std::weak_ptr<MivoDocConverManager> weak = weak_from_this();
  // Copied for the timer thread, which must not reach into the manager to find the queue.
  auto post = env_.post;
  try {
    // Runs on "QueryConvertStatus": hand the pass to "docs_mt".
    poll_timer_ = std::make_unique<ConvertPollTimer>([weak, post] {
      post([weak] {
        if (auto self = weak.lock()) self->PollPass();
      }, 0);
    });
  } catch (const std::runtime_error& error) {
    // Tried again by the next conversion that needs it.
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "timer thread start failed: %s",
                  error.what());
    return false;
  }
  return true;
}

bool MivoDocConverManager::IsPollTimerRunning() const {
  return poll_timer_ && poll_timer_->IsRunning();
}

bool MivoDocConverManager::OnTaskConverting(u32 seq, const std::string& taskId,
                                            u32 intervalMs) {
  ConvertTask* task = FindTask(seq);
  // A task that has ended is no failure. False is kept for a timer that cannot start, which the
  // caller must answer by ending the task.
  if (!task) return true;
  // Without the timer nothing would ever poll it: the task ends here.
  if (!EnsurePollTimer()) return false;
  task->state = kConvertTaskConverting;
  task->task_id = taskId;
  // One period serves all tasks and the latest call sets it: after 5000 from one task and 0 from
  // another, the polls come every 2000 ms.
  poll_interval_ms_ = intervalMs != 0 ? intervalMs : kDefaultPollIntervalMs;
  SetPollReady(seq);
  // A running timer is left alone and takes the new period at the next pass. Armed anew by each
  // conversion, it could be put off again and again.
  if (!poll_timer_->IsRunning()) poll_timer_->Start(poll_interval_ms_);
  return true;
}

void MivoDocConverManager::SetPollReady(u32 seq) {
  ConvertTask* task = FindTask(seq);
  if (!task) return;
  // The mutex is for the flag. The lookup before it needs none, because tasks come and go only on
  // "docs_mt".
  std::lock_guard<std::mutex> hold(task_map_mutex_);
  task->poll_ready = true;
}

void MivoDocConverManager::PollPass() {
  // Only a tick of the timer runs a pass, so the timer exists.
  if (!seq_map_.empty() && poll_timer_) poll_timer_->Start(poll_interval_ms_);
  std::lock_guard<std::mutex> hold(task_map_mutex_);
  // Nothing in the loop may remove a task, or the iterator would break. A poll that cannot be sent
  // keeps to this, as its failure comes back as a posted reply. The mutex is held for the whole
  // pass.
  for (const auto& entry : seq_map_) QueryStatusByTask(entry.first);
}

// The caller must hold task_map_mutex_, as PollPass and AskAgain do; it is not taken here. A task
// that is missing, not ready or being cancelled is skipped.
u32 MivoDocConverManager::QueryStatusByTask(u32 seq) {
  ConvertTask* task = FindTask(seq);
  if (!task || !task->poll_ready || task->cancelling) {
    return static_cast<u32>(-1);
  }
  // Cleared before sending, so that a slow answer is not overtaken by a second poll: the task sits
  // out the ticks until something marks it ready again.
  task->poll_ready = false;
  const RequestParams params = QueryStatusByTaskParams(env_.identity(), task);
  HttpRequestFinish finish = TaskReply(
      seq, [seq](MivoDocConverManager* self, u32 requestSeq, u32 result,
            std::shared_ptr<std::string> body) {
        if (self->status_reply_) {
          self->status_reply_(seq, true, requestSeq, result, body);
        } else {
          self->EndUnhandledStatus(seq, true, requestSeq, result, body);
        }
      });
  return Send(params, kPathQueryStatus, finish);
}

// True means that the failure is taken care of and the request will be asked again, so the caller
// must report nothing. False leaves it to the caller to end the task.
bool MivoDocConverManager::RetryFailedTaskRequest(u32 seq,
                                                  TaskRequest request,
                                                  u32 result, int32_t code) {
  ConvertTask* task = FindTask(seq);
  // Ended meanwhile, or its cancel's reply ends it: reported as before.
  if (!task || task->cancelling) return false;
  // Two refusals in a row end the matter: the first fetches a new token, the second finds
  // token_renewed set. TaskRequestAnswered clears the mark, so a token that expires much later is
  // renewed again.
  if (code == kDocTokenRefused) {
    // A token just issued for this task and refused again: the service's
    // word on it, not its forgetting.
    if (task->token_renewed) return false;
    MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery,
                  "token refused, asking a new one, uSeq = %u", seq);
    if (request == TaskRequest::kPoll) {
      // No poll with the refused token while the new one is fetched.
      std::lock_guard<std::mutex> hold(task_map_mutex_);
      task->poll_ready = false;
    }
    // The refused request travels along, so that the same question is asked once the new token is
    // there. TaskReply drops the answer if another task has taken the seq by then.
    GetCvtToken(seq, TaskReply(seq, [seq, request](
                                        MivoDocConverManager* self,
                                        u32 requestSeq, u32 result,
                                        std::shared_ptr<std::string> body) {
      self->OnRespRenewedToken(seq, request, requestSeq, result,
                               std::move(body));
    }));
    return true;
  }
  return RideThroughPassingFailure(seq, task, request, result);
}

void MivoDocConverManager::PollByFileLater(u32 seq) {
  ConvertTask* task = FindTask(seq);
  if (!task) return;
  // From here on ServiceRequestOf names a different request for this task's failures, and
  // EndFailedStatusQuery reports them as those of a poll.
  task->polls_by_file = true;
  // The wait is a delayed post and not the timer: the query goes out one period from now, whatever
  // the ticks do.
  QueryStatusByFile(seq, poll_interval_ms_);
}

ServiceRequest MivoDocConverManager::ServiceRequestOf(TaskRequest request,
                                                      const ConvertTask& task) {
  switch (request) {
    case TaskRequest::kStatusByFile:
      return task.polls_by_file ? ServiceRequest::kStatusByFileWhileConverting
                                : ServiceRequest::kFirstStatusQuery;
    case TaskRequest::kPoll:
      return ServiceRequest::kPoll;
    // Leaves the switch for the shared return below. Without a default label a compiler can warn
    // when a new TaskRequest is not handled here.
    case TaskRequest::kConvert:
      break;
  }
  return ServiceRequest::kConvert;
}

// True when the same request has been scheduled again, false when nothing has been. The order of
// the conditions matters: KeepTryingThroughFailure counts the failure and may start the row, so it
// comes last, for failures that may be asked again at all.
bool MivoDocConverManager::RideThroughPassingFailure(u32 seq,
                                                     ConvertTask* task,
                                                     TaskRequest request,
                                                     u32 result) {
  // The service holds the file and converts it (it said so, or took the
  // upload): a network gone for a while, or a service restarting, costs no
  // conversion.
  if (!IsPassingTransportFailure(result) ||
      RuleForPassingFailure(ServiceRequestOf(request, *task)) !=
          PassingFailureRule::kAskAgainWithinBound ||
      !KeepTryingThroughFailure(seq, task)) {
    return false;
  }
  const u32 wait = WaitBeforeAskingAgain(*task);
  // WaitBeforeAskingAgain does not go below the period, so a difference means that the service
  // asked for a longer wait.
  if (wait != poll_interval_ms_) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogQuery,
                  "uSeq = %u, the service asked to wait %u ms, asked again "
                  "after %u ms",
                  seq, reply_wait_ms_, wait);
  }
  switch (request) {
    case TaskRequest::kPoll:
      // The next tick (after the wait asked for) polls again.
      if (wait > poll_interval_ms_) {
        {
          // Its reply made it ready for the next tick already.
          std::lock_guard<std::mutex> hold(task_map_mutex_);
          task->poll_ready = false;
        }
        // The mark is set after the wait and the poll leaves with the next tick after that, so the
        // real pause is somewhat longer than `wait`.
        SetPollReadyLater(seq, wait);
      } else {
        // No arming is needed here: PollPass starts the timer again as long as tasks remain.
        SetPollReady(seq);
      }
      break;
    case TaskRequest::kStatusByFile:
      QueryStatusByFile(seq, wait);
      break;
    case TaskRequest::kConvert:
      RequestConvertDocumentLater(seq, wait);
      break;
  }
  return true;
}

// The result lies between the poll period and what is left of the failure limit. With a period of
// 2000 ms and 20000 asked for, a task failing for 50000 of its 60000 ms waits 10000; at 59000 only
// 1000 are left and it waits the 2000 of the period. KeepTryingThroughFailure must have run
// before, as it sets failing_since_ms.
u32 MivoDocConverManager::WaitBeforeAskingAgain(
    const ConvertTask& task) const {
  const u64 failing = mivo_tick64() - task.failing_since_ms;
  // The tick is read anew and may have passed the limit since the last check; an unsigned
  // difference would then wrap to a huge wait.
  const u64 left =
      failing < kPollFailureLimitMs ? kPollFailureLimitMs - failing : 0;
  // The service's own word on when it can answer, as far as the bound
  // reaches: asked sooner, a busy service only answers busy again.
  return static_cast<u32>(std::max<u64>(
      poll_interval_ms_, std::min<u64>(reply_wait_ms_, left)));
}

void MivoDocConverManager::SetPollReadyLater(u32 seq, u32 delayMs) {
  RunForTaskLater(seq, delayMs,
                  [seq](MivoDocConverManager* self) { self->SetPollReady(seq); });
}

// Runs `step` on the queue after the delay, provided the same task is still there. The generation
// stops steps from before a Reset, the instance id those of an earlier task under the same seq.
// Without a task now, nothing is posted.
void MivoDocConverManager::RunForTaskLater(
    u32 seq, u32 delayMs, std::function<void(MivoDocConverManager*)> step) {
  const ConvertTask* task = FindTask(seq);
  if (!task) return;
  std::weak_ptr<MivoDocConverManager> weak = shared_from_this();
  const u32 generation = generation_;
  // Only the number is carried along. The task may be gone when the delay ends, so a pointer to it
  // must not be kept.
  const u64 instanceId = task->instance_id;
  env_.post([weak, generation, seq, instanceId, step = std::move(step)] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    // Ended meanwhile (cancelled, or a new upload under the seq): its
    // answer has been given.
    const ConvertTask* current = self->FindTask(seq);
    if (!current || current->instance_id != instanceId) return;
    step(self.get());
  }, delayMs);
}

bool MivoDocConverManager::KeepTryingThroughFailure(u32 seq,
                                                    ConvertTask* task) {
  const u64 now = mivo_tick64();
  // The first failure of a row starts the clock, so it has lasted 0 ms and is asked again. With
  // failures at ticks 5000, 30000 and 65001 the third has lasted 60001 ms and ends the row.
  if (task->retry_count++ == 0) task->failing_since_ms = now;
  const u64 failing = now - task->failing_since_ms;
  // Time decides, not the count: exactly 60000 ms is still within the limit, and retry_count
  // serves to spot the first failure and for the log.
  if (failing > kPollFailureLimitMs) {
    MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                  "requests of uSeq = %u failed %d times in %llu ms, given up",
                  seq, task->retry_count,
                  static_cast<unsigned long long>(failing));  // NOLINT
    return false;
  }
  MIVO_DOCS_LOG(kDocsLogWarning, kLogQuery,
                "request of uSeq = %u failed (%d in a row), asked again", seq,
                task->retry_count);
  return true;
}

// Belongs to each answer of the service for the task. Without it, failures hours apart would count
// as one row and the first new one would already exceed the limit.
void MivoDocConverManager::TaskRequestAnswered(u32 seq) {
  ConvertTask* task = FindTask(seq);
  if (!task) return;
  task->retry_count = 0;
  task->failing_since_ms = 0;
  task->token_renewed = false;
}

void MivoDocConverManager::OnRespRenewedToken(
    u32 seq, TaskRequest request, u32 requestSeq, u32 result,
    std::shared_ptr<std::string> body) {
  ConvertTask* task = FindTask(seq);
  // Ended or cancelled meanwhile: that end has answered it.
  if (!task || task->cancelling) return;
  const DocTokenReply reply = ReadDocTokenReply(requestSeq, result, body);
  if (reply.code == 0) {
    // Kept in two places: the cache serves later access queries and loads, the task's copy its own
    // requests.
    token_.Store(reply.token);
    task->doc_token = reply.token;
    // Set before the request is asked again, because a second refusal has to find it.
    task->token_renewed = true;
    AskAgain(seq, request);
    return;
  }
  // Asked again later with the refused token, which asks for a new one
  // again.
  if (RideThroughPassingFailure(seq, task, request, result)) return;
  // The code of the token step is reported as the failure of the request that needed the token,
  // through that request's callback.
  EndFailedTaskRequest(seq, request, reply.code);
}

void MivoDocConverManager::AskAgain(u32 seq, TaskRequest request) {
  switch (request) {
    case TaskRequest::kStatusByFile:
      QueryStatusByFile(seq, 0);
      return;
    case TaskRequest::kPoll: {
      ConvertTask* task = FindTask(seq);
      if (!task) return;
      // QueryStatusByTask expects the mutex held and the flag set. Both are done here, so the poll
      // goes out at once and not with the next tick.
      std::lock_guard<std::mutex> hold(task_map_mutex_);
      task->poll_ready = true;
      QueryStatusByTask(seq);
      return;
    }
    case TaskRequest::kConvert:
      RequestConvertDocument(seq);
      return;
  }
}

void MivoDocConverManager::RequestConvertDocumentLater(u32 seq, u32 delayMs) {
  RunForTaskLater(seq, delayMs, [seq](MivoDocConverManager* self) {
    self->RequestConvertDocument(seq);
  });
}

void MivoDocConverManager::EndFailedTaskRequest(u32 seq, TaskRequest request,
                                                int32_t code) {
  if (request != TaskRequest::kConvert) {
    EndFailedStatusQuery(seq, request == TaskRequest::kPoll, code);
    return;
  }
  UploadTaskRemove(seq);
  MivoDocsConvertInfo info;
  // Cleared as a whole, so that the text fields read as empty and the status as 0; the code alone
  // tells the failure.
  memset(&info, 0, sizeof(info));
  if (callbacks_->OnConvertStatus) {
    callbacks_->OnConvertStatus(seq, code, &info);
  }
}

void MivoDocConverManager::EndFailedStatusQuery(u32 seq, bool isPoll,
                                                int32_t code) {
  // A query by file after a status 4 is the task's poll, and its failure
  // is reported as a poll's, after the status it follows.
  const ConvertTask* task = FindTask(seq);
  // Read before UploadTaskRemove, which drops the task and the flag with it.
  if (task && task->polls_by_file) isPoll = true;
  // Ended before it is answered: a shutdown from the callback finds nothing
  // of it left to answer again.
  UploadTaskRemove(seq);
  if (isPoll) {
    MivoDocsConvertInfo info;
    memset(&info, 0, sizeof(info));
    if (callbacks_->OnConvertStatus) {
      callbacks_->OnConvertStatus(seq, code, &info);
    }
  } else if (callbacks_->OnUploading) {
    callbacks_->OnUploading(seq, code, 0, 1, 1, std::string());
  }
}

void MivoDocConverManager::Reset() {
  std::map<u32, Outstanding> dropped;
  {
    std::lock_guard<std::mutex> hold(outstanding_mutex_);
    // Taken out under the lock and answered outside it: a callback that starts a new request comes
    // back through Track, which takes the same mutex.
    dropped.swap(outstanding_);
  }
  // Replies still out belong to requests answered here.
  ++generation_;
  // Ids of the tasks made so far lie below the floor. With 7 as the next id, a reply for task 6 is
  // refused and one for task 7 accepted.
  reset_floor_ = next_instance_id_;
  if (!dropped.empty()) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "answering %zu dropped requests",
                  dropped.size());
  }
  // Answered before the tasks go, so an upload's answer carries its hash.
  for (const auto& entry : dropped) AnswerDropped(entry.first, entry.second);
  seq_map_.clear();
  token_.Clear();
  // Waiting uploads have entries in the book as well, so they were answered above and can simply
  // be forgotten here.
  pending_uploads_.clear();
}

size_t MivoDocConverManager::OutstandingCount() {
  std::lock_guard<std::mutex> hold(outstanding_mutex_);
  // Counts waiting uploads, cancels and access queries too, not just the tasks in seq_map_.
  return outstanding_.size();
}

void MivoDocConverManager::Track(u32 seq, RequestKind kind,
                                 ExcuteAction action) {
  std::lock_guard<std::mutex> hold(outstanding_mutex_);
  // One entry per seq: a second request under an open seq replaces the first. A waiting upload
  // passes here again when its turn comes and writes the same values.
  outstanding_[seq] = Outstanding{kind, action};
}

// The result tells whether the entry was still there. OnRespAccess and AnswerUnreachedLoad answer
// only then, which keeps a request from being answered twice.
bool MivoDocConverManager::Untrack(u32 seq) {
  std::lock_guard<std::mutex> hold(outstanding_mutex_);
  return outstanding_.erase(seq) != 0;
}

bool MivoDocConverManager::IsTracked(u32 seq) {
  std::lock_guard<std::mutex> hold(outstanding_mutex_);
  return outstanding_.count(seq) != 0;
}

void MivoDocConverManager::AnswerDropped(u32 seq,
                                         const Outstanding& request) {
  switch (request.kind) {
    case RequestKind::kUpload: {
      const ConvertTask* task = FindTask(seq);
      Uploading(seq, kMivoDocsRequestDropped,
                task ? task->file_hash : std::string());
      break;
    }
    case RequestKind::kAccess:
      // The action kept by Track picks the callback, since an access query leaves no task behind
      // to ask.
      ReportActionFailure(seq, request.action, kMivoDocsRequestDropped);
      break;
    case RequestKind::kCancel:
      // Its task is dropped with the others: the cancel has happened.
      CancelDone(seq, 0);
      break;
  }
}

void MivoDocConverManager::CancelDone(u32 cancelSeq, int32_t code) {
  // Out of the book before the callback, so that a Reset made from there does not answer the
  // cancel again.
  Untrack(cancelSeq);
  if (callbacks_->OnCancelUpload) callbacks_->OnCancelUpload(cancelSeq, code);
}

void MivoDocConverManager::EndUnhandledStatus(
    u32 seq, bool isPoll, u32 requestSeq, u32 result,
    const std::shared_ptr<std::string>& body) {
  const int32_t code =
      UnhandledReplyCode("status", seq, requestSeq, result, body);
  // The task ends with its request, because without a handler nothing would carry it further. Its
  // room may go to a waiting upload.
  UploadTaskRemove(seq);
  if (isPoll) {
    MivoDocsConvertInfo info;
    memset(&info, 0, sizeof(info));
    if (callbacks_->OnConvertStatus) callbacks_->OnConvertStatus(seq, code, &info);
  } else {
    Uploading(seq, code, std::string());
  }
}

void MivoDocConverManager::EndUnhandledAccess(u32 seq, ExcuteAction action,
                                              int32_t code) {
  if (code == 0) code = kReplyTransportFailed;
  MIVO_DOCS_LOG(kDocsLogWarning, kLogQuery,
                "no access reply handler, uSeq = %u, errcode = %d", seq, code);
  ReportActionFailure(seq, action, code);
}

// The pointer is borrowed from the map. It must not be used after UploadTaskRemove for the seq,
// nor be kept for a later step on the queue.
const ConvertTask* MivoDocConverManager::FindTask(u32 seq) const {
  auto found = seq_map_.find(seq);
  return found == seq_map_.end() ? nullptr : found->second.get();
}

ConvertTask* MivoDocConverManager::FindTask(u32 seq) {
  auto found = seq_map_.find(seq);
  return found == seq_map_.end() ? nullptr : found->second.get();
}

// ---- requests ----

HttpRequestFinish MivoDocConverManager::Reply(ReplyHandler handler) {
  std::weak_ptr<MivoDocConverManager> weak = shared_from_this();
  auto post = env_.post;
  // Taken when the request is made. Reset raises the counter, so the reply to an older request no
  // longer matches and is dropped.
  const u32 generation = generation_;
  return [weak, post, handler, generation](u32 requestSeq, u32 result,
                                           std::shared_ptr<std::string> body,
                                           u32 waitMs) {
    // Until this step runs on the queue, the reply works with its own copies and leaves the
    // manager alone.
    post([weak, handler, generation, requestSeq, result, body, waitMs] {
      auto self = weak.lock();
      if (!self || self->generation_ != generation) return;
      // Valid only while the handler runs: WaitBeforeAskingAgain reads it there. It goes back to 0
      // afterwards, so that a later step does not follow the wish of an old reply.
      self->reply_wait_ms_ = waitMs;
      handler(self.get(), requestSeq, result, body);
      self->reply_wait_ms_ = 0;
    }, 0);
  };
}

HttpRequestFinish MivoDocConverManager::TaskReply(u32 seq,
                                                  ReplyHandler handler) {
  const ConvertTask* task = FindTask(seq);
  // The id is read now, so the task must be in seq_map_ before its request is made, as
  // BuildConvertTask sees to.
  const u64 instanceId = task ? task->instance_id : 0;
  return Reply([seq, instanceId, handler](MivoDocConverManager* self,
                                          u32 requestSeq, u32 result,
                                          std::shared_ptr<std::string> body) {
    if (!self->IsCurrentReply(seq, instanceId)) {
      MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery,
                    "seq: %u, reply of an earlier task of uSeq = %u dropped",
                    requestSeq, seq);
      return;
    }
    handler(self, requestSeq, result, std::move(body));
  });
}

bool MivoDocConverManager::IsCurrentReply(u32 seq, u64 instanceId) const {
  // Comes first because Reset empties the map: with the task gone, the test below would let the
  // old reply through.
  if (instanceId < reset_floor_) return false;
  const ConvertTask* task = FindTask(seq);
  // A seq without a task passes, and the handler decides what that means. If task 8 asked under a
  // seq that task 9 holds now, the ids differ and the reply is dropped.
  return task == nullptr || task->instance_id == instanceId;
}

u32 MivoDocConverManager::HttpRequest(const RequestParams& params,
                                      const std::string& path,
                                      HttpRequestFinish finish) {
  const mivo::strutf8 body = BuildReqBody(params, false, DocServiceBodyType);
  const std::string url = env_.service_url(path);
  // Bodies carry the signature and the token: only their length is logged.
  if (!IsUsableServiceUrl(url) || body.length() == 0) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "invalid get url: %s, or lost request params: %u",
                  url.c_str(), body.length());
    // `finish` has not been called at this point; Send makes a failed reply out of this value.
    return kHttpRequestRefused;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "content: %u", body.length());
  return env_.http_post(url, std::string(body.c_str(), body.length()),
                        std::move(finish));
}

u32 MivoDocConverManager::Send(const RequestParams& params,
                               const std::string& path,
                               HttpRequestFinish finish) {
  // `finish` is passed as a copy, since it may be needed again just below.
  const u32 started = HttpRequest(params, path, finish);
  if (started == 0 || started == kHttpRequestRefused) {
    // A request that did not start still gets its reply, through the same handler as a failure on
    // the way. A `finish` made by Reply only posts, so the handler runs after the caller is done
    // and not in the middle of it.
    finish(0, kTransportNotSent, nullptr, 0);
  }
  return started;
}

void MivoDocConverManager::GetCvtToken(u32 seq, HttpRequestFinish finish) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery, "uSeq = %u", seq);
  // The returned value can be ignored, as a token request that was not sent also answers through
  // `finish`.
  Send(TokenRequestParams(env_.identity(), env_.wall_seconds()),
       kPathGetToken, std::move(finish));
}

u32 MivoDocConverManager::QueryStatusByFile(u32 seq, u32 delayMs) {
  // Built at once even for a delayed query, which therefore carries what the task holds now and
  // not what it holds when the delay ends.
  const RequestParams params =
      QueryStatusByFileParams(env_.identity(), FindTask(seq));
  HttpRequestFinish finish = TaskReply(
      seq, [seq](MivoDocConverManager* self, u32 requestSeq, u32 result,
            std::shared_ptr<std::string> body) {
        if (self->status_reply_) {
          self->status_reply_(seq, false, requestSeq, result, body);
        } else {
          self->EndUnhandledStatus(seq, false, requestSeq, result, body);
        }
      });
  if (delayMs != 0) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery, "delay:%u  run", delayMs);
    // Goes through RunForTaskLater, so a task that ends during the delay sends no query.
    RunForTaskLater(seq, delayMs, [params, finish](MivoDocConverManager* self) {
      self->Send(params, kPathQueryStatus, finish);
    });
    // Here 0 says that the query is scheduled and has no request number yet; it is not a refusal.
    return 0;
  }
  return Send(params, kPathQueryStatus, finish);
}

// ---- uploads ----

void MivoDocConverManager::Admit(u32 seq, int32_t renderType,
                                 const std::string& path) {
  if (!IsTracked(seq)) return;  // answered by a shutdown meanwhile
  if (seq_map_.size() >= kMaxConvertTasks) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                  "SeqMap size:%zu, the new upload_seq:%u", seq_map_.size(),
                  seq);
    // The upload stays in the book while it waits, so a Reset answers it and CancelTask can find
    // it in this list. UploadTaskRemove starts it once there is room.
    pending_uploads_.push_back({seq, renderType, path});
    return;
  }
  const int32_t code = BuildConvertTask(seq, renderType, path);
  if (code == 0) return;
  // Needed although nothing was sent: BuildConvertTask enters the task in the map before it looks
  // at the file.
  UploadTaskRemove(seq);
  if (code == kUploadTooLarge) {
    // This refusal and the next one reach the application as a status, 256 or 1024, with code 0;
    // other codes go out through OnUploading.
    ConvertStatus(seq, kStatusTooLarge);
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "size too big");
  } else if (code == kUploadUnreadable) {
    ConvertStatus(seq, kStatusEmptyFile);
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "0 size");
  } else {
    Uploading(seq, code, std::string());
  }
}

int32_t MivoDocConverManager::BuildConvertTask(u32 seq, int32_t renderType,
                                               const std::string& path) {
  auto task = std::make_shared<ConvertTask>();
  // Ids only grow, so two tasks under one seq differ. IsCurrentReply and the floor set by Reset
  // rely on it.
  task->instance_id = next_instance_id_++;
  // Entered before the token is asked for, because TaskReply looks up the instance id here. A task
  // already under the seq is replaced, and its late replies then fail the id test.
  seq_map_[seq] = task;
  const int32_t code =
      PrepareConvertTask(path, renderType, env_.size_limit,
                         env_.high_definition && env_.high_definition(),
                         task.get());
  if (code != 0) return code;
  // Uploads always ask for a fresh token.
  GetCvtToken(seq, TaskReply(seq, [seq](MivoDocConverManager* self,
                                         u32 requestSeq, u32 result,
                                         std::shared_ptr<std::string> body) {
    self->OnRespGetCvtToken(seq, requestSeq, result, std::move(body));
  }));
  // Says that the task has started, no more: a token request that fails, even one that was not
  // sent, is reported by its reply.
  return 0;
}

void MivoDocConverManager::UploadTaskRemove(u32 seq) {
  Untrack(seq);
  // Ended already (its failure was answered before its upload task said
  // so): the room it left has been given.
  if (seq_map_.erase(seq) == 0) return;
  // Each removal starts at most one waiting upload, and only once the map has shrunk to
  // kAdmitWhenAtMost.
  if (seq_map_.size() > kAdmitWhenAtMost || pending_uploads_.empty()) return;
  // A copy, because the erase below destroys the element; the front is the upload that has waited
  // longest.
  const PendingUpload next = pending_uploads_.front();
  pending_uploads_.erase(pending_uploads_.begin());
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                "SeqMap size:%zu, the finsh seq:%u, the new upload_seq:%u",
                seq_map_.size(), seq, next.seq);
  // Uses the public entry, so the upload is posted and Admit checks the room again. Should the map
  // be full by then, it goes to the end of the list.
  UploadDocument(next.seq, next.render_type, next.path);
}

void MivoDocConverManager::CancelTask(u32 cancelSeq, u32 convertSeq) {
  if (!IsTracked(cancelSeq)) return;  // answered by a shutdown meanwhile
  // The waiting list is searched first: an upload in it has no task yet and would be taken for an
  // unknown seq below.
  auto waiting = std::find_if(
      pending_uploads_.begin(), pending_uploads_.end(),
      [convertSeq](const PendingUpload& p) { return p.seq == convertSeq; });
  if (waiting != pending_uploads_.end()) {
    // Not admitted yet: it simply never starts.
    pending_uploads_.erase(waiting);
    // Only the cancel gets an answer; the upload leaves the book without a callback of its own.
    Untrack(convertSeq);
    CancelDone(cancelSeq, 0);
    return;
  }
  ConvertTask* task = FindTask(convertSeq);
  if (!task) {
    CancelDone(cancelSeq, kCancelNoTask);
    return;
  }
  // The service is at work on this one and must be told, so the cancel is answered when the reply
  // to that request comes.
  if (task->state == kConvertTaskConverting) {
    // No poll goes out for it from now on; one in flight may still answer.
    {
      std::lock_guard<std::mutex> hold(task_map_mutex_);
      task->cancelling = true;
      task->poll_ready = false;
    }
    // Kept because the seq may belong to a new upload when the reply arrives, and that one must
    // not be removed.
    const u64 instanceId = task->instance_id;
    // Built with Reply and not TaskReply: the cancel needs its answer even when a newer task holds
    // the seq, and TaskReply would drop it.
    Send(CancelRequestParams(env_.identity(), task), kPathCancel,
         Reply([cancelSeq, convertSeq, instanceId](
                   MivoDocConverManager* self, u32 requestSeq, u32 result,
                   std::shared_ptr<std::string> body) {
           self->OnRespCancel(cancelSeq, convertSeq, instanceId, requestSeq,
                              result, std::move(body));
         }));
    return;
  }
  if (task->state == kConvertTaskUploading && upload_canceler_) {
    // Called before the removal below, which drops the task together with its hash.
    upload_canceler_(task->file_hash);
  }
  UploadTaskRemove(convertSeq);
  CancelDone(cancelSeq, 0);
}

// ---- access queries and loads ----

void MivoDocConverManager::DispatchAccess(u32 seq, const std::string& fileId,
                                          ExcuteAction action,
                                          const std::string& authKey,
                                          const std::string& extra) {
  if (!IsTracked(seq)) return;  // answered by a shutdown meanwhile
  if (token_.IsValid()) {
    // The last argument marks the token as a cached one, which lets OnRespAccess fetch a new one
    // if the service refuses it.
    QueryDocCvtInfo(seq, 0, token_.token(), fileId, action, authKey, extra,
                    false);
    return;
  }
  GetAccessToken(seq, fileId, action, authKey, extra);
}

void MivoDocConverManager::GetAccessToken(u32 seq, const std::string& fileId,
                                          ExcuteAction action,
                                          const std::string& authKey,
                                          const std::string& extra) {
  // Reply is enough here, as access queries have no task whose id could be compared.
  GetCvtToken(seq, Reply([seq, fileId, action, authKey, extra](
                             MivoDocConverManager* self, u32 requestSeq,
                             u32 result, std::shared_ptr<std::string> body) {
    self->OnRespGetAccessToken(seq, fileId, action, authKey, extra,
                               requestSeq, result, std::move(body));
  }));
}

void MivoDocConverManager::QueryDocCvtInfo(
    u32 seq, int32_t tokenCode, const std::string& token,
    const std::string& fileId, ExcuteAction action, const std::string& authKey,
    const std::string& extra, bool freshToken) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery, "convert_seq: %d",
                static_cast<int>(seq));
  int32_t code = tokenCode;
  // The first failure wins: a failed token step keeps its own code, then comes an empty token,
  // then an empty file id. In these cases nothing is sent and the query is answered here.
  if (code == 0 && token.empty()) code = kReplyDecryptFailed;
  if (code == 0 && fileId.empty()) code = kAccessNoFileId;
  if (code != 0) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery,
                  "%s, get cvt token error errcode = %d", ActionName(action),
                  code);
    ReportActionFailure(seq, action, code);
    return;
  }
  // The reply handler takes all arguments along, so that it can run the whole query again with a
  // new token.
  Send(AccessRequestParams(env_.identity(), token, fileId, authKey),
       kPathAccess,
       Reply([seq, token, fileId, action, authKey, extra, freshToken](
                 MivoDocConverManager* self, u32 requestSeq, u32 result,
                 std::shared_ptr<std::string> body) {
         self->OnRespAccess(seq, token, fileId, action, authKey, extra,
                            freshToken, requestSeq, result, std::move(body));
       }));
}

void MivoDocConverManager::OnRespAccess(
    u32 seq, const std::string& token, const std::string& fileId,
    ExcuteAction action, const std::string& authKey, const std::string& extra,
    bool freshToken, u32 requestSeq, u32 result,
    std::shared_ptr<std::string> body) {
  if (!IsTracked(seq)) return;  // answered by a shutdown meanwhile
  UTILS::JsonNode reply;
  const int32_t code = DecodeServiceReply(requestSeq, result, body, &reply);
  if (code == kDocTokenRefused) {
    // Expired on the service, or forgotten by it: a token that fails one
    // request fails them all, so it goes (unless a newer one replaced it).
    if (token_.token() == token) token_.Clear();
    // One renewal at most: the second round comes with freshToken true, so another refusal falls
    // through and is reported.
    if (!freshToken) {
      MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery,
                    "cached token refused, asking a new one, uSeq = %u", seq);
      GetAccessToken(seq, fileId, action, authKey, extra);
      return;
    }
  }
  // Stands before the Untrack below, because AnswerUnreachedLoad takes the request out of the book
  // itself.
  if (code != 0 && AnswerUnreachedLoad(seq, action, false, result, code)) {
    return;
  }
  // Out of the book before the answer: whatever the application does from
  // its callback (a shutdown among it), this request has had its answer.
  if (!Untrack(seq)) return;
  if (access_reply_) {
    // The handler is called for failures too and must look at `code` before it uses `reply`.
    access_reply_(seq, action, fileId, extra, code, reply);
  } else {
    EndUnhandledAccess(seq, action, code);
  }
}

// For loads that failed on their way: hands the request to the handler for unreached loads when
// the rule says so. True means that the caller is done with it, false that it must report the
// failure itself.
bool MivoDocConverManager::AnswerUnreachedLoad(u32 seq, ExcuteAction action,
                                               bool tokenRequest, u32 result,
                                               int32_t code) {
  const bool load = action == Get_ConvertInfo || action == Get_ConvertInfo_Token;
  // A load may fail at its token step or at the access request, and each has its own entry in the
  // rules; the other actions share one.
  const ServiceRequest request =
      !load ? ServiceRequest::kOtherAccess
            : (tokenRequest ? ServiceRequest::kLoadToken
                            : ServiceRequest::kLoadAccess);
  if (!unreached_load_ || !IsPassingTransportFailure(result) ||
      RuleForPassingFailure(request) !=
          PassingFailureRule::kOpenAsLastDescribed) {
    return false;
  }
  // Out of the book before the answer, as every answer is.
  if (Untrack(seq)) unreached_load_(seq, code);
  // True even when the book had no entry left: the request was answered before, and the caller
  // must not answer it again.
  return true;
}

void MivoDocConverManager::ReportActionFailure(u32 seq, ExcuteAction action,
                                               int32_t code) {
  // Removes nothing when the caller has done it already; needed for QueryDocCvtInfo, which comes
  // here with the request still booked.
  Untrack(seq);
  DocConverManagerCallback& cb = *callbacks_;
  switch (action) {
    case File_SaveAs:
      if (cb.OnFileSaveAs) cb.OnFileSaveAs(seq, code);
      break;
    case Cache_Save:
      if (cb.OnFileCacheSave) cb.OnFileCacheSave(seq, code);
      break;
    case Query_Cache:
      if (cb.OnQueryCacheExist) cb.OnQueryCacheExist(seq, code, false);
      break;
    case Get_ConvertInfo:
    case Get_ConvertInfo_Token:
      if (cb.OnLoad) {
        cb.OnLoad(seq, code, static_cast<MivoDocsType>(0), std::string(),
                  std::string(), std::vector<PdfPage>(), 1, false);
      }
      break;
    case Query_FileInfo:
    // Shares the case above, in line with NormalizeAction, which turns unlisted values into
    // Query_FileInfo.
    default:
      if (cb.OnQueryFileInfo) cb.OnQueryFileInfo(seq, code, nullptr);
      break;
  }
}

// ---- reply handlers ----

void MivoDocConverManager::OnRespGetCvtToken(
    u32 convertSeq, u32 requestSeq, u32 result,
    std::shared_ptr<std::string> body) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery, "uSeq = %u", convertSeq);
  ConvertTask* task = FindTask(convertSeq);
  if (!task) {
    // TaskReply lets a reply through when the seq has no task any more, for instance after a
    // cancel during the token request, and that case ends here.
    Uploading(convertSeq, kUploadNoTask, std::string());
    return;
  }
  const DocTokenReply reply = ReadDocTokenReply(requestSeq, result, body);
  if (reply.code == 0) {
    // Kept for access queries and loads, which reuse it; the next upload asks for its own all the
    // same.
    token_.Store(reply.token);
    task->doc_token = reply.token;
    QueryStatusByFile(convertSeq, 0);
    return;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery,
                "OnRespGetCvtToken, get cvt token error errcode = %d",
                reply.code);
  // Copied first, because UploadTaskRemove drops the task while the answer still has to carry its
  // hash.
  const std::string hash = task->file_hash;
  UploadTaskRemove(convertSeq);
  Uploading(convertSeq, reply.code, hash);
}

void MivoDocConverManager::OnRespGetAccessToken(
    u32 seq, const std::string& fileId, ExcuteAction action,
    const std::string& authKey, const std::string& extra, u32 requestSeq,
    u32 result, std::shared_ptr<std::string> body) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery, "uSeq = %u", seq);
  const DocTokenReply reply = ReadDocTokenReply(requestSeq, result, body);
  if (reply.code == 0) token_.Store(reply.token);
  if (reply.code != 0 &&
      AnswerUnreachedLoad(seq, action, true, result, reply.code)) {
    return;
  }
  // A failed token step goes this way too: QueryDocCvtInfo reports the code without sending
  // anything. The final true marks the token as just issued, so its refusal is not followed by
  // another renewal.
  QueryDocCvtInfo(seq, reply.code, reply.token, fileId, action, authKey,
                  extra, true);
}

void MivoDocConverManager::OnRespCancel(u32 cancelSeq, u32 convertSeq,
                                        u64 instanceId, u32 requestSeq,
                                        u32 result,
                                        std::shared_ptr<std::string> body) {
  // Asked before the last Reset: the caller has gone with it.
  if (instanceId < reset_floor_) return;
  UTILS::JsonNode document;
  // The code is used for the log line only and changes nothing about the answer.
  const int32_t code = DecodeServiceReply(requestSeq, result, body, &document);
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                "OnRespCancel, upload task cancel , errcode: %d", code);
  // The task is dropped here whatever the service said; reporting its
  // refusal would leave the caller waiting for a task that no longer runs.
  // A newer task of the same seq is not the one cancelled.
  if (IsCurrentReply(convertSeq, instanceId)) UploadTaskRemove(convertSeq);
  CancelDone(cancelSeq, 0);
}

// Only reports. Taking the seq out of the book and ending the task is up to the callers, which do
// so first.
void MivoDocConverManager::Uploading(u32 seq, int code,
                                     const std::string& hash) {
  if (callbacks_->OnUploading) callbacks_->OnUploading(seq, code, 0, 0, 0, hash);
}

void MivoDocConverManager::ConvertStatus(u32 seq, u32 status) {
  MivoDocsConvertInfo info;
  memset(&info, 0, sizeof(info));
  // The one field set in a cleared record; the call itself carries code 0, so the application must
  // read the status to learn of the refusal.
  info.status = status;
  if (callbacks_->OnConvertStatus) callbacks_->OnConvertStatus(seq, 0, &info);
}

}  // namespace MIVO
