/*
 * Drives the log hook through its public functions and checks what reaches the registered
 * callbacks: the text, prefix length, level and channel of each line, and the bytes of a binary
 * record. A test normally writes with mivolog_write or mivolog_report and then reads the delivered
 * lines back from the fixture's capture object. Callbacks, context and thresholds belong to the
 * whole process, so the tests are not isolated from each other. Thresholds go back to debug after
 * each test, while store-once registrations stay, and tests that need one of their own first check
 * whether the slot was free.
 */
#include "xplatform/common/mivolog.h"

#include <errno.h>
#include <string.h>

#include <regex.h>
#include <stdint.h>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/mivolog_capture.h"
#include "xplatform/common/mivothread.h"

namespace {

using mivo_testing::LogCapture;
using mivo_testing::LogLine;

// Local time, an optional second stamp of the clock callback, the tick.
const char kPrefix[] =
    R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\])"
    R"((\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\])?)"
    R"(\[[0-9]+\])";

// POSIX extended regular expression search.
bool Matches(const std::string& text, const std::string& pattern) {
  // The search is not anchored, so callers add ^ or $ where position matters. A pattern that does
  // not compile fails the test and counts as no match; only a compiled one has to be freed.
  regex_t compiled;
  if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

// Restores the thresholds a test changed.
class MivoLogTest : public ::testing::Test {
 protected:
  // A threshold left at error would silently drop the lines of later tests. Two channel calls are
  // enough, because channels 2 and 3 have no threshold of their own and go by channel 1.
  void TearDown() override {
    mivolog_set_level(0, MIVOLOG_DEBUG);
    mivolog_set_level(1, MIVOLOG_DEBUG);
    mivolog_set_report_level(MIVOLOG_DEBUG);
  }
  LogCapture capture_;
};

TEST_F(MivoLogTest, LineCarriesThePrefixAndTheMessage) {
  // A new thread that never calls mivothread_setname gives the "unnamed thread" text, whatever
  // name the test runner's thread has. The join makes sure the line has arrived before it is read.
  std::thread unnamed([&] {
    mivolog_write(1, MIVOLOG_ERROR, "module", 212, "message %d %s", 7, "text");
  });
  unnamed.join();
  std::vector<LogLine> lines = capture_.lines_of(1);
  ASSERT_EQ(1u, lines.size());
  EXPECT_TRUE(Matches(
      lines[0].text,
      std::string("^") + kPrefix +
          R"(\[error \]\[unnamed thread:[0-9]+\]\[module:212\]: message 7 text$)"))
      << lines[0].text;
  // prefix_length covers everything up to and including the ": " before the message, so total size
  // minus message size must equal it.
  EXPECT_EQ(lines[0].text.size() - strlen("message 7 text"),
            static_cast<size_t>(lines[0].prefix_length));
  EXPECT_EQ("message 7 text", lines[0].message());
  EXPECT_EQ(1u, lines[0].level);
  EXPECT_EQ("module", lines[0].module);
  EXPECT_EQ(212u, lines[0].line);
}

TEST_F(MivoLogTest, NamedThreadShowsItsNameAndId) {
  // Written by the thread and read only after join(), which orders the two accesses without a
  // lock.
  u32 id = 0;
  std::thread named([&] {
    mivothread_setname("MivoLoggerWorkerMain");
    id = mivothread_self();
    mivolog_write(0, MIVOLOG_NOTICE, "hc", 1, "x");
  });
  named.join();
  std::vector<LogLine> lines = capture_.lines_of(0);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos,
            lines[0].text.find("[notice][MivoLoggerWorkerMain:" +
                               std::to_string(id) + "][hc:1]: x"));
}

TEST_F(MivoLogTest, LevelTextsAndClampedLevels) {
  // A threshold above every level in the table keeps filtering out of this test, even for the raw
  // level 9.
  mivolog_set_level(1, 100);
  const struct {
    int level;
    unsigned shown;
    const char* text;
  } cases[] = {
      {0, 0, "[import]"}, {1, 1, "[error ]"}, {2, 2, "[warn  ]"},
      {3, 3, "[notice]"}, {4, 4, "[debug ]"}, {-5, 0, "[import]"},
      {9, 4, "[debug ]"},
  };
  for (const auto& c : cases) {
    capture_.clear();
    mivolog_write(1, c.level, "m", 1, "x");
    std::vector<LogLine> lines = capture_.lines_of(1);
    ASSERT_EQ(1u, lines.size()) << c.level;
    EXPECT_EQ(c.shown, lines[0].level) << c.level;
    // Level texts are padded to six characters, and the added "[" checks that the thread field
    // follows directly.
    EXPECT_NE(std::string::npos, lines[0].text.find(std::string(c.text) + "["))
        << lines[0].text;
  }
}

TEST_F(MivoLogTest, ThresholdsFilterPerChannel) {
  mivolog_set_level(1, MIVOLOG_WARN);
  mivolog_write(1, MIVOLOG_NOTICE, "m", 1, "dropped");
  mivolog_write(1, MIVOLOG_WARN, "m", 1, "kept");
  mivolog_write(0, MIVOLOG_DEBUG, "m", 1, "channel 0 keeps its own");
  // The same warning that was kept a moment ago is now dropped, since level 2 exceeds the new
  // threshold 1.
  mivolog_set_level(2, MIVOLOG_ERROR);  // channel 2 moves channel 1
  mivolog_write(1, MIVOLOG_WARN, "m", 1, "dropped too");
  // Had this reached channel 1, its threshold would be 0 and the following error line, level 1,
  // would be lost.
  mivolog_set_level(7, MIVOLOG_IMPORT);  // other channels change nothing
  mivolog_write(1, MIVOLOG_ERROR, "m", 1, "still kept");
  mivolog_write(2, MIVOLOG_ERROR, "m", 1, "no callback on channel 2");
  mivolog_write(5, MIVOLOG_ERROR, "m", 1, "nor on channel 5");

  std::vector<std::string> messages;
  for (const LogLine& l : capture_.lines()) {
    messages.push_back(std::to_string(l.channel) + ":" + l.message());
  }
  EXPECT_EQ((std::vector<std::string>{"1:kept", "0:channel 0 keeps its own",
                                      "1:still kept"}),
            messages);
}

// The query agrees with what mivolog_write keeps, channel by channel.
TEST_F(MivoLogTest, WouldWriteFollowsThresholdsAndCallbacks) {
  mivolog_set_level(1, MIVOLOG_WARN);
  mivolog_set_level(0, MIVOLOG_DEBUG);
  struct Case {
    unsigned channel;
    int level;
    int expected;
  } cases[] = {
      {1, MIVOLOG_WARN, 1},   {1, MIVOLOG_NOTICE, 0}, {1, MIVOLOG_IMPORT, 1},
      {0, MIVOLOG_DEBUG, 1},  {2, MIVOLOG_ERROR, 0},  {5, MIVOLOG_ERROR, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, mivolog_would_write(c.channel, c.level) ? 1 : 0)
        << c.channel << "/" << c.level;
    // The capture is not cleared between cases, so the check is on growth: expected is 0 or 1 and
    // is added to the earlier count.
    const size_t before = capture_.lines().size();
    mivolog_write(c.channel, c.level, "m", 1, "probe");
    EXPECT_EQ(before + c.expected, capture_.lines().size())
        << c.channel << "/" << c.level;
  }
}

TEST_F(MivoLogTest, ChannelThreeUsesTheChannelOneThreshold) {
  mivolog_set_level(1, MIVOLOG_ERROR);
  mivolog_write(3, MIVOLOG_WARN, "wb", 1, "dropped");
  mivolog_write(3, MIVOLOG_ERROR, "wb", 1, "whiteboard");
  std::vector<LogLine> lines = capture_.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(3u, lines[0].channel);
  EXPECT_EQ("whiteboard", lines[0].message());
}

TEST_F(MivoLogTest, ReportsHaveTheirOwnThreshold) {
  mivolog_set_report_level(MIVOLOG_NOTICE);
  mivolog_report(MIVOLOG_DEBUG, "thread", 1, "dropped");
  mivolog_report(MIVOLOG_NOTICE, "thread", 2, "thread[%d] started", 5);
  std::vector<LogLine> lines = capture_.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(mivo_testing::kReportChannel, lines[0].channel);
  EXPECT_EQ("thread[5] started", lines[0].message());
}

TEST_F(MivoLogTest, CallbacksAreSetOnce) {
  struct Other {
    static int Callback(unsigned, const char*, unsigned, const char*, int) {
      return 0;
    }
  };
  for (int channel : {0, 1, 3}) {
    // Cleared in each round so that the 17 found afterwards must come from this call.
    errno = 0;
    EXPECT_EQ(17, mivolog_set_callback(channel, &Other::Callback)) << channel;
    EXPECT_EQ(17, errno);
  }
  EXPECT_EQ(&LogCapture::OnChannel1, mivolog_get_callback());
  // A result of 0 does not prove registration: channel 2 takes no text callback, yet the call
  // reports success.
  EXPECT_EQ(0, mivolog_set_callback(2, &Other::Callback));  // not stored
  EXPECT_EQ(17, mivolog_set_report_callback(&Other::Callback));

  mivolog_write(1, MIVOLOG_ERROR, "m", 1, "first callback stays");
  ASSERT_EQ(1u, capture_.lines().size());

  // Static because the library keeps the pointer after the test has returned; only the address
  // matters, not the value.
  static int context = 0;
  static int other_context = 0;
  // The context can be stored only once per process, so on a repeated run it is already set and
  // only the refusal is checked.
  if (mivolog_get_context() == nullptr) {
    EXPECT_EQ(0, mivolog_set_context(&context));
  }
  void* stored = mivolog_get_context();
  EXPECT_EQ(17, mivolog_set_context(&other_context));
  EXPECT_EQ(stored, mivolog_get_context());
}

int64 FixedClock() { return 0; }

TEST_F(MivoLogTest, ClockCallbackAddsASecondStamp) {
  // 0 means this call filled the slot, 17 that it was taken. Once stored, the clock stays for
  // later tests too, which is why kPrefix treats the second stamp as optional.
  const int first = mivolog_set_clock_callback(&FixedClock);
  EXPECT_EQ(17, mivolog_set_clock_callback(&FixedClock));
  if (first != 0) GTEST_SKIP() << "another clock callback is registered";
  mivolog_write(1, MIVOLOG_ERROR, "m", 1, "x");
  std::vector<LogLine> lines = capture_.lines();
  ASSERT_EQ(1u, lines.size());
  // The epoch in local time: any zone gives 1969-12-31 or 1970-01-01.
  EXPECT_TRUE(Matches(
      lines[0].text,
      R"(^\[[^]]+\]\[(1970-01-01|1969-12-31) [0-9:]{8}\]\[[0-9]+\]\[error \])"))
      << lines[0].text;
}

TEST_F(MivoLogTest, NothingIsFormattedWithoutACallback) {
  // Formatting this argument would crash: lines without a callback, or above
  // the threshold, return before formatting.
  const char* unreadable = reinterpret_cast<const char*>(uintptr_t{1});
  mivolog_write(2, MIVOLOG_ERROR, "m", 1, "%s", unreadable);
  mivolog_set_level(1, MIVOLOG_ERROR);
  // Channel 1 has a callback, so here it is the threshold alone that must stop the line before the
  // bad pointer is read.
  mivolog_write(1, MIVOLOG_WARN, "m", 1, "%s", unreadable);
  EXPECT_TRUE(capture_.lines().empty());
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Expects a lead byte, for example 0xE4, where 0xE4 & 0xF0 is 0xE0 and the result is 3. A
// continuation byte would fall through to 4, so callers step back to the lead first.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

TEST_F(MivoLogTest, LongAsciiMessageIsCutAt10240WithDots) {
  const std::string message(20000, 'a');
  mivolog_write(1, MIVOLOG_ERROR, "m", 1, "%s", message.c_str());
  std::vector<LogLine> lines = capture_.lines();
  ASSERT_EQ(1u, lines.size());
  const std::string& text = lines[0].text;
  // The limit of 10240 includes the prefix, and the three dots come on top of it. Offset 10237
  // therefore shows the last three kept characters and the dots.
  ASSERT_EQ(10243u, text.size());
  EXPECT_EQ("aaa...", text.substr(10237));
}

TEST_F(MivoLogTest, MessageThatFitsIsNotCut) {
  mivolog_write(1, MIVOLOG_ERROR, "m", 1, "short");
  ASSERT_EQ(1u, capture_.lines().size());
  // A first short line reveals the prefix length. The second write repeats its level, module and
  // line so the prefix stays equally long; with a prefix of 60, 10180 characters fill the line
  // exactly.
  const LogLine line = capture_.lines()[0];
  const std::string fitting(10240 - line.prefix_length, 'b');
  capture_.clear();
  mivolog_write(1, MIVOLOG_ERROR, "m", 1, "%s", fitting.c_str());
  ASSERT_EQ(1u, capture_.lines().size());
  EXPECT_EQ(10240u, capture_.lines()[0].text.size());
  EXPECT_EQ('b', capture_.lines()[0].text.back());
}

// Whatever the alignment of multi-byte characters at the cut, the line ends
// on a whole character and keeps every character that fits.
TEST_F(MivoLogTest, CutNeverSplitsAUtf8Character) {
  const char* characters[] = {"\xC3\xA9", "\xE4\xBD\xA0", "\xF0\x9F\x98\x80"};
  for (const char* character : characters) {
    // The characters are 2, 3 and 4 bytes wide, so shifts 0 to 3 place the cut at every possible
    // offset inside each of them.
    for (int shift = 0; shift < 4; ++shift) {
      std::string message(shift, 'a');
      while (message.size() < 12000) message += character;
      capture_.clear();
      mivolog_write(1, MIVOLOG_ERROR, "m", 1, "%s", message.c_str());
      ASSERT_EQ(1u, capture_.lines().size());
      const std::string text = capture_.lines()[0].text;
      ASSERT_GE(text.size(), 3u);
      ASSERT_EQ("...", text.substr(text.size() - 3));
      const std::string kept = text.substr(0, text.size() - 3);
      ASSERT_LE(kept.size(), 10240u);
      // Dropping a partial character costs at most 3 bytes, as the widest one has 4.
      ASSERT_GE(kept.size(), 10240u - 3);
      // Ends on a whole character...
      size_t lead = kept.size() - 1;
      while (IsContinuation(static_cast<unsigned char>(kept[lead]))) --lead;
      // With 10239 bytes kept and a 3-byte character last, the lead sits at 10236 and 10236 + 3
      // gives the size again. A split character would make the sum larger.
      EXPECT_EQ(kept.size(),
                lead + SequenceLength(static_cast<unsigned char>(kept[lead])))
          << "width " << strlen(character) << " shift " << shift;
      // ...and the next character would not have fitted.
      const size_t prefix = capture_.lines()[0].prefix_length;
      // kept includes the prefix but message does not, so the difference is the index of the first
      // dropped byte.
      const unsigned char next =
          static_cast<unsigned char>(message[kept.size() - prefix]);
      EXPECT_GT(kept.size() + SequenceLength(next), 10240u)
          << "width " << strlen(character) << " shift " << shift;
    }
  }
}

// Globals, because the binary callback is a plain function pointer that receives no context.
std::vector<u8> g_record;
u32 g_record_id = 0;

void OnRecord(u32 id, const u8* record, int length) {
  g_record_id = id;
  // The bytes must be copied here: record points into a local buffer of mivolog_write_binary that
  // is gone once that call returns.
  g_record.assign(record, record + length);
}

TEST_F(MivoLogTest, BinaryRecordLayout) {
  EXPECT_EQ(0, mivolog_set_binary_callback(1, &OnRecord));  // not stored
  const int first = mivolog_set_binary_callback(2, &OnRecord);
  EXPECT_EQ(17, mivolog_set_binary_callback(2, &OnRecord));
  // A refusal is harmless when OnRecord itself was stored by an earlier run; only a foreign
  // callback makes the test skip.
  if (first != 0 && mivolog_get_binary_callback() != &OnRecord) {
    GTEST_SKIP() << "another binary callback is registered";
  }
  std::thread named([] {
    mivothread_setname("bin");
    // Six pairs of type code and value follow the count. The cast matters because type 8 is read
    // back as const char*, and a variadic call converts nothing to that type.
    mivolog_write_binary(2, 77, 0x0102, 6, 1, 0x41, 2, 0x01020304, 4, 1.5, 7,
                         2.0, 8, "t", 8, static_cast<const char*>(nullptr));
  });
  named.join();
  EXPECT_EQ(77u, g_record_id);
  // The millisecond stamp of today needs 6 bytes (byte 6 is 0).
  ASSERT_GT(g_record.size(), 6u);
  // The stamp changes with each run, so only the bytes after it are compared.
  const std::vector<u8> rest(g_record.begin() + 6, g_record.end());
  double one_and_half = 1.5;
  // The tag 0x0102 is written low byte first, then the thread name closed by 0x7F. The int is
  // copied straight from memory, so 04 03 02 01 assumes a little-endian machine.
  std::vector<u8> expected = {0x02, 0x01, 'b', 'i', 'n', 0x7F, 0x41,
                              0x04, 0x03, 0x02, 0x01};
  const u8* d = reinterpret_cast<const u8*>(&one_and_half);
  expected.insert(expected.end(), d, d + 8);
  for (char c : std::string("2.00")) expected.push_back(static_cast<u8>(c));
  // Type 8 text keeps its terminating zero, unlike the "2.00" of type 7. The first 0xFF stands for
  // the null text, and FF FE FF ends the record.
  expected.insert(expected.end(), {'t', 0x00, 0xFF, 0xFF, 0xFE, 0xFF});
  EXPECT_EQ(expected, rest);
}

}  // namespace
