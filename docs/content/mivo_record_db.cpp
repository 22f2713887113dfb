/*
 * Keeps string records in a leveldb database, storing keys as given and values XORed with a
 * repeating key. Opening retries, repairs and at last destroys a corrupt database, so a caller can
 * end up with an empty one. Reads, writes and the search need an open database. A failed write
 * sets a flag that makes the next write reopen the stored path first, while reads never look at
 * that flag.
 */
#include "docs/content/mivo_record_db.h"

#include <exception>
#include <utility>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>

#include "docs/api/log/mivo_docs_log.h"

namespace MIVO {

const char kRecordStoreKey[] = "mV0f0l1oRecStore";
// Used for values when the object was given an empty key. Values already stored under it become
// unreadable if it changes.
const char kRecordDefaultKey[] = "mV0dOcDb";

namespace {

constexpr int kOpenAttempts = 6;
// The attempt after which a database that is still corrupt although it was
// repaired is destroyed.
constexpr int kDestroyAfterAttempt = 4;
constexpr size_t kWriteBufferSize = 1048576;
constexpr size_t kBlockCacheSize = 1048576;

}  // namespace

// The same call scrambles and restores. The length never changes, and an empty key returns the
// value as it is.
std::string ScrambleRecordValue(const std::string& value,
                                const std::string& key) {
  std::string out(value);
  if (key.empty()) return out;
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char k = static_cast<unsigned char>(key[i % key.size()]);
    const unsigned char b = static_cast<unsigned char>(value[i]);
    // With key byte 0x4B, 0x42 becomes 0x09 and a second pass gives 0x42 again. But 0x41 would
    // become 0x0A, a line feed, so it is stored unchanged.
    const unsigned char x = k ^ b;
    // Bytes that would turn into (or come from) a zero or a line feed stay
    // as they are, which keeps the operation its own inverse.
    if (b == 0 || b == '\n' || k == b || x == '\n') continue;
    out[i] = static_cast<char>(x);
  }
  return out;
}

DocsRecordDB::DocsRecordDB(std::string key, leveldb::Env* env)
    : key_(std::move(key)), env_(env) {}

DocsRecordDB::~DocsRecordDB() { Close(); }

void DocsRecordDB::Close() {
  // The database goes first because it still uses the cache while it shuts down.
  db_.reset();
  block_cache_.reset();
}

void DocsRecordDB::FillOptions(leveldb::Options* options) const {
  options->create_if_missing = true;
  options->compression = leveldb::kSnappyCompression;
  if (env_ != nullptr) options->env = env_;
}

std::string DocsRecordDB::Scramble(const std::string& value) const {
  return ScrambleRecordValue(value, key_.empty() ? kRecordDefaultKey : key_);
}

bool DocsRecordDB::OpenDB(const std::string& path) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "enter");
  if (path.empty()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "dbName is empty");
    return false;
  }
  // Leveldb locks an open directory, so reopening the same path needs the old handle gone. A
  // failed open therefore leaves no database open.
  Close();
  path_ = path;
  write_failed_ = false;
  try {
    // The same (UTF-8) path serves the open, the repair and the destroy, so
    // the three always name one directory.
    bool repaired = false;
    // If damage persists and every repair reports success, attempts 0 to 3 repair, attempt 4
    // destroys and attempt 5 creates an empty database. If the repair on attempt 3 fails, attempt
    // 4 repairs once more instead of destroying.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      // Owned by this attempt until an open succeeds, since the options hold only a bare pointer
      // to it. The repair below uses it too.
      auto cache = std::unique_ptr<leveldb::Cache>(
          leveldb::NewLRUCache(kBlockCacheSize));
      leveldb::Options options;
      FillOptions(&options);
      options.write_buffer_size = kWriteBufferSize;
      options.block_cache = cache.get();
      leveldb::DB* opened = nullptr;
      const leveldb::Status status = leveldb::DB::Open(options, path, &opened);
      if (status.ok()) {
        db_.reset(opened);
        block_cache_ = std::move(cache);
        return true;
      }
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "open DataBase failed %s",
                    status.ToString().c_str());
      // Only damage is mended; an I/O failure is tried again as it is.
      if (!status.IsCorruption()) continue;
      if (repaired && attempt >= kDestroyAfterAttempt) {
        DeleteDB(path);
        repaired = false;
        continue;
      }
      MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "try reapire db");
      repaired = leveldb::RepairDB(path, options).ok();
    }
  } catch (const std::exception&) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "exception open %s", path.c_str());
    Close();
  }
  return false;
}

// A leveldb handle can go on refusing writes after an error, so it is replaced before the next
// write. OpenDB clears the flag at its start, hence setting it again when the reopen fails.
bool DocsRecordDB::ReadyForWrite(const char* function, int line) {
  if (!write_failed_) return true;
  FormatDocsLog(kDocsLogNotice, function, line, kLogLocal,
                "reopen after a failed write");
  if (OpenDB(path_)) return true;
  // Still no room: the next write tries again.
  write_failed_ = true;
  return false;
}

// The function and line come from the caller, so the log names the method that was refused.
bool DocsRecordDB::CanUseKey(const std::string& key, const char* function,
                             int line) const {
  if (!db_) {
    FormatDocsLog(kDocsLogNotice, function, line, kLogLocal, "db is not opened");
    return false;
  }
  if (key.empty()) {
    FormatDocsLog(kDocsLogNotice, function, line, kLogLocal, "key is empty");
    return false;
  }
  return true;
}

bool DocsRecordDB::IsOk(const leveldb::Status& status, const char* function,
                        int line) {
  if (status.ok()) return true;
  FormatDocsLog(kDocsLogError, function, line, kLogLocal, "error %s",
                status.ToString().c_str());
  return false;
}

bool DocsRecordDB::AddData(const std::string& key, const std::string& value) {
  if (!ReadyForWrite(__func__, __LINE__)) return false;
  if (!CanUseKey(key, __func__, __LINE__)) return false;
  const leveldb::Status status =
      db_->Put(leveldb::WriteOptions(), key, Scramble(value));
  // The failed write itself is not repeated; only the next one triggers the reopen.
  write_failed_ = !status.ok();
  return IsOk(status, __func__, __LINE__);
}

bool DocsRecordDB::DeleteData(const std::string& key) {
  if (!ReadyForWrite(__func__, __LINE__)) return false;
  if (!CanUseKey(key, __func__, __LINE__)) return false;
  const leveldb::Status status = db_->Delete(leveldb::WriteOptions(), key);
  write_failed_ = !status.ok();
  return IsOk(status, __func__, __LINE__);
}

bool DocsRecordDB::ReadData(const std::string& key, std::string& value) {
  value.clear();
  if (!CanUseKey(key, __func__, __LINE__)) return false;
  std::string stored;
  const leveldb::Status status = db_->Get(leveldb::ReadOptions(), key, &stored);
  // A key that is not there also ends here, logged as an error, with the value left empty.
  if (!IsOk(status, __func__, __LINE__)) return false;
  // Scrambling keeps the length, so only an empty value is stored empty. Such a record counts as
  // unusable and is removed on its first read.
  if (stored.empty()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "value is empty");
    DeleteData(key);
    return false;
  }
  value = Scramble(stored);
  return true;
}

// Walks the records in key order, handing over restored values, and stops at the first match. The
// callback must not close or reopen this database, as the iterator has to be gone before its
// database.
RecordSearch DocsRecordDB::FindRecord(const RecordMatch& match) {
  if (!db_) return RecordSearch::kUnreadable;
  std::unique_ptr<leveldb::Iterator> records(
      db_->NewIterator(leveldb::ReadOptions()));
  for (records->SeekToFirst(); records->Valid(); records->Next()) {
    if (match(records->key().ToString(),
              Scramble(records->value().ToString()))) {
      return RecordSearch::kFound;
    }
  }
  // An iterator also stops on a read error, so its status separates a finished scan from a broken
  // one.
  return IsOk(records->status(), __func__, __LINE__)
             ? RecordSearch::kNone
             : RecordSearch::kUnreadable;
}

void DocsRecordDB::DeleteDB(const std::string& path) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "delete db");
  if (path.empty()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "dbName is empty");
    return;
  }
  // Closes whatever database this object has open, even when the path names another.
  Close();
  leveldb::Options options;
  FillOptions(&options);
  leveldb::DestroyDB(path, options);
}

}  // namespace MIVO
