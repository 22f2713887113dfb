// The controller's side of the uploads: the upload bookkeeping it owns, the
// conversion manager's task creators and canceler, and the result of every
// upload, which reaches the conversion that waits for it.
#include <memory>
#include <string>
#include <utility>

#include "docs/api/mivo_docs_impl.h"
#include "docs/service/mivo_doc_conver_manager.h"
#include "docs/upload/mivo_upload_task_manager.h"
#include "kernel/mivo_connection_http.h"

namespace MIVO {
namespace {

// The manager's progress function takes no upload id.
UploadProgressCallback WithoutUploadId(UploadProgress progress) {
  return [progress](int32_t error, u64 increment, int64 transferred,
                    int64 total, u32) {
    if (progress) progress(error, increment, transferred, total);
  };
}

// The conversion manager's creator of one kind of upload task.
template <typename Params>
UploadTaskCreator<Params> Creator(
    std::weak_ptr<UploadTaskManager> weak,
    int32_t (UploadTaskManager::*create)(const Params&, const std::string&,
                                         const std::string&, u32,
                                         UploadProgressCallback)) {
  return [weak, create](const Params& params, const std::string& path,
                        const std::string& hash, u32 seq,
                        UploadProgress progress) {
    auto uploads = weak.lock();
    return uploads ? ((*uploads).*create)(params, path, hash, seq,
                                          WithoutUploadId(std::move(progress)))
                   : kUploadTaskFailed;
  };
}

}  // namespace

void MivoDocsImpl::ConnectUploads() {
  UploadHooks hooks;
  hooks.next_seq = [] { return NextRequestSeq(); };
  hooks.post_to_docs_thread = [this](std::function<void()> task) {
    PostTask(std::move(task));
  };
  hooks.upload_finished = [this](const std::string& fileHash, int error,
                                 u32 convertSeq) {
    OnUploadFinished(fileHash, error);
    // A failed upload ends its conversion (the failure has been reported
    // through the uploading callback).
    if (error != 0) conver_manager_->UploadTaskRemove(convertSeq);
  };
  hooks.root_certificates = [this] { return LoadRootCertPem(); };
  std::shared_ptr<MivoSettings> settings = settings_;
  hooks.identity = [settings] {
    SfsIdentity identity;
    identity.app_id = settings->GetAppID(true);
    identity.device_id = settings->GetDeviceId();
    identity.user_id = settings->GetUserId();
    return identity;
  };
  // The process-wide engine: its StartRequest refuses while it is stopped.
  hooks.http = [] { return CONNECTION::MivoConnectionHttp::GetInstance(); };
  hooks.run_on_docs_thread = [this](std::function<void()> task) {
    RunTask(std::move(task));
  };
  upload_tasks_ = UploadTaskManager::Create(std::move(hooks));

  std::weak_ptr<UploadTaskManager> weak = upload_tasks_;
  conver_manager_->SetUploadTaskCreators(
      Creator<OSSUploadParams>(weak, &UploadTaskManager::CreateOSSUploadTask),
      Creator<SFSUploadParams>(weak, &UploadTaskManager::CreateSFSUploadTask));
  conver_manager_->SetUploadCanceler([weak](const std::string& fileHash) {
    if (auto uploads = weak.lock()) uploads->CancelUploadTask(fileHash);
  });
}

}  // namespace MIVO
