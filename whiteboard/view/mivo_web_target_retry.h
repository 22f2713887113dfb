// When a presentation board asks its page again for what a failed page call
// should have done. A call on the way to the room's position (a page, a
// step, the room's element, or the question where the page stands) fails
// when the page is busy past the call's limit; nothing else would ever send
// it again, and the board would stay where it stopped. The board is asked
// to go on after a wait that doubles while calls keep failing, from
// kFirstWaitMs up to kLongestWaitMs, and starts from the first again once a
// call gets through (Succeeded). A waiting retry runs at once (RunNow) when
// the page shows it may take calls again.
//
// Threads: the UI thread only; the retry runs there, from its message loop.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WEB_TARGET_RETRY_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WEB_TARGET_RETRY_H_

#include "whiteboard/view/mivo_retry_timer.h"

class MivoWebTargetRetry : public MivoRetryTimer {
 public:
  static constexpr int kFirstWaitMs = 250;
  static constexpr int kLongestWaitMs = 8000;

  MivoWebTargetRetry() : MivoRetryTimer(Policy()) {}

  // Failed(retry), Succeeded(), Reset() (a new page starts afresh: a retry
  // still waiting is dropped), RunNow(), pending() and failures() as
  // MivoRetryTimer.

 private:
  static MivoGrowingWaitPolicy Policy() {
    MivoGrowingWaitPolicy policy;
    policy.first_wait_ms = kFirstWaitMs;
    policy.factor = 2;
    policy.longest_wait_ms = kLongestWaitMs;
    return policy;
  }
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WEB_TARGET_RETRY_H_
