#include "docs/content/mivo_document_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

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
  EXPECT_EQ(RemoveDocumentFolder(cache_, kH1), DocumentFolderRemoval::kRemoved);
  EXPECT_FALSE(mivofile_exists((cache_ + "/" + kH1).c_str()));
  EXPECT_EQ(Entries(cache_), (std::set<std::string>{"loose", "other"}));
  EXPECT_EQ(Entries(outside_), (std::set<std::string>{"precious"}));
  ExpectNeighboursWhole();
  EXPECT_EQ(RemoveDocumentFolder(cache_, kH1), DocumentFolderRemoval::kAbsent);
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
    EXPECT_EQ(RemoveDocumentFolder(cache_, kH2), DocumentFolderRemoval::kInUse);
    std::set<std::string> expected = before;
    expected.insert("p2_tmp_lock");
    EXPECT_EQ(Entries(folder), expected);
    EXPECT_EQ(Entries(folder + "/images"), (std::set<std::string>{"p1.png"}));
  }
  EXPECT_EQ(RemoveDocumentFolder(cache_, kH2), DocumentFolderRemoval::kRemoved);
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
    EXPECT_NE(RemoveDocumentFolder(cache_, hash),
              DocumentFolderRemoval::kRemoved)
        << hash;
  }
  EXPECT_EQ(RemoveDocumentFolder("", "other"), DocumentFolderRemoval::kAbsent);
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
    const std::set<std::string> before = Entries(folder);
    EXPECT_EQ(RemoveDocumentFolder(cache_, c.hash), c.result);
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
    EXPECT_EQ(RemoveDocumentFolder(cache_, kH1), DocumentFolderRemoval::kInUse);
    EXPECT_EQ(Entries(folder), before);
    close(fd);
  }
  {
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(folder + "/store"));
    EXPECT_EQ(RemoveDocumentFolder(cache_, kH1), DocumentFolderRemoval::kInUse);
    std::string value;
    EXPECT_TRUE(db.AddData("fid", "kept"));
    EXPECT_TRUE(db.ReadData("fid", value));
  }
  EXPECT_EQ(RemoveDocumentFolder(cache_, kH1), DocumentFolderRemoval::kRemoved);
  ExpectNeighboursWhole();
}

}  // namespace
}  // namespace MIVO
