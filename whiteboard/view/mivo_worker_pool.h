// Helper threads that share a batch of independent jobs with the thread
// that asks for it: the caller takes jobs too and returns once every job
// has returned, so the objects the jobs use stay the caller's (nothing
// else touches them until ParallelFor returns).
//
// The renderer draws item rasters this way: each job draws one item into
// its own bitmap, and the UI thread, which owns the items, waits for the
// batch instead of drawing them one after the other.
//
// Helpers are as many as the cores the process may run on when the pool
// starts, less one for the caller, at most kMaxHelpers. A helper that
// cannot be started is left out: its jobs are taken by the others and the
// caller, so a batch always completes.
//
// Jobs may also be posted: nobody waits for them. Helpers take them when
// no batch has a job left to begin, so a batch waits at most for the posted
// jobs already running. The renderer posts the freeing of item rasters
// this way: thousands at once would hold up a frame. Posted jobs not begun
// when the pool is destroyed are dropped (destroyed unrun).
//
// Threads: ParallelFor and Post may be called from any thread; batches run
// one at a time. Jobs must not call ParallelFor.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WORKER_POOL_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WORKER_POOL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class MivoWorkerPool {
 public:
  static constexpr int kMaxHelpers = 7;

  // The process-wide pool, started at the first call. It has no static
  // destructor, which at exit could take it from a thread still drawing.
  static MivoWorkerPool& Shared();
  // Frees the shared pool and joins its helpers: the library that holds
  // this code is being unloaded, and nothing draws any more. A later
  // Shared() starts a new one.
  static void StopShared();

  explicit MivoWorkerPool(int helpers);
  ~MivoWorkerPool();
  MivoWorkerPool(const MivoWorkerPool&) = delete;
  MivoWorkerPool& operator=(const MivoWorkerPool&) = delete;

  // Calls job(i) once for every i below `count`, on the helpers and the
  // calling thread, and returns when every call has returned.
  void ParallelFor(size_t count, const std::function<void(size_t)>& job);
  // The same, but jobs are begun in order only until `deadline`, the first
  // one always: returns how many were (jobs 0 to that count less one, each
  // called once and returned).
  size_t ParallelForUntil(size_t count, const std::function<void(size_t)>& job,
                          std::chrono::steady_clock::time_point deadline);

  // Queues `job` to run once on a helper, behind the posted jobs not begun
  // or, when `first`, ahead of them; false (and `job` left unrun) when the
  // pool has no helpers or they are being stopped.
  bool Post(std::function<void()> job, bool first = false);

  // Ends and joins the helpers, between batches; later batches run on
  // their callers alone. Posted jobs not begun are dropped.
  void StopHelpers();

  // Helper threads running (not counting callers).
  int helpers() const { return helpers_.load(std::memory_order_relaxed); }

  // Cores the process may run on now, less one for the caller, at most
  // kMaxHelpers.
  static int HelpersForThisProcess();

 private:
  void HelperLoop();
  // Takes and runs jobs of the current batch until none is left. Called
  // with `lock` held; runs the jobs unlocked.
  void RunJobs(std::unique_lock<std::mutex>& lock);

  std::mutex batch_mutex_;  // one batch at a time; guards threads_
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable batch_done_;
  // The current batch: its jobs, the next one to take, and how many have
  // returned.
  const std::function<void(size_t)>* job_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;
  // No job of the batch is begun from then on.
  std::chrono::steady_clock::time_point deadline_;
  size_t finished_ = 0;
  bool stopping_ = false;
  std::deque<std::function<void()>> posted_;
  std::vector<std::thread> threads_;
  std::atomic<int> helpers_{0};
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WORKER_POOL_H_
