// BaseUploadTask: one upload of a local file for a conversion, started once
// by the upload pool's worker (UploadThreadPool) and ended by a single call
// of its finish sink.
//
// Reports: the progress callback receives progress (code 0) and failures
// (-109) from the transfer's threads; the finish sink receives the result
// (success, object name, file hash, convert seq, notify), where notify is
// false for a transfer that a cancel ended (nobody is told; the task only
// leaves the upload map).
//
// Threads: SetCallback before the task is committed; Cancel on "docs_mt";
// Upload on the pool's worker. The cancelled flag and the state are atomic.
#ifndef MIVO_DOCS_UPLOAD_MIVO_UPLOAD_TASK_H_
#define MIVO_DOCS_UPLOAD_MIVO_UPLOAD_TASK_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// (error code, increment, transferred, total, upload id).
using UploadProgressCallback =
    std::function<void(int32_t, u64, int64, int64, u32)>;
// (success, object name, file hash, convert seq, notify).
using UploadFinishSink = std::function<void(
    bool, const std::string&, const std::string&, u32, bool)>;

// The code with which an upload reports its failure.
constexpr int32_t kUploadTaskFailed = -109;
// State of a task committed to the pool.
constexpr int32_t kUploadTaskCommitted = 2;

class BaseUploadTask {
 public:
  BaseUploadTask(std::string filePath, std::string fileHash, u32 convertSeq,
                 u32 uploadId, UploadFinishSink finish);
  virtual ~BaseUploadTask();

  BaseUploadTask(const BaseUploadTask&) = delete;
  BaseUploadTask& operator=(const BaseUploadTask&) = delete;

  // Starts the transfer; returns the upload id.
  virtual u32 Upload();
  // Marks the task cancelled: the pool drops it when it has not started.
  virtual void Cancel();

  void SetCallback(UploadProgressCallback callback);

  const std::string& file_path() const { return file_path_; }
  const std::string& file_hash() const { return file_hash_; }
  u32 upload_id() const { return upload_id_; }
  u32 convert_seq() const { return convert_seq_; }
  bool cancelled() const { return cancelled_.load(); }
  int32_t state() const { return state_.load(); }
  void set_state(int32_t state) { state_.store(state); }

 protected:
  void Report(int32_t error, u64 increment, int64 transferred, int64 total);
  void Finish(bool success, const std::string& objectName, bool notify);

  std::atomic<bool> cancelled_{false};

 private:
  std::atomic<int32_t> state_{0};
  UploadProgressCallback callback_;
  const UploadFinishSink finish_;
  const std::string file_path_;
  const std::string file_hash_;
  const u32 upload_id_;
  const u32 convert_seq_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_UPLOAD_MIVO_UPLOAD_TASK_H_
