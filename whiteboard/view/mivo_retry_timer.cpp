#include "whiteboard/view/mivo_retry_timer.h"

#include <algorithm>
#include <limits>
#include <utility>

int MivoRetryTimer::Failed(std::function<void()> retry) {
  if (failures_ < std::numeric_limits<int>::max()) ++failures_;
  // The timer takes an int period.
  wait_ms_ = std::min<int64_t>(MivoGrowingWaitMs(failures_, policy_),
                               std::numeric_limits<int>::max());
  retry_ = std::move(retry);
  if (!timer_.Start(static_cast<int>(wait_ms_), [this] { RunNow(); })) {
    retry_ = nullptr;
    return -1;
  }
  return static_cast<int>(wait_ms_);
}

void MivoRetryTimer::Cancel() {
  timer_.Stop();
  retry_ = nullptr;
}

void MivoRetryTimer::Reset() {
  Cancel();
  failures_ = 0;
  wait_ms_ = 0;
}

bool MivoRetryTimer::RunNow() {
  if (!retry_) return false;
  timer_.Stop();
  // The retry may fail again (starting another wait) or destroy this
  // object: it runs from a copy, last.
  std::function<void()> retry = std::move(retry_);
  retry_ = nullptr;
  retry();
  return true;
}
