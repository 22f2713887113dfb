// Lets a test know that another thread of the process is blocked (asleep in
// the kernel), so that it can act only once that thread waits, instead of
// sleeping a while and hoping.
#ifndef MIVO_TESTING_MIVO_THREAD_STATE_TESTING_H_
#define MIVO_TESTING_MIVO_THREAD_STATE_TESTING_H_

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace mivo_testing {

// The calling thread's kernel id, for ThreadBlocks.
inline pid_t KernelThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Whether the thread `tid` of this process sleeps in the kernel now.
inline bool ThreadSleeps(pid_t tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* file = fopen(path, "r");
  if (file == nullptr) return false;
  char text[512] = {0};
  const size_t n = fread(text, 1, sizeof(text) - 1, file);
  fclose(file);
  text[n] = '\0';
  // The state letter follows the command name, which ends with ") ".
  const char* end = strrchr(text, ')');
  return end != nullptr && end[1] == ' ' && end[2] == 'S';
}

// Waits until thread `tid` sleeps in the kernel; false after `patienceMs`.
// Call it once the thread has announced that the only wait left before it
// is the one under test.
inline bool WaitUntilThreadSleeps(pid_t tid, int patienceMs = 5000) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (ThreadSleeps(tid)) return true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsedMs = (now.tv_sec - start.tv_sec) * 1000LL +
                                (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsedMs > patienceMs) return false;
    sched_yield();
  }
}

}  // namespace mivo_testing

#endif  // MIVO_TESTING_MIVO_THREAD_STATE_TESTING_H_
