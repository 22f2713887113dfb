// Counts every heap allocation made through operator new in the process.
// Include it in exactly one source file of a benchmark executable: it
// replaces the global operator new and delete.
#ifndef MIVO_BENCH_ALLOCATION_COUNTER_H_
#define MIVO_BENCH_ALLOCATION_COUNTER_H_

#include <stdlib.h>

#include <atomic>
#include <new>

namespace mivo_bench {

inline std::atomic<long long>& AllocationCount() {
  static std::atomic<long long> count{0};
  return count;
}

// Allocations so far; read it before and after the measured work.
inline long long HeapAllocations() { return AllocationCount().load(); }

}  // namespace mivo_bench

// GCC cannot see that these replace the global pair, and would warn that
// free meets memory from operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  mivo_bench::AllocationCount().fetch_add(1, std::memory_order_relaxed);
  if (void* p = malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The no-throw form too: the default one would take memory from the
// runtime's own operator new, which the replaced delete below then frees.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  mivo_bench::AllocationCount().fetch_add(1, std::memory_order_relaxed);
  return malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
#pragma GCC diagnostic pop

#endif  // MIVO_BENCH_ALLOCATION_COUNTER_H_
