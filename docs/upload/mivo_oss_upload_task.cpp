/*
 * Runs one upload or download through an OssClient that is made on first use and then kept. An
 * upload sends its file with the MD5 of the task's hash; the client's callbacks lead to progress
 * reports and at last to one of three endings: stored, failed and told, or aborted in silence.
 * Cancel may run on another thread at any point, so the client pointer is guarded by a mutex and
 * the cancel flag covers the time before a client exists.
 */
#include "docs/upload/mivo_oss_upload_task.h"

#include <string.h>

#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/upload/mivo_oss_request.h"

namespace MIVO {

// No client is made yet; a Cancel at this stage leaves only the flag behind. The path and hash go
// to the base and are read back through file_path() and file_hash().
OSSUploadTask::OSSUploadTask(const OSSUploadParams& params,
                             const std::string& filePath,
                             const std::string& fileHash, u32 convertSeq,
                             u32 uploadId, UploadFinishSink finish,
                             OssClientConfiguration configuration)
    : BaseUploadTask(filePath, fileHash, convertSeq, uploadId,
                     std::move(finish)),
      params_(params),
      configuration_(std::move(configuration)) {}

OSSUploadTask::~OSSUploadTask() = default;

// Hands out a counted copy, so callers use the client without holding the mutex and it stays alive
// for them even if client_ is replaced.
std::shared_ptr<OssClient> OSSUploadTask::client() {
  std::lock_guard<std::mutex> hold(client_mutex_);
  return client_;
}

bool OSSUploadTask::CreateBucket() {
  // The secret and the token are credentials: only their lengths are logged.
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                "endPoint=%s, accessKeyID=%s, accessKeySecret length=%zu, "
                "bucketName=%s",
                params_.endpoint.c_str(), params_.access_key_id.c_str(),
                params_.access_key_secret.size(), params_.bucket_name.c_str());
  // Built before the mutex is taken, so that a concurrent Cancel waits only for the pointer
  // assignment.
  auto made = std::make_shared<OssClient>(
      params_.endpoint, params_.access_key_id, params_.access_key_secret,
      params_.security_token, configuration_);
  std::lock_guard<std::mutex> hold(client_mutex_);
  client_ = std::move(made);
  // A cancel that came before the client existed still stops the transfer.
  if (cancelled_.load()) client_->DisableRequest();
  return true;
}

u32 OSSUploadTask::Upload() {
  // The first call finds no client, makes one and calls itself again. CreateBucket always sets
  // client_, so this goes one level deep.
  std::shared_ptr<OssClient> current = client();
  if (!current) {
    CreateBucket();
    return Upload();
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                "bucketName=%s, objectName=%s, fileName=%s",
                params_.bucket_name.c_str(), params_.object_name.c_str(),
                file_path().c_str());
  // The store checks the body against the hash the file was admitted with:
  // a file changed since then fails instead of being kept under that hash.
  const std::string contentMd5 = OssContentMd5(file_hash());
  if (contentMd5.empty()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogUpload, "not an MD5 hash: %s",
                  file_hash().c_str());
    // The callback gets the failure code first, then the finish sink gets the result. The id is
    // returned here too, so the return value does not tell whether the upload started.
    Report(kUploadTaskFailed, 0, 0, 0);
    Finish(false, params_.object_name, true);
    return upload_id();
  }
  // Both callbacks hold this pointer, so the task outlives the caller's own reference while the
  // PUT runs. The task must already be owned by a shared_ptr for shared_from_this to work.
  std::shared_ptr<OSSUploadTask> self = shared_from_this();
  current->PutObjectAsync(
      params_.bucket_name, params_.object_name, file_path(), contentMd5,
      [self](u64 increment, int64 transferred, int64 total) {
        self->ProgressCallback(increment, transferred, total);
      },
      [self](const OssOutcome& outcome) { self->PutObjectHandler(outcome); });
  return upload_id();
}

void OSSUploadTask::Cancel() {
  // The flag must be set before the client is read. If client() still returns null, CreateBucket
  // takes the mutex later and sees the flag; if it returns a client, that one is disabled here. In
  // the other order a client made between the two steps could miss the cancel.
  cancelled_.store(true);
  if (std::shared_ptr<OssClient> current = client()) {
    current->DisableRequest();
  }
}

void OSSUploadTask::ProgressCallback(u64 increment, int64 transferred,
                                     int64 total) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                "fileName=%s, increment=%llu, transfered=%lld, total=%lld",
                file_path().c_str(), static_cast<unsigned long long>(increment),
                static_cast<long long>(transferred),
                static_cast<long long>(total));
  // Code 0 marks progress; a failure comes with kUploadTaskFailed and zero counts.
  Report(0, increment, transferred, total);
}

void OSSUploadTask::PutObjectHandler(const OssOutcome& outcome) {
  if (outcome.success) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                  "PutObject success, bucketName=%s, objectName=%s",
                  params_.bucket_name.c_str(), params_.object_name.c_str());
    Finish(true, params_.object_name, true);
    return;
  }
  MIVO_DOCS_LOG(kDocsLogError, kLogUpload,
                "PutObject fail, oss code:%s, oss message:%s, oss requestId:%s",
                outcome.code.c_str(), outcome.message.c_str(),
                outcome.request_id.c_str());
  if (outcome.aborted) {
    // Ended by a cancel (or the shutdown): nobody is told. Not by the code:
    // the store's error body may name any code.
    Finish(false, params_.object_name, false);
    return;
  }
  // A refusal by the store and a transport failure both end here, since only the aborted flag
  // selects the silent ending above.
  Report(kUploadTaskFailed, 0, 0, 0);
  Finish(false, params_.object_name, true);
}

bool OSSUploadTask::Download(const std::string& fileName,
                             const std::string& signedUrl) {
  std::shared_ptr<OssClient> current = client();
  if (!current) {
    CreateBucket();
    Download(fileName, signedUrl);
    return false;
  }
  // The signed URL carries a credential in its query: only its length.
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "fileName=%s, fileUrl length=%zu",
                fileName.c_str(), signedUrl.size());
  // Blocks the calling thread until the outcome is there. Neither the progress callback nor the
  // finish sink hears of a download; the return value is its only result.
  const OssOutcome outcome = current->GetObjectByUrl(signedUrl, fileName);
  if (!outcome.success) {
    MIVO_DOCS_LOG(kDocsLogError, kLogUpload,
                  "GetObjectToFile fail, oss code:%s, oss message:%s, oss "
                  "requestId:%s",
                  outcome.code.c_str(), outcome.message.c_str(),
                  outcome.request_id.c_str());
    return false;
  }
  return true;
}

}  // namespace MIVO
