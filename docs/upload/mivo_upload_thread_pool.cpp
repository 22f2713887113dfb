/*
 * Hands queued uploads from committing threads to a background loop and manages the lifetime of
 * the one pool that holds them. commit appends under the pool's mutex and signals; WorkerLoop
 * takes the front task, releases the mutex, then uploads it or passes it to the drop handler. Stop
 * unpublishes the pool before it joins and deletes it, so a pointer obtained from GetInstance must
 * not be used after Stop.
 */
#include "docs/upload/mivo_upload_thread_pool.h"

#include <system_error>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/upload/mivo_upload_task.h"

namespace MIVO {
namespace {

// Guards the singleton pointer; taken before a pool's own mutex.
std::mutex& InstanceMutex() {
  // Allocated once and never freed, so the mutex stays usable even for calls made during static
  // destruction.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

UploadThreadPool* instance = nullptr;

}  // namespace

UploadThreadPool* UploadThreadPool::GetInstance() {
  std::lock_guard<std::mutex> hold(InstanceMutex());
  if (instance) return instance;
  UploadThreadPool* made = new UploadThreadPool();
  if (!made->StartWorker()) {
    delete made;
    return nullptr;
  }
  // Published only once the worker runs; after a failed start the pointer stays null and the next
  // call tries again.
  instance = made;
  return instance;
}

void UploadThreadPool::WakeInstance() {
  std::lock_guard<std::mutex> hold(InstanceMutex());
  // Holding the instance mutex across Wake keeps Stop from detaching and deleting the pool in the
  // meantime.
  if (instance) instance->Wake();
}

bool UploadThreadPool::StartWorker() {
  try {
    workers_.emplace_back([this] { WorkerLoop(); });
  } catch (const std::system_error& error) {
    MIVO_DOCS_LOG(kDocsLogError, kLogUpload, "no upload worker: %s",
                  error.what());
    return false;
  }
  return true;
}

void UploadThreadPool::Stop() {
  UploadThreadPool* pool = nullptr;
  {
    std::lock_guard<std::mutex> hold(InstanceMutex());
    pool = instance;
    // Detached here but joined after the lock is released, so a task or drop handler calling
    // WakeInstance cannot deadlock with Stop.
    instance = nullptr;
  }
  if (!pool) return;
  {
    // The flag changes under the mutex; otherwise the worker could test it, miss the notification
    // and sleep forever, blocking the join.
    std::lock_guard<std::mutex> hold(pool->mutex_);
    pool->running_.store(false);
  }
  pool->wake_up_.notify_all();
  for (std::thread& worker : pool->workers_) {
    if (worker.get_id() == std::this_thread::get_id()) {
      throw std::system_error(
          std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    worker.join();
  }
  pool->tasks_.clear();  // never started, never reported
  delete pool;
}

bool UploadThreadPool::commit(std::shared_ptr<BaseUploadTask> task) {
  if (!running_.load()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogUpload, "%s",
                  "commit on ThreadPool is stopped.");
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set before the push, so the worker cannot take a task whose state is not yet committed.
    task->set_state(kUploadTaskCommitted);
    tasks_.push_back(std::move(task));
  }
  wake_up_.notify_one();
  return true;
}

void UploadThreadPool::Wake() {
  std::lock_guard<std::mutex> hold(mutex_);
  // With an empty queue the worker's wait condition stays false and it goes back to sleep.
  if (running_.load()) wake_up_.notify_one();
}

void UploadThreadPool::SetDropHandler(DropHandler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  drop_handler_ = std::move(handler);
}

void UploadThreadPool::WorkerLoop() {
  while (running_.load()) {
    std::shared_ptr<BaseUploadTask> task;
    DropHandler dropped;
    bool cancelled = false;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_up_.wait(hold,
                    [this] { return !running_.load() || !tasks_.empty(); });
      if (!running_.load()) return;  // Stop drops what still waits
      task = std::move(tasks_.front());
      // Shifts the remaining pointers forward, keeping commit order at a cost linear in the queue
      // length.
      tasks_.erase(tasks_.begin());
      // Read once: a cancel arriving after this point meets a running
      // upload, which ends it itself.
      cancelled = task->cancelled();
      if (cancelled) dropped = drop_handler_;
    }
    if (cancelled) {
      // Runs on a copy with the mutex released, so the handler may itself call commit or
      // SetDropHandler.
      if (dropped) dropped(task);
    } else {
      task->Upload();
    }
    task.reset();  // the upload map keeps the task
  }
}

}  // namespace MIVO
