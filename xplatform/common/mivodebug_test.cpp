/*
 * Checks when debug text reaches stderr, how long text is cut, that threads do not mix their
 * lines, and that both tick functions read one clock. The output tests go through print, which
 * turns variadic arguments into the va_list mivo_debug_print takes, and they capture stderr around
 * the calls. The environment variable and the clock offset belong to the whole process, so the
 * tests that change them put them back before checking results.
 */
#include "xplatform/common/mivodebug.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "xplatform/common/mivotime.h"

namespace {

void print(const char* fmt, ...) MIVO_PRINTF_FORMAT(1, 2);
void print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  mivo_debug_print(nullptr, fmt, args);
  va_end(args);
}

// Captures what mivo_debug_print writes with MIVO_DEBUG_OUTPUT set to `value`
// (unset when null).
std::string printed_with(const char* value, const char* fmt, const char* arg) {
  if (value) {
    setenv("MIVO_DEBUG_OUTPUT", value, 1);
  } else {
    unsetenv("MIVO_DEBUG_OUTPUT");
  }
  testing::internal::CaptureStderr();
  print(fmt, arg);
  std::string out = testing::internal::GetCapturedStderr();
  unsetenv("MIVO_DEBUG_OUTPUT");
  return out;
}

TEST(DebugPrintTest, WritesOnlyWhenEnabled) {
  EXPECT_EQ("", printed_with(nullptr, "hello %s\n", "a"));
  EXPECT_EQ("", printed_with("0", "hello %s\n", "b"));
  // Just the exact text "1" enables output; other values that look like a yes do not.
  EXPECT_EQ("", printed_with("yes", "hello %s\n", "c"));
  EXPECT_EQ("hello d\n", printed_with("1", "hello %s\n", "d"));
  EXPECT_EQ("caf\xC3\xA9 e", printed_with("1", "caf\xC3\xA9 %s", "e"));
}

TEST(DebugPrintTest, LongMessagesAreCutNotFatal) {
  std::string long_text(5000, 'x');
  // The line buffer holds 2048 bytes including the terminator, which leaves 2047 for text.
  EXPECT_EQ(std::string(2047, 'x'), printed_with("1", "%s", long_text.c_str()));

  // A two-byte character straddling the cut is dropped whole.
  std::string straddling = std::string(2046, 'y') + "\xC3\xA9" + "tail";
  // The cut at 2047 bytes would keep the lead byte C3 at index 2046 without its partner, so 2046
  // bytes remain.
  EXPECT_EQ(std::string(2046, 'y'), printed_with("1", "%s", straddling.c_str()));

  // Here 2045 + 2 = 2047, so the character ends exactly at the cut and must be kept.
  std::string fitting = std::string(2045, 'z') + "\xC3\xA9" + "tail";
  EXPECT_EQ(std::string(2045, 'z') + "\xC3\xA9", printed_with("1", "%s", fitting.c_str()));
}

TEST(DebugPrintTest, ConcurrentLinesStayWhole) {
  setenv("MIVO_DEBUG_OUTPUT", "1", 1);
  testing::internal::CaptureStderr();
  auto writer = [](const char* word) {
    for (int i = 0; i < 50; ++i) print("%s\n", word);
  };
  std::thread first(writer, "first-line");
  std::thread second(writer, "second-line");
  first.join();
  second.join();
  std::string out = testing::internal::GetCapturedStderr();
  unsetenv("MIVO_DEBUG_OUTPUT");

  int firsts = 0, seconds = 0;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = out.substr(start, end - start);
    if (line == "first-line") {
      ++firsts;
    } else if (line == "second-line") {
      ++seconds;
    } else {
      ADD_FAILURE() << "torn line: " << line;
    }
  }
  EXPECT_EQ(50, firsts);
  EXPECT_EQ(50, seconds);
}

TEST(TickSourceTest, UnitsAgreeAndFollowTheTestOffset) {
  int64 ms = mivo_tick_ms();
  int64 hundred_ns = mivo_tick_100ns();
  // One millisecond is 10000 units of 100 ns. The finer tick was read second, so it cannot be
  // behind.
  EXPECT_GE(hundred_ns / 10000, ms);
  EXPECT_LT(hundred_ns / 10000 - ms, 1000);
  // Read after `ms` on the same clock: never behind it.
  const u64 later = mivo_tick64();
  EXPECT_GE(later, static_cast<u64>(ms));
  EXPECT_LT(later - static_cast<u64>(ms), 1000u);

  mivo_clock_set_test_offset_ms(60000);
  int64 moved_ms = mivo_tick_ms() - ms;
  int64 moved_100ns = mivo_tick_100ns() - hundred_ns;
  mivo_clock_set_test_offset_ms(0);
  // The offset of 60000 ms equals 600000000 units of 100 ns; the upper bound leaves a second for
  // the test's own running time.
  EXPECT_GE(moved_ms, 60000);
  EXPECT_LT(moved_ms, 61000);
  EXPECT_GE(moved_100ns, 600000000);
}

}  // namespace
