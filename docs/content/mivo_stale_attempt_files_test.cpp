#include "docs/content/mivo_stale_attempt_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>

#include "docs/content/mivo_cache_file_lock.h"
#include "docs/content/mivo_docs_file.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

TEST(StaleAttemptFilesTest, KindIsReadFromTheNameAlone) {
  const std::string attempt = NewAttemptFileOf("p1_tmp");
  const std::string token(kAttemptTokenDigits, '7');
  const struct {
    std::string name;
    AttemptFileKind kind;
    std::string attempt;
  } cases[] = {
      {attempt, AttemptFileKind::kAttempt, attempt},
      {attempt + "_resume", AttemptFileKind::kAttempt, attempt},
      {attempt + "_lock", AttemptFileKind::kAttempt, attempt},
      {"a_tmp_b_tmp_" + token, AttemptFileKind::kAttempt,
       "a_tmp_b_tmp_" + token},
      {"p1_tmp_123_4", AttemptFileKind::kEarlierAttempt, ""},
      {"p1_tmp_123_4_resume", AttemptFileKind::kEarlierAttempt, ""},
      {"a_tmp_b_tmp_77_1", AttemptFileKind::kEarlierAttempt, ""},
      {"p1_tmp_123_4_lock", AttemptFileKind::kNone, ""},
      {"p1_tmp", AttemptFileKind::kNone, ""},
      {"p1_tmp_resume", AttemptFileKind::kNone, ""},
      {"p1_tmp_lock", AttemptFileKind::kNone, ""},
      {"p1_tmp_12x_4", AttemptFileKind::kNone, ""},
      {"p1_tmp_123_", AttemptFileKind::kNone, ""},
      {"_tmp_123_4", AttemptFileKind::kNone, ""},
      {"p1.pdf", AttemptFileKind::kNone, ""},
      {"p1_tmp_0_4", AttemptFileKind::kNone, ""},
      {"_tmp_" + token, AttemptFileKind::kNone, ""},
      {"p1_tmp_" + token.substr(1), AttemptFileKind::kNone, ""},
      {"p1_tmp_" + std::string(kAttemptTokenDigits, 'A'),
       AttemptFileKind::kNone, ""},
      {"p1_tmpx" + token, AttemptFileKind::kNone, ""},
  };
  for (const auto& c : cases) {
    std::string found;
    EXPECT_EQ(AttemptFileKindOf(c.name, &found), c.kind) << c.name;
    EXPECT_EQ(found, c.attempt) << c.name;
  }
}

// Two processes, or two hosts, never pick one name: the name carries no
// process id and no count, only 128 random bits.
TEST(StaleAttemptFilesTest, EveryNewAttemptFileHasANameOfItsOwn) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = NewAttemptFileOf("/c/h/p1_tmp");
    ASSERT_EQ(name.size(), sizeof("/c/h/p1_tmp_") - 1 + kAttemptTokenDigits);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
}

class StaleAttemptFilesFolderTest : public mivo::testing::FileTest {
 protected:
  // A child process that takes the lock of `attempt`, writes it and its
  // resume record, and waits; returns its id once it has.
  pid_t StartWriter(const std::string& attempt) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      CacheFileLock lock;
      if (!lock.TryAcquire(attempt)) _exit(1);
      for (const std::string& path : {attempt, attempt + "_resume"}) {
        FILE* file = fopen(path.c_str(), "wb");
        if (file == nullptr || fputs("bytes", file) < 0 || fclose(file) != 0) {
          _exit(1);
        }
      }
      if (write(ready[1], "r", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    const bool started = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    EXPECT_TRUE(started) << attempt;
    return child;
  }
  static void Kill(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  // Sets the file's times `seconds` back.
  static void Age(const std::string& path, long seconds) {
    const struct timeval then = {time(nullptr) - seconds, 0};
    const struct timeval times[2] = {then, then};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
  }
};

// The files of an attempt whose writer was killed go, with its resume
// record and lock file, and so do an earlier version's attempt files left
// unwritten long enough, whatever their process id says, and lock files
// nobody holds beside no temporary file. Attempts whose lock is held, in
// this process or another, stay; so do an earlier version's files written
// lately, the shared temporary file with its lock file, a held lock file
// and everything else.
TEST_F(StaleAttemptFilesFolderTest, OnlyFilesOfEndedAttemptsAreRemoved) {
  const std::string killed = NewAttemptFileOf(Path("p1_tmp"));
  const pid_t writer = StartWriter(killed);
  ASSERT_GT(writer, 0);
  Kill(writer);
  const std::string running = NewAttemptFileOf(Path("p2_tmp"));
  const pid_t runningWriter = StartWriter(running);
  ASSERT_GT(runningWriter, 0);
  const std::string own = NewAttemptFileOf(Path("p3_tmp"));
  CacheFileLock ownLock;
  ASSERT_TRUE(ownLock.TryAcquire(own));
  CacheFileLock held;
  ASSERT_TRUE(held.TryAcquire(Path("p6_tmp")));
  const std::string unlocked = NewAttemptFileOf(Path("p7_tmp"));
  const long quiet = kEarlierAttemptFileQuietSeconds;
  const struct {
    std::string path;
    bool stays;
    long age;  // seconds unwritten
  } files[] = {
      {killed, false, 0},
      {killed + "_resume", false, 0},
      {killed + "_lock", false, 0},
      {running, true, 0},
      {running + "_resume", true, 0},
      {running + "_lock", true, 0},
      {own, true, 0},
      {own + "_resume", true, 0},
      {own + "_lock", true, 0},
      {unlocked, true, 0},  // no lock file: no attempt's
      {Path("p4_tmp_1_5"), false, quiet + 5},  // init still runs
      {Path("p4_tmp_1_5_resume"), false, quiet + 5},
      {Path("p4_tmp_99999999_6"), true, quiet - 60},
      {Path("p1_tmp"), true, quiet + 5},
      {Path("p1_tmp_resume"), true, quiet + 5},
      {Path("p1_tmp_lock"), true, 0},
      {Path("p1"), true, quiet + 5},
      {Path("p5_tmp_lock"), false, 0},  // left by a download that had ended
      {Path("p5"), true, 0},
      {Path("p6_tmp_lock"), true, 0},
  };
  for (const auto& f : files) {
    // A held lock file stays the file it locked.
    if (!mivofile_exists(f.path.c_str())) WriteFile(f.path, "bytes");
    if (f.age != 0) Age(f.path, f.age);
  }
  EXPECT_EQ(RemoveStaleAttemptFiles(dir_), 6u);
  for (const auto& f : files) {
    EXPECT_EQ(mivofile_exists(f.path.c_str()), f.stays) << f.path;
  }
  // Once its writer is gone, the running attempt's files go too.
  Kill(runningWriter);
  EXPECT_EQ(RemoveStaleAttemptFiles(dir_), 3u);
  EXPECT_FALSE(mivofile_exists(running.c_str()));
  EXPECT_FALSE(mivofile_exists((running + "_lock").c_str()));
  EXPECT_TRUE(mivofile_exists(own.c_str()));
  EXPECT_EQ(RemoveStaleAttemptFiles(dir_ + "/missing"), 0u);
}

// Two applications fetch one page file; one is killed while it writes the
// shared temporary file, the other completes the file through its own
// attempt file. The temporary file kept for resuming is of no use beside
// the whole file (no download is made for a whole file): the sweep removes
// it with its resume record and lock file, unless someone holds its lock.
// Beside a file not whole, or none, it stays for resuming; a "<x>_tmp"
// without a resume record or lock file is no download's (a page file may
// be named so) and stays too.
TEST_F(StaleAttemptFilesFolderTest, ATemporaryFileBesideAWholeFileGoes) {
  const std::string whole(kDownloadedFileMinSize + 1, 'w');
  const std::string part(4096, 'p');
  const struct {
    const char* name;
    std::string file;  // the file "p"; "" for none
    bool record;       // "p_tmp_resume" lies beside it
    bool lockFile;     // "p_tmp_lock" lies beside it, nobody holds it
    bool held;         // a killed-later writer holds the lock
    bool stays;
  } cases[] = {
      {"whole file, record and lock file left", whole, true, true, false,
       false},
      {"whole file, record left", whole, true, false, false, false},
      {"whole file, lock file left", whole, false, true, false, false},
      {"whole file, lock held by a writer", whole, true, false, true, true},
      {"file not whole yet", std::string(kDownloadedFileMinSize, 'w'), true,
       true, false, true},
      {"no file", "", true, false, false, true},
      {"whole file, nothing of a download beside it", whole, false, false,
       false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Path("f" + std::to_string(n++));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string temporary = folder + "/p_tmp";
    pid_t writer = 0;
    if (c.held) {
      writer = StartWriter(temporary);
      ASSERT_GT(writer, 0);
    } else {
      WriteFile(temporary, part);
      if (c.record) WriteFile(temporary + "_resume", "resume");
      if (c.lockFile) WriteFile(temporary + "_lock", "");
    }
    if (!c.file.empty()) WriteFile(folder + "/p", c.file);
    const std::set<std::string> before = Entries(folder);
    RemoveStaleAttemptFiles(folder);
    std::set<std::string> expected = before;
    if (!c.stays) {
      expected.erase("p_tmp");
      expected.erase("p_tmp_resume");
      expected.erase("p_tmp_lock");
    }
    EXPECT_EQ(Entries(folder), expected);
    if (!c.file.empty()) EXPECT_EQ(ReadFile(folder + "/p"), c.file);
    if (writer > 0) {
      // Once its writer is gone, its file goes beside the whole file.
      Kill(writer);
      RemoveStaleAttemptFiles(folder);
      EXPECT_EQ(Entries(folder), std::set<std::string>{"p"});
    }
  }
}

}  // namespace
}  // namespace MIVO
