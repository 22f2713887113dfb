// The logger facade: one process-wide manager that owns the queue runner
// through which writers and uploaders post their steps, the logger worker
// thread "MivoLoggerWorkerMain", the logger's HTTP access (the connection
// centre), and the registries of named log writers and log uploaders.
//
// Writers and uploaders are created on first request and never destroyed. The manager is
// made on first use and lives until the process ends. Lines of its writers
// that still wait for their writer thread when the process ends (or this
// code is unloaded) without UnInit are written first.
#ifndef MIVO_LOGGER_MIVO_LOGGER_H_
#define MIVO_LOGGER_MIVO_LOGGER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "logger/mivo_log_uploader.h"
#include "logger/mivo_log_writer.h"

class CMIVOTaskIO;

namespace MIVO {
namespace UTILS {
class CMivoQueueRunner;
}  // namespace UTILS

namespace LOGGER {

class MivoLogConnectionCenter;

class MivoLogManager {
 public:
  // Created on the first call (thread-safe) and never destroyed.
  static MivoLogManager& Instance();

  // The runner through which writers post to their threads.
  UTILS::CMivoQueueRunner& queue_runner() { return *queue_runner_; }
  CMIVOTaskIO* worker_task() { return worker_task_; }

  std::shared_ptr<MivoLogWriter> GetOrCreateWriter(const std::string& name);
  bool HasWriter(const std::string& name);
  // Has every started writer write the lines handed in so far (each waiting
  // at most waitMs). Runs when the process ends or this code is unloaded.
  void WriteQueuedLines(int waitMs);
  std::shared_ptr<MivoLogUploader> GetOrCreateUploader(const std::string& name);

  void StartWorker();
  // Also stops the connection centre.
  void StopWorker();
  // The centre, started first when the worker runs and it is stopped.
  const std::shared_ptr<MivoLogConnectionCenter>& ConnectionCenter();

 private:
  MivoLogManager();
  // Never runs: the manager lives until the process ends.
  ~MivoLogManager() = default;

  std::shared_ptr<UTILS::CMivoQueueRunner> queue_runner_;
  CMIVOTaskIO* const worker_task_;  // one reference, never released
  const std::shared_ptr<MivoLogConnectionCenter> connection_center_;
  // Orders the centre's start against the worker's stop.
  std::mutex connection_center_lock_;
  std::mutex writers_lock_;
  std::unordered_map<std::string, std::shared_ptr<MivoLogWriter>> writers_;
  std::mutex uploaders_lock_;
  std::unordered_map<std::string, std::shared_ptr<MivoLogUploader>> uploaders_;
  std::atomic<bool> worker_started_{false};
};

// The writer registered under `name` (compared byte for byte), created and
// registered, not yet initialised, on the first request. Two callers asking
// for one name get the same writer. Thread-safe.
std::shared_ptr<MivoLogWriter> GetLogWriter(const std::string& name);
// Whether a writer is registered under `name`; never creates one.
bool HasLogWriter(const std::string& name);
// The uploader registered under `name`, created and registered, not yet
// configured, on the first request; the name is only the registry key.
// Thread-safe.
std::shared_ptr<MivoLogUploader> GetLogUploader(const std::string& name);

// Starts the logger worker thread unless it is running. A thread that
// cannot be started leaves the worker stopped; the next call tries again.
void StartLoggerWorker();
// Stops the logger worker thread when it runs. Process-wide: one writer's
// UnInit stops the worker that every writer shares.
void StopLoggerWorker();
// The logger worker thread, to which log work is posted.
CMIVOTaskIO* GetWorkerTask();
// Runs `call` on the logger worker thread: posted when the worker runs and
// the caller is another thread; at once otherwise (on the worker itself, or
// on the caller's thread while no worker runs, or when the post is refused),
// so that a call is never lost.
void RunOnLoggerWorker(std::function<void()> call);

// The logger's HTTP access. The first call while the worker runs starts it;
// StopLoggerWorker stops it, and it stays stopped (requests refused) until a
// call after the next StartLoggerWorker. Thread-safe.
const std::shared_ptr<MivoLogConnectionCenter>& GetConnectionCenter();

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOGGER_H_
