#include "whiteboard/api/mivo_ui_task_runner.h"

#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <vector>

#include "xplatform/common/mivolog.h"
#include "xplatform/mivowin/mwhost.h"

#define UI_LOG(level, ...) \
  mivolog_write(1, level, "UiTaskRunner", __LINE__, __VA_ARGS__)

// One queued function. `state` is the hand-over point of a task with
// keep = 1: the UI thread stores kDone (or the dying queue kDropped) with
// release and then never touches the record again; the waiter reads it with
// acquire and frees the record.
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

struct UiTaskRunner::UiTask {
  enum : uint32_t { kPending = 0, kDone = 1, kDropped = 2 };

  UiTask(std::function<void()>&& f, uint32_t k, std::shared_ptr<WakeEvent> w)
      : keep(k), function(std::move(f)), waiter(std::move(w)) {}

  std::atomic<uint32_t> state{kPending};
  const uint32_t keep;  // 0: the UI thread frees; 1: the waiter frees
  std::function<void()> function;
  // keep = 1: the waiting thread's wake event.
  const std::shared_ptr<WakeEvent> waiter;
};

namespace {

// Set by Stop on the UI thread when its quit message could not be queued.
thread_local bool t_end_after_task = false;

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

UiTaskRunner::UiTaskRunner() = default;
UiTaskRunner::~UiTaskRunner() {
  // The owner stops the runner first; a runner dropped while running would
  // otherwise take a joinable thread down with it.
  Stop();
}

bool UiTaskRunner::Start() {
  if (thread_) return true;
  mwhost_set_message_cleanup(WM_UITASK_RUN, &UiTaskRunner::DropQueued);
  ready_ = mw::CreateEventW(nullptr, mw::FALSE, mw::FALSE, nullptr);
  if (ready_ == nullptr) return false;
  std::atomic<mw::DWORD> id{0};
  try {
    thread_ = std::make_unique<std::thread>(&UiTaskRunner::ThreadMain, this,
                                            ready_, &id);
  } catch (const std::system_error& e) {
    UI_LOG(MIVOLOG_ERROR, "UI task thread did not start: %s", e.what());
    mw::CloseHandle(ready_);
    ready_ = nullptr;
    return false;
  }
  mw::WaitForSingleObject(ready_, mw::INFINITE);
  thread_id_.store(id.load());
  return true;
}

void UiTaskRunner::Stop() {
  if (!thread_) return;
  // From here on, new work runs on its caller's thread.
  const mw::DWORD id = thread_id_.exchange(0);
  const bool on_ui_thread = mw::GetCurrentThreadId() == id;
  while (!mw::PostThreadMessageW(id, WM_UITASK_QUIT, 0, 0)) {
    if (mw::GetLastError() != mw::ERROR_NOT_ENOUGH_QUOTA) break;  // ended
    if (on_ui_thread) {
      t_end_after_task = true;
      break;
    }
    // The queue is full: the thread drains it while we wait to get in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (on_ui_thread) {
    thread_->detach();  // it ends once the running function returns
  } else {
    thread_->join();
  }
  thread_.reset();
  mw::CloseHandle(ready_);
  ready_ = nullptr;
}

bool UiTaskRunner::IsRunning() const { return thread_id_.load() != 0; }

mw::DWORD UiTaskRunner::thread_id() const { return thread_id_.load(); }

void UiTaskRunner::ThreadMain(UiTaskRunner* runner, mw::HANDLE ready,
                              std::atomic<mw::DWORD>* id) {
  mw::MSG msg;
  // Makes the queue, so that posts succeed from the moment Start returns.
  mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_NOREMOVE);
  if (runner == nullptr) return;
  id->store(mw::GetCurrentThreadId());
  mw::SetEvent(ready);
  while (!t_end_after_task) {
    // 0 (WM_QUIT) does not end the loop; only WM_UITASK_QUIT does.
    if (mw::GetMessageW(&msg, nullptr, 0, 0) == -1) break;
    if (msg.hwnd == nullptr && msg.message == WM_UITASK_RUN) {
      if (msg.wParam != 0) RunQueued(reinterpret_cast<UiTask*>(msg.wParam));
      continue;
    }
    if (msg.hwnd == nullptr && msg.message == WM_UITASK_QUIT) break;
    mw::TranslateMessage(&msg);
    mw::DispatchMessageW(&msg);
  }
  // Tasks still queued are dropped when the queue ends with this thread.
}

void UiTaskRunner::RunQueued(UiTask* task) {
  RunCatching(task->function);
  if (task->keep == 0) {
    delete task;
    return;
  }
  const std::shared_ptr<WakeEvent> waiter = task->waiter;
  task->state.store(UiTask::kDone, std::memory_order_release);
  mw::SetEvent(waiter->handle);
}

void UiTaskRunner::DropQueued(mw::UINT message, mw::WPARAM wparam,
                              mw::LPARAM lparam) {
  auto* task = reinterpret_cast<UiTask*>(wparam);
  if (task == nullptr) return;
  if (task->keep == 0) {
    delete task;
    return;
  }
  const std::shared_ptr<WakeEvent> waiter = task->waiter;
  task->state.store(UiTask::kDropped, std::memory_order_release);
  mw::SetEvent(waiter->handle);
}

bool UiTaskRunner::PostTask(UiTask* task) {
  const mw::DWORD id = thread_id_.load();
  return id != 0 && mw::PostThreadMessageW(id, WM_UITASK_RUN,
                                           reinterpret_cast<mw::WPARAM>(task),
                                           0);
}

void UiTaskRunner::Post(std::function<void()>&& function) {
  auto task = std::make_unique<UiTask>(std::move(function), 0, nullptr);
  if (PostTask(task.get())) {
    task.release();  // the UI thread (or its queue's cleanup) frees it
    return;
  }
  task->function();
}

void UiTaskRunner::Run(std::function<void()>&& function) {
  const mw::DWORD id = thread_id_.load();
  if (id != 0 && id == mw::GetCurrentThreadId()) {
    function();
    return;
  }
  Post(std::move(function));
}

void UiTaskRunner::SyncCall(std::function<void()>&& function) {
  const mw::DWORD id = thread_id_.load();
  if (id != 0 && id == mw::GetCurrentThreadId()) {
    function();
    return;
  }
  auto task = std::make_unique<UiTask>(std::move(function), 1,
                                       std::make_shared<WakeEvent>());
  if (!PostTask(task.get())) {
    task->function();
    return;
  }
  // Thread messages of this thread that arrive meanwhile are kept for its
  // own loop; queued functions of a runner whose UI thread this is run now,
  // as its loop would run them, so two UI threads can call each other.
  std::vector<mw::MSG> kept;
  for (;;) {
    const uint32_t state = task->state.load(std::memory_order_acquire);
    if (state == UiTask::kDone) break;
    if (state == UiTask::kDropped) {
      task->function();
      break;
    }
    mw::MSG msg;
    if (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
      if (msg.hwnd != nullptr) {
        mw::TranslateMessage(&msg);
        mw::DispatchMessageW(&msg);
      } else if (msg.message == WM_UITASK_RUN && msg.wParam != 0) {
        RunQueued(reinterpret_cast<UiTask*>(msg.wParam));
      } else {
        kept.push_back(msg);
      }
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
}
