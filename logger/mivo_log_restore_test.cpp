/*
 * Scrambles known units, splits the bytes into lines as a log reader would, and checks the text
 * and kind the restorer gives back. The cases cover whole units, newlines inside a unit,
 * unreadable bytes, cut units and the change to another file. Lines must go through one
 * LogLineRestorer in file order, because the reading of a line depends on the position reached by
 * the lines before it; several tests therefore restore a first line just to set that state.
 */
#include "logger/mivo_log_restore.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "logger/mivo_log_line.h"
#include "logger/mivo_log_scramble.h"

namespace MIVO {
namespace LOGGER {
namespace {

// The lines of scrambled `units`, split at every '\n' as a reader sees them.
std::vector<std::string> ScrambledLines(const std::vector<std::string>& units) {
  std::string bytes;
  // Units are scrambled one by one, so the key restarts at each unit but not at a newline within
  // it.
  for (const std::string& unit : units) bytes += ScrambleLogLine(unit);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

TEST(LogRestoreTest, PlainTextAndUnitStartShapes) {
  EXPECT_TRUE(LooksLikePlainText("tab\tand\rcr, utf-8 \xE4\xBD\xA0\xE5\xA5\xBD"));
  EXPECT_TRUE(LooksLikePlainText(""));
  // "\xC3" is a sequence without its second byte, C0 and FF cannot lead one. The length 4 keeps
  // the zero byte in the string.
  for (const std::string& bad :
       {std::string("bell\x07"), std::string("nul\0", 4), std::string("\x7F"),
        std::string("\xC3"), std::string("\xC0\x80"), std::string("\xFF")}) {
    EXPECT_FALSE(LooksLikePlainText(bad)) << bad;
  }
  EXPECT_TRUE(LooksLikeLogUnitStart("[2024-03-05 14:07:09,7][warn][a:1]x"));
  EXPECT_TRUE(LooksLikeLogUnitStart("[*** release 7 ***]"));
  EXPECT_TRUE(LooksLikeLogUnitStart("*** open log file error:/x"));
  // The stamp shape takes 21 characters up to the comma; this text stops after 19.
  EXPECT_FALSE(LooksLikeLogUnitStart("[2024-03-05 14:07:0"));
  EXPECT_FALSE(LooksLikeLogUnitStart("plain line"));
}

TEST(LogRestoreTest, WholeUnitsComeBackExactly) {
  const std::vector<std::string> units = {
      "[***  ***]\n", "[2024-03-05 14:07:09,7][warn][docs_mt:4120]hello\n",
      "no prefix here\n", "\n", "*** open log file error:/logs/a2.txt\n"};
  LogLineRestorer restorer;
  const std::vector<std::string> lines = ScrambledLines(units);
  // Fails if scrambling had produced an extra newline byte, which would shift the comparison
  // below.
  ASSERT_EQ(units.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const RestoredLogLine restored = restorer.Restore(lines[i]);
    EXPECT_EQ(units[i].substr(0, units[i].size() - 1), restored.text);
    // Even the unit without a prefix is exact: its reading from key position 0 is plain text and
    // the continued reading is not.
    EXPECT_EQ(RestoredLogLine::kExact, restored.kind) << i;
  }
}

TEST(LogRestoreTest, NewlineInsideOneUnitIsNamed) {
  // "first half\n" is 11 bytes: the rest of the unit sits at key position 2.
  const std::vector<std::string> lines =
      ScrambledLines({"[***  ***]\n", "first half\nsecond, 2nd half\n",
                      "[2024-03-05 14:07:09,7][warn][x:1]next unit\n"});
  ASSERT_EQ(4u, lines.size());
  LogLineRestorer restorer;
  // After the header the restorer has a unit, so the next line is compared in both readings rather
  // than taken as the file's first.
  restorer.Restore(lines[0]);
  EXPECT_EQ("first half", restorer.Restore(lines[1]).text);
  const RestoredLogLine continued = restorer.Restore(lines[2]);
  EXPECT_EQ("second, 2nd half", continued.text);
  EXPECT_EQ(RestoredLogLine::kContinuation, continued.kind);
  const RestoredLogLine next = restorer.Restore(lines[3]);
  EXPECT_EQ(RestoredLogLine::kExact, next.kind);
  EXPECT_EQ("[2024-03-05 14:07:09,7][warn][x:1]next unit", next.text);
}

TEST(LogRestoreTest, ContinuationAtAKeyBoundaryReadsTheSameEitherWay) {
  // "abcde\n" is 6 bytes, which bring the key back to position 0. Both readings agree, so the line
  // is called exact although it continues a unit.
  const std::vector<std::string> lines = ScrambledLines({"abcde\nxyz 1\n"});
  LogLineRestorer restorer;
  restorer.Restore(lines[0]);
  const RestoredLogLine second = restorer.Restore(lines[1]);
  EXPECT_EQ("xyz 1", second.text);
  EXPECT_EQ(RestoredLogLine::kExact, second.kind);
}

TEST(LogRestoreTest, BytesThatAreNoTextAreUncertain) {
  LogLineRestorer restorer;
  const std::string binary = ScrambleLogLine(std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(RestoredLogLine::kUncertain, restorer.Restore(binary).kind);
  // The same bytes again take the other path: the first call treats them as a file's first line,
  // the second compares two readings, neither of them text.
  EXPECT_EQ(RestoredLogLine::kUncertain, restorer.Restore(binary).kind);
}

// Each file line as RestoreLine gives it back: "text" for an exact unit,
// "cut:text" for a cut one, "?:text" otherwise.
std::vector<std::string> RestoreLines(const std::string& bytes) {
  // One restorer for all the bytes, so that a cut unit affects how the following line is read.
  LogLineRestorer restorer;
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string::npos;
       start = end + 1) {
    for (const RestoredLogLine& unit :
         restorer.RestoreLine(bytes.substr(start, end - start))) {
      // Continuations share the mark "?:" with uncertain lines; the cases below expect neither.
      const char* mark = unit.kind == RestoredLogLine::kExact ? ""
                         : unit.kind == RestoredLogLine::kCut ? "cut:"
                                                               : "?:";
      out.push_back(mark + unit.text);
    }
  }
  return out;
}

TEST(LogRestoreTest, CutUnitsAreNamedAndWhatFollowsThemIsExact) {
  const std::string a = "[2024-03-05 14:07:09,7][warn][a:1]first\n";
  const std::string b = "[2024-03-05 14:07:10,8][warn][a:1]second\n";
  // Keeps 38 of the unit's 40 bytes, so the newline is gone and whatever is appended lands on the
  // same line.
  const std::string cut = ScrambleLogLine(a).substr(0, 38);  // "...]fir"
  const std::string mark(kLogCutUnitEnd, kLogCutUnitEndLength);
  // In the glued case the key restarts at byte 38, so reading the line as one unit garbles its
  // second half. RestoreLine then tries each later start until b's stamp appears. A mark alone on
  // its line gives a cut unit with empty text.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> units;
  } cases[] = {
      {"ended by the writer", cut + mark + ScrambleLogLine(b),
       {"cut:" + a.substr(0, 38), b.substr(0, b.size() - 1)}},
      {"the next unit glued on", cut + ScrambleLogLine(b),
       {"cut:" + a.substr(0, 38), b.substr(0, b.size() - 1)}},
      {"a whole unit lost at a failed flush", ScrambleLogLine(a) + mark,
       {a.substr(0, a.size() - 1), "cut:"}},
      {"an empty unit", ScrambleLogLine(a) + "\n" + ScrambleLogLine(b),
       {a.substr(0, a.size() - 1), "", b.substr(0, b.size() - 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.units, RestoreLines(c.bytes));
  }
}

TEST(LogRestoreTest, ResetStartsANewFile) {
  const std::vector<std::string> lines = ScrambledLines({"abcd\nef\n"});
  LogLineRestorer restorer;
  restorer.Restore(lines[0]);
  restorer.Reset();
  // A file's first line always starts a unit of its own.
  const RestoredLogLine first = restorer.Restore(lines[1]);
  // "abcd\n" is 5 bytes, so "ef" was scrambled from a later key position. Reading it from position
  // 0 must garble it; getting "ef" would mean Reset kept the old position.
  EXPECT_NE("ef", first.text);
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
