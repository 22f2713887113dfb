/*
 * Tests the choice of converted type and the upload checks against real files in the test
 * directory. A helper creates files of a given size, mostly without writing their content, so the
 * size limits can be tried at 150 MiB and 2 GiB. One table fixes the result code for each kind of
 * refusal, and a last test checks the fields of an accepted upload.
 */
#include "docs/service/mivo_upload_check.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

constexpr u64 kMiB = 1048576;

// The library's default limits: 100 MiB for documents and images, 10 MiB
// for spreadsheets, 2 MiB for text.
u64 DefaultLimits(int32_t type) {
  switch (type) {
    case 4:
      return 10 * kMiB;
    case 32:
      return 2 * kMiB;
    default:
      return 100 * kMiB;
  }
}

class UploadCheckTest : public mivo::testing::FileTest {
 protected:
  // A file of `size` bytes (sparse beyond its first byte).
  std::string File(const std::string& name, off_t size) {
    const std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (size > 0) fputc('%', f);
    fclose(f);
    // Truncate sets the final length in either direction: a size of 1 keeps just the "%", and 150
    // MiB extends the file with zeros that need not be written.
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
  }
};

TEST(ExpectedConvertTypeTest, Table) {
  // Rows: image, presentation, PDF; columns: render types 0..7.
  struct Row {
    int32_t source;
    int32_t expected[8];
  };
  // The column index is the render type itself, so columns 0 and 7 show that values just outside
  // 1..6 are refused. Only source 1 gets 512 for render type 6.
  const Row rows[] = {
      {16, {0, 16, 16, 16, 0, 0, 0, 0}},
      {1, {0, 8, 256, 256, 8, 8, 512, 0}},
      {8, {0, 8, 256, 256, 8, 8, 0, 0}},
      {32, {0, 8, 256, 256, 8, 8, 0, 0}},
  };
  for (const Row& row : rows) {
    for (int32_t render = 0; render < 8; ++render) {
      EXPECT_EQ(ExpectedConvertType(row.source, render), row.expected[render])
          << row.source << "/" << render;
    }
  }
}

TEST_F(UploadCheckTest, Codes) {
  struct Case {
    const char* name;
    std::string path;
    int32_t render;
    int32_t code;
  };
  // The folder carries a .pdf extension so that its type is known and the refusal can come only
  // from its not being a regular file.
  mkdir((dir_ + "/folder.pdf").c_str(), 0700);
  // The two text files sit on either side of the limit: 2097152 bytes pass and 2097153 do not. The
  // 2 GiB file is also above its 100 MiB limit, so its -105 shows that the 32-bit check comes
  // first.
  const Case cases[] = {
      {"unknown extension", File("a.xyz", 10), 1, -108},
      {"empty", File("empty.pdf", 0), 1, -123},
      {"missing", dir_ + "/missing.pdf", 1, -123},
      {"a folder", dir_ + "/folder.pdf", 1, -123},
      {"150 MiB PDF", File("big.pdf", 150 * kMiB), 1, -117},
      {"2 GiB PDF reads negative", File("huge.pdf", 2147483648LL), 1, -105},
      {"2 MiB text", File("two.txt", 2 * kMiB), 1, 0},
      {"2 MiB + 1 text", File("over.txt", 2 * kMiB + 1), 1, -117},
      {"PDF render 6", File("r6.pdf", 10), 6, -120},
      {"image render 4", File("r4.png", 10), 4, -120},
      {"render 0", File("r0.pdf", 10), 0, -120},
      {"presentation render 6", File("deck.pptx", 10), 6, 0},
  };
  for (const Case& c : cases) {
    ConvertTask task;
    EXPECT_EQ(PrepareConvertTask(c.path, c.render, DefaultLimits, false, &task),
              c.code)
        << c.name;
  }
}

TEST_F(UploadCheckTest, FillsTheTask) {
  const std::string path = File("deck.pptx", 1);  // holds "%"
  ConvertTask task;
  ASSERT_EQ(PrepareConvertTask(path, 6, DefaultLimits, true, &task), 0);
  EXPECT_EQ(task.file_type, 1);
  EXPECT_EQ(task.file_size, 1);
  EXPECT_EQ(task.expect_file_type, 512);
  // The digest of the single byte "%", which is the whole file.
  EXPECT_EQ(task.file_hash, "0bcef9c45bd8a48eda1b26eb0c61c869");  // md5sum
  EXPECT_EQ(task.file_path, path);
  EXPECT_EQ(task.file_name, "deck.pptx");
  EXPECT_TRUE(task.high_definition);
}

}  // namespace
}  // namespace MIVO
