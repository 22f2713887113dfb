/*
 * Checks a block against the file it was built from, once through a mapping and once through a
 * heap copy. Each test writes its file first, builds blocks over it, and compares their bytes,
 * size and form with what was written. The write tests then change a block in memory and read the
 * file again, since a private view must leave the disk alone.
 */
#include "docs/content/mivo_docs_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

class DocsMemoryTest : public mivo::testing::FileTest {
 protected:
  static std::string Bytes(const MivoDocsMemory& block) {
    // A std::string must not be built from a null pointer; the marker also keeps a null block
    // distinct from one with no bytes.
    if (block.data() == nullptr) return "<null>";
    return std::string(reinterpret_cast<const char*>(block.data()),
                       static_cast<size_t>(block.size()));
  }
};

TEST_F(DocsMemoryTest, FileIsDeliveredWholeInEveryModeAndForm) {
  // A heap copy is read in pieces of 64 KiB: one byte, a piece and a bit,
  // and whole pieces.
  for (size_t size : {size_t{1}, size_t{70000}, size_t{3 * 65536}}) {
    std::string content(size, '\0');
    // The cast keeps the low byte, so values run 3, 10, 17 and on, wrapping past 255 and including
    // zero bytes.
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + 3);
    WriteFile(Path("page.pdf"), content);
    struct Case {
      int access;
      bool use_mapping;
    } cases[] = {{kMemoryReadOnly, true},
                 {kMemoryReadWrite, true},
                 {kMemoryReadWrite, false},
                 {kMemoryReadOnly, false}};
    for (const Case& c : cases) {
      MivoDocsMemory block(Path("page.pdf"), c.access, c.use_mapping);
      EXPECT_EQ(c.use_mapping, block.use_mapping()) << size;
      EXPECT_EQ(content.size(), block.size()) << size;
      EXPECT_EQ(content, Bytes(block)) << size;
    }
  }
}

TEST_F(DocsMemoryTest, WritesIntoAWritableBlockNeverReachTheFile) {
  WriteFile(Path("page.pdf"), "encrypted head, plain tail");
  for (bool use_mapping : {true, false}) {
    auto block = std::make_shared<MivoDocsMemory>(Path("page.pdf"),
                                                  kMemoryReadWrite, use_mapping);
    ASSERT_NE(nullptr, block->data());
    // Nine bytes cover "encrypted" exactly; the terminator is not copied, so " head" follows
    // unbroken.
    memcpy(block->data(), "DECRYPTED", 9);
    EXPECT_EQ("DECRYPTED head, plain tail", Bytes(*block));
    // A second block of the same file sees the bytes on disk.
    MivoDocsMemory again(Path("page.pdf"), kMemoryReadOnly, true);
    EXPECT_EQ("encrypted head, plain tail", Bytes(again));
    // The block goes before the file is read, so its release is covered too.
    block.reset();
    EXPECT_EQ("encrypted head, plain tail", ReadFile(Path("page.pdf")));
  }
}

TEST_F(DocsMemoryTest, ReadOnlyFileStillGivesAWritableBlock) {
  WriteFile(Path("locked.pdf"), "locked bytes");
  ASSERT_EQ(0, chmod(Path("locked.pdf").c_str(), 0444));
  MivoDocsMemory block(Path("locked.pdf"), kMemoryReadWrite, true);
  ASSERT_NE(nullptr, block.data());
  EXPECT_EQ("locked bytes", Bytes(block));
  // A private mapping needs only read permission on the file, even for writing into memory.
  block.data()[0] = 'L';
  EXPECT_EQ("locked bytes", ReadFile(Path("locked.pdf")));
}

TEST_F(DocsMemoryTest, MissingEmptyAndUnmappableFilesGiveNoData) {
  WriteFile(Path("empty.pdf"), "");
  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0700));
  for (const std::string& path :
       {Path("missing.pdf"), Path("empty.pdf"), Path("folder"), std::string()}) {
    for (bool use_mapping : {true, false}) {
      MivoDocsMemory block(path, kMemoryReadWrite, use_mapping);
      EXPECT_EQ(nullptr, block.data()) << path;
      EXPECT_EQ(0u, block.size()) << path;
      // Stays false even when a mapping was asked for.
      EXPECT_FALSE(block.use_mapping()) << path;
    }
  }
}

}  // namespace
}  // namespace MIVO
