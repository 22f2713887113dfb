// The fixture of the tests of an application that uses the document
// library itself and shows document whiteboards, which share that library:
// the real libMivoFolio.so against the stand-in services, the whiteboard
// library over roomsim. The document is a page filled with pure red; the
// board's pixels are read by value. Each test runs in a process of its own
// (the controllers, the bound libraries and the stand-in services are the
// process's), which RunInChild starts.
#ifndef MIVO_TESTING_SLATE_UPLOAD_FLOW_MIVO_SLATE_SHARED_FOLIO_TESTING_H_
#define MIVO_TESTING_SLATE_UPLOAD_FLOW_MIVO_SLATE_SHARED_FOLIO_TESTING_H_

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "docs/api/mivo_folio_test_host.h"
#include "include/mivo_folio.h"
#include "include/mivo_slate.h"
#include "testing/mivo_hex_testing.h"
#include "testing/mivo_rerun_testing.h"
#include "testing/mivo_temp_folder_testing.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "whiteboard/api/mivo_slate_views_test_support.h"

namespace slate_testing {

// One landscape page, shown as a slide 533 x 400 in the view.
constexpr int kPageWidth = 400, kPageHeight = 300;
constexpr int kSlideWidth = 533, kSlideHeight = 400;
constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

inline std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return mivo::testing::ToHex(digest, length);
}

class SharedFolioTest : public SlateViewsTest {
 protected:
  // Set in the test's own process (RunInChild), with its value.
  virtual const char* ChildVariable() const = 0;
  bool InChild() const { return getenv(ChildVariable()) != nullptr; }

  // The whiteboard library opened and recorded, the application window
  // made; nothing initialised.
  void SetUp() override {
    if (!InChild()) return;  // the test's parent
    MIVO_REQUIRE_STANDIN_HOST();
    folio_ = dlopen(MIVO_FOLIO_DIR "/libMivoFolio.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, folio_) << dlerror();
    root_ = mivo_testing::MakeProcessTempFolder("mivo_shared_folio_");
    ASSERT_FALSE(root_.empty());
    mivo_testing::StandInHost& host = Host();
    ASSERT_TRUE(host.Ok("docs-reset"));
    app_id_ = 4343;
    sign_ = std::string(32, 'p');
    ASSERT_TRUE(host.Ok("app " + std::to_string(app_id_) + " " +
                        mivo::testing::ToHex(sign_)));
    ASSERT_TRUE(host.Ok("preference " + std::to_string(app_id_) + " {}"));
    ASSERT_TRUE(slate_.Open(library_)) << dlerror();
    slate_.roomsim_reset();
    RegisterRecorder();
    app_ = mwhost_create_app_window(kAppX, kAppY, kAppWidth, kAppHeight,
                                    kAppColour);
    ASSERT_NE(nullptr, app_);
  }

  void TearDown() override {
    if (!InChild()) return;
    SlateViewsTest::TearDown();
  }

  static mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }

  template <typename F>
  F Folio(const char* name) {
    return reinterpret_cast<F>(dlsym(folio_, name));
  }
  // Runs this binary again for the current test alone, with
  // ChildVariable() set to `value`; the child's exit status. The test
  // runner starts each test in a private network namespace of its own:
  // the child, the only one of its parent, makes that namespace's network
  // and stand-in services.
  int RunInChild(const std::string& value) {
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> environment = EnvironmentForEndingChild();
    environment.push_back(std::string(ChildVariable()) + "=" + value);
    return RerunSelfInChild(
        std::string(test->test_suite_name()) + "." + test->name(),
        environment);
  }

  // Initializes the whiteboard; its answer.
  std::string Initialize() {
    const size_t before = recorder_.Starting("init").size();
    slate_.mivo_whiteboard_initialize(app_id_, sign_.c_str(),
                                      static_cast<uint32_t>(sign_.size()));
    if (!recorder_.WaitFor("init", before + 1)) return "no answer";
    return recorder_.Starting("init")[before];
  }

  // Uploads the red page through the whiteboard; the file id.
  std::string UploadRedPage() {
    mivo_testing::TestPdfPage page;
    page.width = kPageWidth;
    page.height = kPageHeight;
    page.shapes.push_back(
        mivo_testing::MakeRect(0, 0, kPageWidth, kPageHeight, {255, 0, 0}));
    const std::string pdf = mivo_testing::MakeTestPdf({page});
    red_path_ = root_ + "/red.pdf";
    red_hash_ = Md5Hex(pdf);
    return UploadPdf(pdf, red_path_);
  }

  // Writes `pdf` to `path`, has the stand-in convert it and uploads it
  // through the whiteboard; the file id ("" when the upload failed).
  std::string UploadPdf(const std::string& pdf, const std::string& path) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return "";
    fwrite(pdf.data(), 1, pdf.size(), file);
    fclose(file);
    const std::string hash = Md5Hex(pdf);
    EXPECT_TRUE(Host().Ok("docs-status " + hash + " 1sfs,16"));
    EXPECT_TRUE(Host().Ok("docs-convert " + hash + " 4 1"));
    const uint32_t seq = slate_.mivo_whiteboard_docs_upload(path.c_str(), 1, "");
    const std::string prefix = "upload " + std::to_string(seq) + " ";
    if (!recorder_.WaitFor(prefix, 1)) return "";
    const std::string line = recorder_.Starting(prefix).back();
    const std::string ok = prefix + "0 ";
    EXPECT_EQ(ok, line.substr(0, ok.size()));
    return line.compare(0, ok.size(), ok) == 0 ? line.substr(ok.size()) : "";
  }

  // Shows the document's board in a view and reads its middle once the
  // page is drawn: red, or blue when its channels came swapped.
  uint32_t ShowBoardMiddle(const std::string& file_id) {
    mivo_whiteboard_view_model model = PlainModel();
    model.mode = 1;
    model.name[0] = '\0';
    std::snprintf(model.file_id, sizeof model.file_id, "%s", file_id.c_str());
    view_ = CreateView();
    EXPECT_NE(0u, view_);
    board_ = CreateBoard(model);
    EXPECT_NE(0u, board_);
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
    const Surface shown = WaitForView([](const Surface& s) {
      if (s.width != kSlideWidth || s.height != kSlideHeight) return false;
      const uint32_t middle = s.at(kSlideWidth / 2, kSlideHeight / 2);
      return middle == kRed || middle == kBlue;
    });
    if (shown.width != kSlideWidth || shown.height != kSlideHeight) return 0;
    EXPECT_EQ(0u, CountIn(shown, 0, 0, kSlideWidth, kSlideHeight, kBlue));
    return shown.at(kSlideWidth / 2, kSlideHeight / 2);
  }

  void* folio_ = nullptr;
  std::string root_;
  // The red page's file and its hash, once uploaded.
  std::string red_path_;
  std::string red_hash_;
};

}  // namespace slate_testing

// The document library's function `name`, as the application binds it.
#define MIVO_SHARED_FOLIO_FN(name) Folio<decltype(&::name)>(#name)

#endif  // MIVO_TESTING_SLATE_UPLOAD_FLOW_MIVO_SLATE_SHARED_FOLIO_TESTING_H_
