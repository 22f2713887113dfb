/*
 * Checks the meter's two results separately: the rate, which averages over all bytes since the
 * first add, and the window, which each reading empties. Most readings pass a tick computed from
 * start_tick, so the expected rates are exact and no test has to sleep. TickAt shifts the clock
 * only where the start tick itself matters.
 */
#include "xplatform/common/mivoratemeter.h"

#include <gtest/gtest.h>

#include "xplatform/common/mivotime.h"

namespace {

// Moves the tick so that the next readings start near `tick`.
class TickAt {
 public:
  explicit TickAt(u32 tick) {
    mivo_clock_set_test_offset_ms(0);
    // The offset was zeroed first so that mivo_tick32 reads the unshifted clock here; the
    // difference is signed because the target may lie behind it.
    mivo_clock_set_test_offset_ms(static_cast<int64>(tick) -
                                  static_cast<int64>(mivo_tick32()));
  }
  ~TickAt() { mivo_clock_set_test_offset_ms(0); }
};

TEST(RateMeter, RateSinceTheFirstAddAndTheWindowHandedOver) {
  mivo_rate_meter meter;
  mivo_rate_meter_reset(&meter);
  u64 window = 99;
  // The meter has not started, so the rate is 0 whatever the tick; the 99 in window must still be
  // overwritten.
  EXPECT_EQ(0u, mivo_rate_meter_rate(&meter, mivo_tick32() + 10, &window));
  EXPECT_EQ(0u, window);

  mivo_rate_meter_add(&meter, 3000);
  mivo_rate_meter_add(&meter, 1000);
  const u32 start = meter.start_tick;
  // 4000 bytes * 1000 / 2000 ms = 2000 bytes per second.
  EXPECT_EQ(2000u, mivo_rate_meter_rate(&meter, start + 2000, &window));
  EXPECT_EQ(4000u, window);
  EXPECT_EQ(start + 2000, meter.last_tick);

  mivo_rate_meter_add(&meter, 4000);
  EXPECT_EQ(start, meter.start_tick);  // only the first add starts the clock
  // The rate covers all 8000 bytes over 4000 ms, while the window holds just the 4000 added since
  // the last reading.
  EXPECT_EQ(2000u, mivo_rate_meter_rate(&meter, start + 4000, &window));
  EXPECT_EQ(4000u, window);
  EXPECT_EQ(2000u, mivo_rate_meter_rate(&meter, start + 4000, &window));
  EXPECT_EQ(0u, window);
}

TEST(RateMeter, StartTickGivesZeroAndStillHandsOverTheWindow) {
  mivo_rate_meter meter;
  mivo_rate_meter_reset(&meter);
  mivo_rate_meter_add(&meter, 500);
  u64 window = 0;
  EXPECT_EQ(0u, mivo_rate_meter_rate(&meter, meter.start_tick, &window));
  EXPECT_EQ(500u, window);
  EXPECT_EQ(0u, meter.window);
  // A tick before the start is no elapsed time either.
  EXPECT_EQ(0u, mivo_rate_meter_rate(&meter, meter.start_tick - 5, &window));
}

TEST(RateMeter, TickZeroAndTheWrapAreOrdinaryTicks) {
  for (u32 begin : {0u, 0xFFFFFC18u}) {  // 0, and 1000 ms before the wrap
    SCOPED_TRACE(begin);
    TickAt at(begin);
    mivo_rate_meter meter;
    mivo_rate_meter_reset(&meter);
    mivo_rate_meter_add(&meter, 10000);
    const u32 start = meter.start_tick;
    EXPECT_TRUE(meter.started);
    // The first add started the clock even if it read 0.
    EXPECT_LT(static_cast<u32>(start - begin), 1000u);
    mivo_rate_meter_add(&meter, 10000);
    EXPECT_EQ(start, meter.start_tick);
    u64 window = 0;
    // In the second pass start + 4000 wraps past 0, yet the unsigned difference is still 4000:
    // 20000 * 1000 / 4000 = 5000.
    EXPECT_EQ(5000u, mivo_rate_meter_rate(&meter, start + 4000, &window));
    EXPECT_EQ(20000u, window);
  }
}

TEST(RateMeter, HugeTotalsDoNotWrap) {
  mivo_rate_meter meter;
  mivo_rate_meter_reset(&meter);
  // 2^62 * 1000 does not fit in 64 bits; divided by 2000 the result is 2^61.
  mivo_rate_meter_add(&meter, 0x4000000000000000ull);
  EXPECT_EQ(0x2000000000000000ull,
            mivo_rate_meter_rate(&meter, meter.start_tick + 2000, nullptr));
}

}  // namespace
