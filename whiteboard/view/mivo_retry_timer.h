// A retry after a growing wait: each failure in a row schedules the retry
// after the wait its policy gives for that many failures
// (MivoGrowingWaitMs), in place of one still waiting. The owner decides
// what forgets the failures (Succeeded, Reset) and may run a waiting retry
// at once (RunNow), when it learns that the retry may get through now.
// Every growing wait of a presentation board is one of these, with a
// policy per use.
//
// Threads: the UI thread only; the retry runs there, from its message loop,
// never inside one of this object's calls except RunNow. Destroying the
// object drops a retry still waiting.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_RETRY_TIMER_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_RETRY_TIMER_H_

#include <cstdint>
#include <functional>

#include "whiteboard/docs/mivo_growing_wait.h"
#include "whiteboard/view/mivo_ui_timer.h"

class MivoRetryTimer {
 public:
  explicit MivoRetryTimer(const MivoGrowingWaitPolicy& policy)
      : policy_(policy) {}
  MivoRetryTimer(const MivoRetryTimer&) = delete;
  MivoRetryTimer& operator=(const MivoRetryTimer&) = delete;

  // A failure: `retry` runs after the wait the failures in a row call for,
  // in place of one still waiting. Returns the wait (ms); -1 when no timer
  // could be set (nothing runs then).
  int Failed(std::function<void()> retry);
  // Got through: the next failure waits the first wait again. A retry
  // still waiting stays.
  void Succeeded() { failures_ = 0; }
  // Drops a retry still waiting; the failures stay counted.
  void Cancel();
  // Drops a retry still waiting and forgets the failures.
  void Reset();
  // Runs a retry still waiting now, inside this call; false when none
  // waits.
  bool RunNow();

  bool pending() const { return static_cast<bool>(retry_); }
  // Failures in a row.
  int failures() const { return failures_; }
  // The wait the last failure started (ms); 0 before any.
  int64_t wait_ms() const { return wait_ms_; }
  const MivoGrowingWaitPolicy& policy() const { return policy_; }

 private:
  const MivoGrowingWaitPolicy policy_;
  int failures_ = 0;
  int64_t wait_ms_ = 0;
  std::function<void()> retry_;
  MivoUiTimer timer_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_RETRY_TIMER_H_
