#include "docs/content/mivo_decrypted_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

class DecryptedCopyTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    SetDocsCacheDirectory(Path("cache"));
    plain_.assign(3000, '\0');
    for (size_t i = 0; i < plain_.size(); ++i) {
      plain_[i] = static_cast<char>(i * 7 + 3);
    }
    WriteFile(GetLocalFilePath("h", "page1.png"),
              testing::EncryptHead(plain_, 1024));
  }
  void TearDown() override {
    SetDocsCacheDirectory("");
    FileTest::TearDown();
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

}  // namespace
}  // namespace MIVO
