/*
 * Reads the system clocks and adds test offsets held in atomics. One offset moves every reading,
 * one the wall clock alone, and one the wall and boot clocks but not the tick, as a suspend would.
 * Wall-clock forms all derive from mivo_now_us and ticks from mivo_clock_monotonic_ns, so an
 * offset added there reaches each of them. Relaxed order is enough because no other data is
 * published through the offsets.
 */
#include "xplatform/common/mivotime.h"

#include <errno.h>

#include <atomic>

#include "xplatform/common/mivobootclock.h"
#include "xplatform/common/mivoclock_internal.h"

namespace {

std::atomic<int64> g_test_offset_ms{0};
std::atomic<int64> g_test_wall_offset_ms{0};
std::atomic<int64> g_test_sleep_ms{0};

int64 read_clock_ns(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  // Widened before multiplying, so the product does not overflow where time_t has 32 bits.
  return static_cast<int64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int64 mivo_clock_monotonic_ns(void) {
  return read_clock_ns(CLOCK_MONOTONIC) + mivo_clock_test_offset_ms() * 1000000;
}

void mivo_clock_set_test_offset_ms(int64 offset_ms) {
  g_test_offset_ms.store(offset_ms, std::memory_order_relaxed);
}

int64 mivo_clock_test_offset_ms(void) {
  return g_test_offset_ms.load(std::memory_order_relaxed);
}

void mivo_clock_set_test_wall_offset_ms(int64 offset_ms) {
  g_test_wall_offset_ms.store(offset_ms, std::memory_order_relaxed);
}

void mivo_clock_set_test_sleep_ms(int64 slept_ms) {
  g_test_sleep_ms.store(slept_ms, std::memory_order_relaxed);
}

int64 mivo_now_us(void) {
  const int64 offset_ms = mivo_clock_test_offset_ms() +
                          g_test_wall_offset_ms.load(std::memory_order_relaxed) +
                          g_test_sleep_ms.load(std::memory_order_relaxed);
  return read_clock_ns(CLOCK_REALTIME) / 1000 + offset_ms * 1000;
}

int64 mivo_now_ms(void) { return mivo_now_us() / 1000; }

int64 mivo_time(void) { return mivo_now_us() / 1000000; }

int mivo_gettimeofday(struct timeval* tv, struct timezone* tz) {
  int64 now_us = mivo_now_us();
  if (tv) {
    tv->tv_sec = static_cast<time_t>(now_us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(now_us % 1000000);
  }
  if (tz) {
    // tm_gmtoff already includes daylight time while it is in force.
    time_t now = static_cast<time_t>(now_us / 1000000);
    struct tm local;
    localtime_r(&now, &local);
    // tm_gmtoff counts seconds east and the result minutes west: UTC+8 gives 28800, hence -480.
    tz->tz_minuteswest = static_cast<int>(-local.tm_gmtoff / 60);
    // A negative tm_isdst means unknown and counts as no daylight time.
    tz->tz_dsttime = local.tm_isdst > 0 ? 1 : 0;
  }
  return 0;
}

int mivo_gettime(struct timeval* tv) { return mivo_gettimeofday(tv, nullptr); }

struct tm* mivo_localtime(const int64* t) {
  static thread_local struct tm local;
  time_t when = static_cast<time_t>(t ? *t : mivo_time());
  if (!localtime_r(&when, &local)) return nullptr;
  return &local;
}

u64 mivo_tick64(void) {
  return static_cast<u64>(mivo_clock_monotonic_ns() / 1000000);
}

// Keeps the low 32 bits: a tick of 2^32 + 5 reads as 5.
u32 mivo_tick32(void) { return static_cast<u32>(mivo_tick64()); }

u64 mivo_boot_ms(void) {
  // The wall offset is left out, since setting the system clock does not change the time since
  // boot.
  const int64 offset_ms = mivo_clock_test_offset_ms() +
                          g_test_sleep_ms.load(std::memory_order_relaxed);
  return static_cast<u64>(read_clock_ns(CLOCK_BOOTTIME) / 1000000 + offset_ms);
}

int mivo_sleep(int ms) {
  if (ms <= 0) return 0;
  struct timespec left;
  // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  left.tv_sec = ms / 1000;
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  // An interrupted nanosleep stores the remaining time in left, so the retry sleeps only the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return 0;
}

int mivo_timezone_minutes(void) {
  struct timezone tz;
  mivo_gettimeofday(nullptr, &tz);
  return -tz.tz_minuteswest;
}
