/*
 * Drives the packet queue through a subclass that records what its handler receives and can block
 * inside the first call. Posts come from the test thread or from several threads at once, while
 * records are written on the worker thread, so one mutex guards them and a condition variable
 * announces each arrival. Tests wait for a number of records before they look at them; where the
 * worker is stopped first, the record is final.
 */
#include "xplatform/common/mivothreadmodel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "xplatform/common/mivotask_testing.h"

namespace {

using mivo_testing::kPatienceMs;
using mivo_testing::Latch;

// Records packets; the first one can be held until released, to keep the
// worker busy while more are posted.
class RecordingModel : public CMIVOThreadModelBase {
 public:
  explicit RecordingModel(bool hold_first) : hold_first_(hold_first) {}
  // The worker uses the mutex and vectors below, and these are destroyed before the base
  // destructor runs. A held first packet must have been released by now, since Stop waits for the
  // handler.
  ~RecordingModel() override { Stop(); }

  void OnPacket(const void* data, u32 len, int zero, void* user) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Copied with its length, because the bytes are gone after the call and may include zeros.
    packets_.emplace_back(static_cast<const char*>(data), len);
    users_.push_back(user);
    zeros_ += zero == 0;
    cv_.notify_all();
    // The packet is recorded before the hold, so waiting for a count of 1 succeeds while the
    // worker is still blocked here.
    if (hold_first_ && packets_.size() == 1) {
      in_first_.Open();
      // Waiting gives up mutex_, so Release and the getters can get in. The predicate also covers
      // a Release that came before the wait.
      cv_.wait(lock, [this] { return released_; });
    }
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  // True once at least n packets are recorded, perhaps more; false when the patience runs out.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                        [&] { return packets_.size() >= n; });
  }
  // Returns a copy, which the caller can examine without the lock while the worker appends.
  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<void*> users() {
    std::lock_guard<std::mutex> lock(mutex_);
    return users_;
  }
  size_t zeros() {
    std::lock_guard<std::mutex> lock(mutex_);
    return zeros_;
  }

  Latch in_first_;

 private:
  const bool hold_first_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::string> packets_;
  std::vector<void*> users_;
  size_t zeros_ = 0;
};

// Looks at each record once, in order, waiting for the next when it has caught up. False means
// that no further packet came in time.
bool WaitForPacket(RecordingModel* model, const std::string& text) {
  for (size_t n = 1; model->WaitForCount(n); ++n) {
    if (model->packets()[n - 1] == text) return true;
  }
  return false;
}

TEST(ThreadModel, FourthPostWhileBusyDropsTheOldestWaiting) {
  RecordingModel model(/*hold_first=*/true);
  ASSERT_TRUE(model.Start(1, 2));
  int tags[5];
  ASSERT_TRUE(model.Post("p0", 2, &tags[0]));
  // From here p0 is out of the queue and the worker is busy. Without this wait p0 could still take
  // one of the three places and be the one dropped.
  ASSERT_TRUE(model.in_first_.Wait());
  // p1, p2 and p3 fill the queue, then p4 pushes out p1.
  for (int i = 1; i <= 4; ++i) {
    const std::string text = "p" + std::to_string(i);
    ASSERT_TRUE(model.Post(text.data(), text.size(), &tags[i]));
  }
  model.Release();
  ASSERT_TRUE(model.WaitForCount(4));
  EXPECT_TRUE(model.Stop());
  EXPECT_EQ((std::vector<std::string>{"p0", "p2", "p3", "p4"}),
            model.packets());
  EXPECT_EQ((std::vector<void*>{&tags[0], &tags[2], &tags[3], &tags[4]}),
            model.users());
  EXPECT_EQ(4u, model.zeros());
}

TEST(ThreadModel, Post2QueuesTheLengthOfBThenBThenA) {
  RecordingModel model(false);
  ASSERT_TRUE(model.Start(0, 0));
  tag_bi_block a, b, empty;
  ASSERT_TRUE(a.bi_block_assign("xy", 2));
  ASSERT_TRUE(b.bi_block_assign("abc", 3));
  EXPECT_FALSE(model.Post2(empty, b, nullptr));
  ASSERT_TRUE(model.Post2(a, b, nullptr));
  // Two waiting packets stay below the limit of three, so neither is dropped even if the worker
  // has not run yet.
  ASSERT_TRUE(model.Post2(a, empty, nullptr));
  ASSERT_TRUE(model.WaitForCount(2));
  const u32 three = 3, zero = 0;
  // Comparing with the raw bytes of a u32 works in either byte order; the packet is 4 + 3 + 2 = 9
  // bytes long.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&three), 4) + "abcxy",
            model.packets()[0]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&zero), 4) + "xy",
            model.packets()[1]);
}

TEST(ThreadModel, RefusalsAndRestart) {
  RecordingModel model(false);
  EXPECT_FALSE(model.Post(nullptr, 3, nullptr));
  EXPECT_FALSE(model.Post("x", 0, nullptr));
  EXPECT_TRUE(model.Stop());  // nothing running
  ASSERT_TRUE(model.Start(0, 0));
  EXPECT_TRUE(model.Start(0, 0));  // already running
  ASSERT_TRUE(model.Post("one", 3, nullptr));
  ASSERT_TRUE(model.WaitForCount(1));
  EXPECT_TRUE(model.Stop());
  ASSERT_TRUE(model.Start(0, 0));
  ASSERT_TRUE(model.Post("two", 3, nullptr));
  // The record outlives the restart, so "two" is the second entry.
  ASSERT_TRUE(model.WaitForCount(2));
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), model.packets());
}

TEST(ThreadModel, ManyPostersEveryPacketHandledOrDroppedOnce) {
  RecordingModel model(false);
  ASSERT_TRUE(model.Start(0, 0));
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&model, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        model.Post(text.data(), text.size(), nullptr);
      }
    });
  }
  for (std::thread& p : posters) p.join();
  // Only a later post can drop a packet: the last one is always handled.
  ASSERT_TRUE(model.Post("end", 3, nullptr));
  ASSERT_TRUE(WaitForPacket(&model, "end"));
  ASSERT_TRUE(model.Stop());
  const std::vector<std::string> seen = model.packets();
  std::set<std::string> unique(seen.begin(), seen.end());
  // Each text is posted once, so a packet handled twice would make the set smaller than the list.
  // The upper limit is 4 * 200 posts plus "end".
  EXPECT_EQ(seen.size(), unique.size());
  EXPECT_LE(seen.size(), 801u);
}

}  // namespace
