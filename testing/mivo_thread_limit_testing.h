// Takes from the calling process the right to start further threads, for
// tests of what a thread that cannot be started leads to. Meant for the
// child of a death test: the process cannot get the right back, and should
// leave with _exit, since exit handlers (the leak check among them) may want
// a thread of their own.
#ifndef MIVO_TESTING_MIVO_THREAD_LIMIT_TESTING_H_
#define MIVO_TESTING_MIVO_THREAD_LIMIT_TESTING_H_

#include <sys/resource.h>
#include <unistd.h>

// False when the limit could not be set. The limit binds no real root, so
// root becomes "nobody" first; the root of a user namespace (a test run by
// an ordinary user) cannot, and is bound already.
inline bool ForbidFurtherThreads() {
  if (getuid() == 0 && setresgid(65534, 65534, 65534) == 0 &&
      setresuid(65534, 65534, 65534) != 0) {
    return false;
  }
  rlimit one;
  one.rlim_cur = one.rlim_max = 1;
  return setrlimit(RLIMIT_NPROC, &one) == 0;
}

// As ForbidFurtherThreads, but lowers only the soft limit, so that
// AllowFurtherThreads can give the right back (to the "nobody" the process
// may have become, which must be able to reach whatever it is to use).
inline bool ForbidFurtherThreadsForNow() {
  if (getuid() == 0 && setresgid(65534, 65534, 65534) == 0 &&
      setresuid(65534, 65534, 65534) != 0) {
    return false;
  }
  rlimit limit;
  if (getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  limit.rlim_cur = 1;
  return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

// Raises the soft limit that ForbidFurtherThreadsForNow lowered back to the
// hard one.
inline bool AllowFurtherThreads() {
  rlimit limit;
  if (getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

#endif  // MIVO_TESTING_MIVO_THREAD_LIMIT_TESTING_H_
