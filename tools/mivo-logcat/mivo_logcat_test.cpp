// Runs the built mivo-logcat on logs written by a real writer.
#include <stdio.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "logger/mivo_log_test_util.h"
#include "logger/mivo_log_writer_impl.h"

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

TEST_F(LogcatTest, MissingFileAndUsageErrors) {
  EXPECT_EQ(1, Run(Path("absent.txt")).status);
  EXPECT_EQ(1, Run("--ring " + Path("absent.txt")).status);
  EXPECT_EQ(2, Run("").status);
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
