#include "logger/mivo_log_writer_impl.h"

#include <atomic>
#include <functional>
#include <utility>

#include "logger/mivo_log_line.h"
#include "logger/mivo_log_ring.h"
#include "logger/mivo_log_scramble.h"
#include "logger/mivo_logger.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace LOGGER {
namespace {

// Below the debug threshold every fourth line of the process is flushed; the
// exact sequence across writers does not matter.
std::atomic<u32> g_flush_counter{0};

}  // namespace

MivoLogWriterImpl::MivoLogWriterImpl(const std::string& name)
    : name_(name),
      writer_task_(new CMIVOTaskIO(("MivoLogWriter" + name).c_str(), 10, 1)),
      header_(ScrambleLogLine(LogHeaderLine(std::string()))) {}

MivoLogWriterImpl::~MivoLogWriterImpl() {
  // Queued line steps refer to this writer: let them run before it goes.
  if (writer_task_->IsStarted()) writer_task_->Stop();
  writer_task_->Release();
  CloseFile();
}

void MivoLogWriterImpl::Init(const std::string& folder,
                             const std::string& fileName, u64 maxFileSize,
                             int fileCount) {
  std::lock_guard<std::mutex> lock(lifecycle_lock_);
  if (started_.load()) return;
  StartLoggerWorker();
  if (!writer_task_->IsStarted()) writer_task_->Start();

  std::string slashed(folder);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  folder_ = NormalizeLogFolder(folder);
  file_name_ = fileName;
  max_file_size_ = maxFileSize;
  file_count_ = fileCount;
  // A folder that cannot be made shows later as a file that cannot open.
  if (!mivofolder_exists(slashed.c_str())) mivofile_mkdirs(slashed.c_str());
  folder_ += "/";

  current_index_ = ChooseLogRingIndex(folder_, file_name_, max_file_size_,
                                      file_count_, current_index_);
  const int64 size = mivofile_getsize(RingPath(current_index_).c_str());
  bytes_written_ = size > 0 ? static_cast<u64>(size) : 0;
  BuildFileList();

  // The header as it is now: a SetHeadInfo that follows writes its own.
  RunOnWriterThread(
      [this, header = CurrentHeader()] { OpenCurrentFile(header); });
  started_.store(true);
}

void MivoLogWriterImpl::UnInit() {
  std::lock_guard<std::mutex> lock(lifecycle_lock_);
  if (!started_.exchange(false)) return;
  std::function<void()> close = [this] { CloseFile(); };
  MivoLogManager::Instance().queue_runner().Post(close, writer_task_, 0,
                                                 nullptr);
  // Stop runs every line queued before the close, then ends the thread.
  writer_task_->Stop();
  StopLoggerWorker();
}

void MivoLogWriterImpl::SetHeadInfo(const std::string& text) {
  std::lock_guard<std::mutex> lock(lifecycle_lock_);
  std::string header = ScrambleLogLine(LogHeaderLine(text));
  {
    std::lock_guard<std::mutex> headerLock(header_lock_);
    header_ = header;
  }
  if (started_.load()) {
    RunOnWriterThread([this, header = std::move(header)] {
      if (file_ != nullptr) WriteHeader(header);
    });
  }
}

void MivoLogWriterImpl::SetLevel(int level) {
  if (level <= kMivoLogDebug) level_.store(level);
}

int MivoLogWriterImpl::GetLevel() { return level_.load(); }

void MivoLogWriterImpl::Write(int level, const std::string& text,
                              bool withPrefix) {
  // Levels below panic count as panic, for the threshold and the tag.
  if (level < kMivoLogPanic) level = kMivoLogPanic;
  if (!started_.load(std::memory_order_acquire) || level > level_.load()) {
    return;
  }
  std::string unit;
  unit.reserve(text.size() + 96);
  if (withPrefix) AppendLogPrefix(&unit, level);
  unit += text;
  unit += '\n';
  ScrambleLogBytes(&unit[0], unit.size(), 0);
  RunOnWriterThread(
      [this, unit = std::move(unit)] { WriteLine(unit); });
}

std::vector<std::string>& MivoLogWriterImpl::GetLogFiles() {
  return file_list_;
}

void MivoLogWriterImpl::BuildFileList() {
  for (int i = 1; i <= file_count_; ++i) file_list_.push_back(RingPath(i));
}

template <typename Step>
void MivoLogWriterImpl::RunOnWriterThread(Step step) {
  std::function<void()> function(std::move(step));
  MivoLogManager::Instance().queue_runner().RunOrPost(function, writer_task_);
}

void MivoLogWriterImpl::OpenCurrentFile(const std::string& header) {
  if (file_ != nullptr) return;
  file_ = mivofile_fopen(RingPath(current_index_).c_str(), "ab+");
  if (file_ != nullptr) WriteHeader(header);
}

void MivoLogWriterImpl::WriteLine(const std::string& scrambled) {
  if (file_ == nullptr) return;
  if (bytes_written_ > max_file_size_) SwitchToNextFile();
  if (file_ == nullptr) return;
  // Every line counts one byte more than it has.
  bytes_written_ += scrambled.size() + 1;
  fwrite(scrambled.data(), 1, scrambled.size(), file_);
  if (level_.load() == kMivoLogDebug ||
      g_flush_counter.fetch_add(1, std::memory_order_relaxed) % 4 == 0) {
    fflush(file_);
  }
}

void MivoLogWriterImpl::SwitchToNextFile() {
  CloseFile();
  const int oldIndex = current_index_;
  // ">=": an index kept from a larger ring still wraps to 1.
  current_index_ = oldIndex >= file_count_ ? 1 : oldIndex + 1;
  const std::string newPath = RingPath(current_index_);
  const std::string oldPath = RingPath(oldIndex);

  mivofile_remove(newPath.c_str());
  bytes_written_ = 0;
  file_ = mivofile_fopen(newPath.c_str(), "ab+");
  if (file_ != nullptr) {
    WriteHeader(CurrentHeader());
    return;
  }
  // Keep logging into the old file, saying why the ring stopped moving.
  file_ = mivofile_fopen(oldPath.c_str(), "ab+");
  if (file_ != nullptr) {
    const std::string error = ScrambleLogLine(LogOpenErrorLine(newPath));
    fwrite(error.data(), 1, error.size(), file_);
  }
}

void MivoLogWriterImpl::WriteHeader(const std::string& header) {
  // Headers do not count toward the file's size.
  fwrite(header.data(), 1, header.size(), file_);
}

void MivoLogWriterImpl::CloseFile() {
  if (file_ == nullptr) return;
  fclose(file_);
  file_ = nullptr;
}

std::string MivoLogWriterImpl::CurrentHeader() {
  std::lock_guard<std::mutex> lock(header_lock_);
  return header_;
}

std::string MivoLogWriterImpl::RingPath(int index) const {
  return LogRingFilePath(folder_, file_name_, index);
}

}  // namespace LOGGER
}  // namespace MIVO
