// When a presentation board makes its lost browser tab again. A tab whose
// page or browser died is made again after a wait: the first wait after a
// tab whose presentation had started playing, twice the last one after
// each tab lost again before its presentation started (a page that crashes
// as it starts, a browser that cannot start), up to a bound. Such a page
// costs a tab now and then, never a loop; a presentation that plays and
// dies now and then (memory pressure) is back after the first wait each
// time.
//
// Threads: the UI thread only; the remake runs there, from its message
// loop.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WEB_TAB_RESTART_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WEB_TAB_RESTART_H_

#include <functional>
#include <utility>

#include "whiteboard/view/mivo_retry_timer.h"

class MivoWebTabRestart {
 public:
  // The first wait, and the longest.
  static constexpr int kFirstWaitMs = 500;
  static constexpr int kLongestWaitMs = 30000;

  MivoWebTabRestart();

  // A tab was made (the first, or again): a remake still waiting is
  // dropped.
  void NoteTabMade() { retry_.Cancel(); }
  // The tab's presentation started playing: its loss, if it comes, is no
  // failure to start, and the next wait is the first one again.
  void NotePlaying() { retry_.Succeeded(); }
  // The tab made last is lost: `remake` runs after the wait this loss
  // calls for, which is returned (ms); -1 when no timer could be set.
  int ScheduleAfterLoss(std::function<void()> remake) {
    return retry_.Failed(std::move(remake));
  }
  // A remake waits.
  bool pending() const { return retry_.pending(); }
  // Tabs lost in a row before they played.
  int losses() const { return retry_.failures(); }

 private:
  MivoRetryTimer retry_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WEB_TAB_RESTART_H_
