// DocsRecordDB: the leveldb database behind the document library's record
// store. Values are scrambled with a fixed key before they are written and
// unscrambled when they are read.
//
// Thread rules: none of its own. The store calls every method from its
// "ldc" thread only, one at a time, so the object takes no lock.
#ifndef MIVO_DOCS_CONTENT_MIVO_RECORD_DB_H_
#define MIVO_DOCS_CONTENT_MIVO_RECORD_DB_H_

#include <functional>
#include <memory>
#include <string>

namespace leveldb {
class Cache;
class DB;
class Env;
struct Options;
class Status;
}  // namespace leveldb

namespace MIVO {

// Key the store creates its database with, and the key used when a database
// is given an empty one. Every build that shares a database must keep both.
extern const char kRecordStoreKey[];    // 16 characters
extern const char kRecordDefaultKey[];  // 8 characters

// What a search over every record found.
enum class RecordSearch {
  kFound,       // a record matched
  kNone,        // every record was read and none matched
  kUnreadable,  // no database, or a record could not be read: nothing is
                // known of what the store holds
};

// Tells whether one record (key, unscrambled value) is the one looked for.
using RecordMatch =
    std::function<bool(const std::string& key, const std::string& value)>;

class DocsRecordDB {
 public:
  // `env` (not owned, must outlive the object) reaches the files; null is
  // leveldb's own, the disk.
  explicit DocsRecordDB(std::string key, leveldb::Env* env = nullptr);
  ~DocsRecordDB();  // closes the database

  DocsRecordDB(const DocsRecordDB&) = delete;
  DocsRecordDB& operator=(const DocsRecordDB&) = delete;

  // Opens (creating if missing) the database at `path`, closing an open one
  // first. A corrupted database is repaired between attempts; one that is
  // still corrupt after repairs is destroyed and created anew. Any other
  // failure (a full disk, a quota, no rights) leaves the files as they are:
  // opening writes to the disk, and destroying a sound store for want of
  // room would lose every record. False when it still cannot be opened; the
  // object then stays without a database.
  bool OpenDB(const std::string& path);
  bool IsOpen() const { return db_ != nullptr; }

  // False without an open database, for an empty key, or on a leveldb error.
  // After a failed write the database is reopened (a new log) before the
  // next write: leveldb's log may hold part of the failed record, and what
  // followed it there would be dropped by the next open. The write is
  // refused (false) while the reopen fails.
  bool AddData(const std::string& key, const std::string& value);
  // False as above and for a missing key; a record stored with an empty
  // value is deleted and reported missing. `value` is cleared on false.
  bool ReadData(const std::string& key, std::string& value);
  bool DeleteData(const std::string& key);
  // Reads the records in key order until `match` accepts one.
  RecordSearch FindRecord(const RecordMatch& match);

  // Closes an open database and removes the one at `path`.
  void DeleteDB(const std::string& path);

  // Scrambles or unscrambles (the same operation) `value` with the object's
  // key, or with kRecordDefaultKey when that key is empty.
  std::string Scramble(const std::string& value) const;

 private:
  void Close();
  // Leveldb's options for the open, repair and destroy of this object.
  void FillOptions(leveldb::Options* options) const;
  // Reopens the database after a failed write; false while it cannot be.
  bool ReadyForWrite(const char* function, int line);
  // An open database and a non-empty key; logs what is missing as the
  // calling operation.
  bool CanUseKey(const std::string& key, const char* function, int line) const;
  // True for a good status; logs a failed one as the calling operation.
  static bool IsOk(const leveldb::Status& status, const char* function,
                   int line);

  const std::string key_;
  leveldb::Env* const env_;
  // The path of the last OpenDB, for the reopen after a failed write.
  std::string path_;
  bool write_failed_ = false;
  std::unique_ptr<leveldb::DB> db_;
  // The open database's block cache; leveldb does not own it.
  std::unique_ptr<leveldb::Cache> block_cache_;
};

// The byte-wise scramble of DocsRecordDB::Scramble with an explicit,
// non-empty key. Applying it twice gives back `value`.
std::string ScrambleRecordValue(const std::string& value,
                                const std::string& key);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_RECORD_DB_H_
