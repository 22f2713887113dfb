#include "xplatform/common/mivodebug.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "xplatform/common/mivoclock_internal.h"

namespace {

const size_t kDebugLineRoom = 2048;

// Read on every call so a host (or a test) can switch output at run time.
bool debug_output_enabled() {
  const char* value = getenv("MIVO_DEBUG_OUTPUT");
  return value && strcmp(value, "1") == 0;
}

// Length of `text[0, length)` without a UTF-8 sequence cut off at its end.
size_t utf8_whole_length(const char* text, size_t length) {
  size_t start = length;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return length;
  unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  size_t have = length - (start - 1);
  return have < need ? start - 1 : length;
}

}  // namespace

void mivo_debug_print(void* context, const char* fmt, va_list args) {
  (void)context;
  if (!fmt || !debug_output_enabled()) return;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  static char line[kDebugLineRoom];
  int wanted = vsnprintf(line, sizeof(line), fmt, args);
  if (wanted < 0) return;
  size_t length = static_cast<size_t>(wanted);
  // vsnprintf reports the full length; the text was cut when it did not fit.
  if (length >= sizeof(line)) length = utf8_whole_length(line, sizeof(line) - 1);
  fwrite(line, 1, length, stderr);
  fflush(stderr);
}

int64 mivo_tick_100ns(void) { return mivo_clock_monotonic_ns() / 100; }

int64 mivo_tick_ms(void) { return mivo_clock_monotonic_ns() / 1000000; }
