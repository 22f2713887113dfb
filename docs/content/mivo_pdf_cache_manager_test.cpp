#include "docs/content/mivo_pdf_cache_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

constexpr u64 Packed(u32 width, u32 height) {
  return (u64{height} << 32) | width;
}

PdfPage Page(int32_t number, int32_t width, int32_t height,
             const std::string& file, std::vector<std::string> urls = {}) {
  PdfPage page;
  page.page_num = number;
  page.width = width;
  page.height = height;
  page.file_name = file;
  page.file_urls = std::move(urls);
  return page;
}

TEST(PdfCacheManagerTest, SlotMemoryFollowsThresholdAndRate) {
  struct Step {
    u32 threshold_width, threshold_height;
    float rate;
    u32 slot_size, block_size;
    size_t slots;
    float effective_rate;
  } steps[] = {
      {640, 840, 1.0f, 2150400, 2150400, 1, 1.0f},
      {640, 840, 2.0f, 8601600, 8601600, 1, 2.0f},   // doubled twice
      {640, 840, 1.0f, 2150400, 8601600, 4, 1.0f},   // block kept
      {1280, 1680, 3.0f, 37748736, 37748736, 1, 2.09489f},  // capped
  };
  MivoPdfCacheManager manager;
  ASSERT_TRUE(manager.SetSplitSize(Packed(640, 840)));
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.threshold_width << " @" << s.rate);
    manager.SetSplitSize(s.threshold_width, s.threshold_height);
    PageBitmap bitmap;
    bool download = true;
    ASSERT_TRUE(manager.GetPageImage(1, "f", 1, s.rate, &bitmap, &download));
    EXPECT_FALSE(download);
    EXPECT_EQ(nullptr, bitmap.pixels);  // no document
    EXPECT_EQ(s.slot_size, manager.slot_size());
    EXPECT_EQ(s.block_size, manager.cache_block_size());
    EXPECT_EQ(s.slots, manager.slot_count());
    EXPECT_NEAR(s.effective_rate, manager.rate(), 0.00001);
  }
}

// The service's preference may lower the slot limit but not raise it past
// the local bound: a huge zoom draws at the rate that fills that bound.
TEST(PdfCacheManagerTest, SlotLimitFromTheServiceIsBoundedLocally) {
  const struct {
    u32 limit;
    u32 slot_size;
  } cases[] = {{2000000000u, kDefaultMaxSlotSize},
               {0xFFFFFFFFu, kDefaultMaxSlotSize},
               {8601600u, 8601600u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    MivoPdfCacheManager manager;
    ASSERT_TRUE(manager.SetSplitSize(Packed(640, 840)));
    manager.SetMaxSlotSize(c.limit);
    PageBitmap bitmap;
    bool download = true;
    ASSERT_TRUE(manager.GetPageImage(1, "f", 1, 100.0f, &bitmap, &download));
    EXPECT_EQ(c.slot_size, manager.slot_size());
    EXPECT_LE(manager.cache_block_size(), kDefaultMaxSlotSize);
    EXPECT_LT(manager.rate(), 100.0f);
  }
}

// A document that cannot be cut is refused and does not become current; the
// current document keeps its threshold, from which its slots are sized.
TEST(PdfCacheManagerTest, ARefusedDocumentLeavesTheCurrentOnesThreshold) {
  MivoPdfCacheManager manager;
  ASSERT_TRUE(manager.SetSplitSize(Packed(640, 840)));
  std::vector<VirtualPageHead> heads;
  ASSERT_TRUE(manager.SetCachePdf("CA", "a.pdf", 8, 1,
                                  {Page(1, 1280, 720, "a")}, &heads));
  ASSERT_EQ(1280u * 1680u, manager.split_threshold());
  // Fitted to its width (100 x 131), one page this tall needs more strips
  // than a page may have.
  heads.clear();
  EXPECT_FALSE(manager.SetCachePdf("CB", "b.pdf", 8, 1,
                                   {Page(1, 100, 1000000, "b")}, &heads));
  EXPECT_EQ("CA", manager.GetCurrentPdf()->GetFileHash());
  EXPECT_EQ(1280u * 1680u, manager.split_threshold());
}

TEST(PdfCacheManagerTest, StartUpSplitSizeIsTakenOnceUntilClear) {
  MivoPdfCacheManager manager;
  EXPECT_TRUE(manager.SetSplitSize(Packed(640, 840)));
  EXPECT_TRUE(manager.SetSplitSize(Packed(100, 100)));
  EXPECT_EQ(537600u, manager.split_threshold());
  manager.Clear();
  EXPECT_TRUE(manager.SetSplitSize(Packed(100, 100)));
  EXPECT_EQ(10000u, manager.split_threshold());
}

TEST(PdfCacheManagerTest, ZeroRateOrThresholdGivesNoSlots) {
  MivoPdfCacheManager manager;
  manager.SetSplitSize(Packed(640, 840));
  PageBitmap bitmap;
  bool download = false;
  manager.GetPageImage(1, "f", 1, 0.0f, &bitmap, &download);
  EXPECT_EQ(0u, manager.slot_count());
  manager.SetSplitSize(0, 0);
  manager.GetPageImage(1, "f", 1, 1.0f, &bitmap, &download);
  EXPECT_EQ(0u, manager.slot_count());
}

class PdfCacheRenderTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    SetDocsCacheDirectory(Path("cache"));
    manager_.SetSplitSize(Packed(100, 100));
    manager_.SetDisplayType(1);  // keep 100 x 100: a 100 x 300 page is 3 strips
    manager_.SetPageDownloader(
        [this](const PageDownloadRequest& request) { downloads_.push_back(request); });
  }
  void TearDown() override {
    manager_.Clear();
    SetDocsCacheDirectory("");
    FileTest::TearDown();
  }

  // A 100 x 300 page of three colour bands, with 10-unit stripes inside
  // each so that misplaced rows show.
  static std::string TallPage() {
    mivo_testing::TestPdfPage page;
    page.width = 100;
    page.height = 300;
    const mivo_testing::TestPdfColor colors[] = {
        {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
    for (int band = 0; band < 3; ++band) {
      page.shapes.push_back(
          mivo_testing::MakeRect(0, band * 100, 100, 100, colors[band]));
      page.shapes.push_back(mivo_testing::MakeRect(
          10, band * 100 + 10 + band * 20, 30, 10, {20, 20, 20}));
    }
    return mivo_testing::MakeTestPdf({page}, nullptr, 2048);
  }

  void PutPageFile(const std::string& name, const std::string& pdf) {
    PutPageFile("hash", name, pdf);
  }
  void PutPageFile(const std::string& hash, const std::string& name,
                   const std::string& pdf) {
    WriteFile(GetLocalFilePath(hash, name), testing::EncryptHead(pdf, 1024));
  }

  MivoPdfCacheManager manager_;
  std::vector<PageDownloadRequest> downloads_;
};

TEST_F(PdfCacheRenderTest, StripsOfATallPageTogetherEqualTheWholePage) {
  PutPageFile("tall.pdf", TallPage());
  std::vector<VirtualPageHead> heads;
  ASSERT_TRUE(manager_.SetCachePdf("hash", "doc", 8, 1,
                                   {Page(1, 100, 300, "tall.pdf")}, &heads));
  ASSERT_EQ(3u, heads.size());
  const float rate = 2.0f;

  // The whole page at the same scale, through its own handler.
  std::vector<unsigned char> whole(200 * 600 * 4);
  {
    PDF pdf("tall.pdf", "other-hash", MivoFileCrypt());
    ASSERT_EQ(kPdfOk, pdf.Open(testing::ContentOf(TallPage())));
    unsigned char* pixels = whole.data();
    ASSERT_EQ(kPdfOk, pdf.Render(&pixels, 0, 200, 600, 200, 600, 0, 0));
  }
  std::vector<unsigned char> joined;
  for (int32_t v = 1; v <= 3; ++v) {
    SCOPED_TRACE(v);
    PageBitmap bitmap;
    bool download = true;
    ASSERT_TRUE(manager_.GetPageImage(7, "file-1", v, rate, &bitmap, &download));
    EXPECT_FALSE(download);
    ASSERT_NE(nullptr, bitmap.pixels);
    EXPECT_EQ(200, bitmap.width);
    EXPECT_EQ(200, bitmap.height);
    joined.insert(joined.end(), bitmap.pixels,
                  bitmap.pixels + size_t(bitmap.width) * bitmap.height * 4);
  }
  EXPECT_TRUE(whole == joined);
  EXPECT_EQ("file-1", manager_.GetCurrentPdf()->file_id());
  EXPECT_TRUE(downloads_.empty());
}

TEST_F(PdfCacheRenderTest, MissingPageFilesGoToTheDownloader) {
  std::vector<VirtualPageHead> heads;
  ASSERT_TRUE(manager_.SetCachePdf(
      "hash", "doc", 8, 1,
      {Page(1, 100, 100, "a.pdf", {"https://127.0.0.1:1/a"}),
       Page(2, 100, 100, "b.pdf")},
      &heads));
  PageBitmap bitmap;
  bool download = false;
  manager_.GetPageImage(9, "file-9", 1, 1.0f, &bitmap, &download);
  EXPECT_TRUE(download);
  ASSERT_EQ(1u, downloads_.size());
  EXPECT_EQ(9u, downloads_[0].seq);
  EXPECT_EQ("a.pdf", downloads_[0].file_name);
  EXPECT_EQ("hash", downloads_[0].file_hash);
  EXPECT_EQ("file-9", downloads_[0].file_id);
  EXPECT_EQ(1, downloads_[0].virtual_page);
  EXPECT_EQ(8, downloads_[0].file_type);
  // Without URLs the downloader is asked all the same (it ends the
  // request as one whose links expired); nothing is rendered.
  manager_.GetPageImage(10, "file-9", 2, 1.0f, &bitmap, &download);
  EXPECT_TRUE(download);
  EXPECT_EQ(nullptr, bitmap.pixels);
  ASSERT_EQ(2u, downloads_.size());
  EXPECT_EQ("b.pdf", downloads_[1].file_name);
  EXPECT_TRUE(downloads_[1].urls.empty());
  // Virtual page 0 and a page the document does not have return at once.
  manager_.GetPageImage(11, "file-9", 0, 1.0f, &bitmap, &download);
  EXPECT_FALSE(download);
  manager_.GetPageImage(12, "file-9", 5, 1.0f, &bitmap, &download);
  EXPECT_FALSE(download);
  EXPECT_EQ(2u, downloads_.size());
}

// A page file once opened is drawn from its bytes in memory: the next
// requests ask nothing of the disk, and one whose file went meanwhile is
// still drawn instead of fetched again.
TEST_F(PdfCacheRenderTest, OpenPageFilesAreDrawnWithoutTheDisk) {
  PutPageFile("tall.pdf", TallPage());
  std::vector<VirtualPageHead> heads;
  ASSERT_TRUE(manager_.SetCachePdf(
      "hash", "doc", 8, 1,
      {Page(1, 100, 300, "tall.pdf", {"https://127.0.0.1:1/t"})}, &heads));
  PageBitmap first;
  bool download = true;
  manager_.GetPageImage(1, "file-1", 2, 1.0f, &first, &download);
  ASSERT_FALSE(download);
  ASSERT_NE(nullptr, first.pixels);
  const std::string drawn(reinterpret_cast<const char*>(first.pixels),
                          size_t(first.width) * first.height * 4);
  ASSERT_EQ(0, remove(GetLocalFilePath("hash", "tall.pdf").c_str()));
  PageBitmap again;
  manager_.GetPageImage(2, "file-1", 2, 1.0f, &again, &download);
  EXPECT_FALSE(download);
  EXPECT_TRUE(downloads_.empty());
  ASSERT_NE(nullptr, again.pixels);
  EXPECT_EQ(drawn, std::string(reinterpret_cast<const char*>(again.pixels),
                               size_t(again.width) * again.height * 4));
}

// A page file damaged in the cache is never drawn: it is removed and asked
// for again, or, once its own download has ended, left unanswered by a
// second download.
TEST_F(PdfCacheRenderTest, UnreadableCachedPageFilesAreFetchedAgain) {
  const std::string good = testing::EncryptHead(TallPage(), 1024);
  struct Damage {
    const char* name;
    std::string bytes;
  };
  const Damage damages[] = {
      {"head not encrypted", TallPage()},
      {"cut short", good.substr(0, 1100)},
      {"garbage", std::string(good.size(), '\x5a')},
      {"head garbage", std::string(1024, '\x11') + good.substr(1024)},
  };
  int number = 0;
  for (const Damage& damage : damages) {
    for (bool mayDownload : {true, false}) {
      SCOPED_TRACE(std::string(damage.name) +
                   (mayDownload ? ", may download" : ", after download"));
      const std::string hash = "damaged" + std::to_string(++number);
      WriteFile(GetLocalFilePath(hash, "tall.pdf"), damage.bytes);
      std::vector<VirtualPageHead> heads;
      ASSERT_TRUE(manager_.SetCachePdf(
          hash, "doc", 8, 1,
          {Page(1, 100, 300, "tall.pdf", {"https://127.0.0.1:1/t"})}, &heads));
      downloads_.clear();
      PageBitmap bitmap;
      bool download = !mayDownload;
      manager_.GetPageImage(5, "file-d", 1, 1.0f, &bitmap, &download,
                            mayDownload);
      EXPECT_EQ(nullptr, bitmap.pixels);
      EXPECT_FALSE(LocalFileExists(hash, "tall.pdf"));
      EXPECT_EQ(download, mayDownload);
      EXPECT_EQ(downloads_.size(), mayDownload ? 1u : 0u);

      // The file as the service delivers it draws again.
      PutPageFile(hash, "tall.pdf", TallPage());
      manager_.GetPageImage(6, "file-d", 1, 1.0f, &bitmap, &download);
      EXPECT_FALSE(download);
      EXPECT_NE(nullptr, bitmap.pixels);
      manager_.RemovePdf(hash);
    }
  }
}

// A page file whose download ended while nobody draws it (fetched ahead,
// or its request answered meanwhile) is checked then: a damaged one is
// removed, a good one stays; a document that is not the current one too.
TEST_F(PdfCacheRenderTest, DownloadedPageFilesThatCannotBeOpenedAreRemoved) {
  std::vector<VirtualPageHead> heads;
  for (const char* hash : {"fetched", "current"}) {
    ASSERT_TRUE(manager_.SetCachePdf(hash, "doc", 8, 1,
                                     {Page(1, 100, 300, "good.pdf"),
                                      Page(2, 100, 300, "bad.pdf")},
                                     &heads));
    PutPageFile(hash, "good.pdf", TallPage());
    WriteFile(GetLocalFilePath(hash, "bad.pdf"),
              std::string(1024, '\x11') +
                  testing::EncryptHead(TallPage(), 1024).substr(1024));
  }
  ASSERT_EQ("current", manager_.GetCurrentPdf()->GetFileHash());
  for (const char* hash : {"fetched", "current"}) {
    SCOPED_TRACE(hash);
    for (const char* name : {"good.pdf", "bad.pdf", "other.pdf"}) {
      manager_.OnPageFileDownloaded(hash, name);
    }
    EXPECT_TRUE(LocalFileExists(hash, "good.pdf"));
    EXPECT_FALSE(LocalFileExists(hash, "bad.pdf"));
  }
}

TEST_F(PdfCacheRenderTest, DocumentsAreFoundAgainAndRemoved) {
  std::vector<VirtualPageHead> heads;
  ASSERT_TRUE(manager_.SetCachePdf("hash", "doc", 8, 1,
                                   {Page(1, 100, 300, "tall.pdf")}, &heads));
  std::shared_ptr<MivoPdf> first = manager_.FindPdf("hash");
  ASSERT_NE(nullptr, first);
  heads.clear();
  ASSERT_TRUE(manager_.SetCachePdf("hash", "doc", 8, 1, {}, &heads));
  EXPECT_EQ(first, manager_.FindPdf("hash")) << "never rebuilt";
  EXPECT_EQ(3u, heads.size());
  EXPECT_FALSE(manager_.SetCachePdf("zero", "doc", 8, 1,
                                    {Page(1, 0, 0, "z.pdf")}, &heads));
  EXPECT_EQ(first, manager_.GetCurrentPdf());

  PageBitmap bitmap;
  bool download = false;
  manager_.GetPageImage(1, "f", 1, 1.0f, &bitmap, &download);
  EXPECT_NE(0u, manager_.slot_count());
  manager_.RemovePdf("hash");
  EXPECT_EQ(0u, manager_.slot_count()) << "the current document's memory goes";
  EXPECT_FALSE(manager_.HasPdf("hash"));
  manager_.GetPageImage(1, "f", 1, 1.0f, &bitmap, &download);
  EXPECT_NE(0u, manager_.slot_count()) << "and comes back with a request";
}

}  // namespace
}  // namespace MIVO
