/*
 * Exercises the record store against a real database in a per-test folder, checking both the
 * results and the thread they arrive on. Reads are asynchronous, so a collector gathers their
 * callbacks under a mutex and the test thread blocks until enough have arrived. The waits have no
 * timeout: a callback that never comes hangs the test instead of failing it.
 */
#include "docs/content/mivo_data_operation.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

// Collects LoadData results; every wait is on a predicate.
class LoadResults {
 public:
  // The returned callback keeps bare pointers to this collector and to the store, so both must
  // stay alive until it has run.
  MivoDocsDataOperation::LoadCallback Callback(MivoDocsDataOperation* store) {
    return [this, store](bool found, const std::string& value) {
      std::lock_guard<std::mutex> hold(mutex_);
      results_.push_back({found, value, store->IsOnStoreThread()});
      // Notifying with the mutex held means that WaitFor cannot return, and the test cannot
      // destroy the collector, while notify_all is still running.
      changed_.notify_all();
    };
  }

  struct Result {
    bool found;
    std::string value;
    bool on_store_thread;
  };

  // The count is a running total, as results are never cleared: after one read has been answered,
  // the next needs WaitFor(2) and is found at index 1. A copy is returned, so the test can look at
  // it without the lock.
  std::vector<Result> WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return results_.size() >= count; });
    return results_;
  }

  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return results_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;
};

class DataOperationTest : public mivo::testing::FileTest {
 protected:
  std::string DbPath() const { return Path("records"); }
};

TEST_F(DataOperationTest, SaveLoadDeleteRoundTripRunsOnTheStoreThread) {
  MivoDocsDataOperation store;
  store.Init(kRecordStoreName, DbPath());
  EXPECT_TRUE(store.IsOpened());
  EXPECT_TRUE(store.SaveData("file-1", "hash:p1;p2;", "DoQueryCache_Action"));

  LoadResults results;
  store.LoadData(results.Callback(&store), "file-1");
  auto got = results.WaitFor(1);
  EXPECT_TRUE(got[0].found);
  EXPECT_EQ("hash:p1;p2;", got[0].value);
  EXPECT_TRUE(got[0].on_store_thread);

  EXPECT_TRUE(store.DeleteData("file-1"));
  store.LoadData(results.Callback(&store), "file-1");
  got = results.WaitFor(2);
  EXPECT_FALSE(got[1].found);
  EXPECT_EQ("", got[1].value);
}

TEST_F(DataOperationTest, EmptyKeyWritesNothing) {
  MivoDocsDataOperation store;
  store.Init(kRecordStoreName, DbPath());
  EXPECT_FALSE(store.SaveData("", "hash:", "DoRespDocCvtInfo_Action"));
}

TEST_F(DataOperationTest, ReadWithoutDatabaseReportsFailureOnce) {
  // Init is left out on purpose here, so the store thread runs but db_ is null; the read and the
  // save both have to report that.
  MivoDocsDataOperation store;
  LoadResults results;
  store.LoadData(results.Callback(&store), "file-1");
  const auto got = results.WaitFor(1);
  EXPECT_FALSE(got[0].found);
  EXPECT_EQ("", got[0].value);
  EXPECT_FALSE(store.SaveData("file-1", "hash:", "DoCacheSace_Action"));
}

TEST_F(DataOperationTest, ReadOfUnopenableDatabaseReportsFailure) {
  // A plain file already sits where the database should go. Init still returns normally, and the
  // failure is seen only in the read's result.
  WriteFile(DbPath(), "not a database");
  MivoDocsDataOperation store;
  store.Init(kRecordStoreName, DbPath());
  LoadResults results;
  store.LoadData(results.Callback(&store), "file-1");
  EXPECT_FALSE(results.WaitFor(1)[0].found);
}

// A shutdown closes the database: a later start-up in another folder keeps
// its records there (also when the first folder could not be opened), and
// the first folder's database is free for others.
TEST_F(DataOperationTest, InitAfterUnInitOpensTheDatabaseOfItsOwnPath) {
  WriteFile(Path("unopenable"), "not a database");
  MivoDocsDataOperation store;
  store.Init(kRecordStoreName, Path("unopenable"));
  // UnInit has to drop the database object even though its open failed: the open job does nothing
  // while db_ is set, so the next Init would otherwise keep the unusable one.
  store.UnInit();
  store.Init(kRecordStoreName, DbPath());
  ASSERT_TRUE(store.SaveData("file-1", "hash:", "DoQueryCache_Action"));
  store.UnInit();
  EXPECT_FALSE(store.IsOpened());
  store.Init(kRecordStoreName, Path("other"));
  EXPECT_TRUE(store.IsOpened());
  ASSERT_TRUE(store.SaveData("file-2", "hash:", "DoQueryCache_Action"));
  EXPECT_TRUE(IsDirectory(Path("other")));

  // The first store is still open on the other folder while this one reads. Finding file-1 shows
  // that the first folder was let go, and missing file-2 shows that the later save went to the
  // second folder.
  MivoDocsDataOperation reader;
  reader.Init(kRecordStoreName, DbPath());
  LoadResults results;
  reader.LoadData(results.Callback(&reader), "file-1");
  reader.LoadData(results.Callback(&reader), "file-2");
  const auto got = results.WaitFor(2);
  EXPECT_TRUE(got[0].found) << "the first database is still held";
  EXPECT_FALSE(got[1].found) << "a record went to the first database";
}

TEST_F(DataOperationTest, SaveFromTheStoreThreadRunsInline) {
  MivoDocsDataOperation store;
  store.Init(kRecordStoreName, DbPath());
  LoadResults results;
  bool saved = false;
  // The miss callback runs on "ldc": a blocking save there must not wait
  // for itself.
  store.LoadData(
      [&](bool, const std::string&) {
        // Both inner calls run in place, so the save is complete before the read starts. Since
        // saved is set before the collector takes its mutex, the test thread may read it once
        // WaitFor has returned.
        saved = store.SaveData("file-1", "hash:x;", "DoQueryCache_Action");
        store.LoadData(results.Callback(&store), "file-1");
      },
      "file-1");
  const auto got = results.WaitFor(1);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(got[0].found);
  EXPECT_EQ("hash:x;", got[0].value);
}

TEST_F(DataOperationTest, EveryQueuedReadIsAnsweredOnceBeforeDestruction) {
  constexpr size_t kReads = 200;
  // Declared outside the block so that it outlives the store, whose destructor is still delivering
  // callbacks into it.
  LoadResults results;
  {
    MivoDocsDataOperation store;
    store.Init(kRecordStoreName, DbPath());
    ASSERT_TRUE(store.SaveData("file-1", "hash:", "DoQueryCache_Action"));
    for (size_t i = 0; i < kReads; ++i) {
      store.LoadData(results.Callback(&store), "file-1");
    }
  }
  // Counted without waiting: all 200 answers must be in by the time the destructor returns, and a
  // callback fired twice would push the total past 200. WaitFor(200) below then returns at once.
  EXPECT_EQ(kReads, results.Count());
  for (const auto& result : results.WaitFor(kReads)) {
    EXPECT_TRUE(result.found);
  }
}

}  // namespace
}  // namespace MIVO
