/*
 * Formats log lines and hands them to registered callbacks; it writes to no file or console
 * itself. A write looks up its channel's callback and threshold, drops the line if there is no
 * callback or the level is too high, and otherwise builds the text in a stack buffer and calls
 * back on the writing thread. Reports take the same path with a callback and threshold of their
 * own. Each callback slot can be filled once, while thresholds may change at any time.
 */
#include "xplatform/common/mivolog.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "xplatform/common/mivothread.h"
#include "xplatform/common/mivotime.h"

namespace {

// Thresholds and callbacks are set at start-up and read by every writing
// thread; atomics keep those reads well defined without a lock.
std::atomic<int> g_threshold0{MIVOLOG_DEBUG};
// Channels 1 and 3 are both measured against this threshold.
std::atomic<int> g_threshold1{MIVOLOG_DEBUG};
std::atomic<int> g_report_threshold{MIVOLOG_DEBUG};
std::atomic<mivolog_callback> g_callback0{nullptr};
std::atomic<mivolog_callback> g_callback1{nullptr};
std::atomic<mivolog_callback> g_callback3{nullptr};
std::atomic<mivolog_callback> g_report_callback{nullptr};
std::atomic<mivolog_clock_cb> g_clock_callback{nullptr};
std::atomic<mivolog_binary_cb> g_binary_callback{nullptr};
std::atomic<void*> g_context{nullptr};
std::atomic<bool> g_channel3_enabled{false};

// Indexed by the clamped level, so the rows must stay in the order of the level constants.
const char* const kLevelTexts[] = {"[import]", "[error ]", "[warn  ]",
                                   "[notice]", "[debug ]"};

// Levels outside the table are shown as its nearest row.
unsigned ClampLevel(int level) {
  if (level < MIVOLOG_IMPORT) return MIVOLOG_IMPORT;
  if (level > MIVOLOG_DEBUG) return MIVOLOG_DEBUG;
  return static_cast<unsigned>(level);
}

template <typename T>
int StoreOnce(std::atomic<T>& slot, T value) {
  // The exchange succeeds only while the slot is empty, so of two racing callers one wins and the
  // other gets EEXIST. Storing null in an empty slot succeeds and leaves it open.
  T expected = nullptr;
  if (slot.compare_exchange_strong(expected, value)) return 0;
  errno = EEXIST;
  return EEXIST;
}

// Appends printf output at `*used` without running past `size`.
void AppendF(char* buffer, size_t size, size_t* used, const char* fmt, ...)
    MIVO_PRINTF_FORMAT(4, 5);
void AppendF(char* buffer, size_t size, size_t* used, const char* fmt, ...) {
  if (*used >= size) return;
  va_list args;
  va_start(args, fmt);
  // The result is the length the full text would have had. With size 10, 6 used and 7 wanted,
  // three characters fit and `*used` becomes 9, the terminator's place, so it stays below `size`.
  int n = vsnprintf(buffer + *used, size - *used, fmt, args);
  va_end(args);
  if (n < 0) return;
  *used += static_cast<size_t>(n) < size - *used ? static_cast<size_t>(n)
                                                  : size - *used - 1;
}

void AppendLocalTime(char* buffer, size_t size, size_t* used, time_t seconds) {
  struct tm local;
  // A time that cannot be converted is shown from a zeroed structure, so strftime never reads
  // uninitialised fields.
  if (localtime_r(&seconds, &local) == nullptr) memset(&local, 0, sizeof(local));
  *used += strftime(buffer + *used, size - *used, "[%Y-%m-%d %H:%M:%S]", &local);
}

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence a lead byte announces (1 for anything else).
size_t SequenceLength(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Where a line of `text` that does not fit is cut: at MIVOLOG_LINE_MAX, moved
// back to the start of a multi-byte character that would not be complete.
size_t CutPosition(const char* text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  // With N for MIVOLOG_LINE_MAX: a three-byte character starting at N-2 would end at N+1, so the
  // cut moves to N-2; one starting at N-3 ends exactly at N and is kept. The scan stops just after
  // the lead byte, which is why the code looks at lead - 1.
  size_t lead = MIVOLOG_LINE_MAX;
  // At most three continuation bytes belong to one character.
  while (lead > 0 && MIVOLOG_LINE_MAX - lead < 3 &&
         IsContinuationByte(bytes[lead - 1])) {
    --lead;
  }
  if (lead == 0 || bytes[lead - 1] < 0x80) return MIVOLOG_LINE_MAX;
  --lead;  // the lead byte of the last character
  if (lead + SequenceLength(bytes[lead]) > MIVOLOG_LINE_MAX) return lead;
  return MIVOLOG_LINE_MAX;
}

void FormatLine(mivolog_callback callback, int level, const char* module,
                int line, const char* fmt, va_list args) {
  // The line and room for the "..." of a cut and the terminator.
  char text[MIVOLOG_LINE_MAX + 4];
  // Formatting may fill MIVOLOG_LINE_MAX characters and a terminator; the three bytes beyond that
  // are kept back for the dots.
  const size_t size = MIVOLOG_LINE_MAX + 1;
  size_t used = 0;
  const unsigned shown_level = ClampLevel(level);

  AppendLocalTime(text, size, &used, static_cast<time_t>(mivo_time()));
  if (mivolog_clock_cb clock = g_clock_callback.load(std::memory_order_acquire)) {
    AppendLocalTime(text, size, &used, static_cast<time_t>(clock()));
  }
  AppendF(text, size, &used, "[%u]", mivo_tick32());
  AppendF(text, size, &used, "%s", kLevelTexts[shown_level]);
  const char* name = mivothread_getname();
  AppendF(text, size, &used, "[%s:%u]", name != nullptr ? name : "unnamed thread",
          mivothread_self());
  AppendF(text, size, &used, "[%s:%d]: ", module != nullptr ? module : "", line);
  // Passed to the callback so that it can tell where the message starts after the time, tick,
  // level, thread and module fields.
  const size_t prefix_length = used;

  const int n = vsnprintf(text + used, size - used, fmt, args);
  if (n < 0) {
    // The four bytes include the terminator. They fit even after a full prefix, since `used` is at
    // most MIVOLOG_LINE_MAX.
    memcpy(text + used, "...", 4);
  } else if (static_cast<size_t>(n) >= size - used) {
    // A result equal to the room left already means a cut, because the terminator took the last
    // character's place.
    memcpy(text + CutPosition(text), "...", 4);
  }
  callback(shown_level, module, static_cast<unsigned>(line), text,
           static_cast<int>(prefix_length));
}

// Null means nothing is to be written, and `*threshold` may then be untouched, so callers give it
// a value first. Channel 2 has no text callback and ends in the default case.
mivolog_callback ChannelCallback(unsigned channel, int* threshold) {
  switch (channel) {
    case 0:
      *threshold = g_threshold0.load(std::memory_order_relaxed);
      return g_callback0.load(std::memory_order_acquire);
    case 1:
      *threshold = g_threshold1.load(std::memory_order_relaxed);
      return g_callback1.load(std::memory_order_acquire);
    case 3:
      if (!g_channel3_enabled.load(std::memory_order_acquire)) return nullptr;
      *threshold = g_threshold1.load(std::memory_order_relaxed);
      return g_callback3.load(std::memory_order_acquire);
    default:
      return nullptr;
  }
}

}  // namespace

void mivolog_write(unsigned channel, int level, const char* module, int line,
                   const char* fmt, ...) {
  int threshold = 0;
  mivolog_callback callback = ChannelCallback(channel, &threshold);
  // The level is compared as given and clamped only for display, so one below MIVOLOG_IMPORT still
  // passes wherever MIVOLOG_IMPORT does.
  if (callback == nullptr || level > threshold) return;
  va_list args;
  va_start(args, fmt);
  FormatLine(callback, level, module, line, fmt, args);
  va_end(args);
}

// Uses the same lookup and comparison as mivolog_write, so a caller can skip costly arguments when
// the answer is 0.
int mivolog_would_write(unsigned channel, int level) {
  int threshold = 0;
  return ChannelCallback(channel, &threshold) != nullptr && level <= threshold;
}

void mivolog_report(int level, const char* module, int line, const char* fmt,
                    ...) {
  mivolog_callback callback = g_report_callback.load(std::memory_order_acquire);
  if (callback == nullptr ||
      level > g_report_threshold.load(std::memory_order_relaxed)) {
    return;
  }
  va_list args;
  va_start(args, fmt);
  FormatLine(callback, level, module, line, fmt, args);
  va_end(args);
}

int mivolog_set_level(unsigned channel, int level) {
  if (channel == 0) {
    g_threshold0.store(level, std::memory_order_relaxed);
  } else if (channel == 1 || channel == 2) {
    // Setting channel 1 or 2 also moves the limit for channel 3. Other channel numbers change
    // nothing and still return 0.
    g_threshold1.store(level, std::memory_order_relaxed);
  }
  return 0;
}

int mivolog_set_report_level(int level) {
  g_report_threshold.store(level, std::memory_order_relaxed);
  return 0;
}

int mivolog_set_callback(int channel, mivolog_callback cb) {
  switch (channel) {
    case 0:
      return StoreOnce(g_callback0, cb);
    case 1:
      return StoreOnce(g_callback1, cb);
    case 3:
      // mivolog_enable_channel3 has to come first: before it the callback is not kept, although 0
      // is returned.
      if (g_channel3_enabled.load(std::memory_order_acquire)) {
        return StoreOnce(g_callback3, cb);
      }
      return 0;
    default:
      return 0;
  }
}

int mivolog_set_report_callback(mivolog_callback cb) {
  return StoreOnce(g_report_callback, cb);
}

int mivolog_set_clock_callback(mivolog_clock_cb cb) {
  return StoreOnce(g_clock_callback, cb);
}

int mivolog_set_context(void* context) { return StoreOnce(g_context, context); }

int mivolog_set_binary_callback(int channel, mivolog_binary_cb cb) {
  if (channel != 2) return 0;
  return StoreOnce(g_binary_callback, cb);
}

mivolog_callback mivolog_get_callback(void) {
  // Returns the callback of channel 1, not that of channel 0 or 3.
  return g_callback1.load(std::memory_order_acquire);
}

mivolog_binary_cb mivolog_get_binary_callback(void) {
  return g_binary_callback.load(std::memory_order_acquire);
}

void* mivolog_get_context(void) {
  return g_context.load(std::memory_order_acquire);
}

void mivolog_enable_channel3(void) {
  // Nothing here clears the flag again, so the channel stays enabled for the life of the process.
  g_channel3_enabled.store(true, std::memory_order_release);
}

void mivolog_uninit(void) {}
