// Byte-throughput meter: the average rate since the first bytes were added,
// and the bytes added since the previous reading.
//
// Ticks are the base's monotonic milliseconds (mivo_tick32); they are
// compared by unsigned difference, so the 32-bit wrap is harmless. Not
// locked: one thread at a time.
#ifndef MIVO_XPLATFORM_COMMON_MIVORATEMETER_H_
#define MIVO_XPLATFORM_COMMON_MIVORATEMETER_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

typedef struct mivo_rate_meter_s {
  u32 start_tick;  // tick of the first add since the reset
  u64 total;       // bytes since the first add
  u64 window;      // bytes since the last reading
  u32 last_tick;   // tick of the last reading that gave a rate
  bool started;    // an add has set start_tick
} mivo_rate_meter;

// Every field to 0 / false.
void mivo_rate_meter_reset(mivo_rate_meter* meter);
// Counts `bytes`; the first add after a reset starts the clock.
void mivo_rate_meter_add(mivo_rate_meter* meter, u64 bytes);
// Hands over (*window, when not null) and clears the window bytes. Returns
// the bytes per second since the first add when `now_tick` lies after the
// start tick (within half the tick range), else 0.
u64 mivo_rate_meter_rate(mivo_rate_meter* meter, u32 now_tick, u64* window);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVORATEMETER_H_
