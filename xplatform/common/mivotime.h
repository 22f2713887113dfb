// Clocks and sleeping.
//
// Two sources: the wall clock (CLOCK_REALTIME) for stamps only, and the
// millisecond tick (CLOCK_MONOTONIC) for due times and intervals. The 32-bit
// tick wraps after about 49 days: compare two readings by their unsigned
// difference, never by `<`.
//
// Tests move both sources forward with mivo_clock_set_test_offset_ms()
// instead of sleeping through long windows.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTIME_H_
#define MIVO_XPLATFORM_COMMON_MIVOTIME_H_

#include <sys/time.h>
#include <time.h>

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

// Wall-clock time into `tv` and the local zone into `tz` (either may be
// null). tz->tz_minuteswest is the bias in minutes west of UTC with daylight
// time included; tz->tz_dsttime is 1 while daylight time is in force.
// Always returns 0.
int mivo_gettimeofday(struct timeval* tv, struct timezone* tz);
// mivo_gettimeofday without the zone.
int mivo_gettime(struct timeval* tv);

// Wall clock in milliseconds / microseconds since 1970.
int64 mivo_now_ms(void);
int64 mivo_now_us(void);
// Wall clock in seconds since 1970.
int64 mivo_time(void);
// Local broken-down time of `t` (seconds since 1970; now when null). Points
// at a per-thread buffer that the thread's next call overwrites.
struct tm* mivo_localtime(const int64* t);

// Monotonic millisecond tick: low 32 bits, and the full count.
u32 mivo_tick32(void);
u64 mivo_tick64(void);

// Blocks the calling thread for `ms` milliseconds (signals do not cut the
// wait short). Returns 0.
int mivo_sleep(int ms);

// Minutes east of UTC of the local zone now, e.g. 480 for UTC+8.
int mivo_timezone_minutes(void);

// Test seam: every tick and wall-clock reading above is moved by
// `offset_ms`. Thread-safe; 0 restores the real clocks.
void mivo_clock_set_test_offset_ms(int64 offset_ms);
int64 mivo_clock_test_offset_ms(void);
// Test seam: the wall-clock readings alone are moved by `offset_ms`, as when
// the system clock is set; the tick stays. 0 restores the real clock.
void mivo_clock_set_test_wall_offset_ms(int64 offset_ms);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOTIME_H_
