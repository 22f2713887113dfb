// When a presentation board makes its lost browser tab again. A tab whose
// page or browser died is made again after a wait: a short one after a tab
// that played a while, twice the last one after a tab lost again soon after
// it was made (a page that crashes as it starts), up to a bound. Such a
// page costs a tab now and then, never a loop.
//
// Threads: the UI thread only; the remake runs there, from its message
// loop.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WEB_TAB_RESTART_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WEB_TAB_RESTART_H_

#include <chrono>
#include <functional>

#include "whiteboard/view/mivo_ui_timer.h"

class MivoWebTabRestart {
 public:
  // The first wait, and the longest.
  static constexpr int kFirstWaitMs = 500;
  static constexpr int kLongestWaitMs = 30000;
  // A tab lost at least this long after it was made played: the wait after
  // it is the first one again.
  static constexpr int kPlayedMs = 30000;

  // A tab was made (the first, or again): a remake still waiting is
  // dropped.
  void NoteTabMade();
  // The tab made last is lost: `remake` runs after the wait this loss
  // calls for, which is returned (ms); -1 when no timer could be set.
  int ScheduleAfterLoss(std::function<void()> remake);
  // A remake waits.
  bool pending() const { return timer_.pending(); }

 private:
  std::chrono::steady_clock::time_point made_;
  int losses_ = 0;  // in a row, each soon after its tab was made
  MivoUiTimer timer_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WEB_TAB_RESTART_H_
