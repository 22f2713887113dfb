// Post-to-run latency and SyncCall round trip of the whiteboard's UI task
// runner, beside a plain mutex/condition-variable queue of std::function
// with one worker, measured in the same run. Read the ratio of the matching
// lines (UiTaskRunner* against CondvarQueue*).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "whiteboard/api/mivo_ui_task_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

// The reference: one worker draining a deque of functions under a mutex,
// woken through a condition variable.
class CondvarQueue {
 public:
  CondvarQueue() : worker_([this] { Run(); }) {}
  ~CondvarQueue() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    worker_.join();
  }

  void Post(std::function<void()>&& function) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      items_.push_back(std::move(function));
    }
    cv_.notify_one();
  }

  void SyncCall(std::function<void()>&& function) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    Post([&] {
      function();
      std::lock_guard<std::mutex> hold(done_mutex);
      done = true;
      done_cv.notify_one();
    });
    std::unique_lock<std::mutex> hold(done_mutex);
    done_cv.wait(hold, [&] { return done; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      cv_.wait(hold, [this] { return stop_ || !items_.empty(); });
      if (items_.empty()) return;
      std::function<void()> next = std::move(items_.front());
      items_.pop_front();
      hold.unlock();
      next();
      hold.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> items_;
  bool stop_ = false;
  std::thread worker_;
};

// Time from the Post call to the start of the function, on an idle
// consumer; the poster spins until the function ran, so only the hand-over
// and the consumer's wake-up are measured.
template <class Queue>
void MeasurePostToRun(benchmark::State& state, Queue& queue) {
  std::atomic<int64_t> started_ns{0};
  for (auto _ : state) {
    started_ns.store(0, std::memory_order_relaxed);
    const Clock::time_point posted = Clock::now();
    queue.Post([&] {
      started_ns.store((Clock::now() - posted).count() + 1,
                       std::memory_order_release);
    });
    int64_t ns;
    while ((ns = started_ns.load(std::memory_order_acquire)) == 0) {
    }
    state.SetIterationTime(static_cast<double>(ns - 1) / 1e9);
    // Let the consumer go back to sleep, as between real requests.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

void UiTaskRunnerPostToRun(benchmark::State& state) {
  UiTaskRunner runner;
  runner.Start();
  MeasurePostToRun(state, runner);
  runner.Stop();
}
BENCHMARK(UiTaskRunnerPostToRun)->UseManualTime()->Unit(benchmark::kMicrosecond);

void CondvarQueuePostToRun(benchmark::State& state) {
  CondvarQueue queue;
  MeasurePostToRun(state, queue);
}
BENCHMARK(CondvarQueuePostToRun)->UseManualTime()->Unit(benchmark::kMicrosecond);

void UiTaskRunnerSyncCall(benchmark::State& state) {
  UiTaskRunner runner;
  runner.Start();
  int runs = 0;
  for (auto _ : state) runner.SyncCall([&] { ++runs; });
  benchmark::DoNotOptimize(runs);
  runner.Stop();
}
BENCHMARK(UiTaskRunnerSyncCall)->Unit(benchmark::kMicrosecond);

void CondvarQueueSyncCall(benchmark::State& state) {
  CondvarQueue queue;
  int runs = 0;
  for (auto _ : state) queue.SyncCall([&] { ++runs; });
  benchmark::DoNotOptimize(runs);
}
BENCHMARK(CondvarQueueSyncCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
