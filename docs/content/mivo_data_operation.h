// MivoDocsDataOperation: the document library's record store. Every
// database operation runs on the store's own "ldc" thread, one at a time.
//
// Records map a document's file id to "hash:" followed by "name;" for each
// of its page files; they survive restarts of the library.
//
// Thread rules: every method may be called from any thread. Init posts the
// open and returns before it has run. SaveData waits until its write has run
// on "ldc" (or runs it inline when called there). LoadData never waits; its
// callback runs exactly once, on "ldc", also when the read fails.
//
// Ownership: the object owns its "ldc" thread and its database. The
// destructor first lets "ldc" finish every call already queued, then stops
// it and closes the database.
#ifndef MIVO_DOCS_CONTENT_MIVO_DATA_OPERATION_H_
#define MIVO_DOCS_CONTENT_MIVO_DATA_OPERATION_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "docs/content/mivo_record_db.h"

class CMIVOTaskBase;

namespace MIVO {

namespace UTILS {
class CMivoQueueRunner;
}  // namespace UTILS

// Store name the controller opens the store with.
extern const char kRecordStoreName[];  // "MIVODOCS"

class MivoDocsDataOperation {
 public:
  using LoadCallback = std::function<void(bool found, const std::string& value)>;

  // Creates and starts "ldc"; throws std::runtime_error when the thread
  // cannot be started.
  MivoDocsDataOperation();
  ~MivoDocsDataOperation();

  MivoDocsDataOperation(const MivoDocsDataOperation&) = delete;
  MivoDocsDataOperation& operator=(const MivoDocsDataOperation&) = delete;

  // Marks the store open and has "ldc" open the database at `path`. No
  // effect while already open.
  void Init(const std::string& name, const std::string& path);
  // Marks the store closed and has "ldc" close the database once the calls
  // queued before run, and waits for it: the application's folder is free
  // when the library's shutdown returns, and a later Init opens the
  // database of its own folder.
  void UnInit();
  bool IsOpened();

  // Writes one record on "ldc" and returns its result. `tag` names the
  // writer in the log line, which holds the value unless `logValue` is
  // false: a value too long or too private for the log (a document's kept
  // description, with its notes and links) is logged by its length.
  bool SaveData(const std::string& key, const std::string& value,
                const std::string& tag, bool logValue = true);
  // Deletes one record on "ldc" and returns its result.
  bool DeleteData(const std::string& key);
  // Reads one record on "ldc" and calls `callback` there with the result;
  // `value` is empty unless `found`. Without a database the callback gets
  // (false, ""). When "ldc" refuses the call the callback runs on the
  // calling thread with (false, "").
  void LoadData(LoadCallback callback, const std::string& key);
  // Reads every record on "ldc" after the calls queued before, until
  // `match` (called there) accepts one, and calls `callback` there once
  // with the result: kUnreadable without a database or when "ldc" refused
  // the call (then on the calling thread).
  void FindRecord(RecordMatch match,
                  std::function<void(RecordSearch)> callback);

  // True when the calling thread is "ldc".
  bool IsOnStoreThread() const;

 private:
  // Runs `job` on "ldc" (inline when already there) and waits for it.
  // False when "ldc" refused it.
  bool RunAndWait(std::function<void()> job);

  std::recursive_mutex mutex_;
  bool opened_ = false;   // guarded by mutex_
  std::string name_;      // guarded by mutex_
  std::unique_ptr<DocsRecordDB> db_;  // used on "ldc" only
  CMIVOTaskBase* task_ = nullptr;     // one reference
  std::unique_ptr<UTILS::CMivoQueueRunner> runner_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DATA_OPERATION_H_
