#include "whiteboard/api/mivo_whiteboard_impl.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "utils/mivo_queue_runner.h"
#include "whiteboard/api/mivo_controller_log.h"
#include "whiteboard/api/mivo_debug_print.h"
#include "whiteboard/api/mivo_process_exit.h"
#include "whiteboard/api/mivo_room_limits.h"
#include "whiteboard/api/mivo_slate_version.h"
#include "whiteboard/docs/mivo_web_bridge.h"
#include "whiteboard/view/mivo_module.h"
#include "whiteboard/view/mivo_view_window.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "whiteboard/view/mivo_worker_pool.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotaskio.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwgdi.h"


namespace {

std::once_flag g_once;
// Made once, released by Destroy at unload; a plain pointer so that no
// unique symbol pins the library.
MivoWhiteboardImpl* g_instance = nullptr;

// From the exit handler: the application is ending, its objects go from
// here on, so none of its callbacks is called any more.
void ForgetApplicationAtExit() {
  if (g_instance != nullptr) g_instance->callbacks().Close();
}

// A number of the calling thread's own, never given to another thread of
// the process (a thread id may be reused by a later thread): it tells the
// room's threads apart.
uint64_t ThisThreadNumber() {
  static std::atomic<uint64_t> last{0};
  thread_local const uint64_t number = ++last;
  return number;
}

// How long the process exit waits for the UI thread to end: a function it
// runs (a long drawing) may take a while; one that never returns must not
// hold the exit.
constexpr std::chrono::seconds kExitStopBound{5};

}  // namespace

MivoWhiteboardImpl& MivoWhiteboardImpl::Instance() {
  std::call_once(g_once, [] {
    g_instance = new MivoWhiteboardImpl();
    mivo_process_exit::WatchProcessExit(&ForgetApplicationAtExit);
  });
  return *g_instance;
}

bool MivoWhiteboardImpl::Destroy() {
  if (g_instance == nullptr) return true;
  if (mivo_process_exit::ProcessIsExiting() &&
      !g_instance->EndUiThread(kExitStopBound)) {
    // The thread still runs and may use any part of the controller: it is
    // left whole, and the process ends around it.
    return false;
  }
  delete g_instance;
  g_instance = nullptr;
  return true;
}

MivoWhiteboardImpl::MivoWhiteboardImpl()
    : log_thread_(new CMIVOTaskIO("view_log", 10, 1)),
      log_runner_(std::make_unique<MIVO::UTILS::CMivoQueueRunner>()),
      log_writer_(std::make_unique<WhiteboardLogWriter>(
          log_thread_, log_runner_.get(), kMivoSlateVersionText)),
      docs_(std::make_unique<MivoDocsManager>()),
      manager_(std::make_unique<MIVO::MivoWhiteboardManager>()) {
  // Its result is not needed: drawing without it only draws nothing.
  Gdiplus::GdiplusStartupInput gdiplus;
  Gdiplus::GdiplusStartup(&gdiplus_token_, &gdiplus, nullptr);
  MivoInstallWhiteboardManager(manager_.get());
  // The room's load of a board runs on a later turn of the UI thread,
  // behind the frame its caller asked for; one still waiting for the same
  // board is replaced. A load of an ended session is dropped.
  // From the moment the room is asked, its answer settles the order of the
  // board's items (ItemReportOrder::Reloaded), and the quiet that tells the
  // answer's end counts from then, not from the request (a long frame may
  // come between).
  manager_->SetLoadPoster([this](uint64_t id, std::function<void()> load) {
    const uint64_t generation = generation_;
    ui_.PostLatest({static_cast<uint64_t>(LatestKind::kRoomLoad), id, 0},
                   [this, generation, id, load = std::move(load)] {
                     if (generation != generation_) return;
                     auto module = FindModule(id);
                     if (module) ReportOrderOf(id).Reloaded();
                     load();
                     if (module) module->GetWhiteboardRender()->LoadSent();
                   });
  });
  MivoInstallWhiteboardController(this);
  InstallWebDocumentReader();
  // Both threads or neither: without its UI thread the library runs
  // nothing, and every request is answered with an error (the log writer
  // drops the log line, like every later one).
  if (!ui_.Start()) {
    CTL_LOG("%s, UI thread did not start", "MivoWhiteboardImpl");
  } else if (!log_thread_->Start()) {
    CTL_LOG("%s, log thread did not start", "MivoWhiteboardImpl");
    ui_.Stop();
  }
}

MivoWhiteboardImpl::~MivoWhiteboardImpl() {
  EndUiThread(std::nullopt);
  // The room's and the document library's threads stop calling in before
  // anything they reach goes: a room handler building a board's module
  // reads the installed manager, and the slots reach this controller.
  manager_->StopRoom();
  disconnect_all();
  // What the UI thread did not answer (it was not running) is answered
  // here, with no thread left to race.
  AnswerPendingRequests(kMivoWhiteboardFailed);
  Gdiplus::GdiplusShutdown(gdiplus_token_);
  MivoInstallWhiteboardController(nullptr);
  MivoInstallWhiteboardManager(nullptr);
  modules_.clear();
  // Each manager stops its library when it is still running, then unloads it.
  manager_.reset();
  docs_.reset();
  // Every line queued so far reaches the file before the writer goes.
  if (log_thread_->IsStarted()) log_thread_->Stop();
  log_writer_.reset();
  log_runner_.reset();
  log_thread_->Release();
}

bool MivoWhiteboardImpl::EndUiThread(
    std::optional<std::chrono::milliseconds> bound) {
  // Slots first: no room thread may reach a half-destroyed controller.
  DisconnectManager();
  DisconnectDocs();
  disconnect_all();
  // Windows belong to the UI thread. Taking them from here while it runs
  // would race with its current task (an uninitialise still clearing them,
  // say): they are cleared by a task queued ahead of the end that Stop asks
  // for, which Stop waits for. On the UI thread itself Stop does not wait,
  // so they go at once. No wait here pumps this thread's own queue, which
  // may already be gone at process exit. Without a running UI thread (it
  // never started, or has ended) the task is refused and they go here,
  // with no thread left to race.
  // Requests still waiting are answered by the same task, on the UI
  // thread, before it ends: their real answers can no longer come.
  // The strokes and texts under way end first, while the room library
  // still runs.
  if (ui_.thread_id() == mw::GetCurrentThreadId()) {
    room_reports_.Clear();
    EndInputOfEveryView();
    AnswerPendingRequests(kMivoWhiteboardFailed);
    views_.clear();
    modules_.clear();
  } else {
    ui_.Post([this] {
      // Reports of the room are nobody's request: they go unapplied.
      room_reports_.Clear();
      EndInputOfEveryView();
      AnswerPendingRequests(kMivoWhiteboardFailed);
      views_.clear();
      modules_.clear();
    });
  }
  return bound ? ui_.StopWithin(*bound) : (ui_.Stop(), true);
}

void MivoWhiteboardImpl::RunOnUiThread(std::function<void()> function) {
  ui_.Run(std::move(function));
}

bool MivoWhiteboardImpl::SyncOnUiThread(std::function<void()> function) {
  return ui_.SyncCall(std::move(function));
}

void MivoWhiteboardImpl::RunOrRefuse(std::function<void()> operation,
                                     const std::function<void()>& refused) {
  if (!ui_.Run(std::move(operation))) refused();
}

void MivoWhiteboardImpl::HandOver(std::function<void()> event) {
  const uint64_t generation = generation_;
  ui_.Run([this, generation, event = std::move(event)] {
    if (generation == generation_) event();
  });
}

void MivoWhiteboardImpl::HandOverLatest(LatestKind kind, uint64_t id,
                                        uint64_t graphic_id,
                                        std::function<void()> event) {
  if (IsItemReport(kind)) {
    QueueRoomReport(kind, id, graphic_id, std::move(event));
    return;
  }
  const uint64_t generation = generation_;
  ui_.RunLatest({static_cast<uint64_t>(kind), id, graphic_id},
                [this, generation, event = std::move(event)] {
                  if (generation == generation_) event();
                });
}

void MivoWhiteboardImpl::QueueRoomReport(LatestKind kind, uint64_t id,
                                         uint64_t graphic_id,
                                         std::function<void()> event,
                                         bool merge) {
  const uint64_t generation = generation_;
  // A report replaces a waiting one of its key only when the same room
  // thread made both: that one is older. One of another thread may be
  // older or newer, so both keep their turns and the order they came in
  // is seen (ItemReportOrder). One not merged has a key of its own.
  const uint64_t kind_and_thread =
      merge ? static_cast<uint64_t>(kind) | ThisThreadNumber() << kKindBits
            : static_cast<uint64_t>(kind) | kKeyOfItsOwn |
                  unmerged_reports_.fetch_add(1) << kKindBits;
  if (room_reports_.Push({kind_and_thread, id, graphic_id},
                         [this, generation, event = std::move(event)] {
                           if (generation == generation_) event();
                         })) {
    AskForReportSlice();
  }
}

void MivoWhiteboardImpl::AskForReportSlice() {
  // Read before the task is queued: every report numbered up to it was
  // queued before the task, so none runs ahead of a UI task older than it.
  const uint64_t bound = room_reports_.LastNumber();
  // Posted even on the UI thread (a room that answers inside the call):
  // the frame asked for by then goes first.
  if (!ui_.Post([this, bound] { RunReportSlice(bound); })) {
    room_reports_.SliceRefused();
  }
}

void MivoWhiteboardImpl::RunReportSlice(uint64_t bound) {
  const bool drawing = ViewsDrawing() > 0;
  const std::chrono::microseconds time =
      drawing ? RoomReportQueue::kSliceTimeWhileDrawing
              : RoomReportQueue::kSliceTime;
  // The reports were made on the room's threads: freeing their memory
  // here now and then stalls this thread for tens of milliseconds while
  // the allocator tidies the room thread's heap, so a helper frees them.
  auto spent = std::make_shared<std::vector<RoomReportQueue::Report>>();
  const bool more = room_reports_.RunSlice(bound, time, spent.get());
  if (!spent->empty()) MivoWorkerPool::Shared().Post([spent] {});
  spent.reset();  // freed here when no helper took them
  if (!more) return;
  // The slices would keep the drawing views' timers, and so their frames,
  // away for as long as reports wait: their next frames go first.
  if (drawing) ViewsDrawing(true);
  AskForReportSlice();
}

size_t MivoWhiteboardImpl::ViewsDrawing(bool queue_frames) const {
  size_t drawing = 0;
  for (const auto& [id, view] : views_) {
    const std::shared_ptr<MivoModule> module = view->GetModule();
    const std::shared_ptr<MivoWhiteboardRender> render =
        module ? module->GetViewRender(view->GetHwnd()) : nullptr;
    if (render && render->HasPendingTiles() &&
        mw::IsWindowVisible(view->GetHwnd())) {
      ++drawing;
      if (queue_frames) view->QueueFrame();
    }
  }
  return drawing;
}

size_t MivoWhiteboardImpl::RoomReportsWaitingForTesting() {
  size_t waiting = 0;
  ui_.SyncCall([this, &waiting] { waiting = room_reports_.size(); });
  return waiting;
}

size_t MivoWhiteboardImpl::ViewsDrawingForTesting() {
  size_t drawing = 0;
  ui_.SyncCall([this, &drawing] { drawing = ViewsDrawing(); });
  return drawing;
}

// ---- initialize, uninitialize, configuration ----

void MivoWhiteboardImpl::Initialize(uint32_t app_id, std::string sign) {
  RunOrRefuse(
      [this, app_id, sign = std::move(sign)] { InitializeOnUi(app_id, sign); },
      [this] { OnInitCallback(kMivoWhiteboardFailed); });
}

void MivoWhiteboardImpl::InitializeOnUi(uint32_t app_id,
                                        const std::string& sign) {
  if (docs_stopping_) {
    after_docs_stop_.push_back(
        [this, app_id, sign] { InitializeOnUi(app_id, sign); });
    return;
  }
  if (initialised_) {
    OnInitCallback(0);
    return;
  }
  // A session of ours still up with no start under way: it ends first.
  if (initializes_waiting_ == 0 &&
      StopDocsThen([this, app_id, sign] { InitializeOnUi(app_id, sign); })) {
    return;
  }
  // Started already: the libraries start once, and that start answers this
  // call too.
  if (initializes_waiting_++ > 0) return;
  const bool room = manager_->Init();
  // The document library answers its init on its own thread, possibly
  // before Init returns: its slots are connected first.
  ConnectDocs();
  const MivoDocsManager::Start docs = docs_->Init(app_id, sign);
  if (room) ConnectManager();
  if (docs == MivoDocsManager::Start::kNotBound) {
    DisconnectDocs();
    AnswerInitialize(room ? 0 : 12);
  } else if (docs == MivoDocsManager::Start::kTakenByApplication) {
    // The application uses the document library itself; the whiteboard
    // does not start beside it.
    DisconnectDocs();
    AnswerInitialize(kMivoWhiteboardDocsInitFailed);
  }
  // Otherwise OnDocsInit reports the document library's result.
}

void MivoWhiteboardImpl::AnswerInitialize(int error) {
  // Each initialize leaves the count before its callback runs. A callback
  // that uninitializes ends this start: the uninitialize answers the ones
  // still counted as cut short, before its own answer, and none of them
  // hears this start's result; an initialize made after that waits for a
  // start of its own. One made before joins this start's answers.
  //
  // The document library reports every start-up to its one init callback,
  // ours while the whiteboard has it: an application that starts it again
  // then (which the headers tell it not to) brings a report no initialize
  // waits for. It is logged, never answered.
  if (initializes_waiting_ == 0) {
    CTL_LOG("%s, a start-up report no initialize waits for: %d, not answered",
            "AnswerInitialize", error);
    return;
  }
  const uint64_t generation = generation_;
  while (initializes_waiting_ > 0 && generation == generation_) {
    --initializes_waiting_;
    OnInitCallback(error);
  }
}

void MivoWhiteboardImpl::Uninitialize() {
  RunOrRefuse([this] { UninitializeOnUi(); },
              [this] { OnUninitCallback(kMivoWhiteboardFailed); });
}

void MivoWhiteboardImpl::UninitializeOnUi() {
  // One stop of the document library at a time: an uninitialize asked for
  // meanwhile runs once it has ended.
  if (docs_stopping_) {
    after_docs_stop_.push_back([this] { UninitializeOnUi(); });
    return;
  }
  DisconnectManager();
  DisconnectDocs();
  EndInputOfEveryView();
  manager_->Uninit();
  // Its answer comes once the document library is down, so that what the
  // application does then (its own mivo_docs_init) finds it so.
  const bool docs_stopping = StopDocsThen([this] { OnUninitCallback(0); });
  // Everything handed over before this point belongs to the old session.
  ++generation_;
  MivoViewWindow::UnsubclassParent(nullptr);
  modules_.clear();
  views_.clear();
  item_reports_.clear();
  room_reports_.Clear();
  removed_boards_.Clear();
  {
    std::lock_guard<std::mutex> hold(local_scroll_mutex_);
    local_scroll_newer_.clear();
  }
  {
    std::lock_guard<std::mutex> hold(extras_mutex_);
    extras_waiting_.clear();
  }
  {
    std::lock_guard<std::mutex> hold(added_mutex_);
    added_waiting_.clear();
  }
  initialised_ = false;
  // Requests of the old session, a start cut short included, are answered
  // now: the libraries' answers belong to the old session and never come.
  // A callback that asks again meets a library without a session.
  AnswerPendingRequests(kMivoWhiteboardFailed);
  if (!docs_stopping) OnUninitCallback(0);
}

bool MivoWhiteboardImpl::StopDocsThen(std::function<void()> then) {
  // The stop runs on the documents manager's thread and reports here; the
  // UI thread waits for nothing meanwhile, so the document library's
  // thread may wait for it (a getter called in one of its callbacks).
  if (!docs_->Stop([this] { ui_.Post([this] { OnDocsStopped(); }); })) {
    return false;
  }
  docs_stopping_ = true;
  after_docs_stop_.push_back(std::move(then));
  return true;
}

void MivoWhiteboardImpl::OnDocsStopped() {
  docs_stopping_ = false;
  std::vector<std::function<void()>> waiting;
  waiting.swap(after_docs_stop_);
  // The process is ending: what waited for the stop (a new session's start)
  // would start what the exit tears down.
  if (mivo_process_exit::ProcessIsExiting()) return;
  // In the order asked; one that stops the library again queues the rest
  // behind that stop.
  for (std::function<void()>& next : waiting) {
    if (docs_stopping_) {
      after_docs_stop_.push_back(std::move(next));
    } else {
      next();
    }
  }
}

bool MivoWhiteboardImpl::IsRoomRequestWaiting(uint32_t room_seq,
                                              RoomKind kind) const {
  return room_requests_.count({kind, room_seq}) != 0;
}

bool MivoWhiteboardImpl::TakeRoomRequest(uint32_t room_seq, RoomKind kind,
                                         uint32_t* app_seq) {
  auto request = room_requests_.find({kind, room_seq});
  if (request == room_requests_.end()) return false;
  *app_seq = request->second.app_seq;
  room_requests_.erase(request);
  return true;
}

void MivoWhiteboardImpl::SetLogFolder(const std::string& folder) {
  if (initialised_) {
    DebugPrint("[MIVO] must set log folder before init");
    return;
  }
  std::string path = folder;
  if (path.empty()) {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr &&
           errno == ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    path = buffer.data();
  }
  docs_->SetLogFolder(path);
  log_writer_->Init(path, "mivoslatelog.txt", 0x500000, 3);
  manager_->SetLogFolder(path);
  CTL_LOG("%s, folder: %s, limit size: %u", "SetLogFolder", path.c_str(),
          5242880u);
}

void MivoWhiteboardImpl::ConnectManager() {
  // Disconnecting first keeps every signal connected exactly once, even when
  // two initializes run before the first one reported.
  DisconnectManager();
  MIVO::MivoWhiteboardManager& m = *manager_;
  m.SignalWhiteboardGetList.connect(this, &MivoWhiteboardImpl::OnWhiteboardGetList);
  m.SignalWhiteboardCreate.connect(this, &MivoWhiteboardImpl::OnWhiteboardCreate);
  m.SignalWhiteboardDestroy.connect(this, &MivoWhiteboardImpl::OnWhiteboardDestroy);
  m.SignalWhiteboardAdded.connect(this, &MivoWhiteboardImpl::OnWhiteboardAdded);
  m.SignalWhiteboardRemoved.connect(this, &MivoWhiteboardImpl::OnWhiteboardRemoved);
  m.SignalWhiteboardScrolled.connect(this, &MivoWhiteboardImpl::OnWhiteboardScrolled);
  m.SignalWhiteboardContentChanged.connect(
      this, &MivoWhiteboardImpl::OnWhiteboardContentChanged);
  m.SignalWhiteboardH5ExtraChanged.connect(
      this, &MivoWhiteboardImpl::OnWhiteboardH5ExtraChanged);
  m.SignalWhiteboardGraphic.connect(this,
                                    &MivoWhiteboardImpl::OnWhiteboardGraphicUpdated);
  m.SignalWhiteboardItemDeleted.connect(
      this, &MivoWhiteboardImpl::OnWhiteboardGraphicDeleted);
  m.SignalWhiteboardCleared.connect(this, &MivoWhiteboardImpl::OnWhiteboardCleared);
  m.SignalWhiteboardZOrderChanged.connect(
      this, &MivoWhiteboardImpl::OnWhiteboardZOrderChanged);
}

void MivoWhiteboardImpl::DisconnectManager() {
  if (!manager_) return;
  MIVO::MivoWhiteboardManager& m = *manager_;
  m.SignalWhiteboardGetList.disconnect(this);
  m.SignalWhiteboardCreate.disconnect(this);
  m.SignalWhiteboardDestroy.disconnect(this);
  m.SignalWhiteboardAdded.disconnect(this);
  m.SignalWhiteboardRemoved.disconnect(this);
  m.SignalWhiteboardScrolled.disconnect(this);
  m.SignalWhiteboardContentChanged.disconnect(this);
  m.SignalWhiteboardH5ExtraChanged.disconnect(this);
  m.SignalWhiteboardGraphic.disconnect(this);
  m.SignalWhiteboardItemDeleted.disconnect(this);
  m.SignalWhiteboardCleared.disconnect(this);
  m.SignalWhiteboardZOrderChanged.disconnect(this);
}

void MivoWhiteboardImpl::ConnectDocs() {
  DisconnectDocs();
  MivoDocsManager& d = *docs_;
  d.SignalInit.connect(this, &MivoWhiteboardImpl::OnDocsInit);
  d.SignalUpload.connect(this, &MivoWhiteboardImpl::OnDocsUploading);
  d.SignalConvert.connect(this, &MivoWhiteboardImpl::OnDocsConvertStatus);
  d.SignalLoad.connect(this, &MivoWhiteboardImpl::OnDocsLoadPdf);
  d.SignalPageImage.connect(this, &MivoWhiteboardImpl::OnDocsGetPageImage);
  d.SignalPageFailed.connect(this, &MivoWhiteboardImpl::OnDocsPageFailed);
  docs_connected_ = true;
}

void MivoWhiteboardImpl::DisconnectDocs() {
  if (!docs_) return;
  docs_connected_ = false;
  MivoDocsManager& d = *docs_;
  d.SignalInit.disconnect(this);
  d.SignalUpload.disconnect(this);
  d.SignalConvert.disconnect(this);
  d.SignalLoad.disconnect(this);
  d.SignalPageImage.disconnect(this);
  d.SignalPageFailed.disconnect(this);
}

// ---- documents manager slots ("docs_mt") ----

void MivoWhiteboardImpl::OnDocsInit(int error) {
  CTL_LOG("%s, errorCode: %d", "OnDocsInit", error);
  HandOver([this, error] { AnswerInitialize(error == 0 ? 0 : 2030003); });
}

// ---- application callbacks ----

template <typename Fn, typename... Args>
void MivoWhiteboardImpl::Fire(int index, Args... args) {
  // One snapshot of the pair: never a callback with another's context.
  const CallbackTable::Entry entry = callbacks_.Get(index);
  if (entry.callback == nullptr) return;
  reinterpret_cast<Fn>(entry.callback)(args..., entry.context);
}

void MivoWhiteboardImpl::OnErrorNotify(int error) {
  CTL_LOG("%s, errorCode: %d", "OnErrorNotify", error);
  Fire<mivo_whiteboard_error_notify>(CallbackTable::kErrorNotify, error);
}

void MivoWhiteboardImpl::OnInitCallback(int error) {
  CTL_LOG("%s, errorCode: %d", "OnInitCallback", error);
  const uint64_t generation = generation_;
  Fire<mivo_whiteboard_initialize_callback>(CallbackTable::kInitialize, error);
  // An uninitialize run from inside the callback has ended this session.
  if (error == 0 && generation == generation_) initialised_ = true;
}

void MivoWhiteboardImpl::OnUninitCallback(int error) {
  CTL_LOG("%s, errorCode: %d", "OnUninitCallback", error);
  Fire<mivo_whiteboard_uninitialize_callback>(CallbackTable::kUninitialize,
                                              error);
}

void MivoWhiteboardImpl::OnGetListCallback(uint32_t seq, int error,
                                           const std::vector<uint64_t>& ids) {
  CTL_LOG("%s, errorCode: %d, whiteboardIds size: %u", "OnGetListCallback",
          error, static_cast<unsigned>(ids.size()));
  if (error == 0 && !ids.empty()) {
    Fire<mivo_whiteboard_get_whiteboard_list_callback>(
        CallbackTable::kGetList, seq, 0, ids.data(),
        static_cast<uint32_t>(ids.size()));
  } else {
    Fire<mivo_whiteboard_get_whiteboard_list_callback>(
        CallbackTable::kGetList, seq, error,
        static_cast<const uint64_t*>(nullptr), 0u);
  }
}

void MivoWhiteboardImpl::OnCreateViewCallback(uint32_t seq, int error,
                                              uint64_t view_id) {
  CTL_LOG("%s, seq: %u, errorCode: %d, viewId: %llu", "OnCreateViewCallback",
          seq, error, static_cast<unsigned long long>(view_id));
  Fire<mivo_whiteboard_create_view_callback>(CallbackTable::kCreateView, seq,
                                             error, view_id);
}

void MivoWhiteboardImpl::OnDestroyViewCallback(uint32_t seq, int error,
                                               uint64_t view_id) {
  CTL_LOG("%s, seq: %u, errorCode: %d, viewId: %llu", "OnDestroyViewCallback",
          seq, error, static_cast<unsigned long long>(view_id));
  Fire<mivo_whiteboard_destroy_view_callback>(CallbackTable::kDestroyView, seq,
                                              error, view_id);
}

void MivoWhiteboardImpl::OnCreateWhiteboardCallback(
    uint32_t seq, int error, const std::vector<uint64_t>& ids) {
  CTL_LOG("%s, seq: %u, errorCode: %d, whiteboardIds size: %d",
          "OnCreateWhiteboardCallback", seq, error,
          static_cast<int>(ids.size()));
  Fire<mivo_whiteboard_create_whiteboard_callback>(
      CallbackTable::kCreateWhiteboard, seq, error,
      ids.empty() ? static_cast<const uint64_t*>(nullptr) : ids.data(),
      static_cast<uint32_t>(ids.size()));
}

void MivoWhiteboardImpl::OnDestroyWhiteboardCallback(uint32_t seq, int error,
                                                     uint64_t id) {
  CTL_LOG("%s, seq: %u, errorCode: %d, whiteboardId: %llu",
          "OnDestroyWhiteboardCallback", seq, error,
          static_cast<unsigned long long>(id));
  Fire<mivo_whiteboard_destroy_whiteboard_callback>(
      CallbackTable::kDestroyWhiteboard, seq, error, id);
}

void MivoWhiteboardImpl::OnAddedWhiteBoardNotify(
    const std::vector<uint64_t>& ids) {
  CTL_LOG("%s, whiteboardIds size: %u", "OnAddedWhiteBoardNotify",
          static_cast<unsigned>(ids.size()));
  Fire<mivo_whiteboard_added_whiteboard_notify>(
      CallbackTable::kAddedNotify,
      ids.empty() ? static_cast<const uint64_t*>(nullptr) : ids.data(),
      static_cast<uint32_t>(ids.size()));
}

void MivoWhiteboardImpl::OnRemovedWhiteboardNotify(uint64_t id) {
  CTL_LOG("%s, whiteboardId: %llu", "OnRemovedWhiteboardNotify",
          static_cast<unsigned long long>(id));
  Fire<mivo_whiteboard_removed_whiteboard_notify>(CallbackTable::kRemovedNotify,
                                                  id);
}

void MivoWhiteboardImpl::OnScrolledWhiteboardNotify(uint64_t id,
                                                    float horizontal,
                                                    float vertical,
                                                    uint32_t page) {
  CTL_LOG("%s, whiteboardId: %llu, horizontal: %f, vertical: %f, pageIndex: %u",
          "OnScrolledWhiteboardNotify", static_cast<unsigned long long>(id),
          horizontal, vertical, page);
  Fire<mivo_whiteboard_scroll_changed_notify>(CallbackTable::kScrollNotify, id,
                                              horizontal, vertical, page);
}

void MivoWhiteboardImpl::OnStepChangedWhiteboardNotify(uint64_t id,
                                                       float horizontal,
                                                       float vertical,
                                                       uint32_t page,
                                                       int step) {
  CTL_LOG("%s, whiteboardId: %llu, horizontal: %f, vertical: %f, "
          "pageIndex: %u, step: %d",
          "OnStepChangedWhiteboardNotify", static_cast<unsigned long long>(id),
          horizontal, vertical, page, step);
  Fire<mivo_whiteboard_docs_step_changed_notify>(CallbackTable::kStepNotify,
                                                 id, horizontal, vertical,
                                                 page, step);
}

void MivoWhiteboardImpl::OnUploadProgressNotify(uint32_t seq, int state,
                                                float percent) {
  CTL_LOG("%s, seq: %u, state: %d, percent: %f", "OnUploadProgressNotify", seq,
          state, percent);
  Fire<mivo_whiteboard_docs_upload_progress_notify>(
      CallbackTable::kUploadProgress, seq, state, percent);
}

void MivoWhiteboardImpl::OnUploadCallback(uint32_t seq, int error,
                                          const char* file_id) {
  CTL_LOG("%s, seq: %u, errorCode: %d, fileId: %s", "OnUploadCallback", seq,
          error, file_id != nullptr ? file_id : "");
  Fire<mivo_whiteboard_docs_upload_callback>(CallbackTable::kUpload, seq,
                                             error, file_id);
}

// ---- slots: log, copy, hand over ----

void MivoWhiteboardImpl::OnWhiteboardGetList(uint32_t seq, int error,
                                             const Modules& modules) {
  CTL_LOG("%s, seq: %u module size: %u", "OnWhiteboardGetList", seq,
          static_cast<unsigned>(modules.size()));
  // The answer of a request that followed a load takes its turn among the
  // room's reports, after the load's answer.
  if (manager_->IsLoadProbe(seq)) {
    QueueRoomReport(LatestKind::kLoadProbe, 0, seq, [this, seq] {
      if (std::function<void()> answered = manager_->TakeLoadProbe(seq)) {
        answered();
      }
    }, false);
    return;
  }
  HandOver([this, seq, error, modules] { OnRoomList(seq, error, modules); });
}

void MivoWhiteboardImpl::OnWhiteboardCreate(uint32_t seq, uint64_t id) {
  CTL_LOG("%s, seq: %u whiteboardId: %llu", "OnWhiteboardCreate", seq,
          static_cast<unsigned long long>(id));
  HandOver([this, seq, id] { CompleteCreation(seq, id); });
}

void MivoWhiteboardImpl::OnWhiteboardDestroy(uint32_t seq, uint64_t id) {
  CTL_LOG("%s, seq: %u whiteboardId: %llu", "OnWhiteboardDestroy", seq,
          static_cast<unsigned long long>(id));
  HandOver([this, seq, id] {
    // Only a request still waiting is answered. The room reports a failed
    // destroy with id 0: the board stays.
    uint32_t app_seq = 0;
    const uint64_t generation = generation_;
    if (TakeRoomRequest(seq, RoomKind::kDestroy, &app_seq)) {
      OnDestroyWhiteboardCallback(app_seq, id != 0 ? 0 : kMivoWhiteboardFailed,
                                  id);
    }
    // A callback that uninitialized took every board of this session.
    if (id != 0 && generation == generation_) DropModule(id);
  });
}

void MivoWhiteboardImpl::OnWhiteboardAdded(const Modules& modules) {
  CTL_LOG("%s, module size: %u", "OnWhiteboardAdded",
          static_cast<unsigned>(modules.size()));
  // A board waits for the UI thread once: a report of one whose report
  // still waits adds nothing (the first one adds it, and the UI thread
  // takes a board it holds only once), so a flood while the UI thread is
  // busy costs one queued report per board, not one per report. No more
  // boards wait than a list may hold.
  Modules waiting;
  {
    std::lock_guard<std::mutex> hold(added_mutex_);
    for (const auto& module : modules) {
      if (!module) continue;
      const uint64_t id = module->GetWhiteboardId();
      if (added_waiting_.count(id) != 0) continue;
      if (added_waiting_.size() >= MIVO::kMaxRoomBoards) {
        manager_->refusals().Refuse(MIVO::RoomRefusal::kBoardsWaiting,
                                    "OnWhiteboardAdded", id);
        continue;
      }
      added_waiting_.insert(id);
      waiting.push_back(module);
    }
  }
  if (waiting.empty()) return;
  HandOver([this, waiting] {
    {
      std::lock_guard<std::mutex> hold(added_mutex_);
      for (const auto& module : waiting) {
        added_waiting_.erase(module->GetWhiteboardId());
      }
    }
    OnBoardsAdded(waiting);
  });
}

void MivoWhiteboardImpl::OnWhiteboardRemoved(uint64_t id) {
  CTL_LOG("%s, whiteboardId: %llu", "OnWhiteboardRemoved",
          static_cast<unsigned long long>(id));
  // A board goes once: a removal of it still waiting is the same news, so
  // a flood while the UI thread is busy costs one queued removal (and one
  // answer to the application) per board, not one per report.
  HandOverLatest(LatestKind::kRemoved, id, 0, [this, id] {
    const uint64_t generation = generation_;
    OnRemovedWhiteboardNotify(id);
    // A callback that uninitialized took every board of this session.
    if (generation == generation_) DropModule(id);
  });
}

void MivoWhiteboardImpl::OnWhiteboardScrolled(uint64_t id, float horizontal,
                                              float vertical, int step,
                                              bool local) {
  CTL_LOG("%s, whiteboardId: %llu, horizontal: %f, vertical: %f, local: %d",
          "OnWhiteboardScrolled", static_cast<unsigned long long>(id),
          horizontal, vertical, local ? 1 : 0);
  // Set before the hand-over: a local scroll reported after this point
  // clears it again, and this older position is then dropped.
  SetRoomScrollNewer(id, true);
  // Only the newest position of a board matters: a flood while the UI
  // thread is busy costs one queued scroll per board.
  auto scroll = [this, id, horizontal, vertical, step, local] {
    if (!RoomScrollNewer(id)) return;
    if (auto module = FindModule(id)) {
      module->Scroll(horizontal, vertical, step, local);
    }
  };
  HandOverLatest(LatestKind::kScroll, id, 0, std::move(scroll));
}

void MivoWhiteboardImpl::SetRoomScrollNewer(uint64_t id, bool newer) {
  std::lock_guard<std::mutex> hold(local_scroll_mutex_);
  if (newer) {
    local_scroll_newer_.erase(id);
  } else {
    local_scroll_newer_.insert(id);
  }
}

bool MivoWhiteboardImpl::RoomScrollNewer(uint64_t id) {
  std::lock_guard<std::mutex> hold(local_scroll_mutex_);
  return local_scroll_newer_.count(id) == 0;
}

void MivoWhiteboardImpl::OnWhiteboardContentChanged(uint64_t,
                                                    const std::string&) {}

void MivoWhiteboardImpl::OnWhiteboardH5ExtraChanged(uint64_t id,
                                                    const std::string& extra) {
  // Another participant's text: its line breaks are escaped, so that it
  // cannot add lines of its own to the log.
  CTL_LOG("%s, whiteboardId: %llu, h5_extra: %s", "OnWhiteboardH5ExtraChanged",
          static_cast<unsigned long long>(id), MivoEscapeForLog(extra).c_str());
  {
    std::lock_guard<std::mutex> hold(extras_mutex_);
    int& waiting = extras_waiting_[id];
    if (waiting >= MIVO::kMaxRoomExtrasWaiting) {
      manager_->refusals().Refuse(MIVO::RoomRefusal::kExtrasWaiting,
                                  "OnWhiteboardH5ExtraChanged", id);
      return;
    }
    ++waiting;
  }
  HandOver([this, id, extra] {
    {
      std::lock_guard<std::mutex> hold(extras_mutex_);
      auto waiting = extras_waiting_.find(id);
      if (waiting != extras_waiting_.end() && --waiting->second <= 0) {
        extras_waiting_.erase(waiting);
      }
    }
    ClickElement(id, extra);
  });
}

void MivoWhiteboardImpl::OnWhiteboardGraphicUpdated(uint64_t id,
                                                    const GraphicParam& param) {
  const uint64_t room_thread = ThisThreadNumber();
  const int64_t handed = MivoRoomDelay::NowNs();
  auto report = [this, id, param, room_thread, handed] {
    auto module = FindModule(id);
    if (!module) return;
    MivoRoomDelay::Handing handing(manager_->RoomDelay(), handed);
    MivoWhiteboardRender& render = *module->GetWhiteboardRender();
    using Order = ItemReportOrder::Order;
    using Word = ItemReportOrder::Word;
    // A path is never drawn on again once finished, and the echo of the
    // end of an item drawn here is the last of its drawing: whatever came
    // under way before either is older.
    const Word word =
        !param.operate_finished ? Word::kUnderWay
        : param.type == MIVO_GRAPHIC_PATH || render.AwaitsEndEcho(param)
            ? Word::kDrawingEnded
            : Word::kFinished;
    const Order order =
        ReportOrderOf(id).Note(param.graphic_id, word, room_thread);
    if (order == Order::kAfterDelete || order == Order::kAfterClear ||
        order == Order::kAfterForgotten) {
      // Older than the item's delete or the board's clear, or a redo or a
      // new item after them: what the room reports for the whole board
      // tells.
      AskRoomForBoard(id);
      return;
    }
    // An old report under way that waited on its thread: the room has the
    // drawing's end, which came already.
    if (order == Order::kStale) return;
    // The echo of the user's own change: where the item stands is this
    // client's doing, and the echoes of the earlier changes change nothing.
    const bool own_echo = render.IsOwnEcho(param);
    const bool changed = render.UpdateItem(param);
    // An update on the other thread than the item's last one may be the
    // older of the two (one older than a raise puts back the old place in
    // the stacking order). Reports of an item still being drawn go on
    // coming, and its finished one settles it: only a doubt that touches a
    // finished state asks the room.
    if (changed && !own_echo && (order == Order::kAfterFinished ||
                    order == Order::kAfterRestack ||
                    (order == Order::kAfterUnderWay &&
                     param.operate_finished))) {
      AskRoomForBoard(id);
    }
  };
  // While a change made here awaits its echo, finished reports are handed
  // over one by one: merged into a newer one, an echo would never be seen,
  // and its change would seem on its way for good (MivoOwnChanges).
  const bool merge =
      !param.operate_finished || !MivoOwnChanges::AnyOnItsWay();
  if (merge) {
    HandOverLatest(LatestKind::kItem, id, param.graphic_id, std::move(report));
  } else {
    QueueRoomReport(LatestKind::kItem, id, param.graphic_id, std::move(report),
                    false);
  }
}

ItemReportOrder& MivoWhiteboardImpl::ReportOrderOf(uint64_t id) {
  return item_reports_.try_emplace(id, kItemReportsKept).first->second;
}

void MivoWhiteboardImpl::AskRoomForBoard(uint64_t id) {
  // One load answers every doubt of the board raised before it runs.
  const uint64_t generation = generation_;
  ui_.PostLatest({static_cast<uint64_t>(LatestKind::kReload), id, 0},
                 [this, generation, id] {
                   if (generation != generation_) return;
                   if (auto module = FindModule(id)) {
                     module->GetWhiteboardRender()->LoadForDoubt();
                   }
                 });
}

void MivoWhiteboardImpl::OnWhiteboardGraphicDeleted(uint64_t id,
                                                    uint64_t graphic_id) {
  CTL_LOG("%s, whiteboardId: %llu, graphic_id: %llu",
          "OnWhiteboardGraphicDeleted", static_cast<unsigned long long>(id),
          static_cast<unsigned long long>(graphic_id));
  // A delete of an item whose delete from the same room thread still waits
  // adds nothing: the older one goes and this one takes its turn (a report
  // of the item queued in between is then applied and deleted again).
  const uint64_t room_thread = ThisThreadNumber();
  const int64_t handed = MivoRoomDelay::NowNs();
  HandOverLatest(LatestKind::kDelete, id, graphic_id,
                 [this, id, graphic_id, room_thread, handed] {
    auto module = FindModule(id);
    if (!module) return;
    MivoRoomDelay::Handing handing(manager_->RoomDelay(), handed);
    using Order = ItemReportOrder::Order;
    const Order order = ReportOrderOf(id).Note(
        graphic_id, ItemReportOrder::Word::kDelete, room_thread);
    module->GetWhiteboardRender()->RemoveItem(graphic_id);
    // The word before it, on the other thread, may be the newer (a redo
    // that overtook its undo, or one the record forgot): the room's reload
    // of the board brings the item back when it holds it.
    if (order == Order::kAfterFinished || order == Order::kAfterUnderWay ||
        order == Order::kAfterRestack || order == Order::kAfterForgotten) {
      AskRoomForBoard(id);
    }
  });
}

void MivoWhiteboardImpl::OnWhiteboardCleared(uint64_t id) {
  CTL_LOG("%s, whiteboardId: %llu", "OnWhiteboardCleared",
          static_cast<unsigned long long>(id));
  // A clear wipes whatever came before it, so one still waiting goes when
  // a newer clear of the board takes its turn at the end: a flood of
  // clears while the UI thread is busy costs one queued clear per board.
  const uint64_t room_thread = ThisThreadNumber();
  const int64_t handed = MivoRoomDelay::NowNs();
  HandOverLatest(LatestKind::kClear, id, 0, [this, id, room_thread, handed] {
    auto module = FindModule(id);
    if (!module) return;
    MivoRoomDelay::Handing handing(manager_->RoomDelay(), handed);
    MivoWhiteboardRender& render = *module->GetWhiteboardRender();
    ItemReportOrder& order = ReportOrderOf(id);
    // The item the user is drawing here went with the rest only when the
    // room told of it before, on this thread: the clear is newer than its
    // beginning. One it did not tell of began after the clear was made (a
    // clear the user asked for before starting it, say).
    const MivoWhiteboardRender::ItemPtr current = render.GetCurrentItem();
    const bool current_cleared =
        current && order.LastToldOn(current->GetId(), room_thread);
    // So did an item drawn here and ended since, likewise (asked before the
    // record notes the clear).
    render.ClearForRoom(current_cleared, [&order, room_thread](uint64_t item) {
      return order.LastToldOn(item, room_thread);
    });
    const bool doubtful = order.NoteClear(room_thread);
    // A report of the other thread before it may be newer: it took an item
    // the room holds.
    if (doubtful) AskRoomForBoard(id);
  });
}

void MivoWhiteboardImpl::OnWhiteboardZOrderChanged(uint64_t id,
                                                   uint64_t graphic_id,
                                                   uint64_t zorder) {
  CTL_LOG("%s, whiteboardId: %llu, graphic_id: %llu, zorder: %llu",
          "OnWhiteboardZOrderChanged", static_cast<unsigned long long>(id),
          static_cast<unsigned long long>(graphic_id),
          static_cast<unsigned long long>(zorder));
  // Only the item's latest place counts: a flood while the UI thread is
  // busy costs one queued change per item.
  const uint64_t room_thread = ThisThreadNumber();
  const int64_t handed = MivoRoomDelay::NowNs();
  HandOverLatest(LatestKind::kZOrder, id, graphic_id,
                 [this, id, graphic_id, zorder, room_thread, handed] {
    auto module = FindModule(id);
    if (!module) return;
    MivoRoomDelay::Handing handing(manager_->RoomDelay(), handed);
    using Order = ItemReportOrder::Order;
    const Order order = ReportOrderOf(id).Note(
        graphic_id, ItemReportOrder::Word::kRestack, room_thread);
    if (order == Order::kAfterDelete || order == Order::kAfterClear ||
        order == Order::kAfterForgotten) {
      AskRoomForBoard(id);
      return;
    }
    // One that crossed a report of the item on the other thread may be the
    // older: what the room reports for the board tells.
    if (module->GetWhiteboardRender()->SetItemZOrder(graphic_id, zorder) &&
        order != Order::kInOrder) {
      AskRoomForBoard(id);
    }
  });
}

// ---- module entry points ----

void MivoWhiteboardImpl::OnViewWindowScroll(uint64_t whiteboard_id,
                                            bool notify) {
  CTL_LOG("%s, whiteboardId: %llu ,local: %d", "OnViewWindowScroll",
          static_cast<unsigned long long>(whiteboard_id), notify ? 1 : 0);
  // The report reads the board when it runs, so one still waiting tells
  // what this one would: a board whose page sends a flood of confirmations
  // costs one report, and one call into its page, per turn of the UI
  // thread rather than one each (a page call may wait for a busy page).
  const uint64_t generation = generation_;
  ui_.PostLatest(
      {static_cast<uint64_t>(LatestKind::kModuleScroll), whiteboard_id,
       notify ? 1u : 0u},
      [this, generation, whiteboard_id, notify] {
        if (generation == generation_) OnModuleScrolled(whiteboard_id, notify);
      });
}

void MivoWhiteboardImpl::OnPresentationCannotPlay(uint64_t whiteboard_id) {
  WarnAndNotifyLater(whiteboard_id, "OnPresentationCannotPlay",
                     "the presentation cannot be shown",
                     kMivoWhiteboardFailed);
}

void MivoWhiteboardImpl::OnDrawingRefused(uint64_t whiteboard_id) {
  WarnAndNotifyLater(whiteboard_id, "OnDrawingRefused",
                     "the room did not begin the item",
                     kMivoWhiteboardRequestRefused);
}

void MivoWhiteboardImpl::WarnAndNotifyLater(uint64_t whiteboard_id,
                                            const char* event,
                                            const char* what, int error) {
  mivolog_write(1, MIVOLOG_WARN, "QueueRunner", __LINE__,
                "%s, whiteboardId: %llu, %s", event,
                static_cast<unsigned long long>(whiteboard_id), what);
  const uint64_t generation = generation_;
  ui_.Post([this, generation, error] {
    if (generation == generation_) OnErrorNotify(error);
  });
}

void MivoWhiteboardImpl::OnViewH5ExtraChanged(uint64_t whiteboard_id,
                                              const std::string& text) {
  // The text is the presentation's. The room keeps it in the board's
  // record, and every client that builds the board from a record whose
  // text passes the bound refuses the whole board: stored, it would take
  // the board from everyone who lists the room later.
  if (text.size() > MIVO::kMaxRoomExtraBytes) {
    mivolog_write(1, MIVOLOG_WARN, "QueueRunner", __LINE__,
                  "%s, whiteboardId: %llu, extra text of %zu bytes not stored",
                  "OnViewH5ExtraChanged",
                  static_cast<unsigned long long>(whiteboard_id), text.size());
    return;
  }
  CTL_LOG("%s, whiteboardId: %llu ,strH5Extra: %s", "OnViewH5ExtraChanged",
          static_cast<unsigned long long>(whiteboard_id), text.c_str());
  HandOver([this, whiteboard_id, text] {
    manager_->AppendH5Extra(whiteboard_id, text);
  });
}
