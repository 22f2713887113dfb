/*
 * Gives the logger's free functions one manager to forward to, which keeps writers and uploaders
 * in separate maps, each under its own lock. The started flag ties the worker thread to the
 * connection centre: StartWorker sets it, StopWorker clears it and then stops the centre and the
 * thread, and ConnectionCenter starts the centre only while it is set. Log work reaches the thread
 * through RunOnLoggerWorker, which otherwise runs the call directly.
 */
#include "logger/mivo_logger.h"

#include <stdlib.h>

#include <vector>

#include "logger/mivo_log_connection_center.h"
#include "logger/mivo_log_uploader_impl.h"
#include "logger/mivo_log_writer_impl.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace LOGGER {
namespace {

// Longest the end of the process waits for one writer's thread.
constexpr int kExitWriteWaitMs = 2000;

void WriteQueuedLinesAtExit() {
  MivoLogManager::Instance().WriteQueuedLines(kExitWriteWaitMs);
}

}  // namespace

MivoLogManager& MivoLogManager::Instance() {
  // The static is a pointer, so no destructor runs at exit and the exit hook can still use the
  // manager.
  static MivoLogManager* const manager = new MivoLogManager();
  return *manager;
}

MivoLogManager::MivoLogManager()
    : queue_runner_(std::make_shared<UTILS::CMivoQueueRunner>()),
      worker_task_(new CMIVOTaskIO("MivoLoggerWorkerMain", 10, 1)),
      connection_center_(std::make_shared<MivoLogConnectionCenter>()) {
  // Registered from this code, the hook also runs when it is unloaded.
  atexit(&WriteQueuedLinesAtExit);
}

void MivoLogManager::WriteQueuedLines(int waitMs) {
  // Copies the pointers out first, so the waits below run without writers_lock_ and other threads
  // can still look up writers. The waits add up: three writers at 2000 ms each can hold the exit
  // for about 6 s.
  std::vector<std::shared_ptr<MivoLogWriter>> writers;
  {
    std::lock_guard<std::mutex> lock(writers_lock_);
    for (const auto& entry : writers_) writers.push_back(entry.second);
  }
  for (const std::shared_ptr<MivoLogWriter>& writer : writers) {
    if (auto* impl = dynamic_cast<MivoLogWriterImpl*>(writer.get())) {
      impl->WriteQueuedLines(waitMs);
    }
  }
}

std::shared_ptr<MivoLogWriter> MivoLogManager::GetOrCreateWriter(
    const std::string& name) {
  std::lock_guard<std::mutex> lock(writers_lock_);
  // A new name inserts a null pointer, filled before the lock is released, so no other caller sees
  // it empty.
  std::shared_ptr<MivoLogWriter>& writer = writers_[name];
  if (!writer) writer = std::make_shared<MivoLogWriterImpl>(name);
  return writer;
}

bool MivoLogManager::HasWriter(const std::string& name) {
  std::lock_guard<std::mutex> lock(writers_lock_);
  return writers_.find(name) != writers_.end();
}

std::shared_ptr<MivoLogUploader> MivoLogManager::GetOrCreateUploader(
    const std::string& name) {
  std::lock_guard<std::mutex> lock(uploaders_lock_);
  std::shared_ptr<MivoLogUploader>& uploader = uploaders_[name];
  if (!uploader) uploader = std::make_shared<MivoLogUploaderImpl>();
  return uploader;
}

void MivoLogManager::StartWorker() {
  bool expected = false;
  // Only the caller that flips the flag starts the thread. A thread that
  // could not start is not running: the next start tries again.
  if (worker_started_.compare_exchange_strong(expected, true) &&
      !worker_task_->Start()) {
    worker_started_.store(false);
  }
}

void MivoLogManager::StopWorker() {
  bool expected = true;
  // The flag falls before the centre stops. A ConnectionCenter call that takes the lock first has
  // its start undone here; one that takes it later sees the flag down and leaves the centre
  // stopped.
  if (worker_started_.compare_exchange_strong(expected, false)) {
    {
      std::lock_guard<std::mutex> lock(connection_center_lock_);
      connection_center_->Stop();
    }
    // Outside the lock, so work still on the thread can call ConnectionCenter without blocking on
    // this one.
    worker_task_->Stop();
  }
}

const std::shared_ptr<MivoLogConnectionCenter>&
MivoLogManager::ConnectionCenter() {
  std::lock_guard<std::mutex> lock(connection_center_lock_);
  if (worker_started_.load() && !connection_center_->IsStarted()) {
    connection_center_->Start();
  }
  return connection_center_;
}

std::shared_ptr<MivoLogWriter> GetLogWriter(const std::string& name) {
  return MivoLogManager::Instance().GetOrCreateWriter(name);
}

bool HasLogWriter(const std::string& name) {
  return MivoLogManager::Instance().HasWriter(name);
}

std::shared_ptr<MivoLogUploader> GetLogUploader(const std::string& name) {
  return MivoLogManager::Instance().GetOrCreateUploader(name);
}

void StartLoggerWorker() { MivoLogManager::Instance().StartWorker(); }

void StopLoggerWorker() { MivoLogManager::Instance().StopWorker(); }

CMIVOTaskIO* GetWorkerTask() { return MivoLogManager::Instance().worker_task(); }

void RunOnLoggerWorker(std::function<void()> call) {
  MivoLogManager& manager = MivoLogManager::Instance();
  CMIVOTaskIO* worker = manager.worker_task();
  if (worker->IsStarted() && CMIVOTaskBase::GetCurrentTask() != worker) {
    // Post takes the function only when it queues it.
    std::function<void()> posted = call;
    // Nonzero means queued. On zero the call runs below instead, which is why a copy was posted
    // and `call` kept intact.
    if (manager.queue_runner().Post(posted, worker, 0, nullptr) != 0) return;
  }
  call();
}

const std::shared_ptr<MivoLogConnectionCenter>& GetConnectionCenter() {
  return MivoLogManager::Instance().ConnectionCenter();
}

}  // namespace LOGGER
}  // namespace MIVO
