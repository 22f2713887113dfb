#include "xplatform/common/mivorandom.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "xplatform/common/mivotime.h"

namespace {

// Relaxed loads and stores rather than one atomic update: racing callers may
// draw the same value, which is acceptable for these numbers, and the state
// is never torn.
std::atomic<u32> g_rand_state{0};
std::atomic<u64> g_serial{0};
std::once_flag g_seed_once;

void seed() {
  u32 pid = static_cast<u32>(getpid());
  u32 seconds = static_cast<u32>(mivo_time());
  g_rand_state.store(mivo_tick32() + pid * seconds, std::memory_order_relaxed);
}

}  // namespace

int mivo_rand(void) {
  std::call_once(g_seed_once, seed);
  u32 state = g_rand_state.load(std::memory_order_relaxed) * 214013u + 2531011u;
  g_rand_state.store(state, std::memory_order_relaxed);
  return static_cast<int>((state >> 16) & 0x7FFF);
}

int* mivo_random_id(void) {
  int* id = static_cast<int*>(malloc(4 * sizeof(int)));
  if (!id) return nullptr;
  for (int i = 0; i < 4; ++i) id[i] = mivo_rand();
  return id;
}

u64 mivo_next_serial(void) {
  u64 next = g_serial.load(std::memory_order_relaxed) + 1;
  g_serial.store(next, std::memory_order_relaxed);
  return next;
}
