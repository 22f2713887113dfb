// MivoDocsImpl: the one controller of the document library. It owns the
// "docs_mt" task thread on which every controller task and every
// application callback runs, the callback table and the settings.
//
// Task rule: an operation takes its sequence number and logs on the calling
// thread, then runs its task at once when called on "docs_mt" and posts it
// there otherwise. Callbacks are delivered only on "docs_mt", with no lock
// held, so a callback may call any export.
//
// Upload, cancel, file information, save-as, cache save and cache-exist
// requests go to the document service client (MivoDocConverManager), which
// answers each once; a load the local cache cannot serve goes there too.
// Its "/doc/access" replies come back here (mivo_docs_access.cpp), which
// turns them into load results, page-file and cache downloads, saved files
// and answers. The shutdown answers the service requests, cache saves,
// save-as transfers and page requests waiting for their page files still
// out (-113), so each gets exactly one answer, none after
// mivo_docs_uninit has returned.
//
// The controller is created by the first export call and never destroyed;
// its thread runs until the process ends. The first start-up registers an
// exit handler that shuts a running session down (without callbacks)
// before the crypto library and the network singletons are cleaned up.
#ifndef MIVO_DOCS_API_MIVO_DOCS_IMPL_H_
#define MIVO_DOCS_API_MIVO_DOCS_IMPL_H_

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_callback_owners.h"
#include "docs/api/mivo_docs_user.h"
#include "docs/api/mivo_page_requests.h"
#include "docs/api/mivo_session_settings.h"
#include "docs/api/mivo_settings.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_downloaded_file_check.h"
#include "docs/content/mivo_pdf_page.h"
#include "docs/service/mivo_upload_records.h"
#include "include/mivo_folio.h"
#include "xplatform/common/mivodefs.h"

class CMIVOTaskIO;

namespace MIVO {

namespace UTILS {
class CMivoQueueRunner;
}  // namespace UTILS
namespace CONNECTION {
class MivoConnectionDNS;
class MivoConnectionHttp;
class MivoConnectionThreadPool;
}  // namespace CONNECTION
namespace LOGGER {
class MivoLogWriter;
}  // namespace LOGGER
class MivoDocConverManager;
class MivoDocsDataOperation;
class MivoPdfCacheManager;
class TaskManager;
class UploadTaskManager;
struct AccessDocument;
struct ServiceClientEnv;
struct PageBitmap;
struct PageDownloadRequest;
namespace UTILS {
class JsonNode;
}  // namespace UTILS

// The next value of the process-wide request counter (first value 1).
u32 NextRequestSeq();

// The code with which operations not yet served by this library answer:
// the request could not be carried out.
constexpr int kDocsNotServed = kMivoDocsRequestFailed;

// Delays of the next preference fetch cycle after a successful and after a
// failed one.
constexpr u32 kPreferenceRefetchAfterSuccessMs = 600000;
constexpr u32 kPreferenceRefetchAfterFailureMs = 172800000;

class MivoDocsImpl {
 public:
  // Creates the controller on the first call (exactly once, also when
  // threads race). When creation throws, the exception reaches the caller
  // and the next call tries again.
  static MivoDocsImpl* GetInstance();

  MivoDocsImpl(const MivoDocsImpl&) = delete;
  MivoDocsImpl& operator=(const MivoDocsImpl&) = delete;

  // Start-up and shutdown.
  u32 Init(u32 appId, const unsigned char* sign, u32 signLength,
           std::string appFolder);
  u32 InitWithToken(const std::string& token, std::string appFolder);
  // Runs the teardown on "docs_mt": inline there, else posted and waited for,
  // after any start-up posted earlier (so nothing it starts outlives this
  // call). Does nothing while nothing is initialised, started or pending.
  // Called off "docs_mt", it returns after the answers the ended session had
  // queued there have run: no callback of that session follows it. Called
  // on "docs_mt" (from inside a callback), answers other threads queued
  // before the shutdown still follow once the callback returns. In a
  // process forked from the one that made the library it does nothing.
  void Uninit();
  bool IsInited();
  // True from a start-up that was taken up (Init returned) until the
  // teardown has run: also while it is under way, waits for its preference
  // data, or failed. Any thread.
  bool IsStarted();
  // The exit handler's work (the first start-up registers it): clears every
  // callback, then shuts a running session down as Uninit does, so that no
  // thread of the library works on while the process tears down the
  // libraries it uses. It waits for "docs_mt" a bounded time: past it the
  // process ends without the teardown. In a process forked from the one
  // that made the library it does nothing. Ends with
  // CloseQueueForProcessExit.
  void StopForProcessExit();
  // Closes the library's queue at the process's exit: nothing queued runs
  // any more. Not in a forked child.
  void CloseQueueForProcessExit();
  // The host of a URL: between "://" and the next "/", without a port;
  // empty (with a warning) when there is none.
  static std::string GetBaseUrl(const std::string& url);
  // Sequence number of the active preference fetch cycle, 0 when none.
  u32 PreferenceFetchSeq() const { return preference_fetch_seq_.load(); }

  // Setters that act on the calling thread.
  int SetLogFolder(const std::string& path, unsigned level);
  void SetLogHeadInfo(const std::string& text);
  void WriteLog(int level, const std::string& text);
  // The cache directory lives in the content layer, where the file helpers
  // (GetLocalFilePath) read it.
  int SetCacheDirectory(std::string directory);
  std::string GetCacheDirectory();
  // Path of the record database: the application folder, "/", and the MD5
  // hex of a fixed name; empty while no application folder is set.
  std::string GetDataBaseFile();
  void SetDeviceId(std::string id);
  void SetDisplayType(u32 type);
  void SetSplitSize(u32 width, u32 height);

  // Asynchronous operations; each returns its sequence number.
  u32 Upload(std::string path, u32 renderType);
  u32 CancelUpload(u32 uploadSeq);
  u32 LoadPdf(std::string fileId, std::string authKey);
  u32 UnloadPdf(std::string fileId);
  u32 GetPdfPageImage(std::string fileId, MivoDocsPageRequest request);
  u32 QueryFileInfo(std::string fileId);
  u32 FileSaveAS(std::string fileId, std::string saveText);
  u32 FileCacheSave(std::string fileId, std::string authKey);
  u32 CancelCache(u32 cacheSeq);
  u32 QueryCahceExist(std::string fileId, std::string authKey);

  // Both users' registrations, and who answers which request.
  MivoCallbackOwners& callbacks() { return callbacks_; }
  const std::shared_ptr<MivoSettings>& settings() const { return settings_; }
  // The application's settings, kept apart from those of a session that
  // runs on settings of its own; every plain setter goes through them.
  MivoSessionSettings& sessions() { return *sessions_; }
  const std::shared_ptr<MivoDocsDataOperation>& record_store() const {
    return record_store_;
  }
  const std::shared_ptr<MivoPdfCacheManager>& pdf_cache() const {
    return pdf_cache_;
  }
  const std::shared_ptr<MivoDocConverManager>& conver_manager() const {
    return conver_manager_;
  }
  // Downloads (mivo_docs_downloads.cpp).
  const std::shared_ptr<TaskManager>& task_manager() const {
    return task_manager_;
  }
  // The monitor's network type, on "docs_mt": stored in the settings; a
  // change reaches the downloads.
  void NetStateChanged(u32 type);
  // Whether the caller runs on "docs_mt".
  bool IsOnDocsThread() const;

  // Deliveries (on "docs_mt"; called elsewhere they post themselves).
  void OnInit(u32 seq, int error);
  void OnUploading(u32 seq, int error, int64 transferred, int64 total,
                   const std::string& fileHash);
  void OnConvertStatus(u32 seq, int error, const MivoDocsConvertInfo* info);
  void OnCancelUpload(u32 seq, int error);
  // An upload task ended (any thread): a successful one asks the service to
  // convert the document that waited for it.
  void OnUploadFinished(const std::string& fileHash, int error);
  void OnLoadError(u32 seq, int error);
  // The load result of a paged document: binds it in the PDF cache and
  // delivers its records (mivo_docs_page_tasks.cpp).
  void OnLoad(u32 seq, int error, int type, const std::string& fileName,
              const std::string& fileHash, const std::vector<PdfPage>& pages,
              int splitFileCount, bool lowDisk);
  void OnPageImage(u32 seq, int error, MivoDocsStatus status,
                   MivoDocsImageSource source, const MivoDocsPageReply& page);
  void OnQueryFileInfo(u32 seq, int error, const MivoDocsFileInfo* info);
  void OnFileSaveAs(u32 seq, int error);
  void OnFileCacheSave(u32 seq, int error);
  void OnQueryCacheExist(u32 seq, int error, bool exists);
  void OnCancelCache(u32 seq, int error);
  void OnDownloading(u32 seq, int error, float rate);
  // A download of `fileId` failed: each user whose request waited for it
  // (`requesters`: the requests' numbers) hears it once; with none waiting
  // (a page file fetched ahead), each user holding the file does.
  void NotifyError(const std::string& fileId, int error,
                   const std::vector<u32>& requesters);
  void NotifyErrorTo(MivoCallbackOwners::Owner owner,
                     const std::string& fileId, int error);

 private:
  MivoDocsImpl();
  ~MivoDocsImpl() = default;  // never runs: lives until the process ends

  // The task rule: inline on "docs_mt", posted from any other thread.
  void RunTask(std::function<void()> task);
  // Always posted, also from "docs_mt".
  void PostTask(std::function<void()> task);
  void Teardown();

  // The document service client and its world (mivo_docs_service_tasks.cpp):
  // posts to "docs_mt", HTTPS through the engine held from the init task to
  // the teardown, identity and hosts from the settings.
  void CreateConverManager();
  ServiceClientEnv MakeServiceClientEnv();
  // Cache-exist questions (on "docs_mt"): the history record first, then
  // the service, one service question at a time. A record read that ends
  // after its question was answered (by a shutdown) is dropped.
  void CacheExistTask(u32 seq, const std::string& fileId,
                      const std::string& authKey);
  void OnHistoryRecord(u32 seq, const std::string& fileId,
                       const std::string& authKey, bool found,
                       const std::string& value);
  // Starts the oldest waiting service question when none runs.
  void StartNextCacheExistQuery();
  // Teardown: answers the questions that never reached the service.
  void DropQueuedCacheExistQueries();
  std::shared_ptr<TaskManager> MakeTaskManager();
  // Uploads (mivo_docs_uploads.cpp): makes the upload bookkeeping and plugs
  // its task creators and canceler into the conversion manager.
  void ConnectUploads();
  // The PEM text of the trusted roots: the cached root certificate, else
  // the built-in bundle; empty when neither is there.
  std::string LoadRootCertPem();
  // Registers StopForProcessExit to run at exit (once per process).
  static void RegisterProcessExitStop();
  // Initialised, or the network layers are up (a failed start-up).
  bool HasStarted();
  // The caller runs in a process forked from the one that made the library,
  // which has none of its threads.
  bool IsForkedChild() const;
  // Uninit's work, waiting for "docs_mt" at most waitMs (for ever when
  // negative). False when the wait ran out: the teardown then does not run
  // unless it had begun.
  bool Stop(int waitMs);

  // Document load and page images (mivo_docs_page_tasks.cpp), on "docs_mt".
  // A document not open in the page cache is described by the document
  // service; its page files come from the local cache when they are there.
  void LoadFromService(u32 seq, DocsUser user, const std::string& fileId,
                       const std::string& authKey);
  // The service could not be reached for load `seq`: the document opens as
  // the service last described it (kept beside its history record), or
  // the load fails with `serviceError` when no description is kept.
  void OpenAsLastDescribed(u32 seq, DocsUser user, const std::string& fileId,
                           int serviceError);
  // The token or access request of load `seq` failed on its way (a
  // passing failure: no connection, a dropped or empty reply, a 5xx): a
  // load the application asked for opens as last described; anything else
  // (the library's own question for links, a load during a shutdown) fails
  // with `code`.
  void OnUnreachedLoad(u32 seq, int code);
  void PageImageTask(u32 seq, DocsUser user, const std::string& fileId,
                     MivoDocsPageRequest request);
  // Whether an id other than `fileId` names paged document `fileHash`: one
  // document may be loaded under several ids, and unloading one of them
  // must leave it to the others.
  bool IsPagedDocumentOfAnotherId(const std::string& fileHash,
                                  const std::string& fileId) const;
  // Closes document `fileHash` as it is open for `fileId` (empty: none is):
  // its page model and page downloads go unless another id holds it, and
  // every page request of `fileId` not answered yet ends with -112, so that
  // its user loads it again. The caller settles `fileId`'s record.
  void CloseDocument(const std::string& fileId, const std::string& fileHash);
  // The error of a page that was not drawn: -116 while the library's
  // pdfium cannot be loaded (its cache is no less good for that), told to
  // the user of request `seq` once a session through the error
  // notification, which names the file looked for; else -111.
  int UndrawnPageError(u32 seq);
  // `user` let go of `fileId` while the other user still holds it: only
  // `user`'s page requests of it end (-112); the document stays whole.
  void EndPageRequestsOf(DocsUser user, const std::string& fileId);
  // Who holds `fileId`: each user whose load of it was answered, until its
  // unload (or the session's end). The description of an id changes
  // (DescribeDocument) without changing who holds it.
  void DescribeDocument(const std::string& fileId, const std::string& fileHash,
                        int fileType);
  void HoldDocument(const std::string& fileId, DocsUser user);
  bool HoldsDocument(const std::string& fileId, DocsUser user) const;
  void DeliverPageImage(u32 seq, int error, MivoDocsStatus status,
                        const std::string& fileId,
                        const MivoDocsPageRequest& request,
                        const PageBitmap* bitmap);

  // Document access (mivo_docs_access.cpp), on "docs_mt" unless noted.
  // Connects the service client's access replies and the page cache's
  // downloads to the controller; once, in the constructor.
  void InstallAccessHandlers();
  void OnAccessReply(u32 seq, int action, const std::string& fileId,
                     const std::string& extra, int code,
                     const UTILS::JsonNode& reply);
  void ConvertInfoReply(u32 seq, int code, const UTILS::JsonNode& reply,
                        const std::string& fileId);
  // Keeps the document `doc` describes for `fileId` beside its history
  // record, for an open without the service.
  void KeepDescription(const std::string& fileId, const AccessDocument& doc);
  void SaveAsReply(u32 seq, int code, const UTILS::JsonNode& reply,
                   const std::string& fileId, const std::string& savePath);
  void CacheQueryReply(u32 seq, int code, const UTILS::JsonNode& reply,
                       const std::string& fileId);
  void CacheSaveReply(u32 seq, int code, const UTILS::JsonNode& reply,
                      const std::string& fileId);
  void CacheSaveProgress(u32 seq, bool single, float count, int64 delta,
                         int64 done, int64 total);
  // A file of cache save `seq` ended. `check`: what the file must be (a
  // page file of a document converted to PDF, an image document's image);
  // the save succeeds only with files that pass it.
  void CacheFileDone(u32 seq, const std::string& fileHash,
                     const std::string& name, const DeliveredFileCheck& check,
                     int error);
  void CancelCacheTask(u32 seq, u32 cacheSeq);
  // Teardown, after the downloads stopped: cache saves whose files were
  // being fetched are answered with -113 (their transfers were dropped).
  void AnswerStoppedCacheSaves();
  // Teardown, after the downloads stopped: save-as transfers that were
  // running are answered with -113 (they end unreported).
  void AnswerStoppedSaveAs();
  // A page file a page request needs (any thread; the work is posted): an
  // expired link ends the request with -112 and unloads the document, so
  // that the next load asks the service; a page file without links (its
  // document was opened as last described, without the service) waits for
  // them (AwaitLinks). The request, answered "downloading", waits in
  // downloading_pages_ for its final answer.
  void Download(const PageDownloadRequest& request);
  // On "docs_mt": the transfer of a page request's file, once its links are
  // known (nothing when the request was answered meanwhile).
  void StartPageDownload(const PageDownloadRequest& request);
  // Page files without links (mivo_docs_page_links.cpp), on "docs_mt". The
  // request waits while the service is asked for its document's links, once
  // per document however many requests wait; with them it fetches its file.
  // When the service cannot tell, each waiting request ends with that
  // failure and the document stays open, so a later request asks again.
  void AwaitLinks(const PageDownloadRequest& request);
  // The service's answer to links question `seq`; false when `seq` is none
  // (a load of the application). An answer that describes another version
  // of the document (another hash) than the one the requests wait in is
  // not taken: that version closes (CloseDocument), its requests end with
  // -112, and the next load asks the service for the new version.
  bool OnLinksAnswer(u32 seq, int error, int type, const std::string& fileName,
                     const std::string& fileHash,
                     const std::vector<PdfPage>& pages, int splitFileCount);
  // Replaced versions (mivo_replaced_versions.cpp), on "docs_mt". Version
  // `fileHash` of a document was replaced: a record of the store named
  // another hash for an id that had it (a load or a links answer with a new
  // hash, a cache question or offline save answered so). This store's mark
  // in its folder goes once nothing of this store names the version: no id
  // of this session holds it, it is not open, no download writes into it,
  // and no record the store keeps (a history record, a kept description, an
  // offline save's listing, of any id, loaded or not) names it. The folder
  // (page files, partial downloads) goes with the last store's mark
  // (mivo_document_folder.h): another application's store that names the
  // version keeps it. A removal a download into the folder holds back goes
  // on when that download ends; one the session's end cuts short, at the
  // next start (the store keeps the removals not done). Call after the
  // version's downloads were withdrawn.
  void RemoveReplacedVersion(const std::string& fileHash);
  // Start-up, once the store is open: the removals an earlier session left.
  void ResumeReplacedVersionRemovals();
  // A download attempt into version `fileHash` ended (any thread).
  void OnVersionDownloadEnded(const std::string& fileHash);
  // A replaced version's folder: the cache folder it lies in, and its hash.
  typedef std::pair<std::string, std::string> ReplacedVersion;
  void TryRemoveReplacedVersion(const ReplacedVersion& version);
  void FinishReplacedVersionRemoval(const ReplacedVersion& version,
                                    bool named);
  // Whether this session uses version `fileHash` now: an id holds it, it is
  // open, or (in the current cache folder) a download writes into it.
  bool UsesVersion(const ReplacedVersion& version);
  // Drops `version` from the removals not done, in memory and in the store.
  void ForgetReplacedVersion(const ReplacedVersion& version);
  void SaveReplacedVersions();
  // A load described `newHash` for `fileId`: the version the id held in this
  // session is replaced when it differs.
  void CheckReplacedVersion(const std::string& fileId,
                            const std::string& newHash);
  // The name of the mark the store of application folder `appFolder` leaves
  // in the folders of the versions its records name.
  static std::string StoreMarkOf(const std::string& appFolder);
  // Every record naming a version is written through these two. Keeps
  // `value` (a history record or kept description of version `fileHash`)
  // under `key`: the version's folder gets this store's mark first; the
  // version the key named before is replaced when it differs.
  void KeepVersionRecord(const std::string& key, const std::string& value,
                         const std::string& fileHash, const char* tag,
                         bool logValue = true);
  // Deletes the record under `key`; the version it named is replaced.
  void DropVersionRecord(const std::string& key);
  // The version the record under `key` names, read before the write that
  // follows, is replaced unless it is `newHash`.
  void SettleStoredVersion(const std::string& key, const std::string& newHash);
  // Final answers of the page requests waiting for their page files: those
  // of `fileId` or of document `fileHash` (unload, -112: the document's
  // page downloads are withdrawn), or all of them (both empty, shutdown,
  // -113). Their downloads' ends find no entry and answer nothing.
  void AnswerDownloadingPages(const std::string& fileId,
                              const std::string& fileHash, int error);
  void OnPageDownloaded(u32 seq, int error, const std::string& fileName,
                        const std::string& fileHash, const std::string& fileId,
                        int virtualPage, float rate, int type);
  void ImagePageTask(u32 seq, const std::string& fileId,
                     const MivoDocsPageRequest& request);
  // The decrypted image of an image document, or its downloads started
  // (needDownload). False when the document is unknown or has no file.
  bool GetOriginImage(u32 seq, const std::string& fileId,
                      std::string* outPath, bool* needDownload);
  void DeliverImagePath(u32 seq, int error, MivoDocsStatus status,
                        MivoDocsImageSource source, const std::string& fileId,
                        const MivoDocsPageRequest& request,
                        const std::string& path);

  // Start-up on "docs_mt" (see the .cpp for the order of its steps).
  void InitTask(u32 seq, u32 appId, const std::string& sign,
                std::string appFolder);
  void StartNetwork();
  // Posts (never inline) the task that applies an init result: with apply
  // set it updates the initialised flag (true for 0 and -122) and, for a
  // non-zero seq, calls the application back.
  void PostInitResult(u32 seq, int error, bool apply);
  // Answers every init that waits for the preference fetch.
  void AnswerWaitingInits(int error);
  // On "docs_mt": the preference fetch that inits waited for failed while
  // nothing else had started the library: it goes down as uninit takes it
  // down, then those inits are answered -116.
  void EndFailedStartUp();
  // On "docs_mt": the init callback of `to`, with no lock held.
  void DeliverInit(const MivoCallbackBridge::Registration& to, u32 seq,
                   int error);
  // The number of a request an export takes, noted as the calling user's.
  u32 TakeRequestSeq() {
    return callbacks_.TakeRequest([] { return NextRequestSeq(); });
  }

  // Preference fetch cycle: returns the cycle's sequence number, or 0 when a
  // cycle is active already (the caller's init then waits for that cycle).
  u32 FetchPreferenceData();
  void FetchPreferenceDataInner(u32 cycleSeq, int retry);
  void OnPreferenceFetched(u32 cycleSeq, u32 resultCode,
                           std::shared_ptr<std::string> body, int retry);
  void FinishPreferenceCycle(u32 cycleSeq, bool success);
  void RequestRootCert(const std::string& url, int retry);
  void SetRootCert();

  // The process that made the library and its threads.
  const pid_t owner_pid_;
  std::recursive_mutex state_lock_;
  bool initialised_ = false;
  u32 teardowns_ = 0;  // guarded by state_lock_; ends stale init results
  // A teardown runs; "docs_mt" only. A callback it delivers may call
  // uninit again, which then leaves the work to the running teardown.
  bool tearing_down_ = false;
  std::shared_ptr<MivoSettings> settings_;
  std::unique_ptr<MivoSessionSettings> sessions_;
  std::shared_ptr<UTILS::CMivoQueueRunner> queue_runner_;
  CMIVOTaskIO* docs_thread_ = nullptr;  // one reference, never released
  MivoCallbackOwners callbacks_;
  std::shared_ptr<MivoDocsDataOperation> record_store_;
  std::shared_ptr<MivoPdfCacheManager> pdf_cache_;
  std::shared_ptr<TaskManager> task_manager_;
  std::shared_ptr<UploadTaskManager> upload_tasks_;
  // What each file id loaded in this session is: its file hash and
  // document type, and the users holding it (HoldDocument). Touched only
  // on "docs_mt"; the teardown empties it.
  struct DocRecord {
    std::string file_hash;
    int file_type = 0;
    std::set<DocsUser> holders;
  };
  std::map<std::string, DocRecord> doc_records_;
  PendingPageRequests page_requests_;
  // Page requests answered "downloading", by seq, until their final answer;
  // only on "docs_mt". `downloads`: page files still out for the request
  // (an image document fetches its thumbnail too).
  struct DownloadingPage {
    DocsUser user = DocsUser::kApplication;
    std::string file_id;
    std::string file_hash;
    int virtual_page = 0;
    float rate = 0;
    int type = 0;
    int downloads = 0;
  };
  std::map<u32, DownloadingPage> downloading_pages_;
  std::shared_ptr<MivoDocConverManager> conver_manager_;
  // The upload tasks the conversions wait for; only on "docs_mt".
  UploadRecords upload_records_;
  // Cache-exist questions, by seq, from their task until their answer;
  // touched only on "docs_mt". `reading`: its history record is being read
  // on "ldc"; `started`: its service question is out.
  struct CacheExistQuery {
    std::string file_id;
    std::string auth_key;
    bool reading = false;
    bool started = false;
  };
  std::map<u32, CacheExistQuery> cache_exist_queries_;
  // Image documents' page lists (image, then its thumbnail) by file id;
  // only on "docs_mt"; the teardown empties it.
  std::map<std::string, std::vector<PdfPage>> image_pages_;
  // Cache saves not answered yet, by seq; only on "docs_mt". `started`:
  // the service has answered and the downloads of `remaining` run.
  // `cancelled`: cancelled before the service answered; the answer that
  // comes for it is dropped with the entry.
  struct CacheSave {
    std::string file_id;
    std::string file_hash;
    std::vector<std::string> remaining;
    float progress = 0;
    bool started = false;
    bool cancelled = false;
  };
  // Whether a saved file is the file `check` describes; one whose bytes
  // are judged bad (JudgeDeliveredFile) is removed, one that cannot be read
  // now stays unconfirmed.
  bool KeepSavedFile(const std::string& fileHash, const std::string& name,
                     const DeliveredFileCheck& check);
  std::map<u32, CacheSave> cache_saves_;
  // Loads whose kept description is being read on "ldc", by seq; only on
  // "docs_mt". A shutdown answers them, and the read's result then finds
  // no entry and is dropped.
  std::set<u32> reading_loads_;
  // Replaced versions whose folders are not removed yet, and the count of
  // sessions ended (a store search of an ended session is not acted on);
  // only on "docs_mt".
  std::set<ReplacedVersion> replaced_versions_;
  u32 replaced_versions_session_ = 0;
  // This session's store mark (StoreMarkOf), and how often each version was
  // marked in this session: a removal whose store search began before the
  // latest mark searches again. Only on "docs_mt"; the teardown empties
  // the counts.
  std::string store_mark_;
  std::map<ReplacedVersion, u32> version_marks_;
  // Loads the service was asked for, by seq, until their answer; only on
  // "docs_mt". The answer of one that finds no service turns to the kept
  // description.
  struct ServiceLoad {
    std::string file_id;
    DocsUser user = DocsUser::kApplication;
  };
  std::map<u32, ServiceLoad> service_loads_;
  // Save-as requests whose transfer runs, by seq; only on "docs_mt".
  std::set<u32> running_save_as_;
  // The application was told this session that pdfium cannot be loaded;
  // only on "docs_mt".
  bool pdfium_failure_told_ = false;
  // Questions for the links of a document (seq -> file id), the page
  // requests that wait for them (by file id), and the auth key each file id
  // was last loaded with; only on "docs_mt". The questions are answered by
  // the teardown (the conversion manager's reset) before they are cleared.
  std::map<u32, std::string> link_questions_;
  std::map<std::string, std::vector<PageDownloadRequest>> link_waiters_;
  std::map<std::string, std::string> auth_keys_;
  std::shared_ptr<LOGGER::MivoLogWriter> log_writer_;
  // Held from the init task to the teardown; touched only on "docs_mt".
  std::shared_ptr<CONNECTION::MivoConnectionHttp> http_;
  std::shared_ptr<CONNECTION::MivoConnectionDNS> dns_;
  std::shared_ptr<CONNECTION::MivoConnectionThreadPool> thread_pool_;
  u32 monitor_delegate_id_ = 0;
  // Read on the HTTP thread, written on "docs_mt".
  std::atomic<u32> preference_fetch_seq_{0};
  std::atomic<bool> root_cert_set_{false};
  // Set once a start-up has brought the network layers up, cleared by the
  // teardown: a start-up that failed still leaves them running, and uninit
  // must stop them then too.
  std::atomic<bool> network_started_{false};
  // Start-ups posted to docs_mt that have not run yet. A shutdown called
  // meanwhile must wait for them and stop what they start, or the library
  // would come up after its caller was told it is down.
  std::atomic<u32> pending_startups_{0};
  // Inits without cached preference data, waiting for the fetch; guarded
  // by state_lock_.
  std::vector<u32> waiting_inits_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_DOCS_IMPL_H_
