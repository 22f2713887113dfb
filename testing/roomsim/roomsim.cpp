// roomsim: the in-memory room library. One process-wide state under one
// mutex; callbacks run on the delivery threads outside it, each reading its
// handler and context when it runs, so a handler unregistered before an
// event runs is not called.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "testing/roomsim/event_ring.h"
#include "testing/roomsim/roomsim_control.h"
#include "whiteboard/api/mivo_room_library.h"

// The opaque handles of the interface are these records. Handles given to
// a callback are snapshots owned by the event, never changed while it runs.
struct mivo_room_model {
  uint64_t id = 0;
  int mode = 0;
  std::string name;
  int aspect_width = 0;
  int aspect_height = 0;
  std::string content;
  std::string h5_extra;
  float h = 0;
  float v = 0;
  int step = 0;
  uint64_t create_time = 0;
};

struct mivo_room_item {
  uint64_t id = 0;
  int type = 0;
  int32_t size = 0;
  uint32_t color = 0;
  float pos[2] = {0, 0};
  uint64_t zorder = 0;
  std::vector<float> points;
  std::string text;
  bool bold = false;
  bool italic = false;
  bool finished = true;
  uint64_t timeout = 0;
  std::string operator_id;
  std::string operator_name;
};

namespace {

using Model = mivo_room_model;
using Item = mivo_room_item;

constexpr uint64_t kFirstWhiteboardId = 1001;
constexpr int kErrorUnchanged = 10001001;  // scroll to the current position
constexpr int kErrorNoWhiteboard = 10001002;
const char kLocalOperator[] = "local";

struct Board {
  Model model;
  // Items in room units: the units of the first width this client told
  // (before it told one, as given). Reports carry them scaled to the width
  // told last, as a zoomed client draws and expects them. An item may be
  // shared with queued reports (and boards copied from this one): it is
  // changed only through Writable. The map's nodes come from a pool of
  // the board's own, where nodes made one after another lie side by side:
  // a load walks them all, which scattered nodes would make slow.
  std::pmr::unsynchronized_pool_resource node_pool;
  std::pmr::map<uint64_t, std::shared_ptr<Item>> items{&node_pool};
  uint64_t drawing = 0;            // item this client is drawing
  std::vector<Item> undo;          // items this client finished, newest last
  std::vector<Item> redo;
  std::vector<uint64_t> remote_undo;  // items the other participant drew
  std::vector<Item> remote_redo;
  int width = 0, height = 0, viewport_width = 0, viewport_height = 0;
  int unit_width = 0;  // the first width told: one room unit per pixel

  // Client pixels per room unit now.
  double Scale() const {
    return unit_width > 0 && width > 0
               ? static_cast<double>(width) / unit_width
               : 1.0;
  }
  // A point the client sent, in room units.
  float ToRoom(double v) const { return static_cast<float>(v / Scale()); }
};

struct ToolSettings {
  uint32_t size = 2;
  uint32_t color = 0xff000000;
  bool bold = false;
  bool italic = false;
};

struct Registrations {
  mivo_whiteboard_init_callback init = nullptr;
  void* init_ctx = nullptr;
  mivo_whiteboard_get_list_callback get_list = nullptr;
  void* get_list_ctx = nullptr;
  mivo_whiteboard_create_callback create = nullptr;
  void* create_ctx = nullptr;
  mivo_whiteboard_added_notify added = nullptr;
  void* added_ctx = nullptr;
  mivo_whiteboard_destroy_callback destroy = nullptr;
  void* destroy_ctx = nullptr;
  mivo_whiteboard_removed_notify removed = nullptr;
  void* removed_ctx = nullptr;
  mivo_whiteboard_scroll_canvas_callback scroll = nullptr;
  void* scroll_ctx = nullptr;
  mivo_whiteboard_canvas_scrolled_notify scrolled = nullptr;
  void* scrolled_ctx = nullptr;
  mivo_whiteboard_result_callback set_content = nullptr;
  void* set_content_ctx = nullptr;
  mivo_whiteboard_text_notify content_changed = nullptr;
  void* content_changed_ctx = nullptr;
  mivo_whiteboard_result_callback append_extra = nullptr;
  void* append_extra_ctx = nullptr;
  mivo_whiteboard_text_notify extra_appended = nullptr;
  void* extra_appended_ctx = nullptr;
  mivo_whiteboard_draw_path_notify draw_path = nullptr;
  mivo_whiteboard_draw_text_notify draw_text = nullptr;
  mivo_whiteboard_draw_shape_notify draw_line = nullptr;
  mivo_whiteboard_draw_shape_notify draw_rect = nullptr;
  mivo_whiteboard_draw_shape_notify draw_ellipse = nullptr;
  mivo_whiteboard_draw_laser_notify draw_laser = nullptr;
  void* draw_ctx = nullptr;
  mivo_whiteboard_item_deleted_notify item_deleted = nullptr;
  void* item_deleted_ctx = nullptr;
  mivo_whiteboard_cleared_notify cleared = nullptr;
  void* cleared_ctx = nullptr;
  mivo_whiteboard_item_zorder_changed_notify zorder = nullptr;
  void* zorder_ctx = nullptr;
};

// One JSON object of the call log.
class LogEntry {
 public:
  explicit LogEntry(const char* fn) { Str("fn", fn); }
  LogEntry& Str(const char* key, const char* value) {
    Key(key);
    text_ += '"';
    for (const char* p = value != nullptr ? value : ""; *p != 0; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        text_ += '\\';
        text_ += *p;
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        text_ += escaped;
      } else {
        text_ += *p;
      }
    }
    text_ += '"';
    return *this;
  }
  LogEntry& U(const char* key, uint64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  LogEntry& I(const char* key, int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  LogEntry& F(const char* key, double value) {
    Key(key);
    char number[32];
    std::snprintf(number, sizeof number, "%.9g", value);
    text_ += number;
    return *this;
  }
  LogEntry& B(const char* key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
  }
  std::string Finish() const { return text_ + "}"; }

 private:
  void Key(const char* key) {
    text_ += text_.empty() ? "{" : ",";
    text_ += '"';
    text_ += key;
    text_ += "\":";
  }
  std::string text_;
};

// The report of one item: the item as it stood when the report was queued
// (shared, never changed: see Writable) and, for a path, the count its
// notification claims when a test asked it to overstate.
struct DrawReport {
  std::shared_ptr<const Item> item;
  bool overstated = false;
  uint32_t claimed = 0;
};

// Draw reports of one board queued together (a load's, or one change's),
// each delivered as an event of its own. A delivery thread touches only the
// report it delivers.
struct DrawBatch {
  uint64_t wb = 0;
  bool null_arrays = false;
  std::vector<DrawReport> reports;
};

// One entry of the delivery queue: a task, or report `index` of a batch.
// A load queues one entry per item without allocating for each, and its
// reports interleave with other events and spread over the delivery
// threads as separately queued events do.
class Event {
 public:
  Event() = default;
  // `kind` names what the event reports, for roomsim_stall_next ("" for
  // results and notifications no test stalls).
  Event(std::function<void()> task, const char* kind)
      : task_(std::move(task)), kind_(kind) {}
  Event(std::shared_ptr<DrawBatch> batch, size_t index)
      : batch_(std::move(batch)), index_(index), kind_("draw") {}

  // On a delivery thread. `scratch` is that thread's own item, reused for
  // the copy a draw report is scaled in.
  void Run(Item* scratch);
  const char* kind() const { return kind_; }
  // When it may be delivered (roomsim_set_delay_ms); the epoch for at once.
  std::chrono::steady_clock::time_point due() const { return due_; }
  bool delayed() const {
    return due_ != std::chrono::steady_clock::time_point();
  }
  void set_due(std::chrono::steady_clock::time_point due) { due_ = due; }

 private:
  std::function<void()> task_;
  std::shared_ptr<DrawBatch> batch_;
  size_t index_ = 0;
  const char* kind_ = "";
  std::chrono::steady_clock::time_point due_;
};

class Sim {
 public:
  // ---- state, under mutex_ ----
  std::mutex mutex_;
  std::map<uint64_t, Board> boards_;
  std::map<int, ToolSettings> settings_;
  Registrations regs_;
  uint64_t next_board_ = kFirstWhiteboardId;
  uint64_t next_item_ = 1;
  uint64_t next_zorder_ = 1;
  uint32_t next_seq_ = 1;
  uint32_t last_seq_ = 0;
  bool per_function_ = false;
  std::map<std::string, uint32_t> next_seq_of_;  // fn -> its next sequence
  std::map<std::string, int> refuse_;           // fn -> calls to refuse
  std::map<std::string, int> lose_;             // fn -> calls to lose
  // The sequences of the canvas changes (delete, move, edit), counted
  // apart from the requests' so that those keep their numbers.
  uint32_t next_change_seq_ = 1;
  // fn -> calls still to serve before each later refusal.
  std::map<std::string, std::vector<uint32_t>> refuse_nth_;
  std::map<std::string, std::deque<uint32_t>> answer_seq_;  // fn -> seqs
  std::map<std::string, std::deque<int>> fail_;  // fn -> errors to report
  bool null_arrays_ = false;
  // what ("path", "list") -> counts the next notifications claim.
  std::map<std::string, std::deque<uint32_t>> overstate_;
  std::deque<uint64_t> given_item_ids_;  // for the next new items
  std::vector<std::string> log_;
  std::string color_string_;
  std::atomic<uint64_t> getter_calls_{0};
  std::atomic<uint64_t> delivered_{0};

  // ---- delivery ----
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  roomsim::EventRing<Event> queue_;
  // While hold_ is on, events wait in held_; they survive uninit (a room
  // answering late) and are queued once released while running.
  bool hold_ = false;
  roomsim::EventRing<Event> held_;
  // roomsim_set_delay_ms: how long each event waits, from when it was
  // queued, before it is delivered.
  std::chrono::milliseconds delay_{0};
  int busy_ = 0;
  // roomsim_stall_next: the kind of event the next delivery thread to take
  // one waits with ("" for none), the events waiting so and not released
  // yet (counted in busy_ too) and the releases so far.
  std::string stall_kind_;
  int stalled_ = 0;
  uint64_t stall_releases_ = 0;
  bool running_ = false;
  int mode_ = ROOMSIM_DELIVERY_ONE_THREAD;
  int active_mode_ = ROOMSIM_DELIVERY_ONE_THREAD;
  uint64_t generation_ = 0;  // of the running delivery threads
  std::vector<std::thread> threads_;
  std::vector<std::thread> retired_;  // stopped from one of their own

  ~Sim() {
    Stop();
    JoinRetired();
  }

  static bool OnDeliveryThread();

  void Log(const LogEntry& entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.push_back(entry.Finish());
  }

  // True (and the request used up) when the next call of `fn` is refused.
  // With ROOMSIM_REFUSE_CREATE set (a process started by a test), every
  // creation is refused.
  bool Refuse(const char* fn) {
    if (std::strcmp(fn, "mivo_whiteboard_create") == 0 &&
        std::getenv("ROOMSIM_REFUSE_CREATE") != nullptr) {
      return true;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    bool refused = false;
    auto nth = refuse_nth_.find(fn);
    if (nth != refuse_nth_.end()) {
      std::vector<uint32_t>& counts = nth->second;
      for (uint32_t& count : counts) refused |= --count == 0;
      counts.erase(std::remove(counts.begin(), counts.end(), 0u),
                   counts.end());
      if (counts.empty()) refuse_nth_.erase(nth);
    }
    auto it = refuse_.find(fn);
    if (refused || it == refuse_.end()) return refused;
    if (--it->second == 0) refuse_.erase(it);
    return true;
  }
  // True (and the request used up) when the next call of `fn` is to be
  // taken and then lost on its way (roomsim_lose_next).
  bool Lose(const char* fn) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = lose_.find(fn);
    if (it == lose_.end()) return false;
    if (--it->second == 0) lose_.erase(it);
    return true;
  }
  // The sequence a canvas change the room takes returns: never 0.
  uint32_t NextChangeSeq() {
    std::lock_guard<std::mutex> hold(mutex_);
    const uint32_t seq = next_change_seq_++;
    if (next_change_seq_ == 0) next_change_seq_ = 1;
    return seq;
  }
  // The sequence the result of this call of `fn` carries: an injected one,
  // else `own`. Under mutex_.
  uint32_t AnswerSeqFor(const char* fn, uint32_t own) {
    auto it = answer_seq_.find(fn);
    if (it == answer_seq_.end()) return own;
    const uint32_t seq = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) answer_seq_.erase(it);
    return seq;
  }
  // The error of this result of `fn`: an injected one, else `normal`.
  int ErrorFor(const char* fn, int normal) {
    auto it = fail_.find(fn);
    if (it == fail_.end()) return normal;
    int error = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) fail_.erase(it);
    return error;
  }
  // The count the next notification of `what` claims, when one was asked.
  bool TakeOverstatedLocked(const char* what, uint32_t* count) {
    if (overstate_.empty()) return false;  // cheap for each item of a load
    auto it = overstate_.find(what);
    if (it == overstate_.end()) return false;
    *count = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) overstate_.erase(it);
    return true;
  }
  // The sequence a call of `fn` returns: one count for all functions, or,
  // when numbered per function, a count of `fn`'s own.
  uint32_t NextSeqLocked(const char* fn) {
    uint32_t& next = per_function_ ? next_seq_of_[fn] : next_seq_;
    if (next == 0) next = 1;
    const uint32_t seq = next++;
    if (next == 0) next = 1;
    last_seq_ = seq;
    return seq;
  }

  // Queues an event; false (event dropped) while not running. In sync
  // delivery, returns once it was delivered.
  bool Post(std::function<void()> task, const char* kind = "") {
    return Enqueue(
        1,
        [&task, kind](roomsim::EventRing<Event>* to,
                      std::chrono::steady_clock::time_point due) {
          Event event(std::move(task), kind);
          event.set_due(due);
          to->PushBack(std::move(event));
        },
        true);
  }
  // Queues each report of `batch` as an event of its own, in order, all
  // under one lock; as Post otherwise.
  bool PostDraws(const std::shared_ptr<DrawBatch>& batch) {
    return EnqueueDraws(batch, true);
  }
  // As PostDraws, from a caller that holds mutex_ (taken before
  // queue_mutex_, never after), which calls WakeAfterLocked once it let go:
  // only then are the delivery threads woken (woken before, one would at
  // once block on mutex_), and in sync delivery it waits there.
  void PostDrawsLocked(const std::shared_ptr<DrawBatch>& batch) {
    EnqueueDraws(batch, false);
  }
  void WakeAfterLocked() {
    queue_changed_.notify_all();
    WaitIfSync();
  }

  bool EnqueueDraws(const std::shared_ptr<DrawBatch>& batch, bool wake) {
    const size_t count = batch->reports.size();
    return Enqueue(
        count,
        [&batch, count](roomsim::EventRing<Event>* to,
                        std::chrono::steady_clock::time_point due) {
          for (size_t i = 0; i < count; ++i) {
            Event event(batch, i);
            event.set_due(due);
            to->PushBack(std::move(event));
          }
        },
        wake);
  }
  // Under queue_mutex_, `push` adds `count` events to the ring they go to,
  // each due at the time it is given.
  // With `wake` the delivery threads are woken and, in sync delivery, waited
  // for.
  template <class Push>
  bool Enqueue(size_t count, Push push, bool wake) {
    bool wait = false;
    {
      std::lock_guard<std::mutex> hold(queue_mutex_);
      if (!running_) return false;
      const auto due = delay_.count() == 0
                           ? std::chrono::steady_clock::time_point()
                           : std::chrono::steady_clock::now() + delay_;
      if (hold_) {
        held_.Reserve(count);
        push(&held_, due);
        return true;
      }
      queue_.Reserve(count);
      push(&queue_, due);
      wait = active_mode_ == ROOMSIM_DELIVERY_SYNC;
    }
    if (!wake) return true;
    queue_changed_.notify_all();
    if (wait) WaitIdle();
    return true;
  }
  void WaitIfSync() {
    bool sync;
    {
      std::lock_guard<std::mutex> hold(queue_mutex_);
      sync = running_ && active_mode_ == ROOMSIM_DELIVERY_SYNC;
    }
    if (sync) WaitIdle();
  }

  void WaitIdle() {
    if (OnDeliveryThread()) return;
    std::unique_lock<std::mutex> hold(queue_mutex_);
    queue_changed_.wait(hold, [&] {
      return !running_ || (queue_.empty() && busy_ == stalled_);
    });
  }

  void Start() {
    JoinRetiredUnlessOwn();
    std::lock_guard<std::mutex> hold(queue_mutex_);
    if (running_) return;
    running_ = true;
    active_mode_ = mode_;
    ++generation_;
    if (!hold_) ReleaseHeldLocked();
    int count = mode_ == ROOMSIM_DELIVERY_TWO_THREADS ? 2 : 1;
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, generation = generation_] {
        DeliveryLoop(generation);
      });
    }
  }

  // Stops the delivery threads and drops queued events. From a delivery
  // thread the threads are only told to end; they are joined later.
  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(queue_mutex_);
      running_ = false;
      queue_.Clear();
      threads.swap(threads_);
    }
    queue_changed_.notify_all();
    if (OnDeliveryThread()) {
      std::lock_guard<std::mutex> hold(queue_mutex_);
      for (std::thread& t : threads) retired_.push_back(std::move(t));
      return;
    }
    for (std::thread& t : threads) t.join();
    JoinRetiredUnlessOwn();
  }

  // Under queue_mutex_, while running: the held events go out in order.
  void ReleaseHeldLocked() { held_.MoveAllTo(&queue_); }

  void JoinRetiredUnlessOwn() {
    if (OnDeliveryThread()) return;
    JoinRetired();
  }
  void JoinRetired() {
    std::vector<std::thread> retired;
    {
      std::lock_guard<std::mutex> hold(queue_mutex_);
      retired.swap(retired_);
    }
    for (std::thread& t : retired) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // unloading from inside a callback
      } else {
        t.join();
      }
    }
  }

  void DeliveryLoop(uint64_t generation);

  // ---- helpers used by the interface, under mutex_ ----
  Board* FindBoard(uint64_t id) {
    auto it = boards_.find(id);
    return it == boards_.end() ? nullptr : &it->second;
  }
  ToolSettings& Settings(int type) { return settings_[type]; }
};

// Made on first use and deleted when the library is unloaded.
std::atomic<Sim*> g_sim{nullptr};
std::once_flag g_sim_once;

// The process that made the simulator: a child forked from it has none of
// its delivery threads, and leaves it alone at exit.
pid_t g_sim_process = 0;

Sim& sim() {
  std::call_once(g_sim_once, [] {
    g_sim_process = getpid();
    g_sim = new Sim();
  });
  return *g_sim;
}

thread_local bool t_delivery_thread = false;

bool Sim::OnDeliveryThread() { return t_delivery_thread; }

void Sim::DeliveryLoop(uint64_t generation) {
  t_delivery_thread = true;
  Item scratch;  // draw reports are scaled in it, its room reused
  std::unique_lock<std::mutex> hold(queue_mutex_);
  for (;;) {
    queue_changed_.wait(hold, [&] {
      return !running_ || generation_ != generation || !queue_.empty();
    });
    if (!running_ || generation_ != generation) break;
    Event event = queue_.PopFront();
    ++busy_;
    // Delayed events are queued in the order they fall due: each waits out
    // only what is left of its own delay, so a run of them overlaps. An
    // event without a delay does not wait at all: even a wait whose time
    // has passed lets go of the lock and sleeps in the kernel, a wake-up
    // per event that a load of many items would measure.
    if (event.delayed()) {
      queue_changed_.wait_until(hold, event.due(), [&] {
        return !running_ || generation_ != generation;
      });
      if (!running_ || generation_ != generation) {
        --busy_;
        break;
      }
    }
    if (!stall_kind_.empty() && stall_kind_ == event.kind()) {
      // Held up on this thread, as a room thread may be, while the others
      // go on with the events behind it; dropped when delivery stops.
      stall_kind_.clear();
      ++stalled_;
      queue_changed_.notify_all();
      const uint64_t releases = stall_releases_;
      queue_changed_.wait(hold, [&] {
        return stall_releases_ != releases || !running_ ||
               generation_ != generation;
      });
      // A release counted it out already: it is busy as any event now.
      if (stall_releases_ == releases) --stalled_;
      if (!running_ || generation_ != generation) {
        --busy_;
        break;
      }
    }
    hold.unlock();
    event.Run(&scratch);
    delivered_.fetch_add(1);
    event = Event();
    hold.lock();
    --busy_;
    queue_changed_.notify_all();
  }
  queue_changed_.notify_all();
}

// Library unload: no delivery thread may outlive the code it runs.
// The threads are stopped before the simulator goes: an event they are
// delivering meanwhile still reaches it through sim().
__attribute__((destructor)) void StopAtUnload() {
  if (g_sim_process != 0 && g_sim_process != getpid()) return;
  if (Sim* running = g_sim.load()) {
    running->Stop();
    running->JoinRetired();
  }
  delete g_sim.exchange(nullptr);
}

// ---- events: each reads its handler when it runs ----

template <class Read>
auto Handler(Read read) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  return read(sim().regs_);
}

// The item in `slot`, to be changed: made the board's own copy first while
// anything else (a queued report, a copied board) shares it, as reports
// hold items as they stood. Under mutex_: a use count of 1 read under it
// stays 1, as new owners come only from the boards, under mutex_; and every
// read of an item is made under mutex_ (DeliverDraw copies it there).
Item& Writable(std::shared_ptr<Item>& slot) {
  if (slot.use_count() > 1) slot = std::make_shared<Item>(*slot);
  return *slot;
}

// A batch for `count` reports of board `wb`, told as the room tells them
// now. Under mutex_.
std::shared_ptr<DrawBatch> NewDrawBatchLocked(uint64_t wb, size_t count) {
  auto batch = std::make_shared<DrawBatch>();
  batch->wb = wb;
  batch->null_arrays = sim().null_arrays_;
  batch->reports.reserve(count);
  return batch;
}

// Adds the report of `item` as it stands: shared, not copied. Under mutex_.
void AddDrawReportLocked(DrawBatch* batch, const std::shared_ptr<Item>& item) {
  DrawReport report;
  report.item = item;
  report.overstated = !sim().overstate_.empty() && item->type == 1 &&
                      sim().TakeOverstatedLocked("path", &report.claimed);
  batch->reports.push_back(std::move(report));
}

// The report of `item` of board `wb` alone. Under mutex_.
std::shared_ptr<DrawBatch> DrawReportLocked(uint64_t wb,
                                            const std::shared_ptr<Item>& item) {
  std::shared_ptr<DrawBatch> batch = NewDrawBatchLocked(wb, 1);
  AddDrawReportLocked(batch.get(), item);
  return batch;
}

// Delivers report `index` of `batch`: the item (room units) in the units of
// the size the client has told when the report goes out, as a room that
// keeps one board for clients of every zoom converts for each. It is
// scaled in `scratch`, a copy on this delivery thread, never in the shared
// item.
void DeliverDraw(DrawBatch& batch, size_t index, Item* scratch) {
  DrawReport& report = batch.reports[index];
  Registrations r;
  double scale = 1.0;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    r = sim().regs_;
    if (const Board* board = sim().FindBoard(batch.wb)) scale = board->Scale();
    *scratch = *report.item;
    report.item.reset();  // the board may change it in place again
  }
  if (scale != 1.0) {
    for (float& v : scratch->points) v = static_cast<float>(v * scale);
    for (float& v : scratch->pos) v = static_cast<float>(v * scale);
  }
  const uint64_t wb = batch.wb;
  const bool null_arrays = batch.null_arrays;
  Item* it = scratch;
  const float* pts = null_arrays ? nullptr : it->points.data();
  static const float kOrigin[2] = {0, 0};
  const float* first = pts == nullptr ? nullptr
                       : it->points.size() >= 2 ? pts : kOrigin;
  const float* second = pts == nullptr ? nullptr
                        : it->points.size() >= 4 ? pts + 2 : first;
  const char* text = null_arrays ? nullptr : it->text.c_str();
  uint32_t count = static_cast<uint32_t>(it->points.size() / 2);
  if (report.overstated) count = report.claimed;
  switch (it->type) {
    case 1:
      if (r.draw_path) r.draw_path(wb, it->id, it, pts, count, r.draw_ctx);
      break;
    case 2:
      if (r.draw_text) r.draw_text(wb, it->id, it, first, text, r.draw_ctx);
      break;
    case 4:
      if (r.draw_line) r.draw_line(wb, it->id, it, first, second, r.draw_ctx);
      break;
    case 8:
      if (r.draw_rect) r.draw_rect(wb, it->id, it, first, second, r.draw_ctx);
      break;
    case 16:
      if (r.draw_ellipse)
        r.draw_ellipse(wb, it->id, it, first, second, r.draw_ctx);
      break;
    case 128:
      if (r.draw_laser) r.draw_laser(wb, it->id, it, first, r.draw_ctx);
      break;
    default:
      break;
  }
}

void Event::Run(Item* scratch) {
  if (batch_ != nullptr) {
    DeliverDraw(*batch_, index_, scratch);
  } else if (task_) {
    task_();
  }
}

void PostItemDeleted(uint64_t wb, uint64_t gid, const std::string& op,
                     bool local) {
  sim().Post(
      [wb, gid, op, local] {
        auto r = Handler([](const Registrations& regs) {
          return std::make_pair(regs.item_deleted, regs.item_deleted_ctx);
        });
        if (r.first) r.first(wb, gid, op.c_str(), local, r.second);
      },
      "delete");
}

void PostCleared(uint64_t wb, const std::string& op, bool local) {
  sim().Post(
      [wb, op, local] {
        auto r = Handler([](const Registrations& regs) {
          return std::make_pair(regs.cleared, regs.cleared_ctx);
        });
        if (r.first) r.first(wb, op.c_str(), local, r.second);
      },
      "clear");
}

void PostResult(mivo_whiteboard_result_callback Registrations::*cb,
                void* Registrations::*ctx, uint32_t seq, int error,
                uint64_t wb) {
  sim().Post([cb, ctx, seq, error, wb] {
    auto r = Handler([cb, ctx](const Registrations& regs) {
      return std::make_pair(regs.*cb, regs.*ctx);
    });
    if (r.first) r.first(seq, error, wb, r.second);
  });
}

void PostText(mivo_whiteboard_text_notify Registrations::*cb,
              void* Registrations::*ctx, uint64_t wb, const std::string& text) {
  bool null_arrays;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    null_arrays = sim().null_arrays_;
  }
  sim().Post([cb, ctx, wb, text, null_arrays] {
    auto r = Handler([cb, ctx](const Registrations& regs) {
      return std::make_pair(regs.*cb, regs.*ctx);
    });
    if (r.first) r.first(wb, null_arrays ? nullptr : text.c_str(), r.second);
  });
}

// The slot of the item this client is drawing on `board`, or null.
std::shared_ptr<Item>* DrawingItem(Board* board) {
  if (board == nullptr || board->drawing == 0) return nullptr;
  auto it = board->items.find(board->drawing);
  return it == board->items.end() ? nullptr : &it->second;
}

// Sets the end point of a line, rectangle or ellipse being drawn.
void DrawShape(const char* fn, uint64_t wb, float x, float y) {
  sim().Log(LogEntry(fn).U("wb", wb).F("x", x).F("y", y));
  std::shared_ptr<DrawBatch> report;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    std::shared_ptr<Item>* slot = DrawingItem(board);
    if (slot == nullptr) return;
    Item& item = Writable(*slot);
    item.points.resize(2);
    item.points.push_back(board->ToRoom(x));
    item.points.push_back(board->ToRoom(y));
    report = DrawReportLocked(wb, *slot);
  }
  sim().PostDraws(report);
}

void LogRegistration(const char* fn, bool set) {
  sim().Log(LogEntry(fn).B("registered", set));
}

#define ROOMSIM_REGISTER(fn, field, type)                \
  void fn(type cb, void* ctx) {                          \
    {                                                    \
      std::lock_guard<std::mutex> hold(sim().mutex_);    \
      sim().regs_.field = cb;                            \
      sim().regs_.field##_ctx = ctx;                     \
    }                                                    \
    LogRegistration(#fn, cb != nullptr);                 \
  }

uint64_t CountGetter() { return sim().getter_calls_.fetch_add(1); }

// Tool settings: every call is logged with its arguments.
template <class T>
T GetSetting(const char* fn, int type, T ToolSettings::*field) {
  sim().Log(LogEntry(fn).I("type", type));
  std::lock_guard<std::mutex> hold(sim().mutex_);
  return sim().Settings(type).*field;
}

template <class T>
void SetSetting(const char* fn, int type, T ToolSettings::*field, T value,
                const char* key) {
  LogEntry entry(fn);
  entry.I("type", type);
  if (std::is_same<T, bool>::value) {
    entry.B(key, value);
  } else {
    entry.U(key, value);
  }
  sim().Log(entry);
  std::lock_guard<std::mutex> hold(sim().mutex_);
  sim().Settings(type).*field = value;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------------ models

mivo_whiteboard_model mivo_whiteboard_model_make(int kind) {
  sim().Log(LogEntry("mivo_whiteboard_model_make").I("kind", kind));
  return new Model();
}
void mivo_whiteboard_model_delete(mivo_whiteboard_model model) {
  sim().Log(LogEntry("mivo_whiteboard_model_delete"));
  delete model;
}
uint64_t mivo_whiteboard_model_get_id(mivo_whiteboard_model m) {
  CountGetter();
  return m != nullptr ? m->id : 0;
}
int mivo_whiteboard_model_get_mode(mivo_whiteboard_model m) {
  CountGetter();
  return m != nullptr ? m->mode : 0;
}
const char* mivo_whiteboard_model_get_name(mivo_whiteboard_model m) {
  CountGetter();
  return m != nullptr ? m->name.c_str() : "";
}
void mivo_whiteboard_model_get_aspect_ratio(mivo_whiteboard_model m, int* w,
                                            int* h) {
  CountGetter();
  if (m == nullptr) return;
  if (w != nullptr) *w = m->aspect_width;
  if (h != nullptr) *h = m->aspect_height;
}
void mivo_whiteboard_model_get_scroll_percent(mivo_whiteboard_model m,
                                              float* h, float* v, int* step) {
  CountGetter();
  if (m == nullptr) return;
  if (h != nullptr) *h = m->h;
  if (v != nullptr) *v = m->v;
  if (step != nullptr) *step = m->step;
}
const char* mivo_whiteboard_model_get_content(mivo_whiteboard_model m) {
  CountGetter();
  return m != nullptr ? m->content.c_str() : "";
}
const char* mivo_whiteboard_model_get_h5_extra(mivo_whiteboard_model m) {
  CountGetter();
  return m != nullptr ? m->h5_extra.c_str() : "";
}
uint64_t mivo_whiteboard_model_get_create_time(mivo_whiteboard_model m) {
  CountGetter();
  return m != nullptr ? m->create_time : 0;
}
void mivo_whiteboard_model_set_name(mivo_whiteboard_model m, const char* name) {
  sim().Log(LogEntry("mivo_whiteboard_model_set_name").Str("name", name));
  if (m != nullptr) m->name = name != nullptr ? name : "";
}
void mivo_whiteboard_model_set_aspect_ratio(mivo_whiteboard_model m, int w,
                                            int h) {
  sim().Log(LogEntry("mivo_whiteboard_model_set_aspect_ratio")
                .I("width", w)
                .I("height", h));
  if (m == nullptr) return;
  m->aspect_width = w;
  m->aspect_height = h;
}
void mivo_whiteboard_model_set_content(mivo_whiteboard_model m,
                                       const char* content) {
  sim().Log(
      LogEntry("mivo_whiteboard_model_set_content").Str("content", content));
  if (m != nullptr) m->content = content != nullptr ? content : "";
}

// -------------------------------------------------------- presentation extra

uint32_t mivo_whiteboard_append_h5_extra(uint64_t wb, const char* text) {
  sim().Log(
      LogEntry("mivo_whiteboard_append_h5_extra").U("wb", wb).Str("text", text));
  if (sim().Refuse("mivo_whiteboard_append_h5_extra")) return 0;
  uint32_t seq;
  int error;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    seq = sim().NextSeqLocked("mivo_whiteboard_append_h5_extra");
    Board* board = sim().FindBoard(wb);
    if (board != nullptr) board->model.h5_extra += text != nullptr ? text : "";
    error = sim().ErrorFor("mivo_whiteboard_append_h5_extra",
                           board != nullptr ? 0 : kErrorNoWhiteboard);
  }
  PostResult(&Registrations::append_extra, &Registrations::append_extra_ctx,
             seq, error, wb);
  return seq;
}
ROOMSIM_REGISTER(mivo_whiteboard_reg_append_h5_extra_callback, append_extra,
                 mivo_whiteboard_result_callback)
ROOMSIM_REGISTER(mivo_whiteboard_reg_h5_extra_appended_notify, extra_appended,
                 mivo_whiteboard_text_notify)

// --------------------------------------------------- service and whiteboards

void mivo_whiteboard_init(void) {
  sim().Log(LogEntry("mivo_whiteboard_init"));
  sim().Start();
  sim().Post([] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.init, regs.init_ctx);
    });
    if (r.first) r.first(0, r.second);
  });
}
ROOMSIM_REGISTER(mivo_whiteboard_reg_init_callback, init,
                 mivo_whiteboard_init_callback)
void mivo_whiteboard_uninit(void) {
  sim().Log(LogEntry("mivo_whiteboard_uninit"));
  sim().Stop();
}
void mivo_whiteboard_set_size(uint64_t wb, int width, int height) {
  sim().Log(LogEntry("mivo_whiteboard_set_size")
                .U("wb", wb)
                .I("width", width)
                .I("height", height));
  std::lock_guard<std::mutex> hold(sim().mutex_);
  if (Board* board = sim().FindBoard(wb)) {
    board->width = width;
    board->height = height;
    if (board->unit_width <= 0) board->unit_width = width;
  }
}
void mivo_whiteboard_set_viewport_size(uint64_t wb, int width, int height) {
  sim().Log(LogEntry("mivo_whiteboard_set_viewport_size")
                .U("wb", wb)
                .I("width", width)
                .I("height", height));
  std::lock_guard<std::mutex> hold(sim().mutex_);
  if (Board* board = sim().FindBoard(wb)) {
    board->viewport_width = width;
    board->viewport_height = height;
  }
}

uint32_t mivo_whiteboard_create(mivo_whiteboard_model model) {
  std::unique_ptr<Model> owned(model);  // handed over in every case
  sim().Log(LogEntry("mivo_whiteboard_create")
                .Str("name", model != nullptr ? model->name.c_str() : "")
                .I("aspect_width", model != nullptr ? model->aspect_width : 0)
                .I("aspect_height", model != nullptr ? model->aspect_height : 0)
                .Str("content", model != nullptr ? model->content.c_str() : ""));
  if (model == nullptr || sim().Refuse("mivo_whiteboard_create")) return 0;
  uint32_t seq;
  uint32_t answer;
  int error;
  std::shared_ptr<Model> copy;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    seq = sim().NextSeqLocked("mivo_whiteboard_create");
    answer = sim().AnswerSeqFor("mivo_whiteboard_create", seq);
    error = sim().ErrorFor("mivo_whiteboard_create", 0);
    if (error == 0) {
      owned->id = sim().next_board_++;
      owned->create_time = 1600000000000ull + owned->id;
      Board& board = sim().boards_[owned->id];
      board.model = *owned;
    }
    copy = std::make_shared<Model>(*owned);
  }
  sim().Post([seq = answer, error, copy] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.create, regs.create_ctx);
    });
    if (r.first) r.first(seq, error, copy.get(), r.second);
  });
  return seq;
}
ROOMSIM_REGISTER(mivo_whiteboard_reg_create_callback, create,
                 mivo_whiteboard_create_callback)
ROOMSIM_REGISTER(mivo_whiteboard_reg_added_notify, added,
                 mivo_whiteboard_added_notify)

uint32_t mivo_whiteboard_destroy(uint64_t wb) {
  sim().Log(LogEntry("mivo_whiteboard_destroy").U("wb", wb));
  if (sim().Refuse("mivo_whiteboard_destroy")) return 0;
  uint32_t seq;
  uint32_t answer;
  int error;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    seq = sim().NextSeqLocked("mivo_whiteboard_destroy");
    answer = sim().AnswerSeqFor("mivo_whiteboard_destroy", seq);
    bool known = sim().boards_.count(wb) != 0;
    error = sim().ErrorFor("mivo_whiteboard_destroy",
                           known ? 0 : kErrorNoWhiteboard);
    if (error == 0) sim().boards_.erase(wb);
  }
  sim().Post([seq = answer, error, wb] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.destroy, regs.destroy_ctx);
    });
    if (r.first) r.first(seq, error, wb, r.second);
  });
  return seq;
}
ROOMSIM_REGISTER(mivo_whiteboard_reg_destroy_callback, destroy,
                 mivo_whiteboard_destroy_callback)
ROOMSIM_REGISTER(mivo_whiteboard_reg_removed_notify, removed,
                 mivo_whiteboard_removed_notify)

uint32_t mivo_whiteboard_get_list(void) {
  sim().Log(LogEntry("mivo_whiteboard_get_list"));
  if (sim().Refuse("mivo_whiteboard_get_list")) return 0;
  uint32_t seq;
  uint32_t answer;
  int error;
  uint32_t claimed = 0;
  bool overstated = false;
  auto models = std::make_shared<std::vector<Model>>();
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    seq = sim().NextSeqLocked("mivo_whiteboard_get_list");
    answer = sim().AnswerSeqFor("mivo_whiteboard_get_list", seq);
    error = sim().ErrorFor("mivo_whiteboard_get_list", 0);
    for (const auto& entry : sim().boards_) models->push_back(entry.second.model);
    overstated = sim().TakeOverstatedLocked("list", &claimed);
  }
  sim().Post([seq = answer, error, models, overstated, claimed] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.get_list, regs.get_list_ctx);
    });
    std::vector<mivo_whiteboard_model> handles;
    for (Model& m : *models) handles.push_back(&m);
    if (r.first) {
      r.first(seq, error, handles.empty() ? nullptr : handles.data(),
              overstated ? claimed : static_cast<uint32_t>(handles.size()),
              r.second);
    }
  });
  return seq;
}
ROOMSIM_REGISTER(mivo_whiteboard_reg_get_list_callback, get_list,
                 mivo_whiteboard_get_list_callback)

uint32_t mivo_whiteboard_set_content(uint64_t wb, const char* content) {
  sim().Log(LogEntry("mivo_whiteboard_set_content")
                .U("wb", wb)
                .Str("content", content));
  if (sim().Refuse("mivo_whiteboard_set_content")) return 0;
  uint32_t seq;
  int error;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    seq = sim().NextSeqLocked("mivo_whiteboard_set_content");
    Board* board = sim().FindBoard(wb);
    if (board != nullptr) board->model.content = content != nullptr ? content : "";
    error = sim().ErrorFor("mivo_whiteboard_set_content",
                           board != nullptr ? 0 : kErrorNoWhiteboard);
  }
  PostResult(&Registrations::set_content, &Registrations::set_content_ctx, seq,
             error, wb);
  return seq;
}
ROOMSIM_REGISTER(mivo_whiteboard_reg_set_content_callback, set_content,
                 mivo_whiteboard_result_callback)
ROOMSIM_REGISTER(mivo_whiteboard_reg_content_changed_notify, content_changed,
                 mivo_whiteboard_text_notify)

// ---------------------------------------------------------------- scrolling

void mivo_whiteboard_load_current_graphics(uint64_t wb, float h, float v) {
  sim().Log(LogEntry("mivo_whiteboard_load_current_graphics")
                .U("wb", wb)
                .F("h", h)
                .F("v", v));
  // Queued as the board stands, before any later change of it is reported:
  // a delete made meanwhile is never reported ahead of the item's report.
  // The caller (a client's UI thread) pays a walk of the board and a
  // queue entry per item, no allocation or copy per item.
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr) return;
    if (!board->items.empty()) {
      std::shared_ptr<DrawBatch> reports =
          NewDrawBatchLocked(wb, board->items.size());
      // Each report takes a reference to its item, whose count lies
      // wherever the item was allocated: fetching it a few items ahead
      // overlaps those cache misses.
      constexpr int kAhead = 8;
      auto ahead = board->items.begin();
      for (int i = 0; i < kAhead && ahead != board->items.end(); ++i) ++ahead;
      for (const auto& entry : board->items) {
        if (ahead != board->items.end()) {
          __builtin_prefetch(ahead->second.get(), 1);
          ++ahead;
        }
        AddDrawReportLocked(reports.get(), entry.second);
      }
      sim().PostDrawsLocked(reports);
    }
  }
  sim().WakeAfterLocked();
}

uint32_t mivo_whiteboard_scroll_canvas(uint64_t wb, float h, float v,
                                       int step) {
  sim().Log(LogEntry("mivo_whiteboard_scroll_canvas")
                .U("wb", wb)
                .F("h", h)
                .F("v", v)
                .I("step", step));
  if (sim().Refuse("mivo_whiteboard_scroll_canvas")) return 0;
  uint32_t seq;
  int error;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    seq = sim().NextSeqLocked("mivo_whiteboard_scroll_canvas");
    Board* board = sim().FindBoard(wb);
    int normal = kErrorNoWhiteboard;
    if (board != nullptr) {
      Model& m = board->model;
      normal = (m.h == h && m.v == v && m.step == step) ? kErrorUnchanged : 0;
      m.h = h;
      m.v = v;
      m.step = step;
    }
    error = sim().ErrorFor("mivo_whiteboard_scroll_canvas", normal);
  }
  sim().Post([seq, error, wb, h, v, step] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.scroll, regs.scroll_ctx);
    });
    if (r.first) r.first(seq, error, wb, h, v, step, r.second);
  });
  return seq;
}
ROOMSIM_REGISTER(mivo_whiteboard_reg_scroll_canvas_callback, scroll,
                 mivo_whiteboard_scroll_canvas_callback)
ROOMSIM_REGISTER(mivo_whiteboard_reg_canvas_scrolled_notify, scrolled,
                 mivo_whiteboard_canvas_scrolled_notify)

// ------------------------------------------------------ graphic item getters

int32_t mivo_whiteboard_graphic_item_get_size(mivo_whiteboard_graphic_item i) {
  CountGetter();
  return i != nullptr ? i->size : 0;
}
uint32_t mivo_whiteboard_graphic_item_get_color(mivo_whiteboard_graphic_item i) {
  CountGetter();
  return i != nullptr ? i->color : 0;
}
void mivo_whiteboard_graphic_item_get_pos(mivo_whiteboard_graphic_item i,
                                          float pos[2]) {
  CountGetter();
  if (i == nullptr || pos == nullptr) return;
  pos[0] = i->pos[0];
  pos[1] = i->pos[1];
}
uint64_t mivo_whiteboard_graphic_item_get_zorder(mivo_whiteboard_graphic_item i) {
  CountGetter();
  return i != nullptr ? i->zorder : 0;
}
const char* mivo_whiteboard_graphic_item_get_operator_id(
    mivo_whiteboard_graphic_item i) {
  CountGetter();
  return i != nullptr ? i->operator_id.c_str() : "";
}
const char* mivo_whiteboard_graphic_item_get_operator_name(
    mivo_whiteboard_graphic_item i) {
  CountGetter();
  return i != nullptr ? i->operator_name.c_str() : "";
}
bool mivo_whiteboard_graphic_item_get_bold(mivo_whiteboard_graphic_item i) {
  CountGetter();
  return i != nullptr && i->bold;
}
bool mivo_whiteboard_graphic_item_get_italic(mivo_whiteboard_graphic_item i) {
  CountGetter();
  return i != nullptr && i->italic;
}
bool mivo_whiteboard_graphic_item_get_operate_finished(
    mivo_whiteboard_graphic_item i) {
  CountGetter();
  return i != nullptr && i->finished;
}
uint64_t mivo_whiteboard_graphic_item_get_operate_timeout(
    mivo_whiteboard_graphic_item i) {
  CountGetter();
  return i != nullptr ? i->timeout : 0;
}

// ------------------------------------------------------------------- canvas

void mivo_whiteboard_canvas_undo(uint64_t wb) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_undo").U("wb", wb));
  uint64_t gid = 0;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr || board->undo.empty()) return;
    Item item = board->undo.back();
    board->undo.pop_back();
    board->items.erase(item.id);
    gid = item.id;
    board->redo.push_back(std::move(item));
  }
  PostItemDeleted(wb, gid, kLocalOperator, true);
}
void mivo_whiteboard_canvas_redo(uint64_t wb) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_redo").U("wb", wb));
  std::shared_ptr<DrawBatch> report;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr || board->redo.empty()) return;
    auto item = std::make_shared<Item>(std::move(board->redo.back()));
    board->redo.pop_back();
    board->undo.push_back(*item);
    board->items[item->id] = item;
    report = DrawReportLocked(wb, item);
  }
  sim().PostDraws(report);
}

uint64_t mivo_whiteboard_canvas_begin_draw(uint64_t wb, int type, int x, int y) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_begin_draw")
                .U("wb", wb)
                .I("type", type)
                .I("x", x)
                .I("y", y));
  // A refused begin gives no item: graphic id 0, and nothing is drawn.
  if (sim().Refuse("mivo_whiteboard_canvas_begin_draw")) return 0;
  std::shared_ptr<DrawBatch> report;
  uint64_t gid;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr) return 0;
    Item item;
    item.id = sim().next_item_++;
    item.type = type;
    const ToolSettings& tool = sim().Settings(type);
    item.size = static_cast<int32_t>(tool.size);
    item.color = tool.color;
    item.bold = tool.bold;
    item.italic = tool.italic;
    // The points are the client's canvas points in room units; the
    // position is the offset that only moves change, as the client's own
    // item has it.
    item.pos[0] = 0;
    item.pos[1] = 0;
    item.zorder = sim().next_zorder_++;
    item.points = {board->ToRoom(x), board->ToRoom(y)};
    item.finished = false;
    item.operator_id = kLocalOperator;
    item.operator_name = kLocalOperator;
    board->drawing = item.id;
    gid = item.id;
    auto shared = std::make_shared<Item>(std::move(item));
    board->items[gid] = shared;
    report = DrawReportLocked(wb, shared);
  }
  sim().PostDraws(report);
  return gid;
}
void mivo_whiteboard_canvas_end_draw(uint64_t wb) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_end_draw").U("wb", wb));
  std::shared_ptr<DrawBatch> report;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    std::shared_ptr<Item>* slot = DrawingItem(board);
    if (slot == nullptr) return;
    Item& item = Writable(*slot);
    item.finished = true;
    board->drawing = 0;
    board->undo.push_back(item);
    board->redo.clear();
    report = DrawReportLocked(wb, *slot);
  }
  sim().PostDraws(report);
}
void mivo_whiteboard_canvas_begin_update(uint64_t wb) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_begin_update").U("wb", wb));
}
void mivo_whiteboard_canvas_end_update(uint64_t wb) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_end_update").U("wb", wb));
}
void mivo_whiteboard_canvas_draw_path(uint64_t wb, float x, float y) {
  sim().Log(
      LogEntry("mivo_whiteboard_canvas_draw_path").U("wb", wb).F("x", x).F("y", y));
  std::shared_ptr<DrawBatch> report;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    std::shared_ptr<Item>* slot = DrawingItem(board);
    if (slot == nullptr) return;
    Item& item = Writable(*slot);
    item.points.push_back(board->ToRoom(x));
    item.points.push_back(board->ToRoom(y));
    report = DrawReportLocked(wb, *slot);
  }
  sim().PostDraws(report);
}
void mivo_whiteboard_canvas_draw_text(uint64_t wb, const char* text) {
  sim().Log(
      LogEntry("mivo_whiteboard_canvas_draw_text").U("wb", wb).Str("text", text));
  std::shared_ptr<DrawBatch> report;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    std::shared_ptr<Item>* slot = DrawingItem(sim().FindBoard(wb));
    if (slot == nullptr) return;
    Writable(*slot).text = text != nullptr ? text : "";
    report = DrawReportLocked(wb, *slot);
  }
  sim().PostDraws(report);
}
uint32_t mivo_whiteboard_canvas_edit_text(uint64_t wb, uint64_t gid,
                                          const char* text) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_edit_text")
                .U("wb", wb)
                .U("graphic_id", gid)
                .Str("text", text));
  // A refused edit is not carried out: nothing changes, nothing is told.
  if (sim().Refuse("mivo_whiteboard_canvas_edit_text")) return 0;
  const uint32_t seq = sim().NextChangeSeq();
  if (sim().Lose("mivo_whiteboard_canvas_edit_text")) return seq;
  std::shared_ptr<DrawBatch> report;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr) return seq;
    auto it = board->items.find(gid);
    if (it == board->items.end()) return seq;
    Writable(it->second).text = text != nullptr ? text : "";
    report = DrawReportLocked(wb, it->second);
  }
  sim().PostDraws(report);
  return seq;
}
void mivo_whiteboard_canvas_draw_line(uint64_t wb, float x, float y) {
  DrawShape("mivo_whiteboard_canvas_draw_line", wb, x, y);
}
void mivo_whiteboard_canvas_draw_rect(uint64_t wb, float x, float y) {
  DrawShape("mivo_whiteboard_canvas_draw_rect", wb, x, y);
}
void mivo_whiteboard_canvas_draw_ellipse(uint64_t wb, float x, float y) {
  DrawShape("mivo_whiteboard_canvas_draw_ellipse", wb, x, y);
}
void mivo_whiteboard_canvas_reg_draw_notify(
    mivo_whiteboard_draw_path_notify path, mivo_whiteboard_draw_text_notify text,
    mivo_whiteboard_draw_shape_notify line, mivo_whiteboard_draw_shape_notify rect,
    mivo_whiteboard_draw_shape_notify ellipse,
    mivo_whiteboard_draw_laser_notify laser, void* ctx) {
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Registrations& r = sim().regs_;
    r.draw_path = path;
    r.draw_text = text;
    r.draw_line = line;
    r.draw_rect = rect;
    r.draw_ellipse = ellipse;
    r.draw_laser = laser;
    r.draw_ctx = ctx;
  }
  LogRegistration("mivo_whiteboard_canvas_reg_draw_notify",
                  path || text || line || rect || ellipse || laser);
}

namespace {

void MoveOne(uint64_t wb, uint64_t gid, float x, float y) {
  std::shared_ptr<DrawBatch> report;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr) return;
    auto it = board->items.find(gid);
    if (it == board->items.end()) return;
    Item& item = Writable(it->second);
    item.pos[0] = board->ToRoom(x);
    item.pos[1] = board->ToRoom(y);
    report = DrawReportLocked(wb, it->second);
  }
  sim().PostDraws(report);
}

void DeleteOne(uint64_t wb, uint64_t gid) {
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr || board->items.erase(gid) == 0) return;
  }
  PostItemDeleted(wb, gid, kLocalOperator, true);
}

}  // namespace

uint32_t mivo_whiteboard_canvas_move_item(uint64_t wb, uint64_t gid, int x,
                                          int y) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_move_item")
                .U("wb", wb)
                .U("graphic_id", gid)
                .I("x", x)
                .I("y", y));
  if (sim().Refuse("mivo_whiteboard_canvas_move_item")) return 0;
  const uint32_t seq = sim().NextChangeSeq();
  if (sim().Lose("mivo_whiteboard_canvas_move_item")) return seq;
  MoveOne(wb, gid, static_cast<float>(x), static_cast<float>(y));
  return seq;
}
uint32_t mivo_whiteboard_canvas_move_items(
    uint64_t wb, const mivo_whiteboard_move_entry* entries, uint32_t count) {
  LogEntry entry("mivo_whiteboard_canvas_move_items");
  entry.U("wb", wb).U("count", count);
  for (uint32_t i = 0; entries != nullptr && i < count; ++i) {
    std::string n = std::to_string(i);
    entry.U(("graphic_id" + n).c_str(), entries[i].graphic_id)
        .F(("x" + n).c_str(), entries[i].x)
        .F(("y" + n).c_str(), entries[i].y);
  }
  sim().Log(entry);
  if (sim().Refuse("mivo_whiteboard_canvas_move_items")) return 0;
  const uint32_t seq = sim().NextChangeSeq();
  if (sim().Lose("mivo_whiteboard_canvas_move_items")) return seq;
  for (uint32_t i = 0; entries != nullptr && i < count; ++i) {
    MoveOne(wb, entries[i].graphic_id, entries[i].x, entries[i].y);
  }
  return seq;
}
uint32_t mivo_whiteboard_canvas_delete_item(uint64_t wb, uint64_t gid) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_delete_item")
                .U("wb", wb)
                .U("graphic_id", gid));
  // A refused delete is not carried out: nothing changes, nothing is told.
  if (sim().Refuse("mivo_whiteboard_canvas_delete_item")) return 0;
  const uint32_t seq = sim().NextChangeSeq();
  if (sim().Lose("mivo_whiteboard_canvas_delete_item")) return seq;
  DeleteOne(wb, gid);
  return seq;
}
uint32_t mivo_whiteboard_canvas_delete_items(uint64_t wb, const uint64_t* ids,
                                             uint32_t count) {
  LogEntry entry("mivo_whiteboard_canvas_delete_items");
  entry.U("wb", wb).U("count", count);
  for (uint32_t i = 0; ids != nullptr && i < count; ++i) {
    entry.U(("graphic_id" + std::to_string(i)).c_str(), ids[i]);
  }
  sim().Log(entry);
  if (sim().Refuse("mivo_whiteboard_canvas_delete_items")) return 0;
  const uint32_t seq = sim().NextChangeSeq();
  if (sim().Lose("mivo_whiteboard_canvas_delete_items")) return seq;
  for (uint32_t i = 0; ids != nullptr && i < count; ++i) DeleteOne(wb, ids[i]);
  return seq;
}
ROOMSIM_REGISTER(mivo_whiteboard_canvas_reg_item_deleted_notify, item_deleted,
                 mivo_whiteboard_item_deleted_notify)
void mivo_whiteboard_canvas_clear(uint64_t wb) {
  sim().Log(LogEntry("mivo_whiteboard_canvas_clear").U("wb", wb));
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr) return;
    board->items.clear();
    board->drawing = 0;
    board->undo.clear();
    board->redo.clear();
    board->remote_undo.clear();
    board->remote_redo.clear();
  }
  PostCleared(wb, kLocalOperator, true);
}
ROOMSIM_REGISTER(mivo_whiteboard_canvas_reg_cleared_notify, cleared,
                 mivo_whiteboard_cleared_notify)
ROOMSIM_REGISTER(mivo_whiteboard_canvas_reg_item_zorder_changed_notify, zorder,
                 mivo_whiteboard_item_zorder_changed_notify)

// ------------------------------------------------------------ tool settings

uint32_t mivo_whiteboard_settings_get_graphic_size(int type) {
  return GetSetting("mivo_whiteboard_settings_get_graphic_size", type,
                    &ToolSettings::size);
}
void mivo_whiteboard_settings_set_graphic_size(int type, uint32_t size) {
  SetSetting("mivo_whiteboard_settings_set_graphic_size", type,
             &ToolSettings::size, size, "size");
}
uint32_t mivo_whiteboard_settings_get_graphic_color(int type) {
  return GetSetting("mivo_whiteboard_settings_get_graphic_color", type,
                    &ToolSettings::color);
}
const char* mivo_whiteboard_settings_get_graphic_color_string(int type) {
  const uint32_t color =
      GetSetting("mivo_whiteboard_settings_get_graphic_color_string", type,
                 &ToolSettings::color);
  char text[16];
  std::snprintf(text, sizeof text, "#%08X", color);
  std::lock_guard<std::mutex> hold(sim().mutex_);
  sim().color_string_ = text;
  return sim().color_string_.c_str();
}
void mivo_whiteboard_settings_set_graphic_color(int type, uint32_t color) {
  SetSetting("mivo_whiteboard_settings_set_graphic_color", type,
             &ToolSettings::color, color, "color");
}
bool mivo_whiteboard_settings_get_graphic_bold(int type) {
  return GetSetting("mivo_whiteboard_settings_get_graphic_bold", type,
                    &ToolSettings::bold);
}
void mivo_whiteboard_settings_set_graphic_bold(int type, bool bold) {
  SetSetting("mivo_whiteboard_settings_set_graphic_bold", type,
             &ToolSettings::bold, bold, "bold");
}
bool mivo_whiteboard_settings_get_graphic_italic(int type) {
  return GetSetting("mivo_whiteboard_settings_get_graphic_italic", type,
                    &ToolSettings::italic);
}
void mivo_whiteboard_settings_set_graphic_italic(int type, bool italic) {
  SetSetting("mivo_whiteboard_settings_set_graphic_italic", type,
             &ToolSettings::italic, italic, "italic");
}

// ------------------------------------------------------------------ logging

#ifndef ROOMSIM_WITHOUT_LOGGER
void mivo_api_logger_set_folder(const char* folder, int level,
                                uint32_t max_size) {
  sim().Log(LogEntry("mivo_api_logger_set_folder")
                .Str("folder", folder)
                .I("level", level)
                .U("max_size", max_size));
}
#endif

}  // extern "C"

// ------------------------------------------------------------ control API

namespace {

// The slot of item `gid` of board `wb`, or null. Under mutex_.
std::shared_ptr<Item>* FindItem(uint64_t wb, uint64_t gid) {
  Board* board = sim().FindBoard(wb);
  if (board == nullptr) return nullptr;
  auto it = board->items.find(gid);
  return it == board->items.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

void roomsim_reset(void) {
  sim().Stop();
  std::lock_guard<std::mutex> hold(sim().mutex_);
  Sim& s = sim();
  s.boards_.clear();
  s.settings_.clear();
  s.regs_ = Registrations();
  s.next_board_ = kFirstWhiteboardId;
  s.next_item_ = 1;
  s.next_zorder_ = 1;
  s.next_seq_ = 1;
  s.last_seq_ = 0;
  s.per_function_ = false;
  s.next_seq_of_.clear();
  s.refuse_.clear();
  s.refuse_nth_.clear();
  s.lose_.clear();
  s.next_change_seq_ = 1;
  s.answer_seq_.clear();
  s.fail_.clear();
  s.null_arrays_ = false;
  s.overstate_.clear();
  s.given_item_ids_.clear();
  s.log_.clear();
  s.getter_calls_ = 0;
  s.delivered_ = 0;
  std::lock_guard<std::mutex> queue(s.queue_mutex_);
  s.mode_ = ROOMSIM_DELIVERY_ONE_THREAD;
  s.hold_ = false;
  s.held_.Clear();
  s.delay_ = std::chrono::milliseconds(0);
  s.stall_kind_.clear();
}

void roomsim_set_hold(bool hold) {
  {
    std::lock_guard<std::mutex> queue(sim().queue_mutex_);
    sim().hold_ = hold;
    if (hold || !sim().running_) return;
    sim().ReleaseHeldLocked();
  }
  sim().queue_changed_.notify_all();
}

void roomsim_set_delay_ms(uint32_t ms) {
  std::lock_guard<std::mutex> queue(sim().queue_mutex_);
  sim().delay_ = std::chrono::milliseconds(ms);
}

void roomsim_stall_next(const char* kind) {
  std::lock_guard<std::mutex> queue(sim().queue_mutex_);
  sim().stall_kind_ = kind != nullptr ? kind : "";
}

void roomsim_release_stalled(void) {
  {
    std::lock_guard<std::mutex> queue(sim().queue_mutex_);
    sim().stall_kind_.clear();
    sim().stalled_ = 0;
    ++sim().stall_releases_;
  }
  sim().queue_changed_.notify_all();
}

void roomsim_set_delivery(int mode) {
  std::lock_guard<std::mutex> hold(sim().queue_mutex_);
  sim().mode_ = mode;
}

void roomsim_wait_idle(void) { sim().WaitIdle(); }

void roomsim_refuse_next(const char* fn) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  ++sim().refuse_[fn != nullptr ? fn : ""];
}

void roomsim_lose_next(const char* fn) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  ++sim().lose_[fn != nullptr ? fn : ""];
}

void roomsim_refuse_nth(const char* fn, uint32_t n) {
  if (n == 0) return;
  std::lock_guard<std::mutex> hold(sim().mutex_);
  sim().refuse_nth_[fn != nullptr ? fn : ""].push_back(n);
}

void roomsim_answer_seq_next(const char* fn, uint32_t seq) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  sim().answer_seq_[fn != nullptr ? fn : ""].push_back(seq);
}

void roomsim_number_per_function(bool on) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  sim().per_function_ = on;
}

uint32_t roomsim_last_sequence(void) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  return sim().last_seq_;
}

void roomsim_fail_next(const char* fn, int error) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  sim().fail_[fn != nullptr ? fn : ""].push_back(error);
}

void roomsim_set_null_arrays(bool on) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  sim().null_arrays_ = on;
}

void roomsim_overstate_next(const char* what, uint32_t count) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  sim().overstate_[what != nullptr ? what : ""].push_back(count);
}

void roomsim_give_next_item_id(uint64_t id) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  sim().given_item_ids_.push_back(id);
}

uint64_t roomsim_remote_add(const char* name, const char* content,
                            int aspect_width, int aspect_height) {
  auto copy = std::make_shared<Model>();
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Model m;
    m.id = sim().next_board_++;
    m.name = name != nullptr ? name : "";
    m.content = content != nullptr ? content : "";
    m.aspect_width = aspect_width;
    m.aspect_height = aspect_height;
    m.create_time = 1600000000000ull + m.id;
    sim().boards_[m.id].model = m;
    *copy = m;
  }
  sim().Post([copy] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.added, regs.added_ctx);
    });
    if (r.first) r.first(copy.get(), r.second);
  });
  return copy->id;
}

uint64_t roomsim_copy_board(uint64_t wb) {
  auto copy = std::make_shared<Model>();
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    const Board* from = sim().FindBoard(wb);
    if (from == nullptr) return 0;
    const uint64_t id = sim().next_board_++;
    Board& board = sim().boards_[id];
    board.model = from->model;
    board.model.id = id;
    board.model.create_time = 1600000000000ull + id;
    board.items = from->items;
    board.unit_width = from->unit_width;
    *copy = board.model;
  }
  sim().Post([copy] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.added, regs.added_ctx);
    });
    if (r.first) r.first(copy.get(), r.second);
  });
  return copy->id;
}

bool roomsim_remote_announce(uint64_t wb) {
  auto copy = std::make_shared<Model>();
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    const Board* board = sim().FindBoard(wb);
    if (board == nullptr) return false;
    *copy = board->model;
  }
  sim().Post([copy] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.added, regs.added_ctx);
    });
    if (r.first) r.first(copy.get(), r.second);
  });
  return true;
}

void roomsim_remote_remove(uint64_t wb) {
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    sim().boards_.erase(wb);
  }
  sim().Post([wb] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.removed, regs.removed_ctx);
    });
    if (r.first) r.first(wb, r.second);
  });
}

void roomsim_remote_scroll(uint64_t wb, float h, float v, int step) {
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    if (Board* board = sim().FindBoard(wb)) {
      board->model.h = h;
      board->model.v = v;
      board->model.step = step;
    }
  }
  sim().Post([wb, h, v, step] {
    auto r = Handler([](const Registrations& regs) {
      return std::make_pair(regs.scrolled, regs.scrolled_ctx);
    });
    if (r.first) r.first(wb, h, v, step, r.second);
  });
}

void roomsim_remote_content(uint64_t wb, const char* content) {
  std::string text = content != nullptr ? content : "";
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    if (Board* board = sim().FindBoard(wb)) board->model.content = text;
  }
  PostText(&Registrations::content_changed,
           &Registrations::content_changed_ctx, wb, text);
}

void roomsim_remote_h5_extra(uint64_t wb, const char* text) {
  std::string extra = text != nullptr ? text : "";
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    if (Board* board = sim().FindBoard(wb)) board->model.h5_extra += extra;
  }
  PostText(&Registrations::extra_appended, &Registrations::extra_appended_ctx,
           wb, extra);
}

namespace {

// Draws `in` as item `graphic_id` (0: a new one); its id, 0 for an unknown
// whiteboard or item.
uint64_t RemoteDraw(const roomsim_item* in, uint64_t graphic_id) {
  if (in == nullptr) return 0;
  Item item;
  uint64_t gid;
  std::shared_ptr<DrawBatch> report;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(in->whiteboard_id);
    if (board == nullptr) return 0;
    if (graphic_id != 0 && board->items.count(graphic_id) == 0) return 0;
    std::deque<uint64_t>& given = sim().given_item_ids_;
    if (graphic_id != 0) {
      item.id = graphic_id;
    } else if (!given.empty()) {
      item.id = given.front();
      given.pop_front();
    } else {
      item.id = sim().next_item_++;
    }
    item.type = in->type;
    item.size = in->size;
    item.color = in->color;
    item.pos[0] = in->pos[0];
    item.pos[1] = in->pos[1];
    item.zorder = in->zorder;
    if (in->points != nullptr) {
      item.points.assign(in->points, in->points + 2 * in->point_count);
    }
    item.text = in->text != nullptr ? in->text : "";
    item.bold = in->bold;
    item.italic = in->italic;
    item.finished = in->operate_finished;
    item.timeout = in->operate_timeout;
    item.operator_id = in->operator_id != nullptr ? in->operator_id : "";
    item.operator_name = in->operator_name != nullptr ? in->operator_name : "";
    gid = item.id;
    auto shared = std::make_shared<Item>(std::move(item));
    board->items[gid] = shared;
    if (graphic_id == 0) {
      board->remote_undo.push_back(gid);
      board->remote_redo.clear();
    }
    report = DrawReportLocked(in->whiteboard_id, shared);
  }
  sim().PostDraws(report);
  return gid;
}

}  // namespace

uint64_t roomsim_remote_draw(const roomsim_item* in) {
  return RemoteDraw(in, 0);
}

bool roomsim_remote_update(uint64_t graphic_id, const roomsim_item* in) {
  return graphic_id != 0 && RemoteDraw(in, graphic_id) == graphic_id;
}

uint64_t roomsim_remote_undo(uint64_t wb) {
  uint64_t gid = 0;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr) return 0;
    // Items deleted since they were drawn are not the participant's to undo.
    while (!board->remote_undo.empty() && gid == 0) {
      auto it = board->items.find(board->remote_undo.back());
      board->remote_undo.pop_back();
      if (it == board->items.end()) continue;
      gid = it->first;
      board->remote_redo.push_back(*it->second);
      board->items.erase(it);
    }
  }
  if (gid != 0) PostItemDeleted(wb, gid, "remote", false);
  return gid;
}

uint64_t roomsim_remote_redo(uint64_t wb) {
  uint64_t gid;
  std::shared_ptr<DrawBatch> report;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    Board* board = sim().FindBoard(wb);
    if (board == nullptr || board->remote_redo.empty()) return 0;
    auto item = std::make_shared<Item>(std::move(board->remote_redo.back()));
    board->remote_redo.pop_back();
    gid = item->id;
    board->items[gid] = item;
    board->remote_undo.push_back(gid);
    report = DrawReportLocked(wb, item);
  }
  sim().PostDraws(report);
  return gid;
}

void roomsim_remote_delete(uint64_t wb, uint64_t gid) {
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    if (Board* board = sim().FindBoard(wb)) board->items.erase(gid);
  }
  PostItemDeleted(wb, gid, "remote", false);
}

void roomsim_remote_clear(uint64_t wb) {
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    if (Board* board = sim().FindBoard(wb)) {
      board->items.clear();
      board->remote_undo.clear();
      board->remote_redo.clear();
    }
  }
  PostCleared(wb, "remote", false);
}

void roomsim_remote_zorder(uint64_t wb, uint64_t gid, uint64_t zorder) {
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    if (std::shared_ptr<Item>* slot = FindItem(wb, gid)) {
      Writable(*slot).zorder = zorder;
    }
  }
  sim().Post(
      [wb, gid, zorder] {
        auto r = Handler([](const Registrations& regs) {
          return std::make_pair(regs.zorder, regs.zorder_ctx);
        });
        if (r.first) r.first(wb, gid, zorder, r.second);
      },
      "zorder");
}

}  // extern "C"

namespace {

// Whether each registration function holds a handler now.
std::map<std::string, bool> RegistrationStates() {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  const Registrations& r = sim().regs_;
  return {
      {"mivo_whiteboard_reg_init_callback", r.init != nullptr},
      {"mivo_whiteboard_reg_get_list_callback", r.get_list != nullptr},
      {"mivo_whiteboard_reg_create_callback", r.create != nullptr},
      {"mivo_whiteboard_reg_added_notify", r.added != nullptr},
      {"mivo_whiteboard_reg_destroy_callback", r.destroy != nullptr},
      {"mivo_whiteboard_reg_removed_notify", r.removed != nullptr},
      {"mivo_whiteboard_reg_scroll_canvas_callback", r.scroll != nullptr},
      {"mivo_whiteboard_reg_canvas_scrolled_notify", r.scrolled != nullptr},
      {"mivo_whiteboard_reg_set_content_callback", r.set_content != nullptr},
      {"mivo_whiteboard_reg_content_changed_notify",
       r.content_changed != nullptr},
      {"mivo_whiteboard_reg_append_h5_extra_callback",
       r.append_extra != nullptr},
      {"mivo_whiteboard_reg_h5_extra_appended_notify",
       r.extra_appended != nullptr},
      {"mivo_whiteboard_canvas_reg_draw_notify",
       r.draw_path || r.draw_text || r.draw_line || r.draw_rect ||
           r.draw_ellipse || r.draw_laser},
      {"mivo_whiteboard_canvas_reg_item_deleted_notify",
       r.item_deleted != nullptr},
      {"mivo_whiteboard_canvas_reg_cleared_notify", r.cleared != nullptr},
      {"mivo_whiteboard_canvas_reg_item_zorder_changed_notify",
       r.zorder != nullptr},
  };
}

}  // namespace

extern "C" {

bool roomsim_is_registered(const char* fn) {
  const std::map<std::string, bool> states = RegistrationStates();
  auto it = states.find(fn != nullptr ? fn : "");
  return it != states.end() && it->second;
}

int roomsim_registered_count(void) {
  int count = 0;
  for (const auto& entry : RegistrationStates()) count += entry.second ? 1 : 0;
  return count;
}

bool roomsim_is_running(void) {
  std::lock_guard<std::mutex> hold(sim().queue_mutex_);
  return sim().running_;
}

uint32_t roomsim_item_count(uint64_t wb) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  Board* board = sim().FindBoard(wb);
  return board != nullptr ? static_cast<uint32_t>(board->items.size()) : 0;
}

uint32_t roomsim_item_ids(uint64_t wb, uint64_t* ids, uint32_t max) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  Board* board = sim().FindBoard(wb);
  if (board == nullptr) return 0;
  uint32_t n = 0;
  for (const auto& entry : board->items) {
    if (ids != nullptr && n < max) ids[n] = entry.first;
    ++n;
  }
  return n;
}

bool roomsim_item_state(uint64_t wb, uint64_t gid, float xy[2], char* text,
                        size_t size) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  Board* board = sim().FindBoard(wb);
  if (board == nullptr) return false;
  auto it = board->items.find(gid);
  if (it == board->items.end()) return false;
  const Item& item = *it->second;
  if (xy != nullptr) {
    xy[0] = item.pos[0] + (item.points.size() >= 2 ? item.points[0] : 0);
    xy[1] = item.pos[1] + (item.points.size() >= 2 ? item.points[1] : 0);
  }
  if (text != nullptr && size > 0) {
    const size_t n = std::min(size - 1, item.text.size());
    std::memcpy(text, item.text.data(), n);
    text[n] = 0;
  }
  return true;
}

uint32_t roomsim_whiteboard_count(void) {
  std::lock_guard<std::mutex> hold(sim().mutex_);
  return static_cast<uint32_t>(sim().boards_.size());
}

uint64_t roomsim_getter_calls(void) { return sim().getter_calls_.load(); }

uint64_t roomsim_delivered_count(void) { return sim().delivered_.load(); }

size_t roomsim_call_log(char* buffer, size_t size) {
  std::string all;
  {
    std::lock_guard<std::mutex> hold(sim().mutex_);
    for (const std::string& line : sim().log_) {
      all += line;
      all += '\n';
    }
  }
  if (buffer != nullptr && size > 0) {
    size_t n = std::min(size - 1, all.size());
    std::memcpy(buffer, all.data(), n);
    buffer[n] = 0;
  }
  return all.size();
}

}  // extern "C"
