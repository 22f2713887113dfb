#include "docs/content/mivo_record_db.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <memory>
#include <string>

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
