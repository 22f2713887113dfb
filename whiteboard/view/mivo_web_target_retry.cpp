#include "whiteboard/view/mivo_web_target_retry.h"

#include <utility>

#include "whiteboard/docs/mivo_growing_wait.h"

int MivoWebTargetRetry::Failed(std::function<void()> retry) {
  if (failures_ < kLongestWaitMs / kFirstWaitMs) ++failures_;
  const int wait_ms = static_cast<int>(
      MivoGrowingWaitMs(failures_, kFirstWaitMs, kLongestWaitMs));
  return timer_.Start(wait_ms, std::move(retry)) ? wait_ms : -1;
}

void MivoWebTargetRetry::Reset() {
  failures_ = 0;
  timer_.Stop();
}
