/*
 * Runs index-numbered batches and single posted jobs on the same helper threads. A batch caller
 * publishes its job under mutex_, wakes the helpers, takes indexes beside them in RunJobs, then
 * sleeps until the finished count meets the batch size. batch_mutex_ is taken before mutex_ and
 * held for a whole batch or stop, so the two never overlap. Jobs run with mutex_ released.
 */
#include "whiteboard/view/mivo_worker_pool.h"

#include <algorithm>
#include <system_error>

#include "xplatform/common/mivothread.h"

namespace {

std::mutex g_shared_mutex;
MivoWorkerPool* g_shared = nullptr;  // guarded by g_shared_mutex

}  // namespace

MivoWorkerPool& MivoWorkerPool::Shared() {
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  if (g_shared == nullptr) {
    g_shared = new MivoWorkerPool(HelpersForThisProcess());
  }
  return *g_shared;
}

void MivoWorkerPool::StopShared() {
  MivoWorkerPool* pool = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    // Detached under the lock but deleted outside it, so a running job that calls Shared() cannot
    // deadlock with the join.
    std::swap(pool, g_shared);
  }
  delete pool;  // joins its helpers
}

int MivoWorkerPool::HelpersForThisProcess() {
  // One processor gives 0 helpers, 4 give 3, and 16 give kMaxHelpers, 7.
  return std::clamp(mivothread_processors() - 1, 0, kMaxHelpers);
}

MivoWorkerPool::MivoWorkerPool(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([this] { HelperLoop(); });
    } catch (const std::system_error&) {
      // Fewer helpers: the caller and the others take their jobs.
      break;
    }
  }
  helpers_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
}

MivoWorkerPool::~MivoWorkerPool() { StopHelpers(); }

void MivoWorkerPool::StopHelpers() {
  std::lock_guard<std::mutex> one_batch(batch_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // Posted jobs left unrun go now, not with the pool.
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so that the jobs' captures are destroyed without mutex_ held.
    unrun.swap(posted_);
  }
  helpers_.store(0, std::memory_order_relaxed);
}

void MivoWorkerPool::ParallelFor(size_t count,
                                 const std::function<void(size_t)>& job) {
  ParallelForUntil(count, job, std::chrono::steady_clock::time_point::max());
}

size_t MivoWorkerPool::ParallelForUntil(
    size_t count, const std::function<void(size_t)>& job,
    std::chrono::steady_clock::time_point deadline) {
  if (count == 0) return 0;
  std::lock_guard<std::mutex> one_batch(batch_mutex_);
  if (threads_.empty() || count == 1) {
    size_t begun = 0;
    do {
      job(begun++);
    } while (begun < count && std::chrono::steady_clock::now() < deadline);
    return begun;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = &job;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  deadline_ = deadline;
  work_ready_.notify_all();
  RunJobs(lock);
  batch_done_.wait(lock, [this] { return finished_ == count_; });
  // RunJobs may have lowered count_ at the deadline, so this can be less than `count`.
  const size_t begun = count_;
  job_ = nullptr;
  count_ = 0;
  return begun;
}

void MivoWorkerPool::RunJobs(std::unique_lock<std::mutex>& lock) {
  const std::function<void(size_t)>* job = job_;
  while (next_ < count_) {
    if (next_ > 0 && deadline_ != std::chrono::steady_clock::time_point::max() &&
        std::chrono::steady_clock::now() >= deadline_) {
      // Past the deadline: the batch ends with the jobs begun.
      count_ = next_;
      // If all begun jobs had already finished, their own checks compared against the old count_
      // and woke nobody.
      if (finished_ == count_) batch_done_.notify_all();
      return;
    }
    const size_t index = next_++;
    lock.unlock();
    (*job)(index);
    lock.lock();
    // The lock stays held from here to the loop test, so the batch cannot be replaced while `job`
    // is still in use.
    if (++finished_ == count_) batch_done_.notify_all();
  }
}

bool MivoWorkerPool::Post(std::function<void()> job, bool first) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || helpers_.load(std::memory_order_relaxed) == 0) {
      return false;
    }
    if (first) {
      posted_.push_front(std::move(job));
    } else {
      posted_.push_back(std::move(job));
    }
  }
  work_ready_.notify_one();
  return true;
}

void MivoWorkerPool::HelperLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] {
      return stopping_ || next_ < count_ || !posted_.empty();
    });
    if (stopping_) return;
    // A batch's caller waits for it: its jobs go first.
    if (next_ < count_) {
      RunJobs(lock);
      continue;
    }
    std::function<void()> job = std::move(posted_.front());
    posted_.pop_front();
    lock.unlock();
    job();
    // Frees the captures before mutex_ is taken again, as their destructors may be slow or call
    // Post.
    job = nullptr;
    lock.lock();
  }
}
