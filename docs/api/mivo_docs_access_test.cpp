// Document access through the controller, against the stand-in document
// service on docs.test and its file server on cdn1.test: loading by file
// id with page downloads and prefetch, image documents, expired links,
// refused names, cache queries and cache saves, save-as and file
// information. The tests fill the stand-in's document store themselves:
// page files made by the PDF generator, their heads encrypted with the
// deployment's file key, served under URLs with "auth_key" stamps.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_doc_service_testing.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdfium_api.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivotime.h"

extern "C" FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data, int size,
                                              FPDF_BYTESTRING password);

namespace {

const ::testing::Environment* const g_host_environment =
    ::testing::AddGlobalTestEnvironment(
        new mivo_docs_testing::FolioTestHost::Environment());

// One application callback of any slot.
struct Answer {
  int slot = -1;
  int error = 0;
  int status = -1;
  int source = -1;
  bool exists = false;
  float rate = 0;
  int width = 0, height = 0;
  std::string pixels;
  std::string path;
  // Load: per split file, its name and its pages' (width, height).
  std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> files;
};

class Answers {
 public:
  void Add(unsigned seq, Answer answer) {
    std::lock_guard<std::mutex> hold(lock_);
    by_seq_[seq].push_back(std::move(answer));
    changed_.notify_all();
  }
  // Waits until `seq` has `count` answers; false after a deadline only a
  // lost answer reaches.
  bool Wait(unsigned seq, size_t count = 1) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
      auto found = by_seq_.find(seq);
      return found != by_seq_.end() && found->second.size() >= count;
    });
  }
  std::vector<Answer> Of(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = by_seq_.find(seq);
    return found == by_seq_.end() ? std::vector<Answer>() : found->second;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<unsigned, std::vector<Answer>> by_seq_;
};

Answers g_answers;

void OnInit(unsigned seq, int error, void*) {
  Answer a;
  a.slot = MIVO::kSlotInit;
  a.error = error;
  g_answers.Add(seq, a);
}
void OnLoad(unsigned seq, int error, int, const char*,
            const MivoDocsSplitFile* files, int count, void*) {
  Answer a;
  a.slot = MIVO::kSlotLoad;
  a.error = error;
  for (int i = 0; files != nullptr && i < count; ++i) {
    std::vector<std::pair<int, int>> pages;
    for (int j = 0; j < files[i].page_count; ++j) {
      pages.emplace_back(files[i].pages[j].width, files[i].pages[j].height);
    }
    a.files.emplace_back(files[i].name, pages);
  }
  g_answers.Add(seq, a);
}
void OnPageImage(unsigned seq, int error, MivoDocsStatus status,
                 MivoDocsImageSource source, const MivoDocsPageReply* page,
                 void*) {
  Answer a;
  a.slot = MIVO::kSlotPageImage;
  a.error = error;
  a.status = status;
  a.source = source;
  a.width = page->width;
  a.height = page->height;
  if (page->pixels != nullptr) {
    a.pixels.assign(reinterpret_cast<const char*>(page->pixels),
                    page->data_length);
  }
  a.path = page->image_path;
  g_answers.Add(seq, a);
}
void OnFileInfo(unsigned seq, int error, const MivoDocsFileInfo* info, void*) {
  Answer a;
  a.slot = MIVO::kSlotQueryFileInfo;
  a.error = error;
  a.width = info->page_count;
  a.path = std::string(info->file_hash) + "|" + info->file_name + "|" +
           std::to_string(info->file_type) + "|" +
           std::to_string(info->expect_file_type) + "|" + info->file_url;
  g_answers.Add(seq, a);
}
void OnSimple(int slot, unsigned seq, int error) {
  Answer a;
  a.slot = slot;
  a.error = error;
  g_answers.Add(seq, a);
}
void OnSaveAs(unsigned seq, int error, void*) {
  OnSimple(MIVO::kSlotFileSaveAs, seq, error);
}
void OnCacheSave(unsigned seq, int error, void*) {
  OnSimple(MIVO::kSlotDownloadCache, seq, error);
}
void OnCancelCache(unsigned seq, int error, void*) {
  OnSimple(MIVO::kSlotCancelCache, seq, error);
}
void OnCacheExist(unsigned seq, int error, bool exists, void*) {
  Answer a;
  a.slot = MIVO::kSlotCacheExist;
  a.error = error;
  a.exists = exists;
  g_answers.Add(seq, a);
}
void OnDownloading(unsigned seq, int error, const MivoProgress* progress,
                   void*) {
  Answer a;
  a.slot = MIVO::kSlotDownloading;
  a.error = error;
  a.rate = progress->rate;
  g_answers.Add(seq, a);
}

constexpr unsigned kAppId = 62;
constexpr char kCdn[] = "https://cdn1.test";

// A render of page `index` of `pdf` at width x height, as pdfium draws it
// without this library, in the byte order the library's settings ask for.
std::string BareRender(const std::string& pdf, int index, int width,
                       int height) {
  const int flags =
      MIVO::MivoDocsImpl::GetInstance()->settings()->IsRgbaRevert()
          ? FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER
          : FPDF_ANNOT;
  std::string pixels(static_cast<size_t>(width) * height * 4, '\0');
  FPDF_DOCUMENT doc = FPDF_LoadMemDocument(pdf.data(),
                                           static_cast<int>(pdf.size()), "");
  if (doc == nullptr) return "";
  FPDF_PAGE page = FPDF_LoadPage(doc, index);
  FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA,
                                           &pixels[0], width * 4);
  // Pages drawn through transparency start from clear pixels.
  FPDFBitmap_FillRect(bitmap, 0, 0, width, height,
                      FPDFPage_HasTransparency(page) ? 0u : 0xFFFFFFFFu);
  FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, flags);
  FPDFBitmap_Destroy(bitmap);
  FPDF_ClosePage(page);
  FPDF_CloseDocument(doc);
  return pixels;
}

mivo_testing::TestPdfPage Page(double w, double h, uint8_t shade) {
  mivo_testing::TestPdfPage page;
  page.width = w;
  page.height = h;
  page.shapes = {mivo_testing::MakeRect(10, 10, w / 2, h / 3, {shade, 40, 200}),
                 mivo_testing::MakeRect(w / 3, h / 2, w / 2, h / 3,
                                        {20, shade, 90}, 0.5)};
  return page;
}

class DocsAccessTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    MIVO_REQUIRE_STANDIN_HOST();
    mivo_clock_set_test_offset_ms(0);
    impl_ = MIVO::MivoDocsImpl::GetInstance();
    mivo_docs_testing::SetCallbacks(
        impl_,
        {{MIVO::kSlotInit, reinterpret_cast<void*>(&OnInit)},
         {MIVO::kSlotLoad, reinterpret_cast<void*>(&OnLoad)},
         {MIVO::kSlotPageImage, reinterpret_cast<void*>(&OnPageImage)},
         {MIVO::kSlotQueryFileInfo, reinterpret_cast<void*>(&OnFileInfo)},
         {MIVO::kSlotFileSaveAs, reinterpret_cast<void*>(&OnSaveAs)},
         {MIVO::kSlotDownloadCache, reinterpret_cast<void*>(&OnCacheSave)},
         {MIVO::kSlotCancelCache, reinterpret_cast<void*>(&OnCancelCache)},
         {MIVO::kSlotCacheExist, reinterpret_cast<void*>(&OnCacheExist)},
         {MIVO::kSlotDownloading, reinterpret_cast<void*>(&OnDownloading)}});
    ASSERT_TRUE(Host().Ok("docs-reset"));
    const std::string sign(32, 'w');
    ASSERT_TRUE(mivo_docs_testing::RegisterApp(Host(), kAppId, sign));
    ASSERT_TRUE(Host().Ok("preference " + std::to_string(kAppId) + " {}"));
    ASSERT_EQ(0, impl_->SetCacheDirectory(Path("cache")));
    const unsigned init = impl_->Init(
        kAppId, reinterpret_cast<const unsigned char*>(sign.data()), 32,
        Path("app"));
    ASSERT_TRUE(g_answers.Wait(init));
    ASSERT_EQ(g_answers.Of(init)[0].error, 0);
  }

  void TearDown() override {
    if (impl_ != nullptr) {
      impl_->Uninit();
      Host().Ok("release");
      MIVO::SetDocsCacheDirectory("");
    }
    mivo_clock_set_test_offset_ms(0);
    FileTest::TearDown();
  }

  mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }

  // Serves `plain` with its head encrypted at /<hash>/<name>; returns the
  // served bytes.
  std::string Serve(const std::string& hash, const std::string& name,
                    const std::string& plain) {
    const std::string served = MIVO::testing::EncryptHead(plain, 1024);
    const std::string local = Path("served_" + hash + "_" + name);
    WriteFile(local, served);
    EXPECT_TRUE(Host().Ok("file /" + hash + "/" + name + " " + local));
    return served;
  }
  // The URL of a served file with a stamp `seconds` from now.
  static std::string Url(const std::string& hash, const std::string& name,
                         long seconds = 3600) {
    return std::string(kCdn) + "/" + hash + "/" + name + "?auth_key=" +
           std::to_string(mivo_time() + seconds) + "-0-0-k";
  }
  void SetAccess(const std::string& fileId, const std::string& json) {
    ASSERT_TRUE(Host().Ok("docs-access " + fileId + " " + json));
  }
  // A split-file reply: every part is {file name, [page files]} and every
  // page file {name, width, height, pages}.
  struct PageFile {
    std::string name;
    int width, height, pages;
  };
  static std::string SplitReply(
      const std::string& hash,
      const std::vector<std::pair<std::string, std::vector<PageFile>>>& parts,
      long seconds = 3600) {
    std::string list;
    for (const auto& part : parts) {
      std::string data;
      int count = 0;
      for (const PageFile& file : part.second) {
        if (!data.empty()) data += ",";
        data += "{\"file_urls\":[\"" + Url(hash, file.name, seconds) +
                "\"],\"page_data\":[[" + std::to_string(file.width) + "," +
                std::to_string(file.height) + ",0," +
                std::to_string(file.pages) + "]]}";
        count += file.pages;
      }
      if (!list.empty()) list += ",";
      list += "{\"file_name\":\"" + part.first + "\",\"file_size\":100," +
              "\"page_count\":" + std::to_string(count) +
              ",\"split_data\":[" + data + "]}";
    }
    return "{\"file_hash\":\"" + hash +
           "\",\"file_type\":1,\"expect_file_type\":8,\"file_name\":"
           "\"deck.pptx\",\"cdn_hosts\":[\"" + kCdn +
           "\"],\"split_file_list\":[" + list + "]}";
  }

  size_t Requests(const std::string& path) {
    return Host().RequestsFor(path).size();
  }
  // Runs everything queued on "docs_mt" so far.
  void RoundTrip() {
    const unsigned marker = impl_->LoadPdf("", "");
    ASSERT_TRUE(g_answers.Wait(marker));
  }
  template <typename Predicate>
  bool WaitUntil(Predicate done) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  MIVO::MivoDocsImpl* impl_ = nullptr;
};

// Five pages of two sizes in three page files: the load result, page 1
// downloaded then drawn as pdfium draws it, the other files fetched unasked,
// and a page of the second file at once.
TEST_F(DocsAccessTest, LoadDownloadsPagesAndFetchesTheNextFiles) {
  const std::string f1 = mivo_testing::MakeTestPdf(
      {Page(200, 150, 10), Page(200, 150, 60)}, nullptr, 3000);
  const std::string f2 = mivo_testing::MakeTestPdf(
      {Page(200, 150, 110), Page(200, 150, 160)}, nullptr, 3000);
  const std::string f3 =
      mivo_testing::MakeTestPdf({Page(150, 200, 210)}, nullptr, 3000);
  Serve("DH1", "f1.pdf", f1);
  Serve("DH1", "f2.pdf", f2);
  Serve("DH1", "f3.pdf", f3);
  SetAccess("FA", SplitReply("DH1", {{"part1.pdf", {{"f1.pdf", 200, 150, 2},
                                                    {"f2.pdf", 200, 150, 2}}},
                                     {"part2.pdf", {{"f3.pdf", 150, 200, 1}}}}));
  const size_t tokens = Requests("/doc/get_token");
  const size_t access = Requests("/doc/access");
  const unsigned load = impl_->LoadPdf("FA", "");
  ASSERT_TRUE(g_answers.Wait(load));
  const Answer loaded = g_answers.Of(load)[0];
  ASSERT_EQ(loaded.error, 0);
  ASSERT_EQ(loaded.files.size(), 2u);
  EXPECT_EQ(loaded.files[0].first, "part1");
  EXPECT_EQ(loaded.files[0].second,
            (std::vector<std::pair<int, int>>(4, {200, 150})));
  EXPECT_EQ(loaded.files[1].first, "part2");
  EXPECT_EQ(loaded.files[1].second,
            (std::vector<std::pair<int, int>>{{150, 200}}));
  EXPECT_EQ(Requests("/doc/get_token"), tokens + 1);
  EXPECT_EQ(Requests("/doc/access"), access + 1);

  const unsigned again = impl_->LoadPdf("FA", "");
  ASSERT_TRUE(g_answers.Wait(again));
  EXPECT_EQ(g_answers.Of(again)[0].error, 0);
  EXPECT_EQ(g_answers.Of(again)[0].files.size(), 2u);
  EXPECT_EQ(Requests("/doc/access"), access + 1) << "answered without asking";

  const unsigned page1 = impl_->GetPdfPageImage("FA", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page1, 2));
  const std::vector<Answer> answers = g_answers.Of(page1);
  EXPECT_EQ(answers[0].status, KMivoDocsDownloading);
  EXPECT_EQ(answers[0].error, 0);
  EXPECT_EQ(answers[1].status, MivoDocsRendering);
  ASSERT_EQ(answers[1].error, 0);
  ASSERT_GT(answers[1].width, 0);
  RoundTrip();
  EXPECT_EQ(answers[1].width, 200);
  EXPECT_EQ(answers[1].height, 150);
  EXPECT_TRUE(answers[1].pixels ==
              BareRender(f1, 0, answers[1].width, answers[1].height))
      << "page 1 as pdfium draws the plain page file";
  EXPECT_TRUE(ReadFile(MIVO::GetLocalFilePath("DH1", "f1")) ==
              MIVO::testing::EncryptHead(f1, 1024))
      << "page files keep their encrypted head on disk";

  ASSERT_TRUE(WaitUntil([] {
    return MIVO::LocalFileExists("DH1", "f2") && MIVO::LocalFileExists("DH1", "f3");
  })) << "the next page files are fetched unasked";
  const unsigned page3 = impl_->GetPdfPageImage("FA", {3, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page3));
  RoundTrip();
  const std::vector<Answer> third = g_answers.Of(page3);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].status, MivoDocsRendering);
  EXPECT_EQ(third[0].error, 0);
  EXPECT_TRUE(third[0].pixels ==
              BareRender(f2, 0, third[0].width, third[0].height));
}

}  // namespace
