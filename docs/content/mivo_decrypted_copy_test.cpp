#include "docs/content/mivo_decrypted_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>

#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "testing/mivo_unreadable_now_testing.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

class DecryptedCopyTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    SetDocsCacheDirectory(Path("cache"));
    plain_ = ImageOf(std::string("\x89PNG\r\n\x1a\n", 8), 3000);
    WriteFile(GetLocalFilePath("h", "page1.png"),
              testing::EncryptHead(plain_, 1024));
  }
  void TearDown() override {
    SetDocsCacheDirectory("");
    FileTest::TearDown();
  }
  // `head`, then filler up to `size` bytes.
  static std::string ImageOf(const std::string& head, size_t size) {
    std::string image = head;
    for (size_t i = head.size(); i < size; ++i) {
      image.push_back(static_cast<char>(i * 7 + 3));
    }
    return image;
  }
  std::string plain_;
  MivoFileCrypt crypt_;
};

TEST(DecryptedCopyNameTest, BaseAndExtension) {
  EXPECT_EQ(DecryptedCopyName("page1.png"), "page1_decypt.png");
  EXPECT_EQ(DecryptedCopyName("a.b.jpg"), "a.b_decypt.jpg");
  EXPECT_EQ(DecryptedCopyName("noext"), "noext_decypt.noext");
}

TEST_F(DecryptedCopyTest, CopyIsPlainAndReused) {
  std::string path;
  ASSERT_TRUE(GetDecryptedCopy("h", "page1.png", &crypt_, &path));
  EXPECT_EQ(path, GetLocalFilePath("h", "page1_decypt.png"));
  EXPECT_TRUE(ReadFile(path) == plain_);
  // A complete copy is reused as it is.
  WriteFile(path, std::string(plain_.size(), 'x'));
  std::string again;
  ASSERT_TRUE(GetDecryptedCopy("h", "page1.png", &crypt_, &again));
  EXPECT_EQ(again, path);
  EXPECT_EQ(ReadFile(path), std::string(plain_.size(), 'x'));
}

TEST_F(DecryptedCopyTest, PartialCopyIsMadeAgain) {
  const std::string copy = GetLocalFilePath("h", "page1_decypt.png");
  WriteFile(copy, plain_.substr(0, 100));
  std::string path;
  ASSERT_TRUE(GetDecryptedCopy("h", "page1.png", &crypt_, &path));
  EXPECT_TRUE(ReadFile(path) == plain_);
}

TEST_F(DecryptedCopyTest, MissingSourceOrCryptGivesNothing) {
  std::string path = "unchanged";
  EXPECT_FALSE(GetDecryptedCopy("h", "missing.png", &crypt_, &path));
  EXPECT_FALSE(GetDecryptedCopy("h", "page1.png", nullptr, &path));
  MivoFileCrypt tooLong;
  tooLong.content_size = 4096;  // beyond the file: cannot be decrypted
  EXPECT_FALSE(GetDecryptedCopy("h", "page1.png", &tooLong, &path));
  EXPECT_EQ(path, "unchanged");
  EXPECT_FALSE(mivofile_exists(GetLocalFilePath("h", "page1_decypt.png").c_str()));
}

// Every image kind the library shows is copied; a head that decrypts to
// none of them (encrypted with another key, or damaged on the way) is
// refused, and no copy of it is kept.
TEST_F(DecryptedCopyTest, OnlyHeadsThatDecryptToAnImageAreCopied) {
  const std::string damaged = [this] {
    std::string bytes = testing::EncryptHead(plain_, 1024);
    bytes[3] = static_cast<char>(bytes[3] ^ 0x40);
    return bytes;
  }();
  const struct {
    const char* name;
    std::string file;
    bool copied;
  } cases[] = {
      {"a.png", testing::EncryptHead(plain_, 1024), true},
      {"b.jpg", testing::EncryptHead(ImageOf("\xff\xd8\xff\xe0", 2048), 1024),
       true},
      {"c.bmp", testing::EncryptHead(ImageOf("BM", 2048), 1024), true},
      {"d.heic",
       testing::EncryptHead(ImageOf(std::string("\0\0\0\x18" "ftypheic", 12),
                                    2048),
                            1024),
       true},
      // Read with the deployment's key, a head under any other key (here
      // none at all) decrypts to noise.
      {"e.png", plain_, false},
      {"f.png", damaged, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(GetLocalFilePath("h", c.name), c.file);
    std::string path = "unchanged";
    EXPECT_EQ(GetDecryptedCopy("h", c.name, &crypt_, &path), c.copied);
    const std::string copy = GetLocalFilePath("h", DecryptedCopyName(c.name));
    EXPECT_EQ(IsRegularFile(copy), c.copied);
    EXPECT_EQ(path, c.copied ? copy : "unchanged");
    // A cached file that is not the image goes, so that the next request
    // fetches it anew.
    EXPECT_EQ(IsRegularFile(GetLocalFilePath("h", c.name)), c.copied);
  }
  for (const std::string& entry : Entries(Path("cache/h"))) {
    EXPECT_EQ(entry.find("_tmp"), std::string::npos) << entry << " is left";
  }
}

// A cached image goes only for what its bytes are: one that cannot be
// opened now gets no copy and stays, and is copied once it can be read;
// one whose head is no image goes.
TEST_F(DecryptedCopyTest, ACachedImageThatCannotBeReadNowStays) {
  enum Now { kReadable, kUnreadableNow };
  const struct {
    const char* name;
    bool image;
    Now now;
    bool copied, kept;
  } rows[] = {{"readable image (control)", true, kReadable, true, true},
              {"image, cannot be opened now", true, kUnreadableNow,
               false, true},
              {"no image, cannot be opened now", false, kUnreadableNow,
               false, true},
              {"no image", false, kReadable, false, false}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = "now" + std::to_string(n++) + ".png";
    const std::string source = GetLocalFilePath("h", name);
    WriteFile(source, row.image ? testing::EncryptHead(plain_, 1024)
                                : std::string(3000, 'x'));
    std::string path = "unchanged";
    bool copied;
    {
      std::unique_ptr<mivo_testing::UnreadableNow> unreadable;
      if (row.now == kUnreadableNow) {
        unreadable.reset(new mivo_testing::UnreadableNow(source));
        ASSERT_TRUE(unreadable->taken());
      }
      copied = GetDecryptedCopy("h", name, &crypt_, &path);
    }
    EXPECT_EQ(copied, row.copied);
    EXPECT_EQ(IsRegularFile(source), row.kept);
    if (row.kept && row.image) {
      // Readable again: the same file gives its copy.
      ASSERT_TRUE(GetDecryptedCopy("h", name, &crypt_, &path));
      EXPECT_TRUE(ReadFile(path) == plain_);
    }
  }
}

// Whether the process holds a file whose path names a decrypted copy, and
// whether every one seen was close-on-exec.
struct CopyDescriptors {
  std::atomic<int> seen{0};
  std::atomic<int> inherited{0};

  void Look() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing)) {
      char target[4096] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(link.c_str(), target, sizeof(target) - 1) <= 0 ||
          strstr(target, "_decypt") == nullptr) {
        continue;
      }
      const int flags = fcntl(atoi(entry->d_name), F_GETFD);
      if (flags < 0) continue;  // closed meanwhile
      ++seen;
      if ((flags & FD_CLOEXEC) == 0) ++inherited;
    }
    closedir(listing);
  }
};

// A program the application runs (fork and exec) while a copy is written is
// handed nothing of it: the copy is written through a close-on-exec file.
TEST_F(DecryptedCopyTest, TheCopyIsWrittenCloseOnExec) {
  const std::string big = ImageOf(std::string("\x89PNG\r\n\x1a\n", 8), 16 << 20);
  WriteFile(GetLocalFilePath("h", "big.png"), testing::EncryptHead(big, 1024));
  CopyDescriptors descriptors;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) descriptors.Look();
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const std::string copy = GetLocalFilePath("h", DecryptedCopyName("big.png"));
  while (descriptors.seen == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::string path;
    ASSERT_TRUE(GetDecryptedCopy("h", "big.png", &crypt_, &path));
    unlink(copy.c_str());
  }
  done = true;
  watcher.join();
  ASSERT_GT(descriptors.seen, 0) << "the copy's file was never seen open";
  EXPECT_EQ(descriptors.inherited, 0);
}

}  // namespace
}  // namespace MIVO
