#include "xplatform/common/mivotaskwake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

static_assert(sizeof(std::atomic<u32>) == sizeof(u32),
              "the futex word is a plain 32-bit integer");

long Futex(std::atomic<u32>* word, int op, u32 value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<u32*>(word), op, value, timeout,
                 nullptr, 0);
}

int64 MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void TaskWakeWord::Signal() {
  // A signal already set has its wake-up under way, or finds the waiter
  // before it sleeps (the wait sleeps only while the word is 0).
  if (signalled_.exchange(1, std::memory_order_acq_rel) == 0) {
    Futex(&signalled_, FUTEX_WAKE_PRIVATE, 1, nullptr);
  }
}

bool TaskWakeWord::Wait(int ms) {
  if (signalled_.exchange(0, std::memory_order_acq_rel) == 1) return true;
  const int64 deadline = ms < 0 ? 0 : MonotonicNs() + static_cast<int64>(ms) * 1000000;
  for (;;) {
    timespec left;
    if (ms >= 0) {
      const int64 remaining = deadline - MonotonicNs();
      if (remaining <= 0) return false;
      left.tv_sec = static_cast<time_t>(remaining / 1000000000);
      left.tv_nsec = static_cast<long>(remaining % 1000000000);
    }
    // Returns at once when the word is no longer 0; ends early on a signal
    // to the process or a spurious wake-up, hence the loop.
    Futex(&signalled_, FUTEX_WAIT_PRIVATE, 0, ms < 0 ? nullptr : &left);
    if (signalled_.exchange(0, std::memory_order_acq_rel) == 1) return true;
  }
}
