#include "docs/content/mivo_document_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "docs/content/mivo_cache_file_lock.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_record_db.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

// Version hashes as the service gives them.
const std::string kH1(32, '1');
const std::string kH2(32, '2');
const std::string kH3(32, '3');
// Marks of two record stores.
const std::string kStore = "store-this";
const std::string kOtherStore = "store-other";

class DocumentFolderTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    cache_ = Path("cache");
    outside_ = Path("outside");
    ASSERT_EQ(0, mkdir(cache_.c_str(), 0700));
    ASSERT_EQ(0, mkdir(outside_.c_str(), 0700));
    WriteFile(outside_ + "/precious", "not the cache's");
    // Another version beside the one removed, and a file of the cache
    // folder itself.
    ASSERT_EQ(0, mkdir((cache_ + "/other").c_str(), 0700));
    WriteFile(cache_ + "/other/p1", "other version");
    WriteFile(cache_ + "/loose", "the cache's own");
  }

  // A version's folder as downloads leave it: page files, a page file in a
  // sub-folder, a partial shared download with its resume record and lock
  // file, an attempt file of its own.
  void MakeVersion(const std::string& hash) {
    const std::string folder = cache_ + "/" + hash;
    ASSERT_TRUE(MakeVersionFolder(cache_, hash));
    ASSERT_TRUE(IsDirectory(folder + "/" + kVersionFolderMark));
    ASSERT_TRUE(MarkVersionFolder(cache_, hash, kStore));
    ASSERT_EQ(0, mkdir((folder + "/images").c_str(), 0700));
    for (const char* name : {"p1", "images/p1.png", "p2_tmp", "p2_tmp_resume",
                             "p2_tmp_lock", "p3_tmp_4242_7"}) {
      WriteFile(folder + "/" + name, name);
    }
  }

  // What is left outside the removed version: the other version, the
  // cache's own file and the outside folder, unchanged.
  void ExpectNeighboursWhole() {
    EXPECT_EQ(ReadFile(cache_ + "/other/p1"), "other version");
    EXPECT_EQ(ReadFile(cache_ + "/loose"), "the cache's own");
    EXPECT_EQ(ReadFile(outside_ + "/precious"), "not the cache's");
  }

  std::string cache_;
  std::string outside_;
};

TEST_F(DocumentFolderTest, AVersionGoesWholeAndNothingBesideIt) {
  ASSERT_NO_FATAL_FAILURE(MakeVersion(kH1));
  // A link inside the folder goes as a link; what it points at stays.
  ASSERT_EQ(0, symlink(outside_.c_str(),
                       (cache_ + "/" + kH1 + "/images/away").c_str()));
  ASSERT_EQ(0, symlink((outside_ + "/precious").c_str(),
                       (cache_ + "/" + kH1 + "/p4").c_str()));
  EXPECT_EQ(RemoveDocumentFolder(cache_, kH1, kStore), DocumentFolderRemoval::kRemoved);
  EXPECT_FALSE(mivofile_exists((cache_ + "/" + kH1).c_str()));
  EXPECT_EQ(Entries(cache_), (std::set<std::string>{"loose", "other"}));
  EXPECT_EQ(Entries(outside_), (std::set<std::string>{"precious"}));
  ExpectNeighboursWhole();
  EXPECT_EQ(RemoveDocumentFolder(cache_, kH1, kStore), DocumentFolderRemoval::kAbsent);
}

// A lock someone holds on a file of the folder (a download writing its
// shared temporary file, here or in another process) keeps the folder
// whole; once let go, the folder goes.
TEST_F(DocumentFolderTest, AFolderWithAHeldLockStaysWhole) {
  ASSERT_NO_FATAL_FAILURE(MakeVersion(kH2));
  const std::string folder = cache_ + "/" + kH2;
  ASSERT_EQ(0, unlink((folder + "/p2_tmp_lock").c_str()));
  const std::set<std::string> before = Entries(folder);
  {
    CacheFileLock held;
    ASSERT_TRUE(held.TryAcquire(folder + "/p2_tmp"));
    EXPECT_EQ(RemoveDocumentFolder(cache_, kH2, kStore), DocumentFolderRemoval::kInUse);
    std::set<std::string> expected = before;
    expected.insert("p2_tmp_lock");
    EXPECT_EQ(Entries(folder), expected);
    EXPECT_EQ(Entries(folder + "/images"), (std::set<std::string>{"p1.png"}));
  }
  EXPECT_EQ(RemoveDocumentFolder(cache_, kH2, kStore), DocumentFolderRemoval::kRemoved);
  EXPECT_FALSE(mivofile_exists(folder.c_str()));
  ExpectNeighboursWhole();
}

// A hash that is no single name inside the cache folder, or that names a
// link out of it, removes nothing.
TEST_F(DocumentFolderTest, AHashLeadingOutOfTheCacheRemovesNothing) {
  ASSERT_EQ(0, symlink(outside_.c_str(), (cache_ + "/linked").c_str()));
  const char* const hashes[] = {"", ".", "..", "../outside", "other/..",
                                "linked", "/tmp", "a\\b", "loose"};
  for (const char* hash : hashes) {
    EXPECT_NE(RemoveDocumentFolder(cache_, hash, kStore),
              DocumentFolderRemoval::kRemoved)
        << hash;
  }
  EXPECT_EQ(RemoveDocumentFolder("", "other", kStore), DocumentFolderRemoval::kAbsent);
  EXPECT_EQ(Entries(cache_),
            (std::set<std::string>{"linked", "loose", "other"}));
  EXPECT_EQ(Entries(outside_), (std::set<std::string>{"precious"}));
  ExpectNeighboursWhole();
}

// A hash from the service may name any folder of the cache folder, and an
// application may give one folder as its own and as the cache folder: only
// a folder the library made for a version goes. One that was there before
// (the application's own, the record store's, also one the library was
// later asked to make again) and one made under a name of no version's form
// stay whole, whatever they hold.
TEST_F(DocumentFolderTest, OnlyFoldersTheLibraryMadeForVersionsGo) {
  const struct {
    const char* name;
    std::string hash;
    DocumentFolderRemoval result;
  } cases[] = {
      {"a version's folder the library made (control)", kH1,
       DocumentFolderRemoval::kRemoved},
      {"the application's folder named like a hash", kH2,
       DocumentFolderRemoval::kNotMade},
      {"the record store's folder, open", kH3, DocumentFolderRemoval::kNotMade},
      {"a folder the library made under no hash", "settings",
       DocumentFolderRemoval::kNotMade},
  };
  DocsRecordDB db(kRecordStoreKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = cache_ + "/" + c.hash;
    if (c.hash == kH1 || c.hash == "settings") {
      ASSERT_TRUE(MakeVersionFolder(cache_, c.hash));
      WriteFile(folder + "/p1", "page");
    } else if (c.hash == kH2) {
      ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
      WriteFile(folder + "/settings.json", "the application's");
      // Asked to make it later, the library finds it and marks nothing.
      ASSERT_TRUE(MakeVersionFolder(cache_, c.hash));
    } else {
      ASSERT_TRUE(db.OpenDB(folder));
      ASSERT_TRUE(db.AddData("fid", "kept"));
    }
    // A store's mark goes only into a folder the library made for a
    // version.
    const std::set<std::string> before = Entries(folder);
    EXPECT_EQ(MarkVersionFolder(cache_, c.hash, kStore),
              c.result == DocumentFolderRemoval::kRemoved);
    if (c.result != DocumentFolderRemoval::kRemoved) {
      EXPECT_EQ(Entries(folder), before);
    }
    EXPECT_EQ(RemoveDocumentFolder(cache_, c.hash, kStore), c.result);
    if (c.result == DocumentFolderRemoval::kRemoved) {
      EXPECT_FALSE(mivofile_exists(folder.c_str()));
    } else {
      EXPECT_EQ(Entries(folder), before);
    }
    ExpectNeighboursWhole();
  }
  std::string value;
  EXPECT_TRUE(db.ReadData("fid", value));
  EXPECT_EQ(value, "kept");
}

// Downloads lock with flock, a record store with fcntl (leveldb locks its
// LOCK file so), and neither kind sees the other: a lock of either kind,
// held by this process or another, keeps a version's folder whole.
TEST_F(DocumentFolderTest, ARecordLockKeepsTheFolderToo) {
  ASSERT_NO_FATAL_FAILURE(MakeVersion(kH1));
  const std::string folder = cache_ + "/" + kH1;
  const std::set<std::string> before = Entries(folder);
  {
    const int fd = open((folder + "/p1").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(fd, F_SETLK, &lock));
    EXPECT_EQ(RemoveDocumentFolder(cache_, kH1, kStore), DocumentFolderRemoval::kInUse);
    EXPECT_EQ(Entries(folder), before);
    close(fd);
  }
  {
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(folder + "/store"));
    EXPECT_EQ(RemoveDocumentFolder(cache_, kH1, kStore), DocumentFolderRemoval::kInUse);
    std::string value;
    EXPECT_TRUE(db.AddData("fid", "kept"));
    EXPECT_TRUE(db.ReadData("fid", value));
  }
  EXPECT_EQ(RemoveDocumentFolder(cache_, kH1, kStore), DocumentFolderRemoval::kRemoved);
  ExpectNeighboursWhole();
}

// A version's folder goes with the last store's mark: a store that names
// it no more drops its own mark, and the folder goes only when no other
// store's mark stays. A folder without any store's mark (its records were
// written by earlier builds) stays whole: who names it cannot be told.
TEST_F(DocumentFolderTest, AVersionGoesWithTheLastStoresMark) {
  const struct {
    const char* name;
    bool ours, others;
    DocumentFolderRemoval result;
  } cases[] = {
      {"this store's mark alone (control)", true, false,
       DocumentFolderRemoval::kRemoved},
      {"this store's and another's", true, true, DocumentFolderRemoval::kNamed},
      {"another store's alone", false, true, DocumentFolderRemoval::kNamed},
      {"no store's mark (earlier builds)", false, false,
       DocumentFolderRemoval::kUnmarked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = cache_ + "/" + kH1;
    ASSERT_TRUE(MakeVersionFolder(cache_, kH1));
    WriteFile(folder + "/p1", "page");
    if (c.ours) ASSERT_TRUE(MarkVersionFolder(cache_, kH1, kStore));
    if (c.others) ASSERT_TRUE(MarkVersionFolder(cache_, kH1, kOtherStore));
    const std::string marks = folder + "/" + kVersionFolderMark;
    EXPECT_EQ(RemoveDocumentFolder(cache_, kH1, kStore), c.result);
    if (c.result == DocumentFolderRemoval::kRemoved) {
      EXPECT_FALSE(mivofile_exists(folder.c_str()));
      continue;
    }
    EXPECT_EQ(ReadFile(folder + "/p1"), "page");
    EXPECT_FALSE(mivofile_exists((marks + "/" + kStore).c_str()));
    EXPECT_EQ(Entries(marks), c.others ? std::set<std::string>{kOtherStore}
                                       : std::set<std::string>{});
    // The other store's removal, once it names the version no more.
    EXPECT_EQ(RemoveDocumentFolder(cache_, kH1, kOtherStore),
              c.others ? DocumentFolderRemoval::kRemoved
                       : DocumentFolderRemoval::kUnmarked);
    EXPECT_EQ(mivofile_exists(folder.c_str()), !c.others);
    ExpectNeighboursWhole();
    if (!c.others) {
      // Left whole for good; cleared for the next case.
      EXPECT_EQ(0, unlink((folder + "/p1").c_str()));
      EXPECT_EQ(0, rmdir(marks.c_str()));
      EXPECT_EQ(0, rmdir(folder.c_str()));
    }
  }
  ExpectNeighboursWhole();
}

// A store marking a folder holds it shared, a removal exclusively: a
// removal meets a marking under way and leaves the folder and its marks
// alone; a marking that waited for a removal that took the folder marks
// the folder made afresh.
TEST_F(DocumentFolderTest, MarkingAndRemovingExcludeEachOther) {
  ASSERT_NO_FATAL_FAILURE(MakeVersion(kH1));
  const std::string folder = cache_ + "/" + kH1;
  const std::string marks = folder + "/" + kVersionFolderMark;
  {
    const int marking = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(marking, 0);
    ASSERT_EQ(0, flock(marking, LOCK_SH));
    EXPECT_EQ(RemoveDocumentFolder(cache_, kH1, kStore),
              DocumentFolderRemoval::kInUse);
    close(marking);
  }
  EXPECT_EQ(Entries(marks), std::set<std::string>{kStore});
  EXPECT_EQ(ReadFile(folder + "/p1"), "p1");

  const int removing = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(removing, 0);
  ASSERT_EQ(0, flock(removing, LOCK_EX));
  std::atomic<bool> marked{false};
  std::thread other([&] {
    EXPECT_TRUE(MarkVersionFolder(cache_, kH1, kOtherStore));
    marked = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(marked) << "marked while the removal held the folder";
  // The removal takes the folder whole while it holds it.
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(mivofile_exists(folder.c_str()));
  close(removing);
  other.join();
  EXPECT_TRUE(IsDirectory(marks));
  EXPECT_EQ(Entries(folder), std::set<std::string>{kVersionFolderMark});
  EXPECT_EQ(Entries(marks), std::set<std::string>{kOtherStore});
  ExpectNeighboursWhole();
}

}  // namespace
}  // namespace MIVO
