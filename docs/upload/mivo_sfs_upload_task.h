// SFSUploadTask: uploads the file to the document service in one
// multipart/form-data POST through the HTTP engine ("req": the encrypted
// request fields; "document": the file, named by its hash).
//
// The engine's functions hold a plain pointer and reach the task only
// through its weak self, so a task that has gone is never touched. The
// result is handled on "docs_mt". Cancel only sets the flag: a POST that
// has started runs to its end and reports as usual.
#ifndef MIVO_DOCS_UPLOAD_MIVO_SFS_UPLOAD_TASK_H_
#define MIVO_DOCS_UPLOAD_MIVO_SFS_UPLOAD_TASK_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "docs/service/mivo_request_envelope.h"
#include "docs/service/mivo_upload_params.h"
#include "docs/upload/mivo_upload_task.h"
#include "kernel/mivo_http_types.h"

namespace MIVO {

namespace CONNECTION {
class MivoConnectionHttp;
}  // namespace CONNECTION

struct SfsIdentity {
  uint32_t app_id = 0;
  std::string device_id;
  std::string user_id;
};

// What a multipart upload needs of the controller.
// How long the service's answer to one try may take once the peer has the
// whole file: the 60 s a document-service reply has. The upload itself is
// not timed (a large file on a slow line takes what it takes).
constexpr u32 kSfsReplyTimeoutMs = 60000;

struct SfsUploadEnvironment {
  // The HTTP engine (its StartRequest gives 0 while it is stopped). Called
  // on the pool's worker.
  std::function<std::shared_ptr<CONNECTION::MivoConnectionHttp>()> http;
  // Read when the task was made.
  SfsIdentity identity;
  // Runs a function on "docs_mt" later, or at once when called there.
  std::function<void(std::function<void()>)> run_on_docs_thread;
  u32 reply_timeout_ms = kSfsReplyTimeoutMs;
};

// The fields of the "req" part, before encryption.
RequestParams SfsRequestParams(const SfsIdentity& identity,
                               const SFSUploadParams& params,
                               const std::string& fileHash);

class SFSUploadTask : public BaseUploadTask {
 public:
  // Api URLs of this many characters or fewer are refused without a request.
  static constexpr size_t kShortestRefusedApiUrl = 15;

  SFSUploadTask(const SFSUploadParams& params, const std::string& filePath,
                const std::string& fileHash, u32 convertSeq, u32 uploadId,
                UploadFinishSink finish, SfsUploadEnvironment environment);
  ~SFSUploadTask() override;

  // Must be set (by the creator, from the shared pointer that holds the
  // task) before Upload.
  void SetWeakSelf(std::weak_ptr<SFSUploadTask> self) { weak_self_ = self; }

  u32 Upload() override;
  void OnProgress(const CONNECTION::ProgressInfo& info);

 private:
  // On "docs_mt"; `task` may be null when it has gone meanwhile.
  static void HandleResult(const std::shared_ptr<SFSUploadTask>& task,
                           const std::shared_ptr<CONNECTION::HttpContext>& ctx,
                           UploadFinishSink fallback);
  void Fail(bool tellCallback);

  const SFSUploadParams params_;
  const SfsUploadEnvironment environment_;
  const UploadFinishSink finish_copy_;
  std::weak_ptr<SFSUploadTask> weak_self_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_UPLOAD_MIVO_SFS_UPLOAD_TASK_H_
