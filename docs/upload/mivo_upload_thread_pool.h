// UploadThreadPool: runs the Upload of committed upload tasks on a worker
// thread of its own, one after the other in commit order. Upload only
// starts an asynchronous transfer, so each turn is short.
//
// A process-wide singleton: GetInstance makes it (running, one worker) on
// first use; Stop ends the worker, drops the tasks still waiting (never
// started, never reported) and deletes the pool; the next GetInstance makes
// a new one.
//
// Threads: commit on "docs_mt"; Wake from any thread; Stop never from the
// worker itself (it would join itself). The pool mutex is never held while
// Upload runs.
#ifndef MIVO_DOCS_UPLOAD_MIVO_UPLOAD_THREAD_POOL_H_
#define MIVO_DOCS_UPLOAD_MIVO_UPLOAD_THREAD_POOL_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace MIVO {

class BaseUploadTask;

class UploadThreadPool {
 public:
  // A waiting task that the worker dropped because it was cancelled before
  // its turn.
  using DropHandler = std::function<void(std::shared_ptr<BaseUploadTask>)>;

  // The pool, made when there is none; null when its worker cannot start.
  static UploadThreadPool* GetInstance();
  // Wakes the pool's worker when there is a pool.
  static void WakeInstance();
  static void Stop();

  // Queues a task (state 2). False on a stopped pool (nothing queued).
  bool commit(std::shared_ptr<BaseUploadTask> task);
  void Wake();
  // Called on the worker for every task dropped as cancelled. Set before
  // the first commit.
  void SetDropHandler(DropHandler handler);
  // False once Stop has begun.
  bool running() const { return running_.load(); }

 private:
  UploadThreadPool() = default;
  ~UploadThreadPool() = default;
  bool StartWorker();
  void WorkerLoop();

  std::vector<std::thread> workers_;
  std::vector<std::shared_ptr<BaseUploadTask>> tasks_;
  std::mutex mutex_;
  std::condition_variable wake_up_;
  std::atomic<bool> running_{true};
  DropHandler drop_handler_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_UPLOAD_MIVO_UPLOAD_THREAD_POOL_H_
