// A document whiteboard on the screen, end to end: a generated PDF uploaded
// through the whiteboard library's exports to the real libMivoFolio.so
// against the stand-in services, a document board made from the converted
// file id (roomsim as the room library) and shown in a view, a pen stroke
// drawn on it. The composed screen must show the page as pdfium draws it
// at the size the page renderer lays it out, wherever no stroke lies: a
// document across the whole window, a one-page landscape file as a slide
// in a view of its own shape centred in the window. The screens are
// written beside the test binary for inspection.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_bare_render_testing.h"
#include "testing/mivo_hex_testing.h"
#include "testing/mivo_temp_folder_testing.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "whiteboard/api/mivo_slate_views_test_support.h"
#include "xplatform/mivowin/mwhost.h"

namespace slate_testing {
namespace {

// Page 1 in PDF units.
constexpr int kPageWidth = 400, kPageHeight = 300;
constexpr uint32_t kStroke = 0xFF0000FF;
// The stroke, in view pixels.
constexpr int kStrokeY = 200, kStrokeFrom = 100, kStrokeTo = 300;

// A page with straight and slanted edges in three colours, so scaling,
// offsets and channel order all show; `tag` makes the file its own.
mivo_testing::TestPdfPage ShapesPage(int tag) {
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
  return page;
}

// The shapes page and a taller second page: pages of different sizes keep
// the file a document, laid out across the view's whole width.
std::string TwoPagePdf(int tag) {
  mivo_testing::TestPdfPage second;
  second.width = kPageWidth;
  second.height = 2 * kPageHeight;
  second.shapes.push_back(mivo_testing::MakeRect(0, 0, 400, 600, {90, 90, 90}));
  return mivo_testing::MakeTestPdf({ShapesPage(tag), second});
}

// The shapes page alone: one landscape page is shown as a slide.
std::string OnePagePdf(int tag) {
  return mivo_testing::MakeTestPdf({ShapesPage(tag)});
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return mivo::testing::ToHex(digest, length);
}

// Page 1 of a PDF as pdfium draws it without the libraries, top row first.
struct Picture {
  int width = 0, height = 0;
  std::string bgra;
  uint32_t at(int x, int y) const {
    uint32_t pixel;
    std::memcpy(&pixel,
                bgra.data() + (static_cast<size_t>(y) * width + x) * 4, 4);
    return pixel;
  }
};

// pdfium is stopped until the document library opens a document, so the
// reference is drawn before the session starts, with pdfium started and
// stopped here: the test never shares it with the library's render thread.
Picture BarePage(const std::string& pdf, int width, int height) {
  FPDF_LIBRARY_CONFIG config = {2, nullptr, nullptr, 0};
  FPDF_InitLibraryWithConfig(&config);
  Picture picture{width, height,
                  MIVO::testing::BareRender(pdf, 0, width, height)};
  FPDF_DestroyLibrary();
  return picture;
}

// The whole screen as the window layer composes it.
struct Screen {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const {
    return pixels[static_cast<size_t>(y) * width + x];
  }
};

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
    // The document library keeps the cache folder until the process ends.
    folder_ = mivo_testing::MakeProcessTempFolder("mivo_slate_pixels_");
    ASSERT_FALSE(folder_.empty());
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

  // Uploads `pdf` and shows the document board made from it in a new view
  // over the application window.
  void ShowUploaded(const std::string& pdf, uint32_t pages) {
    const std::string file_id = Upload(pdf);
    ASSERT_FALSE(file_id.empty());
    ShowBoard(file_id, pages);
  }

  // Shows a new document board of `file_id` in a new view over the
  // application window.
  void ShowBoard(const std::string& file_id, uint32_t pages) {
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
    EXPECT_EQ(pages, slate_.mivo_whiteboard_get_page_count(board_));
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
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

  // Waits until the view is `width` x `height` and shows the red
  // rectangle's middle at (`red_x`, `red_y`).
  void WaitForPage(int width, int height, int red_x, int red_y) {
    ASSERT_TRUE(WaitForView([&](const Surface& s) {
      return s.width == width && s.height == height &&
             s.at(red_x, red_y) == 0xFFC80000u;
    })) << "the page never showed; the view is " << View().width << " x "
        << View().height;
  }

  // Draws the pen stroke across the view placed at (`left`, `top`) on the
  // screen, waits until it shows, and composes the whole screen into
  // `screen`, written to `png` beside the test binary.
  void StrokeAndScreen(int left, int top, const std::string& png,
                       Screen* screen) {
    slate_.mivo_whiteboard_set_tool_type(1);
    slate_.mivo_whiteboard_set_brush_color(kStroke);
    slate_.mivo_whiteboard_set_brush_size(6);
    for (int x = kStrokeFrom; x <= kStrokeTo; x += 50) {
      mwhost_inject_mouse(x == kStrokeFrom ? mw::WM_LBUTTONDOWN
                          : x == kStrokeTo ? mw::WM_LBUTTONUP
                                           : mw::WM_MOUSEMOVE,
                          left + x, top + kStrokeY, kWait);
    }
    ASSERT_TRUE(WaitForView([&](const Surface& s) {
      return s.Near(200, kStrokeY, 2, kStroke);
    })) << "the stroke never showed";
    screen->pixels.resize(1920 * 1080);
    ASSERT_EQ(1, mwhost_compose(screen->pixels.data(), screen->pixels.size(),
                                &screen->width, &screen->height));
    const std::string path = std::string(MIVO_SCREEN_PNG_DIR) + "/" + png;
    EXPECT_EQ(1, mwhost_write_png(path.c_str(), screen->pixels.data(),
                                  screen->width, screen->height));
    ASSERT_GE(screen->width, kAppX + kAppWidth);
    ASSERT_GE(screen->height, kAppY + kAppHeight);
    EXPECT_EQ(kStroke, screen->at(left + 200, top + kStrokeY));
  }

  void* slate_handle_ = nullptr;
  std::string folder_;
};

// Whether view pixel (x, y) lies in the stroke's neighbourhood: 10 px
// around the path, since the 6 px pen is drawn anti-aliased with round
// ends and touches pixels up to half its width plus one around it.
bool NearStroke(int x, int y) {
  constexpr int kMargin = 10;
  return y >= kStrokeY - kMargin && y <= kStrokeY + kMargin &&
         x >= kStrokeFrom - kMargin && x <= kStrokeTo + kMargin;
}

// Checks the width x height pixels placed at (`left`, `top`) on the screen
// with `fits` (pixel, x, y within the area). Empty when all fit, else the
// count and the first that does not.
std::string Misfits(const Screen& screen, int left, int top, int width,
                    int height,
                    const std::function<bool(uint32_t, int, int)>& fits) {
  size_t misfits = 0;
  std::string first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = screen.at(left + x, top + y);
      if (fits(pixel, x, y) || misfits++ > 0) continue;
      char text[64];
      std::snprintf(text, sizeof text, "(%d, %d): screen %08X", x, y, pixel);
      first = text;
    }
  }
  if (misfits == 0) return "";
  return std::to_string(misfits) + " of " +
         std::to_string(static_cast<size_t>(width) * height) +
         " pixels; first " + first;
}

// Whether each channel of `pixel` lies within the range (one unit of
// rounding wider) that `picture` has within one pixel of (x, y): what a
// filtered copy scaled by less than one pixel across the picture gives.
bool WithinOnePixel(uint32_t pixel, const Picture& picture, int x, int y) {
  for (int shift = 0; shift < 32; shift += 8) {
    int low = 255, high = 0;
    for (int py = std::max(0, y - 1); py <= std::min(picture.height - 1, y + 1);
         ++py) {
      for (int px = std::max(0, x - 1);
           px <= std::min(picture.width - 1, x + 1); ++px) {
        const int c = static_cast<int>((picture.at(px, py) >> shift) & 0xFF);
        low = std::min(low, c);
        high = std::max(high, c);
      }
    }
    const int c = static_cast<int>((pixel >> shift) & 0xFF);
    if (c < low - 1 || c > high + 1) return false;
  }
  return true;
}

TEST_F(SlatePagePixels, ScreenShowsThePageAsPdfiumDrawsItUnderTheStroke) {
  const std::string pdf = TwoPagePdf(7);
  // The page renderer fits the page to the window's width and asks the
  // document library for it at rate 850 / 400; the library draws
  // (int)(400 * rate) x (int)(300 * rate) pixels, which the view copies
  // one to one.
  const float rate = static_cast<float>(kAppWidth) / kPageWidth;
  const int width = static_cast<int>(kPageWidth * rate);
  const int height = static_cast<int>(kPageHeight * rate);
  ASSERT_EQ(kAppWidth, width);
  ASSERT_GE(height, kAppHeight);  // page 1 covers the whole view
  const Picture bare = BarePage(pdf, width, height);
  ASSERT_EQ(static_cast<size_t>(width) * height * 4, bare.bgra.size());

  ASSERT_NO_FATAL_FAILURE(ShowUploaded(pdf, 2));
  // The page is there once the red rectangle's middle shows.
  const int red_x = static_cast<int>(140 * rate);
  const int red_y = static_cast<int>(90 * rate);
  ASSERT_EQ(0xFFC80000u, bare.at(red_x, red_y));
  // The view covers the application window.
  ASSERT_NO_FATAL_FAILURE(WaitForPage(kAppWidth, kAppHeight, red_x, red_y));

  Screen screen;
  ASSERT_NO_FATAL_FAILURE(
      StrokeAndScreen(kAppX, kAppY, "document-board-screen.png", &screen));
  // Exact wherever no stroke lies: the library renders at exactly the
  // laid-out size and the view copies it one to one.
  EXPECT_EQ("", Misfits(screen, kAppX, kAppY, kAppWidth, kAppHeight,
                        [&](uint32_t pixel, int x, int y) {
                          return NearStroke(x, y) || pixel == bare.at(x, y);
                        }));
}

TEST_F(SlatePagePixels, OneSmallPageIsASlideCentredAtItsFixedSize) {
  const std::string pdf = OnePagePdf(8);
  // One 400 x 300 page is a slide. A first slide within 640 x 400 and not
  // wider than 1.6 : 1 is shown 400 high: 400 / 300 * 400 = 533.3 wide,
  // centred in the 850 x 450 window at (trunc(158.3), 25); the view spans
  // whole pixels from 158 to trunc(158 + 533.3) = 691.
  constexpr int kLeft = kAppX + 158, kTop = kAppY + 25;
  constexpr int kWidth = 533, kHeight = 400;
  // The library renders the page at rate 533.3 / 400 into 533 x 400
  // pixels.
  const Picture bare = BarePage(pdf, kWidth, kHeight);
  ASSERT_EQ(static_cast<size_t>(kWidth) * kHeight * 4, bare.bgra.size());

  ASSERT_NO_FATAL_FAILURE(ShowUploaded(pdf, 1));
  const int red_x = 140 * 4 / 3, red_y = 90 * 4 / 3;
  ASSERT_EQ(0xFFC80000u, bare.at(red_x, red_y));
  ASSERT_NO_FATAL_FAILURE(WaitForPage(kWidth, kHeight, red_x, red_y));
  mw::RECT placed{};
  ASSERT_TRUE(mw::GetWindowRect(Hwnd(view_), &placed));
  EXPECT_EQ(kLeft, placed.left);
  EXPECT_EQ(kTop, placed.top);
  EXPECT_EQ(kLeft + kWidth, placed.right);
  EXPECT_EQ(kTop + kHeight, placed.bottom);
  // The board stands on its one page.
  EXPECT_EQ(1u, slate_.mivo_whiteboard_get_current_page(board_));

  Screen screen;
  ASSERT_NO_FATAL_FAILURE(
      StrokeAndScreen(kLeft, kTop, "slide-board-screen.png", &screen));
  // Around the view the application window shows through.
  EXPECT_EQ("", Misfits(screen, kAppX, kAppY, kAppWidth, kAppHeight,
                        [&](uint32_t pixel, int x, int y) {
                          const int vx = x - (kLeft - kAppX);
                          const int vy = y - (kTop - kAppY);
                          const bool in_view = vx >= 0 && vy >= 0 &&
                                               vx < kWidth && vy < kHeight;
                          return in_view || pixel == kAppColour;
                        }));
  // The page's laid-out width, 533.3, is not a whole number, so the
  // 533 pixels of the bitmap count as drawn at another scale: the view
  // copies them scaled by 533 / 533.3 from a source cut to whole pixels
  // (532 x 399), filtered. Every pixel is within one pixel of where pdfium
  // draws it; most are equal.
  size_t equal = 0;
  EXPECT_EQ("", Misfits(screen, kLeft, kTop, kWidth, kHeight,
                        [&](uint32_t pixel, int x, int y) {
                          if (NearStroke(x, y)) return true;
                          equal += pixel == bare.at(x, y) ? 1 : 0;
                          return WithinOnePixel(pixel, bare, x, y);
                        }));
  EXPECT_GT(equal, static_cast<size_t>(kWidth) * kHeight * 9 / 10);
}

// A document board opened while the network is down shows its page once
// the network is back, with nothing done but waiting: the document opens as
// it was last described, its page fails while the service cannot be
// reached, and the renderer's next ask fetches the page file, whose links
// the document library asks the service for by itself.
TEST_F(SlatePagePixels, ABoardOpenedOfflineShowsItsPageOnceTheNetworkIsBack) {
  const std::string pdf = OnePagePdf(9);
  // Laid out as in OneSmallPageIsASlideCentredAtItsFixedSize.
  constexpr int kWidth = 533, kHeight = 400;
  const int red_x = 140 * 4 / 3, red_y = 90 * 4 / 3;
  const std::string file_id = Upload(pdf);
  ASSERT_FALSE(file_id.empty());
  // A first session shows it, so its description is kept.
  ASSERT_NO_FATAL_FAILURE(ShowBoard(file_id, 1));
  ASSERT_NO_FATAL_FAILURE(WaitForPage(kWidth, kHeight, red_x, red_y));
  slate_.mivo_whiteboard_destroy_view(view_);
  ASSERT_TRUE(Uninitialize());
  // The page files leave the cache (the document's folder is named by the
  // file's hash; the library's own records stay).
  const std::string documentFolder = folder_ + "/cache/" + Md5Hex(pdf);
  ASSERT_TRUE(std::filesystem::is_directory(documentFolder));
  std::filesystem::remove_all(documentFolder);
  slate_.mivo_whiteboard_initialize(app_id_, sign_.c_str(),
                                    static_cast<uint32_t>(sign_.size()));
  ASSERT_TRUE(recorder_.WaitFor("init", 2));
  ASSERT_EQ("init 0", recorder_.Starting("init")[1]);

  mivo_testing::StandInHost& host =
      *mivo_docs_testing::FolioTestHost::Get().standin();
  struct Offline {
    explicit Offline(mivo_testing::StandInHost& h) : host(h) {
      EXPECT_TRUE(host.Ok("refuse on"));
    }
    ~Offline() { End(); }
    void End() {
      if (on) {
        EXPECT_TRUE(host.Ok("refuse off"));
      }
      on = false;
    }
    mivo_testing::StandInHost& host;
    bool on = true;
  } offline(host);
  ASSERT_NO_FATAL_FAILURE(ShowBoard(file_id, 1));
  for (int round = 0; round < 4; ++round) Settle();
  const Surface before = View();
  if (before.width > red_x && before.height > red_y) {
    EXPECT_NE(0xFFC80000u, before.at(red_x, red_y))
        << "the page file cannot come without the network";
  }
  offline.End();
  ASSERT_NO_FATAL_FAILURE(WaitForPage(kWidth, kHeight, red_x, red_y));
}

}  // namespace
}  // namespace slate_testing
