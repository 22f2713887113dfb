/*
 * Turns calls from any thread into jobs queued for one worker thread, which is the only one to
 * touch the database while it runs, so db_ itself needs no lock. Saves and deletes block until
 * their job has run, while reads and searches return at once and answer through a callback. The
 * mutex covers just the open flag and the name, which change on the calling thread. Since jobs run
 * in queue order, a write issued right after Init finds the database that Init's own job opened.
 */
#include "docs/content/mivo_data_operation.h"

#include <stdexcept>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_record_db.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivotask.h"

namespace MIVO {

const char kRecordStoreName[] = "MIVODOCS";

namespace {
constexpr int kStoreIdleMs = 10;
constexpr int kStorePriority = 1;
}  // namespace

MivoDocsDataOperation::MivoDocsDataOperation()
    : runner_(std::make_unique<UTILS::CMivoQueueRunner>()) {
  // A constructor that throws gets no destructor call, so the failure branch must give back the
  // task's reference itself; runner_ is a complete member by then and is cleaned up by the
  // language.
  task_ = new CMIVOTaskBase("ldc", kStoreIdleMs, kStorePriority);
  if (!task_->Start()) {
    task_->Release();
    task_ = nullptr;
    throw std::runtime_error("the ldc thread cannot be started");
  }
}

MivoDocsDataOperation::~MivoDocsDataOperation() {
  // Stop runs every call still queued, so each LoadData callback fires once
  // and every waiting SaveData returns before the runner goes.
  task_->Stop();
  // With the thread stopped no job can reach db_ any more, which is why it may be closed here on
  // the destroying thread. The task's reference goes last.
  runner_.reset();
  db_.reset();
  task_->Release();
}

bool MivoDocsDataOperation::IsOnStoreThread() const {
  return CMIVOTaskBase::GetCurrentTask() == task_;
}

// The open flag is set as soon as the open is handed over, and OpenDB's result is not looked at.
// IsOpened therefore tells that Init was called, not that the database is usable; a failed open
// shows up in the results of later reads and writes.
void MivoDocsDataOperation::Init(const std::string& name,
                                 const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (opened_) return;
  if (!task_->IsStarted()) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "start data task");
    task_->Start();
  }
  // The path is captured by value because the job may run after Init has returned and the caller's
  // string is gone.
  std::function<void()> open = [this, path] {
    if (db_) return;
    db_ = std::make_unique<DocsRecordDB>(kRecordStoreKey);
    db_->OpenDB(path);
  };
  runner_->RunOrPost(open, task_);
  opened_ = true;
  name_ = name;
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "over");
}

// The thread keeps running, so Init can open the store again. Until then db_ is null: saves and
// deletes return false, reads report (false, "") and searches report kUnreadable.
void MivoDocsDataOperation::UnInit() {
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!opened_) return;
    opened_ = false;
  }
  // Not under the lock: a read's callback on "ldc" may ask IsOpened.
  if (!RunAndWait([this] { db_.reset(); })) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "the ldc thread is not running");
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "over");
}

bool MivoDocsDataOperation::IsOpened() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return opened_;
}

bool MivoDocsDataOperation::RunAndWait(std::function<void()> job) {
  // Waiting here on the store thread would block the very thread that has to run the job, so the
  // job runs in place.
  if (IsOnStoreThread()) {
    job();
    return true;
  }
  CMIVOEvent done(true, false);
  if (runner_->Post(job, task_, 0, &done) == 0) return false;
  mivoevent_wait(done.handle());
  return true;
}

bool MivoDocsDataOperation::SaveData(const std::string& key,
                                     const std::string& value,
                                     const std::string& tag,
                                     bool logValue) {
  bool result = false;
  // Capturing references to the arguments and to result is sound only because RunAndWait returns
  // after the job has run or was refused. The result stays false when the job was refused or found
  // no database.
  const bool ran = RunAndWait([this, &key, &value, &tag, logValue, &result] {
    if (!db_) {
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "invalid DB, abort");
      return;
    }
    result = db_->AddData(key, value);
    if (logValue) {
      MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                    "%s: %s to DB for key %s, result: %d", tag.c_str(),
                    value.c_str(), key.c_str(), result ? 1 : 0);
    } else {
      MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                    "%s: %zu bytes to DB for key %s, result: %d", tag.c_str(),
                    value.size(), key.c_str(), result ? 1 : 0);
    }
  });
  if (!ran) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "data task refused the write");
  }
  return result;
}

bool MivoDocsDataOperation::DeleteData(const std::string& key) {
  bool result = false;
  RunAndWait([this, &key, &result] {
    if (!db_) {
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "invalid DB, abort");
      return;
    }
    result = db_->DeleteData(key);
  });
  return result;
}

void MivoDocsDataOperation::LoadData(LoadCallback callback,
                                     const std::string& key) {
  // Shared so that the caller can still report a read that "ldc" refused.
  auto report = std::make_shared<LoadCallback>(std::move(callback));
  // Unlike in SaveData, the key is copied into the job, since LoadData returns without waiting for
  // it.
  std::function<void()> read = [this, report, key] {
    std::string value;
    bool found = false;
    if (!db_) {
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "invalid DB, abort");
    } else {
      found = db_->ReadData(key, value);
    }
    if (*report) (*report)(found, value);
  };
  // Called from a callback on the store thread, the read completes, its own callback included,
  // before LoadData returns, and so ahead of jobs still queued.
  if (IsOnStoreThread()) {
    read();
    return;
  }
  if (runner_->Post(read, task_, 0, nullptr) == 0) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "data task refused the read");
    if (*report) (*report)(false, std::string());
  }
}

void MivoDocsDataOperation::FindRecord(
    RecordMatch match, std::function<void(RecordSearch)> callback) {
  auto report =
      std::make_shared<std::function<void(RecordSearch)>>(std::move(callback));
  // A null database is reported as kUnreadable, so the caller can tell a search that could not be
  // made from one that accepted no record.
  std::function<void()> search = [this, report, match] {
    const RecordSearch result =
        db_ ? db_->FindRecord(match) : RecordSearch::kUnreadable;
    if (*report) (*report)(result);
  };
  if (IsOnStoreThread()) {
    search();
    return;
  }
  if (runner_->Post(search, task_, 0, nullptr) == 0) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "data task refused the search");
    if (*report) (*report)(RecordSearch::kUnreadable);
  }
}

}  // namespace MIVO
