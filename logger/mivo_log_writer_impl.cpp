#include "logger/mivo_log_writer_impl.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "logger/mivo_log_line.h"
#include "logger/mivo_log_process_id.h"
#include "logger/mivo_log_ring.h"
#include "logger/mivo_log_scramble.h"
#include "logger/mivo_logger.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace LOGGER {
namespace {

// Below the debug threshold every fourth line of the process is flushed; the
// exact sequence across writers does not matter.
std::atomic<u32> g_flush_counter{0};

// A batch that holds this many bytes takes no more lines: the next line
// opens another. The writer thread can start on a full batch while callers
// fill the next, and buffers stay small enough to be reused: a batch that
// grew without bound while the writer thread lagged would be copied on every
// growth and freed afterwards.
constexpr size_t kBatchBytes = 64 << 10;

// Emptied batches kept per writer for reuse; more than this, or one whose
// buffer grew past kSpareBatchBytes (a single huge line), are freed.
constexpr size_t kSpareBatches = 4;
constexpr size_t kSpareBatchBytes = 1 << 20;

// Capacity of a thread's line buffer that stays between lines.
constexpr size_t kKeptUnitCapacity = 4096;

// Whether one of the `count` flush-counter values from `first` on is a
// multiple of 4, i.e. whether the every-fourth-line rule flushes one of the
// lines that drew them.
bool CountsIncludeAFourth(u32 first, u32 count) {
  return ((0u - first) & 3u) < count;
}

// Each thread builds its lines in a buffer of its own, which keeps its
// capacity. The exiting thread's buffers are destroyed before the process's
// exit handlers run, and an application may still log from one: the flag,
// which needs no destruction, sends those late lines to a buffer of their
// own.
//
// A child forked from the process has the forking thread's buffer too, made
// by the parent's heap. At the fork another thread of the parent may have
// held a lock of the heap that nothing in the child ever gives back (the
// sanitizers' heaps take none of theirs around a fork), so the child's exit
// would hang freeing it: in a child the buffer is left to the process's end.
thread_local bool t_unit_buffer_gone = false;
class UnitBuffer {
 public:
  UnitBuffer() : owner_(getpid()) { new (&text_) std::string(); }
  ~UnitBuffer() {
    t_unit_buffer_gone = true;
    if (getpid() == owner_) text_.~basic_string();
  }
  UnitBuffer(const UnitBuffer&) = delete;
  UnitBuffer& operator=(const UnitBuffer&) = delete;

  std::string& text() { return text_; }

 private:
  const pid_t owner_;
  union {
    std::string text_;
  };
};
thread_local UnitBuffer t_unit_buffer;

}  // namespace

MivoLogWriterImpl::MivoLogWriterImpl(const std::string& name)
    : name_(name),
      writer_task_(new CMIVOTaskIO(("MivoLogWriter" + name).c_str(), 10, 1)),
      header_(ScrambleLogLine(LogHeaderLine(std::string()))) {}

MivoLogWriterImpl::~MivoLogWriterImpl() {
  // Queued line steps refer to this writer: let them run before it goes.
  // Stop runs only the calls due at once, so lines waiting for a delayed
  // drain get one that is.
  if (writer_task_->IsStarted()) {
    {
      std::lock_guard<SpinThenBlockMutex> lock(batch_lock_);
      if (!queue_.empty()) PostDrain(true);
    }
    writer_task_->Stop();
  }
  writer_task_->Release();
  CloseFile();
}

void MivoLogWriterImpl::Init(const std::string& folder,
                             const std::string& fileName, u64 maxFileSize,
                             int fileCount) {
  std::lock_guard<std::mutex> lock(lifecycle_lock_);
  if (started_.load()) return;
  StartLoggerWorker();
  // Without its thread nothing would ever take a line: the writer stays
  // stopped, dropping its lines instead of queueing them for good, and the
  // next Init tries again.
  if (!writer_task_->IsStarted() && !writer_task_->Start()) return;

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

  BuildFileList();

  // A line that raced the last UnInit may still wait in a batch whose drain
  // runs before the open step: new lines must not join it.
  // The header as it is now: a SetHeadInfo that follows writes its own.
  RunBehindQueuedLines(
      [this, header = CurrentHeader()] { OpenCurrentFile(header); }, true);
  started_pid_.store(LogProcessId());
  started_.store(true);
}

void MivoLogWriterImpl::UnInit() {
  {
    std::lock_guard<std::mutex> lock(lifecycle_lock_);
    if (!started_.exchange(false)) return;
    RunBehindQueuedLines([this] { CloseFile(); }, false);
    // Stop runs every line queued before the close, then ends the thread.
    writer_task_->Stop();
  }
  // Outside the lock: stopping the worker first runs the steps queued
  // there, and an upload of this writer's ring takes the lock to have its
  // lines written.
  StopLoggerWorker();
}

void MivoLogWriterImpl::WriteQueuedLines(int waitMs) {
  // A child forked from the process that started the writer has no writer
  // thread: nothing would run the step. It is told apart before the lock,
  // which a thread of the parent may have held at the fork.
  if (started_pid_.load() != LogProcessId()) return;
  std::lock_guard<std::mutex> lock(lifecycle_lock_);
  if (!started_.load() || started_pid_.load() != LogProcessId() ||
      CMIVOTaskBase::GetCurrentTask() == writer_task_) {
    return;
  }
  // Shared with the step: a wait that times out leaves the event to it.
  std::shared_ptr<CMIVOEvent> written =
      std::make_shared<CMIVOEvent>(true, false);
  RunBehindQueuedLines(
      [this, written] {
        if (file_ != nullptr) Flush();
        mivoevent_signal(written->handle());
      },
      false);
  mivoevent_timedwait(written->handle(), waitMs);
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
  // A child forked from the process that started the writer has no writer
  // thread to take its line, and at the fork another thread of the parent
  // may have held the batch lock, or a lock of the heap, which nothing in
  // the child gives back: the line is dropped before either is touched.
  if (started_pid_.load(std::memory_order_relaxed) != LogProcessId()) return;
  std::string late;
  std::string& unit = t_unit_buffer_gone ? late : t_unit_buffer.text();
  // A rare huge line does not pin its memory to the thread.
  struct KeepSmall {
    std::string& unit;
    ~KeepSmall() {
      if (unit.capacity() > kKeptUnitCapacity) std::string().swap(unit);
    }
  } keepSmall{unit};
  unit.clear();
  if (withPrefix) AppendLogPrefix(&unit, level);
  unit += text;
  unit += '\n';
  ScrambleLogBytes(&unit[0], unit.size(), 0);
  // A warning, an error or a panic often comes right before the process
  // dies: it goes to the file (flushed) at once rather than after the delay.
  const bool urgent = level <= kMivoLogWarn;
  if (CMIVOTaskBase::GetCurrentTask() == writer_task_) {
    WriteLineAndFlush(unit, urgent);
    return;
  }
  std::lock_guard<SpinThenBlockMutex> lock(batch_lock_);
  if (!queue_.empty() && queue_.back().open) {
    QueuedWork& batch = queue_.back();
    batch.bytes += unit;
    batch.lengths.push_back(static_cast<u32>(unit.size()));
    batch.flush = batch.flush || urgent;
    if (batch.bytes.size() >= kBatchBytes) batch.open = false;
    // A full batch is not left waiting out the delay; a refused post means
    // the thread is stopping, as for any line racing UnInit.
    if (!batch.open || urgent || LinesDrainAtOnce()) PostDrain(true);
    return;
  }
  QueuedWork batch;
  if (!spare_batches_.empty()) {
    batch = std::move(spare_batches_.back());
    spare_batches_.pop_back();
  }
  batch.bytes += unit;
  batch.lengths.push_back(static_cast<u32>(unit.size()));
  batch.flush = urgent;
  batch.open = batch.bytes.size() < kBatchBytes;
  const bool now = !batch.open || urgent || LinesDrainAtOnce();
  // Refused (the thread is stopping): the line is dropped like any line
  // racing UnInit.
  QueueWork(std::move(batch), now);
}

bool MivoLogWriterImpl::LinesDrainAtOnce() const {
  // At the debug threshold every line is flushed once written: it should
  // not wait either.
  return level_.load(std::memory_order_relaxed) == kMivoLogDebug;
}

bool MivoLogWriterImpl::QueueWork(QueuedWork&& work, bool now) {
  queue_.push_back(std::move(work));
  if (PostDrain(now)) return true;
  queue_.pop_back();
  return false;
}

bool MivoLogWriterImpl::PostDrain(bool now) {
  if (drain_ == Drain::kNow || (!now && drain_ == Drain::kDelayed)) {
    return true;
  }
  std::function<void()> drain = [this] { DrainQueue(); };
  if (MivoLogManager::Instance().queue_runner().Post(
          drain, writer_task_, now ? 0 : kLineDrainDelayMs, nullptr) == 0) {
    return false;
  }
  drain_ = now ? Drain::kNow : Drain::kDelayed;
  return true;
}

void MivoLogWriterImpl::RunBehindQueuedLines(std::function<void()> step,
                                             bool inlineOnWriterThread) {
  // Sealing and queueing are one move under the batch lock: a line handed
  // in afterwards, by any thread, opens a batch queued after `step`.
  std::lock_guard<SpinThenBlockMutex> lock(batch_lock_);
  if (!queue_.empty()) queue_.back().open = false;
  if (inlineOnWriterThread &&
      CMIVOTaskBase::GetCurrentTask() == writer_task_) {
    step();
    return;
  }
  QueuedWork work;
  work.step = std::move(step);
  QueueWork(std::move(work), true);
}

void MivoLogWriterImpl::DrainQueue() {
  QueuedWork work;
  bool unflushed = false;  // lines of this drain wait in the file buffer
  for (;;) {
    {
      std::lock_guard<SpinThenBlockMutex> lock(batch_lock_);
      // The emptied batch of the previous round goes back for reuse.
      if (!work.step && work.bytes.capacity() != 0 &&
          spare_batches_.size() < kSpareBatches &&
          work.bytes.capacity() <= kSpareBatchBytes) {
        work.bytes.clear();
        work.lengths.clear();
        work.flush = false;
        spare_batches_.push_back(std::move(work));
      }
      if (queue_.empty()) {
        drain_ = Drain::kNone;
        break;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
      // A batch taken while still open takes no more lines: the next line
      // opens a new one behind it.
      work.open = false;
    }
    if (work.step) {
      work.step();
      work.step = nullptr;
      // A step may have written a header, or closed the file (which
      // flushed it).
      unflushed = file_ != nullptr;
    } else {
      unflushed = WriteBatch(work.bytes, work.lengths, work.flush) || unflushed;
    }
  }
  // The lines of a drain may have waited the whole delay already; they do
  // not wait for a fourth line besides. One flush per drain is no more than
  // the every-fourth-line rule asks.
  if (unflushed && file_ != nullptr) Flush();
}

bool MivoLogWriterImpl::WriteBatch(const std::string& bytes,
                                   const std::vector<u32>& lengths,
                                   bool flushAlways) {
  // The lines follow the rules of WriteLine one by one (the size check
  // before each line, one byte more counted than written), but reach the
  // file as runs of whole lines: one write for all lines that go to the
  // same file.
  const char* const data = bytes.data();
  size_t unwritten = 0;  // start of the bytes not yet handed to the file
  size_t offset = 0;     // start of the current line
  u32 written = 0;       // lines that reached a file
  for (u32 length : lengths) {
    if (file_ != nullptr && bytes_written_ > max_file_size_) {
      WriteUnits(data + unwritten, offset - unwritten);
      unwritten = offset;
      SwitchToNextFile();
    }
    if (file_ == nullptr) {
      unwritten = offset + length;  // dropped, as WriteLine drops it
    } else {
      bytes_written_ += length + 1;
      ++written;
    }
    offset += length;
  }
  if (file_ != nullptr && offset > unwritten) {
    WriteUnits(data + unwritten, offset - unwritten);
  }
  // One flush for the batch when the rule picks any of its lines: every
  // such line is out of the buffer before the writer thread does anything
  // else. Each line draws one value of the shared counter, as in WriteLine.
  bool flush = false;
  if (written > 0) {
    flush = flushAlways || level_.load() == kMivoLogDebug ||
            CountsIncludeAFourth(
                g_flush_counter.fetch_add(written, std::memory_order_relaxed),
                written);
  }
  if (flush && file_ != nullptr) Flush();
  return written > 0 && !flush;
}

std::vector<std::string>& MivoLogWriterImpl::GetLogFiles() {
  return file_list_;
}

void MivoLogWriterImpl::GetRing(std::vector<std::string>* files,
                                std::string* folder) {
  std::lock_guard<std::mutex> lock(lifecycle_lock_);
  *files = file_list_;
  *folder = folder_;
}

void MivoLogWriterImpl::BuildFileList() {
  // Made anew: a writer lives as long as the process and may be started
  // any number of times; appended to, its list would grow by the ring's
  // paths at every start.
  file_list_.clear();
  for (int i = 1; i <= file_count_; ++i) file_list_.push_back(RingPath(i));
}

void MivoLogWriterImpl::OpenCurrentFile(const std::string& header) {
  if (file_ != nullptr) return;
  // The last run's lines stay where it left them and this run follows them:
  // it goes on in the file that run was writing, or starts the next one as
  // a switch would. Here rather than in Init: telling that file may read
  // the ring, and Init's caller does not wait for the disk.
  const LogRingStart start = ChooseLogRingStart(
      folder_, file_name_, max_file_size_, file_count_, current_index_,
      LogRingCount::kLineAndOneMore);
  current_index_ = start.index;
  const std::string path = RingPath(current_index_);
  if (start.emptyFirst) mivofile_remove(path.c_str());
  const int64 size = mivofile_getsize(path.c_str());
  bytes_written_ = size > 0 ? static_cast<u64>(size) : 0;
  OpenForAppend(path);
  if (file_ != nullptr) WriteHeader(header);
}

void MivoLogWriterImpl::OpenForAppend(const std::string& path) {
  file_ = mivofile_fopen(path.c_str(), "ab+");
  unit_cut_ = false;
  if (file_ == nullptr) return;
  // A process that died in the middle of a line (or a disk that filled)
  // left the file ending inside a unit.
  if (fseek(file_, -1, SEEK_END) == 0) {
    unit_cut_ = fgetc(file_) != '\n';
  }
  // Reading and writing an update stream take a seek in between.
  fseek(file_, 0, SEEK_END);
  clearerr(file_);
}

void MivoLogWriterImpl::WriteUnits(const char* data, size_t length) {
  if (length == 0) return;
  if (unit_cut_) {
    // Without this the next unit would continue the cut one's line, and
    // a reader would restore it from the wrong key position.
    if (fwrite(kLogCutUnitEnd, 1, kLogCutUnitEndLength, file_) !=
        kLogCutUnitEndLength) {
      clearerr(file_);
      return;  // dropped: the file takes nothing now
    }
    unit_cut_ = false;
  }
  if (fwrite(data, 1, length, file_) != length) {
    unit_cut_ = true;
    clearerr(file_);
  }
}

void MivoLogWriterImpl::Flush() {
  if (fflush(file_) != 0) {
    unit_cut_ = true;
    clearerr(file_);
  }
}

bool MivoLogWriterImpl::WriteLine(const char* scrambled, size_t length) {
  if (file_ == nullptr) return false;
  if (bytes_written_ > max_file_size_) SwitchToNextFile();
  if (file_ == nullptr) return false;
  // Every line counts one byte more than it has.
  bytes_written_ += length + 1;
  WriteUnits(scrambled, length);
  return level_.load() == kMivoLogDebug ||
         g_flush_counter.fetch_add(1, std::memory_order_relaxed) % 4 == 0;
}

void MivoLogWriterImpl::WriteLineAndFlush(const std::string& scrambled,
                                          bool flushAlways) {
  if ((WriteLine(scrambled.data(), scrambled.size()) || flushAlways) &&
      file_ != nullptr) {
    Flush();
  }
}

bool MivoLogWriterImpl::PostToWriterThreadForTesting(
    std::function<void()> call) {
  return MivoLogManager::Instance().queue_runner().Post(call, writer_task_, 0,
                                                        nullptr) != 0;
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
  OpenForAppend(newPath);
  if (file_ == nullptr && !mivofolder_exists(folder_.c_str())) {
    // The folder was removed while the library ran: without it no file
    // of the ring would ever open again until the next Init.
    mivofile_mkdirs(folder_.c_str());
    OpenForAppend(newPath);
  }
  if (file_ != nullptr) {
    WriteHeader(CurrentHeader());
    return;
  }
  // Keep logging into the old file, saying why the ring stopped moving.
  OpenForAppend(oldPath);
  if (file_ != nullptr) {
    const std::string error = ScrambleLogLine(LogOpenErrorLine(newPath));
    WriteUnits(error.data(), error.size());
  }
}

void MivoLogWriterImpl::WriteHeader(const std::string& header) {
  // Headers do not count toward the file's size.
  WriteUnits(header.data(), header.size());
}

void MivoLogWriterImpl::CloseFile() {
  if (file_ == nullptr) return;
  // A close that fails to write the rest leaves the file ending inside a
  // unit; the next open finds it so.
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
