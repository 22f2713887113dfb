/*
 * Checks the loading, judging and placing of delivered files against real files in a test
 * directory. EncryptHead produces the on-disk form from plain text, and the functions under test
 * must recover or refuse it. Most tests walk a table whose case name or inputs are printed on
 * failure. Paths are built through the variants that take a cache directory, so the library-wide
 * setting is left alone.
 */
#include "docs/content/mivo_docs_file.h"

#include <gtest/gtest.h>

#include <string>

#include "config/mivo_deployment.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_memory.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

using testing::EncryptHead;

class DocsFileTest : public mivo::testing::FileTest {
 protected:
  std::string Cache() const { return Path("cache"); }
};

TEST_F(DocsFileTest, HeadIsDecryptedInMemoryWhileTheFileStaysEncrypted) {
  // Without a key of this length every decryption would be refused, and the failures below would
  // point at the wrong cause.
  ASSERT_EQ(32u, CONFIG::GetDeployment().file_key.size());
  std::string plain = "%PDF-1.4\n";
  while (plain.size() < 3000) plain += char('a' + plain.size() % 26);
  const std::string onDisk = EncryptHead(plain, 1024);
  // Makes sure the helper really changed the head; otherwise the test could not tell decrypting
  // from plain reading.
  ASSERT_NE(plain.substr(0, 1024), onDisk.substr(0, 1024));
  WriteFile(Path("page.pdf"), onDisk);

  const MivoFileCrypt crypt;  // 1024-byte head
  // The second round would decrypt an already decrypted head, and fail, if the first had written
  // its result back to the file.
  for (int round = 0; round < 2; ++round) {
    u64 length = 0;
    auto block = GetFileContents(Path("page.pdf"), length, &crypt);
    ASSERT_NE(nullptr, block) << round;
    EXPECT_EQ(plain.size(), length);
    // Compares the whole block, so the bytes after the first 1024 must come through untouched.
    EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(block->data()),
                                 block->size()));
    EXPECT_EQ(onDisk, ReadFile(Path("page.pdf"))) << round;
  }
}

TEST_F(DocsFileTest, UnusableFilesAndHeadSizesGiveNoContents) {
  const std::string plain(256, 'p');
  WriteFile(Path("page.pdf"), EncryptHead(plain, 128));
  WriteFile(Path("empty.pdf"), "");
  struct Case {
    const char* name;
    std::string path;
    int32_t content_size;
    // The expected length tells how far loading got: 256 where the file was read and its head then
    // refused, 0 where nothing could be read.
    u64 length;
  } cases[] = {
      {"head beyond the file", Path("page.pdf"), 272, 256},
      {"negative head", Path("page.pdf"), -16, 256},
      {"zero head", Path("page.pdf"), 0, 256},
      {"head not in whole blocks", Path("page.pdf"), 100, 256},
      {"empty file", Path("empty.pdf"), 16, 0},
      {"missing file", Path("missing.pdf"), 16, 0},
      {"empty path", "", 16, 0},
  };
  for (const Case& c : cases) {
    MivoFileCrypt crypt;
    crypt.content_size = c.content_size;
    // Starts at a value no case expects, so an output left unset shows up.
    u64 length = 99;
    EXPECT_EQ(nullptr, GetFileContents(c.path, length, &crypt)) << c.name;
    EXPECT_EQ(c.length, length) << c.name;
  }
  u64 length = 0;
  EXPECT_EQ(nullptr, GetFileContents(Path("page.pdf"), length, nullptr));
  MivoFileCrypt whole;
  // A head exactly as long as the file is the largest one allowed. Only the first 128 bytes were
  // encrypted, so the rest turns into noise, but that does not make decryption fail; the call
  // below thus differs from this one only in its key.
  whole.content_size = 256;
  EXPECT_NE(nullptr, GetFileContentsWithKey(Path("page.pdf"), length, &whole,
                                            CONFIG::GetDeployment().file_key));
  EXPECT_EQ(nullptr,
            GetFileContentsWithKey(Path("page.pdf"), length, &whole, "short"));
}

// A head that decrypts to a PDF header passes; one replaced by other bytes
// (damaged on the way), a file never encrypted and one too short do not.
TEST_F(DocsFileTest, OnlyAHeadThatDecryptsToAPdfHeaderPasses) {
  std::string plain = "%PDF-1.4\n";
  while (plain.size() < 2048) plain += char('a' + plain.size() % 26);
  const std::string good = EncryptHead(plain, 1024);
  std::string damaged = good;
  // A fixed pattern in place of the ciphertext: it still has whole blocks, so it decrypts, but to
  // bytes without a PDF header.
  for (size_t i = 0; i < 1024; ++i) damaged[i] = static_cast<char>(i * 7);
  // Replaces the first 11 bytes of the plain text, so the file keeps its length and the header
  // starts at offset 2.
  const std::string header = "\n\n%PDF-1.7\n";  // pdfium looks further in
  const struct {
    const char* name;
    std::string bytes;
    bool passes;
  } cases[] = {
      {"encrypted head", good, true},
      {"header after a few bytes",
       EncryptHead(header + plain.substr(header.size()), 1024), true},
      {"damaged head", damaged, false},
      {"not encrypted", plain, false},
      {"shorter than its head", good.substr(0, 1000), false},
  };
  const MivoFileCrypt crypt;  // 1024-byte head
  for (const auto& c : cases) {
    // Each case overwrites the same path, which works because the previous call released its
    // mapping before returning.
    WriteFile(Path("page"), c.bytes);
    EXPECT_EQ(PageFileHeadIsPdf(Path("page"), crypt), c.passes) << c.name;
  }
  EXPECT_FALSE(PageFileHeadIsPdf(Path("missing"), crypt));
}

// A page file is whole when "%%EOF" lies in its last 1024 bytes (decrypted
// when they lie in the head); a body cut anywhere before the marker is not.
TEST_F(DocsFileTest, APageFileCutBeforeItsEndMarkerIsNotWhole) {
  std::string pdf = "%PDF-1.4\n";
  while (pdf.size() < 3000) pdf += char('a' + pdf.size() % 26);
  // Brings the file to 3019 bytes, with the marker ending one byte before the end.
  pdf += "\nstartxref\n9\n%%EOF\n";
  const std::string good = EncryptHead(pdf, 1024);
  std::string damaged = good;
  for (size_t i = 0; i < 1024; ++i) damaged[i] = static_cast<char>(i * 7);
  // Small enough that its marker lies in the encrypted head.
  const std::string tiny = EncryptHead(
      "%PDF-1.4\n" + std::string(1024 - 16, ' ') + "\n%%EOF\n", 1024);
  // Cutting 3 bytes leaves "%%E". The 2000-byte cut keeps a readable head but loses the marker,
  // while the 1000-byte cut is shorter than the head and is judged by its size alone. The tiny
  // file is 9 + 1008 + 7 = 1024 bytes, so its marker is visible only after decryption.
  const struct {
    const char* name;
    std::string bytes;
    bool whole;
  } cases[] = {
      {"whole", good, true},
      {"padding after the marker", good + std::string(1000, '\0'), true},
      {"marker inside the encrypted head", tiny, true},
      {"damaged head, left to the head check", damaged, true},
      {"no PDF at all, left to the head check",
       EncryptHead(std::string(3000, 'x'), 1024), true},
      {"cut inside the marker", good.substr(0, good.size() - 3), false},
      {"cut in the body", good.substr(0, 2000), false},
      {"cut inside the head", good.substr(0, 1000), false},
      {"marker further than 1024 bytes from the end",
       good + std::string(1025, ' '), false},
      {"empty", "", false},
  };
  const MivoFileCrypt crypt;  // 1024-byte head
  for (const auto& c : cases) {
    WriteFile(Path("page"), c.bytes);
    EXPECT_EQ(PageFileEndsWhole(Path("page"), crypt), c.whole) << c.name;
  }
  EXPECT_FALSE(PageFileEndsWhole(Path("missing"), crypt));
}

TEST_F(DocsFileTest, LocalPathsStayInsideTheHashFolder) {
  // The refused names cover each position of a bad part: first ("/x"), middle ("a//b") and last
  // ("a/"), and the last two rows do the same for the hash.
  struct Case {
    const char* hash;
    const char* name;
    std::string expected;
  } cases[] = {
      {"h1", "page.pdf", Cache() + "/h1/page.pdf"},
      {"h1", "img/p1.png", Cache() + "/h1/img/p1.png"},
      {"h1", "a/b/c", Cache() + "/h1/a/b/c"},
      {"", "page.pdf", ""},
      {"h1", "", ""},
      {"h1", "../x", ""},
      {"h1", "/x", ""},
      {"h1", "a/../b", ""},
      {"h1", "a//b", ""},
      {"h1", "a/", ""},
      {"h1", "..", ""},
      {"h1", "./x", ""},
      {"h1", "a\\..\\b", ""},
      {"..", "page.pdf", ""},
      {"h/..", "page.pdf", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, LocalFilePathIn(Cache(), c.hash, c.name))
        << c.hash << " " << c.name;
  }
  // Left behind by the "a/b/c" case: the folders exist, though no file was written.
  EXPECT_TRUE(IsDirectory(Cache() + "/h1/a/b"));
  // Refused names create nothing outside or inside the cache.
  EXPECT_FALSE(IsDirectory(Cache() + "/h"));
  // Needs a string with an explicit length: as a C string in the table above, the hash would end
  // at the zero byte and pass as plain "h".
  EXPECT_EQ("", LocalFilePathIn(Cache(), std::string("h\0x", 3), "p"));
}

TEST_F(DocsFileTest, LocalFileExistsOnlyForAFileAtASafePath) {
  // Creates the version folder, which WriteFile below needs, but not the file itself.
  const std::string path = LocalFilePathIn(Cache(), "h2", "page.pdf");
  ASSERT_FALSE(path.empty());
  EXPECT_FALSE(LocalFileExistsIn(Cache(), "h2", "page.pdf"));
  WriteFile(path, "x");
  EXPECT_TRUE(LocalFileExistsIn(Cache(), "h2", "page.pdf"));
  // On disk this name would lead back to the file just written, so the refusal comes from the
  // check of the name, not from a missing file.
  EXPECT_FALSE(LocalFileExistsIn(Cache(), "h2", "../h2/page.pdf"));
}

}  // namespace
}  // namespace MIVO
