// Generated PDFs uploaded with mivo_whiteboard_docs_upload, the whiteboard
// library driving the real libMivoFolio.so against the stand-in document
// service: progress up to 1.0, converting, then exactly one result with the
// converted document's file id; an uninitialize in the middle of an upload
// ends it without another report, and the next session uploads again.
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
#include "testing/mivo_temp_folder_testing.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace {

constexpr uint32_t kAppId = 4242;

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return mivo::testing::ToHex(digest, length);
}

// Three pages of their own colours, a mark of `tag` making the file's
// content (and so its hash) its own.
std::string ThreePagePdf(int tag) {
  std::vector<mivo_testing::TestPdfPage> pages(3);
  const mivo_testing::TestPdfColor colors[] = {
      {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
  for (int i = 0; i < 3; ++i) {
    pages[i].width = 400;
    pages[i].height = 300;
    pages[i].shapes.push_back(
        mivo_testing::MakeRect(40, 40, 200, 100, colors[i]));
  }
  pages[0].shapes.push_back(mivo_testing::MakeRect(tag, 0, 1, 1, {}));
  return mivo_testing::MakeTestPdf(pages);
}

// The library under test (loaded once, never unloaded: the document
// library's threads live until the process ends) and what the application
// heard: "progress <state> <percent>" and "result <error> <file id|null>"
// by sequence.
class SlateUploadFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    MIVO_REQUIRE_STANDIN_HOST();
    static void* library = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    slate_ = library;
    ASSERT_NE(nullptr, slate_) << dlerror();
    static const std::string folder =
        mivo_testing::MakeProcessTempFolder("mivo_slate_upload_");
    folder_ = folder;
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(Host().Ok("docs-reset"));
    ASSERT_TRUE(Host().Ok("app " + std::to_string(kAppId) + " " +
                          mivo::testing::ToHex(sign_)));
    ASSERT_TRUE(Host().Ok("preference " + std::to_string(kAppId) + " {}"));
    Register();
    Fn<decltype(&mivo_whiteboard_set_cache_folder)>(
        "mivo_whiteboard_set_cache_folder")((folder_ + "/cache").c_str());
  }

  void TearDown() override {
    if (slate_ == nullptr) return;
    // Nothing of this test may reach the next one's recorder.
    Fn<decltype(&mivo_whiteboard_reg_initialize_callback)>(
        "mivo_whiteboard_reg_initialize_callback")(nullptr, nullptr);
    Fn<decltype(&mivo_whiteboard_reg_uninitialize_callback)>(
        "mivo_whiteboard_reg_uninitialize_callback")(nullptr, nullptr);
    Fn<decltype(&mivo_whiteboard_docs_reg_upload_progress_notify)>(
        "mivo_whiteboard_docs_reg_upload_progress_notify")(nullptr, nullptr);
    Fn<decltype(&mivo_whiteboard_docs_reg_upload_callback)>(
        "mivo_whiteboard_docs_reg_upload_callback")(nullptr, nullptr);
  }

  mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }

  template <typename F>
  F Fn(const char* name) {
    return reinterpret_cast<F>(dlsym(slate_, name));
  }
#define SLATE(name) Fn<decltype(&::name)>(#name)

  // A new PDF in the test folder; its path and hash.
  std::pair<std::string, std::string> WritePdf(int tag) {
    const std::string path = folder_ + "/deck" + std::to_string(tag) + ".pdf";
    const std::string pdf = ThreePagePdf(tag);
    FILE* file = fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, file);
    if (file != nullptr) {
      fwrite(pdf.data(), 1, pdf.size(), file);
      fclose(file);
    }
    return {path, Md5Hex(pdf)};
  }

  void Initialize() {
    const size_t before = Inits().size();
    SLATE(mivo_whiteboard_initialize)(kAppId, sign_.c_str(),
                                      static_cast<uint32_t>(sign_.size()));
    ASSERT_TRUE(WaitFor([&] { return inits_.size() > before; }));
    // 0 from the document library's start-up (without it: 12).
    EXPECT_EQ(0, Inits().back());
  }

  void Uninitialize() {
    const int before = Uninits();
    SLATE(mivo_whiteboard_uninitialize)();
    ASSERT_TRUE(WaitFor([&] { return uninits_ > before; }));
  }

  // Returns once the UI thread ran everything queued before (a sync
  // export is answered there).
  void Drain() { SLATE(mivo_whiteboard_docs_get_ppt_notes)(""); }

  bool WaitUninits(int count) {
    return WaitFor([&] { return uninits_ >= count; });
  }
  bool WaitResult(uint32_t seq) {
    return WaitFor([&] { return results_.count(seq) != 0; });
  }

  std::vector<std::string> Of(uint32_t seq) {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_[seq];
  }
  int ResultsOf(uint32_t seq) {
    std::lock_guard<std::mutex> hold(mutex_);
    return results_[seq];
  }
  size_t Sequences() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_.size();
  }
  std::vector<int> Inits() {
    std::lock_guard<std::mutex> hold(mutex_);
    return inits_;
  }
  int Uninits() {
    std::lock_guard<std::mutex> hold(mutex_);
    return uninits_;
  }

  // Called on the UI thread after a progress report was recorded.
  std::function<void(uint32_t seq)> on_progress_;

 private:
  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), predicate);
  }

  void Register() {
    SLATE(mivo_whiteboard_reg_initialize_callback)(
        [](int error, void* ctx) {
          auto* self = static_cast<SlateUploadFlow*>(ctx);
          std::lock_guard<std::mutex> hold(self->mutex_);
          self->inits_.push_back(error);
          self->changed_.notify_all();
        },
        this);
    SLATE(mivo_whiteboard_reg_uninitialize_callback)(
        [](int, void* ctx) {
          auto* self = static_cast<SlateUploadFlow*>(ctx);
          std::lock_guard<std::mutex> hold(self->mutex_);
          ++self->uninits_;
          self->changed_.notify_all();
        },
        this);
    SLATE(mivo_whiteboard_docs_reg_upload_progress_notify)(
        [](uint32_t seq, int state, float percent, void* ctx) {
          auto* self = static_cast<SlateUploadFlow*>(ctx);
          char text[64];
          snprintf(text, sizeof text, "progress %d %g", state, percent);
          {
            std::lock_guard<std::mutex> hold(self->mutex_);
            self->events_[seq].push_back(text);
          }
          if (self->on_progress_) self->on_progress_(seq);
        },
        this);
    SLATE(mivo_whiteboard_docs_reg_upload_callback)(
        [](uint32_t seq, int error, const char* file_id, void* ctx) {
          auto* self = static_cast<SlateUploadFlow*>(ctx);
          std::lock_guard<std::mutex> hold(self->mutex_);
          self->events_[seq].push_back(
              "result " + std::to_string(error) + " " +
              (file_id != nullptr ? file_id : "null"));
          ++self->results_[seq];
          self->changed_.notify_all();
        },
        this);
  }

  void* slate_ = nullptr;
  std::string folder_;
  const std::string sign_ = std::string(32, 'w');
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> inits_;
  int uninits_ = 0;
  std::map<uint32_t, std::vector<std::string>> events_;
  std::map<uint32_t, int> results_;
};

// The service does not have the file: it asks for the multipart upload,
// converts, and reports pages converting, then converted. A second session
// uploads the same file again; the service then has it converted.
TEST_F(SlateUploadFlow, GeneratedPdfConvertsThroughTheWhiteboardExports) {
  const auto [path, hash] = WritePdf(1);
  ASSERT_TRUE(Host().Ok("docs-status " + hash + " 1sfs,8,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + hash + " 4 1"));
  Initialize();
  const uint32_t seq = SLATE(mivo_whiteboard_docs_upload)(path.c_str(), 1, "");
  ASSERT_TRUE(WaitResult(seq));
  Drain();
  Uninitialize();

  ASSERT_TRUE(Host().Ok("docs-status " + hash + " 16"));
  Initialize();
  const uint32_t again =
      SLATE(mivo_whiteboard_docs_upload)(path.c_str(), 1, "");
  ASSERT_TRUE(WaitResult(again));
  Drain();
  Uninitialize();

  const std::string converted = "result 0 fid-" + hash.substr(0, 16);
  const std::vector<std::string> got = Of(seq);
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
  EXPECT_EQ(converted, got.back());
  EXPECT_EQ(1, ResultsOf(seq));
  EXPECT_EQ(converted, Of(again).back());
  EXPECT_EQ(1, ResultsOf(again));
  EXPECT_EQ(2u, Sequences()) << "reports of another sequence";
  EXPECT_NE(std::string::npos, Host().Command("sfs-uploads").find(hash));
}

// Uninitialize from inside the upload's first progress report: that upload
// gets its one final answer (the session ended) and reports nothing more,
// also when the library carries it on into the next session, in which
// another file converts.
TEST_F(SlateUploadFlow, UninitializeDuringAnUploadEndsItWithOneAnswer) {
  const auto [first_path, first_hash] = WritePdf(2);
  const auto [second_path, second_hash] = WritePdf(3);
  ASSERT_TRUE(Host().Ok("docs-status " + first_hash + " 1sfs,8,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + first_hash + " 4 1"));
  ASSERT_TRUE(Host().Ok("docs-status " + second_hash + " 1sfs,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + second_hash + " 4 1"));
  Initialize();
  std::mutex stop_mutex;
  uint32_t stop_seq = 0;  // under stop_mutex
  on_progress_ = [&](uint32_t seq) {
    std::lock_guard<std::mutex> hold(stop_mutex);
    if (seq != stop_seq) return;
    stop_seq = 0;
    SLATE(mivo_whiteboard_uninitialize)();
  };
  uint32_t first = 0;
  {
    // Held until the sequence is known, so the first report waits for it.
    std::lock_guard<std::mutex> hold(stop_mutex);
    first = SLATE(mivo_whiteboard_docs_upload)(first_path.c_str(), 1, "");
    stop_seq = first;
  }
  ASSERT_TRUE(WaitUninits(1));
  Drain();
  EXPECT_EQ(2u, Of(first).size());

  Initialize();
  const uint32_t second =
      SLATE(mivo_whiteboard_docs_upload)(second_path.c_str(), 1, "");
  ASSERT_TRUE(WaitResult(second));
  Drain();
  Uninitialize();
  const std::vector<std::string> first_got = Of(first);
  ASSERT_EQ(2u, first_got.size());
  EXPECT_EQ(0u, first_got[0].rfind("progress 0 ", 0)) << first_got[0];
  EXPECT_EQ("result 3000001 null", first_got[1]);
  EXPECT_EQ("result 0 fid-" + second_hash.substr(0, 16), Of(second).back());
  EXPECT_EQ(1, ResultsOf(second));
  EXPECT_EQ(2u, Sequences()) << "reports of another sequence";
}

#undef SLATE

}  // namespace
