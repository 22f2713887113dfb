// DownloadQueue: decides which download runner starts next and keeps at
// most six attempts in flight. A process-wide singleton with a max-heap of
// runners on their priority and worker threads (one by default) that start
// runners while the network is up.
//
// Thread rules: any thread. One recursive mutex guards the heap and the
// in-flight count (recursive: a start refused inside Run reports back on
// the worker's own thread). Lock order: TaskManager, queue, runner. A
// worker calls Run with the queue mutex released.
//
// Lifecycle: created running by GetInstance; DestroyInstance stops it
// without waiting for the network or for transfers, drops the runners still
// queued unanswered and joins the workers (a worker that destroys its own
// queue is detached instead; it ends as soon as it returns to its loop).
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_QUEUE_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_QUEUE_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

class BaseDownloadRunner;

// Attempts one queue keeps in flight.
constexpr u16 kMaxDownloadsInFlight = 6;
constexpr size_t kMaxDownloadWorkers = 16;

class DownloadQueue : public std::enable_shared_from_this<DownloadQueue> {
 public:
  // The queue, created with one worker on first use; null when no worker
  // thread could be started.
  static DownloadQueue* GetInstance();
  // Stops and deletes the queue and clears the singleton.
  static void DestroyInstance();

  ~DownloadQueue();
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // Where the workers read the network type (0: none; nothing starts).
  // Unset: always connected. The source must not take download locks.
  void SetNetworkTypeSource(std::function<u32()> source);
  // Queues a runner (state 2); nothing happens once the queue has stopped.
  void Push(const std::shared_ptr<BaseDownloadRunner>& runner);
  // A queued runner gets priority by `mode` (BaseDownloadRunner::SetPriority)
  // and moves to its new place; any other runner just gets the priority.
  void SetPriority(const std::shared_ptr<BaseDownloadRunner>& runner,
                   int32_t mode);
  // An attempt a worker started has ended.
  void UpdateQuene();
  // Wakes one worker (the network came back).
  void Wake();

  bool running() const { return running_.load(); }
  u16 in_flight();
  size_t queued_count();
  size_t worker_count() const { return workers_.size(); }

 private:
  DownloadQueue() = default;
  // Starts up to `count` workers (at most 16); the number started.
  size_t StartWorkers(size_t count);
  void WorkerLoop();
  void Stop();
  bool NetworkUpLocked();

  // The heap, in array form, on priority: insertion moves up past strictly
  // smaller parents; removal prefers the right child when it is not
  // smaller than the left one.
  void HeapInsertLocked(std::shared_ptr<BaseDownloadRunner> runner);
  std::shared_ptr<BaseDownloadRunner> HeapPopLocked();
  void SiftUpLocked(size_t index);
  void SiftDownLocked(size_t index);

  std::vector<std::thread> workers_;
  std::vector<std::shared_ptr<BaseDownloadRunner>> heap_;
  std::recursive_mutex mutex_;
  std::condition_variable_any wake_;
  std::atomic<bool> running_{true};
  u16 in_flight_ = 0;
  std::function<u32()> network_type_;
};

// Calls the runner's Run with the runner itself.
void RunDownloadTask(const std::shared_ptr<BaseDownloadRunner>& runner);

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_QUEUE_H_
