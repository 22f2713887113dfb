// Makes thread starts of the test process fail, as on a system that has no
// thread left to give: this pthread_create stands in front of the C
// library's (and a sanitizer's, found the same way) and answers EAGAIN
// while refusals are pending. std::thread then throws std::system_error and
// the library's own threads report that they could not start.
//
// It defines pthread_create for the whole test binary: include this header
// in exactly one source file of a binary. Refusals are per thread: only the
// starts made by the thread that asked for them fail, so helpers of the test
// (a server's pool starting up on its own thread) are never refused.
#ifndef MIVO_TESTING_MIVO_THREAD_REFUSAL_TESTING_H_
#define MIVO_TESTING_MIVO_THREAD_REFUSAL_TESTING_H_

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

namespace mivo_testing {

inline int& PendingThreadRefusals() {
  thread_local int pending = 0;
  return pending;
}

// The next `count` thread starts made by the calling thread fail (0: none).
inline void RefuseThreadStarts(int count) { PendingThreadRefusals() = count; }

// Refusals of the calling thread not taken yet.
inline int ThreadRefusalsLeft() { return PendingThreadRefusals(); }

}  // namespace mivo_testing

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* argument) {
  int& pending = mivo_testing::PendingThreadRefusals();
  if (pending > 0) {
    --pending;
    return EAGAIN;
  }
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                         void*);
  static const Create next =
      reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, argument);
}

#endif  // MIVO_TESTING_MIVO_THREAD_REFUSAL_TESTING_H_
