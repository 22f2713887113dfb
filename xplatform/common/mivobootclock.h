// The boot clock: milliseconds since boot, counting the time the machine
// spent suspended (CLOCK_BOOTTIME). The tick of mivotime.h stops during a
// suspend and the wall clock may be set back or forward; the boot clock
// does neither, so it measures the age of things that age while the
// machine sleeps (a service's token does).
//
// Thread-safe; part of the time layer (mivotime.cpp).
#ifndef MIVO_XPLATFORM_COMMON_MIVOBOOTCLOCK_H_
#define MIVO_XPLATFORM_COMMON_MIVOBOOTCLOCK_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

// Milliseconds since boot, time asleep included; moved by the test offset
// of mivotime.h like every other reading.
u64 mivo_boot_ms(void);

// Test seam: a suspend of `slept_ms` in all: the boot clock and the wall
// clock move by it, the tick stays. 0 restores the real clocks.
void mivo_clock_set_test_sleep_ms(int64 slept_ms);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOBOOTCLOCK_H_
