// The wake-up of an idle task thread: an auto-reset signal on one futex
// word. Internal to the task implementation.
//
// A wake-up costs the poster one system call and the woken thread none
// besides its wait, where an event made of a mutex and a condition variable
// costs up to five (the woken thread meets the poster at the event's mutex).
// Any thread may signal; one thread waits.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTASKWAKE_H_
#define MIVO_XPLATFORM_COMMON_MIVOTASKWAKE_H_

#include <atomic>

#include "xplatform/common/mivodefs.h"

class TaskWakeWord {
 public:
  TaskWakeWord() = default;
  TaskWakeWord(const TaskWakeWord&) = delete;
  TaskWakeWord& operator=(const TaskWakeWord&) = delete;

  // Sets the signal and wakes the waiter, if one waits.
  void Signal();
  // Waits until the signal is set, then clears it; a signal set before the
  // wait ends it at once. `ms` < 0 waits without a limit; otherwise the wait
  // ends after `ms` milliseconds. True when the signal was taken.
  bool Wait(int ms);

 private:
  std::atomic<u32> signalled_{0};
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTASKWAKE_H_
