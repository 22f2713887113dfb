/*
 * Turns the count of failures in a row into the next timer wait.
 */
#include "whiteboard/view/mivo_web_target_retry.h"

#include <limits>
#include <utility>

#include "whiteboard/docs/mivo_growing_wait.h"

int MivoWebTargetRetry::Failed(std::function<void()> retry) {
  // Holds at the largest int, since signed overflow would be undefined.
  if (failures_ < std::numeric_limits<int>::max()) ++failures_;
  const int wait_ms = static_cast<int>(
      MivoGrowingWaitMs(failures_, kFirstWaitMs, kLongestWaitMs));
  return timer_.Start(wait_ms, std::move(retry)) ? wait_ms : -1;
}

void MivoWebTargetRetry::Reset() {
  failures_ = 0;
  timer_.Stop();
}
