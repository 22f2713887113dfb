// The whiteboard library's log: a ring of scrambled text files in the folder
// the application chooses, fed by channel 1 of the base library's log hook.
//
// Every line of the library goes through mivolog_write(1, ...); the hook's
// channel-1 callback (WhiteboardLogHookSink) hands the finished line to the
// installed writer, which scrambles it on the logging thread into a batch
// that the writer's task thread ("view_log") drains. Only that thread
// touches the file and the ring's state, so lines reach the file in the
// order they were queued: the lines of one batch that go to one file in one
// write, flushed before the thread does anything else.
//
// File format: one scrambled hook line per line, each followed by an
// unscrambled "\n". A file the ring moves on to is emptied first and starts
// with the scrambled banner "*** SDK Version: <version>"; the first file of
// a process instead gets the banner as an ordinary hook line.
//
// Threads: Write and the sink may be called on any thread. Init runs on the
// caller's thread and posts the rest of its work. The owner keeps the task
// thread running while the writer lives and stops it (which drains it)
// before destroying the writer.
#ifndef MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_LOG_WRITER_H_
#define MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_LOG_WRITER_H_

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "logger/mivo_log_spin_mutex.h"

class CMIVOTaskBase;

namespace MIVO {
namespace UTILS {
class CMivoQueueRunner;
}  // namespace UTILS
}  // namespace MIVO

class WhiteboardLogWriter {
 public:
  // Lines of a higher level are dropped; nothing changes the threshold.
  static constexpr int kLevelThreshold = 4;

  // `task` runs the file work, `runner` posts to it; neither is owned and
  // both outlive the writer. `version` is the banner's version text.
  WhiteboardLogWriter(CMIVOTaskBase* task, MIVO::UTILS::CMivoQueueRunner* runner,
                      std::string version);
  // Closes the file. The task thread has been stopped (and drained) before.
  ~WhiteboardLogWriter();

  WhiteboardLogWriter(const WhiteboardLogWriter&) = delete;
  WhiteboardLogWriter& operator=(const WhiteboardLogWriter&) = delete;

  // Opens the ring "<folder>/<base><i><.ext>" (i = 1..fileCount, the name
  // split at its first "."): "\" in the folder becomes "/", a trailing
  // separator is dropped and missing folders are made. Makes this writer the
  // hook sink's target and registers the sink on channel 1 (a channel
  // already taken keeps its callback). The current file is the first one
  // that is missing or smaller than maxSize. A file that is already open
  // stays in use until the ring next moves on.
  void Init(std::string folder, std::string fileName, uint64_t maxSize,
            int fileCount);

  // Scrambles `line` and queues it for the file (a line logged on the task
  // thread itself is written at once); dropped above the threshold, while
  // no file is open, and while the task thread does not run.
  void Write(const std::string& line, int level);
  // The same for `length` bytes at `text` (the hook's lines come this way,
  // without a copy of their own).
  void Write(const char* text, size_t length, int level);

 private:
  // Scrambled lines back to back, oldest first, each followed by its "\n",
  // and each one's length without it.
  struct LineBatch {
    std::string bytes;
    std::vector<size_t> lengths;
  };

  // Queues `job` on the task thread; false when the thread refused it.
  bool Post(std::function<void()> job);

  // On the task thread.
  void SelectRing(const std::string& folder, const std::string& fileName,
                  uint64_t maxSize, int fileCount);
  void OpenFile(const std::string& path);
  void WriteRecord(const char* text, size_t length);
  void WritePending();
  void WriteBatch(const LineBatch& batch);
  void WriteBanner();
  void MoveRing();
  std::string RingPath(int index) const;

  CMIVOTaskBase* const task_;
  MIVO::UTILS::CMivoQueueRunner* const runner_;
  const std::string version_;

  // Lines waiting for the task thread. The callers fill `pending_`; the
  // task thread swaps it with `writing_`, the emptied batch it wrote last, so
  // both keep their capacity and a line costs its caller no allocation.
  // The mutex is held for an append by callers and for a swap by the task
  // thread.
  MIVO::LOGGER::SpinThenBlockMutex pending_mutex_;
  LineBatch pending_;
  // Whether a drain is posted and has not yet found the batch empty.
  bool drain_posted_ = false;
  LineBatch writing_;  // task thread only

  // Task thread only.
  FILE* file_ = nullptr;
  uint64_t max_size_ = 5242880;
  uint64_t bytes_written_ = 0;
  int file_count_ = 3;
  std::string folder_;
  std::string file_name_;
  int current_index_ = 1;
};

// The channel-1 callback of the log hook: hands the line to the writer that
// last ran Init (nothing while there is none).
int WhiteboardLogHookSink(unsigned level, const char* module, unsigned line,
                          const char* lineText, int prefixLength);

// Replaces every occurrence of `from` in `text` by `to`, scanning on after
// each replacement; returns the new text. Turns "\" into "/" in folders.
std::string ReplaceAll(std::string& text, const std::string& from,
                       const std::string& to);

#endif  // MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_LOG_WRITER_H_
