// TaskManager, download half: the bookkeeper of the library's downloads.
// It keeps the runners keyed by file, attaches one observer per request,
// answers files already on disk at once, hands runners to the DownloadQueue,
// and decides after every attempt whether a download is finished or tried
// again (on the next URL, or when the network returns).
//
// What it needs of the controller comes in as DownloadHooks, so that this
// layer depends on neither the controller nor its settings.
//
// Thread rules: DownloadFile, DownloadURL, the removals and OnNetworkChanged
// are called on "docs_mt"; NotifyDownloadFinsh on "hc" or a download worker.
// The mutex (not recursive) guards the runner map, the queue pointer and the
// initialised flag; it is taken before the queue's and the runners' mutexes
// and is never held while observers are called or while the queue's worker
// is joined.
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_TASK_MANAGER_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_TASK_MANAGER_H_

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_downloaded_file_check.h"
#include "docs/download/mivo_download_observer.h"
#include "docs/download/mivo_download_requests.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

class BaseDownloadRunner;
class DownloadQueue;
struct MivoFileCrypt;

struct DownloadHooks {
  // The library's request counter, from which every runner takes its seq.
  // Unset: a counter of this layer's own.
  std::function<u32()> next_seq;
  // The stored network type; 0 means no network. Any thread; must not take
  // download locks. Unset: always connected.
  std::function<u32()> network_type;
  // Runs a function on "docs_mt" later. Unset: the function is dropped.
  std::function<void(std::function<void()>)> post_to_docs_thread;
  // The controller's error notification (report id, error, the sequence
  // numbers of the requests that waited for the download, none when only
  // the library itself did). Any thread.
  std::function<void(const std::string&, int, const std::vector<u32>&)>
      notify_error;
  // A page file asked for by PostNextPageDownload has ended (file hash,
  // file name), whatever its result. Called on "hc" or "docs_mt".
  std::function<void(const std::string&, const std::string&)>
      page_file_downloaded;
  // An attempt of a download into the folder of document `fileHash` has
  // ended (the download itself may go on). Called on "hc" or a download
  // worker, with no download lock held.
  std::function<void(const std::string&)> attempt_ended;
};

class TaskManager : public std::enable_shared_from_this<TaskManager> {
 public:
  static std::shared_ptr<TaskManager> Create(DownloadHooks hooks);
  // Stops the queue like UnInit.
  ~TaskManager();

  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // Resets the priority counter to 1 once per start; idempotent.
  void Init();
  // Forgets every runner and stops the queue (runners still queued are
  // dropped unanswered; attempts in flight end unreported). Does not wait
  // for the network or for transfers. A later request starts a new queue.
  void UnInit();

  // One request for a page file (cache false) or a converted-cache file
  // (cache true). Returns the runner's seq; a request for a file that a
  // runner already fetches shares it. `check`: what the file must be before
  // it is kept (BaseDownloadRunner::SetFileCheck); a page file's try that
  // leaves it cut short fails too. A file already on disk is answered at
  // once unjudged: whoever reads it judges it.
  u32 DownloadFile(const std::list<std::string>& urls,
                   const std::string& fileName, const std::string& fileHash,
                   const std::string& reportId, DownloadFinishCallback finish,
                   DownloadProgressCallback progress, u32 seq, bool cache,
                   int32_t priorityMode,
                   const DeliveredFileCheck& check = DeliveredFileCheck());
  // One request to save a file from `urls` to `targetPath`. Targets are
  // compared as ResolveSaveTarget gives them, however they are spelled.
  // Requests for the same file (URLDownloadRunner::SourceOf: its hash, or
  // without one its file id `reportId`, or its URLs) and target share a
  // runner; a request for a target that a save of another file still
  // writes (the same resolved path, or the same existing file:
  // IsSameSaveTarget), or for one that is not IsWritableSaveTarget, fails
  // (kMivoDocsRequestFailed, posted) and returns 0. `expectedSize`: the
  // file's size as the service stated it, or kSaveAsSizeUnknown; a whole
  // body shorter than it is fetched once more, and what then comes is
  // saved (URLDownloadRunner).
  u32 DownloadURL(const std::list<std::string>& urls,
                  const std::string& targetPath, const std::string& fileHash,
                  const std::string& reportId, DownloadFinishCallback finish,
                  int32_t priorityMode, u64 expectedSize = 0);
  // Posts a low-priority request for the next page file of the document
  // being read, checked as a page file encrypted as `pageCrypt` says (null:
  // not checked); its end is reported through page_file_downloaded.
  void PostNextPageDownload(const std::list<std::string>& urls,
                            const std::string& fileName,
                            const std::string& fileHash,
                            const std::string& fileId,
                            const MivoFileCrypt* pageCrypt);
  // Every ended attempt: `keyName` is the runner's KeyName ("" with an
  // empty hash for a runner that has gone); `generation` that of
  // requests() when the attempt started. An attempt of an earlier
  // generation (before UnInit) is ignored.
  void NotifyDownloadFinsh(const std::string& keyName,
                           const std::string& fileHash, int32_t resultCode,
                           u64 generation);
  // Withdraw requests from every runner of the document `fileHash` (the
  // whole hash, never a part of it: unloading "a" leaves the files of "ab"
  // alone); false for an empty hash.
  bool RemoveCacheObserver(const std::string& fileHash, u32 seq);
  bool RemovePageObservers(const std::string& fileHash);
  // Whether a runner of the document `fileHash` (the whole hash) writes
  // into its folder now or may later: one downloading (a withdrawn one
  // too, until its attempt ends) or one that some request still wants.
  bool IsFetchingInto(const std::string& fileHash);
  // The stored network type changed; `wasConnected`: it was not 0 before.
  void OnNetworkChanged(bool wasConnected);

  // The global download priority.
  static int32_t GetPriority();
  static int32_t NextPriority();

  RunningDownloadRequests& requests() { return requests_; }
  const DownloadHooks& hooks() const { return hooks_; }
  u32 NetworkType() const;
  u32 NextSeq() const;
  // For tests: the runner under the hash and key name, or null.
  std::shared_ptr<BaseDownloadRunner> FindRunner(const std::string& fileHash,
                                                 const std::string& keyName);
  size_t runner_count();

 private:
  // Runners are keyed by file hash and key name held apart: joined into one
  // text, "ab" + "c" and "a" + "bc" would share a runner.
  typedef std::pair<std::string, std::string> RunnerKey;
  typedef std::map<RunnerKey, std::shared_ptr<BaseDownloadRunner>> RunnerMap;

  explicit TaskManager(DownloadHooks hooks);

  // Under mutex_: the queue, fetched on first need.
  DownloadQueue* QueueLocked();
  // Queues a runner by the rules of a new request. Under mutex_.
  void QueueForRequestLocked(const std::shared_ptr<BaseDownloadRunner>& runner);
  // Under mutex_: whether a save of a file other than `source`
  // (URLDownloadRunner::SourceOf) writes the resolved `target`. (Saves of
  // one file to one target under two paths that resolution does not join
  // each write a whole copy.)
  bool IsTargetOfAnotherFileLocked(const std::string& target,
                                   const std::string& source) const;
  // Under mutex_: the runner to use for a page or cache file, and whether
  // the file is on disk already (then the runner is new and not kept).
  std::shared_ptr<BaseDownloadRunner> NeedCreateDownloadTask(
      const std::list<std::string>& urls, const std::string& fileName,
      const std::string& fileHash, const std::string& reportId,
      int32_t priorityMode, bool* onDisk);
  void Post(std::function<void()> task);

  const DownloadHooks hooks_;
  RunningDownloadRequests requests_;
  std::mutex mutex_;
  bool initialised_ = false;
  DownloadQueue* queue_ = nullptr;
  RunnerMap runners_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_TASK_MANAGER_H_
