// MivoDocConverManager: the upload and conversion steps that the status
// replies drive (upload task creation and "/doc/cvt_doc").
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/service/mivo_doc_conver_manager.h"
#include "docs/service/mivo_upload_check.h"

namespace MIVO {
namespace {

constexpr int32_t kUploadFailed = -109;

}  // namespace

void MivoDocConverManager::SetConvertReplyHandler(ConvertReplyHandler handler) {
  convert_reply_ = std::move(handler);
}

void MivoDocConverManager::SetUploadTaskCreators(
    UploadTaskCreator<OSSUploadParams> oss,
    UploadTaskCreator<SFSUploadParams> sfs) {
  oss_upload_creator_ = std::move(oss);
  sfs_upload_creator_ = std::move(sfs);
}

void MivoDocConverManager::SetUploadRecorder(UploadRecorder recorder) {
  upload_recorder_ = std::move(recorder);
}

void MivoDocConverManager::ConvertDocument(u32 seq) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "uSeq = %u", seq);
  std::weak_ptr<MivoDocConverManager> weak = shared_from_this();
  env_.post([weak, seq] {
    if (auto self = weak.lock()) self->RequestConvertDocument(seq);
  }, 0);
}

u32 MivoDocConverManager::RequestConvertDocument(u32 seq) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "convert_seq: %d",
                static_cast<int>(seq));
  ConvertTask* task = FindTask(seq);
  // Ended or being cancelled: a conversion would run for nobody.
  if (!task || task->cancelling) return static_cast<u32>(-1);
  {
    // Not polled while the service is asked again (a poll reply of 2): the
    // convert reply sets the flag when the conversion runs, so no poll
    // reply can report after the convert reply has ended the task.
    std::lock_guard<std::mutex> hold(task_map_mutex_);
    task->poll_ready = false;
  }
  return Send(ConvertRequestParams(env_.identity(), task), kPathConvert,
              TaskReply(seq, [seq](MivoDocConverManager* self, u32 requestSeq,
                                   u32 result,
                                   std::shared_ptr<std::string> body) {
                if (self->convert_reply_) {
                  self->convert_reply_(seq, requestSeq, result,
                                       std::move(body));
                }
              }));
}

int32_t MivoDocConverManager::UploadFile(u32 seq,
                                         const OSSUploadParams& params) {
  return StartUpload(seq, params, oss_upload_creator_);
}

int32_t MivoDocConverManager::UploadFile(u32 seq,
                                         const SFSUploadParams& params) {
  return StartUpload(seq, params, sfs_upload_creator_);
}

template <typename Params>
int32_t MivoDocConverManager::StartUpload(
    u32 seq, const Params& params, const UploadTaskCreator<Params>& creator) {
  ConvertTask* task = FindTask(seq);
  if (!task) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "can not find the key: %d",
                  static_cast<int>(seq));
    return kUploadNoTask;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "path: %s",
                task->file_path.c_str());
  const std::string hash = task->file_hash;
  const std::string path = task->file_path;
  // Progress comes from the upload's threads: it reaches the callbacks on
  // "docs_mt", in the order reported, while this task is still the seq's
  // (not after a cancel, a shutdown or a new task of the same seq).
  const u64 instance = task->instance_id;
  std::weak_ptr<MivoDocConverManager> weak = shared_from_this();
  UploadProgress progress = [weak, seq, hash, instance](
                                int code, u64 increment, int64 transferred,
                                int64 total) {
    auto self = weak.lock();
    if (!self) return;
    self->env_.post([weak, seq, code, increment, transferred, total, hash,
                     instance] {
      auto current = weak.lock();
      if (!current) return;
      ConvertTask* owner = current->FindTask(seq);
      if (!owner || owner->instance_id != instance) return;
      // A failure is the upload's final answer: the task ends before it is
      // given, so that a shutdown from the callback, or right after it,
      // does not answer it again (the upload task's own end follows and
      // finds it gone).
      if (code != 0) current->UploadTaskRemove(seq);
      std::shared_ptr<DocConverManagerCallback> callbacks =
          current->callbacks_;
      if (callbacks->OnUploading) {
        callbacks->OnUploading(seq, code, increment, transferred, total, hash);
      }
    }, 0);
  };
  const int32_t code =
      creator ? creator(params, path, hash, seq, std::move(progress))
              : kUploadFailed;
  if (code != 0) {
    UploadTaskRemove(seq);
    Uploading(seq, code, std::string());
    return code;
  }
  if (upload_recorder_) upload_recorder_(seq, hash);
  // Looked up again: the creator may have ended the task meanwhile.
  if (ConvertTask* current = FindTask(seq)) {
    std::lock_guard<std::mutex> hold(task_map_mutex_);
    current->state = kConvertTaskUploading;
    current->poll_ready = false;  // an uploading task is not polled
  }
  return 0;
}

}  // namespace MIVO
