/*
 * Forwards whiteboard calls to the room library's function table `g_mivo_room`, and turns a room
 * model into a board module. The forwarding calls test `loaded_` first and otherwise return 0,
 * false or nothing. Calls in the other direction enter through a `HandlerScope`, which looks its
 * context up in a global list of live managers and counts itself in. `Init` opens a manager to
 * such calls; shutdown closes it again and waits for the counted ones before the room library is
 * shut down or released. Answers to load probes are matched by sequence number under a lock of
 * their own.
 */
#include "whiteboard/api/mivo_whiteboard_manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "whiteboard/api/mivo_library_binding.h"
#include "whiteboard/api/mivo_process_exit.h"
#include "whiteboard/api/mivo_whiteboard_content.h"
#include "whiteboard/view/mivo_module.h"
#include "whiteboard/view/mivo_rectf.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {

namespace {

// Managers that room handlers may reach, and the handler calls under way.
// Neither has anything to destroy: both serve threads until the process
// ends and go with the library's memory when it is unloaded.
std::mutex g_registry_mutex;
// One lock covers the list links and every manager's `accepting_` and `running_handlers_`, so a
// scope's check and its count are a single step as seen by a shutdown.
std::mutex& RegistryMutex() { return g_registry_mutex; }
MivoWhiteboardManager* g_live_managers = nullptr;  // linked by live_next_
// The innermost handler scope of this thread; each links to the one it is
// inside. A plain pointer: a thread-local object with a destructor would
// keep the loaded library mapped while a room thread lives.
thread_local const MivoWhiteboardManager::HandlerScope* t_innermost = nullptr;

}  // namespace

// The handlers of `manager` this thread is inside.
int HandlersOnThisThread(const void* manager) {
  // Needs no lock: the chain belongs to this thread and its scopes are still on the stack. If a
  // handler of A leads to one of B and that to another of A, the result is 2 for A and 1 for B.
  int count = 0;
  for (const MivoWhiteboardManager::HandlerScope* scope = t_innermost;
       scope != nullptr; scope = scope->outer_) {
    if (scope->manager_ == manager) ++count;
  }
  return count;
}

// Compares addresses only and never reads through `ctx`, so the pointer may belong to a manager
// that is already destroyed. The caller holds the registry lock, which keeps the list still during
// the walk.
bool MivoWhiteboardManager::IsLive(const void* ctx) {
  for (MivoWhiteboardManager* m = g_live_managers; m != nullptr;
       m = m->live_next_) {
    if (m == ctx) return true;
  }
  return false;
}

// Each early return leaves the scope outside: nothing is counted, the thread's chain is unchanged,
// and the destructor has nothing to undo.
MivoWhiteboardManager::HandlerScope::HandlerScope(void* ctx) {
  if (ctx == nullptr) return;
  std::lock_guard<std::mutex> hold(RegistryMutex());
  // Has to come before the cast pointer is used; reading `accepting_` of a destroyed manager would
  // touch freed memory.
  if (!IsLive(ctx)) return;
  auto* manager = static_cast<MivoWhiteboardManager*>(ctx);
  if (!manager->accepting_) return;
  // Counted under the same lock that read `accepting_`: either `StopHandlers` sees this handler
  // and waits for it, or this handler sees the flag cleared and stays out.
  ++manager->running_handlers_;
  manager_ = manager;
  outer_ = t_innermost;
  t_innermost = this;
}

// Restoring `outer_` is right only if scopes end in the reverse order of their start, on the
// thread that made them, as local variables do.
MivoWhiteboardManager::HandlerScope::~HandlerScope() {
  if (manager_ == nullptr) return;
  t_innermost = outer_;
  std::lock_guard<std::mutex> hold(RegistryMutex());
  --manager_->running_handlers_;
  // Notified with the lock still held. The waiting thread cannot leave `StopHandlers` and go on to
  // destroy the manager, and this condition variable with it, until the lock is released. All
  // waiters are woken because each may wait for a different count.
  manager_->handlers_done_.notify_all();
}

// An empty factory is replaced by `MivoCreateModule`, so `BuildModule` can call `factory_` without
// testing it.
MivoWhiteboardManager::MivoWhiteboardManager(MivoModuleFactory factory)
    : factory_(factory ? std::move(factory) : MivoModuleFactory(MivoCreateModule)) {
  {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    // Being in the list does not yet admit handlers; that takes `accepting_`, which `Init` sets.
    live_next_ = g_live_managers;
    g_live_managers = this;
  }
  // Loading here lets calls that ask only for `loaded_`, such as `SetLogFolder`, reach the library
  // before `Init`.
  loaded_ = LoadWhiteboardSDK();
}

// The order matters: first the room is stopped and running handlers are waited for, then the
// manager leaves the list, and only then is the library given back.
MivoWhiteboardManager::~MivoWhiteboardManager() {
  StopRoom();
  {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    // Walks the addresses of the links rather than the managers, so the head of the list and a
    // link in its middle are rewritten by the same assignment.
    for (MivoWhiteboardManager** link = &g_live_managers; *link != nullptr;
         link = &(*link)->live_next_) {
      if (*link == this) {
        *link = live_next_;
        break;
      }
    }
  }
  if (HandlersOnThisThread(this) > 0) {
    // Destroyed from inside one of its own handlers: the room library's
    // code is still on this thread's stack, so it stays loaded.
    mivolog_write(1, MIVOLOG_ERROR, "unnamed", __LINE__,
                  "%s, destroyed inside a room callback, library kept",
                  "~MivoWhiteboardManager");
    return;
  }
  // By now no handler of this manager runs on another thread, since `StopHandlers` waited for
  // those, and none is on this one.
  FreeWhiteboardSDK();
}

void MivoWhiteboardManager::StopRoom() {
  bool registered;
  {
    // The lock is held for the read alone. `Uninit` takes the same non-recursive mutex in
    // `StopHandlers`, and handlers need it to finish.
    std::lock_guard<std::mutex> hold(RegistryMutex());
    registered = accepting_;
  }
  // The room library must not call into a manager that is gone, nor into
  // code that is unloaded. At process exit it is told nothing: its own exit
  // handling may have ended it already (it may end before this library),
  // and the handlers below stop taking its calls all the same.
  if (registered && !mivo_process_exit::ProcessIsExiting()) Uninit();
  // Runs on every path. After an `Uninit` it finds the flag cleared and the handlers gone, and
  // returns without waiting.
  StopHandlers();
}

void MivoWhiteboardManager::StopHandlers() {
  std::unique_lock<std::mutex> hold(RegistryMutex());
  // From here on no new scope can be counted, so the count can only fall while this thread waits.
  accepting_ = false;
  // Handlers this thread is inside cannot end before this call returns, so waiting for zero would
  // never finish. With two running, one of them on this thread, `own` is 1 and the wait ends when
  // the count drops from 2 to 1.
  const int own = HandlersOnThisThread(this);
  handlers_done_.wait(hold, [&] { return running_handlers_ <= own; });
}

// State left by an earlier session is cleared before handlers are admitted, so the first call of
// the new session cannot meet it. False means the library could not be loaded and nothing was
// changed beyond `loaded_`.
bool MivoWhiteboardManager::Init() {
  loaded_ = LoadWhiteboardSDK();
  if (!loaded_) return false;
  refusals_.Reset();
  // A new session: nothing is known of how far its room is.
  RoomDelay().Reset();
  {
    std::lock_guard<std::mutex> hold(probes_mutex_);
    // Callbacks still waiting are dropped without being run, and a late answer to an old probe is
    // no longer recognised.
    probes_.clear();
    probe_order_.clear();
  }
  {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    // Set before `Register`, so a call the room makes while registering or initialising is already
    // let in.
    accepting_ = true;
  }
  Register(true);
  g_mivo_room.mivo_whiteboard_init();
  return true;
}

// Undoes `Init` backwards: no further callbacks, then the end of the running ones, then the room's
// own shutdown. `loaded_` stays true, so the forwarding calls still reach the library afterwards.
void MivoWhiteboardManager::Uninit() {
  if (!loaded_) return;
  Register(false);
  StopHandlers();
  g_mivo_room.mivo_whiteboard_uninit();
}

void MivoWhiteboardManager::SetLogFolder(const std::string& folder) {
  if (!loaded_) return;
  g_mivo_room.mivo_api_logger_set_folder(folder.c_str(), 4, 5242880);
}

uint32_t MivoWhiteboardManager::CreateWhiteboard(
    const mivo_whiteboard_view_model& record) {
  if (!loaded_) return 0;
  mivo_whiteboard_model model = g_mivo_room.mivo_whiteboard_model_make(1);
  if (model == nullptr) return 0;
  char name[sizeof record.name];
  // `record.name` may fill its array without a terminating zero. `strnlen` stops at the array's
  // end, and the temporary string supplies the terminator that `c_str()` needs.
  CopyTextField(name, sizeof name,
                std::string(record.name, strnlen(record.name, sizeof name))
                    .c_str());
  g_mivo_room.mivo_whiteboard_model_set_name(model, name);
  g_mivo_room.mivo_whiteboard_model_set_aspect_ratio(
      model, record.aspect_width, record.aspect_height);
  g_mivo_room.mivo_whiteboard_model_set_content(
      model, BuildContentJson(record).c_str());
  // The model is the room library's from here on.
  return g_mivo_room.mivo_whiteboard_create(model);
}

uint32_t MivoWhiteboardManager::DestroyWhiteboard(uint64_t whiteboard_id) {
  if (!loaded_) return 0;
  return g_mivo_room.mivo_whiteboard_destroy(whiteboard_id);
}

uint32_t MivoWhiteboardManager::GetList() {
  if (!loaded_) return 0;
  return g_mivo_room.mivo_whiteboard_get_list();
}

// Uses a list request as a marker: its answer carries the sequence number under which `answered`
// is kept. The board id plays no part. On false the callback is not kept and will not run.
bool MivoWhiteboardManager::AskAfterLoads(uint64_t,
                                          std::function<void()> answered) {
  if (!loaded_ || !load_poster_) return false;
  // Not under the lock: a room that answers inside the call hands the
  // answer over on its own thread, which asks IsLoadProbe.
  const uint32_t seq = g_mivo_room.mivo_whiteboard_get_list();
  if (seq == 0) return false;
  std::lock_guard<std::mutex> hold(probes_mutex_);
  // Bounds the memory taken by probes that are never answered. The front of the order is the
  // oldest one; its callback is discarded without being run.
  if (probe_order_.size() >= kLoadProbesKept) {
    probes_.erase(probe_order_.front());
    probe_order_.pop_front();
  }
  // The map and the order list change together under the lock, so a waiting number stands in both.
  probes_[seq] = std::move(answered);
  probe_order_.push_back(seq);
  return true;
}

// Only looks: the probe stays in place until `TakeLoadProbe` removes it.
bool MivoWhiteboardManager::IsLoadProbe(uint32_t seq) const {
  std::lock_guard<std::mutex> hold(probes_mutex_);
  return probes_.count(seq) != 0;
}

// Hands a callback out once. For a number that is unknown, already taken or pushed out by newer
// probes the result is an empty function, which the caller must test before calling. Returning it
// instead of running it here keeps the callback outside the lock, so it may ask for another probe.
std::function<void()> MivoWhiteboardManager::TakeLoadProbe(uint32_t seq) {
  std::lock_guard<std::mutex> hold(probes_mutex_);
  auto found = probes_.find(seq);
  if (found == probes_.end()) return {};
  std::function<void()> answered = std::move(found->second);
  probes_.erase(found);
  // The result of `find` is erased untested, which holds only because a number in the map is also
  // in the order list.
  probe_order_.erase(
      std::find(probe_order_.begin(), probe_order_.end(), seq));
  return answered;
}

void MivoWhiteboardManager::SetContent(uint64_t whiteboard_id,
                                       const std::string& text) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_set_content(whiteboard_id, text.c_str());
}

void MivoWhiteboardManager::AppendH5Extra(uint64_t whiteboard_id,
                                          const std::string& text) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_append_h5_extra(whiteboard_id, text.c_str());
}

void MivoWhiteboardManager::ScrollCanvas(uint64_t whiteboard_id, float h,
                                         float v, int step) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_scroll_canvas(whiteboard_id, h, v, step);
}

// True means the load was handed on, not that graphics have arrived. With a poster it may run
// later; without one it runs before this returns.
bool MivoWhiteboardManager::LoadCurrentGraphics(uint64_t whiteboard_id,
                                                float h, float v) {
  if (!loaded_) return false;
  auto load = [this, whiteboard_id, h, v] {
    // Tested again because a posted load can run after the state seen above has changed. It also
    // captures `this`, so the poster must not run it once the manager is gone.
    if (loaded_) {
      g_mivo_room.mivo_whiteboard_load_current_graphics(whiteboard_id, h, v);
    }
  };
  if (load_poster_) {
    load_poster_(whiteboard_id, std::move(load));
  } else {
    load();
  }
  return true;
}

void MivoWhiteboardManager::SetSize(uint64_t whiteboard_id, float width,
                                    float height) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_set_size(whiteboard_id, SaturatedTrunc(width),
                                       SaturatedTrunc(height));
}

void MivoWhiteboardManager::SetViewportSize(uint64_t whiteboard_id,
                                            float width, float height) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_set_viewport_size(
      whiteboard_id, SaturatedTrunc(width), SaturatedTrunc(height));
}

uint64_t MivoWhiteboardManager::CanvasBeginDraw(uint64_t whiteboard_id,
                                                MivoGraphicType type,
                                                const Gdiplus::PointF& point) {
  if (!loaded_) return 0;
  // The start point goes through `SaturatedTrunc`, while the path, line, rectangle and ellipse
  // calls that follow pass their coordinates on as they are.
  return g_mivo_room.mivo_whiteboard_canvas_begin_draw(
      whiteboard_id, type, SaturatedTrunc(point.X), SaturatedTrunc(point.Y));
}

void MivoWhiteboardManager::CanvasDrawPath(uint64_t whiteboard_id,
                                           const Gdiplus::PointF& point) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_draw_path(whiteboard_id, point.X, point.Y);
}

void MivoWhiteboardManager::CanvasDrawLine(uint64_t whiteboard_id,
                                           const Gdiplus::PointF& point) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_draw_line(whiteboard_id, point.X, point.Y);
}

void MivoWhiteboardManager::CanvasDrawRect(uint64_t whiteboard_id,
                                           const Gdiplus::PointF& point) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_draw_rect(whiteboard_id, point.X, point.Y);
}

void MivoWhiteboardManager::CanvasDrawEllipse(uint64_t whiteboard_id,
                                              const Gdiplus::PointF& point) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_draw_ellipse(whiteboard_id, point.X,
                                                  point.Y);
}

void MivoWhiteboardManager::CanvasDrawText(uint64_t whiteboard_id,
                                           const std::string& text) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_draw_text(whiteboard_id, text.c_str());
}

bool MivoWhiteboardManager::CanvasEditText(uint64_t whiteboard_id,
                                           uint64_t graphic_id,
                                           const std::string& text) {
  if (!loaded_) return false;
  return g_mivo_room.mivo_whiteboard_canvas_edit_text(
             whiteboard_id, graphic_id, text.c_str()) != 0;
}

void MivoWhiteboardManager::CanvasEndDraw(uint64_t whiteboard_id) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_end_draw(whiteboard_id);
}

void MivoWhiteboardManager::CanvasBeginUpdate(uint64_t whiteboard_id) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_begin_update(whiteboard_id);
}

void MivoWhiteboardManager::CanvasEndUpdate(uint64_t whiteboard_id) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_end_update(whiteboard_id);
}

bool MivoWhiteboardManager::CanvasMoveItem(uint64_t whiteboard_id,
                                           uint64_t graphic_id,
                                           const Gdiplus::PointF& position) {
  if (!loaded_) return false;
  return g_mivo_room.mivo_whiteboard_canvas_move_item(
             whiteboard_id, graphic_id, SaturatedTrunc(position.X),
             SaturatedTrunc(position.Y)) != 0;
}

bool MivoWhiteboardManager::CanvasMoveItems(
    uint64_t whiteboard_id, const std::vector<MivoMoveEntry>& entries) {
  if (!loaded_) return false;
  // Nothing to move counts as success and makes no room call, though only once the library is
  // loaded.
  if (entries.empty()) return true;
  // A single entry takes the single-item call, where its position passes through `SaturatedTrunc`;
  // two or more go out as one array without that step.
  if (entries.size() == 1) {
    return CanvasMoveItem(whiteboard_id, entries[0].graphic_id,
                          Gdiplus::PointF(entries[0].x, entries[0].y));
  }
  std::vector<mivo_whiteboard_move_entry> moves(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    moves[i].graphic_id = entries[i].graphic_id;
    moves[i].x = entries[i].x;
    moves[i].y = entries[i].y;
  }
  return g_mivo_room.mivo_whiteboard_canvas_move_items(
             whiteboard_id, moves.data(),
             static_cast<uint32_t>(moves.size())) != 0;
}

bool MivoWhiteboardManager::CanvasDeleteItem(uint64_t whiteboard_id,
                                             uint64_t graphic_id) {
  if (!loaded_) return false;
  return g_mivo_room.mivo_whiteboard_canvas_delete_item(whiteboard_id,
                                                        graphic_id) != 0;
}

bool MivoWhiteboardManager::CanvasDeleteItems(
    uint64_t whiteboard_id, const std::vector<uint64_t>& graphic_ids) {
  if (!loaded_) return false;
  // As with moves, an empty list succeeds without a call and a single id uses the single-item
  // call.
  if (graphic_ids.empty()) return true;
  if (graphic_ids.size() == 1) {
    return CanvasDeleteItem(whiteboard_id, graphic_ids[0]);
  }
  return g_mivo_room.mivo_whiteboard_canvas_delete_items(
             whiteboard_id, graphic_ids.data(),
             static_cast<uint32_t>(graphic_ids.size())) != 0;
}

void MivoWhiteboardManager::CanvasClear(uint64_t whiteboard_id) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_clear(whiteboard_id);
}

void MivoWhiteboardManager::CanvasUndo(uint64_t whiteboard_id) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_undo(whiteboard_id);
}

void MivoWhiteboardManager::CanvasRedo(uint64_t whiteboard_id) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_canvas_redo(whiteboard_id);
}

// 0 is also the answer while the library is not loaded, so a caller cannot tell that case from a
// stored 0.
uint32_t MivoWhiteboardManager::SettingsGetGraphicColor(int tool_type) {
  if (!loaded_) return 0;
  return g_mivo_room.mivo_whiteboard_settings_get_graphic_color(
      ToolTypeToGraphicType(tool_type));
}

uint32_t MivoWhiteboardManager::SettingsGetGraphicSize(int tool_type) {
  if (!loaded_) return 0;
  return g_mivo_room.mivo_whiteboard_settings_get_graphic_size(
      ToolTypeToGraphicType(tool_type));
}

void MivoWhiteboardManager::SettingsSetGraphicColor(int tool_type,
                                                    uint32_t color) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_settings_set_graphic_color(
      ToolTypeToGraphicType(tool_type), color);
}

void MivoWhiteboardManager::SettingsSetGraphicSize(int tool_type,
                                                   uint32_t size) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_settings_set_graphic_size(
      ToolTypeToGraphicType(tool_type), size);
}

// Bold and italic are read and written for the text graphic alone, which is why these four calls
// take no tool type.
bool MivoWhiteboardManager::SettingsGetGraphicBold() {
  if (!loaded_) return false;
  return g_mivo_room.mivo_whiteboard_settings_get_graphic_bold(MIVO_GRAPHIC_TEXT);
}

bool MivoWhiteboardManager::SettingsGetGraphicItalic() {
  if (!loaded_) return false;
  return g_mivo_room.mivo_whiteboard_settings_get_graphic_italic(
      MIVO_GRAPHIC_TEXT);
}

void MivoWhiteboardManager::SettingsSetGraphicBold(bool bold) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_settings_set_graphic_bold(MIVO_GRAPHIC_TEXT, bold);
}

void MivoWhiteboardManager::SettingsSetGraphicItalic(bool italic) {
  if (!loaded_) return;
  g_mivo_room.mivo_whiteboard_settings_set_graphic_italic(MIVO_GRAPHIC_TEXT,
                                                          italic);
}

// Does not test `loaded_`: the caller must hold a model from the loaded library. All checks on the
// model come before the factory call, so a refused model never creates a module. `handler` names
// the caller in the refusal.
std::shared_ptr<MivoModule> MivoWhiteboardManager::BuildModule(
    mivo_whiteboard_model model, const char* handler) {
  const uint64_t id = g_mivo_room.mivo_whiteboard_model_get_id(model);
  // Id 0 is how a failed creation is told; no board has it.
  if (id == 0) {
    refusals_.Refuse(RoomRefusal::kZeroId, handler, 0);
    return nullptr;
  }
  mivo_whiteboard_view_model record;
  RoomRefusal refused = RoomRefusal::kCount;
  if (!ReadViewModel(model, &record, &refused)) {
    refusals_.Refuse(refused, handler, id);
    return nullptr;
  }
  // An output the call leaves unwritten stays at 0.
  float h = 0, v = 0;
  int step = 0;
  g_mivo_room.mivo_whiteboard_model_get_scroll_percent(model, &h, &v, &step);
  // One percentage out of range refuses the whole model; the value is not clamped.
  if (!RoomValueInRange(h, kMaxRoomScrollPercent) ||
      !RoomValueInRange(v, kMaxRoomScrollPercent)) {
    refusals_.Refuse(RoomRefusal::kScrollPercent, handler, id);
    return nullptr;
  }
  const char* extra = g_mivo_room.mivo_whiteboard_model_get_h5_extra(model);
  if (!RoomTextFits(extra, kMaxRoomExtraBytes)) {
    refusals_.Refuse(RoomRefusal::kExtraLength, handler, id);
    return nullptr;
  }
  std::shared_ptr<MivoModule> module = factory_(id, record);
  // A factory that returns null is only logged here and does not go through `refusals_`, since the
  // model itself passed the checks.
  if (!module) {
    mivolog_write(1, MIVOLOG_WARN, "QueueRunner", __LINE__,
                  "%s, no module for whiteboard %llu, mode %d, file type %d",
                  "BuildModule", static_cast<unsigned long long>(id),
                  record.mode, record.file_type);
    return nullptr;
  }
  // Scroll position and extra text are not in the record given to the factory, so they are set
  // before the module is handed out.
  module->SetScrollState(h, v, step);
  // The pointer was obtained before the factory ran and is read again here, so the model has to
  // stay alive until this point. A null becomes an empty string.
  module->SetH5Extra(extra != nullptr ? extra : "");
  return module;
}

}  // namespace MIVO
