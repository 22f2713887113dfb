// The controller's hold on the content layer, in this process: the cache
// directory the file helpers read, the record store that start-up opens and
// shutdown closes, and the byte order new page files render in.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_data_operation.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace {

// The initialiser runs before main, so the environment is registered before any test starts; gtest
// owns the object passed with `new`.
const ::testing::Environment* const g_host_environment =
    ::testing::AddGlobalTestEnvironment(
        new mivo_docs_testing::FolioTestHost::Environment());

// Answers are only appended, never removed, so one that arrives before the test starts waiting is
// still found.
struct InitAnswers {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<unsigned, int>> got;

  // The error of `seq` once answered; 1 when it never is.
  int WaitFor(unsigned seq) {
    std::unique_lock<std::mutex> hold(lock);
    int error = 1;
    // The predicate runs once before the first sleep, so an answer already in `got` returns at
    // once.
    changed.wait_for(hold, std::chrono::seconds(60), [&] {
      for (const auto& answer : got) {
        if (answer.first != seq) continue;
        error = answer.second;
        return true;
      }
      return false;
    });
    return error;
  }
};

InitAnswers g_inits;

// Registered as a void pointer, so the compiler cannot check this signature against what the
// bridge calls for kSlotInit.
void OnInit(unsigned seq, int error, void*) {
  std::lock_guard<std::mutex> hold(g_inits.lock);
  g_inits.got.emplace_back(seq, error);
  g_inits.changed.notify_all();
}

// The tests share the one controller of the process, so TearDown must undo what a test changed on
// it.
class DocsContentTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    impl_ = MIVO::MivoDocsImpl::GetInstance();
    impl_->callbacks().SetCallback(MIVO::kSlotInit,
                                   reinterpret_cast<void*>(&OnInit), nullptr);
  }
  void TearDown() override {
    impl_->Uninit();
    // The byte-order test ends on true by itself, but a failed ASSERT in its false round returns
    // early and would leave false for later tests.
    impl_->settings()->SetRgbaRevert(true);
    MIVO::SetDocsCacheDirectory("");
    FileTest::TearDown();
  }

  // Starts the library in the alpha environment (nothing is fetched).
  void Start(const std::string& folder) {
    ASSERT_TRUE(impl_->settings()->SetCustomConfig("set_alpha_env", "true"));
    const std::string sign(32, 's');
    // Waiting on this start's own number keeps a second start in the same test from being
    // satisfied by the answer to the first.
    const unsigned seq = impl_->Init(
        77, reinterpret_cast<const unsigned char*>(sign.data()), 32, folder);
    ASSERT_EQ(0, g_inits.WaitFor(seq));
  }

  MIVO::MivoDocsImpl* impl_ = nullptr;
};

TEST_F(DocsContentTest, FilesAreLookedForInTheControllersCacheDirectory) {
  // The trailing slash is dropped, so joined paths carry a single separator.
  ASSERT_EQ(0, impl_->SetCacheDirectory(dir_ + "/cache/"));
  EXPECT_EQ(dir_ + "/cache", impl_->GetCacheDirectory());
  EXPECT_EQ(dir_ + "/cache", MIVO::GetDocsCacheDirectory());
  const std::string path = MIVO::GetLocalFilePath("hash1", "p1.pdf");
  EXPECT_EQ(dir_ + "/cache/hash1/p1.pdf", path);
  EXPECT_FALSE(MIVO::LocalFileExists("hash1", "p1.pdf"));
  WriteFile(path, "x");
  EXPECT_TRUE(MIVO::LocalFileExists("hash1", "p1.pdf"));
  // Joined as given, this name would lead out of the hash1 folder to cache/p1.pdf; the answer is
  // an empty path instead.
  EXPECT_EQ("", MIVO::GetLocalFilePath("hash1", "../p1.pdf"));
}

TEST_F(DocsContentTest, StartUpOpensTheRecordStoreAndShutdownClosesIt) {
  const std::string folder = dir_ + "/app";
  // Holding the pointer lets the test question the same store object after Uninit and again after
  // the second start.
  const std::shared_ptr<MIVO::MivoDocsDataOperation> store =
      impl_->record_store();
  ASSERT_NE(nullptr, store);
  Start(folder);
  EXPECT_TRUE(store->IsOpened());
  const std::string database = impl_->GetDataBaseFile();
  // A find result of 0 means the database path begins with the folder and its slash.
  EXPECT_EQ(0u, database.find(folder + "/"));
  EXPECT_EQ(folder.size() + 1 + 32, database.size());  // MD5 hex name
  // The store keeps the database of its first start-up for the process;
  // a record written now is read back after a restart.
  ASSERT_TRUE(store->SaveData("file-1", "hash:a.pdf;", "test"));
  impl_->Uninit();
  EXPECT_FALSE(store->IsOpened());
  Start(folder);
  EXPECT_TRUE(store->IsOpened());
  std::mutex lock;
  std::condition_variable read;
  bool answered = false, found = false;
  std::string value;
  store->LoadData(
      [&](bool ok, const std::string& got) {
        std::lock_guard<std::mutex> hold(lock);
        answered = true;
        found = ok;
        value = got;
        read.notify_all();
      },
      "file-1");
  // Locked only after LoadData returns: a callback run on this very thread would otherwise block
  // on the mutex, and `answered` covers a result that came early.
  std::unique_lock<std::mutex> hold(lock);
  ASSERT_TRUE(read.wait_for(hold, std::chrono::seconds(60),
                            [&] { return answered; }));
  EXPECT_TRUE(found);
  EXPECT_EQ("hash:a.pdf;", value);
}

TEST_F(DocsContentTest, StartUpSetsTheSplitSizeAndShutdownClearsThePdfCache) {
  const std::shared_ptr<MIVO::MivoPdfCacheManager> cache = impl_->pdf_cache();
  ASSERT_NE(nullptr, cache);
  Start(dir_ + "/app");
  EXPECT_EQ(640u * 840u, cache->split_threshold());
  impl_->SetDisplayType(1);  // "Origin": a 1280 x 720 page keeps 640 x 840
  MIVO::PdfPage page;
  page.page_num = 1;
  page.width = 1280;
  page.height = 720;
  page.file_name = "p.pdf";
  std::vector<MIVO::VirtualPageHead> heads;
  // The page has 1280 * 720 = 921600 pixels against a threshold of 640 * 840 = 537600, and is
  // expected to come out as two virtual pages.
  ASSERT_TRUE(cache->SetCachePdf("h", "doc", 8, 1, {page}, &heads));
  EXPECT_EQ(2u, heads.size());
  // TearDown does not reset the display type, so the test does.
  impl_->SetDisplayType(0);
  impl_->Uninit();
  EXPECT_EQ(nullptr, cache->GetCurrentPdf());
  EXPECT_FALSE(cache->HasPdf("h"));
}

TEST_F(DocsContentTest, PageFilesRenderInTheByteOrderOfTheSettings) {
  mivo_testing::TestPdfPage page;
  page.width = page.height = 10;
  // Pure red differs between the first and third channel, so a swap shows; green would look the
  // same in both orders.
  page.shapes = {mivo_testing::MakeRect(0, 0, 10, 10, {255, 0, 0})};
  const std::string pdf = mivo_testing::MakeTestPdf({page});
  for (bool rgba : {false, true}) {
    SCOPED_TRACE(rgba);
    impl_->settings()->SetRgbaRevert(rgba);
    MIVO::PDF handler("page.pdf", "orderhash", MIVO::MivoFileCrypt());
    ASSERT_EQ(MIVO::kPdfOk, handler.Open(MIVO::testing::ContentOf(pdf)));
    // Each round gets a fresh zeroed buffer of 400 bytes, so the 255 expected below can only come
    // from this round's Render.
    std::vector<unsigned char> pixels(10 * 10 * 4);
    unsigned char* out = pixels.data();
    ASSERT_EQ(MIVO::kPdfOk, handler.Render(&out, 0, 10, 10, 10, 10, 0, 0));
    EXPECT_EQ(rgba ? 255 : 0, pixels[0]);
    EXPECT_EQ(rgba ? 0 : 255, pixels[2]);
  }
}

}  // namespace
