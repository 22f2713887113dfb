#include "xplatform/common/mivobootclock.h"
#include "xplatform/common/mivotime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// Puts back the real clocks after a test moved them.
class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    mivo_clock_set_test_offset_ms(0);
    mivo_clock_set_test_sleep_ms(0);
  }
};

// A suspend moves the boot clock and the wall clock, not the tick; the test
// offset moves all three.
TEST_F(ClockTest, SleepMovesBootAndWallClockButNotTheTick) {
  const int64 kHour = 3600 * 1000;
  const struct {
    const char* name;
    void (*move)(int64);
    bool tick_moves;
  } cases[] = {{"sleep", mivo_clock_set_test_sleep_ms, false},
               {"offset", mivo_clock_set_test_offset_ms, true}};
  for (const auto& c : cases) {
    const u64 tick_before = mivo_tick64();
    const u64 boot_before = mivo_boot_ms();
    const int64 now_before = mivo_now_ms();
    c.move(kHour);
    const u64 tick_moved = mivo_tick64() - tick_before;
    const u64 boot_moved = mivo_boot_ms() - boot_before;
    const int64 now_moved = mivo_now_ms() - now_before;
    c.move(0);
    // Real time between the readings only adds a little.
    EXPECT_GE(boot_moved, static_cast<u64>(kHour)) << c.name;
    EXPECT_LT(boot_moved, static_cast<u64>(kHour + 60000)) << c.name;
    EXPECT_GE(now_moved, kHour) << c.name;
    EXPECT_EQ(tick_moved >= static_cast<u64>(kHour), c.tick_moves) << c.name;
  }
  EXPECT_GE(mivo_boot_ms(), mivo_tick64()) << "the boot clock counts sleep";
}

TEST_F(ClockTest, TestOffsetMovesTickAndWallClock) {
  const int64 kTenMinutes = 10 * 60 * 1000;
  u64 tick_before = mivo_tick64();
  u32 tick32_before = mivo_tick32();
  int64 now_before = mivo_now_ms();
  int64 time_before = mivo_time();

  mivo_clock_set_test_offset_ms(kTenMinutes);
  EXPECT_EQ(kTenMinutes, mivo_clock_test_offset_ms());

  // Elapsed real time only adds to the jump; a second is plenty of slack.
  u64 tick_moved = mivo_tick64() - tick_before;
  EXPECT_GE(tick_moved, static_cast<u64>(kTenMinutes));
  EXPECT_LT(tick_moved, static_cast<u64>(kTenMinutes + 1000));
  u32 tick32_moved = mivo_tick32() - tick32_before;
  EXPECT_GE(tick32_moved, static_cast<u32>(kTenMinutes));
  EXPECT_LT(tick32_moved, static_cast<u32>(kTenMinutes + 1000));
  int64 now_moved = mivo_now_ms() - now_before;
  EXPECT_GE(now_moved, kTenMinutes);
  EXPECT_LT(now_moved, kTenMinutes + 1000);
  EXPECT_GE(mivo_time() - time_before, kTenMinutes / 1000);
}

TEST_F(ClockTest, WallClockFormsAgree) {
  struct timeval tv;
  ASSERT_EQ(0, mivo_gettime(&tv));
  int64 ms = mivo_now_ms();
  int64 us = mivo_now_us();
  int64 tv_ms = static_cast<int64>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  EXPECT_GE(ms, tv_ms);
  EXPECT_LT(ms - tv_ms, 1000);
  EXPECT_GE(us / 1000, ms);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
  // 2021-04-16 00:00:00 UTC is a past moment for any working clock.
  EXPECT_GT(ms, 1618531200000LL);
}

TEST_F(ClockTest, TickIsMonotonicMilliseconds) {
  u64 before = mivo_tick64();
  EXPECT_EQ(0, mivo_sleep(20));
  u64 elapsed = mivo_tick64() - before;
  EXPECT_GE(elapsed, 20u);
  EXPECT_EQ(0, mivo_sleep(0));
  EXPECT_EQ(0, mivo_sleep(-5));
}

// Runs a test body with TZ set to `zone`, restoring the previous zone after.
class FixedZone {
 public:
  explicit FixedZone(const char* zone) {
    const char* old = getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~FixedZone() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

TEST_F(ClockTest, TimeZoneOfUtcPlusEight) {
  FixedZone zone("CST-8");
  EXPECT_EQ(480, mivo_timezone_minutes());
  struct timezone tz;
  ASSERT_EQ(0, mivo_gettimeofday(nullptr, &tz));
  EXPECT_EQ(-480, tz.tz_minuteswest);
  EXPECT_EQ(0, tz.tz_dsttime);

  const int64 midnight_utc = 1618531200;  // 2021-04-16 00:00:00 UTC
  struct tm* local = mivo_localtime(&midnight_utc);
  ASSERT_NE(nullptr, local);
  EXPECT_EQ(121, local->tm_year);
  EXPECT_EQ(3, local->tm_mon);
  EXPECT_EQ(16, local->tm_mday);
  EXPECT_EQ(8, local->tm_hour);
}

TEST_F(ClockTest, TimeZoneWithDaylightTimeInForce) {
  // Central European zone; the offset puts "now" into July 2021.
  FixedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  mivo_clock_set_test_offset_ms(1625140800000LL - mivo_now_ms());  // 2021-07-01 12:00 UTC
  struct timezone tz;
  mivo_gettimeofday(nullptr, &tz);
  EXPECT_EQ(-120, tz.tz_minuteswest);
  EXPECT_EQ(1, tz.tz_dsttime);
  EXPECT_EQ(120, mivo_timezone_minutes());
}

}  // namespace
