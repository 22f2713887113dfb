// A generated PDF uploaded with mivo_whiteboard_docs_upload, the whiteboard
// library driving the real libMivoFolio.so against the stand-in document
// service: progress up to 1.0, converting, then exactly one result with the
// converted document's file id.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "docs/api/mivo_folio_test_host.h"
#include "include/mivo_slate.h"
#include "testing/mivo_hex_testing.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace {

constexpr uint32_t kAppId = 4242;

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return mivo::testing::ToHex(digest, length);
}

// Three pages of their own colours.
std::string ThreePagePdf() {
  std::vector<mivo_testing::TestPdfPage> pages(3);
  const mivo_testing::TestPdfColor colors[] = {
      {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
  for (int i = 0; i < 3; ++i) {
    pages[i].width = 400;
    pages[i].height = 300;
    pages[i].shapes.push_back(
        mivo_testing::MakeRect(40, 40, 200, 100, colors[i]));
  }
  return mivo_testing::MakeTestPdf(pages);
}

// What the application heard.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> inits;
  int uninits = 0;
  std::map<uint32_t, std::vector<std::string>> uploads;
  std::map<uint32_t, int> results;

  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(120), predicate);
  }
};

#define SLATE(name) \
  reinterpret_cast<decltype(&::name)>(dlsym(slate, #name))

TEST(SlateUploadFlow, GeneratedPdfConvertsThroughTheWhiteboardExports) {
  MIVO_REQUIRE_STANDIN_HOST();
  mivo_testing::StandInHost& host =
      *mivo_docs_testing::FolioTestHost::Get().standin();

  char pattern[] = "/tmp/mivo_slate_upload_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string folder = pattern;
  const std::string path = folder + "/deck.pdf";
  const std::string pdf = ThreePagePdf();
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  fwrite(pdf.data(), 1, pdf.size(), file);
  fclose(file);
  const std::string hash = Md5Hex(pdf);

  // The service does not have the file: it asks for the multipart upload,
  // converts, and reports pages converting, then converted.
  const std::string sign(32, 'w');
  ASSERT_TRUE(host.Ok("docs-reset"));
  ASSERT_TRUE(host.Ok("app " + std::to_string(kAppId) + " " +
                      mivo::testing::ToHex(sign)));
  ASSERT_TRUE(host.Ok("preference " + std::to_string(kAppId) + " {}"));
  ASSERT_TRUE(host.Ok("docs-status " + hash + " 1sfs,8,16"));
  ASSERT_TRUE(host.Ok("docs-convert " + hash + " 4 1"));

  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, slate) << dlerror();
  Heard heard;
  SLATE(mivo_whiteboard_reg_initialize_callback)(
      [](int error, void* ctx) {
        auto* h = static_cast<Heard*>(ctx);
        std::lock_guard<std::mutex> hold(h->mutex);
        h->inits.push_back(error);
        h->changed.notify_all();
      },
      &heard);
  SLATE(mivo_whiteboard_reg_uninitialize_callback)(
      [](int, void* ctx) {
        auto* h = static_cast<Heard*>(ctx);
        std::lock_guard<std::mutex> hold(h->mutex);
        ++h->uninits;
        h->changed.notify_all();
      },
      &heard);
  SLATE(mivo_whiteboard_docs_reg_upload_progress_notify)(
      [](uint32_t seq, int state, float percent, void* ctx) {
        auto* h = static_cast<Heard*>(ctx);
        std::lock_guard<std::mutex> hold(h->mutex);
        char text[64];
        snprintf(text, sizeof text, "progress %d %g", state, percent);
        h->uploads[seq].push_back(text);
      },
      &heard);
  SLATE(mivo_whiteboard_docs_reg_upload_callback)(
      [](uint32_t seq, int error, const char* file_id, void* ctx) {
        auto* h = static_cast<Heard*>(ctx);
        std::lock_guard<std::mutex> hold(h->mutex);
        h->uploads[seq].push_back("result " + std::to_string(error) + " " +
                                  (file_id != nullptr ? file_id : "null"));
        ++h->results[seq];
        h->changed.notify_all();
      },
      &heard);
  SLATE(mivo_whiteboard_set_cache_folder)((folder + "/cache").c_str());

  SLATE(mivo_whiteboard_initialize)(kAppId, sign.c_str(),
                                    static_cast<uint32_t>(sign.size()));
  ASSERT_TRUE(heard.WaitFor([&] { return !heard.inits.empty(); }));
  // 0 from the document library's start-up (without it: 12).
  ASSERT_EQ(std::vector<int>{0}, heard.inits);

  const uint32_t seq =
      SLATE(mivo_whiteboard_docs_upload)(path.c_str(), 1, "");
  ASSERT_TRUE(heard.WaitFor([&] { return heard.results.count(seq) != 0; }));
  // Anything still on its way reaches the application before this sync
  // call is answered.
  SLATE(mivo_whiteboard_docs_get_ppt_notes)("");
  SLATE(mivo_whiteboard_uninitialize)();
  ASSERT_TRUE(heard.WaitFor([&] { return heard.uninits == 1; }));

  // A second session: the service has the document by now, and the same
  // file ends with its file id again.
  ASSERT_TRUE(host.Ok("docs-status " + hash + " 16"));
  SLATE(mivo_whiteboard_initialize)(kAppId, sign.c_str(),
                                    static_cast<uint32_t>(sign.size()));
  ASSERT_TRUE(heard.WaitFor([&] { return heard.inits.size() == 2; }));
  const uint32_t again =
      SLATE(mivo_whiteboard_docs_upload)(path.c_str(), 1, "");
  ASSERT_TRUE(heard.WaitFor([&] { return heard.results.count(again) != 0; }));
  SLATE(mivo_whiteboard_docs_get_ppt_notes)("");
  SLATE(mivo_whiteboard_uninitialize)();
  ASSERT_TRUE(heard.WaitFor([&] { return heard.uninits == 2; }));

  std::lock_guard<std::mutex> hold(heard.mutex);
  EXPECT_EQ(std::vector<int>({0, 0}), heard.inits);
  EXPECT_EQ(1, heard.results[again]);
  EXPECT_EQ("result 0 fid-" + hash.substr(0, 16), heard.uploads[again].back());
  const std::vector<std::string>& got = heard.uploads[seq];
  ASSERT_GE(got.size(), 4u);
  // Upload progress rising to 1.0; statuses 4 (conversion requested) and 8
  // (converting) as converting; the result last.
  float last = -1;
  int converting = 0;
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    if (got[i] == "progress 1 0") {
      ++converting;
      continue;
    }
    ASSERT_EQ(0u, got[i].rfind("progress 0 ", 0)) << got[i];
    const float percent = std::stof(got[i].substr(11));
    EXPECT_GE(percent, last) << got[i];
    last = percent;
  }
  EXPECT_EQ(1.0f, last);
  EXPECT_EQ(2, converting);
  EXPECT_EQ("result 0 fid-" + hash.substr(0, 16), got.back());
  EXPECT_EQ(1, heard.results[seq]);
  EXPECT_EQ(2u, heard.uploads.size()) << "reports of another sequence";
  EXPECT_NE(std::string::npos, host.Command("sfs-uploads").find(hash));
}

#undef SLATE

}  // namespace
