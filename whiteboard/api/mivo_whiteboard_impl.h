// The one controller of the whiteboard library: owns the UI thread, the
// room-library manager and the application's callbacks, and ties requests
// of the exports to results of the room library.
//
// Threads: the exports call in from any application thread. Posted and sync
// operations run on the UI thread, never anywhere else; everything that
// touches the maps, views and modules runs there. The manager's slots run
// on the room library's threads and only hand their event over to the UI
// thread.
//
// Without a UI thread (it or the log thread could not start, or the library
// is being unloaded) nothing runs: posted operations and handed-over events
// are dropped, sync queries return what they return for an unknown id, and
// a request that has a callback is answered 3000001 at once, on the calling
// thread (the answer touches nothing but the callback table).
//
// Sessions: every Uninitialize starts a new generation. An event handed
// over in an older generation is dropped when it reaches the UI thread, so
// nothing of a finished session runs after its uninitialize; events for a
// whiteboard the controller no longer knows are dropped by id.
//
// Every request with a callback gets exactly one answer. One still waiting
// for the room or the document library when the session ends (uninitialize,
// or the unload) is answered 3000001 then, on the UI thread, before the
// uninitialize's own answer; its real answer, should it still come, finds
// no request and is ignored.
//
// Lifetime: Instance() makes the controller on the first call (once, even
// when threads race) and it lives until Destroy() at library unload. At
// process exit the application's callbacks are dropped before its own
// exit-time clean-up runs (the controller's exit handler, registered at the
// first call), so nothing calls into the application after exit began.
#ifndef MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_IMPL_H_
#define MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_IMPL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "whiteboard/api/mivo_callback_table.h"
#include "whiteboard/api/mivo_item_report_order.h"
#include "whiteboard/api/mivo_recent_ids.h"
#include "whiteboard/api/mivo_room_report_queue.h"
#include "whiteboard/api/mivo_ui_task_runner.h"
#include "whiteboard/api/mivo_whiteboard_log_writer.h"
#include "whiteboard/api/mivo_whiteboard_manager.h"
#include "whiteboard/docs/mivo_docs_manager.h"
#include "whiteboard/view/mivo_whiteboard_services.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwtypes.h"
#include "xplatform/sigslot/sigslot.h"

class CMIVOTaskIO;
namespace MIVO {
namespace UTILS {
class CMivoQueueRunner;
}  // namespace UTILS
}  // namespace MIVO

class MivoViewWindow;

// One whiteboard this client asked the room library to create, kept until
// the room answers: the record sent and what builds the module then.
struct CreateModuleParam {
  mivo_whiteboard_view_model model;
  // The board's document; empty for plain boards.
  std::shared_ptr<MivoDocsDocument> document;
  // Builds and reports the module of the created whiteboard `id`.
  std::function<void(uint64_t id, const std::shared_ptr<CreateModuleParam>&)>
      completion;
  // A document board: runs once its document load answered (empty document
  // on failure), before the room is asked.
  std::function<void(const std::shared_ptr<CreateModuleParam>& self,
                     std::shared_ptr<MivoDocsDocument>)>
      document_loaded;
  uint32_t room_sequence = 0;  // 0 until the room took the request
  uint32_t docs_sequence = 0;  // the document load; 0 when none waits
  uint32_t app_sequence = 0;   // the export's; what the answer carries
};

class MivoWhiteboardImpl
    : public MivoWhiteboardController,
      public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  using Modules = MIVO::MivoWhiteboardManager::Modules;

  static MivoWhiteboardImpl& Instance();
  // At library unload: stops the UI thread and unloads the room library.
  // Requests still waiting are answered first (3000001), except at process
  // exit, where the application's callbacks were dropped by the exit
  // handler and the UI thread is given a bounded time to end: when it is
  // still running then, the controller is left whole and the answer is
  // false.
  static bool Destroy();

  ~MivoWhiteboardImpl() override;

  CallbackTable& callbacks() { return callbacks_; }

  // Next application sequence number: 1, 2, ... across all threads.
  uint32_t NextSequence() { return ++sequence_; }

  // Dispatch: posted (Run), sync (SyncCall). Without a running UI thread
  // the function is dropped unrun; SyncOnUiThread then answers false.
  void RunOnUiThread(std::function<void()> function);
  bool SyncOnUiThread(std::function<void()> function);

  // Application operations.
  void Initialize(uint32_t app_id, std::string sign);
  void Uninitialize();
  void SetLogFolder(const std::string& folder);
  // Direct: passed to the documents manager on the calling thread.
  void SetCacheFolder(const std::string& path) { docs_->SetCacheDirectory(path); }
  void SetCustomConfig(const std::string& key, const std::string& value) {
    docs_->SetCustomConfig(key, value);
  }
  void SetTestEnv(bool test) { docs_->SetTestEnv(test); }
  // For the page renderers, on the UI thread.
  MivoDocsManager& GetDocsManager() { return *docs_; }
  bool initialised() const { return initialised_; }

  // Views and whiteboards (seq: the export's sequence number). Posted
  // unless marked sync; a sync operation answers once the UI thread ran it.
  void CreateView(uint32_t seq, mw::HWND parent);
  void DestroyView(uint32_t seq, uint64_t view_id);
  void ShowView(uint64_t view_id, bool show);
  void CreateWhiteboard(uint32_t seq, const mivo_whiteboard_view_model& model);
  void DestroyWhiteboard(uint32_t seq, uint64_t whiteboard_id);
  void GetWhiteboardList(uint32_t seq);
  void SetCurrentWhiteboard(uint64_t view_id, uint64_t whiteboard_id);  // sync
  uint64_t GetCurrentWhiteboard(uint64_t view_id);                      // sync
  // Sync; the whole record is zero when no whiteboard has the id.
  mivo_whiteboard_view_model GetWhiteboardViewModel(uint64_t whiteboard_id);

  // One whiteboard's pages, scrolling and drawing state. Pages count from
  // 1 here. An id without a whiteboard gets the answers of the interface's
  // documentation; the getters are sync.
  void FlipPage(uint64_t id, uint32_t page);
  void NextPage(uint64_t id);
  void PreviousPage(uint64_t id);
  uint32_t GetCurrentPage(uint64_t id);
  uint32_t GetPageCount(uint64_t id);
  void Scroll(uint64_t id, float horizontal, float vertical);
  // Writes through each pointer that is not null; nothing when not found.
  void GetCurrentScrollPercent(uint64_t id, float* horizontal,
                               float* vertical);
  void SetScaleFactor(uint64_t id, float factor);
  float GetScaleFactor(uint64_t id);
  void Enable(uint64_t id, bool enable);
  bool IsEnable(uint64_t id);
  void SetBackgroundColor(uint64_t id, uint32_t argb);
  uint32_t GetBackgroundColor(uint64_t id);
  void Undo(uint64_t id);
  void Redo(uint64_t id);
  void Clear(uint64_t id);
  // Steps of a dynamic-presentation board; other boards and unknown ids
  // do nothing and answer 0. The current step is 1-based.
  void NextStep(uint64_t id);
  void PreviousStep(uint64_t id);
  int GetCurrentStep(uint64_t id);  // sync
  int GetStepCount(uint64_t id);    // sync

  // Document uploads (posted): the document library uploads and converts
  // `path`; the application hears progress through callback 12 and exactly
  // one result through callback 13. Without the document library (10),
  // outside an initialized session or when the library refuses the upload
  // (3000001) the result comes at once.
  void Upload(uint32_t seq, std::string path, int render_type);
  // Sync: the notes / thumbnail addresses of the first board (ascending
  // id) showing a document whose file id is exactly `file_id`, each
  // followed by "|"; "" when there is none.
  std::string GetPptNotes(const std::string& file_id);
  std::string GetThumbnailUrls(const std::string& file_id);

  // Drawing settings, kept by the room library; on the calling thread.
  void SetToolType(int type);
  void SetBrushColor(uint32_t color);
  void SetBrushSize(uint32_t size);
  void SetTextSize(uint32_t size);
  void SetTextBold(bool bold);
  void SetTextItalic(bool italic);

  // MivoWhiteboardController (the renderers read the settings on the UI
  // thread; the modules report their scrolls).
  int GetToolType() override { return tool_type_; }
  uint32_t GetBrushColor() override;
  int GetBrushSize() override;
  int GetTextSize() override;
  bool GetTextBold() override;
  bool GetTextItalic() override;
  // Always handled on a later turn of the UI thread's loop, never inside
  // the module's own step; a report of the same board and flag that still
  // waits is merged into this one (each reads the board when it runs).
  void OnViewWindowScroll(uint64_t whiteboard_id, bool notify) override;
  // A web board's extra text goes to the room, inside the current step,
  // unless it is longer than the room keeps for a board.
  void OnViewH5ExtraChanged(uint64_t whiteboard_id, const std::string& text);
  // Told to the application through the error notify
  // (kMivoWhiteboardFailed), on a later turn of the UI thread's loop: its
  // callback may destroy the board that reports it.
  void OnPresentationCannotPlay(uint64_t whiteboard_id) override;
  // The application hears kMivoWhiteboardRequestRefused on its error
  // notification, from the UI thread's next turn.
  void OnDrawingRefused(uint64_t whiteboard_id) override;
  // A page renderer's request, passed to the documents manager (UI thread).
  uint32_t GetPageImage(const std::string& file_id, int32_t virtual_page,
                        float rate) override;

  // For tests: room requests, creations, document loads, shows and sheet
  // groups still waiting (UI thread or sync).
  size_t PendingRequestCount();
  // For tests: ends the UI thread as the library's unload does, while the
  // controller and its session stay.
  void StopUiThreadForTesting() { ui_.Stop(); }
  // For tests: functions waiting for the UI thread.
  size_t QueuedUiTasksForTesting() const { return ui_.QueuedCount(); }
  // For tests: queues `function` behind everything queued so far.
  bool PostForTesting(std::function<void()> function) {
    return ui_.Post(std::move(function));
  }
  // For tests, sync: the room's item reports still waiting when this call
  // takes its turn on the UI thread (0 without a UI thread).
  size_t RoomReportsWaitingForTesting();
  // Sync: how many shown views still have tiles to draw (a zoom sharpening,
  // items not yet painted) when this call takes its turn on the UI thread.
  size_t ViewsDrawingForTesting();

  // Application callbacks; called on the UI thread (or, for a refused
  // request, on its caller), each fires at most one registered callback.
  void OnErrorNotify(int error);
  // Logs `what` of `whiteboard_id` as a warning of `event`, and tells the
  // application `error` on its error notify from a later turn of the UI
  // thread's loop (not from inside the caller, whose board the callback
  // may destroy), within this session only.
  void WarnAndNotifyLater(uint64_t whiteboard_id, const char* event,
                          const char* what, int error);
  void OnInitCallback(int error);
  void OnUninitCallback(int error);
  void OnGetListCallback(uint32_t seq, int error,
                         const std::vector<uint64_t>& ids);
  void OnCreateViewCallback(uint32_t seq, int error, uint64_t view_id);
  void OnDestroyViewCallback(uint32_t seq, int error, uint64_t view_id);
  void OnCreateWhiteboardCallback(uint32_t seq, int error,
                                  const std::vector<uint64_t>& ids);
  void OnDestroyWhiteboardCallback(uint32_t seq, int error, uint64_t id);
  void OnAddedWhiteBoardNotify(const std::vector<uint64_t>& ids);
  void OnRemovedWhiteboardNotify(uint64_t id);
  void OnScrolledWhiteboardNotify(uint64_t id, float horizontal,
                                  float vertical, uint32_t page);
  void OnStepChangedWhiteboardNotify(uint64_t id, float horizontal,
                                     float vertical, uint32_t page, int step);
  void OnUploadProgressNotify(uint32_t seq, int state, float percent);
  void OnUploadCallback(uint32_t seq, int error, const char* file_id);

  // Slots of the manager's signals (room library threads).
  void OnWhiteboardGetList(uint32_t seq, int error, const Modules& modules);
  void OnWhiteboardCreate(uint32_t seq, uint64_t id);
  void OnWhiteboardDestroy(uint32_t seq, uint64_t id);
  void OnWhiteboardAdded(const Modules& modules);
  void OnWhiteboardRemoved(uint64_t id);
  void OnWhiteboardScrolled(uint64_t id, float horizontal, float vertical,
                            int step, bool local);
  void OnWhiteboardContentChanged(uint64_t id, const std::string& content);
  void OnWhiteboardH5ExtraChanged(uint64_t id, const std::string& extra);
  void OnWhiteboardGraphicUpdated(uint64_t id, const GraphicParam& param);
  void OnWhiteboardGraphicDeleted(uint64_t id, uint64_t graphic_id);
  void OnWhiteboardCleared(uint64_t id);
  void OnWhiteboardZOrderChanged(uint64_t id, uint64_t graphic_id,
                                 uint64_t z_order);

  // Slots of the documents manager's signals ("docs_mt").
  void OnDocsInit(int error);
  void OnDocsUploading(uint32_t seq, int error, const std::string& file_hash,
                       std::shared_ptr<MivoProgress> progress);
  void OnDocsConvertStatus(uint32_t seq, int error,
                           std::shared_ptr<MivoDocsConvertInfo> info);
  void OnDocsLoadPdf(uint32_t seq, int error,
                     std::shared_ptr<MivoDocsDocument> document);
  void OnDocsGetPageImage(uint32_t seq, int error, MivoDocsStatus status,
                          MivoDocsImageSource source,
                          std::shared_ptr<MivoDocsPageReply> reply,
                          HBITMAP bitmap);
  void OnDocsPageFailed(uint32_t seq, int error);

 private:
  MivoWhiteboardImpl();

  // Posted like RunOnUiThread; when the UI thread does not take it,
  // `refused` gives the request its error answer on the calling thread.
  void RunOrRefuse(std::function<void()> operation,
                   const std::function<void()>& refused);
  // Hands `event` to the UI thread; it runs only while the session it was
  // made in is still the current one. Without a UI thread it is dropped.
  void HandOver(std::function<void()> event);
  // As HandOver, for a report that only its newest of a kind matters (an
  // item's state, a board's scroll position, an item's delete, a board's
  // clear, a board's removal) about board `id` (and item `graphic_id`): a
  // report of the same kind and ids still waiting for the UI thread is older
  // and dropped (for items, one of the same room thread), so a flood costs
  // memory per item or board, not per report.
  // Reports about items (IsItemReport) wait in slices (QueueRoomReport).
  // kRoomLoad keys the manager's deferred loads of a board (by board).
  // kModuleScroll keys the reports of OnViewWindowScroll (by board and
  // flag), which queue through the UI task runner's PostLatest.
  enum class LatestKind : uint64_t {
    kItem,
    kScroll,
    kDelete,
    kClear,
    kModuleScroll,
    kRemoved,
    kReload,
    kZOrder,
    kRoomLoad,
    kLoadProbe
  };
  void HandOverLatest(LatestKind kind, uint64_t id, uint64_t graphic_id,
                      std::function<void()> event);
  // Whether reports of `kind` are about the items of a board.
  static bool IsItemReport(LatestKind kind) {
    return kind == LatestKind::kItem || kind == LatestKind::kDelete ||
           kind == LatestKind::kClear || kind == LatestKind::kZOrder;
  }
  // HandOverLatest of the room's reports about the items of board `id`
  // (IsItemReport): they wait in room_reports_ and the UI thread applies
  // them in slices (RunReportSlice), each behind the UI tasks queued before
  // it, so that the reload of a large board never holds the frames, the
  // sync calls or the unload for more than a slice. The reports keep their
  // order among themselves. Only a report of the same room thread as the
  // waiting one it would replace is known to be the newer: its key holds
  // the thread (above kKindBits), and reports of two threads both wait.
  // Without `merge` the report replaces none and none replaces it.
  static constexpr int kKindBits = 8;
  static constexpr uint64_t kKeyOfItsOwn = uint64_t{1} << (kKindBits - 1);
  void QueueRoomReport(LatestKind kind, uint64_t id, uint64_t graphic_id,
                       std::function<void()> event, bool merge = true);
  // Queues the UI task of the next slice, over the reports queued so far.
  void AskForReportSlice();
  // UI thread: one slice of the reports numbered up to `bound`, a shorter
  // one while a view paints frame after frame; asks for the next one while
  // reports wait.
  void RunReportSlice(uint64_t bound);
  // UI thread: how many shown views still have tiles to draw; with
  // `queue_frames`, each of them queues its next frame.
  size_t ViewsDrawing(bool queue_frames = false) const;
  // Disconnects the room and document slots, answers the requests still
  // waiting and drops the views and modules on the UI thread, then ends it,
  // waiting at most `bound` when one is given. False when the thread still
  // ran at the bound.
  bool EndUiThread(std::optional<std::chrono::milliseconds> bound);
  // UI thread: a report, delete, restack or clear of board `id` may be
  // older than a word before it; a later turn of the UI thread asks the
  // room for the board's items again (once, however many doubts come
  // before it, and only once the user's stroke, text or move under way
  // ends), and the renderer lets go of what the answer leaves out.
  void AskRoomForBoard(uint64_t id);
  // UI thread: the order of the room's words on the items of board `id`,
  // made on first use.
  ItemReportOrder& ReportOrderOf(uint64_t id);
  // The answer to every initialize waiting for the libraries' start.
  void AnswerInitialize(int error);
  // Fires the callback at `index` with `args` and its context.
  template <typename Fn, typename... Args>
  void Fire(int index, Args... args);

  // True, with the application sequence waiting for the room request of
  // `kind` numbered `room_seq`, which is then forgotten; false when no
  // request of that kind waits under it (an answer to a request already
  // answered; a request of another kind under the same sequence is not
  // this answer's and stays).
  enum class RoomKind { kList, kCreate, kDestroy };
  bool TakeRoomRequest(uint32_t room_seq, RoomKind kind, uint32_t* app_seq);
  // Whether a request of `kind` waits for room request `room_seq`.
  bool IsRoomRequestWaiting(uint32_t room_seq, RoomKind kind) const;
  // End of a session: every request still waiting (room requests, creations
  // and their document loads, uploads, initializes) is forgotten and then
  // answered `error` through its callback, in the order of its sequence.
  // Boards waiting for a document and views waiting to show one are
  // dropped: nobody waits for an answer of theirs.
  void AnswerPendingRequests(int error);
  // UI thread: the whiteboard's module or view, empty when unknown.
  std::shared_ptr<MivoModule> FindModule(uint64_t id) const;
  std::shared_ptr<MivoViewWindow> FindView(uint64_t id) const;
  // Runs `step` on the UI thread with the module of `id` when there is one
  // (posted).
  void WithModule(uint64_t id,
                  std::function<void(MivoModule& module)> step);
  // Sync: `found` with the module, else `missing`.
  void SyncWithModule(uint64_t id, std::function<void(MivoModule&)> found,
                      std::function<void()> missing);
  // The room's answer to a creation of this client.
  void CompleteCreation(uint32_t room_seq, uint64_t id);
  // Application request `app_seq` has ended early (a spreadsheet's sheet
  // was refused or failed): its boards the room made already are destroyed
  // there, and those of its room creations still waiting are destroyed
  // when their results come, as the application never hears of them.
  void AbandonRoomCreations(uint32_t app_seq);
  // Destroys board `id` in the room and here, with no answer to anyone.
  void DestroyAbandonedBoard(uint64_t id);
  // Document boards (mivo_whiteboard_impl_docs.cpp), on the UI thread.
  void CreateDocumentWhiteboard(uint32_t seq,
                                const mivo_whiteboard_view_model& model);
  void OnCreationDocumentLoaded(uint32_t seq,
                                const std::shared_ptr<CreateModuleParam>& param,
                                std::shared_ptr<MivoDocsDocument> document);
  // Asks the room for one board of `param`; false (and reported) when the
  // room refused.
  bool RequestRoomWhiteboard(uint32_t seq,
                             std::shared_ptr<CreateModuleParam> param);
  void CompleteDocumentBoard(uint32_t seq, uint64_t id,
                             const std::shared_ptr<CreateModuleParam>& param);
  // Starts the document load of a board that arrived without one; the load
  // sequence, 0 when the library took nothing.
  uint32_t LoadBoardDocument(const MivoModule& module);
  void OnDocumentLoaded(uint32_t load_seq, int error,
                        std::shared_ptr<MivoDocsDocument> document);
  // Shows the board waiting in a view for load `load_seq`, when it loaded.
  void ShowPending(uint32_t load_seq,
                   const std::shared_ptr<MivoDocsDocument>& document);
  // Room list and added boards; boards without their document are answered
  // once it is loaded.
  void OnRoomList(uint32_t room_seq, int error, const Modules& modules);
  void OnBoardsAdded(const Modules& modules);
  // Every module id, ascending.
  std::vector<uint64_t> ModuleIds() const;
  // Gives a page answer to the first document board that asked for it;
  // false when none did.
  bool ClaimPageImage(uint32_t seq, int32_t virtual_page, HBITMAP bitmap);
  // Tells the document board that asked that its request failed, so that
  // it asks again later; nothing when none holds the request.
  void ClaimPageFailure(uint32_t seq);
  void OnModuleScrolled(uint64_t id, bool notify);
  // Whether a room scroll of board `id` handed over now is still newer than
  // this client's own scrolls of it (any thread); a local scroll sent to the
  // room makes it false until the room's next scroll of that board.
  void SetRoomScrollNewer(uint64_t id, bool newer);
  bool RoomScrollNewer(uint64_t id);
  // Tells the application where `module` is now (page 1-based): a
  // presentation board with the page and step its screen shows, others
  // with their current page; the step for the room.
  int ReportScroll(MivoModule& module, float h, float v);
  // The room's new extra text of board `id`: a presentation board clicks
  // the element it names.
  void ClickElement(uint64_t id, const std::string& text);
  // Presentation boards read their page count and address from the
  // documents layer's model.
  static void InstallWebDocumentReader();
  // Posted: ends the stroke in progress on board `id`, then `room_call`;
  // an unknown id is reported through the error notify.
  void EndStrokeThen(uint64_t id,
                     void (MIVO::MivoWhiteboardManager::*room_call)(uint64_t));
  // Lets go of a whiteboard's module after telling the views.
  void DropModule(uint64_t id);
  // The document board `id` shows is let go once no other board shows its
  // file: the document library keeps it only while some user holds it.
  void ReleaseBoardDocument(uint64_t id);
  // Before `view` stops showing its board (for `next`, null when it goes):
  // a stroke, text or move the user has under way there ends, and the room
  // is told as a mouse-up or a click beside the text would tell it, since no
  // input of this view reaches the board any more. A board another view
  // still shows keeps what began in another view: that view is drawing.
  void EndInputLeavingView(const std::shared_ptr<MivoViewWindow>& view,
                           const MivoModule* next);
  // Every view is about to go (uninitialize, unload): the same for the
  // board of each, while the room library still runs.
  void EndInputOfEveryView();
  void InitializeOnUi(uint32_t app_id, const std::string& sign);
  void UninitializeOnUi();
  // When a session of the documents manager's runs: stops it off the UI
  // thread, runs `then` on the UI thread once it is down, and answers
  // true; until then initializes and uninitializes wait behind it.
  // Otherwise false, and `then` is dropped.
  bool StopDocsThen(std::function<void()> then);
  void OnDocsStopped();
  void ConnectManager();
  void DisconnectManager();
  void ConnectDocs();
  void DisconnectDocs();
  // Upload reports on the UI thread, by the document library's sequence.
  void OnUploadProgressEvent(uint32_t docs_seq, int error,
                             const std::shared_ptr<MivoProgress>& progress);
  void OnConvertStatusEvent(uint32_t docs_seq, int error,
                            const std::shared_ptr<MivoDocsConvertInfo>& info);
  // The one result of upload `docs_seq` (sequence 0 for none of ours);
  // nothing when it has ended already.
  void EndUpload(uint32_t docs_seq, int error, const char* file_id);
  // End of a session: every upload still running is ended and `answer` is
  // called with each one's application sequence; later reports of the
  // document library reach nobody.
  void EndAllUploads(const std::function<void(uint32_t seq)>& answer);
  // Sync: `text` of the document FindBoardDocument finds; "" for none.
  std::string DocumentText(const std::string& file_id,
                           std::string (MivoDocsDocument::*text)() const);

  CallbackTable callbacks_;
  UiTaskRunner ui_;
  // The room's item reports waiting for the UI thread (QueueRoomReport).
  RoomReportQueue room_reports_;
  // Numbers the keys of the reports queued unmerged (any room thread).
  std::atomic<uint64_t> unmerged_reports_{0};
  // The log: "view_log" writes the files; it is drained and stopped before
  // the writer goes.
  CMIVOTaskIO* log_thread_ = nullptr;  // one reference
  std::unique_ptr<MIVO::UTILS::CMivoQueueRunner> log_runner_;
  std::unique_ptr<WhiteboardLogWriter> log_writer_;
  std::unique_ptr<MivoDocsManager> docs_;
  std::unique_ptr<MIVO::MivoWhiteboardManager> manager_;
  std::atomic<bool> initialised_{false};
  std::atomic<uint64_t> generation_{1};
  std::atomic<uint32_t> sequence_{0};
  std::atomic<int> tool_type_{0};
  // Boards whose local scroll went to the room after the room's last
  // scroll of them was handed over: that room scroll is older and is
  // dropped when it reaches the UI thread. Kept per board, so that a local
  // scroll never drops the room position of another board. Written by the
  // room's threads and the UI thread.
  std::mutex local_scroll_mutex_;
  std::set<uint64_t> local_scroll_newer_;  // guarded by local_scroll_mutex_
  // Presentation extras handed over and not played yet, per board (at most
  // kMaxRoomExtrasWaiting). Written by the room's threads and the UI
  // thread; forgotten with the session, whose extras are never played.
  std::mutex extras_mutex_;
  std::map<uint64_t, int> extras_waiting_;  // guarded by extras_mutex_
  // Boards whose added report was handed over and has not run yet (at most
  // kMaxRoomBoards). Written by the room's threads and the UI thread;
  // forgotten with the session, whose reports never run.
  std::mutex added_mutex_;
  std::set<uint64_t> added_waiting_;  // guarded by added_mutex_
  // The documents manager's signals reach the slots.
  std::atomic<bool> docs_connected_{false};
  // The 2D layer is started for the life of the controller.
  Gdiplus::ULONG_PTR gdiplus_token_ = 0;
  // UI thread only.
  std::map<uint64_t, std::shared_ptr<MivoModule>> modules_;
  // Initializes asked for and not answered yet: one start of the libraries
  // answers them all.
  int initializes_waiting_ = 0;
  // The document library is being stopped (StopDocsThen); what waits for
  // the stop to end. UI thread only.
  bool docs_stopping_ = false;
  std::vector<std::function<void()>> after_docs_stop_;
  // Per board, the room's latest word on the items it reported lately and
  // the room thread that carried it, and its clears: the room delivers on
  // several threads, so a report may come after a delete or a clear it is
  // older than (it must not bring the item back), a delete or a clear after
  // the report of an item that overtook it (the item must come back), and
  // a report after a raise it is older than (the raise must stay).
  static constexpr size_t kItemReportsKept = 4096;
  std::map<uint64_t, ItemReportOrder> item_reports_;
  // The boards that went lately (removed, or destroyed in the room): an
  // added notification, a list or a creation's answer that raced the
  // removal (the room delivers on several threads) must not bring one back,
  // as the room knows it no more.
  static constexpr size_t kRemovedBoardsKept = 4096;
  RecentIds removed_boards_{kRemovedBoardsKept};
  std::map<uint64_t, std::shared_ptr<MivoViewWindow>> views_;
  // Room requests of this session by kind and room sequence, until their
  // answer. A room may number each of its functions on its own, so a list
  // and a creation can share a sequence: the kind keeps them apart.
  using RoomKey = std::pair<RoomKind, uint32_t>;
  struct RoomRequest {
    uint32_t app_seq;
    uint64_t whiteboard_id;  // the board a destroy names
  };
  std::map<RoomKey, RoomRequest> room_requests_;
  std::vector<std::shared_ptr<CreateModuleParam>> pending_creations_;
  // Document loads of boards that arrived without their document: per list
  // request (room sequence; 0 for added boards), load sequence -> board.
  std::map<uint32_t, std::map<uint32_t, uint64_t>> pending_loads_;
  // A board to show in a view once its document load answers.
  struct PendingShow {
    uint64_t whiteboard_id;
    uint64_t view_id;
  };
  std::map<uint32_t, PendingShow> pending_shows_;  // by load sequence
  // The boards of one spreadsheet creation, answered together.
  struct SheetCreation {
    size_t expected = 0;
    std::vector<uint64_t> ids;
  };
  std::map<uint32_t, SheetCreation> sheet_creations_;  // by application seq
  // Room creations of requests that ended early, by room sequence: the
  // board a result brings is destroyed, not answered.
  std::set<uint32_t> abandoned_creations_;
  // Uploads: document sequence -> the export's sequence, until the result;
  // then the document sequence is kept here, so nothing follows the result.
  std::map<uint32_t, uint32_t> upload_requests_;
  std::set<uint32_t> ended_uploads_;
};

#endif  // MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_IMPL_H_
