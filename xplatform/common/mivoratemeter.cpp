#include "xplatform/common/mivoratemeter.h"

#include <string.h>

#include "xplatform/common/mivotime.h"

void mivo_rate_meter_reset(mivo_rate_meter* meter) {
  if (meter) memset(meter, 0, sizeof(*meter));
}

void mivo_rate_meter_add(mivo_rate_meter* meter, u64 bytes) {
  if (meter == nullptr) return;
  // A flag, not a zero tick, marks the start: 0 is an ordinary tick value.
  if (!meter->started) {
    meter->started = true;
    meter->start_tick = meter->last_tick = mivo_tick32();
  }
  meter->total += bytes;
  meter->window += bytes;
}

u64 mivo_rate_meter_rate(mivo_rate_meter* meter, u32 now_tick, u64* window) {
  if (meter == nullptr) return 0;
  if (window) *window = meter->window;
  meter->window = 0;
  const u32 elapsed = now_tick - meter->start_tick;
  if (!meter->started || elapsed == 0 || elapsed >= 0x80000000u) return 0;
  meter->last_tick = now_tick;
  // 128-bit product: a large total times 1000 must not wrap.
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(meter->total) * 1000u;
  return static_cast<u64>(scaled / elapsed);
}
