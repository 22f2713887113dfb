// Base-library internal: the monotonic clock every tick reading derives
// from, with the test offset applied, so all tick units move together.
#ifndef MIVO_XPLATFORM_COMMON_MIVOCLOCK_INTERNAL_H_
#define MIVO_XPLATFORM_COMMON_MIVOCLOCK_INTERNAL_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

// CLOCK_MONOTONIC in nanoseconds plus the test offset.
int64 mivo_clock_monotonic_ns(void);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOCLOCK_INTERNAL_H_
