// Download runners: each fetches one file over HTTP through the library's
// HTTP facade and reports to the observers attached to it.
//
// - BaseDownloadRunner fetches a page or converted-cache file of a document
//   into <cache>/<file hash>/<file name>. It writes "<name>_tmp", resumes
//   that file on the next attempt (only while the server's file is the one
//   it began: "<name>_tmp_resume" keeps what that was, and kept bytes
//   without it start again), and renames it once it holds the complete
//   length the replies stated, so the final name only ever holds a complete
//   file. An attempt writes "<name>_tmp" only while it holds the file's
//   download lock (CacheFileLock), which other processes on the cache
//   folder honour; when another holds it, the attempt fetches the whole
//   file into files of its own, which no other attempt resumes, under a
//   name no other process picks and with a lock of their own held as long
//   as the attempt may write them (mivo_stale_attempt_files.h).
// - URLDownloadRunner fetches a file into a temporary file of its own beside
//   a path the caller chose (SaveTemporaryFile), and renames it over that
//   path once the transfer succeeded and the file is whole.
//
// The TaskManager creates runners, keys them, and decides after every
// attempt whether to try again; the DownloadQueue calls Run on its worker.
//
// Lifecycle (state): 0 new -> 2 queued -> 3 downloading -> 4 done, or back
// to 2 for another attempt; a cancelled runner taken from the queue is 1.
//
// Thread rules: Run on a download worker; the HTTP functions on "hc";
// NotifyFinish on "hc", "docs_mt" (a file already on disk) or a worker (a
// refused start). One recursive mutex guards the cancelled flag, state,
// progress, URL list and observers; it is held while observers are called,
// and it is the innermost lock (TaskManager, then queue, then runner).
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_RUNNER_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_RUNNER_H_

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "docs/content/mivo_cache_file_lock.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_downloaded_file_check.h"
#include "docs/download/mivo_download_observer.h"
#include "docs/download/mivo_resume_record.h"
#include "docs/download/mivo_save_target.h"
#include "include/mivo_folio.h"
#include "kernel/mivo_http_types.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

class TaskManager;

// The whole-transfer limit of one try of a page, cache or saved file. The
// engine's stall guard ends a transfer that stops, not one a file server
// keeps alive a byte at a time. A page or cache file's try cut off here
// keeps what came, and the next try resumes it, so a slow line still gets a
// large file over several tries; a save-as's try starts again from the
// first byte, so a file that cannot come within the limit is never saved.
constexpr u32 kDefaultDownloadTryTimeoutMs = 50000;
// Tests shorten the limit to see a dripping server cut off; 0 restores the
// default. Applies to tries set up from then on.
void SetDownloadTryTimeoutMsForTesting(u32 ms);

// The longest page file a download keeps. Nothing the document service
// sends gives a page file's size, and a body without end would otherwise
// grow "<name>_tmp" try after try until the disk is full. A page file holds
// one or a few converted pages of a source file that the service takes only
// up to its size limit (100 MiB by default for every type of any size), so
// a real one stays far below this bound.
constexpr u64 kMaxPageFileBytes = u64{256} << 20;
// Tests lower the bound to see a body cut off at it; 0 restores it.
void SetMaxPageFileBytesForTesting(u64 bytes);

enum DownloadRunnerState : int32_t {
  kRunnerNew = 0,
  kRunnerCancelled = 1,
  kRunnerQueued = 2,
  kRunnerDownloading = 3,
  kRunnerDone = 4,
};

// Tries of one attempt inside the HTTP engine.
constexpr u32 kDownloadTriesPerAttempt = 6;
// Codes that end an attempt without a transfer result.
constexpr int32_t kDownloadStartRefused = kMivoDocsTransferNotStarted;
constexpr int32_t kDownloadFileNotWritten = kMivoDocsEmptyPath;  // -105
// The engine's result for a resumed transfer whose reply did not continue
// the kept bytes (a part from elsewhere, or of a file that changed); the
// kept bytes are gone.
constexpr u32 kDownloadRangeNotHonoured = 1200033;
constexpr u32 kDownloadPartialContent = 1300206;
constexpr u32 kDownloadRangeNotSatisfiable = 1300416;
// The engine's result for a body it could not write on (libcurl's 23): the
// disk is full, or a page file would pass kMaxPageFileBytes.
constexpr u32 kDownloadWriteFailed = 1200023;
// A try whose transfer succeeded but left a page file cut short: the
// engine's own code for a body that ended early (libcurl's 18), so that it
// is retried and resumed as one.
constexpr u32 kDownloadBodyCutShort = 1200018;
// A try whose whole body is not the file (DeliveredFileCheck): a failure of
// the request (-101), tried again as any other.
constexpr int32_t kDownloadNotTheFile = kMivoDocsRequestFailed;

class BaseDownloadRunner {
 public:
  // Takes its seq from the manager's request counter and its priority by the SetPriority
  // rule for `priorityMode`. `manager` receives every ended attempt.
  BaseDownloadRunner(std::weak_ptr<TaskManager> manager,
                     std::list<std::string> urls, std::string fileName,
                     std::string fileHash, std::string reportId,
                     int32_t priorityMode);
  // Removes the files of the attempt's own that it leaves (a shutdown).
  virtual ~BaseDownloadRunner();

  BaseDownloadRunner(const BaseDownloadRunner&) = delete;
  BaseDownloadRunner& operator=(const BaseDownloadRunner&) = delete;

  // Starts one attempt (state 3). A refused start reports -100 at once.
  virtual void Run(std::shared_ptr<BaseDownloadRunner> self);
  // Sets the cancelled flag; true.
  virtual bool Cancel();
  bool IsCancelled();
  // Clears the flag when a new request reuses the runner.
  void ClearCancelled();
  void AddObserver(std::shared_ptr<BaseDownloadObserver> observer);
  // What the file must be before it is kept (mivo_downloaded_file_check.h):
  // a whole body that is not (an error page answered 200, another file, a
  // head that decrypts to no such kind) is removed and fails the try; the
  // next try fetches it anew from the same URL, once, and a URL that
  // answers so again is left.
  // A page file (DeliveredKind::kPdfPage) is also judged for its length:
  // after a try whose transfer succeeded, a body that PageFileEndsWhole
  // finds cut short fails the try and stays in "<name>_tmp" for the next
  // one to resume, on the same URL while tries bring bytes; a resume
  // answered 416 with the kept length (Content-Range "bytes */N"), or
  // answered with the whole file, makes the kept file whole. A body that
  // would pass kMaxPageFileBytes fails the try and is removed. A file whose
  // size the service stated (check.stated_size) and whose first whole body
  // is shorter is kept to resume the same way once: the server's answer to
  // that range settles its length, whatever the service said. Other files
  // carry nothing to check their length against beyond what the server
  // announced.
  void SetFileCheck(const DeliveredFileCheck& check);
  // Delivers the final result to every observer, in insertion order, unless
  // cancelled; a -102 also reaches the controller's error notification once.
  virtual void NotifyFinish(const std::string& fileName, int32_t errorCode);
  // Forwards progress when the downloaded count grew (and not cancelled).
  virtual void OnProgress(const CONNECTION::ProgressInfo& info);

  // Withdraw requests; a runner left without observers is cancelled. The
  // result is true while observers remain, else Cancel's.
  bool RemoveCacheObserver(u32 seq);
  bool RemoveBaseObservers();

  // Mode 0: a new top priority; 1: the newest; others: one below it.
  // Called with the TaskManager mutex held; a queued runner is re-placed by
  // DownloadQueue::SetPriority instead.
  void SetPriority(int32_t mode);
  int32_t priority() const { return priority_.load(); }
  void SetState(DownloadRunnerState state);
  DownloadRunnerState GetState();

  u32 seq() const { return seq_; }
  const std::string& fileName() const { return fileName_; }
  const std::string& fileHash() const { return fileHash_; }
  const std::string& reportId() const { return reportId_; }
  // The name half of the runner's key in the TaskManager (file hash first).
  virtual std::string KeyName() const { return fileName_; }

  // URL bookkeeping, under the mutex.
  std::string CurrentUrl();
  std::list<std::string> UrlList();
  bool HasUrlsLeft();
  size_t UrlCount();

  // Set by a network change during the attempt; read and cleared by the
  // TaskManager under its mutex.
  void SetNetworkChanged(bool changed) { networkChanged_.store(changed); }
  bool NetworkChanged() const { return networkChanged_.load(); }

  // The path of the file being written: GetLocalFilePath(hash, name)+"_tmp".
  std::string TemporaryPath();
  std::string FinalPath();
  // The resume record of the temporary file (ResumeRecord): "<...>_tmp_resume".
  std::string RecordPath();
  static std::string RecordPathOf(const std::string& temporary) {
    return temporary.empty() ? temporary : temporary + "_resume";
  }

 protected:
  // The set-up and finish of one attempt, on "hc".
  // Starts one request for the current URL (Run without the state change).
  void StartAttempt(std::shared_ptr<BaseDownloadRunner> self);
  // `self` is what the progress function holds: a weak reference.
  virtual u32 SetUp(const std::weak_ptr<BaseDownloadRunner>& self,
                    const std::shared_ptr<CONNECTION::HttpClient>& client);
  virtual void OnAttemptEnded(const CONNECTION::HttpContext& context);
  // Drops the used URL; the next entry becomes current, and an emptied list
  // keeps the last URL as current. Under the mutex.
  void DropCurrentUrl();
  bool RemoveObserversWhere(DownloadObserverType type, bool anySeq, u32 seq);
  std::shared_ptr<TaskManager> manager() const { return manager_.lock(); }
  // Ends the attempt through the TaskManager (no-op when it has gone).
  void ReportAttempt(int32_t resultCode);

  std::recursive_mutex mutex_;
  bool cancelled_ = false;
  float lastProgress_ = 0;
  std::vector<std::shared_ptr<BaseDownloadObserver>> observers_;

 private:
  // Whether the temporary file is a page file cut short (under the mutex).
  bool PageFileCutShort(const std::string& temporary);
  // A page file's resume answered 416 with the file's length equal to what
  // is kept: the kept file is whole, whatever it ends with.
  bool KeptFileIsAnnouncedWhole(const CONNECTION::HttpContext& context,
                                const std::string& temporary);
  bool ChecksPageFile();
  // Whether a resume's 416 may make the kept file whole: a page file, or a
  // file whose size the service stated.
  bool ChecksLength();
  // Whether `size` falls short of the size the service stated, the first
  // time only: a whole body is doubted once (a try whose kept bytes cannot
  // be resumed starts again from the first byte, and is taken then).
  bool DoubtsShortBodyOnce(int64 size);
  // Whether the whole body at `temporary` is the file the check describes.
  bool IsTheFile(const std::string& temporary);
  // Judges a reply on "hc" before its body is written: one that begins the
  // file has its resume record kept; a part must continue the kept bytes
  // of the file they began. False refuses the reply.
  bool CheckReply(const CONNECTION::DownloadReply& reply);
  // The complete length of the file whose bytes the current try resumes,
  // when its record states one.
  bool RecordedTotal(u64* total);
  // The complete length the accepted reply of the current try stated (a
  // 206's Content-Range, a whole reply's Content-Length), if it did.
  void NoteStatedTotal(bool stated, u64 total);
  // The next try starts from the first byte on the current URL, unless a
  // try on it did so already: then the URL is left.
  void RestartOnThisUrlOnce();
  // Removes the temporary file and its resume record; whether the file went.
  bool DropKeptFile(const std::string& temporary);
  // The file the current attempt writes, chosen at its first set-up (see
  // the file comment); empty when the runner has no cache path.
  std::string ChooseAttemptFile();
  std::string AttemptFile();
  // The attempt's files are done with: files of its own go, and the
  // download lock is let go.
  void EndAttemptFiles();

  bool checksPageFile_ = false;
  // A whole body was doubted for the size the service stated.
  bool shortBodyDoubted_ = false;
  MivoFileCrypt pageCrypt_;
  DeliveredFileCheck fileCheck_;
  const std::weak_ptr<TaskManager> manager_;
  std::atomic<int32_t> priority_{0};
  DownloadRunnerState state_ = kRunnerNew;
  const u32 seq_;
  std::list<std::string> urls_;
  std::string currentUrl_;
  // The URL whose file was last started again from its first byte.
  std::string restartedUrl_;
  // Bytes of the temporary file when the current try started, and the
  // record of the reply they began with (none: they resume unchecked).
  int64 tryStartBytes_ = 0;
  bool tryHasRecord_ = false;
  ResumeRecord tryRecord_;
  // What the current try's reply stated as the file's complete length.
  bool tryHasStatedTotal_ = false;
  u64 tryStatedTotal_ = 0;
  const std::string fileName_;
  const std::string fileHash_;
  const std::string reportId_;
  std::atomic<bool> networkChanged_{false};
  // The task manager's generation when the current attempt started.
  std::atomic<u64> attemptGeneration_{0};
  // The current attempt's lock, held from its first set-up: the shared
  // temporary file's download lock, or, when another holds that, the lock
  // of the attempt's own file. The attempt's request keeps it too, so that
  // it is held while the request's transfer may write, whatever becomes of
  // the runner.
  std::shared_ptr<CacheFileLock> attemptLock_;
  // The file the current attempt writes (empty until its first set-up),
  // and whether it is one of the attempt's own.
  std::string attemptFile_;
  bool attemptFileOwn_ = false;
};

// The size of a save-as whose reply stated none.
constexpr u64 kSaveAsSizeUnknown = 0;

class URLDownloadRunner : public BaseDownloadRunner {
 public:
  // `targetPath`: the file to produce, as ResolveSaveTarget gives it (the
  // runner's key names it, so every spelling of one target must give one
  // text). `expectedSize`: the source file's size as the service stated it
  // (kSaveAsSizeUnknown: not stated). A whole transfer shorter than it is
  // fetched once more (it may have been cut short), and the body then
  // served is saved whatever its size; a longer one is saved at once. The
  // file it
  // fetches is SourceOf(fileHash, reportId, urls).
  URLDownloadRunner(std::weak_ptr<TaskManager> manager,
                    std::list<std::string> urls, std::string targetPath,
                    std::string fileHash, std::string reportId,
                    int32_t priorityMode,
                    u64 expectedSize = kSaveAsSizeUnknown);
  // Removes the temporary file this runner's last try created, if it is
  // still there: a save-as that ends without its answer being handled (a
  // shutdown, the library's exit) leaves nothing beside the target.
  ~URLDownloadRunner() override;

  void Run(std::shared_ptr<BaseDownloadRunner> self) override;
  // Also drops every observer.
  bool Cancel() override;
  // Delivers to every observer whatever the cancelled flag; no error
  // notification.
  void NotifyFinish(const std::string& fileName, int32_t errorCode) override;
  // Two save-as requests for one file but different targets must not share
  // a runner: the key names the target too.
  std::string KeyName() const override {
    return KeyNameFor(targetPath_, fileHash(), source_);
  }
  const std::string& targetPath() const { return targetPath_; }
  // What the save fetches: SourceOf its hash, file id and URLs.
  const std::string& source() const { return source_; }

  // The key name of a save-as to `targetPath` (resolved) of `source`.
  // The key's other half, the file hash, tells two files apart; without a
  // hash the source does (a path holds no zero byte to run into it).
  static std::string KeyNameFor(const std::string& targetPath,
                                const std::string& fileHash,
                                const std::string& source) {
    return fileHash.empty() ? "URL" + targetPath + '\0' + source
                            : "URL" + targetPath;
  }
  // What a save-as fetches, so that two of one file are told from two of
  // different files: the file's hash; without one (a reply that names
  // none), the file id it was asked for; without that, its URLs.
  static std::string SourceOf(const std::string& fileHash,
                              const std::string& fileId,
                              const std::list<std::string>& urls);

 protected:
  u32 SetUp(const std::weak_ptr<BaseDownloadRunner>& self,
            const std::shared_ptr<CONNECTION::HttpClient>& client) override;
  void OnAttemptEnded(const CONNECTION::HttpContext& context) override;

 private:
  // Renames the written file over the target; 0, -105 (no file of this
  // try's own to rename, or the rename failed), or kDownloadBodyCutShort
  // for a first body shorter than the stated size (fetched once more).
  int32_t MoveToTarget();
  // Removes the file the last try created, if the path still leads to it;
  // under the mutex.
  void RemoveWrittenFile();

  const std::string targetPath_;
  const std::string source_;
  const u64 expectedSize_;
  // A body shorter than expectedSize_ was fetched once more; under the
  // mutex.
  bool shortBodyFetchedAgain_ = false;
  // The file the last try writes; under the mutex.
  SaveTemporaryFile written_;
};

// The result codes of the HTTP engine mapped to what observers receive:
// 0, -102 (resolution, connection, time-out, send and receive failures) or
// -101 (everything else).
int32_t MapDownloadError(int32_t resultCode);

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_RUNNER_H_
