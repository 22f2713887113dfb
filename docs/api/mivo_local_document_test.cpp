#include "docs/api/mivo_local_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/service/mivo_access_reply.h"

namespace MIVO {
namespace {

PdfPage MakePage(const SharedText& file, const SharedText& sheet, int head,
                 int width, int height) {
  PdfPage page;
  page.width = width;
  page.height = height;
  page.file_name = file;
  page.sheet_name = sheet;
  page.content_size = head;
  return page;
}

// Two split files, the first of two page files; heads of several sizes; a
// note with every kind of byte, a thumbnail link.
DocumentDescription Spreadsheet() {
  DocumentDescription doc;
  doc.type = 4;
  doc.file_name = "Budget 2026.xlsx";
  doc.file_hash = "H1";
  doc.split_count = 2;
  const SharedText s1 = "Sheet1", s2 = "Sheet2", a = "a", b = "b", c = "c";
  doc.pages = {MakePage(a, s1, 512, 400, 300), MakePage(a, s1, 512, 400, 300),
               MakePage(b, s1, 4096, 842, 595), MakePage(c, s2, 2048, 595, 842)};
  doc.pages[1].notes = std::string("x;1:\0\n\r", 8);
  doc.pages[3].thumbnail_url = "https://cdn1.test/t.png";
  doc.pages[3].encrypt_method = 2;
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    doc.pages[i].page_num = static_cast<int32_t>(i + 1);
  }
  return doc;
}

// Everything a load reports, and each page file's head, come back as kept.
TEST(DocumentDescriptionTest, ReadsBackAsKept) {
  const DocumentDescription kept = Spreadsheet();
  DocumentDescription read;
  ASSERT_TRUE(DecodeDescription(EncodeDescription(kept), &read));
  EXPECT_EQ(kept.type, read.type);
  EXPECT_EQ(kept.file_name, read.file_name);
  EXPECT_EQ(kept.file_hash, read.file_hash);
  EXPECT_EQ(kept.split_count, read.split_count);
  ASSERT_EQ(kept.pages.size(), read.pages.size());
  for (size_t i = 0; i < kept.pages.size(); ++i) {
    SCOPED_TRACE(i);
    const PdfPage& a = kept.pages[i];
    const PdfPage& b = read.pages[i];
    EXPECT_EQ(a.page_num, b.page_num);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.file_name.get(), b.file_name.get());
    EXPECT_EQ(a.sheet_name.get(), b.sheet_name.get());
    EXPECT_EQ(a.content_size, b.content_size);
    EXPECT_EQ(a.encrypt_method, b.encrypt_method);
    EXPECT_EQ(a.notes, b.notes);
    EXPECT_EQ(a.thumbnail_url, b.thumbnail_url);
  }
  // The description of a file id is no history record: its key is no id.
  EXPECT_NE(DescriptionKey("F"), "F");
  EXPECT_NE(DescriptionKey("F").find('\0'), std::string::npos);
}

// Anything but a whole stored form is refused, and counts stay within what
// a reply may describe.
TEST(DocumentDescriptionTest, DamagedOrOversizedFormsAreRefused) {
  const std::string good = EncodeDescription(Spreadsheet());
  DocumentDescription out;
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(DecodeDescription(good.substr(0, cut), &out)) << cut;
  }
  EXPECT_FALSE(DecodeDescription(good + "x", &out));
  std::string version = good;
  version[version.find("described 1") + 10] = '2';
  EXPECT_FALSE(DecodeDescription(version, &out));

  DocumentDescription many;
  many.type = 8;
  many.file_hash = "H";
  many.pages.assign(static_cast<size_t>(kMaxAccessPages),
                    MakePage("p", "s", 1024, 10, 10));
  ASSERT_TRUE(DecodeDescription(EncodeDescription(many), &out));
  EXPECT_EQ(static_cast<size_t>(kMaxAccessPages), out.pages.size());
  many.pages.push_back(many.pages.front());
  EXPECT_FALSE(DecodeDescription(EncodeDescription(many), &out));
  many.pages.clear();
  many.split_count = static_cast<int32_t>(kMaxAccessPages) + 1;
  EXPECT_FALSE(DecodeDescription(EncodeDescription(many), &out));
}

}  // namespace
}  // namespace MIVO
