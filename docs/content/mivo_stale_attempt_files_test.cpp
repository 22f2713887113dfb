#include "docs/content/mivo_stale_attempt_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "docs/content/mivo_cache_file_lock.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

// The id of a process that has ended (and been reaped).
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(StaleAttemptFilesTest, OwnerIsReadFromAttemptFilesAndTheirRecordsOnly) {
  const struct {
    const char* name;
    pid_t owner;
  } cases[] = {
      {"p1_tmp_123_4", 123},
      {"p1_tmp_123_4_resume", 123},
      {"a_tmp_b_tmp_77_1", 77},
      {"p1_tmp", 0},
      {"p1_tmp_resume", 0},
      {"p1_tmp_lock", 0},
      {"p1_tmp_12x_4", 0},
      {"p1_tmp_123_", 0},
      {"_tmp_123_4", 0},
      {"p1.pdf", 0},
      {"p1_tmp_0_4", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttemptFileOwner(c.name), c.owner) << c.name;
  }
  EXPECT_EQ(AttemptFileOwner(OwnAttemptFileOf("/c/h/p1_tmp", 321, 9)), 321);
}

class StaleAttemptFilesFolderTest : public mivo::testing::FileTest {};

// The attempt files of an ended process go, with their resume records, and
// so do lock files nobody holds beside no temporary file; this process's
// own attempt files, the shared temporary file with its lock file, a held
// lock file and everything else stay.
TEST_F(StaleAttemptFilesFolderTest, OnlyFilesOfEndedProcessesAreRemoved) {
  const pid_t ended = EndedProcess();
  const std::string gone = OwnAttemptFileOf("p1_tmp", ended, 3);
  const std::string own = OwnAttemptFileOf("p2_tmp", getpid(), 4);
  CacheFileLock held;
  ASSERT_TRUE(held.TryAcquire(Path("p6_tmp")));
  const struct {
    std::string name;
    bool stays;
  } files[] = {
      {gone, false},
      {gone + "_resume", false},
      {OwnAttemptFileOf("p3_tmp", ended, 8), false},
      {own, true},
      {own + "_resume", true},
      {OwnAttemptFileOf("p4_tmp", 1, 5), true},  // init always runs
      {"p1_tmp", true},
      {"p1_tmp_resume", true},
      {"p1_tmp_lock", true},
      {"p1", true},
      {"p5_tmp_lock", false},  // left by a download that had ended
      {"p5", true},
      {"p6_tmp_lock", true},
  };
  for (const auto& f : files) {
    // The held lock file stays the file it locked.
    if (!mivofile_exists(Path(f.name).c_str())) {
      WriteFile(Path(f.name), "bytes");
    }
  }
  EXPECT_EQ(RemoveStaleAttemptFiles(dir_), 4u);
  for (const auto& f : files) {
    EXPECT_EQ(mivofile_exists(Path(f.name).c_str()), f.stays) << f.name;
  }
  EXPECT_EQ(RemoveStaleAttemptFiles(dir_ + "/missing"), 0u);
}

}  // namespace
}  // namespace MIVO
