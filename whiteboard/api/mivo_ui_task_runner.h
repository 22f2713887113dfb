// The UI task thread of the whiteboard library: one thread that owns every
// window, module and renderer and runs the functions other threads hand it,
// interleaved with the window messages of its windows.
//
// Four ways in, each callable from any thread:
// - Post: queue the function and return at once, even on the UI thread.
// - Run: call it at once on the UI thread, else as Post.
// - SyncCall: call it at once on the UI thread; else queue it and return
//   after it ran. The waiting thread sleeps in MsgWaitForEvent and meanwhile
//   dispatches its own queue, so its windows stay responsive and messages
//   the UI thread sends to it do not deadlock.
// - RunLatest: as Run, but a function of the same key that is still queued
//   is dropped and this one takes its turn at the end of the queue, so a
//   flood of updates to one thing costs one queued function, not one each.
// - PostLatest: as RunLatest, but queued also on the UI thread (as Post).
//
// The functions wait in the runner's own queue, which has no limit: while
// the UI thread runs, a function is never refused and never runs on another
// thread. The window layer's queue (which is bounded) only carries a wake-up
// message while none is pending, and one for each SyncCall waiting, so that
// a waited-for call runs no later than the window messages queued behind
// it. A queued function never runs before a window message that was queued
// ahead of it; it may run after window messages queued behind it (not a
// SyncCall's). Functions run in the order they were queued.
//
// A function never runs on any thread but the UI thread: what it touches
// belongs to that thread. While the thread is not running (it never
// started, could not start, or was stopped) every way in refuses: the
// function is destroyed unrun on the calling thread and the call answers
// false, so that the caller can give its own request an error answer.
// Stop queues its end marker behind every function taken so far, so a
// function that was taken (true) always runs. Only a raw WM_UITASK_QUIT
// message, which the runner itself never posts, ends the thread with
// functions still queued: they are destroyed unrun on the UI thread as it
// ends, and a SyncCall among them answers false.
// An exception escaping a queued function is logged (channel 1) and the
// loop goes on; the waiter, if any, is released.
//
// Start and Stop belong to the owner (the controller's constructor and
// destructor). Stop may also be called from a function running on the UI
// thread: it then asks the thread to end after that function and returns
// without waiting; Start may follow at once and makes a new thread.
#ifndef MIVO_WHITEBOARD_API_MIVO_UI_TASK_RUNNER_H_
#define MIVO_WHITEBOARD_API_MIVO_UI_TASK_RUNNER_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "xplatform/mivowin/mivowin.h"

// Thread messages of the UI task thread, never posted to a window.
// WM_UITASK_RUN wakes the thread for its queued functions (wParam: the
// newest function's number when it was posted).
constexpr mw::UINT WM_UITASK_RUN = 2024;
constexpr mw::UINT WM_UITASK_QUIT = 2025;  // ends the thread

class UiTaskRunner {
 public:
  UiTaskRunner();
  // The owner calls Stop; a runner destroyed while running stops itself.
  ~UiTaskRunner();
  UiTaskRunner(const UiTaskRunner&) = delete;
  UiTaskRunner& operator=(const UiTaskRunner&) = delete;

  // Starts the thread once and waits until its queue exists. True when the
  // thread runs (also when it already ran); false when it could not start.
  bool Start();
  // Ends the thread: from another thread, waits until it has ended.
  void Stop();
  // As Stop, but waits at most `bound` (for process exit, where nothing may
  // wait without one). True when the thread has ended or ends by itself
  // (called on it); false when it was still running at the bound: it is
  // then left to finish alone, and what it may touch must be kept alive.
  bool StopWithin(std::chrono::milliseconds bound);
  bool IsRunning() const;
  // The UI thread's id, 0 while not running.
  mw::DWORD thread_id() const;

  // Each takes the function over; the caller's object is left empty.
  // Post, Run and RunLatest: true when the function ran or is queued to
  // run; false when the thread is not running (the function was destroyed
  // unrun). SyncCall: true when the function ran; false when it never will.
  bool Post(std::function<void()>&& function);
  bool Run(std::function<void()>&& function);
  bool SyncCall(std::function<void()>&& function);
  // What RunLatest merges by: the caller's choice of three numbers (a kind
  // of its own, so that reports of different kinds never merge, and two
  // ids).
  using Key = std::tuple<uint64_t, uint64_t, uint64_t>;
  bool RunLatest(const Key& key, std::function<void()>&& function);
  bool PostLatest(const Key& key, std::function<void()>&& function);

  // For tests: functions queued and not yet taken by the UI thread.
  size_t QueuedCount() const;
  // For tests: the next `count` calls of Start, in any runner of the
  // process, fail as when the system cannot make the thread.
  static void RefuseStartsForTesting(int count);

 private:
  struct UiTask;
  class TaskQueue;

  // Stop with an optional deadline (null: none).
  bool StopUntil(const std::chrono::steady_clock::time_point* deadline);
  static void ThreadMain(std::shared_ptr<TaskQueue> queue, mw::HANDLE ready,
                         std::atomic<mw::DWORD>* id);
  // The queue of the running thread; null while not running.
  std::shared_ptr<TaskQueue> CurrentQueue() const;
  // Queues `task`; false (and the task is still the caller's) when the
  // thread is not running.
  bool Queue(std::unique_ptr<UiTask>& task);
  // Runs or queues an asynchronous task; false when it was refused.
  bool RunOrQueue(std::unique_ptr<UiTask> task, bool at_once_on_ui_thread);

  std::unique_ptr<std::thread> thread_;
  std::atomic<mw::DWORD> thread_id_{0};
  mw::HANDLE ready_ = nullptr;
  // Held while a task is pushed, so that Stop's end marker, pushed under
  // it too, comes behind every task that was taken.
  mutable std::mutex queue_mutex_;
  std::shared_ptr<TaskQueue> queue_;  // guarded by queue_mutex_
};

#endif  // MIVO_WHITEBOARD_API_MIVO_UI_TASK_RUNNER_H_
