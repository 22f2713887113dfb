#include "whiteboard/docs/mivo_growing_wait.h"

#include <algorithm>

int64_t MivoGrowingWaitMs(int failures, int64_t first_ms, int64_t longest_ms) {
  int64_t ms = std::min(first_ms, longest_ms);
  // Doubling stops at the longest, so a count of any size costs a few turns
  // and never overflows.
  for (int i = 1; i < failures && ms < longest_ms; ++i) {
    ms = ms > longest_ms / 2 ? longest_ms : ms * 2;
  }
  return ms;
}
