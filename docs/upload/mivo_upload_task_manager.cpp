#include "docs/upload/mivo_upload_task_manager.h"

#include <atomic>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/upload/mivo_oss_upload_task.h"
#include "docs/upload/mivo_upload_thread_pool.h"

namespace MIVO {

std::shared_ptr<UploadTaskManager> UploadTaskManager::Create(
    UploadHooks hooks) {
  return std::shared_ptr<UploadTaskManager>(
      new UploadTaskManager(std::move(hooks)));
}

UploadTaskManager::UploadTaskManager(UploadHooks hooks)
    : hooks_(std::move(hooks)) {}

UploadTaskManager::~UploadTaskManager() = default;

void UploadTaskManager::Init() { InitializeSdk(); }

void UploadTaskManager::UnInit() {
  // The pool first: no Upload starts a transfer after the support stopped.
  UploadThreadPool::Stop();
  ShutdownSdk();
  uploads_.clear();
}

u32 UploadTaskManager::NextUploadId() {
  if (hooks_.next_seq) return hooks_.next_seq();
  static std::atomic<u32> counter{0};
  return ++counter;
}

UploadFinishSink UploadTaskManager::MakeFinishSink(u32 uploadId) {
  std::weak_ptr<UploadTaskManager> weak = shared_from_this();
  return [weak, uploadId](bool success, const std::string& objectName,
                          const std::string& fileHash, u32 convertSeq,
                          bool notify) {
    if (auto self = weak.lock()) {
      self->NotifyUploadFinish(success, objectName, fileHash, convertSeq,
                               notify, uploadId);
    }
  };
}

int32_t UploadTaskManager::CreateOSSUploadTask(
    const OSSUploadParams& params, const std::string& filePath,
    const std::string& fileHash, u32 convertSeq,
    UploadProgressCallback callback) {
  Init();
  const u32 id = NextUploadId();
  // The roots as they are now: the client's thread never reads settings.
  const std::string roots =
      hooks_.root_certificates ? hooks_.root_certificates() : std::string();
  OssClientConfiguration configuration;
  configuration.root_certificates = [roots] { return roots; };
  auto task = std::make_shared<OSSUploadTask>(params, filePath, fileHash,
                                              convertSeq, id,
                                              MakeFinishSink(id),
                                              std::move(configuration));
  task->SetCallback(std::move(callback));
  return AddUploadTask(task);
}

int32_t UploadTaskManager::CreateSFSUploadTask(
    const SFSUploadParams& params, const std::string& filePath,
    const std::string& fileHash, u32 convertSeq,
    UploadProgressCallback callback) {
  Init();
  const u32 id = NextUploadId();
  SfsUploadEnvironment environment;
  environment.http = hooks_.http;
  if (hooks_.identity) environment.identity = hooks_.identity();
  environment.run_on_docs_thread = hooks_.run_on_docs_thread;
  auto task = std::make_shared<SFSUploadTask>(params, filePath, fileHash,
                                              convertSeq, id,
                                              MakeFinishSink(id),
                                              std::move(environment));
  task->SetWeakSelf(task);
  task->SetCallback(std::move(callback));
  return AddUploadTask(task);
}

int32_t UploadTaskManager::AddUploadTask(
    const std::shared_ptr<BaseUploadTask>& task) {
  const std::string& hash = task->file_hash();
  if (uploads_.count(hash) != 0) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "%s",
                  "already have same file uploading");
    return kUploadAlreadyRunning;
  }
  UploadThreadPool* pool = UploadThreadPool::GetInstance();
  if (pool) {
    // A task cancelled before its turn never starts; it leaves the map as
    // after a silent result, so the file can be uploaded again.
    std::weak_ptr<UploadTaskManager> weak = shared_from_this();
    pool->SetDropHandler([weak](std::shared_ptr<BaseUploadTask> dropped) {
      if (auto self = weak.lock()) {
        self->NotifyUploadFinish(false, std::string(), dropped->file_hash(),
                                 dropped->convert_seq(), false,
                                 dropped->upload_id());
      }
    });
  }
  uploads_[hash] = task;
  if (!pool || !pool->commit(task)) {
    uploads_.erase(hash);
    return kUploadTaskFailed;
  }
  return 0;
}

bool UploadTaskManager::CancelUploadTask(const std::string& fileHash) {
  auto found = uploads_.find(fileHash);
  if (found == uploads_.end()) return false;
  found->second->Cancel();
  // The cancel is answered now, so the file may be uploaded again at once:
  // the cancelled transfer's own result, whenever it comes, finds its
  // upload id no longer in the map and reaches nobody.
  uploads_.erase(found);
  return true;
}

void UploadTaskManager::NotifyUploadFinish(bool success,
                                           const std::string& objectName,
                                           const std::string& fileHash,
                                           u32 convertSeq, bool notify,
                                           u32 uploadId) {
  (void)objectName;  // the object's name is not needed by anyone
  UploadThreadPool::WakeInstance();
  if (!hooks_.post_to_docs_thread) return;
  std::weak_ptr<UploadTaskManager> weak = shared_from_this();
  auto finished = hooks_.upload_finished;
  hooks_.post_to_docs_thread([weak, finished, success, fileHash, convertSeq,
                              notify, uploadId] {
    auto self = weak.lock();
    if (!self) return;
    auto found = self->uploads_.find(fileHash);
    // Only a task of this start is reported: UnInit forgot the others, and
    // a newer upload of the same file is not this one.
    if (found == self->uploads_.end() ||
        found->second->upload_id() != uploadId) {
      return;
    }
    self->uploads_.erase(found);
    if (notify && finished) {
      finished(fileHash, success ? 0 : kUploadTaskFailed, convertSeq);
    }
  });
}

}  // namespace MIVO
