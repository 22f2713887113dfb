// Helpers of the lock tests: probes that try a lock from another thread.
#ifndef MIVO_XPLATFORM_COMMON_MIVORWLOCK_TESTING_H_
#define MIVO_XPLATFORM_COMMON_MIVORWLOCK_TESTING_H_

#include <functional>
#include <thread>

#include "xplatform/common/mivorwlock.h"

namespace mivo_testing {

// Runs call on a new thread, waits for it and returns its result.
inline int OnOtherThread(const std::function<int()>& call) {
  int result = -1;
  std::thread other([&] { result = call(); });
  other.join();
  return result;
}

// 0 when another thread could take the lock for reading (and gave it
// back), else what the try returned (16 while it is held).
inline int TryReadElsewhere(mivorwlock_t* lock) {
  return OnOtherThread([lock] {
    const int r = mivorwlock_tryrdlock(lock);
    if (r == 0) mivorwlock_unlock(lock);
    return r;
  });
}

// The same for writing.
inline int TryWriteElsewhere(mivorwlock_t* lock) {
  return OnOtherThread([lock] {
    const int r = mivorwlock_trywrlock(lock);
    if (r == 0) mivorwlock_unlock(lock);
    return r;
  });
}

}  // namespace mivo_testing

#endif  // MIVO_XPLATFORM_COMMON_MIVORWLOCK_TESTING_H_
