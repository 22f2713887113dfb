#include "whiteboard/docs/mivo_growing_wait.h"

#include <algorithm>

int64_t MivoGrowingWaitMs(int failures, const MivoGrowingWaitPolicy& policy) {
  const int64_t longest_ms = policy.longest_wait_ms;
  const int64_t factor = std::max(policy.factor, 1);
  int64_t ms = std::min(policy.first_wait_ms, longest_ms);
  // Growth stops at the longest, so a count of any size costs a few turns
  // and never overflows.
  for (int i = 1; i < failures && ms > 0 && ms < longest_ms && factor > 1;
       ++i) {
    ms = ms > longest_ms / factor ? longest_ms : ms * factor;
  }
  return ms;
}

int64_t MivoGrowingWaitMs(int failures, int64_t first_ms, int64_t longest_ms) {
  MivoGrowingWaitPolicy policy;
  policy.first_wait_ms = first_ms;
  policy.factor = 2;
  policy.longest_wait_ms = longest_ms;
  return MivoGrowingWaitMs(failures, policy);
}
