#include "docs/api/mivo_docs_impl.h"

#include <openssl/ssl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config/mivo_deployment.h"
#include "docs/api/mivo_app_token.h"
#include "docs/api/mivo_export_gate.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_local_storage.h"
#include "docs/api/mivo_root_cert.h"
#include "docs/content/mivo_data_operation.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "docs/download/mivo_task_manager.h"
#include "docs/upload/mivo_upload_task_manager.h"
#include "docs/service/mivo_doc_conver_manager.h"
#include "kernel/mivo_connection_dns.h"
#include "kernel/mivo_connection_http.h"
#include "kernel/mivo_net_monitor.h"
#include "kernel/mivo_thread_pool.h"
#include "kernel/modules/net-detect/mivo_net_detector_impl.h"
#include "logger/mivo_logger.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace {

std::atomic<u32> g_request_seq{0};
std::atomic<MivoDocsImpl*> g_instance{nullptr};
std::once_flag g_create_once;
std::once_flag g_exit_hook_once;

// Longest the end of the process waits for the teardown on "docs_mt": that
// thread may be held up, for instance in a callback that waits for the
// exiting thread.
constexpr int kExitStopWaitMs = 5000;

// Runs from exit(): a session still up is shut down before the libraries
// the controller uses (the crypto library above all) clean up behind it.
// Registered when the controller is made, after the library's own statics:
// it runs before they are destroyed, also in a process where no session
// ever started (StopAtProcessExit, registered by the first start-up, runs
// earlier still and does all of this first).
void CloseAtProcessExit() {
  MivoExportGate::Close(std::chrono::milliseconds(kExitStopWaitMs));
  if (MivoDocsImpl* impl = g_instance.load()) impl->CloseQueueForProcessExit();
}

void StopAtProcessExit() {
  // No export enters from here on: the whiteboard library's thread, or one
  // of the application's, may still call while the exit tears down.
  MivoExportGate::Close(std::chrono::milliseconds(kExitStopWaitMs));
  if (MivoDocsImpl* impl = g_instance.load()) impl->StopForProcessExit();
}

constexpr int kPoolMaxThreads = 15;
constexpr int kPoolIdleExitMs = 60000;
constexpr u32 kHttpFrequencyThreshold = 150;
// Virtual-page split size of a start-up.
constexpr u64 kStartSplitSize = (u64{840} << 32) | 640;
// How long "docs_mt" watches its queue after answering before it sleeps:
// about the time an application takes to wake on the answer and ask for
// the next page, so that a stream of page requests does not pay a sleep
// and a wake-up per request (tens of microseconds, as long as the render of
// a plain page). An idle thread does not spin.
constexpr int kDocsThreadLingerUs = 50;

// Copies text into a fixed field, always leaving a terminating zero.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  const size_t length = text.size() < N - 1 ? text.size() : N - 1;
  memcpy(field, text.data(), length);
  field[length] = '\0';
}

// The callback of `slot` that answers request `seq` and, in `context`, the
// context registered with it.
template <typename Callback>
Callback SlotCallback(MivoCallbackOwners& owners, int slot, u32 seq,
                      void** context) {
  const MivoCallbackBridge::Registration registered = owners.Route(slot, seq);
  *context = registered.context;
  return reinterpret_cast<Callback>(registered.callback);
}

// Gives the library's start-up the deployment's values that the network
// layers otherwise hold as placeholders.
void ApplyDeploymentToNetwork() {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  CONNECTION::SetDNSBackupSetting({config.backup_host, config.backup_ip});
  CONNECTION::InstallDefaultNetDetector();
}

}  // namespace

u32 NextRequestSeq() { return ++g_request_seq; }

MivoDocsImpl* MivoDocsImpl::GetInstance() {
  std::call_once(g_create_once, [] {
    MivoDocsImpl* impl = new MivoDocsImpl();
    g_instance.store(impl);
    // The crypto library's clean-up, registered when it is first set up,
    // must run after the hook: it is set up first, on "docs_mt", so that
    // its per-thread state is the library's thread's, not the caller's.
    auto ready = std::make_shared<std::promise<void>>();
    std::future<void> set_up = ready->get_future();
    impl->PostTask([ready] {
      OPENSSL_init_ssl(0, nullptr);
      ready->set_value();
    });
    set_up.wait_for(std::chrono::seconds(2));
    atexit(&CloseAtProcessExit);
  });
  return g_instance.load();
}

MivoDocsImpl::MivoDocsImpl() : owner_pid_(getpid()) {
  docs_thread_ = new CMIVOTaskIO("docs_mt", 10, 1);
  docs_thread_->SetLinger(kDocsThreadLingerUs);
  queue_runner_ = std::make_shared<UTILS::CMivoQueueRunner>();
  settings_ = std::make_shared<MivoSettings>(
      [this](std::function<void()> job) { PostTask(std::move(job)); });
  // New page files render in the byte order the settings ask for.
  std::weak_ptr<MivoSettings> settings = settings_;
  SetPdfRgbaOrderSource([settings] {
    std::shared_ptr<MivoSettings> held = settings.lock();
    return held && held->IsRgbaRevert();
  });
  pdf_cache_ = std::make_shared<MivoPdfCacheManager>();
  sessions_ = std::make_unique<MivoSessionSettings>(settings_, pdf_cache_);
  record_store_ = std::make_shared<MivoDocsDataOperation>();
  task_manager_ = MakeTaskManager();
  CreateConverManager();
  ConnectUploads();
  InstallAccessHandlers();
  log_writer_ = LOGGER::GetLogWriter(kDocsLogWriterName);
  ApplyDeploymentToNetwork();
  if (!docs_thread_->Start()) {
    docs_thread_->Release();
    docs_thread_ = nullptr;
    throw std::runtime_error("the docs_mt thread cannot be started");
  }
}

bool MivoDocsImpl::IsOnDocsThread() const {
  return docs_thread_ != nullptr &&
         CMIVOTaskBase::GetCurrentTask() == docs_thread_;
}

void MivoDocsImpl::RunTask(std::function<void()> task) {
  queue_runner_->RunOrPost(task, docs_thread_);
}

void MivoDocsImpl::PostTask(std::function<void()> task) {
  queue_runner_->Post(task, docs_thread_, 0, nullptr);
}

bool MivoDocsImpl::IsInited() {
  std::lock_guard<std::recursive_mutex> hold(state_lock_);
  return initialised_;
}

// ---- start-up and shutdown ----

u32 MivoDocsImpl::Init(u32 appId, const unsigned char* sign, u32 signLength,
                       std::string appFolder) {
  const u32 seq = TakeRequestSeq();
  // The session user's init starts a session of its own.
  const bool own = MivoCallbackOwners::ActingForSession();
  if (IsInited()) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "have Init");
    if (own) sessions_->DropPending();
    // Refused without touching the initialised flag: a shutdown running
    // meanwhile (on another thread, or the one that delivers this caller's
    // callback) must still leave the library down.
    PostTask([this, seq] { OnInit(seq, kMivoDocsAlreadyInitialised); });
    return seq;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "start, app_id = %d, sign_len = %u appfolder = %s, seq = %u",
                static_cast<int>(appId), signLength, appFolder.c_str(), seq);
  // The signature area holds kMaxAppSignLength bytes; a longer signature is
  // refused rather than cut.
  if (signLength > kMaxAppSignLength) {
    if (own) sessions_->DropPending();
    PostTask([this, seq] {
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "sign too long, uSeq = %u", seq);
      // Refused without starting anything: the initialised flag stays.
      OnInit(seq, kMivoDocsAlreadyInitialised);
    });
    return seq;
  }
  std::string signBytes;
  if (sign != nullptr) {
    signBytes.assign(reinterpret_cast<const char*>(sign), signLength);
  }
  mivonet_startup();
  // Before the task, which reads the settings the session starts from.
  if (sessions_->Begin(own)) callbacks_.BeginSession(seq);
  pending_startups_.fetch_add(1);
  PostTask([this, seq, appId, signBytes, appFolder] {
    InitTask(seq, appId, signBytes, appFolder);
    pending_startups_.fetch_sub(1);
  });
  return seq;
}

void MivoDocsImpl::InitTask(u32 seq, u32 appId, const std::string& sign,
                            std::string appFolder) {
  conver_manager_->Init();
  task_manager_->Init();
  upload_tasks_->Init();
  pdfium_failure_told_ = false;
  // Repeated at every start-up: the log is usually set up by then.
  if (!CONFIG::DeploymentLoadError().empty()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "deployment configuration: %s",
                  CONFIG::DeploymentLoadError().c_str());
  }
  std::shared_ptr<CONNECTION::MivoConnectionMonitor> monitor =
      CONNECTION::MivoConnectionMonitor::GetInstance();
  const u32 netType = static_cast<u32>(monitor->GetNetType());
  settings_->SetNetworkType(netType);
  if (monitor_delegate_id_ == 0) {
    monitor_delegate_id_ = monitor->RegisterMonitorDelegate(
        [this](CONNECTION::MivoConnectionNetType type) {
          PostTask([this, type] { NetStateChanged(static_cast<u32>(type)); });
        });
  }
  if (appFolder.empty()) appFolder = ".//";
  settings_->Init(appId, sign.data(), static_cast<u32>(sign.size()),
                  appFolder);
  StartNetwork();
  RegisterProcessExitStop();
  // A session of its own cuts its documents at the start-up's size.
  sessions_->KeepApplicationSplitSize();
  pdf_cache_->SetSplitSize(kStartSplitSize);
  // One slot never needs more than the low 32 bits of this setting.
  pdf_cache_->SetMaxSlotSize(
      static_cast<u32>(settings_->GetMaxVirtualPageSize() & 0xFFFFFFFFu));
  record_store_->Init(kRecordStoreName, GetDataBaseFile());
  store_mark_ = settings_->GetAppFolder().empty()
                    ? std::string()
                    : StoreMarkOf(settings_->GetAppFolder());
  ResumeReplacedVersionRemovals();
  SetRootCert();
  if (settings_->IsAlphaEnv()) {
    PostInitResult(seq, 0, true);
    return;
  }
  if (settings_->IsPreferenceLoaded()) {
    PostInitResult(seq, 0, true);
  } else {
    std::lock_guard<std::recursive_mutex> hold(state_lock_);
    waiting_inits_.push_back(seq);
  }
  // Every start-up fetches for the identity and folder it just set: an
  // earlier cycle (a request still out for another identity, or a refetch
  // timer up to two days away) goes stale and its result is dropped.
  preference_fetch_seq_.store(0);
  FetchPreferenceData();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "Init end");
}

void MivoDocsImpl::StartNetwork() {
  network_started_.store(true);
  thread_pool_ = CONNECTION::MivoConnectionThreadPool::GetInstance();
  http_ = CONNECTION::MivoConnectionHttp::GetInstance();
  thread_pool_->Init(kPoolMaxThreads, kPoolIdleExitMs);
  http_->Init();
  http_->SetFrequenceControlThreshold(kHttpFrequencyThreshold);
  dns_ = CONNECTION::MivoConnectionDNS::GetInstance();
  if (dns_->Init() != 0) return;
  const std::string preferenceHost =
      GetBaseUrl(settings_->GetPreferenceUrl());
  const std::string hosts[] = {preferenceHost,
                               GetBaseUrl(settings_->GetStorageHost()),
                               GetBaseUrl(settings_->GetRootCertUrl()),
                               GetBaseUrl(settings_->GetDocDomainHost(""))};
  for (const std::string& host : hosts) dns_->PreResolveDomain(host);
  dns_->SetFlexibleDomain(preferenceHost);
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  dns_->SetBackupInfo(preferenceHost, config.backup_host, config.backup_ip);
}

void MivoDocsImpl::PostInitResult(u32 seq, int error, bool apply) {
  u32 generation;
  {
    std::lock_guard<std::recursive_mutex> hold(state_lock_);
    generation = teardowns_;
  }
  PostTask([this, seq, error, apply, generation] {
    if (!apply) return;
    {
      std::lock_guard<std::recursive_mutex> hold(state_lock_);
      // A result of a start-up that a shutdown has ended since it was
      // posted must not mark the library initialised again; its callback
      // is still delivered.
      if (generation == teardowns_) {
        initialised_ = error == 0 || error == kMivoDocsAlreadyInitialised;
      }
    }
    if (seq != 0) OnInit(seq, error);
  });
}

void MivoDocsImpl::EndFailedStartUp() {
  std::vector<u32> waiting;
  {
    std::lock_guard<std::recursive_mutex> hold(state_lock_);
    waiting.swap(waiting_inits_);
  }
  // Each answer goes to the user whose init it answers; the teardown ends
  // a session of its own and its registrations with it, so they are read
  // first.
  std::vector<MivoCallbackBridge::Registration> answers;
  for (u32 seq : waiting) answers.push_back(callbacks_.Route(kSlotInit, seq));
  MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                "start-up failed: the library stops as uninit stops it");
  // Nothing of the failed start-up stays up (network layers, record store,
  // a session's settings): the library is as after mivo_docs_uninit, and
  // whoever starts it next starts it anew.
  if (HasStarted()) Teardown();
  for (size_t i = 0; i < waiting.size(); ++i) {
    DeliverInit(answers[i], waiting[i], kMivoDocsInitFailed);
  }
}

void MivoDocsImpl::AnswerWaitingInits(int error) {
  std::vector<u32> waiting;
  {
    std::lock_guard<std::recursive_mutex> hold(state_lock_);
    waiting.swap(waiting_inits_);
  }
  for (u32 seq : waiting) PostInitResult(seq, error, true);
}

u32 MivoDocsImpl::InitWithToken(const std::string& token,
                                std::string appFolder) {
  u32 appId = 0;
  std::string sign;
  if (DecryptAppInfo(token, appId, sign)) {
    return Init(appId, reinterpret_cast<const unsigned char*>(sign.data()),
                static_cast<u32>(sign.size()), std::move(appFolder));
  }
  const u32 seq = TakeRequestSeq();
  if (MivoCallbackOwners::ActingForSession()) sessions_->DropPending();
  PostTask([this, seq] {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "decrypt token failed");
    // Nothing was started, so the library does not count as initialised.
    OnInit(seq, kMivoDocsAlreadyInitialised);
  });
  return seq;
}

std::string MivoDocsImpl::GetBaseUrl(const std::string& url) {
  if (url.empty()) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal, "empty url");
    return std::string();
  }
  const size_t scheme = url.find("://");
  if (url.size() < 3 || scheme == std::string::npos) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal, "no scheme in url %s",
                  url.c_str());
    return std::string();
  }
  std::string host = url.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  return host.substr(0, host.find(':'));
}

void MivoDocsImpl::Teardown() {
  if (tearing_down_) return;
  tearing_down_ = true;
  DropQueuedCacheExistQueries();
  std::set<u32> loads;
  loads.swap(reading_loads_);
  for (u32 seq : loads) OnLoadError(seq, kMivoDocsRequestDropped);
  if (monitor_delegate_id_ != 0) {
    CONNECTION::MivoConnectionMonitor::GetInstance()->RemoveMonitorDelegate(
        monitor_delegate_id_);
    monitor_delegate_id_ = 0;
  }
  FormatDocsLog(kDocsLogNotice, "UnInitNetMonitor", __LINE__, kLogLocal,
                "%s, over", "UnInitNetMonitor");
  // Downloads stop before the engine they start transfers on. The page
  // requests waiting for them get their final answer below, once their
  // documents are gone: the transfers end unreported.
  task_manager_->UnInit();
  // Uploads: the pool stops and running transfers end unreported; their
  // requests are still tracked by the conversion manager, whose reset
  // below answers each of them with -113.
  upload_tasks_->UnInit();
  AnswerStoppedCacheSaves();
  AnswerStoppedSaveAs();
  if (http_) http_->UnInit();
  if (dns_) dns_->UnInit();
  settings_->Reset();
  if (thread_pool_) thread_pool_->UnInit();
  pdf_cache_->Clear();
  // What the ended session learnt of its documents goes with it: the next
  // session serves a document only after loading it, which asks the
  // service again.
  doc_records_.clear();
  image_pages_.clear();
  // The removals not done stay in the store for the next start.
  replaced_versions_.clear();
  version_marks_.clear();
  ++replaced_versions_session_;
  // A page asked for again from inside one of these answers finds no
  // document and is answered at once, rather than downloading its page
  // file after the shutdown.
  AnswerDownloadingPages("", "", kMivoDocsRequestDropped);
  // Queued page requests would find their documents gone (-112) once their
  // tasks run; when the teardown runs inline on "docs_mt" those tasks only
  // run after Uninit has returned, so they are answered now.
  for (const PendingPageRequest& request : page_requests_.EraseAll()) {
    MivoDocsPageRequest asked{request.virtual_page, request.rate, 0};
    DeliverPageImage(request.seq, kMivoDocsPageNotAvailable, MivoDocsRendering,
                     request.file_id, asked, nullptr);
  }
  record_store_->UnInit();
  // Answers the service requests still out: their replies will not come
  // (the engine is stopped) or are dropped when they do.
  conver_manager_->Reset();
  service_loads_.clear();
  // Answered by the reset just above; their waiting page requests were
  // answered with the documents' downloads.
  link_questions_.clear();
  link_waiters_.clear();
  auth_keys_.clear();
  {
    std::lock_guard<std::recursive_mutex> hold(state_lock_);
    initialised_ = false;
    preference_fetch_seq_.store(0);
    ++teardowns_;
    network_started_.store(false);
  }
  // The fetch these inits waited for has been dropped with the HTTP engine:
  // they are answered now rather than never.
  AnswerWaitingInits(kMivoDocsInitFailed);
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "Uninit end");
  UninitDocsLog();
  // After a session of its own the application's settings are in force
  // again, its log folder included, and its registrations answer again.
  sessions_->End();
  callbacks_.EndSession();
  tearing_down_ = false;
}

void MivoDocsImpl::RegisterProcessExitStop() {
  std::call_once(g_exit_hook_once, [] {
    // Exit handlers run last registered first. The crypto library registers
    // its clean-up when it is first set up: set up here, before the hook,
    // so that the hook runs before that clean-up. The singletons made by
    // now (the network facades) are likewise torn down after it.
    OPENSSL_init_ssl(0, nullptr);
    atexit(&StopAtProcessExit);
  });
}

void MivoDocsImpl::StopForProcessExit() {
  // A child forked from the process has none of its threads, and what the
  // library holds is the parent's: the child leaves all of it alone (even
  // the callback table, whose lock a parent thread may have held at the
  // fork).
  if (IsForkedChild()) return;
  // The application is ending: nothing of it is called any more.
  callbacks_.ClearAll();
  if (!Stop(kExitStopWaitMs)) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                  "docs_mt held up: the process ends without the teardown");
  }
  CloseQueueForProcessExit();
}

void MivoDocsImpl::CloseQueueForProcessExit() {
  if (IsForkedChild()) return;
  // What other threads queue from now on (a transfer's answer, a start-up
  // that got in before the door closed) never runs: the exit goes on to
  // destroy what such a task would use.
  queue_runner_->Close(std::chrono::milliseconds(kExitStopWaitMs));
}

bool MivoDocsImpl::HasStarted() {
  return IsInited() || network_started_.load();
}

bool MivoDocsImpl::IsStarted() {
  // A start-up counts as pending from Init until its task has started the
  // network, which stays marked until the teardown.
  return pending_startups_.load() > 0 || HasStarted();
}

void MivoDocsImpl::Uninit() { Stop(-1); }

bool MivoDocsImpl::IsForkedChild() const { return getpid() != owner_pid_; }

bool MivoDocsImpl::Stop(int waitMs) {
  // A forked child would wait for a "docs_mt" it does not have, and the
  // session is the parent's to end (an application's exit handler that
  // shuts the library down runs in its forked children as well).
  if (IsForkedChild()) return true;
  if (!HasStarted() && pending_startups_.load() == 0) return true;
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "start");
  if (IsOnDocsThread()) {
    // A start-up queued behind this task cannot be waited for from here;
    // it runs after this call as a new start-up.
    if (HasStarted()) Teardown();
    return true;
  }
  // Shared with the posted steps: a bounded wait that runs out leaves it to
  // them.
  struct StopWait {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    // The caller went on without the teardown, which then does not run.
    bool abandoned = false;
  };
  auto wait = std::make_shared<StopWait>();
  auto release = [wait] {
    std::lock_guard<std::mutex> hold(wait->lock);
    wait->done = true;
    wait->finished.notify_all();
  };
  // Queued behind any start-up posted before this call, so that start-up
  // runs first and is stopped here rather than after we return.
  std::function<void()> task = [this, wait, release] {
    {
      std::lock_guard<std::mutex> hold(wait->lock);
      if (wait->abandoned) return;
    }
    if (HasStarted()) Teardown();
    // Answers that other threads queued while the session ended (a transfer
    // that finished just before the downloads stopped) wait behind this
    // task; the caller gets back only after they ran, so nothing of the
    // ended session is answered after Uninit returns.
    std::function<void()> last = release;
    if (queue_runner_->Post(last, docs_thread_, 0, nullptr) == 0) release();
  };
  if (queue_runner_->Post(task, docs_thread_, 0, nullptr) == 0) {
    // The thread refused the call; nothing else runs controller work now.
    Teardown();
    return true;
  }
  std::unique_lock<std::mutex> hold(wait->lock);
  if (waitMs < 0) {
    wait->finished.wait(hold, [&] { return wait->done; });
    return true;
  }
  if (wait->finished.wait_for(hold, std::chrono::milliseconds(waitMs),
                              [&] { return wait->done; })) {
    return true;
  }
  wait->abandoned = true;
  return false;
}

// ---- setters on the calling thread ----

int MivoDocsImpl::SetLogFolder(const std::string& path, unsigned level) {
  if (path.empty()) return kMivoDocsEmptyPath;
  sessions_->SetLogFolder(path, level);
  return 0;
}

void MivoDocsImpl::SetLogHeadInfo(const std::string& text) {
  SetDocsLogHeadInfo(text.c_str());
}

void MivoDocsImpl::WriteLog(int level, const std::string& text) {
  WriteDocsLog(static_cast<unsigned>(level), text.c_str());
}

int MivoDocsImpl::SetCacheDirectory(std::string directory) {
  if (directory.empty()) return kMivoDocsEmptyPath;
  if (directory.back() == '\\' || directory.back() == '/') directory.pop_back();
  if (!directory.empty() && !mivofolder_exists(directory.c_str())) {
    mivofile_mkdirs(directory.c_str());
  }
  sessions_->SetCacheDirectory(directory);
  return 0;
}

std::string MivoDocsImpl::GetCacheDirectory() { return GetDocsCacheDirectory(); }

std::string MivoDocsImpl::GetDataBaseFile() {
  const std::string folder = settings_->GetAppFolder();
  if (folder.empty()) return std::string();
  const std::string path = folder + "/" + Md5Hex(std::string("smivodocsdc"));
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "db full path: %s", path.c_str());
  return path;
}

void MivoDocsImpl::SetDeviceId(std::string id) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "device id: %s", id.c_str());
  settings_->SetDeviceId(std::move(id));
}

void MivoDocsImpl::SetDisplayType(u32 type) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "displayType = %u,", type);
  sessions_->SetDisplayType(type);
}

void MivoDocsImpl::SetSplitSize(u32 width, u32 height) {
  RunTask([this, width, height] { sessions_->SetSplitSize(width, height); });
}

// ---- asynchronous operations ----

u32 MivoDocsImpl::Upload(std::string path, u32 renderType) {
  const u32 seq = TakeRequestSeq();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                "start,uSeq = %u file = %s renderType = %d", seq, path.c_str(),
                static_cast<int>(renderType));
  RunTask([this, seq, path, renderType] {
    if (path.empty()) {
      MIVO_DOCS_LOG(kDocsLogWarning, kLogUpload, "Upload end, file = null");
      OnUploading(seq, kMivoDocsInvalidArgument, 0, 0, std::string());
      return;
    }
    conver_manager_->UploadDocument(seq, static_cast<int32_t>(renderType),
                                    path);
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "Upload end");
  });
  return seq;
}

u32 MivoDocsImpl::CancelUpload(u32 uploadSeq) {
  const u32 seq = TakeRequestSeq();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload,
                "start, uSeq = %u converSeq = %u", seq, uploadSeq);
  RunTask([this, seq, uploadSeq] {
    if (uploadSeq == 0) {
      MIVO_DOCS_LOG(kDocsLogWarning, kLogUpload,
                    "CancelUpload end, converSeq = null");
      OnCancelUpload(seq, kMivoDocsInvalidArgument);
      return;
    }
    conver_manager_->Cancel(seq, uploadSeq);
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "CancelConvert end");
    upload_records_.ForgetSeq(uploadSeq);
  });
  return seq;
}

u32 MivoDocsImpl::QueryFileInfo(std::string fileId) {
  const u32 seq = TakeRequestSeq();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery, "start, uSeq = %u fileId = %s,",
                seq, fileId.c_str());
  RunTask([this, seq, fileId] {
    if (fileId.empty()) {
      OnQueryFileInfo(seq, kMivoDocsInvalidArgument, nullptr);
      return;
    }
    conver_manager_->QueryDocsInfo(seq, fileId, Query_FileInfo, std::string(),
                                   std::string());
  });
  return seq;
}

u32 MivoDocsImpl::FileSaveAS(std::string fileId, std::string saveText) {
  const u32 seq = TakeRequestSeq();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "start, uSeq = %u fileId = %s,",
                seq, fileId.c_str());
  RunTask([this, seq, fileId, saveText] {
    if (fileId.empty()) {
      OnFileSaveAs(seq, kMivoDocsInvalidArgument);
      return;
    }
    conver_manager_->QueryDocsInfo(seq, fileId, File_SaveAs, std::string(),
                                   saveText);
  });
  return seq;
}

u32 MivoDocsImpl::FileCacheSave(std::string fileId, std::string authKey) {
  const u32 seq = TakeRequestSeq();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "start, uSeq = %u fileId = %s,",
                seq, fileId.c_str());
  RunTask([this, seq, fileId, authKey] {
    if (fileId.empty()) {
      OnFileCacheSave(seq, kMivoDocsInvalidArgument);
      return;
    }
    cache_saves_[seq].file_id = fileId;
    conver_manager_->QueryDocsInfo(seq, fileId, Cache_Save, authKey,
                                   std::string());
  });
  return seq;
}

u32 MivoDocsImpl::CancelCache(u32 cacheSeq) {
  const u32 seq = TakeRequestSeq();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "start, uSeq = %u cache_seq = %u,", seq, cacheSeq);
  RunTask([this, seq, cacheSeq] { CancelCacheTask(seq, cacheSeq); });
  return seq;
}

u32 MivoDocsImpl::QueryCahceExist(std::string fileId, std::string authKey) {
  const u32 seq = TakeRequestSeq();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery, "start, uSeq = %u fileId = %s,",
                seq, fileId.c_str());
  RunTask([this, seq, fileId, authKey] {
    CacheExistTask(seq, fileId, authKey);
  });
  return seq;
}

// ---- deliveries ----

#define MIVO_DELIVER_ON_DOCS_THREAD(...)                      \
  if (!IsOnDocsThread()) {                                    \
    PostTask([=] { __VA_ARGS__; });                           \
    return;                                                   \
  }

void MivoDocsImpl::OnInit(u32 seq, int error) {
  MIVO_DELIVER_ON_DOCS_THREAD(OnInit(seq, error));
  if (seq == 0) return;
  DeliverInit(callbacks_.Route(kSlotInit, seq), seq, error);
}

void MivoDocsImpl::DeliverInit(const MivoCallbackBridge::Registration& to,
                               u32 seq, int error) {
  auto callback = reinterpret_cast<mivo_docs_init_notify>(to.callback);
  void* context = to.context;
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "%s, uSeq = %d, ec=%d", "Init_Callback", static_cast<int>(seq),
                error);
  callback(seq, error, context);
}

void MivoDocsImpl::OnUploading(u32 seq, int error, int64 transferred,
                               int64 total, const std::string& fileHash) {
  MIVO_DELIVER_ON_DOCS_THREAD(
      OnUploading(seq, error, transferred, total, fileHash));
  if (seq == 0) return;
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_uploading_notify>(
      callbacks_, kSlotUploading, seq, &context);
  if (callback != nullptr) {
    const float rate =
        total == 0 ? 0.0f
                   : static_cast<float>(transferred) / static_cast<float>(total);
    if (total < transferred) {
      FormatDocsLog(kDocsLogWarning, "operator ()", __LINE__, kLogDocCb,
                    "callback lost,transfered > total(seq=%d,ec=%d, hash=%s, "
                    "rate=%f/1.0)",
                    static_cast<int>(seq), error, fileHash.c_str(), rate);
    } else {
      FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                    "uSeq = %d,ec=%d, hash=%s, rate=%f/1.0",
                    static_cast<int>(seq), error, fileHash.c_str(), rate);
      MivoProgress progress;
      memset(&progress, 0, sizeof(progress));
      progress.rate = rate;
      callback(seq, error, fileHash.c_str(), &progress, context);
    }
  }
  // A failed upload will not finish into a conversion.
  if (error != 0) upload_records_.ForgetSeq(seq);
}

void MivoDocsImpl::OnUploadFinished(const std::string& fileHash, int error) {
  MIVO_DELIVER_ON_DOCS_THREAD(OnUploadFinished(fileHash, error));
  upload_records_.OnUploadFinished(fileHash, error, conver_manager_.get());
}

void MivoDocsImpl::OnConvertStatus(u32 seq, int error,
                                   const MivoDocsConvertInfo* info) {
  MivoDocsConvertInfo record;
  memset(&record, 0, sizeof(record));
  if (info != nullptr) record = *info;
  if (!IsOnDocsThread()) {
    PostTask([=] { OnConvertStatus(seq, error, &record); });
    return;
  }
  if (seq == 0) return;
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_convert_status_notify>(
      callbacks_, kSlotConvertStatus, seq, &context);
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "%s, uSeq = %d, ec=%d, status=%d", "ConvertStatus_Callback",
                static_cast<int>(seq), error,
                static_cast<int>(record.status));
  callback(seq, error, &record, context);
}

void MivoDocsImpl::OnCancelUpload(u32 seq, int error) {
  MIVO_DELIVER_ON_DOCS_THREAD(OnCancelUpload(seq, error));
  if (seq == 0) return;
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_cancel_upload_notify>(
      callbacks_, kSlotCancelUpload, seq, &context);
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "%s, uSeq = %d, ec=%d", "CancelUpload_Callback",
                static_cast<int>(seq), error);
  callback(seq, error, context);
}

void MivoDocsImpl::OnLoadError(u32 seq, int error) {
  MIVO_DELIVER_ON_DOCS_THREAD(OnLoadError(seq, error));
  // The error form is delivered also for sequence number 0.
  void* context = nullptr;
  auto callback =
      SlotCallback<mivo_docs_load_notify>(callbacks_, kSlotLoad, seq, &context);
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogWarning, "operator ()", __LINE__, kLogDocCb,
                "%s, uSeq = %d, ec=%d, expectDocType=%d, file_name=%u, "
                "hash=%u",
                "Load_Callback", static_cast<int>(seq), error, 0, 0u, 0u);
  callback(seq, error, 0, "", nullptr, 0, context);
}

void MivoDocsImpl::OnPageImage(u32 seq, int error, MivoDocsStatus status,
                               MivoDocsImageSource source,
                               const MivoDocsPageReply& page) {
  if (!IsOnDocsThread()) {
    std::shared_ptr<MivoDocsPageReply> copy =
        std::make_shared<MivoDocsPageReply>(page);
    PostTask([=] { OnPageImage(seq, error, status, source, *copy); });
    return;
  }
  if (seq == 0) return;
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_get_page_image_notify>(
      callbacks_, kSlotPageImage, seq, &context);
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "%s, uSeq = %d, ec=%d, vir_num=%u, status=%d, width=%d, "
                "height=%d",
                "GetImage_Callback", static_cast<int>(seq), error,
                page.virtual_page, static_cast<int>(status), page.width,
                page.height);
  callback(seq, error, status, source, &page, context);
}

void MivoDocsImpl::OnQueryFileInfo(u32 seq, int error,
                                   const MivoDocsFileInfo* info) {
  std::shared_ptr<MivoDocsFileInfo> record =
      std::make_shared<MivoDocsFileInfo>();
  memset(record.get(), 0, sizeof(*record));
  if (info != nullptr) *record = *info;
  if (!IsOnDocsThread()) {
    PostTask([=] { OnQueryFileInfo(seq, error, record.get()); });
    return;
  }
  if (seq == 0) return;
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_query_file_info_notify>(
      callbacks_, kSlotQueryFileInfo, seq, &context);
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "uSeq = %d, ec=%d, type=%d expectType=%d page_count=%d",
                static_cast<int>(seq), error, record->file_type,
                record->expect_file_type, record->page_count);
  callback(seq, error, record.get(), context);
}

void MivoDocsImpl::OnFileSaveAs(u32 seq, int error) {
  MIVO_DELIVER_ON_DOCS_THREAD(OnFileSaveAs(seq, error));
  if (seq == 0) return;
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_file_saveas_notify>(
      callbacks_, kSlotFileSaveAs, seq, &context);
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "%s, uSeq = %d, ec=%d", "FileSaveAs_Callback",
                static_cast<int>(seq), error);
  callback(seq, error, context);
}

void MivoDocsImpl::OnFileCacheSave(u32 seq, int error) {
  MIVO_DELIVER_ON_DOCS_THREAD(OnFileCacheSave(seq, error));
  if (seq == 0) return;
  auto save = cache_saves_.find(seq);
  if (save != cache_saves_.end()) {
    const bool cancelled = save->second.cancelled;
    cache_saves_.erase(save);
    if (cancelled) return;  // its cancel was answered with 0
  }
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_download_cache_notify>(
      callbacks_, kSlotDownloadCache, seq, &context);
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "%s, uSeq = %d, ec=%d", "FileCacheSave_Callback",
                static_cast<int>(seq), error);
  callback(seq, error, context);
}

void MivoDocsImpl::OnQueryCacheExist(u32 seq, int error, bool exists) {
  MIVO_DELIVER_ON_DOCS_THREAD(OnQueryCacheExist(seq, error, exists));
  if (seq == 0) return;
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_cache_exist_notify>(
      callbacks_, kSlotCacheExist, seq, &context);
  if (callback != nullptr) {
    FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                  "%s, uSeq = %d, ec=%d", "QueryCacheExist_Callback",
                  static_cast<int>(seq), error);
    callback(seq, error, exists, context);
  }
  // The next waiting service question starts once this one is answered.
  if (cache_exist_queries_.erase(seq) != 0) StartNextCacheExistQuery();
}

void MivoDocsImpl::OnCancelCache(u32 seq, int error) {
  MIVO_DELIVER_ON_DOCS_THREAD(OnCancelCache(seq, error));
  if (seq == 0) return;
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_cancel_cache_notify>(
      callbacks_, kSlotCancelCache, seq, &context);
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "uSeq = %d, ec=%d", static_cast<int>(seq), error);
  callback(seq, error, context);
}

void MivoDocsImpl::OnDownloading(u32 seq, int error, float rate) {
  MIVO_DELIVER_ON_DOCS_THREAD(OnDownloading(seq, error, rate));
  if (seq == 0) return;
  void* context = nullptr;
  auto callback = SlotCallback<mivo_docs_downloading_notify>(
      callbacks_, kSlotDownloading, seq, &context);
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "uSeq = %d, ec=%d %f", static_cast<int>(seq), error, rate);
  MivoProgress progress;
  memset(&progress, 0, sizeof(progress));
  progress.rate = rate;
  callback(seq, error, &progress, context);
}

void MivoDocsImpl::NotifyError(const std::string& fileId, int error,
                               const std::vector<u32>& requesters) {
  MIVO_DELIVER_ON_DOCS_THREAD(NotifyError(fileId, error, requesters));
  // Each waiting request's user as it is answered now: a request of a
  // session that has ended reaches nobody.
  std::set<MivoCallbackOwners::Owner> owners;
  for (u32 seq : requesters) owners.insert(callbacks_.OwnerOf(seq));
  if (requesters.empty()) {
    auto record = doc_records_.find(fileId);
    if (record != doc_records_.end()) {
      for (DocsUser user : record->second.holders) {
        owners.insert(MivoCallbackOwners::OwnerFor(user));
      }
    }
  }
  owners.erase(MivoCallbackOwners::Owner::kNobody);
  for (MivoCallbackOwners::Owner owner : owners) {
    NotifyErrorTo(owner, fileId, error);
  }
}

void MivoDocsImpl::NotifyErrorTo(MivoCallbackOwners::Owner owner,
                                 const std::string& fileId, int error) {
  MIVO_DELIVER_ON_DOCS_THREAD(NotifyErrorTo(owner, fileId, error));
  const MivoCallbackBridge::Registration registered =
      callbacks_.Of(owner, kSlotError);
  auto callback = reinterpret_cast<mivo_docs_error_notify>(registered.callback);
  void* context = registered.context;
  if (callback == nullptr) return;
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                "ec=%d file_id=%s(thiscb doesnot have Seq)", error,
                fileId.c_str());
  callback(fileId.c_str(), error, context);
}

#undef MIVO_DELIVER_ON_DOCS_THREAD

}  // namespace MIVO
