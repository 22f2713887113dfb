#include "whiteboard/api/mivo_whiteboard_log_writer.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "logger/mivo_log_ring.h"
#include "logger/mivo_log_scramble.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotask.h"

namespace {

// The writer the hook's channel-1 lines go to.
std::atomic<WhiteboardLogWriter*> g_sink_writer{nullptr};

// Bytes of capacity a written batch keeps for the next one.
constexpr size_t kKeptBatchBytes = 1 << 20;

}  // namespace

std::string ReplaceAll(std::string& text, const std::string& from,
                       const std::string& to) {
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

int WhiteboardLogHookSink(unsigned level, const char* module, unsigned line,
                          const char* lineText, int prefixLength) {
  (void)module;
  (void)line;
  (void)prefixLength;
  WhiteboardLogWriter* writer = g_sink_writer.load(std::memory_order_acquire);
  if (writer != nullptr && lineText != nullptr) {
    writer->Write(lineText, strlen(lineText), static_cast<int>(level));
  }
  return 0;
}

WhiteboardLogWriter::WhiteboardLogWriter(CMIVOTaskBase* task,
                                         MIVO::UTILS::CMivoQueueRunner* runner,
                                         std::string version)
    : task_(task), runner_(runner), version_(std::move(version)) {}

WhiteboardLogWriter::~WhiteboardLogWriter() {
  WhiteboardLogWriter* self = this;
  g_sink_writer.compare_exchange_strong(self, nullptr);
  if (file_ != nullptr) fclose(file_);
}

bool WhiteboardLogWriter::Post(std::function<void()> job) {
  return runner_->Post(job, task_, 0, nullptr) != 0;
}

void WhiteboardLogWriter::Init(std::string folder, std::string fileName,
                               uint64_t maxSize, int fileCount) {
  ReplaceAll(folder, "\\", "/");
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (!mivofolder_exists(folder.c_str())) mivofile_mkdirs(folder.c_str());
  folder += "/";
  g_sink_writer.store(this, std::memory_order_release);
  // A channel that already has a callback keeps it.
  mivolog_set_callback(1, &WhiteboardLogHookSink);
  mivolog_set_report_level(MIVOLOG_NOTICE);
  if (fileCount < 1) fileCount = 1;
  Post([this, folder, fileName, maxSize, fileCount] {
    SelectRing(folder, fileName, maxSize, fileCount);
  });
}

void WhiteboardLogWriter::SelectRing(const std::string& folder,
                                     const std::string& fileName,
                                     uint64_t maxSize, int fileCount) {
  folder_ = folder;
  file_name_ = fileName;
  max_size_ = maxSize;
  file_count_ = fileCount;
  // The new run follows the last one: it goes on in the file that run was
  // writing, or starts the next one as a switch would, so the last run's
  // newest lines are never the ones a restart deletes.
  const MIVO::LOGGER::LogRingStart start = MIVO::LOGGER::ChooseLogRingStart(
      folder_, file_name_, max_size_, file_count_, current_index_,
      MIVO::LOGGER::LogRingCount::kBytesWritten);
  current_index_ = start.index;
  const std::string current = RingPath(current_index_);
  if (start.emptyFirst) mivofile_remove(current.c_str());
  bytes_written_ = mivofile_exists(current.c_str())
                       ? static_cast<uint64_t>(mivofile_getsize(current.c_str()))
                       : 0;
  OpenFile(current);
}

std::string WhiteboardLogWriter::RingPath(int index) const {
  return MIVO::LOGGER::LogRingFilePath(folder_, file_name_, index);
}

void WhiteboardLogWriter::Write(const std::string& line, int level) {
  Write(line.data(), line.size(), level);
}

void WhiteboardLogWriter::Write(const char* text, size_t length, int level) {
  if (level > kLevelThreshold) return;
  // A line of the task thread itself (the banner of a newly opened file) is
  // written at once, ahead of the lines that wait in the queue. That holds
  // in the thread's last pass too, after its stop was asked for: a file a
  // busy thread opens only then still begins with its banner.
  if (CMIVOTaskBase::GetCurrentTask() == task_) {
    std::string scrambled(text, length);
    MIVO::LOGGER::ScrambleLogBytes(&scrambled[0], scrambled.size(), 0);
    WriteRecord(scrambled.data(), scrambled.size());
    return;
  }
  // A task thread that is not running (it could not be started, or has
  // been stopped for good) would never take the line: it is not kept.
  if (!task_->IsStarted()) return;
  // Lines wait in one batch, each with the "\n" that ends it in the file;
  // the line that finds no drain under way posts one, and the drain writes
  // batches until none is left, so a burst costs the callers one post. The
  // line is scrambled where it lands in the batch, which saves a copy.
  bool post;
  {
    std::lock_guard<MIVO::LOGGER::SpinThenBlockMutex> hold(pending_mutex_);
    const size_t at = pending_.bytes.size();
    pending_.bytes.append(text, length);
    MIVO::LOGGER::ScrambleLogBytes(&pending_.bytes[at], length, 0);
    pending_.bytes.push_back('\n');
    pending_.lengths.push_back(length);
    post = !drain_posted_;
    drain_posted_ = true;
  }
  if (!post || Post([this] { WritePending(); })) return;
  // Refused: the next line tries again; the waiting ones stay queued.
  std::lock_guard<MIVO::LOGGER::SpinThenBlockMutex> hold(pending_mutex_);
  drain_posted_ = false;
}

void WhiteboardLogWriter::WritePending() {
  for (;;) {
    {
      std::lock_guard<MIVO::LOGGER::SpinThenBlockMutex> hold(pending_mutex_);
      if (pending_.lengths.empty()) {
        drain_posted_ = false;
        return;
      }
      std::swap(pending_, writing_);
    }
    WriteBatch(writing_);
    writing_.bytes.clear();
    writing_.lengths.clear();
    // A burst far beyond the usual one does not keep its memory.
    if (writing_.bytes.capacity() > kKeptBatchBytes) writing_ = LineBatch();
  }
}

void WhiteboardLogWriter::WriteBatch(const LineBatch& batch) {
  // Line by line as WriteRecord goes (the ring's size check before each
  // line), but each run of lines that goes to one file reaches it in one
  // write, and one flush ends the batch: every line is out of the buffer
  // before the thread does anything else.
  const char* const data = batch.bytes.data();
  size_t unwritten = 0;  // start of the bytes not yet handed to the file
  size_t offset = 0;     // start of the current line
  for (const size_t length : batch.lengths) {
    if (file_ != nullptr && bytes_written_ > max_size_) {
      fwrite(data + unwritten, 1, offset - unwritten, file_);
      unwritten = offset;
      MoveRing();
    }
    if (file_ == nullptr) {
      unwritten = offset + length + 1;  // dropped, as WriteRecord drops it
    } else {
      bytes_written_ += length + 1;
    }
    offset += length + 1;
  }
  if (file_ == nullptr) return;
  if (offset > unwritten) fwrite(data + unwritten, 1, offset - unwritten, file_);
  fflush(file_);
}

void WhiteboardLogWriter::OpenFile(const std::string& path) {
  if (file_ != nullptr) return;
  file_ = mivofile_fopen(path.c_str(), "ab+");
  if (file_ == nullptr) return;
  // Comes back through the hook as the file's first line.
  mivolog_write(1, MIVOLOG_NOTICE, "MivoLog", __LINE__, "*** SDK Version: %s",
                version_.c_str());
}

void WhiteboardLogWriter::WriteBanner() {
  if (file_ == nullptr) return;
  const std::string banner =
      MIVO::LOGGER::ScrambleLogLine("*** SDK Version: " + version_);
  fwrite(banner.data(), 1, banner.size(), file_);
  fputc('\n', file_);
  bytes_written_ += banner.size() + 1;
}

void WhiteboardLogWriter::MoveRing() {
  fclose(file_);
  file_ = nullptr;
  current_index_ = current_index_ >= file_count_ ? 1 : current_index_ + 1;
  const std::string path = RingPath(current_index_);
  mivofile_remove(path.c_str());
  bytes_written_ = 0;
  file_ = mivofile_fopen(path.c_str(), "ab+");
  if (file_ != nullptr) {
    WriteBanner();
    return;
  }
  file_ = mivofile_fopen(path.c_str(), "ab+");
  if (file_ == nullptr) return;  // later lines are dropped
  const std::string error =
      MIVO::LOGGER::ScrambleLogLine("*** open log file error:" + path);
  fwrite(error.data(), 1, error.size(), file_);
  fputc('\n', file_);
}

void WhiteboardLogWriter::WriteRecord(const char* text, size_t length) {
  if (file_ == nullptr) return;
  if (bytes_written_ > max_size_) {
    MoveRing();
    if (file_ == nullptr) return;
  }
  bytes_written_ += length + 1;
  fwrite(text, 1, length, file_);
  fputc('\n', file_);
  // The threshold is fixed at its highest level: every line is flushed.
  fflush(file_);
}
