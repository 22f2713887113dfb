/*
 * Checks the text of log line prefixes and of the header and error lines in two ways. Tests with
 * fixed input hand AppendLogPrefixFrom a set time, tick and thread id, so the expected text is
 * known to the last character. Tests on the LivePrefixTest fixture call AppendLogPrefix, which
 * reads the clock, zone and thread itself, after pinning TZ and shifting the clock. The formatter
 * keeps its last stamp and local time per thread, so some tests format several times on one thread
 * to expose a stale answer. Zone and clock offset belong to the whole process, and the fixture
 * puts them back after each test.
 */
#include "logger/mivo_log_line.h"

#include <stdlib.h>
#include <time.h>

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "xplatform/common/mivothread.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace LOGGER {
namespace {

struct tm March5At140709() {
  struct tm t = {};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  return t;
}

std::string PrefixFrom(u32 tick, int level, const char* name, u32 id) {
  std::string out;
  AppendLogPrefixFrom(&out, March5At140709(), tick, level, name, id);
  return out;
}

TEST(LogLineTest, LevelTags) {
  const struct {
    int level;
    // The valid range is 0 to 4; -1 and 5 sit just outside it and must take the nearest tag.
    const char* tag;
  } kCases[] = {{0, "[panic]"},  {1, "[error]"}, {2, "[warn]"},
                {3, "[notice]"}, {4, "[debug]"}, {-1, "[panic]"},
                {5, "[debug]"}};
  for (const auto& c : kCases) EXPECT_STREQ(c.tag, LogLevelTag(c.level));
}

TEST(LogLineTest, PrefixLayout) {
  const struct {
    u32 tick;
    int level;
    const char* name;
    u32 id;
    // The tick part is the remainder by 1000 without padding: 1000007 gives 7 and 4294967295 gives
    // 295. A null name becomes "thread", while an empty one stays empty.
    const char* prefix;
  } kCases[] = {
      {1000007, 2, "docs_mt", 4120, "[2024-03-05 14:07:09,7][warn][docs_mt:4120]"},
      {999, 4, "hc", 1, "[2024-03-05 14:07:09,999][debug][hc:1]"},
      {4294967295u, 1, "net", 77, "[2024-03-05 14:07:09,295][error][net:77]"},
      {0, 3, nullptr, 42, "[2024-03-05 14:07:09,0][notice][thread:42]"},
      {10, 0, "", 5, "[2024-03-05 14:07:09,10][panic][:5]"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.prefix, PrefixFrom(c.tick, c.level, c.name, c.id));
  }
}

// One thread formats one second after another: a change of any one field
// must show, also when the others stay as before (the stamp of the last
// second is kept per thread).
TEST(LogLineTest, StampFollowsEveryFieldOfTheTime) {
  const struct {
    int field;  // 0 sec, 1 min, 2 hour, 3 day, 4 month, 5 year; -1 none
    // The last row differs from the one before it only in the year, so a cache that ignored the
    // year would still print 2025 there.
    const char* stamp;
  } kCases[] = {
      {-1, "[2024-03-05 14:07:09,"}, {0, "[2024-03-05 14:07:10,"},
      {1, "[2024-03-05 14:08:09,"},  {2, "[2024-03-05 15:07:09,"},
      {3, "[2024-03-06 14:07:09,"},  {4, "[2024-04-05 14:07:09,"},
      {5, "[2025-03-05 14:07:09,"},  {-1, "[2024-03-05 14:07:09,"},
  };
  for (const auto& c : kCases) {
    struct tm t = March5At140709();
    // The order must match the field numbers of the table, which index this array.
    int* fields[] = {&t.tm_sec, &t.tm_min, &t.tm_hour,
                     &t.tm_mday, &t.tm_mon, &t.tm_year};
    if (c.field >= 0) ++*fields[c.field];
    std::string out;
    AppendLogPrefixFrom(&out, t, 3, 3, "t", 1);
    EXPECT_EQ(std::string(c.stamp) + "3][notice][t:1]", out) << c.field;
  }
}

TEST(LogLineTest, ThreadIdsPrintAsSignedNumbers) {
  EXPECT_EQ("[2024-03-05 14:07:09,1][warn][t:0]", PrefixFrom(1, 2, "t", 0));
  EXPECT_EQ("[2024-03-05 14:07:09,1][warn][t:2147483647]",
            PrefixFrom(1, 2, "t", 2147483647u));
  // 2147483648 becomes the lowest signed int, which has no positive counterpart. The digits
  // therefore come from an unsigned subtraction from 0, which gives 2147483648 again after the
  // minus sign.
  EXPECT_EQ("[2024-03-05 14:07:09,1][warn][t:-2147483648]",
            PrefixFrom(1, 2, "t", 2147483648u));
  EXPECT_EQ("[2024-03-05 14:07:09,1][warn][t:-1]", PrefixFrom(1, 2, "t", 4294967295u));
}

TEST(LogLineTest, LongThreadNameIsNeverCut) {
  const std::string name(3000, 'n');
  const std::string prefix = PrefixFrom(5, 2, name.c_str(), 9);
  EXPECT_EQ("[2024-03-05 14:07:09,5][warn][" + name + ":9]", prefix);
}

TEST(LogLineTest, HeaderAndErrorLines) {
  EXPECT_EQ("[***  ***]\n", LogHeaderLine(""));
  // With no text, 5 characters stand before it and 6 after it, the newline included.
  EXPECT_EQ(11u, LogHeaderLine("").size());
  EXPECT_EQ("[*** release 7 ***]\n", LogHeaderLine("release 7"));
  EXPECT_EQ("*** open log file error:/logs/a2.txt\n",
            LogOpenErrorLine("/logs/a2.txt"));
}

// Pins the zone and moves the clocks to a known local second.
class LivePrefixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = getenv("TZ");
    had_zone_ = zone != nullptr;
    // Copied, because the setenv below may invalidate the text getenv returned. The flag keeps an
    // unset TZ apart from an empty one.
    if (had_zone_) saved_zone_ = zone;
    // POSIX zone strings count hours west of UTC as positive, hence the minus for a zone to the
    // east.
    setenv("TZ", "CST-8", 1);  // UTC+8 without daylight time
    tzset();
  }
  void TearDown() override {
    mivo_clock_set_test_offset_ms(0);
    if (had_zone_) {
      setenv("TZ", saved_zone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  bool had_zone_ = false;
  std::string saved_zone_;
};

TEST_F(LivePrefixTest, UsesLocalTimeTickRemainderAndThreadName) {
  // 2024-03-05 14:07:09.300 in UTC+8 (06:07:09 UTC).
  const int64 target = 1709618829LL * 1000 + 300;
  // The clock reading already contains the current offset, so that is taken out first. A reading
  // of 5000 with offset 2000 means a real 3000, and a target of 10000 then needs offset 7000.
  mivo_clock_set_test_offset_ms(target - (mivo_now_ms() - mivo_clock_test_offset_ms()));

  std::string prefix;
  std::string expected;
  // A thread of its own takes the name, so the test's main thread keeps the one it had.
  std::thread writer([&] {
    mivothread_setname("docs_mt");
    // Retry until no millisecond tick passes while the prefix is built.
    for (int tries = 0; tries < 100; ++tries) {
      const u32 before = mivo_tick32();
      prefix.clear();
      AppendLogPrefix(&prefix, 2);
      // Equal ticks before and after mean that the prefix was built with this very tick.
      if (mivo_tick32() == before) {
        expected = "[2024-03-05 14:07:09," + std::to_string(before % 1000) +
                   "][warn][docs_mt:" + std::to_string(mivothread_self()) + "]";
        break;
      }
    }
  });
  writer.join();
  // Still empty if a tick passed during all 100 tries.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected, prefix);
}

// Lines of one second share the work of the local time, but a zone set
// between two of them shows in the second one.
TEST_F(LivePrefixTest, ZoneChangeShowsInTheNextLineOfTheSameSecond) {
  // 2024-03-05 14:07:09.300 in UTC+8 (06:07:09 UTC).
  const int64 target = 1709618829LL * 1000 + 300;
  mivo_clock_set_test_offset_ms(target - (mivo_now_ms() - mivo_clock_test_offset_ms()));
  const std::string east = "[2024-03-05 14:07:09,";
  const std::string utc = "[2024-03-05 06:07:09,";
  std::string first, second, third;
  AppendLogPrefix(&first, 3);
  setenv("TZ", "UTC0", 1);
  // tzset moves the C library's zone offset from -28800 to 0. The local time kept for this second
  // no longer matches its zone and is worked out again.
  tzset();
  AppendLogPrefix(&second, 3);
  setenv("TZ", "CST-8", 1);
  tzset();
  AppendLogPrefix(&third, 3);
  // Only the stamps are compared, since ticks may differ between the three lines.
  EXPECT_EQ(east, first.substr(0, east.size()));
  EXPECT_EQ(utc, second.substr(0, utc.size()));
  EXPECT_EQ(east, third.substr(0, east.size()));
}

TEST_F(LivePrefixTest, UnnamedThreadShowsTheWordThread) {
  std::string prefix;
  u32 id = 0;
  std::thread unnamed([&] {
    // Asked inside the thread, because the prefix shows the id of the thread that writes the line.
    id = mivothread_self();
    AppendLogPrefix(&prefix, 1);
  });
  unnamed.join();
  const std::string tail = "[error][thread:" + std::to_string(id) + "]";
  ASSERT_GE(prefix.size(), tail.size());
  EXPECT_EQ(tail, prefix.substr(prefix.size() - tail.size()));
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
