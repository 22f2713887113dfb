/*
 * Runs the delivered-file check over a table of small files written to the test's own folder. Each
 * row pairs the bytes on disk with a check and the expected answer, so that matching, swapped,
 * unencrypted, foreign and missing content all pass through the same loop.
 */
#include "docs/content/mivo_downloaded_file_check.h"

#include <gtest/gtest.h>

#include <string>

#include "docs/content/mivo_content_testing.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

class DeliveredFileCheckTest : public mivo::testing::FileTest {
 protected:
  // `head`, then filler up to `size` bytes.
  static std::string Filled(const std::string& head, size_t size) {
    // The filler depends only on the position, so every run gets the same bytes; a head already
    // longer than `size` is returned uncut.
    std::string bytes = head;
    for (size_t i = head.size(); i < size; ++i) {
      bytes.push_back(static_cast<char>(i * 7 + 3));
    }
    return bytes;
  }
};

// Each kind is judged by its decrypted head alone, whatever size the
// service stated; the rows that pass are the files as the service delivers
// them.
TEST_F(DeliveredFileCheckTest, AFileIsJudgedByTheHeadOfItsKind) {
  const MivoFileCrypt crypt;
  // The PNG signature is 8 bytes, and the filler starts at index 8 with the value 59.
  const std::string png = Filled(std::string("\x89PNG\r\n\x1a\n", 8), 3000);
  const std::string pdf = Filled("%PDF-1.4\n", 3000) + "\n%%EOF\n";
  // At 26 bytes, this is refused by its size alone whenever the encrypted head is longer than
  // that.
  const std::string errorPage = "this is no stored document";
  const struct {
    const char* name;
    std::string bytes;  // on disk; none: the file is missing
    DeliveredFileCheck check;
    bool passes;
  } rows[] = {
      {"image", testing::EncryptHead(png, 1024),
       DeliveredFileCheck::Image(crypt), true},
      {"image of the stated size", testing::EncryptHead(png, 1024),
       DeliveredFileCheck::Image(crypt, png.size()), true},
      {"image of another size than stated", testing::EncryptHead(png, 1024),
       DeliveredFileCheck::Image(crypt, png.size() + 1), true},
      {"image head under no key", png, DeliveredFileCheck::Image(crypt),
       false},
      {"error page as image", errorPage, DeliveredFileCheck::Image(crypt),
       false},
      {"page file as image", testing::EncryptHead(pdf, 1024),
       DeliveredFileCheck::Image(crypt), false},
      {"page file", testing::EncryptHead(pdf, 1024),
       DeliveredFileCheck::PdfPage(crypt), true},
      {"image as page file", testing::EncryptHead(png, 1024),
       DeliveredFileCheck::PdfPage(crypt), false},
      {"error page as page file", errorPage,
       DeliveredFileCheck::PdfPage(crypt), false},
      {"missing image", "", DeliveredFileCheck::Image(crypt), false},
      {"unchecked", errorPage, DeliveredFileCheck(), true},
      {"missing unchecked", "", DeliveredFileCheck(), true},
  };
  // A path of its own for each row keeps a missing-file row from finding what an earlier row
  // wrote.
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Path("file" + std::to_string(n++));
    // With nothing written the open fails: the image row then gets kCannotTell, which counts as
    // false, while the unchecked row passes without an open.
    if (!row.bytes.empty()) WriteFile(path, row.bytes);
    EXPECT_EQ(IsDeliveredFileAsExpected(path, row.check), row.passes);
  }
}

}  // namespace
}  // namespace MIVO
