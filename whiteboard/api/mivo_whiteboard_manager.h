// MivoWhiteboardManager: the only caller of the room library. It registers
// the room library's handlers at Init and removes them at Uninit, turns
// requests of the controller and of the renderers into room calls (it is
// the renderers' room-library service in production), translates between
// the whiteboard record and room models, and builds a module for each
// whiteboard the room reports.
//
// Results and changes come back on the room library's threads, where the
// handlers (mivo_room_handlers.cpp) emit the twelve signals below. Slots run
// on that thread; a slot copies what it keeps and hands its work to the UI
// thread. The signals lock (multi_threaded_local): after disconnect returns
// on the UI thread, the slot is not called again.
//
// Lifecycle: a room callback reaches the manager only between Init and
// Uninit. Each handler first checks that its context is a live, registered
// manager and holds it for the length of the call; Uninit and the
// destructor wait for handlers still running (except the caller's own,
// when they are called from inside a handler), so a late callback from the
// room library's threads is dropped, never run on a manager that is
// uninitialised or gone. The destructor uninitialises the room library
// when the handlers are still registered, then unloads it.
//
// Threads: Init, Uninit, the whiteboard, scroll, size and canvas calls run
// on the UI thread; SetLogFolder and the settings calls on application
// threads. Without the room library every call returns at once with 0,
// false or nothing.
#ifndef MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_MANAGER_H_
#define MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_MANAGER_H_

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/mivo_slate.h"
#include "whiteboard/api/mivo_room_library.h"
#include "whiteboard/api/mivo_room_limits.h"
#include "whiteboard/view/mivo_whiteboard_services.h"
#include "xplatform/sigslot/sigslot.h"

class MivoModule;

namespace MIVO {

// Makes the module of one whiteboard (id, record); null when none can be
// made for that kind. Called on the room library's threads.
using MivoModuleFactory = std::function<std::shared_ptr<MivoModule>(
    uint64_t whiteboard_id, const mivo_whiteboard_view_model& record)>;

// Named after its job; the renderers' service interface of the same name
// (::MivoWhiteboardManager) is its base.
class MivoWhiteboardManager
    : public ::MivoWhiteboardManager,
      public sigslot::has_slots<sigslot::single_threaded> {
 public:
  using Policy = sigslot::multi_threaded_local;
  using Modules = std::vector<std::shared_ptr<MivoModule>>;

  // Error of a scroll request that the room ignores silently.
  static constexpr int kScrollIgnored = 10001001;

  // Loads the room library (LoadWhiteboardSDK); registers nothing.
  // `factory` builds modules (default: MivoCreateModule).
  explicit MivoWhiteboardManager(MivoModuleFactory factory = nullptr);
  ~MivoWhiteboardManager() override;
  MivoWhiteboardManager(const MivoWhiteboardManager&) = delete;
  MivoWhiteboardManager& operator=(const MivoWhiteboardManager&) = delete;

  // Whiteboard list result: (room seq, error, modules; empty on error).
  sigslot::signal<Policy, uint32_t, int, const Modules&> SignalWhiteboardGetList;
  // (room seq, whiteboard id; 0 on failure).
  sigslot::signal<Policy, uint32_t, uint64_t> SignalWhiteboardCreate;
  sigslot::signal<Policy, uint32_t, uint64_t> SignalWhiteboardDestroy;
  sigslot::signal<Policy, const Modules&> SignalWhiteboardAdded;
  sigslot::signal<Policy, uint64_t> SignalWhiteboardRemoved;
  // (id, horizontal, vertical, step, local): local is false for the room's.
  sigslot::signal<Policy, uint64_t, float, float, int, bool>
      SignalWhiteboardScrolled;
  sigslot::signal<Policy, uint64_t, const std::string&>
      SignalWhiteboardContentChanged;
  sigslot::signal<Policy, uint64_t, const std::string&>
      SignalWhiteboardH5ExtraChanged;
  sigslot::signal<Policy, uint64_t, const GraphicParam&> SignalWhiteboardGraphic;
  // (whiteboard id, graphic id).
  sigslot::signal<Policy, uint64_t, uint64_t> SignalWhiteboardItemDeleted;
  sigslot::signal<Policy, uint64_t> SignalWhiteboardCleared;
  // (whiteboard id, graphic id, z-order).
  sigslot::signal<Policy, uint64_t, uint64_t, uint64_t>
      SignalWhiteboardZOrderChanged;

  // Loads the library again when needed, registers the fifteen handlers and
  // starts the room service; the loaded flag.
  bool Init();
  // Registers null everywhere and stops the room service; waits for
  // handlers still running on other threads.
  void Uninit();
  // The room library calls in no more: uninitialised when its handlers are
  // still registered (told nothing at process exit), and the handlers still
  // running on other threads waited for. Later callbacks are dropped. The
  // owner calls it before anything a handler reaches goes (a handler
  // building a board's module reads the installed manager); the destructor
  // calls it too. UI thread, or the owner's once that has ended.
  void StopRoom();
  bool IsLoaded() const { return loaded_; }

  void SetLogFolder(const std::string& folder);
  // Who runs the room's load of a board (LoadCurrentGraphics) later: set
  // by the controller before Init, it queues `load` behind the frame the
  // caller asked for, so that a zoom's preview never waits for the room's
  // request (the room may serialise every item of the board inside it); a
  // load of the same board still waiting is replaced. Unset, the load runs
  // at once. UI thread.
  using LoadPoster =
      std::function<void(uint64_t whiteboard_id, std::function<void()> load)>;
  void SetLoadPoster(LoadPoster poster) { load_poster_ = std::move(poster); }
  // A board-list request that follows a load (the room answers it in
  // order, after the load's answer), set only while the controller posts
  // loads (SetLoadPoster): its answer runs `answered`, which the
  // controller takes (TakeLoadProbe) in order with the room's reports. At
  // most kLoadProbesKept wait; the oldest goes. UI thread.
  bool AskAfterLoads(uint64_t whiteboard_id,
                     std::function<void()> answered) override;
  static constexpr size_t kLoadProbesKept = 256;
  // Any thread: whether the list answered under room sequence `seq` is
  // such a request's (a room that answers before the request returns is
  // not known yet here, and is taken when its answer is handed over).
  bool IsLoadProbe(uint32_t seq) const;
  // UI thread: what waits for the answer of `seq`, taken; empty when `seq`
  // is no such request's.
  std::function<void()> TakeLoadProbe(uint32_t seq);
  // Room sequence numbers; 0 when refused or not loaded.
  uint32_t CreateWhiteboard(const mivo_whiteboard_view_model& record);
  uint32_t DestroyWhiteboard(uint64_t whiteboard_id);
  uint32_t GetList();
  void SetContent(uint64_t whiteboard_id, const std::string& text);
  void AppendH5Extra(uint64_t whiteboard_id, const std::string& text);
  void ScrollCanvas(uint64_t whiteboard_id, float h, float v, int step);

  // The renderers' room calls. Integer room arguments are truncated toward
  // zero; beyond the int range they take its nearest end, NaN gives 0.
  bool LoadCurrentGraphics(uint64_t whiteboard_id, float h, float v) override;
  bool QueuesLoads() const override { return load_poster_ != nullptr; }
  void SetSize(uint64_t whiteboard_id, float width, float height) override;
  void SetViewportSize(uint64_t whiteboard_id, float width,
                       float height) override;
  uint64_t CanvasBeginDraw(uint64_t whiteboard_id, MivoGraphicType type,
                           const Gdiplus::PointF& point) override;
  void CanvasDrawPath(uint64_t whiteboard_id,
                      const Gdiplus::PointF& point) override;
  void CanvasDrawLine(uint64_t whiteboard_id,
                      const Gdiplus::PointF& point) override;
  void CanvasDrawRect(uint64_t whiteboard_id,
                      const Gdiplus::PointF& point) override;
  void CanvasDrawEllipse(uint64_t whiteboard_id,
                         const Gdiplus::PointF& point) override;
  void CanvasDrawText(uint64_t whiteboard_id, const std::string& text) override;
  // The changes of items answer whether the room took them (a sequence
  // other than 0); not while the room library is not loaded.
  bool CanvasEditText(uint64_t whiteboard_id, uint64_t graphic_id,
                      const std::string& text) override;
  void CanvasEndDraw(uint64_t whiteboard_id) override;
  void CanvasBeginUpdate(uint64_t whiteboard_id) override;
  void CanvasEndUpdate(uint64_t whiteboard_id) override;
  bool CanvasMoveItem(uint64_t whiteboard_id, uint64_t graphic_id,
                      const Gdiplus::PointF& position) override;
  // One entry goes as a single move with integer coordinates; more go as
  // one array with float coordinates.
  bool CanvasMoveItems(uint64_t whiteboard_id,
                       const std::vector<MivoMoveEntry>& entries) override;
  bool CanvasDeleteItem(uint64_t whiteboard_id, uint64_t graphic_id);
  bool CanvasDeleteItems(uint64_t whiteboard_id,
                         const std::vector<uint64_t>& graphic_ids) override;
  void CanvasClear(uint64_t whiteboard_id);
  void CanvasUndo(uint64_t whiteboard_id);
  void CanvasRedo(uint64_t whiteboard_id);

  // Tool settings kept by the room library, by application tool type.
  uint32_t SettingsGetGraphicColor(int tool_type);
  uint32_t SettingsGetGraphicSize(int tool_type);
  void SettingsSetGraphicColor(int tool_type, uint32_t color);
  void SettingsSetGraphicSize(int tool_type, uint32_t size);
  // Of text items.
  bool SettingsGetGraphicBold();
  bool SettingsGetGraphicItalic();
  void SettingsSetGraphicBold(bool bold);
  void SettingsSetGraphicItalic(bool italic);

  // ---- used by the room handlers ----
  // The module for a room model: record, scroll state and extra text read
  // from the model; null when the factory makes none, or when the model is
  // beyond the room bounds (id 0, content, extra, pages, aspect, scroll;
  // logged once per reason in the name of `handler`).
  std::shared_ptr<MivoModule> BuildModule(mivo_whiteboard_model model,
                                          const char* handler);
  // The refusals of updates beyond the room bounds; logged anew after
  // each Init.
  RoomRefusals& refusals() { return refusals_; }

  // Holds a manager for one handler call: valid when `ctx` is a live
  // manager whose handlers are registered.
  class HandlerScope {
   public:
    explicit HandlerScope(void* ctx);
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    MivoWhiteboardManager* get() const { return manager_; }
    explicit operator bool() const { return manager_ != nullptr; }

   private:
    friend int HandlersOnThisThread(const void* manager);
    MivoWhiteboardManager* manager_ = nullptr;
    // The scope this thread entered before this one.
    const HandlerScope* outer_ = nullptr;
  };

 private:
  void Register(bool on);
  // Closes the gate and waits for the handlers of other threads.
  void StopHandlers();

  MivoModuleFactory factory_;
  LoadPoster load_poster_;
  mutable std::mutex probes_mutex_;
  // Room sequence of each waiting request of AskAfterLoads, and what its
  // answer runs; under probes_mutex_.
  std::map<uint32_t, std::function<void()>> probes_;
  std::deque<uint32_t> probe_order_;
  std::atomic<bool> loaded_{false};
  RoomRefusals refusals_;
  // Under the handler registry's lock.
  // Whether `ctx` is a manager that exists; under the registry mutex.
  static bool IsLive(const void* ctx);
  // The next live manager; under the registry mutex.
  MivoWhiteboardManager* live_next_ = nullptr;
  bool accepting_ = false;
  int running_handlers_ = 0;
  std::condition_variable handlers_done_;
};

}  // namespace MIVO

#endif  // MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_MANAGER_H_
