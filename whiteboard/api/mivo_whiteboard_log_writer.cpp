#include "whiteboard/api/mivo_whiteboard_log_writer.h"

#include <atomic>
#include <utility>

#include "logger/mivo_log_scramble.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotask.h"

namespace {

// The writer the hook's channel-1 lines go to.
std::atomic<WhiteboardLogWriter*> g_sink_writer{nullptr};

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
    writer->Write(lineText, static_cast<int>(level));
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

void WhiteboardLogWriter::Post(std::function<void()> job) {
  runner_->Post(job, task_, 0, nullptr);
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
  for (int i = 1; i <= fileCount; ++i) {
    const std::string path = RingPath(i);
    if (!mivofile_exists(path.c_str()) ||
        static_cast<uint64_t>(mivofile_getsize(path.c_str())) < maxSize) {
      current_index_ = i;
      break;
    }
  }
  // Every file full: the index stays (the ring moves on at the next line
  // when that file is over the limit).
  if (current_index_ > fileCount) current_index_ = 1;
  const std::string current = RingPath(current_index_);
  bytes_written_ = mivofile_exists(current.c_str())
                       ? static_cast<uint64_t>(mivofile_getsize(current.c_str()))
                       : 0;
  OpenFile(current);
}

std::string WhiteboardLogWriter::RingPath(int index) const {
  const size_t dot = file_name_.find('.');
  const std::string base =
      dot == std::string::npos ? file_name_ : file_name_.substr(0, dot);
  const std::string rest =
      dot == std::string::npos ? std::string() : file_name_.substr(dot);
  return folder_ + base + std::to_string(index) + rest;
}

void WhiteboardLogWriter::Write(const std::string& line, int level) {
  if (level > kLevelThreshold) return;
  std::string scrambled(line);
  MIVO::LOGGER::ScrambleLogBytes(&scrambled[0], scrambled.size(), 0);
  // A line of the task thread itself (the banner of a newly opened file) is
  // written at once, ahead of the lines that wait in the queue.
  if (CMIVOTaskBase::GetCurrentTask() == task_) {
    WriteRecord(scrambled);
    return;
  }
  // Lines wait in one list; only the line that finds it empty posts the job
  // that writes them all, so a burst costs the callers one post.
  bool first;
  {
    std::lock_guard<std::mutex> hold(pending_mutex_);
    first = pending_.empty();
    pending_.push_back(std::move(scrambled));
  }
  if (first) Post([this] { WritePending(); });
}

void WhiteboardLogWriter::WritePending() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> hold(pending_mutex_);
    lines.swap(pending_);
  }
  for (const std::string& line : lines) WriteRecord(line);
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

void WhiteboardLogWriter::WriteRecord(const std::string& text) {
  if (file_ == nullptr) return;
  if (bytes_written_ > max_size_) {
    MoveRing();
    if (file_ == nullptr) return;
  }
  bytes_written_ += text.size() + 1;
  fwrite(text.data(), 1, text.size(), file_);
  fputc('\n', file_);
  // The threshold is fixed at its highest level: every line is flushed.
  fflush(file_);
}
