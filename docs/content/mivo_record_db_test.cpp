#include "docs/content/mivo_record_db.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

TEST(RecordScrambleTest, KeepsBytesThatWouldBecomeAmbiguous) {
  const std::string key = "AB";
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"zero byte", std::string("\0\0", 2), std::string("\0\0", 2)},
      {"line feed", "\n\n", "\n\n"},
      {"byte equal to its key byte", "AB", "AB"},
      // 'K' ^ 'A' == 10 and 'H' ^ 'B' == 10.
      {"xor gives a line feed", "KH", "KH"},
      {"ordinary bytes", "ab", std::string{'a' ^ 'A', 'b' ^ 'B'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ScrambleRecordValue(c.value, key)) << c.name;
  }
}

TEST(RecordScrambleTest, ScramblingTwiceRestoresEveryByteAtEveryPosition) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  }
  for (const std::string& key : {std::string(kRecordStoreKey),
                                std::string(kRecordDefaultKey),
                                std::string("\x0a\xff")}) {
    const std::string once = ScrambleRecordValue(all, key);
    EXPECT_NE(all, once);
    EXPECT_EQ(all, ScrambleRecordValue(once, key));
  }
}

TEST(RecordScrambleTest, EmptyKeyFallsBackToTheDefaultKey) {
  DocsRecordDB unkeyed("");
  EXPECT_EQ(ScrambleRecordValue("hash:a.pdf;", kRecordDefaultKey),
            unkeyed.Scramble("hash:a.pdf;"));
  EXPECT_EQ(8u, std::string(kRecordDefaultKey).size());
  EXPECT_EQ(16u, std::string(kRecordStoreKey).size());
}

// The disk as leveldb sees it, filled up at will: while full, no file can
// be made for writing, and a write to an open one puts the first half of
// its bytes on the disk and fails, as on a disk whose last room a write
// took, or past a quota.
class FullDiskEnv : public leveldb::EnvWrapper {
 public:
  FullDiskEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}

  void SetFull(bool full) { full_ = full; }

  leveldb::Status NewWritableFile(const std::string& name,
                                  leveldb::WritableFile** file) override {
    return Wrap(target()->NewWritableFile(name, file), name, file);
  }
  leveldb::Status NewAppendableFile(const std::string& name,
                                    leveldb::WritableFile** file) override {
    return Wrap(target()->NewAppendableFile(name, file), name, file);
  }

 private:
  class File : public leveldb::WritableFile {
   public:
    File(leveldb::WritableFile* file, const std::atomic<bool>* full)
        : file_(file), full_(full) {}
    leveldb::Status Append(const leveldb::Slice& data) override {
      if (!*full_) return file_->Append(data);
      file_->Append(leveldb::Slice(data.data(), data.size() / 2));
      file_->Flush();
      return NoRoom();
    }
    leveldb::Status Flush() override {
      return *full_ ? NoRoom() : file_->Flush();
    }
    leveldb::Status Sync() override {
      return *full_ ? NoRoom() : file_->Sync();
    }
    leveldb::Status Close() override { return file_->Close(); }

   private:
    std::unique_ptr<leveldb::WritableFile> file_;
    const std::atomic<bool>* const full_;
  };

  static leveldb::Status NoRoom() {
    return leveldb::Status::IOError("No space left on device");
  }
  leveldb::Status Wrap(leveldb::Status made, const std::string& name,
                       leveldb::WritableFile** file) {
    if (!made.ok()) return made;
    if (full_) {
      delete *file;
      *file = nullptr;
      return leveldb::Status::IOError(name, "No space left on device");
    }
    *file = new File(*file, &full_);
    return made;
  }

  std::atomic<bool> full_{false};
};

class RecordDBTest : public mivo::testing::FileTest {
 protected:
  std::string DbPath() const { return Path("records"); }

  // The value leveldb holds for `key`, read past DocsRecordDB.
  std::string RawValue(const std::string& key, bool* found) {
    leveldb::DB* raw = nullptr;
    leveldb::Options options;
    EXPECT_TRUE(leveldb::DB::Open(options, DbPath(), &raw).ok());
    std::unique_ptr<leveldb::DB> db(raw);
    std::string value;
    *found = db && db->Get(leveldb::ReadOptions(), key, &value).ok();
    return value;
  }
};

TEST_F(RecordDBTest, PutReadDeleteRoundTripStoresScrambledValues) {
  const std::string record = "0a1b2c:page1.pdf;page2.pdf;";
  {
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(DbPath()));
    ASSERT_TRUE(db.AddData("file-1", record));
    ASSERT_TRUE(db.AddData("file-2", "ffee:"));
    std::string value;
    ASSERT_TRUE(db.ReadData("file-1", value));
    EXPECT_EQ(record, value);
    ASSERT_TRUE(db.DeleteData("file-2"));
    EXPECT_FALSE(db.ReadData("file-2", value));
    EXPECT_EQ("", value);
  }
  bool found = false;
  const std::string stored = RawValue("file-1", &found);
  ASSERT_TRUE(found);
  EXPECT_NE(record, stored);
  EXPECT_EQ(record, ScrambleRecordValue(stored, kRecordStoreKey));
}

TEST_F(RecordDBTest, RecordsSurviveReopening) {
  {
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(DbPath()));
    ASSERT_TRUE(db.AddData("file-1", "hash:"));
  }
  DocsRecordDB db(kRecordStoreKey);
  ASSERT_TRUE(db.OpenDB(DbPath()));
  std::string value;
  ASSERT_TRUE(db.ReadData("file-1", value));
  EXPECT_EQ("hash:", value);
}

TEST_F(RecordDBTest, EmptyKeysAndMissingDatabaseAreRefused) {
  DocsRecordDB db(kRecordStoreKey);
  std::string value = "stale";
  EXPECT_FALSE(db.AddData("k", "v"));
  EXPECT_FALSE(db.ReadData("k", value));
  EXPECT_EQ("", value);
  EXPECT_FALSE(db.DeleteData("k"));
  EXPECT_FALSE(db.OpenDB(""));
  ASSERT_TRUE(db.OpenDB(DbPath()));
  EXPECT_FALSE(db.AddData("", "v"));
  EXPECT_FALSE(db.ReadData("", value));
  EXPECT_FALSE(db.DeleteData(""));
}

TEST_F(RecordDBTest, RecordWithEmptyValueIsDeletedWhenRead) {
  {
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(DbPath()));
    ASSERT_TRUE(db.AddData("empty", ""));
    std::string value;
    EXPECT_FALSE(db.ReadData("empty", value));
  }
  bool found = true;
  RawValue("empty", &found);
  EXPECT_FALSE(found);
}

TEST_F(RecordDBTest, CorruptedDatabaseIsRepairedAndKeepsItsRecords) {
  {
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(DbPath()));
    ASSERT_TRUE(db.AddData("file-1", "hash:a;"));
  }
  // A CURRENT file without its line end makes the open report corruption.
  WriteFile(DbPath() + "/CURRENT", "MANIFEST-garbage");
  {
    leveldb::DB* raw = nullptr;
    const leveldb::Status status =
        leveldb::DB::Open(leveldb::Options(), DbPath(), &raw);
    ASSERT_TRUE(status.IsCorruption()) << status.ToString();
  }
  DocsRecordDB db(kRecordStoreKey);
  ASSERT_TRUE(db.OpenDB(DbPath()));
  std::string value;
  ASSERT_TRUE(db.ReadData("file-1", value));
  EXPECT_EQ("hash:a;", value);
}

// The paths of the files in `folder` whose names contain `part`.
std::vector<std::string> FilesNaming(const std::string& folder,
                                     const std::string& part) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.find(part) != std::string::npos) names.push_back(folder + "/" + name);
  }
  closedir(dir);
  return names;
}

// Damage left by a crash or a full disk between runs: the next open works,
// the store reads and writes again (what it still holds of the old records
// is right or absent, never wrong) and keeps what it writes across reopens.
TEST_F(RecordDBTest, DamagedStoresAreRepairedOrRebuiltOnOpen) {
  struct Damage {
    const char* name;
    const char* files;  // part of the names of the files it hits
    std::function<void(const std::string& path)> apply;
  };
  const Damage damages[] = {
      {"CURRENT removed", "CURRENT",
       [](const std::string& path) { ASSERT_EQ(0, unlink(path.c_str())); }},
      {"table truncated", ".ldb",
       [](const std::string& path) { ASSERT_EQ(0, truncate(path.c_str(), 100)); }},
      {"table garbage", ".ldb",
       [this](const std::string& path) {
         WriteFile(path, std::string(4096, '\x5a'));
       }},
      {"manifest truncated", "MANIFEST-",
       [](const std::string& path) { ASSERT_EQ(0, truncate(path.c_str(), 10)); }},
      {"log garbage", ".log",
       [this](const std::string& path) {
         WriteFile(path, std::string(300, '\x7f'));
       }},
  };
  const std::string value(200, 'v');
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    DocsRecordDB(kRecordStoreKey).DeleteDB(DbPath());
    {
      // The first records reach a table file when the store is reopened;
      // the last ones stay in the log.
      DocsRecordDB db(kRecordStoreKey);
      ASSERT_TRUE(db.OpenDB(DbPath()));
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(db.AddData("old-" + std::to_string(i), value));
      }
      ASSERT_TRUE(db.OpenDB(DbPath()));
      ASSERT_TRUE(db.AddData("log-1", value));
    }
    const std::vector<std::string> hit = FilesNaming(DbPath(), damage.files);
    ASSERT_FALSE(hit.empty()) << "no file to damage";
    for (const std::string& path : hit) damage.apply(path);

    {
      DocsRecordDB db(kRecordStoreKey);
      ASSERT_TRUE(db.OpenDB(DbPath()));
      for (int i = 0; i < 50; ++i) {
        std::string read;
        if (db.ReadData("old-" + std::to_string(i), read)) {
          EXPECT_EQ(read, value) << i;
        }
      }
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(db.AddData("new-" + std::to_string(i), value)) << i;
      }
      std::string read;
      ASSERT_TRUE(db.ReadData("new-7", read));
      EXPECT_EQ(read, value);
    }
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(DbPath()));
    for (int i = 0; i < 200; i += 40) {
      std::string read;
      EXPECT_TRUE(db.ReadData("new-" + std::to_string(i), read)) << i;
    }
  }
}

// The records of "file-0" .. "file-(count-1)" that a fresh open of the
// store at `path` reads back.
int RecordsKept(const std::string& path, int count) {
  DocsRecordDB db(kRecordStoreKey);
  if (!db.OpenDB(path)) return -1;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    std::string value;
    if (db.ReadData("file-" + std::to_string(i), value) &&
        value == "hash-" + std::to_string(i) + ":") {
      ++kept;
    }
  }
  return kept;
}

// Opening writes (a new log, a new manifest), so on a full disk every
// attempt fails with an I/O error: the store stays closed for the run and
// its records are all there once room is back.
TEST_F(RecordDBTest, AStoreOpenedOnAFullDiskIsLeftClosedAndWhole) {
  {
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(DbPath()));
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(db.AddData("file-" + std::to_string(i),
                             "hash-" + std::to_string(i) + ":"));
    }
  }
  FullDiskEnv disk;
  disk.SetFull(true);
  {
    DocsRecordDB db(kRecordStoreKey, &disk);
    EXPECT_FALSE(db.OpenDB(DbPath()));
    EXPECT_FALSE(db.IsOpen());
    std::string value;
    EXPECT_FALSE(db.ReadData("file-0", value));
    EXPECT_FALSE(db.AddData("file-20", "hash-20:"));
  }
  EXPECT_EQ(RecordsKept(DbPath(), 20), 20);
}

// A write that fails leaves leveldb's log out of step; the records written
// after it were answered true and must survive the next start.
TEST_F(RecordDBTest, WritesAnsweredTrueAfterAFailedWriteSurviveARestart) {
  FullDiskEnv disk;
  {
    DocsRecordDB db(kRecordStoreKey, &disk);
    ASSERT_TRUE(db.OpenDB(DbPath()));
    ASSERT_TRUE(db.AddData("before", "hash:"));
    disk.SetFull(true);
    EXPECT_FALSE(db.AddData("lost", "hash:"));
    // No room yet: nothing is answered true that would not be kept.
    EXPECT_FALSE(db.AddData("still-full", "hash:"));
    disk.SetFull(false);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(db.AddData("file-" + std::to_string(i),
                             "hash-" + std::to_string(i) + ":"));
    }
    std::string value;
    EXPECT_TRUE(db.ReadData("before", value));
  }
  EXPECT_EQ(RecordsKept(DbPath(), 10), 10);
  DocsRecordDB db(kRecordStoreKey);
  ASSERT_TRUE(db.OpenDB(DbPath()));
  std::string value;
  EXPECT_TRUE(db.ReadData("before", value));
}

TEST_F(RecordDBTest, UnopenablePathLeavesTheObjectWithoutDatabase) {
  // A regular file where the database directory should be.
  WriteFile(DbPath(), "not a database");
  DocsRecordDB db(kRecordStoreKey);
  EXPECT_FALSE(db.OpenDB(DbPath()));
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(db.AddData("k", "v"));
}

TEST_F(RecordDBTest, DeleteDBClosesAndRemovesTheDatabase) {
  DocsRecordDB db(kRecordStoreKey);
  ASSERT_TRUE(db.OpenDB(DbPath()));
  ASSERT_TRUE(db.AddData("k", "v"));
  db.DeleteDB(DbPath());
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(IsDirectory(DbPath()));
}

}  // namespace
}  // namespace MIVO
