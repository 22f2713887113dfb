// OSSUploadTask: uploads the file straight into object storage with the
// credentials of the service's status reply, through OssClient.
//
// Upload (pool worker) makes the client and queues the PUT, which names the
// task's file hash as its Content-MD5: the store keeps only the bytes that
// were hashed (a task whose hash is no MD5 fails at once, -109). Progress
// and completion arrive on the client's thread and hold a strong reference
// to the task until they return. Cancel (on "docs_mt") disables the client,
// which aborts the running PUT; such a PUT ends silently (finish with
// notify false).
#ifndef MIVO_DOCS_UPLOAD_MIVO_OSS_UPLOAD_TASK_H_
#define MIVO_DOCS_UPLOAD_MIVO_OSS_UPLOAD_TASK_H_

#include <memory>
#include <mutex>
#include <string>

#include "docs/service/mivo_upload_params.h"
#include "docs/upload/mivo_object_storage.h"
#include "docs/upload/mivo_upload_task.h"

namespace MIVO {

class OSSUploadTask : public BaseUploadTask,
                      public std::enable_shared_from_this<OSSUploadTask> {
 public:
  OSSUploadTask(const OSSUploadParams& params, const std::string& filePath,
                const std::string& fileHash, u32 convertSeq, u32 uploadId,
                UploadFinishSink finish, OssClientConfiguration configuration);
  ~OSSUploadTask() override;

  // Makes the client; always true.
  bool CreateBucket();
  u32 Upload() override;
  void Cancel() override;
  // Fetches an object by signed URL into `fileName`; false on failure and
  // when the client had to be made first (the caller asks again).
  bool Download(const std::string& fileName, const std::string& signedUrl);

 private:
  void ProgressCallback(u64 increment, int64 transferred, int64 total);
  void PutObjectHandler(const OssOutcome& outcome);
  std::shared_ptr<OssClient> client();

  const OSSUploadParams params_;
  const OssClientConfiguration configuration_;
  std::mutex client_mutex_;  // guards client_ (Upload vs Cancel)
  std::shared_ptr<OssClient> client_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_UPLOAD_MIVO_OSS_UPLOAD_TASK_H_
