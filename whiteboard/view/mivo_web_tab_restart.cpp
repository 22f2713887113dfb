#include "whiteboard/view/mivo_web_tab_restart.h"

#include <algorithm>
#include <utility>

void MivoWebTabRestart::NoteTabMade() {
  made_ = std::chrono::steady_clock::now();
  timer_.Stop();
}

int MivoWebTabRestart::ScheduleAfterLoss(std::function<void()> remake) {
  if (std::chrono::steady_clock::now() - made_ >=
      std::chrono::milliseconds(kPlayedMs)) {
    next_wait_ms_ = kFirstWaitMs;
  }
  const int wait_ms = next_wait_ms_;
  next_wait_ms_ = std::min(next_wait_ms_ * 2, kLongestWaitMs);
  return timer_.Start(wait_ms, std::move(remake)) ? wait_ms : -1;
}
