/*
 * Uploads a file as a multipart POST to the service, with a request part that describes the file
 * and a part that holds it. Upload starts the request and returns; the set-up lambda fills it in,
 * progress goes straight to the task, and completion is moved to the docs thread before the result
 * is handled. The request holds only a weak reference to the task, so a copy of the finish sink
 * travels along for the case that the task is gone by then.
 */
#include "docs/upload/mivo_sfs_upload_task.h"

#include <atomic>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "kernel/mivo_connection_http.h"

namespace MIVO {
namespace {

constexpr u32 kPostTries = 6;
constexpr uint32_t kPlatform = 1;
constexpr char kMultipartType[] = "multipart/form-data";

}  // namespace

// Upload passes the same hash with the file part, so the description and the document name the
// same content.
RequestParams SfsRequestParams(const SfsIdentity& identity,
                               const SFSUploadParams& params,
                               const std::string& fileHash) {
  RequestParams fields;
  fields["app_id"] = identity.app_id;
  fields["platform"] = kPlatform;
  fields["device_id"] = identity.device_id;
  fields["user_id"] = identity.user_id;
  fields["file_name"] = params.file_name;
  fields["expired_timestamp"] = params.expired_timestamp;
  fields["sfs_token"] = params.token;
  fields["file_hash"] = fileHash;
  return fields;
}

// The base is initialised before the members, so it gets the sink before the move empties the
// parameter into finish_copy_.
SFSUploadTask::SFSUploadTask(const SFSUploadParams& params,
                             const std::string& filePath,
                             const std::string& fileHash, u32 convertSeq,
                             u32 uploadId, UploadFinishSink finish,
                             SfsUploadEnvironment environment)
    : BaseUploadTask(filePath, fileHash, convertSeq, uploadId, finish),
      params_(params),
      environment_(std::move(environment)),
      finish_copy_(std::move(finish)) {}

SFSUploadTask::~SFSUploadTask() = default;

// The callback is told before the sink. With tellCallback false only the sink hears of the
// failure, still with notify true.
void SFSUploadTask::Fail(bool tellCallback) {
  if (tellCallback) Report(kUploadTaskFailed, 0, 0, 0);
  Finish(false, params_.file_name, true);
}

u32 SFSUploadTask::Upload() {
  const mivo::strutf8 body = BuildReqBody(
      SfsRequestParams(environment_.identity, params_, file_hash()), false,
      DocServiceBodyType);
  // Copied by length, so a zero byte in the body would not cut it short.
  const std::string req(body.c_str(), body.length());
  std::shared_ptr<CONNECTION::MivoConnectionHttp> http =
      environment_.http ? environment_.http() : nullptr;
  u32 seq = 0;
  // A URL of kShortestRefusedApiUrl characters or fewer, an empty body or a missing connection
  // skips the request; seq stays 0 and the code below reports the failure.
  if (params_.api_url.size() > kShortestRefusedApiUrl && !req.empty() &&
      http) {
    const std::string url = params_.api_url;
    const std::string path = file_path();
    const std::string hash = file_hash();
    // If weak_self_ is not set, or the task has been dropped, lock() gives null: progress is then
    // ignored and the result goes to the fallback sink.
    std::weak_ptr<SFSUploadTask> weak = weak_self_;
    auto run = environment_.run_on_docs_thread;
    UploadFinishSink fallback = finish_copy_;
    // The engine may end a request refused in set-up twice: one result.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    CONNECTION::HttpRequestOptions options;
    options.needResponseHeaders = false;
    options.maxRetryTimes = kPostTries;
    const u32 replyTimeoutMs = environment_.reply_timeout_ms;
    // The set-up lambda owns copies of the URL, path, hash and timeout and does not touch the
    // task, so it does not depend on the task being alive. It also holds the connection object it
    // calls.
    seq = http->StartRequest(
        [http, weak, req, url, path, hash, replyTimeoutMs](
            u32, std::shared_ptr<CONNECTION::HttpClient> client) -> u32 {
          http->SetContentType(client, kMultipartType);
          http->SetReplyTimeout(client, replyTimeoutMs);
          http->SetProgressCallback(
              client, [weak](const CONNECTION::ProgressInfo& info) {
                if (auto task = weak.lock()) task->OnProgress(info);
              });
          http->AddMultiDataPart(client, "req", req);
          // The hash goes with the file here; the file's name travels in the request part as
          // "file_name".
          http->AddMultiFilePart(client, "document", hash, path);
          return http->HttpClientPostMultipart(client, url);
        },
        [weak, run, fallback, finished](
            std::shared_ptr<CONNECTION::HttpContext> context) {
          // exchange returns the old value: false for the first call, which goes on, and true for
          // a later one, which stops here. The flag is shared because copies of this lambda must
          // see the same one, and an atomic itself cannot be copied.
          if (finished->exchange(true)) return;
          // The weak pointer is locked on the docs thread, not here, so a task dropped while this
          // waits is treated as gone. Once locked, the task stays alive until HandleResult
          // returns.
          run([weak, context, fallback] {
            HandleResult(weak.lock(), context, fallback);
          });
        },
        options);
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                  "fileName=%s, filehash=%s, uploadID=%d, seq=%d",
                  params_.file_name.c_str(), file_hash().c_str(),
                  static_cast<int>(upload_id()), static_cast<int>(seq));
    // A zero seq means that the request did not start, and falls through to the failure below.
    if (seq != 0) return upload_id();
  }
  // The request body holds the multipart token: only its length is logged.
  MIVO_DOCS_LOG(kDocsLogError, kLogUpload,
                "invalid get url: %s, or lost request params: %zu",
                params_.api_url.c_str(), req.size());
  // Told like a failed POST, so the application hears of it.
  Fail(true);
  return upload_id();
}

// Code 0 marks the call as progress, unlike the failure code sent by Fail.
void SFSUploadTask::OnProgress(const CONNECTION::ProgressInfo& info) {
  Report(0, static_cast<u64>(static_cast<int64>(static_cast<int32_t>(
                info.uploadDelta))),
         static_cast<int64>(static_cast<int32_t>(info.uploadNow)),
         static_cast<int64>(static_cast<int32_t>(info.uploadTotal)));
}

// Static because the task may no longer exist; the branches below sort out which of task and
// context is there.
void SFSUploadTask::HandleResult(
    const std::shared_ptr<SFSUploadTask>& task,
    const std::shared_ptr<CONNECTION::HttpContext>& context,
    UploadFinishSink fallback) {
  if (task && context) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                  "uploadID=%d, seq=%d, ec=%d, status_code=%d",
                  static_cast<int>(task->upload_id()),
                  static_cast<int>(context->seq),
                  static_cast<int>(context->error),
                  static_cast<int>(context->httpStatus));
    // Success takes both no transport error and status 200 exactly; a 204, for example, counts as
    // a failure.
    if (context->error != 0 || context->httpStatus != 200) {
      task->Fail(true);
    } else {
      task->Finish(true, task->params_.file_name, true);
    }
    return;
  }
  MIVO_DOCS_LOG(kDocsLogError, kLogUpload, "pTask:%s, context:%s",
                task ? "valid" : "invalid", context ? "valid" : "invalid");
  if (task) {
    // Without a context the sink gets the failure but the progress callback is not told, unlike in
    // Fail(true).
    task->Finish(false, task->params_.file_name, true);
  } else if (fallback) {
    // No task is left to take a name or number from, so the strings are empty and the number is 0;
    // notify stays true, so the failure is not silent.
    fallback(false, "", "", 0, true);
  }
}

}  // namespace MIVO
