// Runs the built mivo-logcat on logs written by a real writer.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "logger/mivo_log_line.h"
#include "logger/mivo_log_ring.h"
#include "logger/mivo_log_scramble.h"
#include "logger/mivo_log_test_util.h"
#include "logger/mivo_log_writer_impl.h"
#include "logger/mivo_log_zip.h"

namespace MIVO {
namespace LOGGER {
namespace {

struct LogcatRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string errors;
};

class LogcatTest : public testing::LogFolderTest {
 protected:
  LogcatRun Run(const std::string& arguments) {
    LogcatRun run;
    const std::string errorsPath = Path("logcat.err");
    const std::string command = std::string(MIVO_LOGCAT_PATH) + " " +
                                arguments + " 2>" + errorsPath;
    int status;
    const std::string output = RunCommand(command, &status);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos;
         start = end + 1) {
      run.lines.push_back(output.substr(start, end - start));
    }
    run.errors = ReadBytes(errorsPath);
    return run;
  }

  // Writes `texts` into a ring under the test folder, with prefixes unless
  // the text starts with '!' (which is dropped).
  void WriteRing(const std::vector<std::string>& texts, u64 maxSize,
                 int count) {
    MivoLogWriterImpl writer("logcat_test");
    writer.SetHeadInfo("logcat 1");
    writer.Init(dir_, "log.txt", maxSize, count);
    for (const std::string& text : texts) {
      const bool bare = !text.empty() && text[0] == '!';
      writer.Write(3, bare ? text.substr(1) : text, !bare);
    }
    writer.UnInit();
  }

  // A notice line of `text` as the writer makes it, stamped 2024-05-06
  // 10:00:`second`, before scrambling.
  static std::string StampedUnit(int second, const std::string& text) {
    struct tm when = {};
    when.tm_year = 124;
    when.tm_mon = 4;
    when.tm_mday = 6;
    when.tm_hour = 10;
    when.tm_sec = second;
    std::string unit;
    AppendLogPrefixFrom(&unit, when, 7, kMivoLogNotice, "t", 1);
    return unit + text + "\n";
  }

  // Writes ring file `name` as the writer would have: the header, then one
  // notice line per text, stamped at `second`.
  void WriteStampedFile(const std::string& name, int second,
                        const std::vector<std::string>& texts) {
    std::string bytes = ScrambleLogLine(LogHeaderLine("logcat 1"));
    for (const std::string& text : texts) {
      bytes += ScrambleLogLine(StampedUnit(second, text));
    }
    WriteBytes(Path(name), bytes);
  }

  // The texts of the restored prefixed lines; every other line must be the
  // header.
  static std::vector<std::string> Texts(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
      testing::PrefixedLine parsed;
      if (testing::ParsePrefixedLine(line, &parsed)) {
        EXPECT_EQ("[notice]", parsed.tag);
        texts.push_back(parsed.text);
      } else {
        EXPECT_EQ("[*** logcat 1 ***]", line);
      }
    }
    return texts;
  }
};

TEST_F(LogcatTest, RestoresEveryLineOfARingOldestFileFirst) {
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) {
    texts.push_back("line " + std::to_string(i) + " with some words, 100% \xE4\xBD\xA0");
  }
  WriteRing(texts, 300, 20);
  ASSERT_FALSE(ReadBytes(Path("log3.txt")).empty()) << "the ring moved on";

  const LogcatRun run = Run("--ring " + Path("log.txt"));
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ("", run.errors);
  EXPECT_EQ(texts, Texts(run.lines));
}

// A ring that wrapped: file 2 is the oldest, file 1 the newest. The files
// are written in index order, so neither their indices nor their write
// times give the order; the upload zip and unzip carry them over.
TEST_F(LogcatTest, WrappedRingFromAnUploadZipRestoresInWriteOrder) {
  std::vector<std::string> texts;
  for (int i = 0; i < 30; ++i) texts.push_back("line " + std::to_string(i));
  const std::vector<std::string> newest(texts.begin() + 20, texts.end());
  const std::vector<std::string> oldest(texts.begin(), texts.begin() + 10);
  const std::vector<std::string> middle(texts.begin() + 10,
                                        texts.begin() + 20);
  WriteStampedFile("log1.txt", 3, newest);
  WriteStampedFile("log2.txt", 1, oldest);
  WriteStampedFile("log3.txt", 2, middle);

  MivoZipHandle zip = nullptr;
  ASSERT_EQ(0, ZipFiles(Path("upload.zip"),
                        {Path("log1.txt"), Path("log2.txt"), Path("log3.txt")},
                        &zip));
  ASSERT_TRUE(CloseZip(zip));
  ASSERT_EQ(0, mkdir(Path("out").c_str(), 0700));
  int status;
  RunCommand("unzip -q -d " + Path("out") + " " + Path("upload.zip"),
             &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The entries carry real dates (not the zip's zero date of 1980).
  struct stat info;
  ASSERT_EQ(0, stat(Path("out/log2.txt").c_str(), &info));
  EXPECT_GT(info.st_mtime, time(nullptr) - 24 * 3600);

  const LogcatRun run = Run("--ring " + Path("out/log.txt"));
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(texts, Texts(run.lines));
}

TEST_F(LogcatTest, RingFilesThatCannotBeOrderedAreNamed) {
  WriteStampedFile("log1.txt", 5, {"one"});
  WriteStampedFile("log2.txt", 5, {"two"});
  // Same second in the stamps, same write time.
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, Path("log1.txt").c_str(), times, 0));
  ASSERT_EQ(0, utimensat(AT_FDCWD, Path("log2.txt").c_str(), times, 0));
  const LogcatRun run = Run("--ring " + Path("log.txt"));
  EXPECT_EQ(4, run.status);
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), Texts(run.lines));
  EXPECT_NE(std::string::npos, run.errors.find("log1.txt and " + Path("log2.txt")))
      << run.errors;
  EXPECT_NE(std::string::npos, run.errors.find("not known")) << run.errors;
}

// Two units cut short: one with the next unit glued to it (as writers did
// before they ended cut units), one the file ended in when a writer took it
// up again. Every other unit is exact; the cut ones are named.
TEST_F(LogcatTest, CutUnitsAreNamedAndTheOthersStayExact) {
  const std::string cutOne = StampedUnit(1, "first cut").substr(0, 40);
  const std::string cutTwo = StampedUnit(1, "second cut").substr(0, 29);
  WriteBytes(Path("log1.txt"),
             ScrambleLogLine(StampedUnit(1, "whole")) +
                 ScrambleLogLine(cutOne + "\n").substr(0, cutOne.size()) +
                 ScrambleLogLine(StampedUnit(1, "glued")) +
                 ScrambleLogLine(cutTwo + "\n").substr(0, cutTwo.size()));
  WriteRing({"after"}, 1 << 20, 3);

  const LogcatRun run = Run("--ring " + Path("log.txt"));
  EXPECT_EQ(3, run.status) << run.errors;
  ASSERT_EQ(6u, run.lines.size());
  EXPECT_EQ((std::vector<std::string>{"whole", "glued", "after"}),
            Texts({run.lines[0], run.lines[2], run.lines[4], run.lines[5]}));
  EXPECT_EQ(cutOne, run.lines[1]);
  EXPECT_EQ(cutTwo, run.lines[3]);
  EXPECT_NE(std::string::npos, run.errors.find("log1.txt:2: holds a unit cut"))
      << run.errors;
  EXPECT_NE(std::string::npos, run.errors.find("log1.txt:3: holds a unit cut"))
      << run.errors;
  EXPECT_EQ(std::string::npos, run.errors.find("log1.txt:1:")) << run.errors;
  EXPECT_EQ(std::string::npos, run.errors.find("log1.txt:4:")) << run.errors;
}

TEST_F(LogcatTest, NamesALineThatContinuesAUnit) {
  // Without a prefix the second half sits at key position 11 % 3 = 2.
  WriteRing({"before", "!first half\nsecond, 2nd half", "after"}, 1 << 20, 3);
  const LogcatRun run = Run(Path("log1.txt"));
  EXPECT_EQ(3, run.status);
  ASSERT_EQ(5u, run.lines.size());
  EXPECT_EQ((std::vector<std::string>{"before", "after"}),
            Texts({run.lines[0], run.lines[1], run.lines[4]}));
  EXPECT_EQ("first half", run.lines[2]);
  EXPECT_EQ("second, 2nd half", run.lines[3]);
  EXPECT_NE(std::string::npos, run.errors.find("log1.txt:4:")) << run.errors;
  EXPECT_NE(std::string::npos, run.errors.find("newline inside one written unit"));
}

// A process that starts again goes on in its ring where the last run
// stopped. Each case runs a writer until the ring is in the state it names;
// a second writer then starts on that ring, as the next process would, and
// writes kSecondRunLines lines. Lines are short beside a file, as in real
// rings: a full file stays below the size limit on disk, since the writer
// counts every line one byte longer than it is.
class LogcatRestartTest : public LogcatTest {
 protected:
  static constexpr u64 kMaxFileSize = 8000;
  static constexpr int kFileCount = 4;
  static constexpr int kSecondRunLines = 180;
  static constexpr int kWaitMs = 60000;

  // Sizes of ring files 1 to kFileCount (at [index - 1]); -1 when missing.
  std::vector<long long> RingSizes(const std::string& folder) const {
    std::vector<long long> sizes;
    for (int i = 1; i <= kFileCount; ++i) {
      const std::string path = LogRingFilePath(folder, "log.txt", i);
      struct stat info;
      sizes.push_back(stat(path.c_str(), &info) == 0
                          ? static_cast<long long>(info.st_size)
                          : -1);
    }
    return sizes;
  }

  // The prefixed lines of ring file `index`: their texts and the lengths of
  // their units ('\n' included). Headers are skipped.
  void ReadRingFile(const std::string& folder, int index,
                    std::vector<std::string>* texts,
                    std::map<std::string, size_t>* unitLengths) const {
    const std::string path = LogRingFilePath(folder, "log.txt", index);
    for (const std::string& line : ReadLines(path)) {
      testing::PrefixedLine parsed;
      if (!testing::ParsePrefixedLine(line, &parsed)) continue;
      if (texts != nullptr) texts->push_back(parsed.text);
      if (unitLengths != nullptr) (*unitLengths)[parsed.text] = line.size() + 1;
    }
  }

  static std::string RunText(const char* run, int line) {
    char text[32];
    snprintf(text, sizeof(text), "%s %04d", run, line);
    return text;
  }
};

TEST_F(LogcatRestartTest, ASecondStartKeepsTheLastRunAndFollowsIt) {
  const struct {
    const char* ring;
    // The first run stops once it has moved to another file this often and
    // written this many lines there.
    int switches;
    int linesInLastFile;
  } kCases[] = {
      {"not yet wrapped, the last file partly written", 2, 5},
      {"wrapped, the run ended in file 2", kFileCount + 1, 5},
      {"wrapped, the run ended right after a switch", kFileCount + 2, 1},
  };
  int caseNumber = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ring);
    const std::string folder = Path("case" + std::to_string(++caseNumber) + "/");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));

    // The first run, line by line: the file whose size changed took it.
    std::vector<std::string> first;
    int lastFile = 1;
    {
      MivoLogWriterImpl writer("restart_first");
      writer.Init(folder, "log.txt", kMaxFileSize, kFileCount);
      writer.WriteQueuedLines(kWaitMs);
      std::vector<long long> sizes = RingSizes(folder);
      int switches = 0;
      int linesInLastFile = 0;
      while (switches != c.switches || linesInLastFile != c.linesInLastFile) {
        ASSERT_LT(first.size(), 10000u) << "the ring never reached the state";
        first.push_back(RunText("first", static_cast<int>(first.size())));
        writer.Write(kMivoLogNotice, first.back(), true);
        writer.WriteQueuedLines(kWaitMs);
        const std::vector<long long> now = RingSizes(folder);
        int changed = 0;
        for (int i = 1; i <= kFileCount; ++i) {
          if (now[i - 1] != sizes[i - 1]) changed = i;
        }
        ASSERT_NE(0, changed);
        if (changed != lastFile) {
          ++switches;
          lastFile = changed;
          linesInLastFile = 0;
        }
        ++linesInLastFile;
        sizes = now;
      }
      writer.UnInit();
    }
    std::vector<std::vector<std::string>> firstByFile(kFileCount + 1);
    for (int i = 1; i <= kFileCount; ++i) {
      ReadRingFile(folder, i, &firstByFile[i], nullptr);
    }
    const std::vector<long long> sizesBefore = RingSizes(folder);

    std::vector<std::string> second;
    {
      MivoLogWriterImpl writer("restart_second");
      writer.Init(folder, "log.txt", kMaxFileSize, kFileCount);
      for (int i = 0; i < kSecondRunLines; ++i) {
        second.push_back(RunText("second", i));
        writer.Write(kMivoLogNotice, second.back(), true);
      }
      writer.UnInit();
    }

    // What a writer going on in the last run's file keeps: it counts that
    // file from its size and moves to the next file once a line finds the
    // count above the limit, deleting it. Only the lines of files deleted so
    // go.
    std::map<std::string, size_t> unitLengths;
    for (int i = 1; i <= kFileCount; ++i) {
      ReadRingFile(folder, i, nullptr, &unitLengths);
    }
    std::set<std::string> lost;
    u64 counted = static_cast<u64>(sizesBefore[lastFile - 1]);
    int file = lastFile;
    for (const std::string& text : second) {
      ASSERT_EQ(1u, unitLengths.count(text)) << text << " is not in the ring";
      if (counted > kMaxFileSize) {
        file = file % kFileCount + 1;
        ASSERT_NE(lastFile, file) << "the second run wrapped over itself";
        lost.insert(firstByFile[file].begin(), firstByFile[file].end());
        counted = 0;
      }
      counted += unitLengths[text] + 1;
    }
    // The first run's lines its own ring had room for, less those.
    std::set<std::string> kept;
    for (const std::vector<std::string>& texts : firstByFile) {
      kept.insert(texts.begin(), texts.end());
    }
    std::vector<std::string> expected;
    for (const std::string& text : first) {
      if (kept.count(text) != 0 && lost.count(text) == 0) {
        expected.push_back(text);
      }
    }
    ASSERT_EQ(first.back(), expected.back());
    expected.insert(expected.end(), second.begin(), second.end());

    const LogcatRun run = Run("--ring " + folder + "log.txt");
    EXPECT_EQ(0, run.status) << run.errors;
    std::vector<std::string> printed;
    for (const std::string& line : run.lines) {
      testing::PrefixedLine parsed;
      if (testing::ParsePrefixedLine(line, &parsed)) {
        printed.push_back(parsed.text);
      } else {
        EXPECT_EQ("[***  ***]", line);
      }
    }
    EXPECT_EQ(expected, printed);
    // The first run's last line comes right before the second run's first.
    const auto secondStarts =
        std::find(printed.begin(), printed.end(), second.front());
    ASSERT_NE(printed.begin(), secondStarts);
    EXPECT_EQ(first.back(), *(secondStarts - 1));
  }
}

TEST_F(LogcatTest, MissingFileAndUsageErrors) {
  EXPECT_EQ(1, Run(Path("absent.txt")).status);
  EXPECT_EQ(1, Run("--ring " + Path("absent.txt")).status);
  EXPECT_EQ(2, Run("").status);
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
