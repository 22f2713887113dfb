#include "docs/content/mivo_pdf_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "docs/content/mivo_page_cache_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf.h"
#include "testing/mivo_unreadable_now_testing.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

struct Rect {
  int32_t left, top, right, bottom;
  bool operator==(const Rect& o) const {
    return left == o.left && top == o.top && right == o.right &&
           bottom == o.bottom;
  }
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "{" << r.left << "," << r.top << "," << r.right << ","
             << r.bottom << "}";
}

std::vector<Rect> Rects(const std::map<int32_t, VirtualPage>& pages) {
  std::vector<Rect> rects;
  for (const auto& entry : pages) {
    const VirtualPageHead& h = entry.second.head;
    rects.push_back({h.left, h.top, h.right, h.bottom});
  }
  return rects;
}

TEST(VirtualPageSplitTest, StripsFollowTheThreshold) {
  struct Case {
    u32 width, height, threshold;
    std::vector<Rect> strips;
    int32_t axis;
  } cases[] = {
      {1280, 720, 537600, {{0, 0, 640, 720}, {640, 0, 1280, 720}}, 1},
      {1280, 720, 2150400, {{0, 0, 1280, 720}}, 1},
      {640, 1680, 537600, {{0, 0, 640, 840}, {0, 840, 640, 1680}}, 0},
      {640, 1681, 537600,
       {{0, 0, 640, 561}, {0, 561, 640, 1121}, {0, 1121, 640, 1681}}, 0},
      {500, 500, 537600, {{0, 0, 500, 500}}, 0},  // square: stacked
      // Degenerate pages have no strips.
      {0, 720, 537600, {}, 0},
      {1280, 0, 537600, {}, 0},
      {1280, 720, 0, {}, 0},
      {200, 300, 100, {}, 0},  // shorter side above the threshold
      {1, 300, 1, {}, 0},      // 300 strips: more than a page may have
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " / " << c.threshold);
    std::map<int32_t, VirtualPage> pages;
    const u32 count = VirtualPageSplit(7, c.width, c.height, 4, c.threshold,
                                       "f.pdf", {"u"}, 2, pages);
    EXPECT_EQ(c.strips.size(), count);
    EXPECT_EQ(c.strips, Rects(pages));
    int32_t number = 5;  // numbering continues after the 4 earlier strips
    for (const auto& entry : pages) {
      EXPECT_EQ(number, entry.first);
      EXPECT_EQ(number++, entry.second.head.virtual_page);
      EXPECT_EQ(7, entry.second.head.real_page);
      EXPECT_EQ(2, entry.second.head.page_index);
      EXPECT_EQ(c.axis, entry.second.head.split_axis);
      EXPECT_EQ(static_cast<int32_t>(c.width), entry.second.page_width);
      EXPECT_EQ("f.pdf", entry.second.file_name);
    }
  }
}

PdfPage Page(int32_t number, int32_t width, int32_t height,
             const std::string& file = "p.pdf") {
  PdfPage page;
  page.page_num = number;
  page.width = width;
  page.height = height;
  page.file_name = file;
  page.file_urls = {"https://127.0.0.1:1/" + file};
  return page;
}

TEST(MivoPdfTest, SplitSizeIsFittedToTheWidestPageUnlessKept) {
  struct Case {
    int32_t type;
    u32 display;
    u32 threshold;
    std::vector<Rect> strips;
  } cases[] = {
      {8, 0, 1280 * 1680, {{0, 0, 1280, 720}}},
      {kDocsTypeSpreadsheet, 0, 537600, {{0, 0, 640, 720}, {640, 0, 1280, 720}}},
      {8, 1, 537600, {{0, 0, 640, 720}, {640, 0, 1280, 720}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << "/" << c.display);
    MivoPdf pdf("h", "doc", c.type, 1, {Page(1, 1280, 720)}, 640, 840,
                c.display);
    EXPECT_TRUE(pdf.valid());
    EXPECT_EQ(c.threshold, pdf.split_threshold());
    EXPECT_EQ(c.type != kDocsTypeSpreadsheet && c.display == 0,
              pdf.split_fitted());
    std::vector<VirtualPageHead> heads;
    ASSERT_TRUE(pdf.GetVirtualPages(&heads));
    std::vector<Rect> rects;
    for (const VirtualPageHead& h : heads) {
      rects.push_back({h.left, h.top, h.right, h.bottom});
    }
    EXPECT_EQ(c.strips, rects);
  }
}

TEST(MivoPdfTest, PageFilesRunsAndVirtualNumbersAcrossPages) {
  MivoPdf pdf("h", "doc", kDocsTypeSpreadsheet, 1,
              {Page(1, 1280, 720, "a"), Page(2, 1280, 720, "a"),
               Page(3, 1280, 720, "b")},
              640, 840, 0);
  std::vector<VirtualPageHead> heads;
  pdf.GetVirtualPages(&heads);
  ASSERT_EQ(6u, heads.size());
  const int32_t realPages[] = {1, 1, 2, 2, 3, 3};
  const int32_t indexes[] = {0, 0, 1, 1, 0, 0};
  for (size_t i = 0; i < heads.size(); ++i) {
    EXPECT_EQ(static_cast<int32_t>(i + 1), heads[i].virtual_page);
    EXPECT_EQ(realPages[i], heads[i].real_page);
    EXPECT_EQ(indexes[i], heads[i].page_index);
  }
  const std::list<std::pair<int32_t, std::string>> pending = {{1, "a"},
                                                              {3, "b"}};
  EXPECT_EQ(pending, pdf.pending_files());

  VirtualPageHead head;
  std::string file;
  std::vector<std::string> urls;
  ASSERT_TRUE(pdf.GetVirtualPage(6, &head, &file, &urls));
  EXPECT_EQ("b", file);
  EXPECT_EQ(std::vector<std::string>{"https://127.0.0.1:1/b"}, urls);
  EXPECT_FALSE(pdf.GetVirtualPage(7, &head, &file, &urls));
  EXPECT_FALSE(pdf.GetVirtualPage(0, &head, &file, &urls));
}

TEST(MivoPdfTest, DocumentsWithAPageThatCannotBeCutAreNotValid) {
  EXPECT_FALSE(MivoPdf("h", "d", 8, 1, {Page(1, 0, 0)}, 640, 840, 0).valid());
  EXPECT_FALSE(
      MivoPdf("h", "d", 8, 1, {Page(1, 100, 100), Page(2, 0, 50)}, 640, 840, 1)
          .valid());
  EXPECT_FALSE(MivoPdf("h", "d", 8, 1, {Page(1, 100, 100)}, 0, 840, 1).valid());
  EXPECT_TRUE(MivoPdf("h", "d", 8, 1, {Page(1, 100, 100)}, 640, 840, 0).valid());
}

// Sizes come from the service, and the threshold is fitted to the widest
// page: a page one unit wide gives a threshold of 1 x 1 and would be cut
// into one strip per unit of height. Strips are bounded per page and per
// document, and a document past a bound keeps none.
TEST(MivoPdfTest, DocumentsNeedingTooManyStripsAreRefused) {
  const PdfPage tallest = Page(1, 1280, 1680 * 256);  // 256 strips
  struct Case {
    const char* name;
    std::vector<PdfPage> pages;
    bool valid;
  } cases[] = {
      {"one unit wide", {Page(1, 1, 20000)}, false},
      {"one unit wide, highest", {Page(1, 1, 2147483647)}, false},
      {"256 strips", {tallest}, true},
      {"257 strips", {Page(1, 1280, 1680 * 256 + 1)}, false},
      {"65792 strips in all", std::vector<PdfPage>(257, tallest), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MivoPdf pdf("h", "d", 8, 1, c.pages, 640, 840, 0);
    EXPECT_EQ(c.valid, pdf.valid());
    std::vector<VirtualPageHead> heads;
    pdf.GetVirtualPages(&heads);
    EXPECT_EQ(c.valid ? 256u : 0u, heads.size());
  }
}

class MivoPdfRenderTest : public testing::PageCacheTest {
 protected:
  void PutPageFile(const std::string& name, const std::string& pdf) {
    PutCachedPageFile("h", name, pdf);
  }
  // A page file of one blue page of `width` x `height`.
  static std::string BluePdf(double width, double height) {
    mivo_testing::TestPdfPage page;
    page.width = width;
    page.height = height;
    page.shapes = {mivo_testing::MakeRect(0, 0, width, height, {0, 0, 255})};
    return mivo_testing::MakeTestPdf({page}, nullptr, 2048);
  }
};

TEST_F(MivoPdfRenderTest, OversizedStripsShrinkToTheSlotAndFailedOpensStick) {
  PutPageFile("p.pdf", BluePdf(100, 50));
  MivoPdf pdf("h", "doc", 8, 1, {Page(1, 100, 50), Page(2, 100, 50, "bad.pdf")},
              640, 840, 1);
  std::vector<unsigned char> slot(100 * 50 * 4);
  unsigned char* pixels = slot.data();
  int32_t width = 0, height = 0;
  // Half the bytes the strip needs: both sides shrink by sqrt(1/2).
  EXPECT_EQ(1, pdf.RenderVirtualPage(1, 1.0f, 100 * 50 * 2, &pixels, &width,
                                     &height));
  EXPECT_EQ(70, width);
  EXPECT_EQ(35, height);
  EXPECT_LE(width * height * 4, 100 * 50 * 2);
  EXPECT_EQ(255, slot[0]);  // blue, BGRA

  // bad.pdf is not in the cache: the open fails once and is not retried.
  EXPECT_EQ(0, pdf.RenderVirtualPage(2, 1.0f, 100 * 50 * 4, &pixels, &width,
                                     &height));
  EXPECT_EQ(nullptr, pdf.CheckPdfHandler("bad.pdf"));
  PutPageFile("bad.pdf", BluePdf(100, 50));
  EXPECT_EQ(0, pdf.RenderVirtualPage(2, 1.0f, 100 * 50 * 4, &pixels, &width,
                                     &height));
  EXPECT_NE(nullptr, pdf.CheckPdfHandler("p.pdf"));
  // A real page number the document does not have opens nothing.
  EXPECT_EQ(nullptr, pdf.GetPdfHandler("other.pdf", 3));
}

// Near the slot size the float shrink alone can leave a bitmap a byte or
// more above its slot; the size handed out always fits. The page file is
// missing here: the size is given before rendering whatever the outcome.
TEST_F(MivoPdfRenderTest, ShrunkBitmapsNeverPassTheirSlot) {
  const struct {
    int32_t width, height;
    u32 less;  // slot bytes below what the strip needs
  } cases[] = {{2029, 2068, 1}, {2032, 2065, 1}, {2031, 2070, 1},
               {100, 50, 10000}, {1000, 1000, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "-"
                                      << c.less);
    MivoPdf pdf("h", "doc", 8, 1, {Page(1, c.width, c.height, "none.pdf")},
                4000, 4000, 1);
    const u32 slotSize = static_cast<u32>(c.width) * c.height * 4 - c.less;
    unsigned char* pixels = nullptr;
    int32_t width = 0, height = 0;
    pdf.RenderVirtualPage(1, 1.0f, slotSize, &pixels, &width, &height);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    EXPECT_LE(u64(width) * u64(height) * 4, slotSize);
  }
}

// A strip at a rate whose page size leaves the int32 range is refused as
// too large; its size is never wrapped into one the handler would draw.
// 100 x 50 in two strips {0..50} and {50..100}: at 3e7 the right edge of
// the second passes 2^31 while its left edge does not.
TEST_F(MivoPdfRenderTest, RatesBeyondTheIntRangeAreRefusedNotWrapped) {
  PutPageFile("p.pdf", BluePdf(100, 50));
  MivoPdf pdf("h", "doc", 8, 1, {Page(1, 100, 50)}, 50, 50, 1);
  std::vector<VirtualPageHead> heads;
  pdf.GetVirtualPages(&heads);
  ASSERT_EQ(2u, heads.size());
  const struct {
    int32_t virtual_page;
    float rate;
    int32_t result;
  } cases[] = {
      {2, 500.0f, 1},   // page drawn 50000 wide: the largest side allowed
      {2, 501.0f, 0},   // 50100 wide
      {2, 3e7f, 0},     // right edge beyond 2^31, left edge not
      {1, 1e30f, 0},    // every edge beyond 2^31
  };
  std::vector<unsigned char> slot(64 * 64 * 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.virtual_page << " at " << c.rate);
    unsigned char* pixels = slot.data();
    int32_t width = 0, height = 0;
    EXPECT_EQ(c.result,
              pdf.RenderVirtualPage(c.virtual_page, c.rate,
                                    static_cast<u32>(slot.size()), &pixels,
                                    &width, &height));
    EXPECT_GE(width, 0);
    EXPECT_GE(height, 0);
    EXPECT_LE(u64(width) * u64(height) * 4, slot.size());
  }
}

TEST(PageUnitsTest, SidesAndScaledSidesStayInTheIntRange) {
  const struct {
    double side;
    int32_t units;
  } sides[] = {{0.0, 0},          {99.9, 99},
               {-99.9, -99},      {2147483647.5, 2147483647},
               {2147483648.0, 0}, {-2147483649.0, 0},
               {1e308, 0},        {NAN, 0},
               {INFINITY, 0}};
  for (const auto& c : sides) {
    EXPECT_EQ(c.units, PageSideUnits(c.side)) << c.side;
  }
  const struct {
    int32_t units;
    float rate;
    int32_t scaled;
  } scaled[] = {{100, 2.5f, 250},
                {100, 0.004f, 0},
                {100, -2.5f, -250},
                {100, 3e7f, INT32_MAX},
                {100, -3e7f, INT32_MIN},
                {2147483647, 1.0f, INT32_MAX},
                {100, NAN, 0},
                {100, INFINITY, INT32_MAX},
                {0, INFINITY, 0}};
  for (const auto& c : scaled) {
    EXPECT_EQ(c.scaled, ScaledUnits(c.units, c.rate))
        << c.units << " x " << c.rate;
  }
}

// A page file that cannot be opened goes only for what its bytes are: a
// head that decrypts to no PDF, or bytes pdfium refuses. One that cannot be
// opened now stays, and is drawn once it can be.
TEST_F(MivoPdfRenderTest, OnlyAPageFileWhoseBytesAreBadIsRemoved) {
  const std::string whole = BluePdf(100, 50);
  // A PDF header, then no document pdfium can load.
  std::string refused = "%PDF-1.4\n";
  while (refused.size() < 3000) refused += "not a document at all ";
  enum Now { kReadable, kUnreadableNow };
  const struct {
    const char* name;
    std::string bytes;  // the page file, its head encrypted as served
    Now now;
    bool removed;
  } rows[] = {
      {"whole page file (control)", testing::EncryptHead(whole, 1024),
       kReadable, false},
      {"whole page file, cannot be opened now",
       testing::EncryptHead(whole, 1024), kUnreadableNow, false},
      {"head no PDF, cannot be opened now", std::string(3000, 'x'),
       kUnreadableNow, false},
      {"head no PDF", std::string(3000, 'x'), kReadable, true},
      {"head encrypted under no key", whole, kReadable, true},
      {"bytes pdfium refuses", testing::EncryptHead(refused, 1024),
       kReadable, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "bad" + std::to_string(n++) + ".pdf";
    MivoPdf pdf("h", "doc", 8, 1, {Page(1, 100, 50, file)}, 640, 840, 1);
    const std::string path = GetLocalFilePath("h", file);
    WriteFile(path, row.bytes);
    bool removed;
    {
      std::unique_ptr<mivo_testing::UnreadableNow> unreadable;
      if (row.now == kUnreadableNow) {
        unreadable.reset(new mivo_testing::UnreadableNow(path));
        ASSERT_TRUE(unreadable->taken());
      }
      removed = pdf.DiscardUnreadablePageFile(file, 1);
    }
    EXPECT_EQ(removed, row.removed);
    EXPECT_EQ(IsRegularFile(path), !row.removed);
    if (row.bytes == testing::EncryptHead(whole, 1024)) {
      std::vector<unsigned char> slot(100 * 50 * 4);
      unsigned char* pixels = slot.data();
      int32_t width = 0, height = 0;
      EXPECT_EQ(1, pdf.RenderVirtualPage(1, 1.0f, 100 * 50 * 4, &pixels,
                                         &width, &height));
    }
  }
}

TEST_F(MivoPdfRenderTest, DownloadedFilesLeaveThePendingListInPageOrder) {
  MivoPdf pdf("h", "doc", 8, 1,
              {Page(1, 10, 10, "a"), Page(2, 10, 10, "b"), Page(3, 10, 10, "c")},
              640, 840, 0);
  pdf.set_file_id("file-1");
  std::vector<std::string> started;
  NextPageDownload next = [&](const std::vector<std::string>& urls,
                              const std::string& name, const std::string& hash,
                              const std::string& fileId,
                              const MivoFileCrypt& crypt) {
    EXPECT_EQ("h", hash);
    EXPECT_EQ(1024, crypt.content_size);
    EXPECT_EQ("file-1", fileId);
    EXPECT_EQ(std::vector<std::string>{"https://127.0.0.1:1/" + name}, urls);
    started.push_back(name);
  };
  WriteFile(GetLocalFilePath("h", "a"), "page a");
  pdf.OnPageFileDownloaded("h", next);  // a is there: b is next
  EXPECT_EQ(std::vector<std::string>{"b"}, started);
  WriteFile(GetLocalFilePath("h", "b"), "page b");
  pdf.OnPageFileDownloaded("h", next);
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), started);
  pdf.OnPageFileDownloaded("h", next);
  EXPECT_EQ(2u, started.size());
  EXPECT_TRUE(pdf.pending_files().empty());
}

}  // namespace
}  // namespace MIVO
