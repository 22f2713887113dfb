/*
 * Checks the debug line formatter and the two printing functions built on it. The formatting tests
 * go through a helper with a fixed local time, so whole lines can be compared byte for byte. The
 * output tests switch the debug output on through the environment, capture standard error and look
 * at what arrives there.
 */
#include "utils/mivodebugline.h"

#include <stdlib.h>

#include <string>

#include "gtest/gtest.h"

namespace MIVO {
namespace UTILS {
namespace {

const char kStamp[] = "[2024-03-05 06:07:08][mivo] ";
// The stamp is 28 bytes without its terminating zero, which leaves 484 bytes for the message.
const size_t kRoom = 512 - (sizeof(kStamp) - 1);

std::string Line(const char* format, ...) MIVO_PRINTF_FORMAT(1, 2);
std::string Line(const char* format, ...) {
  struct tm when = {};
  // struct tm counts years from 1900 and months from 0, so month 2 is March.
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 6;
  when.tm_min = 7;
  when.tm_sec = 8;
  va_list args;
  va_start(args, format);
  std::string line = FormatDebugLogLine(when, format, args);
  va_end(args);
  return line;
}

TEST(MivoDebugLine, StampAndMessage) {
  EXPECT_EQ(Line("value %d of %s", 3, "x"),
            std::string(kStamp) + "value 3 of x");
  EXPECT_EQ(Line("%s", ""), kStamp);
}

// In the 3-byte case the message is 482 + 3 = 485 bytes, one too many. The limit falls on the
// character's last byte, so the cut moves back two bytes and drops the character whole.
TEST(MivoDebugLine, CutsLongLinesOnCharacterBoundaries) {
  const std::string x(kRoom, 'x');
  struct Case {
    std::string message;
    std::string kept;  // message bytes before "..."; empty: sent whole
  } cases[] = {
      {x, ""},                                        // exactly the room
      {x + "y", x},                                   // one byte more
      {x.substr(1) + "\xC3\xA9", x.substr(1)},        // 2-byte char on the edge
      {x.substr(2) + "\xE2\x82\xAC", x.substr(2)},    // 3-byte char on the edge
      {x.substr(3) + "\xF0\x9F\x98\x80", x.substr(3)},  // 4-byte char
      {x.substr(2) + "\xC3\xA9" + "yy", x.substr(2) + "\xC3\xA9"},  // fits
  };
  for (const Case& c : cases) {
    std::string line = Line("%s", c.message.c_str());
    if (c.kept.empty()) {
      EXPECT_EQ(line, kStamp + c.message);
      EXPECT_EQ(line.size(), 512u);
    } else {
      EXPECT_EQ(line, kStamp + c.kept + "...") << c.message.size();
    }
  }
}

class MivoDebugOutput : public testing::Test {
 protected:
  void SetUp() override { setenv("MIVO_DEBUG_OUTPUT", "1", 1); }
  void TearDown() override { unsetenv("MIVO_DEBUG_OUTPUT"); }
};

TEST_F(MivoDebugOutput, EveryLineEndsWithANewline) {
  testing::internal::CaptureStderr();
  PrintDebugLog("hello %d", 42);
  PrintDebugString("plain text");
  // 5003 bytes leave in pieces of 2000, 2000 and 1003; the comparison below shows that no newline
  // gets in between them.
  std::string long_text(5000, 'z');
  long_text += "\xE2\x82\xAC";
  PrintDebugString(long_text);
  std::string out = testing::internal::GetCapturedStderr();

  size_t first = out.find('\n');
  ASSERT_NE(first, std::string::npos);
  std::string line = out.substr(0, first);
  EXPECT_EQ(line.substr(0, 1), "[");
  // The stamp holds the current time, so only the fixed start and the last 16 bytes are compared.
  EXPECT_EQ(line.substr(line.size() - 16), "][mivo] hello 42");
  EXPECT_EQ(out.substr(first + 1), "plain text\n" + long_text + "\n");
}

TEST_F(MivoDebugOutput, NothingIsWrittenWhenDisabled) {
  // SetUp has just set the variable, so it has to be removed again here.
  unsetenv("MIVO_DEBUG_OUTPUT");
  testing::internal::CaptureStderr();
  PrintDebugLog("hidden");
  PrintDebugString("hidden");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace UTILS
}  // namespace MIVO
