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

// Emptied batches kept per writer for reuse; more than this, or one whose
// buffer grew past kSpareBatchBytes in a burst, are freed.
constexpr size_t kSpareBatches = 2;
constexpr size_t kSpareBatchBytes = 1 << 20;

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

  // A line that raced the last UnInit may still wait in a batch whose drain
  // runs before the open step: new lines must not join it.
  // The header as it is now: a SetHeadInfo that follows writes its own.
  RunBehindQueuedLines(
      [this, header = CurrentHeader()] { OpenCurrentFile(header); }, true);
  started_.store(true);
}

void MivoLogWriterImpl::UnInit() {
  std::lock_guard<std::mutex> lock(lifecycle_lock_);
  if (!started_.exchange(false)) return;
  RunBehindQueuedLines([this] { CloseFile(); }, false);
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
    RunBehindQueuedLines(
        [this, header = std::move(header)] {
          if (file_ != nullptr) WriteHeader(header);
        },
        true);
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
  // Built in this thread's own buffer, which keeps its capacity.
  thread_local std::string unit;
  unit.clear();
  if (withPrefix) AppendLogPrefix(&unit, level);
  unit += text;
  unit += '\n';
  ScrambleLogBytes(&unit[0], unit.size(), 0);
  if (CMIVOTaskBase::GetCurrentTask() == writer_task_) {
    WriteLineAndFlush(unit);
    return;
  }
  std::lock_guard<std::mutex> lock(batch_lock_);
  if (!batches_.empty() && !batches_.back().sealed) {
    LineBatch& open = batches_.back();
    open.bytes += unit;
    open.lengths.push_back(static_cast<u32>(unit.size()));
    return;
  }
  if (spare_batches_.empty()) {
    batches_.emplace_back();
  } else {
    batches_.push_back(std::move(spare_batches_.back()));
    spare_batches_.pop_back();
  }
  LineBatch& opened = batches_.back();
  opened.bytes += unit;
  opened.lengths.push_back(static_cast<u32>(unit.size()));
  // Posted under the batch lock so drains are queued in batch order.
  std::function<void()> drain = [this] { DrainOneBatch(); };
  if (MivoLogManager::Instance().queue_runner().Post(drain, writer_task_, 0,
                                                     nullptr) == 0) {
    // Refused (the thread is stopping): the line is dropped like any line
    // racing UnInit, and the batch must not wait for a drain never posted.
    batches_.pop_back();
  }
}

void MivoLogWriterImpl::RunBehindQueuedLines(std::function<void()> step,
                                             bool inlineOnWriterThread) {
  // Sealing and queueing are one move under the batch lock: a line handed
  // in afterwards, by any thread, opens a batch whose drain is queued after
  // `step`.
  std::lock_guard<std::mutex> lock(batch_lock_);
  if (!batches_.empty()) batches_.back().sealed = true;
  UTILS::CMivoQueueRunner& runner = MivoLogManager::Instance().queue_runner();
  if (inlineOnWriterThread) {
    runner.RunOrPost(step, writer_task_);
  } else {
    runner.Post(step, writer_task_, 0, nullptr);
  }
}

void MivoLogWriterImpl::DrainOneBatch() {
  LineBatch batch;
  {
    std::lock_guard<std::mutex> lock(batch_lock_);
    if (batches_.empty()) return;
    batch = std::move(batches_.front());
    batches_.pop_front();
  }
  bool flush = false;
  size_t offset = 0;
  for (u32 length : batch.lengths) {
    if (WriteLine(batch.bytes.data() + offset, length)) flush = true;
    offset += length;
  }
  // One flush for the batch: every line the rule picks is out of the
  // buffer before the writer thread does anything else.
  if (flush && file_ != nullptr) fflush(file_);
  batch.bytes.clear();
  batch.lengths.clear();
  batch.sealed = false;
  std::lock_guard<std::mutex> lock(batch_lock_);
  if (spare_batches_.size() < kSpareBatches &&
      batch.bytes.capacity() <= kSpareBatchBytes) {
    spare_batches_.push_back(std::move(batch));
  }
}

std::vector<std::string>& MivoLogWriterImpl::GetLogFiles() {
  return file_list_;
}

void MivoLogWriterImpl::BuildFileList() {
  for (int i = 1; i <= file_count_; ++i) file_list_.push_back(RingPath(i));
}

void MivoLogWriterImpl::OpenCurrentFile(const std::string& header) {
  if (file_ != nullptr) return;
  file_ = mivofile_fopen(RingPath(current_index_).c_str(), "ab+");
  if (file_ != nullptr) WriteHeader(header);
}

bool MivoLogWriterImpl::WriteLine(const char* scrambled, size_t length) {
  if (file_ == nullptr) return false;
  if (bytes_written_ > max_file_size_) SwitchToNextFile();
  if (file_ == nullptr) return false;
  // Every line counts one byte more than it has.
  bytes_written_ += length + 1;
  fwrite(scrambled, 1, length, file_);
  return level_.load() == kMivoLogDebug ||
         g_flush_counter.fetch_add(1, std::memory_order_relaxed) % 4 == 0;
}

void MivoLogWriterImpl::WriteLineAndFlush(const std::string& scrambled) {
  if (WriteLine(scrambled.data(), scrambled.size()) && file_ != nullptr) {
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
