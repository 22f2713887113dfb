// The wait before trying again something that keeps failing: the first
// wait after the first failure, `factor` times the last one after each
// further failure, and never longer than the longest. A thing that fails at
// once again is then tried seldom, never in a tight loop; one that recovers
// is found again within the longest wait.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_GROWING_WAIT_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_GROWING_WAIT_H_

#include <cstdint>

// How one kind of retry waits. What forgets the failures (a success, the
// network coming up) is the business of the retry's owner.
struct MivoGrowingWaitPolicy {
  int64_t first_wait_ms = 0;
  // Below 1 counts as 1 (the wait does not grow).
  int factor = 2;
  int64_t longest_wait_ms = 0;
};

// The wait after `failures` failures in a row (below 1 counts as 1). A
// first wait above the longest gives the longest; neither may be negative.
int64_t MivoGrowingWaitMs(int failures, const MivoGrowingWaitPolicy& policy);
// The same with the factor 2.
int64_t MivoGrowingWaitMs(int failures, int64_t first_ms, int64_t longest_ms);

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_GROWING_WAIT_H_
