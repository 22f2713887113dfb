#include "docs/content/mivo_document_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "docs/content/mivo_cache_file_lock.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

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
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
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
  ASSERT_NO_FATAL_FAILURE(MakeVersion("h1"));
  // A link inside the folder goes as a link; what it points at stays.
  ASSERT_EQ(0, symlink(outside_.c_str(), (cache_ + "/h1/images/away").c_str()));
  ASSERT_EQ(0, symlink((outside_ + "/precious").c_str(),
                       (cache_ + "/h1/p4").c_str()));
  EXPECT_EQ(RemoveDocumentFolder(cache_, "h1"),
            DocumentFolderRemoval::kRemoved);
  EXPECT_FALSE(mivofile_exists((cache_ + "/h1").c_str()));
  EXPECT_EQ(Entries(cache_), (std::set<std::string>{"loose", "other"}));
  EXPECT_EQ(Entries(outside_), (std::set<std::string>{"precious"}));
  ExpectNeighboursWhole();
  EXPECT_EQ(RemoveDocumentFolder(cache_, "h1"), DocumentFolderRemoval::kAbsent);
}

// A lock someone holds on a file of the folder (a download writing its
// shared temporary file, here or in another process) keeps the folder
// whole; once let go, the folder goes.
TEST_F(DocumentFolderTest, AFolderWithAHeldLockStaysWhole) {
  ASSERT_NO_FATAL_FAILURE(MakeVersion("h2"));
  const std::string folder = cache_ + "/h2";
  ASSERT_EQ(0, unlink((folder + "/p2_tmp_lock").c_str()));
  const std::set<std::string> before = Entries(folder);
  {
    CacheFileLock held;
    ASSERT_TRUE(held.TryAcquire(folder + "/p2_tmp"));
    EXPECT_EQ(RemoveDocumentFolder(cache_, "h2"),
              DocumentFolderRemoval::kInUse);
    std::set<std::string> expected = before;
    expected.insert("p2_tmp_lock");
    EXPECT_EQ(Entries(folder), expected);
    EXPECT_EQ(Entries(folder + "/images"), (std::set<std::string>{"p1.png"}));
  }
  EXPECT_EQ(RemoveDocumentFolder(cache_, "h2"),
            DocumentFolderRemoval::kRemoved);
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

}  // namespace
}  // namespace MIVO
