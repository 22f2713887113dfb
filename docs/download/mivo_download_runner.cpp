#include "docs/download/mivo_download_runner.h"

#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_stale_attempt_files.h"
#include "docs/download/mivo_content_range.h"
#include "docs/download/mivo_resume_record.h"
#include "docs/download/mivo_task_manager.h"
#include "include/mivo_folio.h"
#include "kernel/mivo_connection_http.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {

namespace {

using CONNECTION::DownloadReply;
using CONNECTION::HttpClient;
using CONNECTION::HttpContext;
using CONNECTION::MivoConnectionHttp;
using CONNECTION::ProgressInfo;

const char kBaseRunnerName[] = "BaseDownloadRunner";
const char kURLRunnerName[] = "URLDownloadRunner";
const char kHttpFunctionName[] = "operator ()";

// A progress step that single precision can show.
constexpr float kProgressStep = 0.003f;
// Names an attempt tries for a file of its own before it gives up: a new
// name's lock is lost only to a sweep that took it between its creation and
// ours.
constexpr int kOwnAttemptFileRounds = 4;
// A save-as waits as long for its connection as for its whole try.
constexpr u32 kSaveAsConnectTimeoutMs = kDefaultDownloadTryTimeoutMs;

std::atomic<u32> g_download_try_timeout_ms{kDefaultDownloadTryTimeoutMs};
std::atomic<u64> g_max_page_file_bytes{kMaxPageFileBytes};

bool RemoveIfExists(const std::string& path) {
  return !mivofile_exists(path.c_str()) || mivofile_remove(path.c_str()) == 0;
}

int64 FileSize(const std::string& path) {
  return path.empty() ? -1 : mivofile_getsize(path.c_str());
}

}  // namespace

void SetDownloadTryTimeoutMsForTesting(u32 ms) {
  g_download_try_timeout_ms.store(ms != 0 ? ms : kDefaultDownloadTryTimeoutMs);
}

void SetMaxPageFileBytesForTesting(u64 bytes) {
  g_max_page_file_bytes.store(bytes != 0 ? bytes : kMaxPageFileBytes);
}

int32_t MapDownloadError(int32_t resultCode) {
  if (resultCode == 0) return 0;
  return CONNECTION::IsConnectionFailure(static_cast<u32>(resultCode))
             ? kMivoDocsNetworkFailed
             : kMivoDocsRequestFailed;
}

// ---- BaseDownloadRunner ----

BaseDownloadRunner::BaseDownloadRunner(std::weak_ptr<TaskManager> manager,
                                       std::list<std::string> urls,
                                       std::string fileName,
                                       std::string fileHash,
                                       std::string reportId,
                                       int32_t priorityMode)
    : manager_(std::move(manager)),
      seq_([this] {
        std::shared_ptr<TaskManager> held = manager_.lock();
        return held ? held->NextSeq() : 0u;
      }()),
      urls_(std::move(urls)),
      fileName_(std::move(fileName)),
      fileHash_(std::move(fileHash)),
      reportId_(std::move(reportId)) {
  if (!urls_.empty()) currentUrl_ = urls_.front();
  SetState(kRunnerNew);
  SetPriority(priorityMode);
  FormatDocsLog(kDocsLogNotice, kBaseRunnerName, __LINE__, kLogDownload,
                "fileName = %s, fileHash = %s, priority = %u",
                fileName_.c_str(), fileHash_.c_str(),
                static_cast<unsigned>(priority()));
}

BaseDownloadRunner::~BaseDownloadRunner() {
  // A transfer still writing the file (a shutdown stops the runners before
  // the engine) writes to a removed file.
  if (attemptFileOwn_) DropKeptFile(attemptFile_);
}

void BaseDownloadRunner::Run(std::shared_ptr<BaseDownloadRunner> self) {
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    state_ = kRunnerDownloading;
    lastProgress_ = 0;
  }
  StartAttempt(std::move(self));
}

void BaseDownloadRunner::StartAttempt(std::shared_ptr<BaseDownloadRunner> self) {
  std::shared_ptr<TaskManager> owner = manager();
  if (!owner) return;
  std::shared_ptr<MivoConnectionHttp> http = MivoConnectionHttp::GetInstance();
  const u64 generation = owner->requests().Generation();
  attemptGeneration_.store(generation);
  std::weak_ptr<BaseDownloadRunner> weak = self;
  std::weak_ptr<TaskManager> weakOwner = owner;
  self.reset();
  auto lock = std::make_shared<CacheFileLock>();
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    attemptLock_ = lock;
    attemptFile_.clear();
    attemptFileOwn_ = false;
  }

  // The request holds the lock as long as its transfer may write.
  auto setup = [weak, lock](u32, std::shared_ptr<HttpClient> client) -> u32 {
    std::shared_ptr<BaseDownloadRunner> runner = weak.lock();
    // Nothing to write to any more: the request ends here.
    if (!runner) return CONNECTION::kConnErrInvalidClient;
    return runner->SetUp(weak, client);
  };
  auto finish = [weak, weakOwner, generation,
                 lock](std::shared_ptr<HttpContext> context) {
    std::shared_ptr<TaskManager> held = weakOwner.lock();
    if (!held || !context) return;
    RunningDownloadRequests::Handler handle = [weak, weakOwner, context,
                                               generation, lock] {
      std::shared_ptr<BaseDownloadRunner> runner = weak.lock();
      if (runner) {
        runner->OnAttemptEnded(*context);
        return;
      }
      std::shared_ptr<TaskManager> owner = weakOwner.lock();
      if (owner) {
        owner->NotifyDownloadFinsh("", "", static_cast<int32_t>(context->error),
                                   generation);
      }
    };
    if (held->requests().Take(context->seq, generation, handle)) handle();
  };
  CONNECTION::HttpRequestOptions options;
  // A 416 to a resume says in its Content-Range how long the file is.
  options.needResponseHeaders = ChecksLength();
  options.maxRetryTimes = kDownloadTriesPerAttempt;
  const u32 number = http->StartRequest(setup, finish, options);
  if (number != 0) {
    RunningDownloadRequests::Handler early =
        owner->requests().Register(number, generation);
    if (early) early();
  } else {
    owner->NotifyDownloadFinsh(KeyName(), fileHash_, kDownloadStartRefused,
                               generation);
  }
  FormatDocsLog(kDocsLogNotice, "Run", __LINE__, kLogDownload,
                "start download url = %s, ", CurrentUrl().c_str());
}

u32 BaseDownloadRunner::SetUp(const std::weak_ptr<BaseDownloadRunner>& weak,
                 const std::shared_ptr<HttpClient>& client) {
  std::shared_ptr<MivoConnectionHttp> http = MivoConnectionHttp::GetInstance();
  http->SetProgressCallback(client, [weak](const ProgressInfo& info) {
    std::shared_ptr<BaseDownloadRunner> runner = weak.lock();
    if (runner) runner->OnProgress(info);
  });
  http->SetTimeout(client, g_download_try_timeout_ms.load());
  if (ChecksPageFile()) http->SetFileLimit(client, g_max_page_file_bytes.load());
  const std::string path = ChooseAttemptFile();
  if (path.empty()) return CONNECTION::kConnErrFileOpenFailed;
  int64 kept = FileSize(path);
  ResumeRecord record;
  const bool hasRecord =
      kept > 0 && ReadResumeRecord(RecordPathOf(path), &record);
  if (kept > 0 && !hasRecord) {
    // Nothing says what file the kept bytes began, nor how long it is: any
    // part would be taken on trust. The file starts again.
    const bool removed = DropKeptFile(path);
    FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                  "kept file without its resume record removed: %d, "
                  "Filename = %s",
                  removed ? 1 : 0, path.c_str());
    if (!removed) return CONNECTION::kConnErrFileOpenFailed;
    kept = 0;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    tryStartBytes_ = kept > 0 ? kept : 0;
    tryHasRecord_ = hasRecord;
    tryRecord_ = record;
    tryHasStatedTotal_ = false;
    tryStatedTotal_ = 0;
  }
  // The rest of the kept bytes only while the server's file is still the
  // one they came from; a server whose file changed sends the new one whole.
  // (A weak ETag may not go in If-Range: CheckReply compares the part's.)
  const std::string ifRange =
      hasRecord ? IfRangeValueOf(record.validator) : std::string();
  if (!ifRange.empty()) http->AddHeader(client, "If-Range: " + ifRange);
  http->SetDownloadReplyCheck(client, [weak](const DownloadReply& reply) {
    std::shared_ptr<BaseDownloadRunner> runner = weak.lock();
    return !runner || runner->CheckReply(reply);
  });
  return http->HttpClientDownload(client, CurrentUrl(), path);
}

std::string BaseDownloadRunner::ChooseAttemptFile() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!attemptFile_.empty()) return attemptFile_;
  const std::string shared = TemporaryPath();
  if (shared.empty()) return shared;
  // Attempt files of processes killed while they downloaded would stay for
  // good: whichever process downloads next into the folder removes them.
  RemoveStaleAttemptFilesBeside(shared);
  if (attemptLock_ && attemptLock_->TryAcquire(shared)) {
    attemptFile_ = shared;
    return attemptFile_;
  }
  // Another process (or a runner of a stopped session) is writing the
  // file: its bytes are not ours to resume, nor ours its to append to. The
  // attempt's own file is locked before it exists and for as long as the
  // attempt may write it, which tells every sweep of the folder, in any
  // process, that it is live.
  if (!attemptLock_) return std::string();
  for (int round = 0; round < kOwnAttemptFileRounds; ++round) {
    const std::string own = NewAttemptFileOf(shared);
    if (attemptLock_->TryAcquire(own)) {
      attemptFile_ = own;
      break;
    }
  }
  if (attemptFile_.empty()) {
    FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                  "the file is being fetched elsewhere, and no file of the "
                  "attempt's own can be locked beside Filename = %s",
                  shared.c_str());
    return attemptFile_;
  }
  attemptFileOwn_ = true;
  FormatDocsLog(kDocsLogNotice, kHttpFunctionName, __LINE__, kLogDownload,
                "the file is being fetched elsewhere, fetched whole into "
                "Filename = %s",
                attemptFile_.c_str());
  return attemptFile_;
}

std::string BaseDownloadRunner::AttemptFile() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return attemptFile_;
}

void BaseDownloadRunner::EndAttemptFiles() {
  std::string file;
  bool own;
  std::shared_ptr<CacheFileLock> lock;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    file = attemptFile_;
    own = attemptFileOwn_;
    lock.swap(attemptLock_);
    attemptFile_.clear();
    attemptFileOwn_ = false;
  }
  // No later attempt resumes the attempt's own file.
  if (own) DropKeptFile(file);
  if (lock) lock->Release();
}

bool BaseDownloadRunner::CheckReply(const DownloadReply& reply) {
  const std::string record = RecordPathOf(AttemptFile());
  if (record.empty()) return true;
  u64 first = 0;
  u64 total = 0;
  const bool part = PartOfFile(reply.headers, &first, &total);
  if (reply.startsFile) {
    // A part from elsewhere than the first byte cannot begin the file.
    if (reply.status == 206 && (!part || first != 0)) return false;
    const ResumeRecord began = ResumeRecordOfReply(reply.status, reply.headers);
    NoteStatedTotal(began.hasTotal, began.total);
    if (!WriteResumeRecord(record, began)) {
      FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                    "can not keep the resume record, Filename = %s",
                    record.c_str());
    }
    return true;
  }
  u64 recorded = 0;
  const bool hasTotal = RecordedTotal(&recorded);
  std::string validator;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    validator = tryRecord_.validator;
  }
  // A part continues the kept bytes when it begins where they end and is
  // part of the file they began: as long as that one, and with its
  // validator. A file whose length or validator changed is another file,
  // whatever the server's range (a server may ignore If-Range, and none
  // goes out for a weak ETag).
  if (part && first == reply.resumedFrom && (!hasTotal || total == recorded) &&
      (validator.empty() || ReplyCarriesValidator(reply.headers, validator))) {
    NoteStatedTotal(true, total);
    return true;
  }
  FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                "the reply does not continue the kept file, kept %llu of %llu, "
                "Filename = %s",
                static_cast<unsigned long long>(reply.resumedFrom),
                static_cast<unsigned long long>(recorded),
                AttemptFile().c_str());
  return false;
}

void BaseDownloadRunner::NoteStatedTotal(bool stated, u64 total) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  tryHasStatedTotal_ = stated;
  tryStatedTotal_ = total;
}

void BaseDownloadRunner::OnAttemptEnded(const HttpContext& context) {
  FormatDocsLog(kDocsLogNotice, kHttpFunctionName, __LINE__, kLogDownload,
                "download file ,status code: %ld, error:%u",
                static_cast<long>(context.httpStatus), context.error);
  u32 code = context.error;
  if (code == kDownloadPartialContent) code = 0;
  const u32 status = context.httpStatus;
  const std::string temporary = AttemptFile();
  bool resumed;
  bool hasStated;
  u64 stated;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    resumed = tryStartBytes_ > 0;
    hasStated = tryHasStatedTotal_;
    stated = tryStatedTotal_;
  }
  bool transferred = code == 0 && (status == 200 || status == 206);
  // The file is whole only at the length its replies stated: a 206 may
  // carry less than the rest (a server or CDN that caps its parts, or one
  // that answers a plain request with a first part).
  const int64 size = FileSize(temporary);
  const bool shortOfStated =
      transferred && hasStated && size >= 0 && static_cast<u64>(size) < stated;
  // A first whole body shorter than the size the service stated for the
  // file may have been cut short by a server announcing less than the
  // file: the next try asks for the rest, and the answer (the rest, a 416
  // stating the length kept, or the whole body again) settles it, so the
  // service's number never refuses a whole body.
  const bool shortOfServiceSize =
      transferred && !resumed && size >= 0 && DoubtsShortBodyOnce(size);
  if (transferred && hasStated && size >= 0 && static_cast<u64>(size) > stated) {
    // More bytes than the file has: they are of no file the server stated,
    // and the file starts again as after a part that did not fit.
    transferred = false;
    code = kDownloadRangeNotHonoured;
  }
  int32_t result = static_cast<int32_t>(code);
  // The whole file came to a request for the rest of it (a server that
  // ignores Range, or one whose file changed): its body replaced the kept
  // bytes, and, as the answer of a server asked for more, it settles what
  // the file is, as a 416 stating the kept length does.
  const bool wholeToResume = transferred && status != 206 && resumed;
  const bool whole =
      transferred || KeptFileIsAnnouncedWhole(context, temporary);
  if (shortOfStated || shortOfServiceSize ||
      (transferred && !wholeToResume && PageFileCutShort(temporary))) {
    // Short of its stated length, or a page file without its end-of-file
    // marker (the server may have announced less than the file, or closed
    // a body it never announced, or the file simply ends without one). The
    // bytes stay for the next attempt, which resumes them at once on the
    // same URL while tries bring bytes: the server's answer to that range
    // (the rest, or a 416 stating the file's length) tells which it was. A
    // try that brought nothing moves on.
    bool grew;
    {
      std::lock_guard<std::recursive_mutex> hold(mutex_);
      grew = size > tryStartBytes_;
    }
    if (!grew) DropCurrentUrl();
    result = static_cast<int32_t>(kDownloadBodyCutShort);
    FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                  "file cut short, %lld bytes of %llu stated, kept to resume, "
                  "Filename = %s",
                  static_cast<long long>(size),
                  static_cast<unsigned long long>(hasStated ? stated : 0),
                  temporary.c_str());
  } else if (whole && !IsTheFile(temporary)) {
    // All there, but not the file: an error page a CDN or proxy answered
    // with 200, or another file. Not kept, and not resumed: the next try
    // fetches the file anew from the first byte, on the same URL once (a
    // body answered once in its place), and a URL that answers so again is
    // left.
    RestartOnThisUrlOnce();
    const bool removed = DropKeptFile(temporary);
    result = kDownloadNotTheFile;
    FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                  "the body is not the file, removed: %d, Filename = %s",
                  removed ? 1 : 0, temporary.c_str());
  } else if (whole) {
    result = 0;
    const std::string final = FinalPath();
    // A file already there is one too small to count as downloaded; the
    // rename never replaces a target, so it goes first.
    if (final.empty() || !RemoveIfExists(final) ||
        mivofile_rename(temporary.c_str(), final.c_str()) != 0) {
      FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                    "Can not rename the file, Filename = %s", final.c_str());
      // A file that is not where it belongs is not a success.
      result = kDownloadFileNotWritten;
    }
    DropKeptFile(temporary);
  } else if (status == 416 || code == kDownloadRangeNotSatisfiable ||
             code == kDownloadRangeNotHonoured) {
    // The partial file does not fit what the server has (416), or the
    // server's reply did not continue it (a part from elsewhere, or of a
    // file that changed): the next attempt starts from the first byte, on
    // the same URL, once; a URL that needs that again is left, so that a
    // server that will not resume never has the file fetched over and over.
    RestartOnThisUrlOnce();
    const bool removed = DropKeptFile(temporary);
    FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                  "remove the file, Filename = %s, success: %d",
                  temporary.c_str(), removed ? 1 : 0);
  } else {
    DropCurrentUrl();
    FormatDocsLog(kDocsLogNotice, kHttpFunctionName, __LINE__, kLogDownload,
                  "Can not download the file ,status code: %ld",
                  static_cast<long>(status));
    if (code == kDownloadWriteFailed && ChecksPageFile()) {
      // A page file that cannot grow (a body past its bound, or a full
      // disk) is not resumed: its bytes go, and a later request starts over.
      const bool removed = DropKeptFile(temporary);
      FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                    "remove the file, Filename = %s, success: %d",
                    temporary.c_str(), removed ? 1 : 0);
    }
  }
  // Before the attempt is reported: the next one may start at once.
  EndAttemptFiles();
  ReportAttempt(result);
}

bool BaseDownloadRunner::KeptFileIsAnnouncedWhole(
    const HttpContext& context, const std::string& temporary) {
  if (context.httpStatus != 416 || !ChecksLength() || !context.responseHeaders) {
    return false;
  }
  u64 total = 0;
  const int64 kept = FileSize(temporary);
  u64 recorded = 0;
  const bool hasTotal = RecordedTotal(&recorded);
  // A length other than the one the file began with is another file's,
  // even where it equals the bytes kept.
  return kept > 0 && AnnouncedTotalSize(*context.responseHeaders, &total) &&
         total == static_cast<u64>(kept) && (!hasTotal || total == recorded);
}

bool BaseDownloadRunner::RecordedTotal(u64* total) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  *total = tryRecord_.total;
  return tryHasRecord_ && tryRecord_.hasTotal;
}

bool BaseDownloadRunner::DropKeptFile(const std::string& temporary) {
  const bool removed = RemoveIfExists(temporary);
  const std::string record = RecordPathOf(temporary);
  if (!record.empty()) RemoveResumeRecord(record);
  return removed;
}

bool BaseDownloadRunner::ChecksPageFile() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return checksPageFile_;
}

bool BaseDownloadRunner::ChecksLength() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return checksPageFile_ ||
         fileCheck_.stated_size != kDeliveredSizeNotStated;
}

bool BaseDownloadRunner::DoubtsShortBodyOnce(int64 size) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (shortBodyDoubted_ || fileCheck_.stated_size == kDeliveredSizeNotStated ||
      static_cast<u64>(size) >= fileCheck_.stated_size) {
    return false;
  }
  shortBodyDoubted_ = true;
  return true;
}

bool BaseDownloadRunner::PageFileCutShort(const std::string& temporary) {
  MivoFileCrypt crypt;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!checksPageFile_) return false;
    crypt = pageCrypt_;
  }
  return !PageFileEndsWhole(temporary, crypt);
}

void BaseDownloadRunner::ReportAttempt(int32_t resultCode) {
  std::shared_ptr<TaskManager> owner = manager();
  if (owner) {
    owner->NotifyDownloadFinsh(KeyName(), fileHash_, resultCode,
                               attemptGeneration_.load());
  }
}

bool BaseDownloadRunner::Cancel() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  cancelled_ = true;
  return true;
}

void BaseDownloadRunner::SetFileCheck(const DeliveredFileCheck& check) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  fileCheck_ = check;
  checksPageFile_ = check.kind == DeliveredKind::kPdfPage;
  pageCrypt_ = check.crypt;
}

bool BaseDownloadRunner::IsTheFile(const std::string& temporary) {
  DeliveredFileCheck check;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    check = fileCheck_;
  }
  return IsDeliveredFileAsExpected(temporary, check);
}

void BaseDownloadRunner::RestartOnThisUrlOnce() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (restartedUrl_ == currentUrl_) {
    DropCurrentUrl();
  } else {
    restartedUrl_ = currentUrl_;
  }
}

bool BaseDownloadRunner::IsCancelled() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return cancelled_;
}

void BaseDownloadRunner::ClearCancelled() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  cancelled_ = false;
}

void BaseDownloadRunner::AddObserver(
    std::shared_ptr<BaseDownloadObserver> observer) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  observers_.push_back(std::move(observer));
}

void BaseDownloadRunner::NotifyFinish(const std::string& fileName,
                                      int32_t errorCode) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (cancelled_ || observers_.empty()) return;
  // A copy: an observer may add to or remove from this runner.
  const std::vector<std::shared_ptr<BaseDownloadObserver>> observers = observers_;
  for (const auto& observer : observers) observer->OnFinish(fileName, errorCode);
  if (errorCode == kMivoDocsNetworkFailed) {
    std::shared_ptr<TaskManager> owner = manager();
    if (owner && owner->hooks().notify_error) {
      std::vector<u32> requesters;
      for (const auto& observer : observers) {
        if (observer->seq() != 0) requesters.push_back(observer->seq());
      }
      owner->hooks().notify_error(reportId_, errorCode, requesters);
    }
  }
}

void BaseDownloadRunner::OnProgress(const ProgressInfo& info) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (cancelled_) return;
  const float downloaded = static_cast<float>(info.downloadNow);
  if (downloaded - lastProgress_ <= kProgressStep) return;
  lastProgress_ = downloaded;
  const std::vector<std::shared_ptr<BaseDownloadObserver>> observers = observers_;
  for (const auto& observer : observers) {
    observer->OnProgress(info.downloadDelta, info.downloadNow,
                         info.downloadTotal);
  }
}

bool BaseDownloadRunner::RemoveObserversWhere(DownloadObserverType type,
                                              bool anySeq, u32 seq) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::vector<std::shared_ptr<BaseDownloadObserver>> kept;
  for (auto& observer : observers_) {
    if (observer->type() == type && (anySeq || observer->seq() == seq)) continue;
    kept.push_back(std::move(observer));
  }
  observers_.swap(kept);
  if (observers_.empty()) return Cancel();
  return true;
}

bool BaseDownloadRunner::RemoveCacheObserver(u32 seq) {
  return RemoveObserversWhere(kDownloadObserverCache, false, seq);
}

bool BaseDownloadRunner::RemoveBaseObservers() {
  return RemoveObserversWhere(kDownloadObserverBase, true, 0);
}

void BaseDownloadRunner::SetPriority(int32_t mode) {
  if (mode == 0) {
    priority_.store(TaskManager::NextPriority());
  } else if (mode == 1) {
    priority_.store(TaskManager::GetPriority());
  } else {
    priority_.store(TaskManager::GetPriority() - 1);
  }
}

void BaseDownloadRunner::SetState(DownloadRunnerState state) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  state_ = state;
}

DownloadRunnerState BaseDownloadRunner::GetState() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return state_;
}

std::string BaseDownloadRunner::CurrentUrl() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return currentUrl_;
}

std::list<std::string> BaseDownloadRunner::UrlList() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return urls_;
}

bool BaseDownloadRunner::HasUrlsLeft() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return !urls_.empty();
}

size_t BaseDownloadRunner::UrlCount() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return urls_.size();
}

void BaseDownloadRunner::DropCurrentUrl() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!urls_.empty()) urls_.pop_front();
  if (!urls_.empty()) currentUrl_ = urls_.front();
}

std::string BaseDownloadRunner::FinalPath() {
  return GetLocalFilePath(fileHash_, fileName_);
}

std::string BaseDownloadRunner::TemporaryPath() {
  const std::string final = FinalPath();
  return final.empty() ? final : final + "_tmp";
}

std::string BaseDownloadRunner::RecordPath() {
  return RecordPathOf(TemporaryPath());
}

// ---- URLDownloadRunner ----

URLDownloadRunner::URLDownloadRunner(std::weak_ptr<TaskManager> manager,
                                     std::list<std::string> urls,
                                     std::string targetPath,
                                     std::string fileHash,
                                     std::string reportId,
                                     int32_t priorityMode, u64 expectedSize)
    : BaseDownloadRunner(std::move(manager), std::move(urls), "URL",
                         std::move(fileHash), std::move(reportId),
                         priorityMode),
      targetPath_(std::move(targetPath)),
      source_(SourceOf(this->fileHash(), this->reportId(), UrlList())),
      expectedSize_(expectedSize) {
  FormatDocsLog(kDocsLogNotice, kURLRunnerName, __LINE__, kLogDownload,
                "fileName = %s, fileHash = %s, priority = %u",
                this->fileName().c_str(), this->fileHash().c_str(),
                static_cast<unsigned>(priority()));
}

std::string URLDownloadRunner::SourceOf(const std::string& fileHash,
                                        const std::string& fileId,
                                        const std::list<std::string>& urls) {
  // Marked by kind, so that a file id never reads as a hash or a URL.
  if (!fileHash.empty()) return "hash:" + fileHash;
  if (!fileId.empty()) return "id:" + fileId;
  std::string joined = "urls:";
  for (const std::string& url : urls) joined += url + '\n';
  return joined;
}

URLDownloadRunner::~URLDownloadRunner() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  RemoveWrittenFile();
}

void URLDownloadRunner::RemoveWrittenFile() {
  if (!written_.created()) return;
  const std::string written = written_.path();
  const bool removed = written_.Remove();
  FormatDocsLog(kDocsLogNotice, kURLRunnerName, __LINE__, kLogDownload,
                "URLDownloadTask, unfinished file removed: %d, Filename = %s",
                removed ? 1 : 0, written.c_str());
}

void URLDownloadRunner::Run(std::shared_ptr<BaseDownloadRunner> self) {
  // The progress of a save-as is not reset between attempts.
  SetState(kRunnerDownloading);
  StartAttempt(std::move(self));
}

bool URLDownloadRunner::Cancel() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  observers_.clear();
  return BaseDownloadRunner::Cancel();
}

void URLDownloadRunner::NotifyFinish(const std::string& fileName,
                                     int32_t errorCode) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const std::vector<std::shared_ptr<BaseDownloadObserver>> observers = observers_;
  for (const auto& observer : observers) observer->OnFinish(fileName, errorCode);
}

u32 URLDownloadRunner::SetUp(const std::weak_ptr<BaseDownloadRunner>& weak,
                 const std::shared_ptr<HttpClient>& client) {
  std::shared_ptr<MivoConnectionHttp> http = MivoConnectionHttp::GetInstance();
  http->SetProgressCallback(client, [weak](const ProgressInfo& info) {
    std::shared_ptr<BaseDownloadRunner> runner = weak.lock();
    if (runner) runner->OnProgress(info);
  });
  http->SetTimeout(client, g_download_try_timeout_ms.load());
  http->SetConnectTimeout(client, kSaveAsConnectTimeoutMs);
  if (targetPath_.empty()) return CONNECTION::kConnErrFileOpenFailed;
  // The body streams into a file beside the target as page files stream
  // into the cache: a large source file never sits in memory. Every try
  // starts from the first byte, in a new file of its own.
  std::string written;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    RemoveWrittenFile();
    if (!written_.Create(targetPath_)) {
      FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                    "URLDownloadTask, Can not open the file, Filename = %s",
                    targetPath_.c_str());
      return CONNECTION::kConnErrFileOpenFailed;
    }
    written = written_.path();
  }
  return http->HttpClientDownload(client, CurrentUrl(), written);
}

void URLDownloadRunner::OnAttemptEnded(const HttpContext& context) {
  int32_t result = static_cast<int32_t>(context.error);
  if (context.error != 0 || context.httpStatus != 200) {
    DropCurrentUrl();
    {
      std::lock_guard<std::recursive_mutex> hold(mutex_);
      RemoveWrittenFile();
    }
    FormatDocsLog(kDocsLogNotice, kHttpFunctionName, __LINE__, kLogDownload,
                  "URLDownloadTask, Can not download the file ,status code: %ld",
                  static_cast<long>(context.httpStatus));
  } else {
    result = MoveToTarget();
  }
  ReportAttempt(result);
}

int32_t URLDownloadRunner::MoveToTarget() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Only the file this try created is measured and moved: a file that is
  // gone, or that someone else put at its path, is no size at all.
  const int64 size = written_.OwnSize();
  FormatDocsLog(kDocsLogNotice, kHttpFunctionName, __LINE__, kLogDownload,
                "URLDownloadTask, filepath = %s, filesize = %lld",
                targetPath_.c_str(), static_cast<long long>(size));
  if (size < 0) {
    FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                  "URLDownloadTask, the written file is gone, Filename = %s",
                  targetPath_.c_str());
    RemoveWrittenFile();
    return kDownloadFileNotWritten;
  }
  // A whole body shorter than the size the service stated may have been cut
  // short (a server announcing less than the file): it is fetched once
  // more, and the body then served is the file, whatever its size (the
  // service's number may be wrong; a CDN may serve the source as stored).
  if (expectedSize_ != kSaveAsSizeUnknown &&
      static_cast<u64>(size) != expectedSize_) {
    const bool doubted =
        static_cast<u64>(size) < expectedSize_ && !shortBodyFetchedAgain_;
    FormatDocsLog(kDocsLogWarning, kHttpFunctionName, __LINE__, kLogDownload,
                  "URLDownloadTask, file size %lld is not the stated %llu, "
                  "%s, Filename = %s",
                  static_cast<long long>(size),
                  static_cast<unsigned long long>(expectedSize_),
                  doubted ? "fetched once more" : "saved as served",
                  targetPath_.c_str());
    if (doubted) {
      shortBodyFetchedAgain_ = true;
      RemoveWrittenFile();
      return static_cast<int32_t>(kDownloadBodyCutShort);
    }
  }
  // A write that failed (disk full) ends the transfer with an error, so a
  // file that gets here is whole. It replaces the target in one step: the
  // user's file stays until the whole new one is in its place.
  if (!written_.ReplaceTarget(targetPath_)) {
    FormatDocsLog(kDocsLogError, kHttpFunctionName, __LINE__, kLogDownload,
                  "URLDownloadTask, Can not write the file, Filename = %s",
                  targetPath_.c_str());
    RemoveWrittenFile();
    return kDownloadFileNotWritten;
  }
  return 0;
}

}  // namespace MIVO
