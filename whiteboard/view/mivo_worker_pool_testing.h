// Test helper: holds helpers of a worker pool with posted jobs until
// released, so that what is posted meanwhile waits (or is dropped when the
// helpers stop).
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WORKER_POOL_TESTING_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WORKER_POOL_TESTING_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "whiteboard/view/mivo_worker_pool.h"

namespace worker_pool_testing {

class HeldHelpers {
 public:
  // Holds `count` helpers of `pool` (all of them when negative); returns
  // once each of them runs its holding job.
  explicit HeldHelpers(MivoWorkerPool& pool, int count = -1) {
    const int helpers = count < 0 ? pool.helpers() : count;
    for (int i = 0; i < helpers; ++i) {
      EXPECT_TRUE(pool.Post([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return held_ == helpers; }));
  }
  ~HeldHelpers() { Release(); }
  HeldHelpers(const HeldHelpers&) = delete;
  HeldHelpers& operator=(const HeldHelpers&) = delete;

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

}  // namespace worker_pool_testing

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WORKER_POOL_TESTING_H_
