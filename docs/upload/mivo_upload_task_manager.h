// UploadTaskManager: the upload side of the library's transfer bookkeeping.
// It keeps the running upload tasks by file hash (one upload per file at a
// time), makes object-storage and multipart tasks, commits them to the
// UploadThreadPool, starts and stops the object-storage support, and turns
// every task's result into one report to the controller.
//
// Threads: Create*, AddUploadTask, CancelUploadTask, Init and UnInit on
// "docs_mt", where the upload map lives; results arrive from any thread and
// are handed to "docs_mt".
#ifndef MIVO_DOCS_UPLOAD_MIVO_UPLOAD_TASK_MANAGER_H_
#define MIVO_DOCS_UPLOAD_MIVO_UPLOAD_TASK_MANAGER_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "docs/service/mivo_upload_params.h"
#include "docs/upload/mivo_object_storage.h"
#include "docs/upload/mivo_sfs_upload_task.h"
#include "docs/upload/mivo_upload_task.h"

namespace MIVO {

struct UploadHooks {
  // Upload ids: the library's request counter.
  std::function<u32()> next_seq;
  // Runs a function on "docs_mt" later (always queued).
  std::function<void(std::function<void()>)> post_to_docs_thread;
  // An upload ended and the controller is to hear of it (on "docs_mt"):
  // (file hash, 0 or -109, convert seq). A -109 also ends the conversion.
  std::function<void(const std::string&, int, u32)> upload_finished;
  // Read on "docs_mt" whenever a task is made: the PEM text of the trusted
  // roots, and the identity a multipart upload sends.
  std::function<std::string()> root_certificates;
  std::function<SfsIdentity()> identity;
  // For multipart uploads: the HTTP engine, and the task rule of "docs_mt"
  // (inline there, else posted).
  std::function<std::shared_ptr<CONNECTION::MivoConnectionHttp>()> http;
  std::function<void(std::function<void()>)> run_on_docs_thread;
};

// The code of a second upload of a file whose upload runs.
constexpr int32_t kUploadAlreadyRunning = -119;

class UploadTaskManager
    : public std::enable_shared_from_this<UploadTaskManager> {
 public:
  static std::shared_ptr<UploadTaskManager> Create(UploadHooks hooks);
  ~UploadTaskManager();

  UploadTaskManager(const UploadTaskManager&) = delete;
  UploadTaskManager& operator=(const UploadTaskManager&) = delete;

  // Starts the object-storage support; idempotent.
  void Init();
  // Stops the pool (waiting tasks dropped), then the object-storage support
  // (running PUTs aborted silently, waited for), and forgets every upload:
  // results of this start that come later change nothing.
  void UnInit();

  // 0, -119 when the file's upload runs, -109 when no worker can take it.
  int32_t CreateOSSUploadTask(const OSSUploadParams& params,
                              const std::string& filePath,
                              const std::string& fileHash, u32 convertSeq,
                              UploadProgressCallback callback);
  int32_t CreateSFSUploadTask(const SFSUploadParams& params,
                              const std::string& filePath,
                              const std::string& fileHash, u32 convertSeq,
                              UploadProgressCallback callback);
  // 0 when committed; -119 or -109 as above.
  int32_t AddUploadTask(const std::shared_ptr<BaseUploadTask>& task);
  // Cancels the file's upload and forgets it, so that the file can be
  // uploaded again at once; false when none runs.
  bool CancelUploadTask(const std::string& fileHash);
  // A task's result (any thread). With notify the controller hears of it
  // on "docs_mt", where the task leaves the map; a result of a task that is
  // no longer in the map (cancelled, or of an earlier start) is dropped.
  void NotifyUploadFinish(bool success, const std::string& objectName,
                          const std::string& fileHash, u32 convertSeq,
                          bool notify, u32 uploadId);

  // On "docs_mt": uploads in the map.
  size_t upload_count() const { return uploads_.size(); }

 private:
  explicit UploadTaskManager(UploadHooks hooks);
  UploadFinishSink MakeFinishSink(u32 uploadId);
  u32 NextUploadId();

  const UploadHooks hooks_;
  std::map<std::string, std::shared_ptr<BaseUploadTask>> uploads_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_UPLOAD_MIVO_UPLOAD_TASK_MANAGER_H_
