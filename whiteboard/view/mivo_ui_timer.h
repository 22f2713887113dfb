// A one-shot wait on the calling thread's message loop: Start runs a task
// once, from the loop, after a delay. The timer lives on a hidden window of
// the object's own, made at the first Start, so that nothing of it outlives
// the object: destroying it (or Stop) drops a task not run yet.
//
// Threads: the thread that pumps the window's messages (the UI thread)
// only, for every call and for the task.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_UI_TIMER_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_UI_TIMER_H_

#include <functional>

#include "whiteboard/view/mivo_window_base.h"

class MivoUiTimer : public MivoWindowBase {
 public:
  static constexpr const mw::WCHAR* kClassName = u"MivoUiTimerClass";

  MivoUiTimer() = default;
  ~MivoUiTimer() = default;  // the base destroys the window and its timer

  // Runs `task` once after `delay_ms`, in place of a task not run yet.
  // False (and nothing runs) when no window or timer could be made.
  bool Start(int delay_ms, std::function<void()> task);
  // Drops a task not run yet.
  void Stop();
  // Runs a task not run yet now, inside this call, instead of after its
  // delay; nothing when none waits.
  void RunNow();
  bool pending() const { return static_cast<bool>(task_); }

  MessageMap& GetMessageMap() override;

 private:
  static constexpr mw::UINT_PTR kTimerId = 1;

  mw::LRESULT OnTimer(mw::WPARAM wparam, mw::LPARAM lparam);

  std::function<void()> task_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_UI_TIMER_H_
