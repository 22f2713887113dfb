#include "docs/content/mivo_pdf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docs/content/mivo_bare_render_testing.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "testing/mivo_resident_size_testing.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

using mivo_testing::MakeRect;
using mivo_testing::MakeTestPdf;
using mivo_testing::TestPdfColor;
using mivo_testing::TestPdfEncryption;
using mivo_testing::TestPdfPage;

const char kHash[] = "0123abcd";
const TestPdfColor kRed{255, 0, 0};
const TestPdfColor kBlue{0, 0, 255};
const TestPdfColor kGreen{0, 255, 0};
const TestPdfColor kBlack{0, 0, 0};

// Page 1: 200 x 100, red left half, blue right half.
// Page 2: 100 x 300, green top third, white middle, black bottom third.
std::vector<TestPdfPage> TwoPages() {
  TestPdfPage first;
  first.width = 200;
  first.height = 100;
  first.shapes = {MakeRect(0, 0, 100, 100, kRed),
                  MakeRect(100, 0, 100, 100, kBlue)};
  TestPdfPage second;
  second.width = 100;
  second.height = 300;
  second.shapes = {MakeRect(0, 0, 100, 100, kGreen),
                   MakeRect(0, 200, 100, 100, kBlack)};
  return {first, second};
}

// A width x height page filled with lines of text in the standard Helvetica
// face (built into pdfium, so no font of the machine is used), in sizes
// from 7 to 19 points, so that every cut across or along the page goes
// through glyphs. Up to 2.5 times that size the glyphs stay below 50
// pixels, which pdfium draws from its glyph bitmaps; larger text it fills
// as outlines, whose edge pixels vary by 1 or 2 levels with where the
// bitmap's origin lies on the page, seam or no seam.
std::string TextPagePdf(int width, int height) {
  static const char kWords[] = "AVWMgjy Qkfl@ ";
  std::string content;
  const int sizes[] = {7, 10, 13, 16, 19};
  double baseline = height;
  for (int line = 0; baseline > 0; ++line) {
    const int size = sizes[line % 5];
    baseline -= size * 0.9;
    std::string text;
    while (text.size() * size * 0.45 < width + 40) text += kWords;
    content += "BT /F1 " + std::to_string(size) + " Tf -" +
               std::to_string(line % 7) + " " + std::to_string(baseline) +
               " Td (" + text + ") Tj ET\n";
  }
  const std::string mediaBox =
      "[0 0 " + std::to_string(width) + " " + std::to_string(height) + "]";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox +
          " /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
          content + "\nendstream",
  };
  // The comment makes the file longer than the encrypted head.
  std::string pdf = "%PDF-1.4\n%" + std::string(1100, 'x') + "\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) +
         "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[21];
    snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

struct Bitmap {
  Bitmap(int w, int h) : width(w), height(h), bytes(size_t(w) * h * 4, 0x5A) {}
  unsigned char* data() { return bytes.data(); }
  // The four bytes of pixel (x, y) as stored.
  std::vector<int> At(int x, int y) const {
    const size_t at = (size_t(y) * width + x) * 4;
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
  }
  int width, height;
  std::vector<unsigned char> bytes;
};

// The bytes an opaque pixel of `color` is stored as.
std::vector<int> Stored(TestPdfColor color, bool rgba) {
  if (rgba) return {color.r, color.g, color.b, 255};
  return {color.b, color.g, color.r, 255};
}

class PdfTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    SetDocsCacheDirectory(Path("cache"));
    SetPdfRgbaOrderSource(nullptr);
  }
  void TearDown() override {
    SetPdfRgbaOrderSource(nullptr);
    SetDocsCacheDirectory("");
    FileTest::TearDown();
  }

  // Stores `pdf` as the service delivers it: the 1024-byte head encrypted.
  void PutPageFile(const std::string& name, const std::string& pdf) {
    ASSERT_GT(pdf.size(), 1024u);
    WriteFile(GetLocalFilePath(kHash, name), testing::EncryptHead(pdf, 1024));
  }

  std::unique_ptr<PDF> Handler(const std::string& name) {
    return std::make_unique<PDF>(name, kHash, MivoFileCrypt());
  }

  // A handler with TwoPages() opened from the cache.
  std::unique_ptr<PDF> OpenTwoPages() {
    PutPageFile("doc.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
    auto pdf = Handler("doc.pdf");
    EXPECT_EQ(kPdfOk, pdf->Init());
    return pdf;
  }
};

TEST_F(PdfTest, OpensTwoPagesAndReportsCountSizesAndPermissions) {
  PutPageFile("doc.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  auto pdf = Handler("doc.pdf");
  EXPECT_EQ(kPdfNotOpened, pdf->IsLoaded());
  ASSERT_EQ(kPdfOk, pdf->Init());
  EXPECT_TRUE(pdf->initialized());
  EXPECT_EQ(kPdfOk, pdf->IsLoaded());

  int count = 0;
  ASSERT_EQ(kPdfOk, pdf->GetPageCount(&count));
  EXPECT_EQ(2, count);
  double width = 0, height = 0;
  ASSERT_EQ(kPdfOk, pdf->GetPageSize(0, &width, &height));
  EXPECT_DOUBLE_EQ(200, width);
  EXPECT_DOUBLE_EQ(100, height);
  ASSERT_EQ(kPdfOk, pdf->GetPageSize(1, &width, &height));
  EXPECT_DOUBLE_EQ(100, width);
  EXPECT_DOUBLE_EQ(300, height);
  EXPECT_EQ(kPdfBadPageIndex, pdf->GetPageSize(2, &width, &height));
  unsigned long permissions = 0;
  ASSERT_EQ(kPdfOk, pdf->GetPermissions(&permissions));
  EXPECT_EQ(0xFFFFFFFFul, permissions);
}

TEST_F(PdfTest, RendersPagesAndAreasInBothByteOrders) {
  PutPageFile("doc.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  for (bool rgba : {false, true}) {
    SCOPED_TRACE(rgba ? "RGBA" : "BGRA");
    SetPdfRgbaOrderSource([rgba] { return rgba; });
    auto pdf = Handler("doc.pdf");
    ASSERT_EQ(kPdfOk, pdf->Init());

    // Page 1 at twice its size.
    Bitmap page(400, 200);
    unsigned char* pixels = page.data();
    ASSERT_EQ(kPdfOk, pdf->Render(&pixels, 0, 400, 200, 400, 200, 0, 0));
    EXPECT_EQ(page.data(), pixels);
    EXPECT_EQ(Stored(kRed, rgba), page.At(0, 0));
    EXPECT_EQ(Stored(kRed, rgba), page.At(199, 199));
    EXPECT_EQ(Stored(kBlue, rgba), page.At(200, 0));
    EXPECT_EQ(Stored(kBlue, rgba), page.At(399, 199));

    // Areas of page 2, drawn at 100 x 300: the black third, then the white
    // middle (a page without transparency is drawn over opaque white), then
    // a strip across the green-white border.
    struct Area {
      int start_y;
      TestPdfColor top, bottom;
    };
    const TestPdfColor kWhite{255, 255, 255};
    for (const Area& area : {Area{200, kBlack, kBlack},
                             Area{100, kWhite, kWhite},
                             Area{50, kGreen, kWhite}}) {
      SCOPED_TRACE(area.start_y);
      Bitmap strip(100, 100);
      unsigned char* stripPixels = strip.data();
      ASSERT_EQ(kPdfOk, pdf->Render(&stripPixels, 1, 100, 100, 100, 300, 0,
                                    area.start_y));
      EXPECT_EQ(Stored(area.top, rgba), strip.At(0, 0));
      EXPECT_EQ(Stored(area.top, rgba), strip.At(99, 40));
      EXPECT_EQ(Stored(area.bottom, rgba), strip.At(0, 60));
      EXPECT_EQ(Stored(area.bottom, rgba), strip.At(99, 99));
    }
  }
}

TEST_F(PdfTest, EveryPixelOfAnAreaIsDrawn) {
  auto pdf = OpenTwoPages();
  ASSERT_TRUE(pdf->initialized());
  Bitmap strip(100, 100);
  unsigned char* pixels = strip.data();
  ASSERT_EQ(kPdfOk, pdf->Render(&pixels, 1, 100, 100, 100, 300, 0, 200));
  int black = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) black += strip.At(x, y) == Stored(kBlack, false);
  }
  EXPECT_EQ(100 * 100, black);
}

TEST_F(PdfTest, FilesThatCannotBeOpenedGiveTheirCodesAndLeaveNoRecord) {
  const std::string good = MakeTestPdf(TwoPages(), nullptr, 2048);
  PutPageFile("damaged.pdf", std::string(1500, 'x') + good.substr(1500, 200));
  TestPdfEncryption locked;
  locked.user_password = "secret";
  PutPageFile("locked.pdf", MakeTestPdf(TwoPages(), &locked, 2048));
  WriteFile(GetLocalFilePath(kHash, "plain.bin"), std::string(900, 'q'));

  struct Case {
    const char* name;
    u32 result;
  } cases[] = {
      {"missing.pdf", kPdfUnreadable},
      {"plain.bin", kPdfUnreadable},  // shorter than its encrypted head
      {"damaged.pdf", kPdfLoadFailed},
      {"locked.pdf", kPdfLoadFailed},
      {"", kPdfNoFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pdf = Handler(c.name);
    EXPECT_EQ(c.result, pdf->Init());
    EXPECT_FALSE(pdf->initialized());
    EXPECT_EQ(kPdfNotOpened, pdf->IsLoaded());
    EXPECT_FALSE(IsPdfLibraryRunning());
    unsigned char byte = 0;
    unsigned char* pixels = &byte;
    EXPECT_EQ(kPdfNotOpened, pdf->Render(&pixels, 0, 1, 1, 1, 1, 0, 0));
  }
}

TEST_F(PdfTest, RestrictedPermissionsOfAnEncryptedFileAreReported) {
  TestPdfEncryption restricted;
  restricted.owner_password = "owner";
  restricted.permissions = -8;  // everything but printing
  PutPageFile("doc.pdf", MakeTestPdf(TwoPages(), &restricted, 2048));
  auto pdf = Handler("doc.pdf");
  ASSERT_EQ(kPdfOk, pdf->Init());
  unsigned long permissions = 0;
  ASSERT_EQ(kPdfOk, pdf->GetPermissions(&permissions));
  EXPECT_EQ(0u, permissions & 4u);  // print
  EXPECT_NE(0u, permissions & 16u);  // copy
  // The content streams were decrypted: the page draws as usual.
  Bitmap page(200, 100);
  unsigned char* pixels = page.data();
  ASSERT_EQ(kPdfOk, pdf->Render(&pixels, 0, 200, 100, 200, 100, 0, 0));
  EXPECT_EQ(Stored(kRed, false), page.At(50, 50));
}

TEST_F(PdfTest, RenderArgumentsOutsideTheirLimits) {
  auto pdf = OpenTwoPages();
  ASSERT_TRUE(pdf->initialized());
  Bitmap bitmap(10, 10);
  struct Case {
    int page, pw, ph;
    u32 result;
    bool pixels_cleared;
  } cases[] = {
      {0, 50001, 10, kPdfPageTooLarge, true},
      {0, 10, 50001, kPdfPageTooLarge, true},
      {-1, 10, 10, kPdfBadPageIndex, false},
      {2, 10, 10, kPdfBadPageIndex, false},
      {0, 50000, 10, kPdfOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.page << " " << c.pw << "x" << c.ph);
    unsigned char* pixels = bitmap.data();
    EXPECT_EQ(c.result, pdf->Render(&pixels, c.page, 10, 10, c.pw, c.ph, 0, 0));
    EXPECT_EQ(c.pixels_cleared ? nullptr : bitmap.data(), pixels);
  }
  // The page stays usable after each refusal.
  unsigned char* pixels = bitmap.data();
  EXPECT_EQ(kPdfOk, pdf->Render(&pixels, 0, 10, 10, 200, 100, 0, 0));
  EXPECT_EQ(Stored(kRed, false), bitmap.At(5, 5));
}

TEST_F(PdfTest, NullPixelsGiveNoPixelsAndKeepThePage) {
  auto pdf = OpenTwoPages();
  ASSERT_TRUE(pdf->initialized());
  unsigned char* none = nullptr;
  EXPECT_EQ(kPdfNoPixels, pdf->Render(&none, 0, 20, 10, 20, 10, 0, 0));
  EXPECT_EQ(kPdfNoPixels, pdf->Render(nullptr, 0, 20, 10, 20, 10, 0, 0));
  Bitmap bitmap(20, 10);
  unsigned char* pixels = bitmap.data();
  EXPECT_EQ(kPdfOk, pdf->Render(&pixels, 0, 20, 10, 20, 10, 0, 0));
  EXPECT_EQ(Stored(kBlue, false), bitmap.At(15, 5));
}

// A render without pixels to draw into costs no bitmap of the caller's
// size: 8192 x 8192 would be 256 MiB of pdfium's own.
TEST_F(PdfTest, NullPixelsAllocateNoBitmapOfTheCallersSize) {
  auto pdf = OpenTwoPages();
  ASSERT_TRUE(pdf->initialized());
  mivo_testing::ResetPeakRss();
  const long before = mivo_testing::StatusKib("VmHWM");
  ASSERT_GT(before, 0);
  EXPECT_EQ(kPdfNoPixels, pdf->Render(nullptr, 0, 8192, 8192, 200, 100, 0, 0));
  const long grown = mivo_testing::StatusKib("VmHWM") - before;
  EXPECT_LT(grown, 64 * 1024) << grown << " KiB";
}

// A page is parsed once for all its renders (strips of a tall page, the
// same request again), and only one page stays loaded in the process.
TEST_F(PdfTest, RenderedPageStaysLoadedUntilAnotherPageIsRendered) {
  PutPageFile("a.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  PutPageFile("b.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  auto a = Handler("a.pdf");
  auto b = Handler("b.pdf");
  ASSERT_EQ(kPdfOk, a->Init());
  ASSERT_EQ(kPdfOk, b->Init());
  EXPECT_EQ(0u, LoadedPdfPageCount());
  const struct {
    PDF* handler;
    int page;
    TestPdfColor colour;  // at (5, 5) of the page drawn at its own size
  } renders[] = {{a.get(), 0, kRed},   {a.get(), 0, kRed},
                 {a.get(), 1, kGreen}, {b.get(), 0, kRed},
                 {b.get(), 1, kGreen}, {a.get(), 1, kGreen}};
  for (const auto& render : renders) {
    Bitmap bitmap(20, 20);
    unsigned char* pixels = bitmap.data();
    ASSERT_EQ(kPdfOk, render.handler->Render(&pixels, render.page, 20, 20,
                                             render.page == 0 ? 200 : 100,
                                             render.page == 0 ? 100 : 300, 0,
                                             0));
    EXPECT_EQ(Stored(render.colour, false), bitmap.At(5, 5));
    EXPECT_EQ(1u, LoadedPdfPageCount()) << "page " << render.page;
  }
  a.reset();
  EXPECT_EQ(0u, LoadedPdfPageCount());
}

// The kept page is closed before another page is parsed, not after it is
// drawn: the new page's objects take the memory the old one's leave. A
// render without pixels parses its page and draws nothing, which shows it.
TEST_F(PdfTest, TheKeptPageIsClosedBeforeAnotherPageIsParsed) {
  PutPageFile("a.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  PutPageFile("b.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  auto a = Handler("a.pdf");
  auto b = Handler("b.pdf");
  ASSERT_EQ(kPdfOk, a->Init());
  ASSERT_EQ(kPdfOk, b->Init());
  Bitmap bitmap(20, 20);
  unsigned char* pixels = bitmap.data();
  ASSERT_EQ(kPdfOk, a->Render(&pixels, 0, 20, 20, 200, 100, 0, 0));
  ASSERT_EQ(1u, LoadedPdfPageCount());
  EXPECT_EQ(kPdfNoPixels, a->Render(nullptr, 1, 20, 20, 100, 300, 0, 0));
  EXPECT_EQ(1u, LoadedPdfPageCount()) << "another page of the same file";
  EXPECT_EQ(kPdfNoPixels, b->Render(nullptr, 0, 20, 20, 200, 100, 0, 0));
  EXPECT_EQ(1u, LoadedPdfPageCount()) << "a page of another file";
}

TEST_F(PdfTest, LibraryStartsWithTheFirstRecordAndStopsWithTheLast) {
  PutPageFile("a.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  PutPageFile("b.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  const u64 starts = PdfLibraryStartCount();
  auto a = Handler("a.pdf");
  auto b = Handler("b.pdf");
  ASSERT_EQ(kPdfOk, a->Init());
  ASSERT_EQ(kPdfOk, b->Init());
  EXPECT_EQ(starts + 1, PdfLibraryStartCount());
  a.reset();
  EXPECT_TRUE(IsPdfLibraryRunning());
  EXPECT_EQ(kPdfOk, b->IsLoaded());
  b.reset();
  EXPECT_FALSE(IsPdfLibraryRunning());

  // A failed first open leaves the library stopped; the next open starts it.
  auto missing = Handler("missing.pdf");
  EXPECT_EQ(kPdfUnreadable, missing->Init());
  auto again = Handler("a.pdf");
  ASSERT_EQ(kPdfOk, again->Init());
  EXPECT_EQ(starts + 2, PdfLibraryStartCount());
}

TEST_F(PdfTest, HandlersOfOneKeyShareTheirRecord) {
  PutPageFile("doc.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  auto first = Handler("doc.pdf");
  auto second = Handler("doc.pdf");
  ASSERT_EQ(kPdfOk, first->Init());
  EXPECT_EQ(kPdfOk, second->IsLoaded());
  // A page left loaded by a failed render, then the record re-opened with
  // other bytes: the old page is closed with the old document.
  EXPECT_EQ(kPdfNoPixels, first->Render(nullptr, 0, 20, 10, 20, 10, 0, 0));
  TestPdfPage single;
  single.width = single.height = 10;
  ASSERT_EQ(kPdfOk, second->Open(testing::ContentOf(MakeTestPdf({single}))));
  int count = 0;
  ASSERT_EQ(kPdfOk, first->GetPageCount(&count));
  EXPECT_EQ(1, count);
  // Destroying either handler closes the shared record.
  second.reset();
  EXPECT_EQ(kPdfNotOpened, first->IsLoaded());
  EXPECT_FALSE(IsPdfLibraryRunning());
}

// Records are told apart by hash and name both: page files of two
// documents whose hash and name run together into the same text are two
// records, each drawing its own file, with or without a "/" in either part.
TEST_F(PdfTest, HashAndNameThatRunTogetherAlikeAreTwoRecords) {
  const struct {
    const char* first_hash;
    const char* first_name;
    const char* second_hash;
    const char* second_name;
  } cases[] = {{"ab", "c.pdf", "a", "bc.pdf"},
               {"a/b", "c.pdf", "a", "b/c.pdf"},
               {"a", "/bc.pdf", "a/", "bc.pdf"}};
  TestPdfPage red, blue;
  red.width = blue.width = 20;
  red.height = blue.height = 10;
  red.shapes = {MakeRect(0, 0, 20, 10, kRed)};
  blue.shapes = {MakeRect(0, 0, 20, 10, kBlue)};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first_hash) + " + " + c.first_name);
    PDF first(c.first_name, c.first_hash, MivoFileCrypt());
    auto second =
        std::make_unique<PDF>(c.second_name, c.second_hash, MivoFileCrypt());
    ASSERT_EQ(kPdfOk, first.Open(testing::ContentOf(MakeTestPdf({red}))));
    ASSERT_EQ(kPdfOk, second->Open(testing::ContentOf(MakeTestPdf({blue}))));
    Bitmap page(20, 10);
    unsigned char* pixels = page.data();
    ASSERT_EQ(kPdfOk, first.Render(&pixels, 0, 20, 10, 20, 10, 0, 0));
    EXPECT_EQ(Stored(kRed, false), page.At(5, 5));
    ASSERT_EQ(kPdfOk, second->Render(&pixels, 0, 20, 10, 20, 10, 0, 0));
    EXPECT_EQ(Stored(kBlue, false), page.At(5, 5));
    // Closing one leaves the other open, and drawing its own file.
    second.reset();
    EXPECT_EQ(kPdfOk, first.IsLoaded());
    ASSERT_EQ(kPdfOk, first.Render(&pixels, 0, 20, 10, 20, 10, 0, 0));
    EXPECT_EQ(Stored(kRed, false), page.At(5, 5));
  }
}

// An open page file is read from memory taken at the open: the file on
// disk rewritten in place behind the library (truncated, or overwritten
// as a copy over it does) changes nothing of what is drawn, and faults
// nothing.
TEST_F(PdfTest, FileChangedInPlaceAfterTheOpenDrawsAsOpened) {
  struct Change {
    const char* name;
    bool truncate;  // else the same length of other bytes
  };
  for (const Change& change : {Change{"truncated", true},
                               Change{"overwritten", false}}) {
    SCOPED_TRACE(change.name);
    // Padded, so that the pages' objects lie far past the encrypted head.
    const std::string pdf = MakeTestPdf(TwoPages(), nullptr, 256 * 1024);
    PutPageFile("doc.pdf", pdf);
    auto handler = Handler("doc.pdf");
    ASSERT_EQ(kPdfOk, handler->Init());
    const std::string path = GetLocalFilePath(kHash, "doc.pdf");
    const int file = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(file, 0);
    if (!change.truncate) {
      const std::string other(pdf.size(), ' ');
      ASSERT_EQ(static_cast<ssize_t>(other.size()),
                write(file, other.data(), other.size()));
    }
    close(file);

    Bitmap strip(100, 100);
    unsigned char* pixels = strip.data();
    ASSERT_EQ(kPdfOk, handler->Render(&pixels, 1, 100, 100, 100, 300, 0, 200));
    EXPECT_EQ(Stored(kBlack, false), strip.At(50, 50));
    Bitmap page(200, 100);
    pixels = page.data();
    ASSERT_EQ(kPdfOk, handler->Render(&pixels, 0, 200, 100, 200, 100, 0, 0));
    EXPECT_EQ(Stored(kRed, false), page.At(10, 50));
    EXPECT_EQ(Stored(kBlue, false), page.At(190, 50));
  }
}

// The availability path: documents whose first object is a linearization
// dictionary are opened through pdfium's availability provider.
TEST_F(PdfTest, LinearizedFilesOpenThroughTheAvailabilityProvider) {
  // Keeps pdfium started while PdfDocument is used on its own.
  PutPageFile("keep.pdf", MakeTestPdf(TwoPages(), nullptr, 2048));
  auto keep = Handler("keep.pdf");
  ASSERT_EQ(kPdfOk, keep->Init());

  const std::string linearized = MakeTestPdf(TwoPages(), nullptr, 0, true);
  PdfDocument document(FPDF_ANNOT);
  ASSERT_EQ(kPdfOk, document.RenderPdf(testing::ContentOf(linearized)));
  EXPECT_TRUE(document.linearized());
  EXPECT_EQ(2, document.page_count());
  Bitmap strip(100, 100);
  unsigned char* pixels = strip.data();
  PdfPageArea area;
  area.page_index = 1;
  area.page_width = 100;
  area.page_height = 300;
  area.start_y = 200;
  ASSERT_EQ(kPdfOk, document.GetPdfPage(&pixels, 100, 100, area));
  EXPECT_EQ(Stored(kBlack, false), strip.At(50, 50));
  EXPECT_EQ(2, document.last_page());

  // The same header over a body without cross-reference data: the open
  // fails with a code instead of polling for ever.
  std::string broken = linearized;
  broken.replace(broken.rfind("xref"), 4, "XXXX");
  broken.replace(broken.find("1 0 obj"), 7, "1 0 xxx");
  PdfDocument damaged(FPDF_ANNOT);
  const u32 result = damaged.RenderPdf(testing::ContentOf(broken));
  EXPECT_TRUE(result == kPdfDataNotAvail || result == kPdfLoadFailed)
      << result;
  EXPECT_EQ(kPdfNotOpened, damaged.GetPdfPage(&pixels, 100, 100, area));
}

// Areas cut side by side, or stacked, from a page of text join into the page
// as pdfium draws it whole, although the cuts go through glyphs.
TEST_F(PdfTest, AreasCutFromAPageJoinIntoThePageDrawnWhole) {
  const int kWidth = 1200, kHeight = 300;
  const std::string file = TextPagePdf(kWidth, kHeight);
  PutPageFile("text.pdf", file);
  auto pdf = Handler("text.pdf");
  ASSERT_EQ(kPdfOk, pdf->Init());
  struct Case {
    float rate;
    bool side_by_side;
  } cases[] = {{0.8f, true},  {1.0f, true},  {2.5f, true},
               {0.8f, false}, {1.0f, false}, {2.5f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.rate << (c.side_by_side ? " side by side" : " stacked"));
    const int pw = int(kWidth * c.rate), ph = int(kHeight * c.rate);
    // Cuts in page units, scaled as virtual pages are.
    const std::vector<int> cuts = c.side_by_side
                                      ? std::vector<int>{0, 397, 803, kWidth}
                                      : std::vector<int>{0, 101, 203, kHeight};
    Bitmap joined(pw, ph);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const int from = int(cuts[i] * c.rate), to = int(cuts[i + 1] * c.rate);
      const int x = c.side_by_side ? from : 0, y = c.side_by_side ? 0 : from;
      const int bw = c.side_by_side ? to - from : pw;
      const int bh = c.side_by_side ? ph : to - from;
      Bitmap strip(bw, bh);
      unsigned char* pixels = strip.data();
      ASSERT_EQ(kPdfOk, pdf->Render(&pixels, 0, bw, bh, pw, ph, x, y));
      for (int row = 0; row < bh; ++row) {
        memcpy(&joined.bytes[(size_t(y + row) * pw + x) * 4],
               &strip.bytes[size_t(row) * bw * 4], size_t(bw) * 4);
      }
    }
    const std::string whole = testing::BareRender(file, 0, pw, ph);
    ASSERT_EQ(joined.bytes.size(), whole.size());
    size_t differing = 0;
    int largest = 0;
    for (size_t at = 0; at < whole.size(); ++at) {
      const int difference =
          std::abs(int(joined.bytes[at]) - int((unsigned char)whole[at]));
      differing += difference != 0;
      largest = std::max(largest, difference);
    }
    EXPECT_EQ(0u, differing) << "largest difference " << largest;
  }
}

// Strips of one page, side by side, drawn through `pdf` at pw x ph and
// joined again; `cuts` are the strips' edges in pixels.
Bitmap DrawStrips(PDF* pdf, int pw, int ph, const std::vector<int>& cuts) {
  Bitmap joined(pw, ph);
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const int x = cuts[i], bw = cuts[i + 1] - cuts[i];
    Bitmap strip(bw, ph);
    unsigned char* pixels = strip.data();
    EXPECT_EQ(kPdfOk, pdf->Render(&pixels, 0, bw, ph, pw, ph, x, 0));
    for (int row = 0; row < ph; ++row) {
      memcpy(&joined.bytes[(size_t(row) * pw + x) * 4],
             &strip.bytes[size_t(row) * bw * 4], size_t(bw) * 4);
    }
  }
  return joined;
}

// The strips of a page are copied out of one drawing of the page whole:
// pdfium walks the page once for all of them, not once per strip, and again
// only for another size, another page or the file opened anew. A page too
// large to be kept whole is drawn strip by strip. Every way, the strips
// join into the page as pdfium draws it whole.
TEST_F(PdfTest, StripsOfAPageAreCutFromOneDrawingOfIt) {
  const std::string text = TextPagePdf(1200, 300);
  PutPageFile("text.pdf", text);
  auto pdf = Handler("text.pdf");
  ASSERT_EQ(kPdfOk, pdf->Init());
  TestPdfPage other;
  other.width = 1200;
  other.height = 300;
  other.shapes = {MakeRect(300, 0, 600, 300, kGreen)};
  const std::string otherFile = MakeTestPdf({other}, nullptr, 2048);
  TestPdfPage large;  // 3100 x 3100 pixels take more than 36 MiB
  large.width = large.height = 3100;
  large.shapes = {MakeRect(1000, 0, 1100, 3100, kBlue)};
  const std::string largeFile = MakeTestPdf({large}, nullptr, 2048);
  struct Case {
    const char* what;
    const std::string* file;  // opened anew under the same name first
    int pw, ph;
    std::vector<int> cuts;
    u64 draws;
  } cases[] = {
      {"three strips", nullptr, 1200, 300, {0, 397, 803, 1200}, 1},
      {"the same strips asked again", nullptr, 1200, 300,
       {0, 397, 803, 1200}, 0},
      {"another size", nullptr, 3000, 750, {0, 992, 2007, 3000}, 1},
      {"another file opened under the name", &otherFile, 3000, 750,
       {0, 992, 2007, 3000}, 1},
      {"a page too large to keep", &largeFile, 3100, 3100,
       {0, 1033, 2066, 3100}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file != nullptr) {
      ASSERT_EQ(kPdfOk, pdf->Open(testing::ContentOf(*c.file)));
    }
    const u64 before = PdfPageDrawCount();
    const Bitmap joined = DrawStrips(pdf.get(), c.pw, c.ph, c.cuts);
    EXPECT_EQ(c.draws, PdfPageDrawCount() - before);
    const std::string file = c.file != nullptr ? *c.file : text;
    EXPECT_TRUE(std::string(joined.bytes.begin(), joined.bytes.end()) ==
                testing::BareRender(file, 0, c.pw, c.ph))
        << "the strips join into the page drawn whole";
  }
}

}  // namespace
}  // namespace MIVO
