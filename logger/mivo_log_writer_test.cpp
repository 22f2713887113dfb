#include "logger/mivo_log_writer_impl.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "logger/mivo_log_line.h"
#include "logger/mivo_log_scramble.h"
#include "logger/mivo_log_test_util.h"
#include "logger/mivo_logger.h"
#include "testing/mivo_live_heap_testing.h"
#include "testing/mivo_thread_limit_testing.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace LOGGER {
namespace {

using Lines = std::vector<std::string>;

using mivo_testing::LiveHeapBytes;

const char kHeader[] = "[***  ***]";

// Set in the children of the fork test before they exit.
bool g_in_forked_child = false;

// Registered before main, so it runs after the exit handlers that code
// under test registers while running, but before the libraries' own
// clean-up at the very end, where the leak checker takes every lock of the
// sanitizer's heap. This sanitizer runtime takes none of them around a
// fork, so a lock a thread of the parent held at the fork stays held in the
// child for good; and what the parent's other threads hold looks leaked
// there. That end is the sanitizer's, not the writer's: a child ends before
// it.
void EndForkedChildBeforeTheLeakCheck() {
  if (g_in_forked_child) _exit(0);
}
const int kEndForkedChildRegistered = atexit(&EndForkedChildBeforeTheLeakCheck);

class LogWriterTest : public testing::LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    writer_.reset(new MivoLogWriterImpl(
        ::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override {
    if (writer_) writer_->UnInit();
    writer_.reset();
    LogFolderTest::TearDown();
  }

  void Init(u64 maxSize, int count) {
    writer_->Init(dir_, "log.txt", maxSize, count);
  }
  // A line without prefix whose unit has `unitBytes` bytes with its '\n';
  // it counts unitBytes + 1 toward the file size.
  void WriteUnit(char fill, size_t unitBytes) {
    writer_->Write(3, std::string(unitBytes - 1, fill), false);
  }
  // The lines of ring file `name` once they equal `expected`, or as they
  // are after a generous wait.
  Lines WaitForLines(const std::string& name, const Lines& expected) {
    Lines seen;
    for (int tries = 0; tries < 3000 && seen != expected; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      seen = ReadLines(Path(name));
    }
    return seen;
  }
  // UnInit writes everything queued and closes the file.
  Lines Finish(const std::string& name) {
    writer_->UnInit();
    return ReadLines(Path(name));
  }

  std::unique_ptr<MivoLogWriterImpl> writer_;
};

TEST_F(LogWriterTest, InitStartsTheMissingFileAfterFullOnes) {
  const std::string full(150, 'o');
  WriteBytes(Path("log1.txt"), full);
  WriteBytes(Path("log2.txt"), full);
  Init(100, 3);
  writer_->Write(3, "fresh", false);
  EXPECT_EQ((Lines{kHeader, "fresh"}), Finish("log3.txt"));
  EXPECT_EQ(full, ReadBytes(Path("log1.txt")));
  EXPECT_EQ(full, ReadBytes(Path("log2.txt")));
}

TEST_F(LogWriterTest, AllFilesFullStartsOverTheOneAfterTheLatestWritten) {
  const std::string full(150, 'o');
  const int seconds[] = {1, 3, 2};  // file 2 was written last
  for (int i = 0; i < 3; ++i) {
    const std::string path = Path("log" + std::to_string(i + 1) + ".txt");
    WriteBytes(path, full);
    const struct timespec times[2] = {{1700000000 + seconds[i], 0},
                                      {1700000000 + seconds[i], 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  }
  Init(100, 3);
  writer_->Write(3, "first", false);
  // File 3 was deleted before the header went in.
  EXPECT_EQ((Lines{kHeader, "first"}), Finish("log3.txt"));
  EXPECT_EQ(full, ReadBytes(Path("log1.txt")));
  EXPECT_EQ(full, ReadBytes(Path("log2.txt")));
}

TEST_F(LogWriterTest, SwitchHappensOnTheLineAfterTheLimitIsPassed) {
  Init(100, 3);
  WriteUnit('a', 94);  // counted 95
  WriteUnit('b', 34);  // counted 130: still file 1
  WriteUnit('c', 5);   // switches first
  const Lines first = Finish("log1.txt");
  EXPECT_EQ((Lines{kHeader, std::string(93, 'a'), std::string(33, 'b')}),
            first);
  EXPECT_EQ((Lines{kHeader, "cccc"}), ReadLines(Path("log2.txt")));
}

TEST_F(LogWriterTest, ExactlyAtTheLimitDoesNotSwitch) {
  Init(100, 3);
  WriteUnit('a', 99);  // counted 100
  WriteUnit('b', 5);   // 100 is not above the limit
  WriteUnit('c', 5);
  EXPECT_EQ((Lines{kHeader, std::string(98, 'a'), "bbbb"}),
            Finish("log1.txt"));
  EXPECT_EQ((Lines{kHeader, "cccc"}), ReadLines(Path("log2.txt")));
}

TEST_F(LogWriterTest, WrapDeletesFileOneBeforeReopeningIt) {
  Init(10, 2);
  WriteUnit('a', 20);
  WriteUnit('b', 20);  // file 2
  WriteUnit('c', 20);  // wraps: file 1 starts over
  EXPECT_EQ((Lines{kHeader, std::string(19, 'c')}), Finish("log1.txt"));
  EXPECT_EQ((Lines{kHeader, std::string(19, 'b')}),
            ReadLines(Path("log2.txt")));
}

TEST_F(LogWriterTest, UnopenableNextFileSendsTheErrorLineToTheOldOne) {
  // A directory that cannot be removed or opened as a file.
  ASSERT_EQ(0, mkdir(Path("log2.txt").c_str(), 0755));
  WriteBytes(Path("log2.txt/keep"), "x");
  Init(10, 3);
  WriteUnit('a', 20);
  WriteUnit('b', 20);  // file 2 fails: stays in file 1, counted from 0
  WriteUnit('c', 20);  // moves on from index 2 to file 3
  EXPECT_EQ((Lines{kHeader, std::string(19, 'a'),
                   "*** open log file error:" + Path("log2.txt"),
                   std::string(19, 'b')}),
            Finish("log1.txt"));
  EXPECT_EQ((Lines{kHeader, std::string(19, 'c')}),
            ReadLines(Path("log3.txt")));
}

// The log folder removed while the writer runs: the lines until the next
// file switch go into the file already open, and from the switch on the
// folder is there again with the next file and every line after it.
TEST_F(LogWriterTest, RemovedFolderIsMadeAgainAtTheNextSwitch) {
  Init(10, 3);
  const Lines header{kHeader};
  ASSERT_EQ(header, WaitForLines("log1.txt", header));
  ASSERT_TRUE(RemoveFolder());
  WriteUnit('a', 20);  // into the removed file 1
  WriteUnit('b', 20);  // file 2, in the folder made again
  WriteUnit('c', 20);  // file 3
  EXPECT_EQ((Lines{kHeader, std::string(19, 'b')}), Finish("log2.txt"));
  EXPECT_EQ((Lines{kHeader, std::string(19, 'c')}),
            ReadLines(Path("log3.txt")));
}

TEST_F(LogWriterTest, HeaderSetBeforeInitAndAfterIt) {
  writer_->SetHeadInfo("release 7");
  Init(1000, 3);
  writer_->Write(3, "line", false);
  writer_->SetHeadInfo("release 8");
  EXPECT_EQ((Lines{"[*** release 7 ***]", "line", "[*** release 8 ***]"}),
            Finish("log1.txt"));
}

TEST_F(LogWriterTest, EveryInitAppendsTheHeaderToAFileThatHasLines) {
  Init(1000, 3);
  writer_->Write(3, "one", false);
  writer_->UnInit();
  Init(1000, 3);
  writer_->Write(3, "two", false);
  EXPECT_EQ((Lines{kHeader, "one", kHeader, "two"}), Finish("log1.txt"));
}

// A unit cut short - the file found ending inside one, or a write that hit
// a full disk (here: the file size limit) - is ended with the cut mark, and
// the next unit starts a line of its own.
TEST_F(LogWriterTest, AUnitAfterACutOneStartsALineOfItsOwn) {
  const std::string cut = std::string("cut sho") + kLogCutUnitEnd[0];

  // The process died after seven bytes of a unit.
  WriteBytes(Path("log1.txt"), ScrambleLogLine("whole\n") +
                                   ScrambleLogLine("cut short here\n")
                                       .substr(0, 7));
  Init(1 << 20, 3);
  writer_->Write(3, "after", false);
  EXPECT_EQ((Lines{"whole", cut, kHeader, "after"}), Finish("log1.txt"));

  // The disk fills after seven bytes of a unit, and has room again later.
  remove(Path("log1.txt").c_str());
  Init(1 << 20, 3);
  writer_->Write(3, "whole", false);
  writer_->UnInit();
  struct stat info;
  ASSERT_EQ(0, stat(Path("log1.txt").c_str(), &info));
  const rlim_t full = static_cast<rlim_t>(info.st_size) +
                      sizeof(kHeader) /* with its '\n' */ + 7;
  struct rlimit before;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = full;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  Init(1 << 20, 3);
  writer_->Write(3, "cut short here", false);
  writer_->UnInit();
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
  signal(SIGXFSZ, previous);
  Init(1 << 20, 3);
  writer_->Write(3, "after", false);
  EXPECT_EQ((Lines{kHeader, "whole", kHeader, cut, kHeader, "after"}),
            Finish("log1.txt"));
}

TEST_F(LogWriterTest, LevelThreshold) {
  EXPECT_EQ(4, writer_->GetLevel());
  writer_->SetLevel(7);
  EXPECT_EQ(4, writer_->GetLevel());
  writer_->SetLevel(3);
  Init(1000, 3);
  writer_->Write(4, "debug dropped", false);
  writer_->Write(3, "notice kept", false);
  writer_->Write(-2, "below panic kept", false);
  writer_->SetLevel(-1);
  writer_->Write(0, "panic dropped", false);
  EXPECT_EQ((Lines{kHeader, "notice kept", "below panic kept"}),
            Finish("log1.txt"));
}

TEST_F(LogWriterTest, LinesOutsideInitAndUnInitAreDropped) {
  writer_->Write(3, "before", false);
  Init(1000, 3);
  writer_->Write(3, "during", false);
  writer_->UnInit();
  writer_->Write(3, "after", false);
  EXPECT_EQ((Lines{kHeader, "during"}), ReadLines(Path("log1.txt")));
}

TEST_F(LogWriterTest, SecondInitWithoutUnInitChangesNothing) {
  Init(1000, 3);
  writer_->Init(dir_ + "other", "other.txt", 5, 9);
  writer_->Write(3, "line", false);
  EXPECT_EQ((Lines{kHeader, "line"}), Finish("log1.txt"));
  EXPECT_EQ(3u, writer_->GetLogFiles().size());
  struct stat info;
  EXPECT_NE(0, stat(Path("other").c_str(), &info));
}

TEST_F(LogWriterTest, FileListNamesTheRunningSessionsRingOnly) {
  // Starts go to the folders in turn; the last one started the session.
  const struct {
    int starts;
    int folders;
  } kRows[] = {{1, 1}, {10, 1}, {2, 2}, {10, 2}};
  for (const auto& row : kRows) {
    SCOPED_TRACE("starts " + std::to_string(row.starts) + ", folders " +
                 std::to_string(row.folders));
    writer_.reset(new MivoLogWriterImpl("RingList"));
    std::string last;
    for (int start = 0; start < row.starts; ++start) {
      writer_->UnInit();
      last = dir_ + "ring" + std::to_string(start % row.folders) + "/";
      writer_->Init(last, "log.txt", 1000, 3);
    }
    const Lines ring = {last + "log1.txt", last + "log2.txt",
                        last + "log3.txt"};
    EXPECT_EQ(ring, writer_->GetLogFiles());
    Lines files;
    std::string folder;
    writer_->GetRing(&files, &folder);
    EXPECT_EQ(ring, files);
    EXPECT_EQ(last, folder);
    writer_->UnInit();
  }
}

// The writer lives as long as the process: its list holds the ring once
// however often it is started, and the ring it was last started with.
TEST_F(LogWriterTest, FileListHoldsTheRingOnceAfterEveryInit) {
  const Lines two = {Path("log1.txt"), Path("log2.txt")};
  const Lines three = {Path("log1.txt"), Path("log2.txt"), Path("log3.txt")};
  const struct {
    int count;
    const Lines* ring;
  } starts[] = {{2, &two}, {2, &two}, {2, &two}, {3, &three}, {2, &two}};
  for (const auto& start : starts) {
    Init(1000, start.count);
    EXPECT_EQ(*start.ring, writer_->GetLogFiles());
    writer_->UnInit();
  }
}

TEST_F(LogWriterTest, BackslashFolderIsCreatedAndStoredWithSlashes) {
  const std::string nested = dir_ + "a\\b\\";
  writer_->Init(nested, "log.txt", 1000, 1);
  EXPECT_EQ(Lines{dir_ + "a/b/log1.txt"}, writer_->GetLogFiles());
  writer_->Write(3, "deep", false);
  writer_->UnInit();
  EXPECT_EQ((Lines{kHeader, "deep"}), ReadLines(dir_ + "a/b/log1.txt"));
}

TEST_F(LogWriterTest, PrefixedLineStartsWithDateLevelAndThread) {
  Init(1000, 3);
  writer_->Write(2, "text", true);
  writer_->Write(2, "text", false);
  const Lines lines = Finish("log1.txt");
  ASSERT_EQ(3u, lines.size());
  testing::PrefixedLine parsed;
  ASSERT_TRUE(testing::ParsePrefixedLine(lines[1], &parsed)) << lines[1];
  EXPECT_EQ("[warn]", parsed.tag);
  EXPECT_EQ("text", parsed.text);
  EXPECT_EQ("text", lines[2]);
  // Prefix, text and newline were scrambled as one unit from position 0.
  const std::string header = ScrambleLogLine(std::string(kHeader) + "\n");
  EXPECT_EQ(header + ScrambleLogLine(lines[1] + "\n") +
                ScrambleLogLine("text\n"),
            ReadBytes(Path("log1.txt")));
}

TEST_F(LogWriterTest, FourThreadsKeepTheirOwnOrder) {
  Init(1 << 24, 3);
  const int kThreads = 4;
  const int kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        writer_->Write(3, "t" + std::to_string(t) + " " + std::to_string(i),
                       true);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const Lines lines = Finish("log1.txt");
  ASSERT_EQ(1u + kThreads * kLines, lines.size());
  std::vector<int> next(kThreads, 0);
  for (size_t i = 1; i < lines.size(); ++i) {
    testing::PrefixedLine parsed;
    ASSERT_TRUE(testing::ParsePrefixedLine(lines[i], &parsed)) << lines[i];
    ASSERT_EQ("[notice]", parsed.tag);
    ASSERT_EQ('t', parsed.text[0]) << lines[i];
    const int t = parsed.text[1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << lines[i];
    ASSERT_EQ(next[t], std::stoi(parsed.text.substr(3))) << lines[i];
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kLines, next[t]);
}

// A burst far larger than one batch, over a ring that switches files many
// times: every line lands once, in order, each file starting over with the
// header and holding only what its size limit allows.
TEST_F(LogWriterTest, BurstAcrossManyBatchesAndFilesKeepsEveryLineInOrder) {
  const u64 kLimit = 50000;
  const int kFiles = 20;
  Init(kLimit, kFiles);
  const int kLines = 8000;
  for (int i = 0; i < kLines; ++i) {
    writer_->Write(3, "line " + std::to_string(i) + std::string(80, '.'),
                   false);
  }
  writer_->UnInit();
  int next = 0;
  for (int file = 1; file <= kFiles && next < kLines; ++file) {
    SCOPED_TRACE(file);
    const Lines lines = ReadLines(Path("log" + std::to_string(file) + ".txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(kHeader, lines[0]);
    u64 counted = 0;
    for (size_t i = 1; i < lines.size(); ++i, ++next) {
      ASSERT_EQ("line " + std::to_string(next) + std::string(80, '.'),
                lines[i]);
      // A line is written only while the count is not above the limit.
      EXPECT_LE(counted, kLimit);
      counted += lines[i].size() + 2;
    }
  }
  EXPECT_EQ(kLines, next);
}

// At the debug threshold every line is flushed once its batch is written:
// it shows in the file while the writer still runs. Below it lines wait for
// the writer thread a little, and reach the file flushed all the same.
TEST_F(LogWriterTest, LinesReachTheFileBeforeUnInit) {
  // A single line below the debug threshold is not one the every-fourth
  // rule is sure to flush.
  const struct {
    int threshold;
    const char* ring;  // file name template; the first file ends in "1"
    int lines;
  } kCases[] = {{kMivoLogDebug, "debug", 3}, {kMivoLogDebug - 1, "notice", 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ring);
    writer_->SetLevel(c.threshold);
    writer_->Init(dir_, std::string(c.ring) + ".txt", 1 << 20, 3);
    Lines expected{kHeader};
    for (int i = 0; i < c.lines; ++i) {
      expected.push_back("early " + std::to_string(i));
      writer_->Write(c.threshold, expected.back(), false);
    }
    EXPECT_EQ(expected, WaitForLines(std::string(c.ring) + "1.txt", expected));
    writer_->UnInit();
  }
}

// A warning, an error or a panic may be the last line before a crash: even
// below the debug threshold it is written and flushed as soon as the writer
// thread is free, before a call posted to that thread after the line runs,
// not after the delay that other lines wait.
TEST_F(LogWriterTest, WarningErrorAndPanicLinesReachTheFileAtOnce) {
  writer_->SetLevel(kMivoLogDebug - 1);
  Init(1 << 20, 3);
  // Once the header is out the writer thread has nothing queued.
  const Lines header{kHeader};
  ASSERT_EQ(header, WaitForLines("log1.txt", header));
  Lines expected = header;
  for (int level : {kMivoLogWarn, kMivoLogError, kMivoLogPanic}) {
    SCOPED_TRACE(level);
    expected.push_back("last words " + std::to_string(level));
    writer_->Write(level, expected.back(), false);
    // What the file held when the posted call ran.
    struct Probe {
      std::mutex lock;
      std::condition_variable ran;
      bool done = false;
      Lines seen;
    };
    auto probe = std::make_shared<Probe>();
    const std::string path = Path("log1.txt");
    ASSERT_TRUE(writer_->PostToWriterThreadForTesting([probe, path] {
      Lines lines = ReadLines(path);
      std::lock_guard<std::mutex> hold(probe->lock);
      probe->seen = std::move(lines);
      probe->done = true;
      probe->ran.notify_one();
    }));
    std::unique_lock<std::mutex> hold(probe->lock);
    ASSERT_TRUE(probe->ran.wait_for(hold, std::chrono::seconds(60),
                                    [&] { return probe->done; }));
    EXPECT_EQ(expected, probe->seen);
  }
}

// A child forked while other threads of the process write lines and set
// the header (using the heap and the writer's locks all the time) writes a
// line and ends cleanly with exit(): it has the forking thread's line buffer
// but none of the other threads, which never give back what they held at
// the fork.
TEST_F(LogWriterTest, AChildForkedWhileOtherThreadsLogWritesALineAndEndsWithExit) {
  // Through the manager, whose exit hook asks its writers to write what
  // waits.
  std::shared_ptr<MivoLogWriter> writer = GetLogWriter("forked_child");
  writer->Init(dir_, "forked.txt", 1 << 24, 3);
  // The forking thread has a line buffer of its own.
  writer->Write(3, std::string(3000, 'm'), false);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&writer, &stop, t] {
      for (int i = 0; !stop.load(); ++i) {
        writer->Write(3, std::string(100 + (i * 37 + t) % 3000, 'w'), false);
      }
    });
  }
  threads.emplace_back([&writer, &stop] {
    for (int i = 0; !stop.load(); ++i) writer->SetHeadInfo(std::to_string(i));
  });
  ASSERT_EQ(kEndForkedChildRegistered, 0);
  const int kChildren = 50;
  int hung = 0;
  for (int child = 0; child < kChildren && hung == 0; ++child) {
    const pid_t pid = fork();
    if (pid == 0) {
      g_in_forked_child = true;
      writer->Write(3, "from a child", false);
      exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t ended = 0;
    for (int tries = 0; tries < 6000 && ended == 0; ++tries) {
      ended = waitpid(pid, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended != pid) {
      ++hung;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child;
    }
  }
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  writer->UnInit();
  EXPECT_EQ(hung, 0) << "a child did not end within a minute";
}

// Below the debug threshold lines wait a little for the writer thread.
// UnInit, and the destructor of a started writer, write every line handed
// in before them, each thread's lines in the order of its calls.
TEST_F(LogWriterTest, WaitingLinesAllLandInOrderAtUnInitAndDestruction) {
  const bool kDestroy[] = {false, true};
  for (const bool destroy : kDestroy) {
    SCOPED_TRACE(destroy ? "destroyed" : "uninit");
    const std::string ring = destroy ? "destroyed" : "uninit";
    writer_.reset(new MivoLogWriterImpl(ring));
    writer_->SetLevel(kMivoLogDebug - 1);
    writer_->Init(dir_, ring + ".txt", 1 << 24, 3);
    // Once the first line is out, the writer thread has nothing queued and
    // the lines below wait for it.
    writer_->Write(3, "first", false);
    const Lines first{kHeader, "first"};
    ASSERT_EQ(first, WaitForLines(ring + "1.txt", first));
    const int kThreads = 4;
    const int kLines = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 0; i < kLines; ++i) {
          writer_->Write(3, std::to_string(t) + " " + std::to_string(i), false);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (destroy) {
      writer_.reset();
    } else {
      writer_->UnInit();
    }
    const Lines lines = ReadLines(Path(ring + "1.txt"));
    ASSERT_EQ(first.size() + kThreads * kLines, lines.size());
    std::vector<int> next(kThreads, 0);
    for (size_t i = first.size(); i < lines.size(); ++i) {
      const int t = lines[i][0] - '0';
      ASSERT_TRUE(t >= 0 && t < kThreads) << lines[i];
      ASSERT_EQ(std::to_string(t) + " " + std::to_string(next[t]), lines[i]);
      ++next[t];
    }
  }
}

// A rare huge line does not pin its memory to the thread that wrote it.
TEST_F(LogWriterTest, AHugeLineLeavesNoBufferWithItsThread) {
  const size_t kHuge = 32 << 20;
  Init(u64(1) << 32, 3);
  size_t grown = 0;
  std::thread caller([&] {
    writer_->Write(3, "a line that sets the thread up", false);
    const size_t before = LiveHeapBytes();
    writer_->Write(3, std::string(kHuge, 'x'), false);
    writer_->UnInit();  // written, and the writer's own buffers freed
    const size_t after = LiveHeapBytes();
    grown = after > before ? after - before : 0;
  });
  caller.join();
  EXPECT_LT(grown, kHuge / 2);
  EXPECT_EQ(kHuge, ReadLines(Path("log1.txt")).back().size());
}

// Present in builds with the leak checker.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

// The death test below runs its body in a child that runs the test again
// from the start: the child takes the parent's folder from the environment
// and leaves it to the parent.
class LogWriterExitTest : public testing::LogFolderTest {
 protected:
  static constexpr const char* kFolderVariable = "MIVO_LOG_EXIT_TEST_FOLDER";
  void SetUp() override {
    if (const char* inherited = getenv(kFolderVariable)) {
      dir_ = inherited;
      return;
    }
    LogFolderTest::SetUp();
    setenv(kFolderVariable, dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kFolderVariable);
    LogFolderTest::TearDown();
  }
};

// A process that ends without UnInit still writes the lines that wait for
// the writer thread, in order.
TEST_F(LogWriterExitTest, LinesWaitingWhenTheProcessEndsReachTheFile) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const int kLines = 100;
  EXPECT_EXIT(
      {
        std::shared_ptr<MivoLogWriter> writer = GetLogWriter("exit");
        writer->SetLevel(kMivoLogDebug - 1);
        writer->Init(dir_, "exit.txt", 1 << 20, 3);
        // Once the header is out the writer thread has nothing queued: the
        // lines below wait for it.
        for (int tries = 0;
             tries < 3000 && ReadLines(Path("exit1.txt")).empty(); ++tries) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The leak check at exit takes long enough for the writer thread to
        // drain on its own: it runs now instead.
        if (&__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
        for (int i = 0; i < kLines; ++i) {
          writer->Write(3, "line " + std::to_string(i), false);
        }
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  Lines expected{kHeader};
  for (int i = 0; i < kLines; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(expected, ReadLines(Path("exit1.txt")));
}

// An application may still log from an exit handler of its own, which runs
// after the exiting thread's own variables are gone; such a line is still
// written, after the lines before it.
TEST_F(LogWriterExitTest, LineFromAnExitHandlerIsWritten) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const std::string before(100, 'a');  // longer than a string keeps inline
  const std::string late = "from the exit handler " + std::string(100, 'b');
  EXPECT_EXIT(
      {
        static std::shared_ptr<MivoLogWriter> writer;
        writer = GetLogWriter("exit_handler");
        writer->Init(dir_, "handler.txt", 1 << 20, 3);
        writer->Write(3, std::string(100, 'a'), false);
        atexit([] {
          writer->Write(3, "from the exit handler " + std::string(100, 'b'),
                        false);
        });
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ((Lines{kHeader, before, late}), ReadLines(Path("handler1.txt")));
}

// Whether a user who is neither owner nor group member of any folder on
// the way may enter `folder`.
bool AnyoneMayEnter(const std::string& folder) {
  std::string path = folder;
  for (;;) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        (info.st_mode & S_IXOTH) == 0) {
      return false;
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return true;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// Run as root, the child of the test below goes on as "nobody", who must
// reach its folder; the tree's temporary folder may lie where only its owner
// goes (a checkout in root's home). Its folder is then a private one of its
// own under /tmp; where anyone may enter no such folder, the test is
// skipped.
class LogWriterAsNobodyExitTest : public LogWriterExitTest {
 protected:
  void SetUp() override {
    if (getenv(kFolderVariable) != nullptr || getuid() != 0) {
      LogWriterExitTest::SetUp();
      return;
    }
    if (!AnyoneMayEnter("/tmp")) {
      GTEST_SKIP() << "run as root, this test becomes \"nobody\", who "
                      "cannot enter /tmp";
    }
    std::string pattern = "/tmp/mivolog_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    dir_ = pattern + "/";
    setenv(kFolderVariable, dir_.c_str(), 1);
  }
};

// A writer whose thread cannot be started stays stopped: its lines are
// dropped rather than queued for a thread that never runs, and the next
// Init, once a thread can be started, starts it. So does the logger worker,
// which could not start either.
TEST_F(LogWriterAsNobodyExitTest, InitWithoutAThreadToSpareIsTriedAgain) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        // The child goes on as "nobody", whom the thread limit binds.
        if (chmod(dir_.c_str(), 0777) != 0) _exit(2);
        if (!ForbidFurtherThreadsForNow()) _exit(3);
        std::shared_ptr<MivoLogWriter> writer = GetLogWriter("no_thread");
        writer->Init(dir_, "nothread.txt", 1 << 20, 3);
        writer->Write(3, "dropped", false);
        if (!AllowFurtherThreads()) _exit(4);
        writer->Init(dir_, "nothread.txt", 1 << 20, 3);
        writer->Write(3, "written", false);
        const bool workerRuns = GetWorkerTask()->IsStarted();
        writer->UnInit();
        if (ReadLines(Path("nothread1.txt")) != Lines{kHeader, "written"}) {
          _exit(5);
        }
        _exit(workerRuns ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

// While another thread keeps handing in lines, a header set between two
// lines of one thread lands between them in the file.
TEST_F(LogWriterTest, HeaderSplitsTheLinesOfItsCallerWhileOthersWrite) {
  Init(1 << 24, 3);
  std::atomic<bool> stop{false};
  std::thread flood([this, &stop] {
    while (!stop.load()) writer_->Write(3, "flood", false);
  });
  const int kRounds = 200;
  for (int i = 0; i < kRounds; ++i) {
    writer_->Write(3, "before " + std::to_string(i), false);
    writer_->SetHeadInfo(std::to_string(i));
    writer_->Write(3, "after " + std::to_string(i), false);
  }
  stop.store(true);
  flood.join();
  Lines mine;
  for (const std::string& line : Finish("log1.txt")) {
    if (line != "flood" && line != kHeader) mine.push_back(line);
  }
  Lines expected;
  for (int i = 0; i < kRounds; ++i) {
    expected.push_back("before " + std::to_string(i));
    expected.push_back("[*** " + std::to_string(i) + " ***]");
    expected.push_back("after " + std::to_string(i));
  }
  size_t same = 0;
  while (same < expected.size() && same < mine.size() &&
         expected[same] == mine[same]) {
    ++same;
  }
  EXPECT_EQ(expected.size(), same)
      << "first difference at " << same << ": "
      << (same < mine.size() ? mine[same] : std::string("<end>"))
      << ", lines kept " << mine.size();
}

// Lines racing UnInit may be dropped but never duplicated or reordered, and
// none stays behind to block the lines of the next Init.
TEST_F(LogWriterTest, LinesRacingUnInitNeverBlockTheNextInit) {
  const int kCycles = 30;
  std::atomic<bool> stop{false};
  std::thread racer([this, &stop] {
    for (int i = 0; !stop.load(); ++i) {
      writer_->Write(3, "race " + std::to_string(i), false);
    }
  });
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    Init(1 << 24, 3);
    writer_->Write(3, "cycle " + std::to_string(cycle), false);
    writer_->UnInit();
  }
  stop.store(true);
  racer.join();
  int cycle = 0;
  long last = -1;
  for (const std::string& line : ReadLines(Path("log1.txt"))) {
    if (line.compare(0, 5, "race ") == 0) {
      const long n = std::stol(line.substr(5));
      ASSERT_LT(last, n) << line;
      last = n;
    } else if (line != kHeader) {
      ASSERT_EQ("cycle " + std::to_string(cycle), line);
      ++cycle;
    }
  }
  EXPECT_EQ(kCycles, cycle);
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
