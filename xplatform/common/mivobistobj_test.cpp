/*
 * Tests that holds and references of tag_st_obj rise and fall together. The fixture builds a
 * reader/writer lock, a recursive reader over it and a holder that uses both. Tests then probe the
 * lock from another thread, where TryWriteElsewhere gives 16 while a hold exists and 0 once the
 * lock is free. Two tests at the end run without the fixture, one with no lock set and one with a
 * reader that has no lock behind it.
 */
#include "xplatform/common/mivobistobj.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/mivolog_capture.h"
#include "xplatform/common/mivorwlock_testing.h"

namespace {

using mivo_testing::OnOtherThread;
using mivo_testing::TryWriteElsewhere;

// Reports its own deletion through a flag that outlives it. The destructor is not public, so tests
// must end it through release.
class Holder : public tag_st_obj {
 public:
  explicit Holder(bool* destroyed) : destroyed_(destroyed) {}

 private:
  ~Holder() override { *destroyed_ = true; }
  bool* destroyed_;
};

class StObjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = mivorwlock_create();
    reader_ = mivorwlock_recursive_create(lock_);
    holder_ = new Holder(&destroyed_);
    holder_->set_lock(reader_);
  }
  void TearDown() override {
    // A test that dropped the last reference itself has set the flag; the pointer is then dangling
    // and must not be used.
    if (!destroyed_) {
      EXPECT_TRUE(holder_->release());
    }
    EXPECT_TRUE(destroyed_);
    // The holder uses the reader and the reader uses the lock, so they are torn down in that
    // order.
    mivorwlock_recursive_destroy(reader_);
    mivorwlock_destroy(lock_);
  }

  mivorwlock_t* lock_ = nullptr;
  mivorwlock_recursive_t* reader_ = nullptr;
  Holder* holder_ = nullptr;
  bool destroyed_ = false;
};

TEST_F(StObjTest, WriteHoldIsGivenBackByRelease) {
  // The creator's reference counts as 1, so the first add_ref returns 2.
  EXPECT_EQ(2u, holder_->add_ref_write());
  EXPECT_EQ(16, TryWriteElsewhere(lock_));
  EXPECT_FALSE(holder_->release());
  EXPECT_EQ(1, holder_->ref_count());
  EXPECT_EQ(0, TryWriteElsewhere(lock_));
  // A later read hold works as usual.
  EXPECT_EQ(2u, holder_->add_ref_read());
  EXPECT_EQ(16, TryWriteElsewhere(lock_));
  EXPECT_FALSE(holder_->release());
  EXPECT_EQ(0, TryWriteElsewhere(lock_));
}

TEST_F(StObjTest, ReadHoldsNestPerThread) {
  EXPECT_EQ(2u, holder_->add_ref_read());
  EXPECT_EQ(3u, holder_->add_ref_read());
  // Another thread reads too, and gives its own hold back.
  EXPECT_EQ(0, OnOtherThread([this] {
              holder_->add_ref_read();
              return holder_->release() ? 1 : 0;
            }));
  EXPECT_FALSE(holder_->release());
  EXPECT_EQ(16, TryWriteElsewhere(lock_));  // one hold left
  EXPECT_FALSE(holder_->release());
  EXPECT_EQ(0, TryWriteElsewhere(lock_));
}

TEST_F(StObjTest, LastReleaseDeletesWithoutUnlocking) {
  // At count 1 no hold exists, so release must skip the unlock; the probe afterwards shows the
  // lock still usable.
  EXPECT_TRUE(holder_->release());
  EXPECT_TRUE(destroyed_);
  EXPECT_EQ(0, TryWriteElsewhere(lock_));
}

TEST_F(StObjTest, WritersAndReadersExcludeEachOther) {
  // Readers check that no writer is inside; writers that they are alone.
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  // Thread 0 writes and the other three read, 200 turns each.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0) {
          holder_->add_ref_write();
          if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
          writers.fetch_sub(1);
          holder_->release();
        } else {
          holder_->add_ref_read();
          holder_->add_ref_read();  // nested
          readers.fetch_add(1);
          if (writers.load() != 0) overlap = true;
          // The counter drops before the holds are given back, so a nonzero count implies a reader
          // inside the lock.
          readers.fetch_sub(1);
          holder_->release();
          holder_->release();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  // Each turn balanced its references, which leaves the creator's alone.
  EXPECT_EQ(1, holder_->ref_count());
  EXPECT_EQ(0, TryWriteElsewhere(lock_));
}

TEST(StObj, WithoutLockOnlyCounts) {
  bool destroyed = false;
  Holder* holder = new Holder(&destroyed);
  EXPECT_EQ(2u, holder->add_ref_write());
  EXPECT_EQ(3u, holder->add_ref_read());
  EXPECT_FALSE(holder->release());
  EXPECT_FALSE(holder->release());
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(holder->release());
  EXPECT_TRUE(destroyed);
}

TEST(StObj, HolderWithoutReaderWriterLockReports) {
  mivo_testing::LogCapture capture;
  mivorwlock_recursive_t* reader = mivorwlock_recursive_create(nullptr);
  bool destroyed = false;
  Holder* holder = new Holder(&destroyed);
  holder->set_lock(reader);
  // The reference is counted even though the read lock fails; the failure shows up just as a log
  // report.
  EXPECT_EQ(2u, holder->add_ref_read());
  EXPECT_TRUE(capture.has_report("lock", "rdlock illegal argument!"));
  EXPECT_FALSE(holder->release());
  EXPECT_TRUE(holder->release());
  mivorwlock_recursive_destroy(reader);
}

}  // namespace
