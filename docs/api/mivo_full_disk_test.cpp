// The record store and the kept preference on a disk that fills up: a small
// tmpfs mounted in the test's own mount namespace (never the machine's),
// filled to its last byte while both are in use, then given room again.
// Without the private namespace or the right to mount there, the test
// skips.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "docs/api/mivo_local_storage.h"
#include "docs/content/mivo_record_db.h"
#include "testing/netns/mivo_netns.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

class FullDiskTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    if (!mivo::testing::InPrivateNetwork()) {
      GTEST_SKIP() << mivo::testing::PrivateNetworkMissingReason();
    }
    disk_ = Path("small");
    ASSERT_EQ(0, mkdir(disk_.c_str(), 0700));
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=2m") != 0) {
      GTEST_SKIP() << "no tmpfs may be mounted here: " << strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(0, umount(disk_.c_str()));
    }
    FileTest::TearDown();
  }

  // Fills the disk to its last byte.
  void Fill() {
    const int fd = open((disk_ + "/filler").c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
  }
  void MakeRoom() { ASSERT_EQ(0, unlink((disk_ + "/filler").c_str())); }

  std::string disk_;
  bool mounted_ = false;
};

std::string Key(int i) { return "file-" + std::to_string(i); }
std::string Value(int i) { return "hash-" + std::to_string(i) + ":p.pdf;"; }

// How many of records [from, to) a fresh open reads back.
int Kept(const std::string& path, int from, int to) {
  DocsRecordDB db(kRecordStoreKey);
  if (!db.OpenDB(path)) return -1;
  int kept = 0;
  for (int i = from; i < to; ++i) {
    std::string value;
    if (db.ReadData(Key(i), value) && value == Value(i)) ++kept;
  }
  return kept;
}

TEST_F(FullDiskTest, RecordsAndTheKeptPreferenceOutliveAFullDisk) {
  const std::string store = disk_ + "/records";
  {
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(store));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(db.AddData(Key(i), Value(i)));
  }
  MivoLocalStorage::Identity identity;
  identity.app_id = 7;
  identity.sign = std::string(32, 's');
  auto storage = [&identity] {
    return std::make_unique<MivoLocalStorage>(
        "", [&identity] { return identity; }, nullptr);
  };
  const std::string kept = disk_ + "/" + Md5Hex("preference");
  ASSERT_TRUE(storage()->SaveContent("{\"kept\":1}", kept.c_str(), true));

  // A start on the full disk: the store stays closed, the preference
  // cannot be saved, and neither is lost.
  ASSERT_NO_FATAL_FAILURE(Fill());
  {
    DocsRecordDB db(kRecordStoreKey);
    EXPECT_FALSE(db.OpenDB(store));
    EXPECT_FALSE(db.AddData(Key(20), Value(20)));
  }
  EXPECT_FALSE(storage()->SaveContent("{\"new\":2}", kept.c_str(), true));
  ASSERT_NO_FATAL_FAILURE(MakeRoom());
  EXPECT_EQ(Kept(store, 0, 20), 20);
  mivo::strutf8 text;
  ASSERT_TRUE(storage()->LoadContent(kept.c_str(), text, true));
  EXPECT_STREQ(text.c_str(), "{\"kept\":1}");

  // The disk fills while the store is open: what it answers true for
  // after room is back is there at the next start.
  {
    DocsRecordDB db(kRecordStoreKey);
    ASSERT_TRUE(db.OpenDB(store));
    ASSERT_NO_FATAL_FAILURE(Fill());
    int refused = 0;
    for (int i = 20; i < 30; ++i) refused += db.AddData(Key(i), Value(i)) ? 0 : 1;
    EXPECT_GT(refused, 0);
    ASSERT_NO_FATAL_FAILURE(MakeRoom());
    for (int i = 30; i < 40; ++i) EXPECT_TRUE(db.AddData(Key(i), Value(i)));
  }
  EXPECT_EQ(Kept(store, 0, 20), 20);
  EXPECT_EQ(Kept(store, 30, 40), 10);
}

}  // namespace
}  // namespace MIVO
