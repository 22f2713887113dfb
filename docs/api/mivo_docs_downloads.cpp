// The controller's side of the downloads: the task manager it owns, the
// hooks through which downloads reach the controller, and the network
// changes that the monitor reports.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "docs/download/mivo_task_manager.h"

namespace MIVO {

std::shared_ptr<TaskManager> MivoDocsImpl::MakeTaskManager() {
  DownloadHooks hooks;
  hooks.next_seq = [] { return NextRequestSeq(); };
  // The settings exist before the task manager and live as long.
  std::shared_ptr<MivoSettings> settings = settings_;
  hooks.network_type = [settings] { return settings->GetNetworkType(); };
  hooks.post_to_docs_thread = [this](std::function<void()> task) {
    PostTask(std::move(task));
  };
  hooks.notify_error = [this](const std::string& fileId, int error,
                              const std::vector<u32>& requesters) {
    NotifyError(fileId, error, requesters);
  };
  // The page model lives on "docs_mt".
  hooks.page_file_downloaded = [this](const std::string& fileHash,
                                      const std::string& fileName) {
    PostTask([this, fileHash, fileName] {
      pdf_cache_->OnPageFileDownloaded(fileHash, fileName);
    });
  };
  // A replaced version's removal waits for the downloads into its folder.
  hooks.attempt_ended = [this](const std::string& fileHash) {
    OnVersionDownloadEnded(fileHash);
  };
  return TaskManager::Create(std::move(hooks));
}

void MivoDocsImpl::NetStateChanged(u32 type) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "NetStateChanged net type: %d",
                static_cast<int>(type));
  const u32 previous = settings_->GetNetworkType();
  const bool changed = settings_->SetNetworkType(type);
  if (changed) task_manager_->OnNetworkChanged(previous != 0);
}

}  // namespace MIVO
