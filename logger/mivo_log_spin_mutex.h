// A mutex for critical sections of a few hundred nanoseconds shared by two
// busy threads (callers handing in log lines and the writer thread taking
// batches). A plain mutex puts the loser of every collision to sleep, and
// the sleep and its wake-up cost two system calls, far longer than the wait
// itself; this one first retries for a few microseconds.
//
// Meets the standard Lockable requirements, so std::lock_guard works.
#ifndef MIVO_LOGGER_MIVO_LOG_SPIN_MUTEX_H_
#define MIVO_LOGGER_MIVO_LOG_SPIN_MUTEX_H_

#include <mutex>

namespace MIVO {
namespace LOGGER {

class SpinThenBlockMutex {
 public:
  SpinThenBlockMutex() = default;
  SpinThenBlockMutex(const SpinThenBlockMutex&) = delete;
  SpinThenBlockMutex& operator=(const SpinThenBlockMutex&) = delete;

  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      if (mutex_.try_lock()) return;
      Pause();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kSpins = 256;

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::mutex mutex_;
};

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_SPIN_MUTEX_H_
