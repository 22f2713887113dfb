// The UI task thread of the whiteboard library: one thread that owns every
// window, module and renderer and runs the functions other threads hand it,
// interleaved with the window messages of its windows in queue order.
//
// Three ways in, each callable from any thread:
// - Post: queue the function and return at once, even on the UI thread.
// - Run: call it at once on the UI thread, else as Post.
// - SyncCall: call it at once on the UI thread; else queue it and return
//   after it ran. The waiting thread sleeps in MsgWaitForEvent and meanwhile
//   dispatches its own queue, so its windows stay responsive and messages
//   the UI thread sends to it do not deadlock.
// When the function cannot be queued (the thread is not running, has ended,
// or its queue is full) it runs at once on the calling thread instead.
//
// Functions queued behind the thread's end (Stop, or a WM_UITASK_QUIT
// message) are destroyed without running, on the UI thread as it ends;
// a SyncCall whose function was dropped that way runs it on the waiting
// thread. An exception escaping a queued function is logged (channel 1) and
// the loop goes on; the waiter, if any, is released.
//
// Start and Stop belong to the owner (the controller's constructor and
// destructor). Stop may also be called from a function running on the UI
// thread: it then asks the thread to end after that function and returns
// without waiting; Start may follow at once and makes a new thread.
#ifndef MIVO_WHITEBOARD_API_MIVO_UI_TASK_RUNNER_H_
#define MIVO_WHITEBOARD_API_MIVO_UI_TASK_RUNNER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "xplatform/mivowin/mivowin.h"

// Thread messages of the UI task thread, never posted to a window.
constexpr mw::UINT WM_UITASK_RUN = 2024;   // wParam: the UiTask record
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
  bool IsRunning() const;
  // The UI thread's id, 0 while not running.
  mw::DWORD thread_id() const;

  // Each takes the function over; the caller's object is left empty.
  void Post(std::function<void()>&& function);
  void Run(std::function<void()>&& function);
  void SyncCall(std::function<void()>&& function);

 private:
  struct UiTask;

  static void ThreadMain(UiTaskRunner* runner, mw::HANDLE ready,
                         std::atomic<mw::DWORD>* id);
  // Runs a queued task on the UI thread and hands it back or frees it.
  static void RunQueued(UiTask* task);
  // Cleanup of a WM_UITASK_RUN that will never be retrieved.
  static void DropQueued(mw::UINT message, mw::WPARAM wparam,
                         mw::LPARAM lparam);
  // Posts `task`; false when the queue refused it.
  bool PostTask(UiTask* task);

  std::unique_ptr<std::thread> thread_;
  std::atomic<mw::DWORD> thread_id_{0};
  mw::HANDLE ready_ = nullptr;
};

#endif  // MIVO_WHITEBOARD_API_MIVO_UI_TASK_RUNNER_H_
