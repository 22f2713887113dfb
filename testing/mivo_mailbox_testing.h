// Values handed over from other threads (callbacks on task or pool threads)
// to the test's thread, which waits for them by predicate.
#ifndef MIVO_TESTING_MIVO_MAILBOX_TESTING_H_
#define MIVO_TESTING_MIVO_MAILBOX_TESTING_H_

#include <stddef.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace mivo_testing {

template <typename T>
class Mailbox {
 public:
  void Put(T value) {
    std::lock_guard<std::mutex> hold(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Waits until at least `count` values arrived; false after `timeoutMs`.
  bool WaitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return values_.size() >= count; });
  }
  // Every value so far, in arrival order.
  std::vector<T> Get() {
    std::lock_guard<std::mutex> hold(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

}  // namespace mivo_testing

#endif  // MIVO_TESTING_MIVO_MAILBOX_TESTING_H_
