// One value a library callback hands over from its own thread, waited for
// on the bench's thread.
#ifndef MIVO_BENCH_BENCH_CALLBACK_ANSWER_H_
#define MIVO_BENCH_BENCH_CALLBACK_ANSWER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "xplatform/mivowin/mivowin.h"

struct CallbackAnswer {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  uint64_t value = 0;
  mw::DWORD thread = 0;  // the thread the callback came on
  void Set(uint64_t v) {
    std::lock_guard<std::mutex> hold(mutex);
    value = v;
    done = true;
    thread = mw::GetCurrentThreadId();
    changed.notify_all();
  }
  // The value once set, within `wait_ms`; false when none came.
  bool Take(uint64_t* v, int wait_ms) {
    std::unique_lock<std::mutex> hold(mutex);
    if (!changed.wait_for(hold, std::chrono::milliseconds(wait_ms),
                          [this] { return done; })) {
      return false;
    }
    done = false;
    *v = value;
    return true;
  }
};

#endif  // MIVO_BENCH_BENCH_CALLBACK_ANSWER_H_
