#include "logger/mivo_log_ring.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "gtest/gtest.h"
#include "logger/mivo_log_test_util.h"

namespace MIVO {
namespace LOGGER {
namespace {

TEST(LogRingTest, FilePathSplitsTheNameAtItsFirstDot) {
  const struct {
    const char* fileName;
    int index;
    const char* path;
  } kCases[] = {
      {"mivodocslog.txt", 1, "C:/logs/mivodocslog1.txt"},
      {"mivodocslog.txt", 3, "C:/logs/mivodocslog3.txt"},
      {"mivodocslog.txt", 12, "C:/logs/mivodocslog12.txt"},
      {"log.tar.gz", 2, "C:/logs/log2.tar.gz"},
      {"plain", 2, "C:/logs/plain2"},
      {".hidden", 1, "C:/logs/1.hidden"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.path, LogRingFilePath("C:/logs/", c.fileName, c.index))
        << c.fileName;
  }
}

TEST(LogRingTest, FolderGetsForwardSlashesAndLosesOneTrailingSlash) {
  const struct {
    const char* given;
    const char* normalized;
  } kCases[] = {
      {"C:\\logs\\", "C:/logs"}, {"C:\\logs", "C:/logs"},
      {"C:/logs/", "C:/logs"},   {"", ""},
      {"/", ""},                 {"a//", "a/"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.normalized, NormalizeLogFolder(c.given)) << c.given;
  }
}

class LogRingStartTest : public testing::LogFolderTest {};

// Max size 100, three files. A full file holds lines the writer counted one
// byte longer each: nine of 11 bytes are 99 on disk and 108 counted.
TEST_F(LogRingStartTest, GoesOnInTheFileTheLastRunWasWriting) {
  const std::string full = std::string(10, 'f') + "\n";
  const struct {
    const char* what;
    // Per file: '-' missing, 'f' nine lines of 11 bytes (full), 'p' three
    // (not full), 'F' 150 bytes without a line end (above the limit),
    // 'h' 50 empty lines (counted 100: not above), 'H' 51 (counted 102).
    const char* files;
    // Modification times, seconds after a fixed moment, per file.
    int seconds[3];
    int current;
    int index;
    bool emptyFirst;
  } kCases[] = {
      {"empty ring", "---", {0, 0, 0}, 2, 1, false},
      {"first file partly written", "p--", {0, 0, 0}, 1, 1, false},
      {"first file full", "f--", {0, 0, 0}, 1, 2, true},
      {"not wrapped, last file partly written", "ffp", {3, 2, 1}, 1, 3, false},
      {"not wrapped, last file full", "ff-", {2, 1, 0}, 1, 3, true},
      {"wrapped, ended in file 2", "fpf", {3, 1, 2}, 1, 2, false},
      // A clock set back between runs makes the newest file look oldest.
      {"wrapped, ended in file 1", "pff", {1, 5, 9}, 3, 1, false},
      {"above the limit on disk", "FF-", {0, 0, 0}, 1, 3, true},
      {"counted at the limit is not full", "Hh-", {0, 0, 0}, 1, 2, false},
      {"one line more is full", "HH-", {0, 0, 0}, 1, 3, true},
      // Sizes cannot tell which file was written last.
      {"every file full", "fff", {1, 3, 2}, 1, 3, true},
      {"every file full at the same time", "fff", {4, 4, 4}, 2, 3, true},
      {"limit raised, not wrapped", "pp-", {2, 1, 0}, 1, 2, false},
      {"limit raised, wrapped", "ppp", {2, 3, 1}, 1, 2, false},
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Path(std::to_string(++round) + "/");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    for (int i = 0; i < 3; ++i) {
      const std::string path = LogRingFilePath(folder, "log.txt", i + 1);
      std::string bytes;
      switch (c.files[i]) {
        case '-': continue;
        case 'f': for (int l = 0; l < 9; ++l) bytes += full; break;
        case 'p': for (int l = 0; l < 3; ++l) bytes += full; break;
        case 'F': bytes.assign(150, 'x'); break;
        case 'h': bytes.assign(50, '\n'); break;
        case 'H': bytes.assign(51, '\n'); break;
      }
      WriteBytes(path, bytes);
      const struct timespec times[2] = {{1700000000 + c.seconds[i], 0},
                                        {1700000000 + c.seconds[i], 0}};
      ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    const LogRingStart start =
        ChooseLogRingStart(folder, "log.txt", 100, 3, c.current,
                           LogRingCount::kLineAndOneMore);
    EXPECT_EQ(c.index, start.index);
    EXPECT_EQ(c.emptyFirst, start.emptyFirst);
  }
}

TEST_F(LogRingStartTest, AFolderInPlaceOfAFileCountsAsMissing) {
  WriteBytes(Path("log1.txt"), std::string(150, 'x'));
  ASSERT_EQ(0, mkdir(Path("log2.txt").c_str(), 0700));
  const LogRingStart start = ChooseLogRingStart(
      dir_, "log.txt", 100, 3, 1, LogRingCount::kLineAndOneMore);
  EXPECT_EQ(2, start.index);
  EXPECT_TRUE(start.emptyFirst);
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
