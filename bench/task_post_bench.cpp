// Post-to-run latency and throughput of a task thread, beside a plain
// mutex/condition-variable queue with one worker measured in the same run;
// the ratio lines at the end compare the best of three repetitions.
// allocs_per_post counts every heap allocation of the process during the
// iterations (posting thread and task thread), divided by the calls posted.
//
// Run by hand: build/<dir>/bench/task_post_bench
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotaskio.h"

namespace {

const int kBatch = 1000;

// What every posted call does: count one. The count has a cache line of
// its own: beside the poster's other locals it would share a line with the
// poster's stack, and every call run would pull that line away from it.
struct alignas(64) Counter {
  std::atomic<u64> runs{0};
};

int CountRun(void* object, CRefCount*) {
  static_cast<Counter*>(object)->runs.fetch_add(1, std::memory_order_release);
  return 0;
}

void WaitForRuns(const Counter& counter, u64 target) {
  while (counter.runs.load(std::memory_order_acquire) < target) {
    std::this_thread::yield();
  }
}

// The reference: one worker thread draining a deque under a mutex, woken
// through a condition variable.
class CondvarQueue {
 public:
  struct Item {
    int (*function)(void*, CRefCount*);
    void* object;
  };

  CondvarQueue() : worker_([this] { Run(); }) {}
  ~CondvarQueue() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    worker_.join();
  }

  void Post(const Item& item) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      items_.push_back(item);
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      cv_.wait(hold, [this] { return stop_ || !items_.empty(); });
      if (items_.empty()) return;
      Item item = items_.front();
      items_.pop_front();
      hold.unlock();
      item.function(item.object, nullptr);
      hold.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool stop_ = false;
  std::thread worker_;
};

// Posts to a started task thread, guarded by an owner that stays valid.
class TaskPoster {
 public:
  explicit TaskPoster(CMIVOTaskBase* task)
      : task_(task), owner_(new CRefCountSafe) {
    task_->Start();
  }
  ~TaskPoster() {
    task_->Release();
    owner_->Release();
  }
  // Builds the record only to post it, so the queue takes over its
  // references.
  void Post(Counter* counter) {
    CMIVOTaskBase::PushTask(
        task_, tagCallTask(owner_, counter, &CountRun, nullptr, nullptr));
  }

 private:
  CMIVOTaskBase* task_;
  CRefCountSafe* owner_;
};

void ReportPosts(benchmark::State& state, u64 posted, long long allocationsBefore) {
  state.SetItemsProcessed(static_cast<int64_t>(posted));
  state.counters["allocs_per_post"] =
      static_cast<double>(mivo_bench::HeapAllocations() - allocationsBefore) /
      static_cast<double>(posted);
}

// One call at a time: the time from the post until the call has run, with
// the thread idle (waiting) before every post.
template <typename Poster>
void PostLatency(benchmark::State& state, Poster& poster) {
  Counter counter;
  u64 posted = 0;
  const long long allocations = mivo_bench::HeapAllocations();
  for (auto _ : state) {
    poster(&counter);
    WaitForRuns(counter, ++posted);
  }
  ReportPosts(state, posted, allocations);
}

// Batches of kBatch calls posted back to back, then waited for.
template <typename Poster>
void PostThroughput(benchmark::State& state, Poster& poster) {
  Counter counter;
  u64 posted = 0;
  const long long allocations = mivo_bench::HeapAllocations();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) poster(&counter);
    posted += kBatch;
    WaitForRuns(counter, posted);
  }
  ReportPosts(state, posted, allocations);
}

void BM_TaskPostLatency(benchmark::State& state) {
  TaskPoster task(new CMIVOTaskBase("bench", 10, 1));
  auto post = [&](Counter* c) { task.Post(c); };
  PostLatency(state, post);
}

void BM_CondvarQueuePostLatency(benchmark::State& state) {
  CondvarQueue queue;
  auto post = [&](Counter* c) { queue.Post({&CountRun, c}); };
  PostLatency(state, post);
}

void BM_TaskThroughput(benchmark::State& state) {
  TaskPoster task(new CMIVOTaskBase("bench", 10, 1));
  auto post = [&](Counter* c) { task.Post(c); };
  PostThroughput(state, post);
}

void BM_CondvarQueueThroughput(benchmark::State& state) {
  CondvarQueue queue;
  auto post = [&](Counter* c) { queue.Post({&CountRun, c}); };
  PostThroughput(state, post);
}

// The same on an I/O task thread, with and without a registered (idle)
// socket: a registered socket makes every pass poll it.
void NoEvent(mivofe_table*, int, int, void*) {}

// A socket pair that closes itself.
struct SocketPair {
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

int RegisterIdleSocket(void* object, CRefCount*) {
  mivofe_add(CMIVOTaskIO::GetCurrentFE(), *static_cast<int*>(object),
             MIVOFE_READ, MIVOFE_READ, &NoEvent, nullptr, nullptr);
  return 0;
}

void BM_TaskIOPostLatency(benchmark::State& state) {
  SocketPair sockets;  // outlives the task, which may still poll it
  CMIVOTaskIO* io = new CMIVOTaskIO("bench_io", 10, 1);
  TaskPoster task(io);
  if (state.range(0) != 0) {
    CRefCountSafe* owner = new CRefCountSafe;
    tagCallTask call(owner, &sockets.fds[0], &RegisterIdleSocket, nullptr,
                     nullptr);
    CMIVOTaskBase::PushTask(io, call);
    owner->Release();
    Counter registered;
    task.Post(&registered);
    WaitForRuns(registered, 1);
  }
  auto post = [&](Counter* c) { task.Post(c); };
  PostLatency(state, post);
}

BENCHMARK(BM_TaskPostLatency)->UseRealTime();
BENCHMARK(BM_CondvarQueuePostLatency)->UseRealTime();
BENCHMARK(BM_TaskThroughput)->UseRealTime();
BENCHMARK(BM_CondvarQueueThroughput)->UseRealTime();
BENCHMARK(BM_TaskIOPostLatency)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return mivo_bench::RunWithRatios(
      argc, argv,
      {{"BM_TaskPostLatency/real_time", "BM_CondvarQueuePostLatency/real_time"},
       {"BM_TaskThroughput/real_time", "BM_CondvarQueueThroughput/real_time"}});
}
