// The log writer behind MivoLogWriter (see mivo_log_writer.h for the
// contract callers rely on).
//
// Threading: Write and the lifecycle calls run on any thread. The prefix is
// built and the line scrambled on the caller's thread; opening, switching,
// writing, flushing and closing run only on the writer thread, which
// serialises them, so the file state needs no lock.
//
// Lines are handed over in batches: a caller appends its scrambled line to
// the open batch under a short lock, and only the line that opens a batch
// posts a drain step to the writer thread. Any other writer-thread step
// (open, header, close) seals the open batch first, so a line written after
// such a call lands after it in the file.
#ifndef MIVO_LOGGER_MIVO_LOG_WRITER_IMPL_H_
#define MIVO_LOGGER_MIVO_LOG_WRITER_IMPL_H_

#include <stdio.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logger/mivo_log_writer.h"
#include "xplatform/common/mivodefs.h"

class CMIVOTaskIO;

namespace MIVO {
namespace LOGGER {

class MivoLogWriterImpl : public MivoLogWriter {
 public:
  static constexpr u64 kDefaultMaxFileSize = 0x500000;
  static constexpr int kDefaultFileCount = 3;
  static constexpr int kDefaultLevel = 4;

  // The writer thread is "MivoLogWriter" + name; it is made here and started
  // by Init.
  explicit MivoLogWriterImpl(const std::string& name);
  // Writes what is queued, closes the file and ends the writer thread.
  ~MivoLogWriterImpl() override;

  void Init(const std::string& folder, const std::string& fileName,
            u64 maxFileSize, int fileCount) override;
  void UnInit() override;
  void SetHeadInfo(const std::string& text) override;
  void SetLevel(int level) override;
  int GetLevel() override;
  void Write(int level, const std::string& text, bool withPrefix) override;
  std::vector<std::string>& GetLogFiles() override;

  // Appends the paths of ring files 1 to the file count to the file list.
  void BuildFileList();
  // The ring's folder with "/" separators and a closing "/" once Init has
  // run; empty before. Like the file list, it changes only in Init.
  const std::string& GetFolder() const { return folder_; }

 private:
  // Writer-thread steps.
  void OpenCurrentFile(const std::string& header);
  // Writes one unit; returns whether the flush rule asks for a flush.
  bool WriteLine(const char* scrambled, size_t length);
  void WriteLineAndFlush(const std::string& scrambled);
  void DrainOneBatch();
  // Seals the open batch and queues `step` behind every line handed in so
  // far; runs it at once when inlineOnWriterThread and the caller is the
  // writer thread.
  void RunBehindQueuedLines(std::function<void()> step,
                            bool inlineOnWriterThread);
  void SwitchToNextFile();
  void WriteHeader(const std::string& header);
  void CloseFile();


  // Scrambled units back to back; lengths_ has one entry per unit.
  struct LineBatch {
    std::string bytes;
    std::vector<u32> lengths;
    bool sealed = false;
  };

  std::string CurrentHeader();
  std::string RingPath(int index) const;

  std::atomic<bool> started_{false};
  const std::string name_;
  CMIVOTaskIO* const writer_task_;  // one reference, released on destruction

  // Writer-thread state (also touched by Init while the thread is idle).
  FILE* file_ = nullptr;
  u64 bytes_written_ = 0;
  int current_index_ = 1;

  std::atomic<int> level_{kDefaultLevel};
  u64 max_file_size_ = kDefaultMaxFileSize;
  int file_count_ = kDefaultFileCount;
  std::string folder_;
  std::string file_name_;
  std::vector<std::string> file_list_;

  // Init, UnInit and SetHeadInfo one at a time.
  std::mutex lifecycle_lock_;
  // The scrambled header, replaced by callers and read by the writer thread.
  std::mutex header_lock_;
  std::string header_;

  // Batches handed in and not yet written, oldest first; each has exactly
  // one drain step posted for it. Emptied batches are kept for reuse so
  // their buffers are not allocated again.
  std::mutex batch_lock_;
  std::deque<LineBatch> batches_;
  std::vector<LineBatch> spare_batches_;
};

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_WRITER_IMPL_H_
