#include "logger/mivo_log_ring.h"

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

class LogRingIndexTest : public testing::LogFolderTest {};

TEST_F(LogRingIndexTest, FirstMissingOrSmallFileIsCurrent) {
  const std::string full(150, 'x');
  WriteBytes(Path("log1.txt"), full);
  WriteBytes(Path("log2.txt"), full);
  EXPECT_EQ(3, ChooseLogRingIndex(dir_, "log.txt", 100, 3, 1));

  WriteBytes(Path("log3.txt"), std::string(99, 'x'));
  EXPECT_EQ(3, ChooseLogRingIndex(dir_, "log.txt", 100, 3, 1));
  WriteBytes(Path("log2.txt"), std::string());
  EXPECT_EQ(2, ChooseLogRingIndex(dir_, "log.txt", 100, 3, 1));
}

TEST_F(LogRingIndexTest, AllFullKeepsTheCurrentIndex) {
  for (const char* name : {"log1.txt", "log2.txt", "log3.txt"}) {
    WriteBytes(Path(name), std::string(100, 'x'));
  }
  EXPECT_EQ(1, ChooseLogRingIndex(dir_, "log.txt", 100, 3, 1));
  EXPECT_EQ(2, ChooseLogRingIndex(dir_, "log.txt", 100, 3, 2));
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
