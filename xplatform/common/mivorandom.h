// Cheap process-wide pseudo-random numbers and a serial counter.
//
// Not for anything secret: a linear congruential generator seeded once per
// process from the tick, the process id and the wall clock, so two processes
// started in the same second still differ. Concurrent callers never corrupt
// the state but may see the same value twice.
#ifndef MIVO_XPLATFORM_COMMON_MIVORANDOM_H_
#define MIVO_XPLATFORM_COMMON_MIVORANDOM_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

// 0..32767.
int mivo_rand(void);

// Four mivo_rand() values in a new malloc'ed 16-byte block; the caller frees
// it with free. Null when out of memory.
int* mivo_random_id(void);

// Previous serial + 1, starting at 1.
u64 mivo_next_serial(void);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVORANDOM_H_
