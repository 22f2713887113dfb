// The whiteboard log's ring of scrambled files, driven directly on a task
// thread of the test's own. Channel 1 of the hook belongs to the test
// binary's capture, so only lines passed to Write reach the files here (the
// first-line banner through the hook is checked through the library).
#include "whiteboard/api/mivo_whiteboard_log_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "logger/mivo_log_scramble.h"
#include "testing/mivo_live_heap_testing.h"
#include "testing/mivolog_capture.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivotaskio.h"
#include "xplatform/mivowin/mwhost.h"
#include "whiteboard/api/mivo_debug_print.h"

namespace {

const char kBanner[] = "*** SDK Version: test 1";

using mivo_testing::LiveHeapBytes;

const uint64_t kMax = 100;

class WhiteboardLogWriterTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    task_ = new CMIVOTaskIO("view_log", 10, 1);
    ASSERT_TRUE(task_->Start());
    writer_ = std::make_unique<WhiteboardLogWriter>(task_, &runner_, "test 1");
  }
  void TearDown() override {
    task_->Stop();
    writer_.reset();
    task_->Release();
    FileTest::TearDown();
  }

  // Waits until the task thread has run everything posted before.
  void Drain() {
    CMIVOEvent done(true, false);
    std::function<void()> nothing = [] {};
    ASSERT_NE(0u, runner_.Post(nothing, task_, 0, &done));
    mivoevent_wait(done.handle());
  }

  // The restored lines of a ring file.
  std::vector<std::string> Lines(const std::string& path) {
    std::string content = Read(path);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = content.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(
          MIVO::LOGGER::ScrambleLogLine(content.substr(start, end - start)));
    }
    EXPECT_EQ(start, content.size()) << "a line without its newline";
    return lines;
  }
  std::string Read(const std::string& path) {
    std::string content;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return content;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
      content.append(buffer, got);
    }
    fclose(file);
    return content;
  }

  mivo_testing::LogCapture capture_;  // keeps channel 1 away from the writer
  CMIVOTaskIO* task_ = nullptr;
  MIVO::UTILS::CMivoQueueRunner runner_;
  std::unique_ptr<WhiteboardLogWriter> writer_;
};

TEST_F(WhiteboardLogWriterTest, FolderWithBackslashesLogsScrambledLines) {
  writer_->Init(Path("a") + "\\logs\\", "mivoslatelog.txt", kMax, 3);
  writer_->Write("first line", 3);
  writer_->Write("debug line", 4);
  writer_->Write("dropped: above the threshold", 5);
  const std::string key_letters = MIVO::LOGGER::LogScrambleKey();
  writer_->Write(key_letters, 1);
  Drain();
  const std::string file = Path("a/logs/mivoslatelog1.txt");
  EXPECT_EQ((std::vector<std::string>{"first line", "debug line", key_letters}),
            Lines(file));
  // Scrambled on disk; the key letters at their own positions stay.
  const std::string raw = Read(file);
  EXPECT_EQ(std::string::npos, raw.find("first line"));
  EXPECT_NE(std::string::npos, raw.find("\n" + key_letters + "\n"));
  EXPECT_FALSE(mivofile_exists(Path("a/logs/mivoslatelog2.txt").c_str()));
}

TEST(WhiteboardLogScramble, TwiceGivesTheLineBack) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  all += all;
  EXPECT_EQ(all, MIVO::LOGGER::ScrambleLogLine(MIVO::LOGGER::ScrambleLogLine(all)));
  const char* key = MIVO::LOGGER::LogScrambleKey();
  // Zero, newline, the key letter itself and the byte that would turn into
  // a newline stay as they are.
  const std::string kept = {'\0', '\n', key[2], static_cast<char>(key[0] ^ '\n')};
  const std::string scrambled = MIVO::LOGGER::ScrambleLogLine(kept);
  EXPECT_EQ(kept, scrambled);
}

TEST_F(WhiteboardLogWriterTest, ContinuesInTheFirstFileThatIsNotFull) {
  const std::string full(kMax, 'x');
  WriteFile(Path("mivoslatelog1.txt"), full);
  WriteFile(Path("mivoslatelog2.txt"), full + "y");
  writer_->Init(Path(""), "mivoslatelog.txt", kMax, 3);
  writer_->Write("into three", 3);
  Drain();
  EXPECT_EQ(std::vector<std::string>{"into three"},
            Lines(Path("mivoslatelog3.txt")));
  EXPECT_EQ(full, Read(Path("mivoslatelog1.txt")));
}

TEST_F(WhiteboardLogWriterTest, AllFullGoesOnAfterTheLastRunsFile) {
  // The last run ended with the line that took file 2 over the limit: every
  // file is full and file 2 is the latest written. The new run must not
  // delete file 2, the last run's newest lines, but the oldest, file 3.
  const std::string over(kMax + 1, 'x');
  const time_t seconds[] = {1700000100, 1700000200, 1700000000};
  for (int i = 1; i <= 3; ++i) {
    const std::string path = Path("mivoslatelog" + std::to_string(i) + ".txt");
    WriteFile(path, over + std::to_string(i));
    const struct timespec times[2] = {{seconds[i - 1], 0}, {seconds[i - 1], 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  }
  writer_->Init(Path(""), "mivoslatelog.txt", kMax, 3);
  writer_->Write("moved on", 3);
  Drain();
  EXPECT_EQ(over + "1", Read(Path("mivoslatelog1.txt")));
  EXPECT_EQ(over + "2", Read(Path("mivoslatelog2.txt")));
  // Emptied: the banner comes through the hook, the test's own here.
  EXPECT_EQ(std::vector<std::string>{"moved on"},
            Lines(Path("mivoslatelog3.txt")));
}

TEST_F(WhiteboardLogWriterTest, TheLineAfterCrossingTheLimitStartsTheNextFile) {
  // A full file 2 from an older run: this run starts in file 1.
  WriteFile(Path("mivoslatelog2.txt"), std::string(kMax, 'o') + "\n");
  writer_->Init(Path(""), "mivoslatelog.txt", kMax, 2);
  const std::string long_line(kMax - 5, 'a');
  writer_->Write(long_line, 3);  // 96 bytes counted: under the limit
  writer_->Write("crosses", 3);  // 96 + 8 = 104: over it
  writer_->Write("next file", 3);
  Drain();
  EXPECT_EQ((std::vector<std::string>{long_line, "crosses"}),
            Lines(Path("mivoslatelog1.txt")));
  EXPECT_EQ((std::vector<std::string>{kBanner, "next file"}),
            Lines(Path("mivoslatelog2.txt")));
  // Two files: the ring comes back to file 1, emptied again.
  writer_->Write(std::string(kMax, 'b'), 3);
  writer_->Write("back to one", 3);
  Drain();
  EXPECT_EQ((std::vector<std::string>{kBanner, "back to one"}),
            Lines(Path("mivoslatelog1.txt")));
}

// Lines queued while the task thread is busy reach the file as one batch;
// the ring still moves on before the first line that finds the file over
// the limit, twice within the batch here.
TEST_F(WhiteboardLogWriterTest, OneBatchMovesTheRingOnBetweenItsLines) {
  // A full file 2 from an older run: this run starts in file 1.
  WriteFile(Path("mivoslatelog2.txt"), std::string(kMax, 'o') + "\n");
  writer_->Init(Path(""), "mivoslatelog.txt", kMax, 2);
  CMIVOEvent release(true, false);
  std::function<void()> hold = [&release] {
    mivoevent_wait(release.handle());
  };
  ASSERT_NE(0u, runner_.Post(hold, task_, 0, nullptr));
  const std::string long_line(kMax - 5, 'a');
  const std::string full_line(kMax, 'b');
  writer_->Write(long_line, 3);    // 96 bytes counted
  writer_->Write("crosses", 3);    // 104: over the limit
  writer_->Write("next file", 3);  // file 2: banner 24 + 10
  writer_->Write(full_line, 3);    // 135: over it
  writer_->Write("back to one", 3);
  writer_->Write("dropped", 5);
  mivoevent_signal(release.handle());
  Drain();
  EXPECT_EQ((std::vector<std::string>{kBanner, "back to one"}),
            Lines(Path("mivoslatelog1.txt")));
  EXPECT_EQ((std::vector<std::string>{kBanner, "next file", full_line}),
            Lines(Path("mivoslatelog2.txt")));
}

// A task thread that could not be started would never take a line: the
// writer keeps none for it.
TEST(WhiteboardLogWriterWithoutThread, KeepsNoLines) {
  CMIVOTaskIO* task = new CMIVOTaskIO("view_log", 10, 1);  // never started
  MIVO::UTILS::CMivoQueueRunner runner;
  {
    WhiteboardLogWriter writer(task, &runner, "test 1");
    const std::string line(1024, 'x');
    const size_t before = LiveHeapBytes();
    for (int i = 0; i < 8192; ++i) writer.Write(line, 3);
    const size_t after = LiveHeapBytes();
    EXPECT_LT(after > before ? after - before : 0, size_t(1) << 20);
  }
  task->Release();
}

TEST(WhiteboardLogReplaceAll, ScansOnAfterEachReplacement) {
  std::string text = "a\\\\b\\";
  EXPECT_EQ("a//b/", ReplaceAll(text, "\\", "/"));
  std::string grows = "xx";
  EXPECT_EQ("xxxx", ReplaceAll(grows, "x", "xx"));
}

}  // namespace

namespace {

void KeepDebugText(const char* text, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

TEST(WhiteboardDebugPrint, LongMessagesAreCutOnACharacterBoundary) {
  std::vector<std::string> seen;
  mwhost_set_debug_sink(&KeepDebugText, &seen);
  // A three-byte character across the limit, whatever the stamp's length.
  std::string message(kDebugPrintLimit, 'x');
  for (size_t i = 0; i < 40; i += 3) message.insert(kDebugPrintLimit - 40 + i, "\xE2\x82\xAC");
  DebugPrint("%s", message.c_str());
  DebugPrint("short %d", 7);
  mwhost_set_debug_sink(nullptr, nullptr);
  ASSERT_EQ(2u, seen.size());
  const std::string& cut = seen[0];
  ASSERT_GE(cut.size(), 5u);
  EXPECT_LE(cut.size(), kDebugPrintLimit + 4);
  EXPECT_EQ("...\n", cut.substr(cut.size() - 4));
  // The kept text ends after a whole character.
  const std::string kept = cut.substr(0, cut.size() - 4);
  EXPECT_GT(kept.size(), kDebugPrintLimit - 3);
  EXPECT_TRUE(kept.back() == 'x' || kept.substr(kept.size() - 3) == "\xE2\x82\xAC")
      << kept.substr(kept.size() - 8);
  EXPECT_EQ("][mivo] short 7\n", seen[1].substr(seen[1].size() - 16));
}

}  // namespace
