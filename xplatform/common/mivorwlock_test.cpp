/*
 * Tests mutual exclusion, queue order, per-thread counting and argument checks of the
 * reader/writer lock. The test thread takes holds itself and looks at the lock through probes that
 * run a try call on a second thread, because the lock treats a thread's own repeated read
 * differently from a stranger's. A probe that succeeds gives its hold back, so probes can follow
 * one another without changing the state under test. Tests of waiting first establish that the
 * other thread is blocked and only then release the hold it waits for.
 */
#include "xplatform/common/mivorwlock.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <thread>

#include "gtest/gtest.h"
#include "testing/mivolog_capture.h"
#include "testing/mivo_thread_state_testing.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivorwlock_testing.h"

namespace {

using mivo_testing::OnOtherThread;
using mivo_testing::TryReadElsewhere;
using mivo_testing::TryWriteElsewhere;

class MivoRwLockTest : public ::testing::Test {
 protected:
  // A failed creation leaves null here; the first lock call of a test then answers 9 and its
  // ASSERT stops the test.
  void SetUp() override { lock_ = mivorwlock_create(); }
  void TearDown() override { EXPECT_EQ(0, mivorwlock_destroy(lock_)); }
  mivorwlock_t* lock_ = nullptr;
};

TEST_F(MivoRwLockTest, ReadersShareAndExcludeWriters) {
  ASSERT_EQ(0, mivorwlock_rdlock(lock_));
  EXPECT_EQ(0, TryReadElsewhere(lock_));
  EXPECT_EQ(16, TryWriteElsewhere(lock_));
  EXPECT_EQ(0, mivorwlock_unlock(lock_));
  EXPECT_EQ(0, TryWriteElsewhere(lock_));
}

TEST_F(MivoRwLockTest, WriterExcludesEveryone) {
  ASSERT_EQ(0, mivorwlock_wrlock(lock_));
  EXPECT_EQ(16, TryReadElsewhere(lock_));
  EXPECT_EQ(16, TryWriteElsewhere(lock_));
  EXPECT_EQ(0, mivorwlock_unlock(lock_));
  EXPECT_EQ(0, TryReadElsewhere(lock_));
  EXPECT_EQ(0, TryWriteElsewhere(lock_));
}

TEST_F(MivoRwLockTest, TryWriteLockOnFreeLockSucceeds) {
  ASSERT_EQ(0, mivorwlock_trywrlock(lock_));
  EXPECT_EQ(16, TryReadElsewhere(lock_));
  EXPECT_EQ(0, mivorwlock_unlock(lock_));
}

TEST_F(MivoRwLockTest, BusyTryLocksSetErrno) {
  ASSERT_EQ(0, mivorwlock_wrlock(lock_));
  int err = 0;
  // errno belongs to each thread, so the value is copied out on the thread that made the try, and
  // it is cleared first so that a 16 can only come from this call.
  OnOtherThread([&] {
    errno = 0;
    int r = mivorwlock_tryrdlock(lock_);
    err = errno;
    return r;
  });
  EXPECT_EQ(16, err);
  mivorwlock_unlock(lock_);
}

// A reader that arrives while a writer waits queues behind the writer, but
// a thread that already reads is only counted (else it would deadlock with
// the writer that waits for it).
TEST_F(MivoRwLockTest, PendingWriterGoesBeforeNewReadersButNotRereads) {
  ASSERT_EQ(0, mivorwlock_rdlock(lock_));

  // Each thread takes its number while it holds the lock, so 1 and 2 record the order of entry; 0
  // means not yet in.
  std::atomic<int> sequence{0};
  std::atomic<int> writer_turn{0};
  std::atomic<int> reader_turn{0};
  std::thread writer([&] {
    mivorwlock_wrlock(lock_);
    writer_turn = ++sequence;
    mivorwlock_unlock(lock_);
  });

  // The writer holds its section once other threads' try-reads fail.
  const time_t give_up = time(nullptr) + 5;
  while (TryReadElsewhere(lock_) == 0 && time(nullptr) < give_up) sched_yield();
  ASSERT_EQ(16, TryReadElsewhere(lock_));

  CMIVOEvent reader_in(false, false);
  std::thread reader([&] {
    mivorwlock_rdlock(lock_);
    reader_turn = ++sequence;
    mivoevent_signal(reader_in.handle());
    mivorwlock_unlock(lock_);
  });
  // A timeout shows that the reader is still queued: it signals from inside its read section,
  // which it may enter only after the writer.
  EXPECT_EQ(ETIMEDOUT, mivoevent_timedwait(reader_in.handle(), 100));

  EXPECT_EQ(0, mivorwlock_rdlock(lock_));  // re-read: counted, not blocked
  EXPECT_EQ(0, mivorwlock_unlock(lock_));
  // The re-read went from one hold to two and back to one, so the writer must still be outside.
  EXPECT_EQ(0, writer_turn.load());
  EXPECT_EQ(0, mivorwlock_unlock(lock_));  // last read hold: writer goes

  writer.join();
  reader.join();
  EXPECT_EQ(1, writer_turn.load());
  EXPECT_EQ(2, reader_turn.load());
}

// A writer that reads inside its own hold leaves nothing behind that could
// later let another writer in beside a reader.
TEST_F(MivoRwLockTest, WriterWaitsForAReaderAfterANestedReadOfAnEarlierWriter) {
  ASSERT_EQ(0, mivorwlock_wrlock(lock_));
  ASSERT_EQ(0, mivorwlock_rdlock(lock_));
  ASSERT_EQ(0, mivorwlock_unlock(lock_));
  ASSERT_EQ(0, mivorwlock_unlock(lock_));

  ASSERT_EQ(0, mivorwlock_rdlock(lock_));
  std::atomic<pid_t> writer_tid{0};
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    writer_tid = mivo_testing::KernelThreadId();
    mivorwlock_wrlock(lock_);
    writer_in = true;
    mivorwlock_unlock(lock_);
  });
  while (writer_tid.load() == 0) sched_yield();
  // Either the writer gets in at once (beside this reader) or it sleeps.
  while (!writer_in.load() && !mivo_testing::ThreadSleeps(writer_tid.load())) {
    sched_yield();
  }
  // The wait loop ends on either outcome without a fixed delay; this line tells which one it was.
  EXPECT_FALSE(writer_in.load());
  EXPECT_EQ(0, mivorwlock_unlock(lock_));
  writer.join();
  EXPECT_TRUE(writer_in.load());
}

TEST_F(MivoRwLockTest, RecursiveHolderTakesOneReadLockPerThread) {
  mivorwlock_recursive_t* holder = mivorwlock_recursive_create(lock_);
  ASSERT_NE(nullptr, holder);
  ASSERT_EQ(0, mivorwlock_rdlock_recursive(holder));
  ASSERT_EQ(0, mivorwlock_rdlock_recursive(holder));
  EXPECT_EQ(16, TryWriteElsewhere(lock_));
  EXPECT_EQ(0, mivorwlock_unlock_recursive(holder));
  // Two holds less one leave a count of one, so the single read lock is still taken; the next
  // release brings the count to zero and frees it.
  EXPECT_EQ(16, TryWriteElsewhere(lock_));
  EXPECT_EQ(0, mivorwlock_unlock_recursive(holder));
  EXPECT_EQ(0, TryWriteElsewhere(lock_));
  mivorwlock_recursive_destroy(holder);
}

TEST(MivoRwLock, NullHandlesAreReportedWithNine) {
  mivo_testing::LogCapture capture;
  struct Case {
    int (*call)(mivorwlock_t*);
    const char* report;
  } cases[] = {
      {mivorwlock_destroy, "destroy illegal argument!"},
      {mivorwlock_rdlock, "rdlock illegal argument!"},
      {mivorwlock_tryrdlock, "tryrdlock illegal argument!"},
      {mivorwlock_wrlock, "wrlock illegal argument!"},
      {mivorwlock_trywrlock, "tryrwlock illegal argument!"},
  };
  for (const Case& c : cases) {
    // Reset on each round, or the 9 of the previous entry would satisfy the errno check.
    errno = 0;
    EXPECT_EQ(9, c.call(nullptr)) << c.report;
    EXPECT_EQ(9, errno) << c.report;
    EXPECT_TRUE(capture.has_report("lock", c.report)) << c.report;
  }
  mivorwlock_recursive_t* empty = mivorwlock_recursive_create(nullptr);
  // The loop already produced this same rdlock report, so old entries must go before the holder's
  // own report can be checked.
  capture.clear();
  EXPECT_EQ(9, mivorwlock_rdlock_recursive(empty));
  EXPECT_TRUE(capture.has_report("lock", "rdlock illegal argument!"));
  mivorwlock_recursive_destroy(empty);
}

}  // namespace
