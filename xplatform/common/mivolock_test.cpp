/*
 * Checks recursion, the guard and the null-lock reports. Whether a lock is held is asked from a
 * second thread, since the owner's own trylock would succeed on a recursive mutex. Log output is
 * captured to compare the reports.
 */
#include "xplatform/common/mivolock.h"

#include <errno.h>
#include <stdlib.h>

#include <thread>

#include "gtest/gtest.h"
#include "testing/mivolog_capture.h"

namespace {

// Gives the lock back when it gets it, so the probe leaves the state unchanged. The join makes
// `result` ready to read.
int TrylockFromOtherThread(mivolock_t* lock) {
  int result = -1;
  std::thread other([&] {
    result = mivolock_trylock(lock);
    if (result == 0) mivolock_unlock(lock);
  });
  other.join();
  return result;
}

class MivoLockTest : public ::testing::Test {
 protected:
  void SetUp() override { mivolock_init(&lock_); }
  void TearDown() override { mivolock_destroy(&lock_); }
  mivolock_t lock_;
};

TEST_F(MivoLockTest, IsRecursiveForItsOwner) {
  ASSERT_EQ(0, mivolock_lock(&lock_));
  ASSERT_EQ(0, mivolock_lock(&lock_));
  // A successful trylock by the owner counts as a third entry. Two unlocks therefore still leave
  // the lock held, and only the third frees it for others.
  EXPECT_EQ(0, mivolock_trylock(&lock_));
  mivolock_unlock(&lock_);
  mivolock_unlock(&lock_);
  EXPECT_EQ(1, TrylockFromOtherThread(&lock_));
  mivolock_unlock(&lock_);
  EXPECT_EQ(0, TrylockFromOtherThread(&lock_));
}

TEST_F(MivoLockTest, TrylockFromAnotherThreadSeesTheHolder) {
  EXPECT_EQ(0, TrylockFromOtherThread(&lock_));
  mivolock_lock(&lock_);
  EXPECT_EQ(1, TrylockFromOtherThread(&lock_));
  mivolock_unlock(&lock_);
}

TEST_F(MivoLockTest, GuardHoldsForItsScopeAndCanLeaveAndReenter) {
  {
    mivolock_guard guard(&lock_);
    EXPECT_EQ(1, TrylockFromOtherThread(&lock_));
    guard.leave();
    EXPECT_EQ(0, TrylockFromOtherThread(&lock_));
    guard.leave();  // not held: nothing happens
    guard.relock();
    EXPECT_EQ(1, TrylockFromOtherThread(&lock_));
  }
  EXPECT_EQ(0, TrylockFromOtherThread(&lock_));
}

TEST(MivoLock, NullLockIsReportedWithNine) {
  mivo_testing::LogCapture capture;
  struct Case {
    int (*call)(mivolock_t*);
    const char* report;
  } cases[] = {
      {mivolock_destroy, "destroy illegal argument!"},
      {mivolock_lock, "lock illegal argument!"},
      {mivolock_unlock, "unlock illegal argument!"},
      {mivolock_trylock, "trylock illegal argument!"},
      {mivolock_free, "destroy illegal argument!"},
  };
  for (const Case& c : cases) {
    capture.clear();
    // Cleared for each case, so a value left by the previous call cannot pass the check.
    errno = 0;
    EXPECT_EQ(9, c.call(nullptr)) << c.report;
    EXPECT_EQ(9, errno) << c.report;
    EXPECT_TRUE(capture.has_report("lock", c.report)) << c.report;
  }
  // Construction and destruction each report the null lock, so one empty scope yields both
  // messages.
  capture.clear();
  { mivolock_guard guard(nullptr); }
  EXPECT_TRUE(capture.has_report("lock", "lock illegal argument!"));
  EXPECT_TRUE(capture.has_report("lock", "unlock illegal argument!"));
}

TEST(MivoLock, FreeReleasesAHeapLock) {
  mivolock_t* lock = static_cast<mivolock_t*>(malloc(sizeof(mivolock_t)));
  ASSERT_NE(nullptr, lock);
  mivolock_init(lock);
  mivolock_lock(lock);
  mivolock_unlock(lock);
  // The lock is released before this call, as destroying a held mutex is undefined; the memory is
  // gone afterwards.
  EXPECT_EQ(0, mivolock_free(lock));  // ASan reports a leak otherwise
}

}  // namespace
