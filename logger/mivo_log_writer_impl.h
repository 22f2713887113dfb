// The log writer behind MivoLogWriter (see mivo_log_writer.h for the
// contract callers rely on).
//
// Threading: Write and the lifecycle calls run on any thread. The prefix is
// built and the line scrambled on the caller's thread; opening, switching,
// writing, flushing and closing run only on the writer thread, which
// serialises them, so the file state needs no lock.
//
// Lines are handed over in batches: a caller appends its scrambled line to
// the open batch under a short lock. Batches and the other writer-thread
// steps (open, header, close) wait in one queue in the order they were
// handed in; a step seals the open batch first, so a line written after
// such a call lands after it in the file. One drain call on the writer
// thread works through the queue until it is empty; it is posted only when
// the queue goes from empty to not empty, so a stream of lines costs no
// post per line or per batch.
//
// Waking a sleeping thread costs the caller a system call and the machine a
// context switch, more than everything else a line costs. A line below the
// debug threshold therefore only posts its drain kLineDrainDelayMs ahead:
// the lines of that span share one wake-up and reach the file (flushed)
// within it. Steps, a batch that filled up, warning, error and panic lines
// (which a crash may follow; flushed too) and, at the debug threshold,
// every line are drained at once; UnInit, the destructor and
// WriteQueuedLines (which the logger facade calls when the process ends)
// queue a step, so every line handed in before them is written first.
#ifndef MIVO_LOGGER_MIVO_LOG_WRITER_IMPL_H_
#define MIVO_LOGGER_MIVO_LOG_WRITER_IMPL_H_

#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logger/mivo_log_spin_mutex.h"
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
  // Longest time a line below the debug threshold waits for the writer
  // thread.
  static constexpr int kLineDrainDelayMs = 20;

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

  // Writes every line handed in so far and flushes the file, waiting at
  // most waitMs for the writer thread; nothing on the writer thread itself
  // or on a writer that is not started. For the end of the process when no
  // UnInit comes: the lines waiting for their drain would go with it.
  void WriteQueuedLines(int waitMs);

  // Tests: posts `call` to the writer thread to run as soon as the thread
  // is free, beside the queue of lines rather than behind it. False when
  // the thread refused it.
  bool PostToWriterThreadForTesting(std::function<void()> call);

  // Makes the file list the paths of ring files 1 to the file count.
  void BuildFileList();
  // Copies of the file list and of the ring's folder ("/" separators and a
  // closing "/" once Init has run; empty before), read together under the
  // lifecycle lock: the owner may run Init on another thread meanwhile.
  void GetRing(std::vector<std::string>* files, std::string* folder);

 private:
  // Writer-thread steps.
  // Opens the ring file where the last run stopped (or the next, emptied,
  // when that one is full) and writes `header` to it.
  void OpenCurrentFile(const std::string& header);
  // Writes one unit; returns whether the flush rule asks for a flush.
  bool WriteLine(const char* scrambled, size_t length);
  // Writes one unit and flushes when the rule asks or flushAlways.
  void WriteLineAndFlush(const std::string& scrambled, bool flushAlways);
  // Works through the queue until it is empty.
  void DrainQueue();
  // Writes the lines of one batch and flushes once when the rule asks.
  // Flushes always when flushAlways. Returns whether the file buffer holds
  // lines that no flush took.
  bool WriteBatch(const std::string& bytes, const std::vector<u32>& lengths,
                  bool flushAlways);
  // Seals the open batch and queues `step` behind every line handed in so
  // far; runs it at once when inlineOnWriterThread and the caller is the
  // writer thread.
  void RunBehindQueuedLines(std::function<void()> step,
                            bool inlineOnWriterThread);
  // Closes the current file and opens the next of the ring; a folder
  // removed meanwhile is made again. When the next file cannot be opened,
  // the lines go on into the old one, after a line that says why.
  void SwitchToNextFile();
  void WriteHeader(const std::string& header);
  void CloseFile();
  // Opens `path` for appending into file_ and notes whether it ends inside
  // a unit.
  void OpenForAppend(const std::string& path);
  // Hands whole units to the file. A file that may end inside a unit gets
  // kLogCutUnitEnd first; a failed or short write leaves it so.
  void WriteUnits(const char* data, size_t length);
  // A failed flush may have dropped buffered bytes: the file may end inside
  // a unit.
  void Flush();


  // One entry of the queue: a batch of lines or, when `step` is set, a
  // step.
  struct QueuedWork {
    std::string bytes;          // scrambled units back to back
    std::vector<u32> lengths;   // one entry per unit
    bool open = false;          // a batch that still takes lines
    bool flush = false;         // holds a line that is flushed once written
    std::function<void()> step;
  };
  // Under batch_lock_: queues `work` and makes sure a drain will take it,
  // at once when `now`. False (and nothing queued) when the writer thread
  // refused the drain.
  bool QueueWork(QueuedWork&& work, bool now);
  // Under batch_lock_: posts a drain unless one already posted comes soon
  // enough (any for a delayed one, an immediate one for `now`). False when
  // the writer thread refused it.
  bool PostDrain(bool now);
  // Whether a line handed in now is drained at once rather than after the
  // delay.
  bool LinesDrainAtOnce() const;

  std::string CurrentHeader();
  std::string RingPath(int index) const;

  std::atomic<bool> started_{false};
  const std::string name_;
  CMIVOTaskIO* const writer_task_;  // one reference, released on destruction

  // Writer-thread state.
  FILE* file_ = nullptr;
  // The file may end inside a unit (a write failed, or it was found so).
  bool unit_cut_ = false;
  u64 bytes_written_ = 0;
  int current_index_ = 1;

  std::atomic<int> level_{kDefaultLevel};
  u64 max_file_size_ = kDefaultMaxFileSize;
  int file_count_ = kDefaultFileCount;
  std::string folder_;
  std::string file_name_;
  std::vector<std::string> file_list_;

  // Init, UnInit, SetHeadInfo and WriteQueuedLines one at a time.
  std::mutex lifecycle_lock_;
  // The process whose Init started the writer thread (LogProcessId);
  // written under lifecycle_lock_ before started_, read without a lock by
  // Write and WriteQueuedLines: a forked child must take neither that lock
  // nor the batch lock.
  std::atomic<pid_t> started_pid_{0};
  // The scrambled header, replaced by callers and read by the writer thread.
  std::mutex header_lock_;
  std::string header_;

  // Batches and steps handed in and not yet run, oldest first. While it is
  // not empty a drain is posted (at once or delayed) or running. Emptied
  // batches are kept for reuse so their buffers are not allocated again.
  SpinThenBlockMutex batch_lock_;
  std::deque<QueuedWork> queue_;
  // The drain that will take the queue: none, one posted with the delay, or
  // one posted at once (or running). A drain that finds the queue empty
  // sets kNone; an earlier drain still pending then finds nothing or takes
  // later lines early, which does no harm.
  enum class Drain { kNone, kDelayed, kNow };
  Drain drain_ = Drain::kNone;
  std::vector<QueuedWork> spare_batches_;
};

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_WRITER_IMPL_H_
