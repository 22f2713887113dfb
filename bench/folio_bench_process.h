// What the page benchmarks of libMivoFolio measure of their own process:
// its page faults and CPU time, and the core its threads run on.
#ifndef MIVO_BENCH_FOLIO_BENCH_PROCESS_H_
#define MIVO_BENCH_FOLIO_BENCH_PROCESS_H_

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

namespace folio_bench {

// Page faults of the whole process so far: the library's thread and the
// bench's are the only ones at work during a request.
inline double ProcessPageFaults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// CPU time of the whole process so far, in milliseconds: during a request
// the library's thread works and the bench's waits, so that on a machine
// busy with other work this figure still compares the two sides.
inline double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 +
         static_cast<double>(now.tv_nsec) / 1e6;
}

// Keeps this process's threads, and those it starts, on the core the
// calling thread runs on now; false (and a message) when the system
// refuses. On a shared or virtual machine the cores do not render equally
// fast: both sides of a comparison must run on the same one.
inline bool KeepToThisCore() {
  const int cpu = sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  if (cpu >= 0) CPU_SET(cpu, &one);
  if (cpu < 0 || sched_setaffinity(0, sizeof(one), &one) != 0) {
    fprintf(stderr, "cannot keep the bench on one core: %s\n", strerror(errno));
    return false;
  }
  printf("every thread on core %d\n", cpu);
  return true;
}

}  // namespace folio_bench

#endif  // MIVO_BENCH_FOLIO_BENCH_PROCESS_H_
