#include "whiteboard/view/mivo_web_tab_restart.h"

#include <limits>
#include <utility>

#include "whiteboard/docs/mivo_growing_wait.h"

void MivoWebTabRestart::NoteTabMade() {
  made_ = std::chrono::steady_clock::now();
  timer_.Stop();
}

int MivoWebTabRestart::ScheduleAfterLoss(std::function<void()> remake) {
  if (std::chrono::steady_clock::now() - made_ >=
      std::chrono::milliseconds(kPlayedMs)) {
    losses_ = 0;
  }
  if (losses_ < std::numeric_limits<int>::max()) ++losses_;
  const int wait_ms = static_cast<int>(
      MivoGrowingWaitMs(losses_, kFirstWaitMs, kLongestWaitMs));
  return timer_.Start(wait_ms, std::move(remake)) ? wait_ms : -1;
}
