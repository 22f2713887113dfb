// A document whiteboard on the screen, end to end: a generated PDF uploaded
// through the whiteboard library's exports to the real libMivoFolio.so
// against the stand-in services, a document board made from the converted
// file id (roomsim as the room library) and shown in a view, a pen stroke
// drawn on it. The composed screen must show the page exactly as pdfium
// draws it at the size the page renderer lays it out, wherever no stroke
// lies. The screen is written to "document-board-screen.png" beside the
// test binary for inspection.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_bare_render_testing.h"
#include "testing/mivo_hex_testing.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "whiteboard/api/mivo_slate_views_test_support.h"
#include "xplatform/mivowin/mwhost.h"

namespace slate_testing {
namespace {

// The page in PDF units; portrait documents are laid out across the whole
// application window's width, page 1 from the view's top.
constexpr int kPageWidth = 400, kPageHeight = 300;
constexpr uint32_t kStroke = 0xFF0000FF;
constexpr int kStrokeY = 200, kStrokeFrom = 100, kStrokeTo = 300;

// Page 1 with straight and slanted edges in three colours, so scaling,
// offsets and channel order all show; `tag` makes the file its own.
std::string TwoPagePdf(int tag) {
  mivo_testing::TestPdfPage page;
  page.width = kPageWidth;
  page.height = kPageHeight;
  page.shapes.push_back(mivo_testing::MakeRect(40, 40, 200, 100, {200, 0, 0}));
  mivo_testing::TestPdfShape triangle;
  triangle.points = {{250, 60}, {380, 90}, {300, 280}};
  triangle.color = {0, 120, 220};
  page.shapes.push_back(triangle);
  page.shapes.push_back(mivo_testing::MakeRect(20, 200, 150, 60, {0, 160, 0},
                                               0.5));
  page.shapes.push_back(mivo_testing::MakeRect(tag, 0, 1, 1, {}));
  // A taller second page keeps the file a document (pages all of one size
  // are shown as slides, one at a time).
  mivo_testing::TestPdfPage second;
  second.width = kPageWidth;
  second.height = 2 * kPageHeight;
  second.shapes.push_back(mivo_testing::MakeRect(0, 0, 400, 600, {90, 90, 90}));
  return mivo_testing::MakeTestPdf({page, second});
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return mivo::testing::ToHex(digest, length);
}

class SlatePagePixels : public SlateViewsTest {
 protected:
  void SetUp() override {
    MIVO_REQUIRE_STANDIN_HOST();
    // The real document library stays loaded for the process (its threads
    // live until exit), whatever happens to the whiteboard library.
    static void* folio =
        dlopen(MIVO_FOLIO_DIR "/libMivoFolio.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, folio) << dlerror();
    static void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, slate) << dlerror();
    slate_handle_ = slate;
    char pattern[] = "/tmp/mivo_slate_pixels_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder_ = pattern;
    mivo_testing::StandInHost& host =
        *mivo_docs_testing::FolioTestHost::Get().standin();
    ASSERT_TRUE(host.Ok("docs-reset"));
    // The services know the application the session starts as.
    app_id_ = 4343;
    sign_ = std::string(32, 'p');
    ASSERT_TRUE(host.Ok("app " + std::to_string(app_id_) + " " +
                        mivo::testing::ToHex(sign_)));
    ASSERT_TRUE(host.Ok("preference " + std::to_string(app_id_) + " {}"));
    Export<decltype(&mivo_whiteboard_set_cache_folder)>(
        "mivo_whiteboard_set_cache_folder")((folder_ + "/cache").c_str());
    SlateViewsTest::SetUp();
  }

  void TearDown() override {
    if (slate_handle_ == nullptr) return;
    Export<decltype(&mivo_whiteboard_docs_reg_upload_callback)>(
        "mivo_whiteboard_docs_reg_upload_callback")(nullptr, nullptr);
    SlateViewsTest::TearDown();
  }

  template <typename F>
  F Export(const char* name) {
    return reinterpret_cast<F>(dlsym(slate_handle_, name));
  }

  // Uploads `pdf`; the converted document's file id ("" on failure).
  std::string Upload(const std::string& pdf) {
    const std::string path = folder_ + "/page.pdf";
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return "";
    fwrite(pdf.data(), 1, pdf.size(), file);
    fclose(file);
    const std::string hash = Md5Hex(pdf);
    mivo_testing::StandInHost& host =
        *mivo_docs_testing::FolioTestHost::Get().standin();
    EXPECT_TRUE(host.Ok("docs-status " + hash + " 1sfs,16"));
    EXPECT_TRUE(host.Ok("docs-convert " + hash + " 4 1"));
    Export<decltype(&mivo_whiteboard_docs_reg_upload_callback)>(
        "mivo_whiteboard_docs_reg_upload_callback")(
        [](uint32_t seq, int error, const char* file_id, void* ctx) {
          static_cast<Recorder*>(ctx)->Add(
              "upload " + std::to_string(seq) + " " + std::to_string(error) +
              " " + (file_id != nullptr ? file_id : "null"));
        },
        &recorder_);
    const uint32_t seq = Export<decltype(&mivo_whiteboard_docs_upload)>(
        "mivo_whiteboard_docs_upload")(path.c_str(), 1, "");
    const std::string prefix = "upload " + std::to_string(seq) + " ";
    if (!WaitLong(prefix)) return "";
    const std::string line = recorder_.Starting(prefix).back();
    const std::string ok = prefix + "0 ";
    EXPECT_EQ(ok + "fid-" + hash.substr(0, 16), line);
    return line.compare(0, ok.size(), ok) == 0 ? line.substr(ok.size()) : "";
  }

  // The recorder waits 20 s at a time; the services may take longer on a
  // loaded machine.
  bool WaitLong(const std::string& prefix) {
    for (int round = 0; round < 6; ++round) {
      if (recorder_.WaitFor(prefix, 1)) return true;
    }
    return false;
  }

  // Waits for a frame of the view in which `drawn` holds.
  bool WaitForView(const std::function<bool(const Surface&)>& drawn) {
    for (int round = 0; round < 240; ++round) {
      Settle();
      const Surface s = View();
      if (s.width > 0 && drawn(s)) return true;
      mwhost_wait_frame(Hwnd(view_), s.frames, 500);
    }
    return false;
  }

  void* slate_handle_ = nullptr;
  std::string folder_;
};

TEST_F(SlatePagePixels, ScreenShowsThePageAsPdfiumDrawsItUnderTheStroke) {
  const std::string pdf = TwoPagePdf(7);
  // The page renderer fits the page to the window's width and asks the
  // document library for it at rate 850 / 400; the library draws
  // (int)(400 * rate) x (int)(300 * rate) pixels, which the view copies
  // one to one. pdfium is stopped until the library opens a document, so
  // the reference is drawn first, with pdfium started and stopped here.
  const float rate = static_cast<float>(kAppWidth) / kPageWidth;
  const int width = static_cast<int>(kPageWidth * rate);
  const int height = static_cast<int>(kPageHeight * rate);
  ASSERT_EQ(kAppWidth, width);
  ASSERT_GE(height, kAppHeight);  // page 1 covers the whole view
  FPDF_LIBRARY_CONFIG config = {2, nullptr, nullptr, 0};
  FPDF_InitLibraryWithConfig(&config);
  const std::string bare = MIVO::testing::BareRender(pdf, 0, width, height);
  FPDF_DestroyLibrary();
  ASSERT_EQ(static_cast<size_t>(width) * height * 4, bare.size());
  const auto reference = [&](int x, int y) {
    uint32_t pixel;
    std::memcpy(&pixel, bare.data() + (static_cast<size_t>(y) * width + x) * 4,
                4);
    return pixel;
  };

  const std::string file_id = Upload(pdf);
  ASSERT_FALSE(file_id.empty());
  mivo_whiteboard_view_model model = PlainModel();
  model.mode = 1;
  model.name[0] = '\0';
  std::snprintf(model.file_id, sizeof model.file_id, "%s", file_id.c_str());
  view_ = CreateView();
  ASSERT_NE(0u, view_);
  const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
  const std::string prefix = "create " + std::to_string(seq) + " ";
  ASSERT_TRUE(WaitLong(prefix));
  const std::string created = recorder_.Starting(prefix).back();
  ASSERT_EQ(prefix + "0 [", created.substr(0, prefix.size() + 3)) << created;
  board_ = std::stoull(created.substr(prefix.size() + 3));
  EXPECT_EQ(2u, slate_.mivo_whiteboard_get_page_count(board_));
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);

  // The page is there once the red rectangle's middle shows.
  const int red_x = static_cast<int>(140 * rate);
  const int red_y = static_cast<int>(90 * rate);
  ASSERT_EQ(0xFFC80000u, reference(red_x, red_y));
  ASSERT_TRUE(WaitForView([&](const Surface& s) {
    // The view covers the application window (checked before reading).
    return s.width == kAppWidth && s.height == kAppHeight &&
           s.at(red_x, red_y) == 0xFFC80000u;
  })) << "the page never showed";

  slate_.mivo_whiteboard_set_tool_type(1);
  slate_.mivo_whiteboard_set_brush_color(kStroke);
  slate_.mivo_whiteboard_set_brush_size(6);
  for (int x = kStrokeFrom; x <= kStrokeTo; x += 50) {
    mwhost_inject_mouse(x == kStrokeFrom ? mw::WM_LBUTTONDOWN
                        : x == kStrokeTo ? mw::WM_LBUTTONUP
                                         : mw::WM_MOUSEMOVE,
                        kAppX + x, kAppY + kStrokeY, kWait);
  }
  ASSERT_TRUE(WaitForView([&](const Surface& s) {
    return s.Near(200, kStrokeY, 2, kStroke);
  })) << "the stroke never showed";

  std::vector<uint32_t> screen(1920 * 1080);
  int screen_width = 0, screen_height = 0;
  ASSERT_EQ(1, mwhost_compose(screen.data(), screen.size(), &screen_width,
                              &screen_height));
  ASSERT_GE(screen_width, kAppX + kAppWidth);
  ASSERT_GE(screen_height, kAppY + kAppHeight);
  const std::string png =
      std::string(MIVO_SCREEN_PNG_DIR) + "/document-board-screen.png";
  EXPECT_EQ(1, mwhost_write_png(png.c_str(), screen.data(), screen_width,
                                screen_height));
  const auto on_screen = [&](int x, int y) {
    return screen[static_cast<size_t>(kAppY + y) * screen_width + kAppX + x];
  };
  EXPECT_EQ(kStroke, on_screen(200, kStrokeY));

  // Exact wherever no stroke lies. The stroke's neighbourhood is left out
  // with a margin of 10 px: the pen is 6 px wide and drawn anti-aliased
  // with round ends, so it touches pixels up to half its width plus one
  // around the path.
  constexpr int kMargin = 10;
  size_t compared = 0, differing = 0;
  std::string first;
  for (int y = 0; y < kAppHeight; ++y) {
    for (int x = 0; x < kAppWidth; ++x) {
      if (y >= kStrokeY - kMargin && y <= kStrokeY + kMargin &&
          x >= kStrokeFrom - kMargin && x <= kStrokeTo + kMargin) {
        continue;
      }
      ++compared;
      if (on_screen(x, y) == reference(x, y)) continue;
      if (differing++ == 0) {
        char text[128];
        std::snprintf(text, sizeof text, "(%d, %d): screen %08X, pdfium %08X",
                      x, y, on_screen(x, y), reference(x, y));
        first = text;
      }
    }
  }
  EXPECT_EQ(0u, differing) << "of " << compared << " pixels; first " << first
                           << "; screen in " << png;
  EXPECT_GT(compared, static_cast<size_t>(kAppWidth) * kAppHeight * 9 / 10);
}

}  // namespace
}  // namespace slate_testing
