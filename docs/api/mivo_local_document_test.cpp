#include "docs/api/mivo_local_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/content/mivo_page_cache_testing.h"
#include "docs/service/mivo_access_reply.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace MIVO {
namespace {

const char kHash[] = "localhash";

mivo_testing::TestPdfPage BlankPage(double width, double height) {
  mivo_testing::TestPdfPage page;
  page.width = width;
  page.height = height;
  return page;
}

class LocalDocumentTest : public testing::PageCacheTest {
 protected:
  void PutPageFile(const std::string& name,
                   const std::vector<mivo_testing::TestPdfPage>& pages) {
    PutCachedPageFile(kHash, name,
                      mivo_testing::MakeTestPdf(pages, nullptr, 2048));
  }
};

// A cached page file is read back as it lies on disk: a page box far beyond
// any page gives a side no split can cut, never a wrapped or negative one.
TEST_F(LocalDocumentTest, PageBoxesBeyondTheIntRangeGiveNoSide) {
  const struct {
    double width, height;
    int32_t side_width, side_height;
  } cases[] = {
      {200, 100, 200, 100},
      {1e12, 100, 0, 100},
      {100, 3e9, 100, 0},
      {3e9, 1e12, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    PutPageFile("p.pdf", {BlankPage(c.width, c.height)});
    std::vector<PdfPage> pages;
    ASSERT_TRUE(LoadLocalPages(kHash, {"p.pdf"}, &pages));
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(c.side_width, pages[0].width);
    EXPECT_EQ(c.side_height, pages[0].height);
  }
}

// The files' page counts size the page list: over all files of a document
// they stay within what a service reply may describe.
TEST_F(LocalDocumentTest, DocumentsOfMorePagesThanAReplyMayHoldAreRefused) {
  const size_t half = static_cast<size_t>(kMaxAccessPages) / 2;
  PutPageFile("a.pdf", std::vector<mivo_testing::TestPdfPage>(
                           half, BlankPage(10, 10)));
  PutPageFile("b.pdf", std::vector<mivo_testing::TestPdfPage>(
                           half, BlankPage(10, 10)));
  PutPageFile("c.pdf", {BlankPage(10, 10)});
  std::vector<PdfPage> pages;
  EXPECT_TRUE(LoadLocalPages(kHash, {"a.pdf", "b.pdf"}, &pages));
  EXPECT_EQ(static_cast<size_t>(kMaxAccessPages), pages.size());
  EXPECT_FALSE(LoadLocalPages(kHash, {"a.pdf", "b.pdf", "c.pdf"}, &pages));
  // A file without pages adds none: a record naming it many times over
  // would cost an open each without ever reaching the bound.
  PutPageFile("empty.pdf", {});
  EXPECT_FALSE(LoadLocalPages(kHash, {"empty.pdf", "c.pdf"}, &pages));
  EXPECT_TRUE(LoadLocalPages(kHash, {"c.pdf"}, &pages));
}

}  // namespace
}  // namespace MIVO
