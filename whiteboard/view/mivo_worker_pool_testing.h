// Test helper: holds helpers of a worker pool with posted jobs until
// released, so that what is posted meanwhile waits (or is dropped when the
// helpers stop).
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WORKER_POOL_TESTING_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WORKER_POOL_TESTING_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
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
      // The jobs keep what they wait on: a released helper wakes up after
      // this object may be gone.
      EXPECT_TRUE(pool.Post([hold = hold_] {
        std::unique_lock<std::mutex> lock(hold->mutex);
        ++hold->held;
        hold->changed.notify_all();
        hold->changed.wait(lock, [&hold] { return hold->released; });
      }));
    }
    std::unique_lock<std::mutex> lock(hold_->mutex);
    EXPECT_TRUE(hold_->changed.wait_for(lock, std::chrono::seconds(60), [&] {
      return hold_->held == helpers;
    }));
  }
  ~HeldHelpers() { Release(); }
  HeldHelpers(const HeldHelpers&) = delete;
  HeldHelpers& operator=(const HeldHelpers&) = delete;

  void Release() {
    std::lock_guard<std::mutex> lock(hold_->mutex);
    hold_->released = true;
    hold_->changed.notify_all();
  }

 private:
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool released = false;
  };
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
};

}  // namespace worker_pool_testing

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WORKER_POOL_TESTING_H_
