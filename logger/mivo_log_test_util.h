// Helpers for tests that write real log files: a fresh temporary folder per
// test and readers that restore what a writer left on disk.
#ifndef MIVO_LOGGER_MIVO_LOG_TEST_UTIL_H_
#define MIVO_LOGGER_MIVO_LOG_TEST_UTIL_H_

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "logger/mivo_log_restore.h"
#include "logger/mivo_log_scramble.h"

namespace MIVO {
namespace LOGGER {
namespace testing {

// The parts of a restored line "[date time,ms][tag][name:id]text". False
// when the line does not have that shape.
struct PrefixedLine {
  std::string tag;
  std::string thread;
  std::string id;
  std::string text;
};
inline bool ParsePrefixedLine(const std::string& line, PrefixedLine* out) {
  const size_t kStampLength = 21;  // "[2024-03-05 14:07:09,"
  if (!LooksLikeLogUnitStart(line) || line[0] != '[' || line[1] == '*') {
    return false;
  }
  size_t pos = kStampLength;
  const size_t msEnd = line.find(']', pos);
  if (msEnd == std::string::npos || msEnd == pos || msEnd - pos > 3 ||
      line.find_first_not_of("0123456789", pos) != msEnd) {
    return false;
  }
  pos = msEnd + 1;
  const size_t tagEnd = line.find(']', pos);
  if (tagEnd == std::string::npos || line[pos] != '[') return false;
  out->tag = line.substr(pos, tagEnd + 1 - pos);
  pos = tagEnd + 1;
  const size_t threadEnd = line.find(']', pos);
  if (threadEnd == std::string::npos || line[pos] != '[') return false;
  const std::string thread = line.substr(pos + 1, threadEnd - pos - 1);
  const size_t colon = thread.rfind(':');
  if (colon == std::string::npos || colon + 1 == thread.size() ||
      thread.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
    return false;
  }
  out->thread = thread.substr(0, colon);
  out->id = thread.substr(colon + 1);
  out->text = line.substr(threadEnd + 1);
  return true;
}

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                          "/mivolog_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    dir_ = pattern + "/";
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveFolder();
  }

  // Removes the folder with everything in it; true when it went.
  bool RemoveFolder() const {
    return nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
  }

  std::string Path(const std::string& name) const { return dir_ + name; }

  // Everything left to read from `stream`.
  static std::string ReadAll(FILE* stream) {
    std::string content;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), stream)) > 0) {
      content.append(buffer, got);
    }
    return content;
  }

  static std::string ReadBytes(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return std::string();
    std::string content = ReadAll(file);
    fclose(file);
    return content;
  }

  static void WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file) << path;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }

  // Runs `command` through the shell; returns its standard output and
  // stores pclose's status (-1 when it could not start).
  static std::string RunCommand(const std::string& command, int* status) {
    *status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    std::string output = ReadAll(pipe);
    *status = pclose(pipe);
    return output;
  }

  // The file's lines, each restored as a unit of its own, without '\n'.
  static std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string bytes = ReadBytes(path);
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      lines.push_back(ScrambleLogLine(bytes.substr(start, end - start)));
      start = end + 1;
    }
    return lines;
  }

  std::string dir_;

 private:
  static int RemoveEntry(const char* path, const struct stat*, int,
                         struct FTW*) {
    remove(path);
    return 0;
  }
};

}  // namespace testing
}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_TEST_UTIL_H_
