// The wait before trying again something that keeps failing: `first_ms`
// after the first failure, twice as long after each further one, and never
// longer than `longest_ms`. A thing that fails at once again is then tried
// seldom, never in a tight loop; one that recovers is found again within
// `longest_ms`.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_GROWING_WAIT_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_GROWING_WAIT_H_

#include <cstdint>

// The wait after `failures` failures in a row (below 1 counts as 1). A
// first wait above the longest gives the longest; neither may be negative.
int64_t MivoGrowingWaitMs(int failures, int64_t first_ms, int64_t longest_ms);

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_GROWING_WAIT_H_
