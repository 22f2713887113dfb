// When a presentation board asks its page again for what a failed page call
// should have done. A call on the way to the room's position (the bridge's
// start, a page, a step or the room's element) fails when the page is busy
// past the call's limit or is between documents; nothing else would ever
// send it again, and the board would stay where it stopped. The board is
// asked to go on after a wait that doubles while calls keep failing, from
// kFirstWaitMs up to kLongestWaitMs, and starts from the first again once a
// call gets through.
//
// Threads: the UI thread only; the retry runs there, from its message loop.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WEB_TARGET_RETRY_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WEB_TARGET_RETRY_H_

#include <functional>

#include "whiteboard/view/mivo_ui_timer.h"

class MivoWebTargetRetry {
 public:
  static constexpr int kFirstWaitMs = 250;
  static constexpr int kLongestWaitMs = 8000;

  // A call failed: `retry` runs after the wait the failures in a row call
  // for, in place of one still waiting. Returns the wait (ms); -1 when no
  // timer could be set.
  int Failed(std::function<void()> retry);
  // A call got through: the next failure waits the first wait.
  void Succeeded() { failures_ = 0; }
  // A new page starts afresh: a retry still waiting is dropped.
  void Reset();
  // The page answers again after a hang: a retry still waiting runs now
  // rather than at the end of a wait the hang made long.
  void RunNow() { timer_.RunNow(); }
  bool pending() const { return timer_.pending(); }
  // Failures in a row.
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
  MivoUiTimer timer_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WEB_TARGET_RETRY_H_
