/*
 * Accepts download requests, lets requests for the same file share one runner, and decides after
 * an attempt whether that runner is finished or queued again. DownloadFile and DownloadURL find or
 * create a runner in runners_, attach an observer and hand the runner to the DownloadQueue.
 * NotifyDownloadFinsh receives the result of an attempt and either requeues the runner or removes
 * it and tells its observers. One mutex guards the runner map and the queue pointer; methods
 * ending in Locked expect the caller to hold it. Results reach observers through the docs-thread
 * hook or after the mutex is released.
 */
#include "docs/download/mivo_task_manager.h"

#include <atomic>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/download/mivo_download_queue.h"
#include "docs/download/mivo_download_runner.h"
#include "docs/download/mivo_save_target.h"
#include "include/mivo_folio.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {

namespace {

// Guards g_priority, which all managers of the process share. Init takes it while holding mutex_,
// so code that holds it must not go on to take mutex_.
std::mutex g_priority_lock;
int32_t g_priority = 1;

std::atomic<u32> g_own_seq{0};

// Codes after which another attempt cannot do better: a start the engine
// refused (it is not running) and a target that cannot be written.
bool EndsWithoutRetry(int32_t resultCode) {
  return resultCode == kDownloadStartRefused ||
         resultCode == kDownloadFileNotWritten;
}

}  // namespace

std::shared_ptr<TaskManager> TaskManager::Create(DownloadHooks hooks) {
  return std::shared_ptr<TaskManager>(new TaskManager(std::move(hooks)));
}

TaskManager::TaskManager(DownloadHooks hooks) : hooks_(std::move(hooks)) {
  Init();
}

TaskManager::~TaskManager() { UnInit(); }

int32_t TaskManager::GetPriority() {
  std::lock_guard<std::mutex> hold(g_priority_lock);
  return g_priority;
}

int32_t TaskManager::NextPriority() {
  std::lock_guard<std::mutex> hold(g_priority_lock);
  return ++g_priority;
}

u32 TaskManager::NetworkType() const {
  // Without a hook the network counts as present, since NotifyDownloadFinsh takes 0 to mean that
  // there is none.
  return hooks_.network_type ? hooks_.network_type() : 1u;
}

u32 TaskManager::NextSeq() const {
  return hooks_.next_seq ? hooks_.next_seq() : ++g_own_seq;
}

void TaskManager::Post(std::function<void()> task) {
  // Without a hook the task is dropped, and a result that was to be delivered this way does not
  // reach its observer.
  if (hooks_.post_to_docs_thread) hooks_.post_to_docs_thread(std::move(task));
}

void TaskManager::Init() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (initialised_) return;
  {
    std::lock_guard<std::mutex> priority(g_priority_lock);
    g_priority = 1;
  }
  initialised_ = true;
  runners_.clear();
}

// Detaches the queue and the runners under the mutex, then stops the queue and releases the
// runners without it. With queue_ cleared, a late NotifyDownloadFinsh returns before it touches
// either. A second call finds nothing left to stop.
void TaskManager::UnInit() {
  DownloadQueue* queue = nullptr;
  RunnerMap runners;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue = queue_;
    queue_ = nullptr;
    initialised_ = false;
    runners.swap(runners_);
    // Attempts still in flight belong to the queue that stops now.
    requests_.Reset();
  }
  // Outside the mutex: a worker inside Run may be waiting for it, and the
  // queue joins its workers.
  if (queue != nullptr) DownloadQueue::DestroyInstance();
  runners.clear();
}

// Fetches the queue on first use. A null result is not final: the next call asks again.
DownloadQueue* TaskManager::QueueLocked() {
  if (queue_ == nullptr) {
    queue_ = DownloadQueue::GetInstance();
    if (queue_ != nullptr) {
      std::weak_ptr<TaskManager> weak = weak_from_this();
      // The callback holds a weak pointer, so the queue does not keep the manager alive. Once the
      // manager is gone it reports 0, the value for no network.
      queue_->SetNetworkTypeSource([weak] {
        std::shared_ptr<TaskManager> held = weak.lock();
        return held ? held->NetworkType() : 0u;
      });
    }
  }
  return queue_;
}

// Puts the runner into the queue unless it is already queued or downloading. Callers attach their
// observer first, so that a failure posted here reaches it too.
void TaskManager::QueueForRequestLocked(
    const std::shared_ptr<BaseDownloadRunner>& runner) {
  DownloadQueue* queue = QueueLocked();
  if (queue == nullptr) {
    // No worker could be started: the request fails now rather than never.
    FormatDocsLog(kDocsLogError, "QueueForRequest", __LINE__, kLogDownload,
                  "no download queue, fileName=%s", runner->fileName().c_str());
    runners_.erase(RunnerKey(runner->fileHash(), runner->KeyName()));
    runner->SetState(kRunnerDone);
    // The hook has to queue this task, not run it at once: the mutex is still held here, and an
    // observer that asks for another file would block on it.
    Post([runner] {
      runner->NotifyFinish(runner->fileName(), kMivoDocsRequestFailed);
    });
    return;
  }
  // A new request withdraws an earlier cancellation, also for a runner that is queued or
  // downloading. One in state kRunnerCancelled starts over as kRunnerNew and is pushed again.
  if (runner->IsCancelled()) runner->ClearCancelled();
  switch (runner->GetState()) {
    case kRunnerCancelled:
      runner->SetState(kRunnerNew);
      queue->Push(runner);
      break;
    case kRunnerNew:
      queue->Push(runner);
      break;
    default:  // queued or downloading: the new observer shares the transfer
      break;
  }
}

// Finds the runner that serves this file. If a local copy larger than kDownloadedFileMinSize
// exists, onDisk is set and the returned runner is not entered in the map. Otherwise a runner
// under the same key is shared, keeping its own URLs while the newly built one is discarded, or
// the new one is registered. The caller must have obtained a queue before, because a queued runner
// is re-placed in it.
std::shared_ptr<BaseDownloadRunner> TaskManager::NeedCreateDownloadTask(
    const std::list<std::string>& urls, const std::string& fileName,
    const std::string& fileHash, const std::string& reportId,
    int32_t priorityMode, bool* onDisk) {
  *onDisk = false;
  std::shared_ptr<BaseDownloadRunner> created =
      std::make_shared<BaseDownloadRunner>(weak_from_this(), urls, fileName,
                                           fileHash, reportId, priorityMode);
  const std::string path = GetLocalFilePath(fileHash, fileName);
  if (!path.empty() && mivofile_getsize(path.c_str()) > kDownloadedFileMinSize) {
    FormatDocsLog(kDocsLogNotice, "NeedCreateDownloadTask", __LINE__,
                  kLogDownload, "fileName=%s : this file is exist",
                  fileName.c_str());
    *onDisk = true;
    return created;
  }
  const RunnerKey key(fileHash, fileName);
  auto it = runners_.find(key);
  if (it != runners_.end() && it->second) {
    std::shared_ptr<BaseDownloadRunner> existing = it->second;
    const DownloadRunnerState state = existing->GetState();
    if (state == kRunnerQueued) {
      FormatDocsLog(kDocsLogNotice, "NeedCreateDownloadTask", __LINE__,
                    kLogDownload, "fileName=%s : this file is on quene",
                    fileName.c_str());
      QueueLocked()->SetPriority(existing, 0);
    } else if (state == kRunnerDownloading) {
      FormatDocsLog(kDocsLogNotice, "NeedCreateDownloadTask", __LINE__,
                    kLogDownload, "fileName=%s : this file is on downloading",
                    fileName.c_str());
    }
    return existing;
  }
  if (it != runners_.end()) runners_.erase(it);
  runners_[key] = created;
  return created;
}

// Attaches an observer to the runner for this file and returns the runner's sequence number. The
// seq argument goes to the observer instead, so the two numbers can differ.
u32 TaskManager::DownloadFile(const std::list<std::string>& urls,
                              const std::string& fileName,
                              const std::string& fileHash,
                              const std::string& reportId,
                              DownloadFinishCallback finish,
                              DownloadProgressCallback progress, u32 seq,
                              bool cache, int32_t priorityMode,
                              const DeliveredFileCheck& check) {
  std::shared_ptr<BaseDownloadObserver> observer;
  if (cache) {
    observer = std::make_shared<CacheDownloadObserver>(std::move(finish),
                                                       std::move(progress), seq);
  } else {
    observer = std::make_shared<BaseDownloadObserver>(std::move(finish),
                                                      std::move(progress), seq);
  }
  std::shared_ptr<BaseDownloadRunner> runner;
  bool onDisk = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The queue is fetched first: a runner found queued is re-placed in it.
    if (QueueLocked() == nullptr) {
      runner = std::make_shared<BaseDownloadRunner>(
          weak_from_this(), urls, fileName, fileHash, reportId, priorityMode);
    } else {
      runner = NeedCreateDownloadTask(urls, fileName, fileHash, reportId,
                                      priorityMode, &onDisk);
    }
    // An unchecked request leaves the runner's check alone, so it cannot undo one that an earlier
    // request set on a shared runner.
    if (check.kind != DeliveredKind::kUnchecked) runner->SetFileCheck(check);
    runner->AddObserver(observer);
    if (!onDisk) QueueForRequestLocked(runner);
  }
  if (onDisk) {
    Post([runner, fileName] {
      // No transfer takes place, so one progress report of 1 out of 1 stands in for it, followed
      // by code 0.
      CONNECTION::ProgressInfo info;
      info.downloadTotal = 1;
      info.downloadNow = 1;
      info.downloadDelta = 1;
      runner->OnProgress(info);
      runner->NotifyFinish(fileName, 0);
    });
  }
  return runner->seq();
}

// Saves a file to a target the caller names. An unwritable target or a conflict with another save
// is refused before the map changes, so neither leaves a runner behind; the failure is posted to
// this request's observer alone and 0 is returned. A request that joins an existing runner does
// not change that runner's URLs or expected size.
u32 TaskManager::DownloadURL(const std::list<std::string>& urls,
                             const std::string& targetPath,
                             const std::string& fileHash,
                             const std::string& reportId,
                             DownloadFinishCallback finish,
                             int32_t priorityMode, u64 expectedSize) {
  // Every spelling of one target keys one runner; resolved before the
  // mutex is taken, as it asks the file system.
  const std::string target = ResolveSaveTarget(targetPath);
  const bool writable = IsWritableSaveTarget(target);
  const std::string source =
      URLDownloadRunner::SourceOf(fileHash, reportId, urls);
  std::lock_guard<std::mutex> hold(mutex_);
  DownloadQueue* queue = QueueLocked();
  std::shared_ptr<BaseDownloadObserver> observer =
      std::make_shared<URLDownloadObserver>(std::move(finish), 0);
  const RunnerKey key(fileHash,
                      URLDownloadRunner::KeyNameFor(target, fileHash, source));
  if (!writable) {
    // A link that leads to no regular file, a folder, a file this process
    // may not write: the user's entry stays as it is.
    FormatDocsLog(kDocsLogError, "DownloadURL", __LINE__, kLogDownload,
                  "filePath=%s : not a file a save may write",
                  targetPath.c_str());
    Post([observer] { observer->OnFinish("", kMivoDocsRequestFailed); });
    return 0;
  }
  if (IsTargetOfAnotherFileLocked(target, source)) {
    // Both would rename their file over the same target: the first to end
    // would report a success that the other one then undoes.
    FormatDocsLog(kDocsLogError, "DownloadURL", __LINE__, kLogDownload,
                  "filePath=%s : another file is being saved there",
                  targetPath.c_str());
    Post([observer] { observer->OnFinish("", kMivoDocsRequestFailed); });
    return 0;
  }
  std::shared_ptr<BaseDownloadRunner> runner;
  auto it = runners_.find(key);
  if (it != runners_.end()) {
    std::shared_ptr<BaseDownloadRunner> existing = it->second;
    const DownloadRunnerState state =
        existing ? existing->GetState() : kRunnerNew;
    if (state == kRunnerQueued) {
      FormatDocsLog(kDocsLogNotice, "DownloadURL", __LINE__, kLogDownload,
                    "filePath=%s : this file is on quene", targetPath.c_str());
      if (queue != nullptr) queue->SetPriority(existing, priorityMode);
    } else if (state == kRunnerDownloading) {
      FormatDocsLog(kDocsLogNotice, "DownloadURL", __LINE__, kLogDownload,
                    "filePath=%s : this file is on downloading",
                    targetPath.c_str());
    }
    // Only a URLDownloadRunner can be joined here. A null entry or a runner of another type leaves
    // the map and is replaced below.
    if (dynamic_cast<URLDownloadRunner*>(existing.get()) != nullptr) {
      runner = existing;
    } else {
      runners_.erase(it);
    }
  }
  if (!runner) {
    runner = std::make_shared<URLDownloadRunner>(weak_from_this(), urls,
                                                 target, fileHash, reportId,
                                                 priorityMode, expectedSize);
    runners_[key] = runner;
  }
  runner->AddObserver(observer);
  QueueForRequestLocked(runner);
  return runner->seq();
}

// Looks through the saves of all hashes, since different keys can lead to one file. A save from
// the same source is no conflict. Sources are compared first, because comparing targets may ask
// the file system while the mutex is held.
bool TaskManager::IsTargetOfAnotherFileLocked(const std::string& target,
                                              const std::string& source) const {
  for (const auto& entry : runners_) {
    const URLDownloadRunner* save =
        dynamic_cast<const URLDownloadRunner*>(entry.second.get());
    if (save != nullptr && save->source() != source &&
        IsSameSaveTarget(save->targetPath(), target)) {
      return true;
    }
  }
  return false;
}

void TaskManager::PostNextPageDownload(const std::list<std::string>& urls,
                                       const std::string& fileName,
                                       const std::string& fileHash,
                                       const std::string& fileId,
                                       const MivoFileCrypt* pageCrypt) {
  // The task holds a weak pointer, so a waiting request does not prolong the manager's life; it
  // does nothing if the manager is gone by then.
  std::weak_ptr<TaskManager> weak = weak_from_this();
  std::function<void(const std::string&, const std::string&)> downloaded =
      hooks_.page_file_downloaded;
  std::shared_ptr<const MivoFileCrypt> crypt;
  // Copied, because the posted task may run after this method has returned, when the caller's
  // object may no longer exist.
  if (pageCrypt != nullptr) crypt = std::make_shared<MivoFileCrypt>(*pageCrypt);
  Post([weak, urls, fileName, fileHash, fileId, crypt, downloaded] {
    std::shared_ptr<TaskManager> manager = weak.lock();
    if (!manager) return;
    DownloadFinishCallback finish = [fileHash, downloaded](
                                        const std::string& name, u32 error) {
      FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDownload,
                    "file_name=%s have download, ec=%lu", name.c_str(),
                    static_cast<unsigned long>(error));
      if (downloaded) downloaded(fileHash, name);
    };
    manager->DownloadFile(urls, fileName, fileHash, fileId, finish, nullptr, 0,
                          false, 1,
                          crypt ? DeliveredFileCheck::PdfPage(*crypt)
                                : DeliveredFileCheck());
  });
}

// Ends one attempt. The runner is finished on code 0, on a code EndsWithoutRetry names, or when a
// failure leaves nothing to try: the network is present and did not change, and no URL is left.
// With network type 0, a failure such as a timeout is therefore queued again even when the URLs
// are used up. A finished runner leaves the map before its observers are called, so a request made
// by one of them does not join it.
void TaskManager::NotifyDownloadFinsh(const std::string& keyName,
                                      const std::string& fileHash,
                                      int32_t resultCode, u64 generation) {
  std::shared_ptr<BaseDownloadRunner> finished;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // After UnInit (or from an attempt of an earlier queue) nothing is
    // pushed and nothing counted.
    if (queue_ == nullptr || generation != requests_.Generation()) return;
    auto it = runners_.find(RunnerKey(fileHash, keyName));
    if (it != runners_.end() && it->second) {
      std::shared_ptr<BaseDownloadRunner> runner = it->second;
      // NetworkType calls the hook with the mutex held, so the hook must not call back into
      // methods that take it.
      const bool done = resultCode == 0 || EndsWithoutRetry(resultCode) ||
                        (!runner->NetworkChanged() && NetworkType() != 0 &&
                         !runner->HasUrlsLeft());
      if (done) {
        runner->SetState(kRunnerDone);
        runners_.erase(it);
        finished = runner;
      } else {
        queue_->SetPriority(runner, 0);
        // The mark is good for one retry: once cleared, the next failure is judged without it.
        runner->SetNetworkChanged(false);
        queue_->Push(runner);
        FormatDocsLog(kDocsLogNotice, "NotifyDownloadFinsh", __LINE__,
                      kLogDownload, "Netwrok NotReachable or Timeout EC:%d",
                      static_cast<int>(resultCode));
      }
    }
    // Under the mutex, so that UnInit cannot destroy the queue meanwhile.
    queue_->UpdateQuene();
  }
  // Observers are called without the mutex: one may ask for a file again.
  if (finished) {
    finished->NotifyFinish(finished->fileName(), MapDownloadError(resultCode));
  }
  // Also called after an attempt that will be retried, not only after the last one.
  if (hooks_.attempt_ended && !fileHash.empty()) {
    hooks_.attempt_ended(fileHash);
  }
}

// True says only that a hash was given, not that an observer was found. Runners stay in the map.
bool TaskManager::RemoveCacheObserver(const std::string& fileHash, u32 seq) {
  if (fileHash.empty()) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto& entry : runners_) {
    if (entry.first.first == fileHash && entry.second) {
      entry.second->RemoveCacheObserver(seq);
    }
  }
  return true;
}

bool TaskManager::RemovePageObservers(const std::string& fileHash) {
  if (fileHash.empty()) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto& entry : runners_) {
    if (entry.first.first == fileHash && entry.second) {
      entry.second->RemoveBaseObservers();
    }
  }
  return true;
}

// Tells whether a runner of this hash is still at work or wanted. A cancelled runner counts while
// it is downloading, since its attempt has not ended; a cancelled one that is merely queued does
// not.
bool TaskManager::IsFetchingInto(const std::string& fileHash) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& entry : runners_) {
    if (entry.first.first != fileHash || !entry.second) continue;
    const std::shared_ptr<BaseDownloadRunner>& runner = entry.second;
    if (runner->GetState() == kRunnerDownloading || !runner->IsCancelled()) {
      return true;
    }
  }
  return false;
}

// When there was no connection before, the queue is woken. When there was one, running downloads
// are marked, so that NotifyDownloadFinsh retries a failed one even if it has no URL left.
void TaskManager::OnNetworkChanged(bool wasConnected) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!wasConnected) {
    if (queue_ != nullptr) queue_->Wake();
    return;
  }
  for (auto& entry : runners_) {
    if (entry.second && entry.second->GetState() == kRunnerDownloading) {
      entry.second->SetNetworkChanged(true);
    }
  }
}

// Null when the key is not in the map. The returned pointer keeps the runner alive even if it
// leaves the map afterwards.
std::shared_ptr<BaseDownloadRunner> TaskManager::FindRunner(
    const std::string& fileHash, const std::string& keyName) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = runners_.find(RunnerKey(fileHash, keyName));
  return it == runners_.end() ? nullptr : it->second;
}

size_t TaskManager::runner_count() {
  std::lock_guard<std::mutex> hold(mutex_);
  return runners_.size();
}

}  // namespace MIVO
