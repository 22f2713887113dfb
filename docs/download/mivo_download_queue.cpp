/*
 * Starts queued download runners in priority order on worker threads. Push puts a runner in the
 * heap and wakes a worker; WorkerLoop pops the top one, counts it in flight and runs it with the
 * mutex released. Each counted start must be matched by one UpdateQuene call, which frees its
 * slot. Stop ends the loops and then empties the heap.
 */
#include "docs/download/mivo_download_queue.h"

#include <system_error>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/download/mivo_download_runner.h"

namespace MIVO {

namespace {

std::mutex g_instance_lock;
std::shared_ptr<DownloadQueue> g_instance;

}  // namespace

// The pointer carries no ownership and must not be used after DestroyInstance. After a failed
// start the singleton stays empty, so the next call tries again.
DownloadQueue* DownloadQueue::GetInstance() {
  std::lock_guard<std::mutex> hold(g_instance_lock);
  if (!g_instance) {
    std::shared_ptr<DownloadQueue> queue(new DownloadQueue());
    if (queue->StartWorkers(1) == 0) {
      queue->Stop();
      return nullptr;
    }
    g_instance = std::move(queue);
  }
  return g_instance.get();
}

void DownloadQueue::DestroyInstance() {
  std::shared_ptr<DownloadQueue> queue;
  {
    std::lock_guard<std::mutex> hold(g_instance_lock);
    // Taken out under the lock but stopped outside it: Stop joins workers, and one inside Run may
    // itself be calling GetInstance.
    queue.swap(g_instance);
  }
  if (queue) queue->Stop();
}

DownloadQueue::~DownloadQueue() {
  // Stop has run (or no worker ever started): nothing left to join.
  for (std::thread& worker : workers_) {
    // Destroying a std::thread that is still joinable would terminate the process.
    if (worker.joinable()) worker.detach();
  }
}

size_t DownloadQueue::StartWorkers(size_t count) {
  while (count > 0 && workers_.size() < kMaxDownloadWorkers) {
    --count;
    // Each worker holds a reference, so the queue outlives its loop even when the singleton is
    // gone. The queue must already be owned by a shared_ptr here.
    std::shared_ptr<DownloadQueue> self = shared_from_this();
    try {
      workers_.emplace_back([self] { self->WorkerLoop(); });
    } catch (const std::system_error& error) {
      FormatDocsLog(kDocsLogError, "DownloadQueue", __LINE__, kLogDownload,
                    "cannot start a download worker: %s", error.what());
      break;
    }
  }
  // Counts all workers, not just those added by this call.
  return workers_.size();
}

void DownloadQueue::SetNetworkTypeSource(std::function<u32()> source) {
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    network_type_ = std::move(source);
  }
  wake_.notify_all();
}

bool DownloadQueue::NetworkUpLocked() {
  // Called from the wait conditions with the mutex held, so a slow source holds up the whole
  // queue.
  return !network_type_ || network_type_() != 0;
}

void DownloadQueue::WorkerLoop() {
  std::unique_lock<std::recursive_mutex> hold(mutex_);
  while (running_.load()) {
    wake_.wait(hold, [this] {
      return !running_.load() || (!heap_.empty() && NetworkUpLocked());
    });
    if (!running_.load()) return;
    std::shared_ptr<BaseDownloadRunner> runner = HeapPopLocked();
    if (runner->IsCancelled()) {
      // Dropped without being counted, so no UpdateQuene is due for it.
      runner->SetState(kRunnerCancelled);
      continue;
    }
    // Counted before Run: a start refused inside Run reports back through
    // UpdateQuene at once.
    ++in_flight_;
    hold.unlock();
    // Run may take the TaskManager mutex, which comes before ours.
    RunDownloadTask(runner);
    // Released before the mutex is taken again, in case this was the last reference and the
    // destructor runs here.
    runner.reset();
    hold.lock();
    // The in-flight limit is applied here, after a start: the sixth one leaves the worker waiting
    // until UpdateQuene brings the count to 5.
    wake_.wait(hold, [this] {
      return !running_.load() ||
             (in_flight_ < kMaxDownloadsInFlight && NetworkUpLocked());
    });
  }
}

void DownloadQueue::Stop() {
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Changed under the mutex so that a worker about to wait cannot miss the notification.
    running_.store(false);
  }
  wake_.notify_all();
  const std::thread::id me = std::this_thread::get_id();
  for (std::thread& worker : workers_) {
    if (!worker.joinable()) continue;
    // A worker cannot join itself; it leaves its loop when it returns there.
    if (worker.get_id() == me) {
      worker.detach();
    } else {
      // Waits for a Run in progress to return, and the worker needs the mutex to leave, so the
      // caller must not hold it.
      worker.join();
    }
  }
  std::vector<std::shared_ptr<BaseDownloadRunner>> dropped;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    dropped.swap(heap_);
  }
  // Released outside the mutex: a runner's destructor may be the last
  // holder of observers whose functions hold anything at all.
  dropped.clear();
}

void DownloadQueue::Push(const std::shared_ptr<BaseDownloadRunner>& runner) {
  if (!running_.load() || !runner) return;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Repeated under the mutex: Stop may have come in between, and a runner inserted after it
    // emptied the heap would stay there.
    if (!running_.load()) return;
    HeapInsertLocked(runner);
    // Set before the mutex is released; otherwise it could overwrite a state set once a worker has
    // popped the runner.
    runner->SetState(kRunnerQueued);
  }
  wake_.notify_one();
}

void DownloadQueue::SetPriority(const std::shared_ptr<BaseDownloadRunner>& runner,
                                int32_t mode) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  runner->SetPriority(mode);
  for (size_t i = 0; i < heap_.size(); ++i) {
    if (heap_[i] != runner) continue;
    // The new priority may be higher or lower, so both directions are tried. If the runner rose,
    // slot i now holds its former parent and needs no sinking.
    SiftUpLocked(i);
    // When it did not move up, it may belong further down.
    if (i < heap_.size() && heap_[i] == runner) SiftDownLocked(i);
    return;
  }
}

void DownloadQueue::UpdateQuene() {
  bool wake = false;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // The guard keeps a surplus report from wrapping the unsigned count to 65535.
    if (in_flight_ > 0) --in_flight_;
    if (!running_.load()) return;
    FormatDocsLog(kDocsLogNotice, "UpdateQuene", __LINE__, kLogDownload,
                  "current requestCount = %u",
                  static_cast<unsigned>(in_flight_));
    wake = in_flight_ < kMaxDownloadsInFlight;
  }
  if (wake) wake_.notify_one();
}

void DownloadQueue::Wake() {
  if (!running_.load()) return;
  {
    // Taken so that a worker between its check and its wait sees the wake.
    std::lock_guard<std::recursive_mutex> hold(mutex_);
  }
  wake_.notify_one();
}

u16 DownloadQueue::in_flight() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return in_flight_;
}

size_t DownloadQueue::queued_count() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return heap_.size();
}

// ---- heap ----

void DownloadQueue::HeapInsertLocked(std::shared_ptr<BaseDownloadRunner> runner) {
  heap_.push_back(std::move(runner));
  SiftUpLocked(heap_.size() - 1);
}

std::shared_ptr<BaseDownloadRunner> DownloadQueue::HeapPopLocked() {
  // The heap must not be empty; WorkerLoop's wait ensures that. The last runner fills the root and
  // sinks to its place.
  std::shared_ptr<BaseDownloadRunner> top = std::move(heap_.front());
  heap_.front() = std::move(heap_.back());
  heap_.pop_back();
  if (!heap_.empty()) SiftDownLocked(0);
  return top;
}

void DownloadQueue::SiftUpLocked(size_t index) {
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    // Equal priorities do not swap. The parent of index 4 is (4 - 1) / 2 = 1, whose children are 3
    // and 4.
    if (heap_[parent]->priority() >= heap_[index]->priority()) return;
    std::swap(heap_[parent], heap_[index]);
    index = parent;
  }
}

void DownloadQueue::SiftDownLocked(size_t index) {
  const size_t size = heap_.size();
  for (;;) {
    const size_t left = 2 * index + 1;
    const size_t right = left + 1;
    if (left >= size) return;
    size_t child = left;
    // The larger child must rise, or it would end up below a smaller one. Ties go right, so equal
    // priorities have no promised first-in order.
    if (right < size && heap_[right]->priority() >= heap_[left]->priority()) {
      child = right;
    }
    if (heap_[child]->priority() <= heap_[index]->priority()) return;
    std::swap(heap_[child], heap_[index]);
    index = child;
  }
}

void RunDownloadTask(const std::shared_ptr<BaseDownloadRunner>& runner) {
  // Run receives its own shared_ptr, so the runner stays alive during the call.
  runner->Run(runner);
}

}  // namespace MIVO
