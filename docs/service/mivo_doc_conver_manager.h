// MivoDocConverManager: the client of the document service. It keeps one
// ConvertTask per upload in progress (at most 8; further uploads wait and
// start one at a time), checks each file and fetches a token for it, sends
// the first status query, cancels uploads, caches the document token, and
// dispatches document-access queries and loads up to their "/doc/access"
// request.
//
// Threads: every public operation posts its work to "docs_mt" (always
// queued, also from "docs_mt"); HTTP completions arrive on the transfer
// thread and are re-posted there. All members are touched only on
// "docs_mt". Callbacks fire on "docs_mt".
//
// A request that cannot be sent (unusable URL, empty body, or a transfer
// layer that did not start it) is handled as a reply that failed in
// transport (-101), so every operation reports once.
//
// Shutdown (Reset) answers every upload, access query and cancel it has
// accepted and not answered yet, at once and with -113 (a cancel with 0:
// its task is gone), and drops every reply of a request sent before it, so
// nothing of the old session reaches the application later. A reply whose
// handler has not joined (no handler installed) ends its request with the
// reply's failure code, or -101 when the service accepted it.
//
// Access queries and loads reuse the cached document token; one the service
// refuses (40002) is dropped, a new one is fetched and the query is sent
// again once, so the application hears only the second answer.
//
// The requests of an upload (its status queries by file, "/doc/cvt_doc" and
// its polls) keep the upload's own token. One that the service refuses for
// it (40002: it expired, or a restarted service forgot it) takes a new
// token for the task and is asked again at once, once: a second refusal
// before the service has answered the task again ends the upload. A poll or
// a "/doc/cvt_doc" that fails on its way (no connection, a 5xx) is not
// answered: the next tick polls again, the conversion is asked for again
// after a poll interval, until the task's requests have failed in a row for
// longer than kPollFailureLimitMs. Only what the service says of the
// conversion, or that limit, ends it. A busy service (429, 408) is ridden
// through the same way; a wait it asks for (Retry-After) longer than a poll
// interval is waited before the request goes again, up to the end of that
// limit.
//
// Replies of requests bound to a task carry the task's instance id: a reply
// whose task was replaced by a new one of the same seq is dropped (logged)
// before any handler runs. A reply whose task has simply ended still reaches
// its handler.
//
// Seams filled by the parts that join separately: the status and convert
// reply handlers (SetStatusReplyHandler, SetConvertReplyHandler), the upload
// tasks (SetUploadTaskCreators, SetUploadCanceler), the controller's upload
// records (SetUploadRecorder) and the access reply handlers
// (SetAccessReplyHandler).
#ifndef MIVO_DOCS_SERVICE_MIVO_DOC_CONVER_MANAGER_H_
#define MIVO_DOCS_SERVICE_MIVO_DOC_CONVER_MANAGER_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "docs/service/mivo_conver_callback.h"
#include "docs/service/mivo_convert_poll_timer.h"
#include "docs/service/mivo_convert_task.h"
#include "docs/service/mivo_doc_token.h"
#include "docs/service/mivo_request_envelope.h"
#include "docs/service/mivo_service_reply.h"
#include "docs/service/mivo_service_requests.h"
#include "docs/service/mivo_upload_params.h"
#include "utils/mivojson.h"

namespace MIVO {

// (request seq, transport result, body (null unless the result is 0), and
// the wait in ms the server asked for before it is asked again: the
// Retry-After of a failed answer (RetryAfterMs), 0 when none).
using HttpRequestFinish =
    std::function<void(u32, u32, std::shared_ptr<std::string>, u32)>;

// What the manager needs of the controller and the network layer.
struct ServiceClientEnv {
  // Queues `task` on "docs_mt" to run after `delayMs` (0: soon).
  std::function<void(std::function<void()> task, u32 delayMs)> post;
  // Starts an HTTPS POST, tried up to kServiceRequestTries times (again at
  // once after a failed connection or a 5xx); `finish` runs once, on any
  // thread. Returns the request's seq, 0 when it was not started.
  std::function<u32(const std::string& url, const std::string& body,
                    HttpRequestFinish finish)>
      http_post;
  // Read on "docs_mt" when a body is built.
  std::function<ServiceIdentity()> identity;
  // Service host of the current environment + path.
  std::function<std::string(const std::string& path)> service_url;
  std::function<u64(int32_t type)> size_limit;
  // The custom configuration "dynamicPPT_HD" is exactly "true".
  std::function<bool()> high_definition;
  // Wall-clock seconds for "timestamp" (mivo_time when unset).
  std::function<u64()> wall_seconds;
};

constexpr u32 kMaxConvertTasks = 8;
constexpr u32 kAdmitWhenAtMost = 6;
// Tries of one request to the document service.
constexpr u32 kServiceRequestTries = 6;
// HttpRequest's refusal (-100 as returned in 32 bits).
constexpr u32 kHttpRequestRefused = static_cast<u32>(-100);
// The transport result with which an unsent request's handler runs.
constexpr u32 kTransportNotSent = static_cast<u32>(-1);

class MivoDocConverManager
    : public std::enable_shared_from_this<MivoDocConverManager> {
 public:
  using StatusReplyHandler = std::function<void(
      u32 convertSeq, bool isPoll, u32 requestSeq, u32 result,
      std::shared_ptr<std::string> body)>;
  // An access reply, decoded: `code` as DecodeServiceReply gives it and
  // `reply` the document it read.
  using AccessReplyHandler = std::function<void(
      u32 seq, ExcuteAction action, const std::string& fileId,
      const std::string& extra, int32_t code, const UTILS::JsonNode& reply)>;
  using ConvertReplyHandler =
      std::function<void(u32 convertSeq, u32 requestSeq, u32 result,
                         std::shared_ptr<std::string> body)>;
  using UploadCanceler = std::function<void(const std::string& fileHash)>;
  // A document load whose token or access request failed on its way, whose
  // rule (RuleForPassingFailure) opens the document as it was last
  // described: (seq, the failure's code). The handler answers the load.
  using UnreachedLoadHandler = std::function<void(u32 seq, int32_t code)>;
  // The controller's record of an upload task: (convert seq, file hash).
  using UploadRecorder =
      std::function<void(u32 seq, const std::string& fileHash)>;

  MivoDocConverManager(ServiceClientEnv env,
                       std::shared_ptr<DocConverManagerCallback> callbacks);
  // Stops the poll timer's thread (waiting for it).
  ~MivoDocConverManager();

  // Seams for the parts that join later; set before the first operation.
  void SetStatusReplyHandler(StatusReplyHandler handler);
  void SetAccessReplyHandler(AccessReplyHandler handler);
  // Without one, such a load fails with its code as any other failure.
  void SetUnreachedLoadHandler(UnreachedLoadHandler handler);
  void SetUploadCanceler(UploadCanceler canceler);
  void SetConvertReplyHandler(ConvertReplyHandler handler);
  void SetUploadTaskCreators(UploadTaskCreator<OSSUploadParams> oss,
                             UploadTaskCreator<SFSUploadParams> sfs);
  void SetUploadRecorder(UploadRecorder recorder);

  // Public operations: log, then post.
  void UploadDocument(u32 seq, int32_t renderType, const std::string& path);
  void Cancel(u32 cancelSeq, u32 convertSeq);
  void QueryDocsInfo(u32 seq, const std::string& fileId, ExcuteAction action,
                     const std::string& authKey, const std::string& extra);
  void LoadDocument(u32 seq, const std::string& fileId,
                    const std::string& authKey);
  // The upload of a task has ended well: ask the service to convert it.
  void ConvertDocument(u32 seq);

  // On "docs_mt": start-up (starts the poll timer's thread once; when it
  // cannot start, the next conversion tries again) and shutdown of the
  // controller. Reset leaves the timer as it is: its next
  // tick finds no task and stops it.
  void Init();
  void Reset();
  // Requests accepted and not answered yet (uploads, access queries,
  // cancels); any thread.
  size_t OutstandingCount();

  // On "docs_mt": a task's conversion has started (the convert reply's
  // status 4): state converting, its task id, poll-ready, and the poll
  // interval of the whole manager (0 means the default 2000 ms); arms the
  // timer when it is not running. False, with the task unchanged, when the
  // timer's thread cannot start: the caller ends the task.
  bool OnTaskConverting(u32 seq, const std::string& taskId, u32 intervalMs);
  // On "docs_mt": one status poll per poll-ready task, ascending seq; the
  // reply goes to the status reply handler with isPoll set. Returns
  // 0xFFFFFFFF for a seq without task, whose flag is clear or whose cancel
  // is under way.
  u32 QueryStatusByTask(u32 seq);
  // On "docs_mt": what each tick of the poll timer runs: re-arms the timer
  // while tasks remain, then QueryStatusByTask for every task in ascending
  // seq.
  void PollPass();
  // Sets a task's poll-ready flag again (the status reply's first step).
  void SetPollReady(u32 seq);
  // The requests a task sends to the service with its token.
  enum class TaskRequest {
    kStatusByFile,  // "/doc/query_status" by the file's hash
    kPoll,          // "/doc/query_status" by the task id
    kConvert,       // "/doc/cvt_doc"
  };
  // On "docs_mt": request `request` of task `seq` failed with `code`
  // (`result` its transport result). True when the task goes on and nothing
  // is reported:
  // - the first refusal of the task's token (40002) since the service last
  //   answered the task: a new token is fetched and the request is asked
  //   again with it (no poll goes out meanwhile);
  // - a request that failed on its way (IsPassingTransportFailure) whose
  //   rule is to be asked again (RuleForPassingFailure: a poll, a query by
  //   file after a status 4, a "/doc/cvt_doc"), while the task's requests
  //   have failed for no longer than kPollFailureLimitMs: the next tick
  //   polls again; a query by file and the conversion are asked again after
  //   a poll interval. When the failed answer asked for a longer wait
  //   (WaitBeforeAskingAgain), the poll waits for the first tick after it,
  //   and the others are asked again after it.
  // False: the caller ends the task with `code`.
  bool RetryFailedTaskRequest(u32 seq, TaskRequest request, u32 result,
                              int32_t code);
  // On "docs_mt": the service converts the file of task `seq` already (a
  // query by file answered status 4): the task asks by file again after a
  // poll interval, and such queries are its polls from now on.
  void PollByFileLater(u32 seq);
  // On "docs_mt": the service answered a request of task `seq`; its run of
  // failures and its token renewal are over.
  void TaskRequestAnswered(u32 seq);
  // On "docs_mt": ends task `seq`, whose status query failed with `code`,
  // and reports it once: a first query through OnUploading, a poll through
  // OnConvertStatus with a zeroed record.
  void EndFailedStatusQuery(u32 seq, bool isPoll, int32_t code);
  bool IsPollTimerRunning() const;
  u32 poll_interval_ms() const { return poll_interval_ms_; }

  // On "docs_mt": the first status query of an upload (now, or posted after
  // delayMs; the reply goes to the status reply handler).
  u32 QueryStatusByFile(u32 seq, u32 delayMs);
  // Ends a task (it is no longer answered by a shutdown) and admits the
  // oldest waiting upload when room is left. A seq without task is only
  // forgotten: ending a task twice admits no second upload.
  void UploadTaskRemove(u32 seq);
  // On "docs_mt": "/doc/cvt_doc" for a task; the reply goes to the convert
  // reply handler. The task is not polled until that reply sets its flag.
  // Sends nothing (returns 0xFFFFFFFF) for a seq without task or whose
  // cancel is under way.
  u32 RequestConvertDocument(u32 seq);
  // On "docs_mt": creates the upload task of a status-1 reply. 0 when it
  // was created (the task is then uploading, not polled, and recorded with
  // the controller); -6 without a task (nothing reported); any other code
  // has been reported through OnUploading and the task ended. Without a
  // creator the upload fails with -109. The creator's progress function
  // may run on any thread; its reports are posted to "docs_mt".
  int32_t UploadFile(u32 seq, const OSSUploadParams& params);
  int32_t UploadFile(u32 seq, const SFSUploadParams& params);

  DocConverManagerCallback& callbacks() { return *callbacks_; }

  // Observers for tests and the controller, on "docs_mt".
  size_t TaskCount() const { return seq_map_.size(); }
  size_t PendingCount() const { return pending_uploads_.size(); }
  const ConvertTask* FindTask(u32 seq) const;
  ConvertTask* FindTask(u32 seq);

 private:
  struct PendingUpload {
    u32 seq;
    int32_t render_type;
    std::string path;
  };
  // What an accepted request is, so a shutdown can answer it.
  enum class RequestKind { kUpload, kAccess, kCancel };
  struct Outstanding {
    RequestKind kind;
    ExcuteAction action;
  };

  // Book-keeping of accepted requests (any thread). Untrack returns whether
  // the request was still waiting for its answer.
  void Track(u32 seq, RequestKind kind, ExcuteAction action);
  bool Untrack(u32 seq);
  bool IsTracked(u32 seq);
  void AnswerDropped(u32 seq, const Outstanding& request);
  void CancelDone(u32 cancelSeq, int32_t code);
  // Until the reply handlers join: ends the request with the reply's code.
  void EndUnhandledStatus(u32 seq, bool isPoll, u32 requestSeq, u32 result,
                          const std::shared_ptr<std::string>& body);
  void EndUnhandledAccess(u32 seq, ExcuteAction action, int32_t code);

  using ReplyHandler = std::function<void(MivoDocConverManager*, u32, u32,
                                          std::shared_ptr<std::string>)>;
  // The function that re-posts a reply to "docs_mt" as `handler`.
  HttpRequestFinish Reply(ReplyHandler handler);
  // Reply() for a request of the task now at `seq`: the handler runs only
  // while that task is current (or has ended), see IsCurrentReply.
  HttpRequestFinish TaskReply(u32 seq, ReplyHandler handler);
  // False when the reply was sent before the last Reset, or when a newer
  // task now holds its seq.
  bool IsCurrentReply(u32 seq, u64 instanceId) const;
  template <typename Params>
  int32_t StartUpload(u32 seq, const Params& params,
                      const UploadTaskCreator<Params>& creator);
  u32 HttpRequest(const RequestParams& params, const std::string& path,
                  HttpRequestFinish finish);
  // HttpRequest; an unsent request finishes at once with kTransportNotSent.
  u32 Send(const RequestParams& params, const std::string& path,
            HttpRequestFinish finish);
  void Admit(u32 seq, int32_t renderType, const std::string& path);
  int32_t BuildConvertTask(u32 seq, int32_t renderType,
                           const std::string& path);
  void GetCvtToken(u32 seq, HttpRequestFinish finish);
  void CancelTask(u32 cancelSeq, u32 convertSeq);
  void DispatchAccess(u32 seq, const std::string& fileId, ExcuteAction action,
                      const std::string& authKey, const std::string& extra);
  // Access query `seq` to fetch a token for (its reply continues with
  // QueryDocCvtInfo).
  void GetAccessToken(u32 seq, const std::string& fileId, ExcuteAction action,
                      const std::string& authKey, const std::string& extra);
  // `freshToken`: the token was fetched for this very query, so a refusal
  // of it is the answer; a refused cached token is dropped and the query
  // asked again once with a new one.
  void QueryDocCvtInfo(u32 seq, int32_t tokenCode, const std::string& token,
                       const std::string& fileId, ExcuteAction action,
                       const std::string& authKey, const std::string& extra,
                       bool freshToken);
  void ReportActionFailure(u32 seq, ExcuteAction action, int32_t code);
  // Access query `seq` for `action`, whose token request (`tokenRequest`)
  // or whose own request failed with transport result `result` and `code`:
  // true when it was a load the service could not be reached for, now
  // answered by the unreached-load handler (or before, by a shutdown).
  bool AnswerUnreachedLoad(u32 seq, ExcuteAction action, bool tokenRequest,
                           u32 result, int32_t code);

  // Reply handlers (on "docs_mt").
  void OnRespGetCvtToken(u32 convertSeq, u32 requestSeq, u32 result,
                         std::shared_ptr<std::string> body);
  void OnRespGetAccessToken(u32 seq, const std::string& fileId,
                            ExcuteAction action, const std::string& authKey,
                            const std::string& extra, u32 requestSeq,
                            u32 result, std::shared_ptr<std::string> body);
  void OnRespAccess(u32 seq, const std::string& token,
                    const std::string& fileId, ExcuteAction action,
                    const std::string& authKey, const std::string& extra,
                    bool freshToken, u32 requestSeq, u32 result,
                    std::shared_ptr<std::string> body);
  // The new token of a task's request that met a refused one.
  void OnRespRenewedToken(u32 seq, TaskRequest request, u32 requestSeq,
                          u32 result, std::shared_ptr<std::string> body);
  // Sends `request` of task `seq` again, with the task's token as it is now.
  void AskAgain(u32 seq, TaskRequest request);
  // A request of `task` (or the token request of one) failed on its way:
  // true while its requests have failed for no longer than
  // kPollFailureLimitMs.
  bool KeepTryingThroughFailure(u32 seq, ConvertTask* task);
  // What `request` of `task` is in the table of passing failures.
  static ServiceRequest ServiceRequestOf(TaskRequest request,
                                         const ConvertTask& task);
  // `request` of task `seq` (or the renewal of its token) failed on its way
  // with transport result `result`: true when its rule asks it again and
  // the bound has not passed; it is then asked again later.
  bool RideThroughPassingFailure(u32 seq, ConvertTask* task,
                                 TaskRequest request, u32 result);
  // "/doc/cvt_doc" for task `seq` after `delayMs`, unless the task has ended
  // or been replaced meanwhile.
  void RequestConvertDocumentLater(u32 seq, u32 delayMs);
  // The poll of task `seq` may go again at the first tick after `delayMs`,
  // unless the task has ended or been replaced meanwhile.
  void SetPollReadyLater(u32 seq, u32 delayMs);
  // Runs `step` on the manager's thread after delayMs, unless the task of
  // `seq` has ended by then (cancelled, a new upload under the seq, or the
  // manager reset).
  void RunForTaskLater(u32 seq, u32 delayMs,
                       std::function<void(MivoDocConverManager*)> step);
  // How long `task`, whose requests keep failing on their way, waits before
  // it asks again: a poll interval, or the longer wait the failed answer
  // asked for (reply_wait_ms_) as far as kPollFailureLimitMs reaches from
  // the first failure of the run.
  u32 WaitBeforeAskingAgain(const ConvertTask& task) const;
  // Ends task `seq` whose request `request` (or the renewal of its token)
  // failed with `code`, reported once as that request's failure is.
  void EndFailedTaskRequest(u32 seq, TaskRequest request, int32_t code);
  void OnRespCancel(u32 cancelSeq, u32 convertSeq, u64 instanceId,
                    u32 requestSeq, u32 result,
                    std::shared_ptr<std::string> body);

  // Makes the poll timer when there is none; false when its thread cannot
  // start (logged; the next call tries again).
  bool EnsurePollTimer();
  void Uploading(u32 seq, int code, const std::string& hash);
  void ConvertStatus(u32 seq, u32 status);

  ServiceClientEnv env_;
  std::shared_ptr<DocConverManagerCallback> callbacks_;
  StatusReplyHandler status_reply_;
  AccessReplyHandler access_reply_;
  UnreachedLoadHandler unreached_load_;
  UploadCanceler upload_canceler_;
  ConvertReplyHandler convert_reply_;
  UploadTaskCreator<OSSUploadParams> oss_upload_creator_;
  UploadTaskCreator<SFSUploadParams> sfs_upload_creator_;
  UploadRecorder upload_recorder_;

  std::mutex outstanding_mutex_;
  std::map<u32, Outstanding> outstanding_;  // guarded by outstanding_mutex_
  // Counts shutdowns; a reply of a request sent in an older generation is
  // dropped (its request was answered by the shutdown).
  u32 generation_ = 0;
  // The wait the reply being handled asked for (Retry-After, ms); set only
  // while its handler runs, on "docs_mt".
  u32 reply_wait_ms_ = 0;

  std::vector<PendingUpload> pending_uploads_;
  std::map<u32, std::shared_ptr<ConvertTask>> seq_map_;
  DocTokenCache token_;
  // Every task gets the next instance id; replies of tasks below the floor
  // were sent before the last Reset.
  u64 next_instance_id_ = 1;
  u64 reset_floor_ = 1;

  // Guards the tasks' poll-ready flags while a poll pass walks the tasks.
  std::mutex task_map_mutex_;
  u32 poll_interval_ms_ = kDefaultPollIntervalMs;
  std::unique_ptr<ConvertPollTimer> poll_timer_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_DOC_CONVER_MANAGER_H_
