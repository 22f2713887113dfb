// Makes thread starts of the test process fail, as on a system that has no
// thread left to give: this pthread_create stands in front of the C
// library's (and a sanitizer's, found the same way) and answers EAGAIN
// while refusals are pending. std::thread then throws std::system_error and
// the library's own threads report that they could not start.
//
// It defines pthread_create for the whole test binary: include this header
// in exactly one source file of a binary. Threads started by anything in
// the process take the refusals in turn, so a test sets them right before
// the one start it means to refuse, while nothing else starts threads.
#ifndef MIVO_TESTING_MIVO_THREAD_REFUSAL_TESTING_H_
#define MIVO_TESTING_MIVO_THREAD_REFUSAL_TESTING_H_

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>

namespace mivo_testing {

inline std::atomic<int>& PendingThreadRefusals() {
  static std::atomic<int> pending{0};
  return pending;
}

// The next `count` thread starts of the process fail (0: none).
inline void RefuseThreadStarts(int count) {
  PendingThreadRefusals().store(count);
}

// Refusals not taken yet.
inline int ThreadRefusalsLeft() { return PendingThreadRefusals().load(); }

}  // namespace mivo_testing

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* argument) {
  std::atomic<int>& pending = mivo_testing::PendingThreadRefusals();
  int left = pending.load();
  while (left > 0) {
    if (pending.compare_exchange_weak(left, left - 1)) return EAGAIN;
  }
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                         void*);
  static const Create next =
      reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, argument);
}

#endif  // MIVO_TESTING_MIVO_THREAD_REFUSAL_TESTING_H_
