#include "whiteboard/api/mivo_ui_task_runner.h"

#include <condition_variable>
#include <exception>
#include <list>
#include <map>
#include <system_error>
#include <vector>

#include "xplatform/common/mivolog.h"

#define UI_LOG(level, ...) \
  mivolog_write(1, level, "UiTaskRunner", __LINE__, __VA_ARGS__)

namespace {

// The wake event of one SyncCall, closed by whichever side lets go last: the
// UI thread still sets it after handing the task back. Made per call rather
// than kept per thread, because a thread-local object with a destructor
// would keep the loaded library mapped after dlclose while the caller's
// thread lives.
struct WakeEvent {
  mw::HANDLE handle = mw::CreateEventW(nullptr, mw::FALSE, mw::FALSE, nullptr);
  ~WakeEvent() { mw::CloseHandle(handle); }
};

}  // namespace

// One queued function. `state` is the hand-over point of a task with
// keep = 1: the UI thread stores kDone (or the dying queue kDropped) with
// release and then never touches the record again; the waiter reads it with
// acquire and frees the record. Tasks with keep = 0 belong to the queue.
struct UiTaskRunner::UiTask {
  enum : uint32_t { kPending = 0, kDone = 1, kDropped = 2 };

  UiTask(std::function<void()>&& f, uint32_t k, std::shared_ptr<WakeEvent> w)
      : keep(k), function(std::move(f)), waiter(std::move(w)) {}

  std::atomic<uint32_t> state{kPending};
  const uint32_t keep;  // 0: the queue frees; 1: the waiter frees
  std::function<void()> function;
  // keep = 1: the waiting thread's wake event.
  const std::shared_ptr<WakeEvent> waiter;
  // Set by the queue: position in queuing order, from 1.
  uint64_t number = 0;
  bool has_key = false;
  Key key;
  // The end marker Stop queues: the thread ends when it reaches it.
  bool quit = false;
};

namespace {

// Set on a UI thread once it took its end marker: it runs nothing more.
thread_local bool t_ending = false;

// Starts still to refuse, for tests of a thread that cannot be made.
std::atomic<int> g_refused_starts{0};

void RunCatching(std::function<void()>& function) {
  try {
    function();
  } catch (const std::exception& e) {
    UI_LOG(MIVOLOG_ERROR, "task threw: %s", e.what());
  } catch (...) {
    UI_LOG(MIVOLOG_ERROR, "task threw a non-standard exception");
  }
}

}  // namespace

// The functions waiting for one UI thread. Any thread queues; only the UI
// thread takes and runs. Lock order: the queue's mutex, then the window
// layer's (a wake-up is posted under the mutex, so that "pending" is exact).
class UiTaskRunner::TaskQueue {
 public:
  // The queue of the runner whose UI thread this is; null elsewhere. A
  // SyncCall waiting on such a thread keeps its queue running.
  static TaskQueue*& OfThisThread() {
    thread_local TaskQueue* queue = nullptr;
    return queue;
  }

  // The UI thread, before it reports ready.
  void SetThread(mw::DWORD id) {
    std::lock_guard<std::mutex> hold(mutex_);
    thread_ = id;
  }

  // Takes the task over (leaving `task` empty); false when the queue was
  // closed, and the task stays the caller's.
  bool Push(std::unique_ptr<UiTask>& task) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return false;
    UiTask* raw = task.release();
    raw->number = ++last_number_;
    if (raw->has_key) {
      auto older = by_key_.find(raw->key);
      if (older != by_key_.end()) {
        delete *older->second;  // keyed tasks are never waited for
        tasks_.erase(older->second);
      }
      by_key_[raw->key] = tasks_.insert(tasks_.end(), raw);
    } else {
      tasks_.push_back(raw);
    }
    // A task someone waits for gets a wake-up of its own: it then takes its
    // turn among the window messages where it was queued, rather than
    // behind the messages queued while an older wake-up waited (a view's
    // next frame, say).
    if (!wake_pending_ || raw->keep != 0) PostWakeLocked();
    return true;
  }

  // UI thread: drops the queued task of `key`, which a newer one replaces.
  void Forget(const Key& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto older = by_key_.find(key);
    if (older == by_key_.end()) return;
    delete *older->second;
    tasks_.erase(older->second);
    by_key_.erase(older);
  }

  // UI thread: runs the tasks numbered up to `bound` (the ones queued
  // before the wake-up that asked for them), so nothing overtakes a window
  // message queued ahead of it.
  void RunUpTo(uint64_t bound) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      wake_pending_ = false;
      wake_lost_ = false;
    }
    while (!t_ending) {
      UiTask* task = nullptr;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (tasks_.empty() || tasks_.front()->number > bound) break;
        task = tasks_.front();
        tasks_.pop_front();
        if (task->has_key) by_key_.erase(task->key);
      }
      if (task->quit) {
        t_ending = true;
        delete task;
        break;
      }
      Run(task);
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (!t_ending && !tasks_.empty() && !wake_pending_) PostWakeLocked();
  }

  // UI thread, after each message: when a wake-up could not be posted (the
  // window layer's queue was full), runs what waits now.
  void RunIfWakeLost() {
    uint64_t bound = 0;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!wake_lost_) return;
      bound = last_number_;
    }
    RunUpTo(bound);
  }

  // UI thread, as it ends: refuses new tasks and drops the queued ones.
  void Close() {
    std::list<UiTask*> dropped;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      closed_ = true;
      dropped.swap(tasks_);
      by_key_.clear();
    }
    for (UiTask* task : dropped) Drop(task);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_all();
  }

  // True once the thread has closed the queue at its end (it then only
  // returns); false when `deadline` came first.
  bool WaitEndedUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(mutex_);
    return ended_changed_.wait_until(hold, deadline, [&] { return ended_; });
  }

  size_t size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return tasks_.size();
  }

  ~TaskQueue() {
    for (UiTask* task : tasks_) Drop(task);
  }

 private:
  void PostWakeLocked() {
    wake_pending_ = mw::PostThreadMessageW(
                        thread_, WM_UITASK_RUN,
                        static_cast<mw::WPARAM>(last_number_), 0) != mw::FALSE;
    // The thread is then busy with a full queue of messages; it looks here
    // after each of them.
    wake_lost_ = !wake_pending_;
  }

  // Runs a task and hands it back or frees it.
  static void Run(UiTask* task) {
    RunCatching(task->function);
    LetGo(task, UiTask::kDone);
  }

  static void Drop(UiTask* task) { LetGo(task, UiTask::kDropped); }

  // Frees a task of the queue's, or hands a waited-for one back in `state`.
  static void LetGo(UiTask* task, uint32_t state) {
    if (task->keep == 0) {
      delete task;
      return;
    }
    const std::shared_ptr<WakeEvent> waiter = task->waiter;
    task->state.store(state, std::memory_order_release);
    mw::SetEvent(waiter->handle);
  }

  mutable std::mutex mutex_;
  mw::DWORD thread_ = 0;
  std::list<UiTask*> tasks_;
  std::map<Key, std::list<UiTask*>::iterator> by_key_;
  uint64_t last_number_ = 0;
  bool wake_pending_ = false;
  bool wake_lost_ = false;
  bool closed_ = false;
  bool ended_ = false;  // set by Close once the dropped tasks are gone
  std::condition_variable ended_changed_;
};

UiTaskRunner::UiTaskRunner() = default;
UiTaskRunner::~UiTaskRunner() {
  // The owner stops the runner first; a runner dropped while running would
  // otherwise take a joinable thread down with it.
  Stop();
}

void UiTaskRunner::RefuseStartsForTesting(int count) {
  g_refused_starts.store(count);
}

bool UiTaskRunner::Start() {
  if (thread_) return true;
  int refused = g_refused_starts.load();
  while (refused > 0 &&
         !g_refused_starts.compare_exchange_weak(refused, refused - 1)) {
  }
  if (refused > 0) {
    UI_LOG(MIVOLOG_ERROR, "UI task thread did not start: refused for a test");
    return false;
  }
  ready_ = mw::CreateEventW(nullptr, mw::FALSE, mw::FALSE, nullptr);
  if (ready_ == nullptr) return false;
  auto queue = std::make_shared<TaskQueue>();
  std::atomic<mw::DWORD> id{0};
  try {
    thread_ = std::make_unique<std::thread>(&UiTaskRunner::ThreadMain, queue,
                                            ready_, &id);
  } catch (const std::system_error& e) {
    UI_LOG(MIVOLOG_ERROR, "UI task thread did not start: %s", e.what());
    mw::CloseHandle(ready_);
    ready_ = nullptr;
    return false;
  }
  mw::WaitForSingleObject(ready_, mw::INFINITE);
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    queue_ = std::move(queue);
  }
  thread_id_.store(id.load());
  return true;
}

void UiTaskRunner::Stop() { StopUntil(nullptr); }

bool UiTaskRunner::StopWithin(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  return StopUntil(&deadline);
}

bool UiTaskRunner::StopUntil(
    const std::chrono::steady_clock::time_point* deadline) {
  if (!thread_) return true;
  // From here on, new work is refused.
  const mw::DWORD id = thread_id_.exchange(0);
  // The end marker goes behind everything taken so far (pushes hold the
  // same mutex); the queue has no limit, so it always gets in (unless the
  // thread has ended already).
  auto marker = std::make_unique<UiTask>(std::function<void()>(), 0, nullptr);
  marker->quit = true;
  std::shared_ptr<TaskQueue> queue;
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    queue.swap(queue_);
    if (queue) queue->Push(marker);
  }
  bool ended = true;
  if (mw::GetCurrentThreadId() == id) {
    thread_->detach();  // it ends once the running function returns
  } else if (deadline != nullptr && queue &&
             !queue->WaitEndedUntil(*deadline)) {
    // Still busy: it is left to finish on its own; the caller keeps
    // everything it may touch.
    thread_->detach();
    ended = false;
  } else {
    thread_->join();
  }
  thread_.reset();
  mw::CloseHandle(ready_);
  ready_ = nullptr;
  return ended;
}

bool UiTaskRunner::IsRunning() const { return thread_id_.load() != 0; }

mw::DWORD UiTaskRunner::thread_id() const { return thread_id_.load(); }

size_t UiTaskRunner::QueuedCount() const {
  const std::shared_ptr<TaskQueue> queue = CurrentQueue();
  return queue ? queue->size() : 0;
}

void UiTaskRunner::ThreadMain(std::shared_ptr<TaskQueue> queue,
                              mw::HANDLE ready, std::atomic<mw::DWORD>* id) {
  mw::MSG msg;
  // Makes the window layer's queue, so that wake-ups get in from the moment
  // Start returns.
  mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_NOREMOVE);
  queue->SetThread(mw::GetCurrentThreadId());
  TaskQueue::OfThisThread() = queue.get();
  id->store(mw::GetCurrentThreadId());
  mw::SetEvent(ready);
  while (!t_ending) {
    // 0 (WM_QUIT) does not end the loop; only WM_UITASK_QUIT does.
    if (mw::GetMessageW(&msg, nullptr, 0, 0) == -1) break;
    if (msg.hwnd == nullptr && msg.message == WM_UITASK_RUN) {
      queue->RunUpTo(static_cast<uint64_t>(msg.wParam));
      continue;
    }
    if (msg.hwnd == nullptr && msg.message == WM_UITASK_QUIT) break;
    mw::TranslateMessage(&msg);
    mw::DispatchMessageW(&msg);
    queue->RunIfWakeLost();
  }
  // Tasks still queued (only after a raw WM_UITASK_QUIT) are dropped;
  // later ones are refused.
  queue->Close();
  TaskQueue::OfThisThread() = nullptr;
}

std::shared_ptr<UiTaskRunner::TaskQueue> UiTaskRunner::CurrentQueue() const {
  std::lock_guard<std::mutex> hold(queue_mutex_);
  return queue_;
}

bool UiTaskRunner::Queue(std::unique_ptr<UiTask>& task) {
  std::lock_guard<std::mutex> hold(queue_mutex_);
  return queue_ && queue_->Push(task);
}

bool UiTaskRunner::RunOrQueue(std::unique_ptr<UiTask> task,
                              bool at_once_on_ui_thread) {
  const mw::DWORD id = thread_id_.load();
  const bool on_ui_thread = id != 0 && id == mw::GetCurrentThreadId();
  if (on_ui_thread && at_once_on_ui_thread) {
    // A newer function of the key runs now: the queued older one must not
    // run after it.
    if (task->has_key) {
      if (const std::shared_ptr<TaskQueue> queue = CurrentQueue()) {
        queue->Forget(task->key);
      }
    }
    task->function();
    return true;
  }
  // Not running: the task goes with `task`, unrun.
  return Queue(task);
}

bool UiTaskRunner::Post(std::function<void()>&& function) {
  return RunOrQueue(
      std::make_unique<UiTask>(std::move(function), 0, nullptr), false);
}

bool UiTaskRunner::Run(std::function<void()>&& function) {
  return RunOrQueue(
      std::make_unique<UiTask>(std::move(function), 0, nullptr), true);
}

bool UiTaskRunner::RunLatest(const Key& key, std::function<void()>&& function) {
  auto task = std::make_unique<UiTask>(std::move(function), 0, nullptr);
  task->has_key = true;
  task->key = key;
  return RunOrQueue(std::move(task), true);
}

bool UiTaskRunner::PostLatest(const Key& key,
                              std::function<void()>&& function) {
  auto task = std::make_unique<UiTask>(std::move(function), 0, nullptr);
  task->has_key = true;
  task->key = key;
  return RunOrQueue(std::move(task), false);
}

bool UiTaskRunner::SyncCall(std::function<void()>&& function) {
  const mw::DWORD id = thread_id_.load();
  if (id != 0 && id == mw::GetCurrentThreadId()) {
    function();
    return true;
  }
  auto owned = std::make_unique<UiTask>(std::move(function), 1,
                                        std::make_shared<WakeEvent>());
  UiTask* task = owned.get();
  if (!Queue(owned)) return false;  // destroyed unrun with `owned`
  owned.reset(task);  // keep = 1: the record comes back to this thread
  // Thread messages of this thread that arrive meanwhile are kept for its
  // own loop; queued functions of a runner whose UI thread this is run now,
  // as its loop would run them, so two UI threads can call each other.
  std::vector<mw::MSG> kept;
  TaskQueue* const own_queue = TaskQueue::OfThisThread();
  uint32_t state = UiTask::kPending;
  for (;;) {
    state = task->state.load(std::memory_order_acquire);
    if (state != UiTask::kPending) break;
    mw::MSG msg;
    if (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
      if (msg.hwnd != nullptr) {
        mw::TranslateMessage(&msg);
        mw::DispatchMessageW(&msg);
      } else if (msg.message == WM_UITASK_RUN && own_queue != nullptr) {
        own_queue->RunUpTo(static_cast<uint64_t>(msg.wParam));
      } else {
        kept.push_back(msg);
      }
      if (own_queue != nullptr) own_queue->RunIfWakeLost();
      continue;
    }
    mw::MsgWaitForEvent(task->waiter->handle, mw::INFINITE);
  }
  const mw::DWORD self = mw::GetCurrentThreadId();
  for (const mw::MSG& msg : kept) {
    if (!mw::PostThreadMessageW(self, msg.message, msg.wParam, msg.lParam)) {
      UI_LOG(MIVOLOG_WARN, "thread message %u lost while waiting",
             msg.message);
    }
  }
  // Dropped: the function goes unrun with the record.
  return state == UiTask::kDone;
}
