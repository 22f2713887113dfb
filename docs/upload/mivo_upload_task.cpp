/*
 * Keeps what an upload must remember and passes its reports on: a derived task's Upload does the
 * transfer and calls Report and Finish, which add the stored id, or the hash and convert seq,
 * before calling out on the caller's own thread.
 */
#include "docs/upload/mivo_upload_task.h"

#include <utility>

namespace MIVO {

BaseUploadTask::BaseUploadTask(std::string filePath, std::string fileHash,
                               u32 convertSeq, u32 uploadId,
                               UploadFinishSink finish)
    : finish_(std::move(finish)),
      file_path_(std::move(filePath)),
      file_hash_(std::move(fileHash)),
      upload_id_(uploadId),
      convert_seq_(convertSeq) {}

BaseUploadTask::~BaseUploadTask() = default;

u32 BaseUploadTask::Upload() { return upload_id_; }

void BaseUploadTask::Cancel() { cancelled_.store(true); }

void BaseUploadTask::SetCallback(UploadProgressCallback callback) {
  callback_ = std::move(callback);
}

void BaseUploadTask::Report(int32_t error, u64 increment, int64 transferred,
                            int64 total) {
  if (callback_) callback_(error, increment, transferred, total, upload_id_);
}

void BaseUploadTask::Finish(bool success, const std::string& objectName,
                            bool notify) {
  // An empty sink is allowed: the result is then dropped.
  if (finish_) finish_(success, objectName, file_hash_, convert_seq_, notify);
}

}  // namespace MIVO
