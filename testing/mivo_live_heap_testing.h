// The bytes the heap holds for live allocations, for tests that check that
// an operation leaves no memory behind.
#ifndef MIVO_TESTING_MIVO_LIVE_HEAP_TESTING_H_
#define MIVO_TESTING_MIVO_LIVE_HEAP_TESTING_H_

#include <malloc.h>
#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of live heap bytes (its header is not
// always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace mivo_testing {

// Freed memory a sanitizer keeps in quarantine does not count.
inline size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace mivo_testing

#endif  // MIVO_TESTING_MIVO_LIVE_HEAP_TESTING_H_
