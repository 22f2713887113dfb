// Helpers of the task and timer tests: closures posted to task threads and
// latches to wait for them.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTASK_TESTING_H_
#define MIVO_XPLATFORM_COMMON_MIVOTASK_TESTING_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "xplatform/common/mivorefcount.h"
#include "xplatform/common/mivotask.h"

namespace mivo_testing {

// Longest a test waits for something that should happen in milliseconds.
const int kPatienceMs = 5000;

// A call argument that carries a closure.
class ClosureArg : public CRefCountSafe {
 public:
  explicit ClosureArg(std::function<int()> fn) : fn_(std::move(fn)) {}
  static int Run(void* object, CRefCount* argument) {
    return static_cast<ClosureArg*>(argument)->fn_();
  }

 private:
  std::function<int()> fn_;
};

// Builds the call of `fn`, guarded by `owner` (the closure itself when
// null), and hands it to `push`.
template <typename Push>
u32 PostWith(Push push, std::function<int()> fn, CRefCount* owner,
             int* result) {
  ClosureArg* argument = new ClosureArg(std::move(fn));
  tagCallTask call(owner ? owner : argument, nullptr, &ClosureArg::Run,
                   argument, result);
  const u32 id = push(call);
  argument->Release();
  return id;
}

inline u32 Post(CMIVOTaskBase* task, std::function<int()> fn,
                CRefCount* owner = nullptr, int* result = nullptr) {
  return PostWith(
      [task](const tagCallTask& c) { return CMIVOTaskBase::PushTask(task, c); },
      std::move(fn), owner, result);
}

inline u32 PostDelayed(CMIVOTaskBase* task, u64 delay_ms, int repeat,
                       std::function<int()> fn, CRefCount* owner = nullptr,
                       int* result = nullptr) {
  return PostWith(
      [=](const tagCallTask& c) {
        return CMIVOTaskBase::PushDelayTask(task, c, delay_ms, repeat);
      },
      std::move(fn), owner, result);
}

// Opens once; waiters see it open from then on.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait(int ms = kPatienceMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::milliseconds(ms),
                        [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return open_;
  }
  // Closes it again, for a latch that outlives one run of a test.
  void Close() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Runs `fn` on the task thread and waits until it has run.
inline bool RunOn(CMIVOTaskBase* task, std::function<void()> fn) {
  std::shared_ptr<Latch> done = std::make_shared<Latch>();
  Post(task, [fn, done] {
    fn();
    done->Open();
    return 0;
  });
  return done->Wait();
}

// Records values from any thread in arrival order.
class Recorder {
 public:
  void Add(int value) {
    std::lock_guard<std::mutex> hold(mutex_);
    values_.push_back(value);
    cv_.notify_all();
  }
  std::vector<int> values() {
    std::lock_guard<std::mutex> hold(mutex_);
    return values_;
  }
  bool WaitForCount(size_t n, int ms = kPatienceMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::milliseconds(ms),
                        [&] { return values_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> values_;
};

// A task (CMIVOTaskBase or CMIVOTaskIO) that tells the test when its thread
// has entered the idle wait, so that a test can post to a thread that is
// known to sleep.
template <class Task>
class WaitWatchingTask : public Task {
 public:
  WaitWatchingTask(const char* name, int idle_ms) : Task(name, idle_ms, 1) {}
  // The thread calls the override below: it must have ended first.
  ~WaitWatchingTask() override { this->JoinThread(); }

  // Waits until the thread has entered the idle wait once more since the
  // previous call (or since the start).
  bool WaitUntilWaiting(int ms = kPatienceMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    const bool entered = cv_.wait_for(hold, std::chrono::milliseconds(ms),
                                      [this] { return waits_ > seen_; });
    seen_ = waits_;
    return entered;
  }
  // How often the thread has entered the idle wait.
  int waits() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waits_;
  }
  // The limit the thread gave its latest idle wait (negative: none).
  int last_wait_ms() {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_wait_ms_;
  }
  // Waits until the thread's latest idle wait had a limit that `accept`
  // takes.
  bool WaitUntilWaitLimit(const std::function<bool(int)>& accept,
                          int ms = kPatienceMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      return waits_ > 0 && accept(last_wait_ms_);
    });
  }

 protected:
  void WaitForWork(int ms) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++waits_;
      last_wait_ms_ = ms;
      cv_.notify_all();
    }
    Task::WaitForWork(ms);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waits_ = 0;
  int seen_ = 0;
  int last_wait_ms_ = 0;
};

}  // namespace mivo_testing

#endif  // MIVO_XPLATFORM_COMMON_MIVOTASK_TESTING_H_
