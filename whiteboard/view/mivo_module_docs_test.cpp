/*
 * Checks a document board's module at two depths. The first fixture calls the module directly and
 * compares three things after each step: the module's own percents, those of its page renderer,
 * and the scroll reports recorded by the page source. The second puts the module in a real view
 * window on a UI thread, answers page requests with solid bitmaps and reads back the painted
 * pixels. In both, recorded calls are cleared just before the action under test, so an expected
 * list holds only what that action caused.
 */
#include "whiteboard/view/mivo_module_docs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "whiteboard/api/mivo_ui_task_runner.h"
#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/docs/mivo_page_render.h"
#include "whiteboard/docs/mivo_page_render_testing.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_view_window.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

using Gdiplus::RectF;
using page_testing::MakeUniform;
using page_testing::PageSource;
using view_testing::Calls;
using view_testing::kBoard;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void ExpectRect(const RectF& expected, const RectF& actual) {
  EXPECT_FLOAT_EQ(expected.X, actual.X);
  EXPECT_FLOAT_EQ(expected.Y, actual.Y);
  EXPECT_FLOAT_EQ(expected.Width, actual.Width);
  EXPECT_FLOAT_EQ(expected.Height, actual.Height);
}

mivo_whiteboard_view_model DocsModel(int32_t pages) {
  mivo_whiteboard_view_model model;
  // Has to come before the assignments: it zeroes the fields that no line below sets.
  std::memset(&model, 0, sizeof(model));
  model.mode = 1;
  model.aspect_width = 16;
  model.aspect_height = 9;
  model.page_count = pages;
  std::strcpy(model.file_id, "f9");
  return model;
}

// A document module of board 77 showing `pages` portrait pages (fitted to
// the width), its renderers at a visible size of 1000 x 900.
class ModuleDocsTest : public ::testing::Test {
 protected:
  // Pages of 600 x 800 fitted to a width of 1000 are 1333.33 tall, so three of them make 4000. The
  // calls are cleared last, so nothing recorded during setup counts in a test.
  void Attach(int32_t pages, int32_t type = 8) {
    module_.SetDocument(MakeUniform(type, pages, 600, 800));
    docs().UpdateVisibleRect(RectF(0, 0, 1000, 900));
    docs().GetDocumentSize();
    source_.calls.clear();
  }
  MivoDocsRender& docs() { return *module_.GetDocsRender(); }
  MivoWhiteboardRender& board() { return *module_.GetWhiteboardRender(); }
  // Keeps the scroll reports only, so other recorded calls do not upset an exact comparison.
  Calls Reports() const { return source_.Only("OnViewWindowScroll"); }
  // The outputs start at -1, which is no expected percent, so a getter that writes nothing fails
  // the check.
  void ExpectPercents(float h, float v) {
    float mh = -1, mv = -1, dh = -1, dv = -1;
    module_.GetScrollPercent(&mh, &mv);
    docs().GetScrollPercent(&dh, &dv);
    EXPECT_FLOAT_EQ(h, mh);
    EXPECT_FLOAT_EQ(v, mv);
    EXPECT_FLOAT_EQ(h, dh);
    EXPECT_FLOAT_EQ(v, dv);
  }

  // Declared ahead of module_, so it is constructed first and still exists while the module is
  // destroyed.
  PageSource source_;
  MivoModuleDocs module_{kBoard, DocsModel(5)};
};

TEST_F(ModuleDocsTest, ConstructionAndDocument) {
  EXPECT_EQ(MIVO_MODULE_DOCUMENT, module_.GetModuleKind());
  EXPECT_EQ(MIVO_PAGING_VERTICAL, module_.GetPagingMode());
  EXPECT_EQ("f9", docs().GetFileId());
  EXPECT_FALSE(module_.IsLoaded());
  EXPECT_EQ(5, module_.GetPageCount());
  // A null document is ignored: the module stays unloaded and keeps the model's 5 pages. The real
  // document below has 3, which tells the two sources of the count apart.
  module_.SetDocument(nullptr);
  EXPECT_FALSE(module_.IsLoaded());
  EXPECT_EQ(5, module_.GetPageCount());
  EXPECT_EQ(5, module_.GetViewModel()->page_count);
  auto document = MakeUniform(8, 3, 600, 800);
  module_.SetDocument(document);
  EXPECT_TRUE(module_.IsLoaded());
  EXPECT_EQ(document, module_.GetDocument());
  EXPECT_EQ(document, docs().GetDocument());
  EXPECT_EQ(3, module_.GetPageCount());
  EXPECT_EQ(3, module_.GetViewModel()->page_count);
}

struct PagingCase {
  const char* name;
  int32_t start;  // flipped to first (0: stays at the top)
  std::function<void(MivoModule&)> action;
  int32_t expected;
  // True when exactly one local scroll report is expected, false when none is.
  bool reported;
};

TEST_F(ModuleDocsTest, PagingAndFlips) {
  const PagingCase cases[] = {
      {"flip to a page", 0, [](MivoModule& m) { m.FlipToPage(2); }, 2, true},
      {"flip to the current page", 1, [](MivoModule& m) { m.FlipToPage(1); },
       1, false},
      {"flip to -1", 1, [](MivoModule& m) { m.FlipToPage(-1); }, 1, false},
      {"flip to the page count", 1, [](MivoModule& m) { m.FlipToPage(3); }, 1,
       false},
      {"next", 1, [](MivoModule& m) { m.NextPage(); }, 2, true},
      {"next on the last page", 2, [](MivoModule& m) { m.NextPage(); }, 2,
       false},
      {"previous", 2, [](MivoModule& m) { m.PreviousPage(); }, 1, true},
      {"previous on page 0", 0, [](MivoModule& m) { m.PreviousPage(); }, 0,
       false},
  };
  // The cases share one module, so each first attaches a new document and scrolls back to the top
  // before flipping to its start page.
  for (const PagingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Attach(3);
    module_.Scroll(0, 0, 0, false);
    module_.FlipToPage(c.start);
    // Drops the report of the flip to the start page, which is not the action being tested.
    source_.calls.clear();
    c.action(module_);
    EXPECT_EQ(c.expected, module_.GetCurrentPage());
    EXPECT_EQ(c.reported ? Calls{"OnViewWindowScroll(77 local)"} : Calls{},
              Reports());
    // Both renderers and the module at the top of the page.
    ExpectPercents(0, c.expected / 3.0f);
    // The page's top in laid-out units: page 2 starts at 2 * 1333.3334, about 2666.67.
    EXPECT_FLOAT_EQ(c.expected * 1333.3334f,
                    docs().GetVisibleRect().Y);
  }
}

TEST_F(ModuleDocsTest, FlipToTheRenderersCurrentPageIgnoresStoredPercents) {
  Attach(3);
  // A flip that judged its position by the stored 0.5 would see the middle of the document and
  // move to page 0. It must go by the renderer, which is there already, and leave the stored
  // percents as they are.
  module_.SetScrollState(0.5f, 0.5f, 0);  // stored; the renderer is on 0
  module_.FlipToPage(0);
  EXPECT_TRUE(Reports().empty());
  float h = 0, v = 0;
  module_.GetScrollPercent(&h, &v);
  EXPECT_EQ(0.5f, h);
  EXPECT_EQ(0.5f, v);
}

TEST_F(ModuleDocsTest, ScrollReachesBothRenderersOnlyWhenItMoves) {
  Attach(3);
  module_.Scroll(0, 0.25f, 7, false);
  EXPECT_EQ(Calls{"OnViewWindowScroll(77 remote)"}, Reports());
  ExpectPercents(0, 0.25f);
  EXPECT_FLOAT_EQ(1000, docs().GetVisibleRect().Y);
  // The same percents again: nothing reaches either renderer.
  source_.calls.clear();
  // Moves the page renderer alone back to the top while the module still holds 0.25. Were the
  // repeated scroll passed on, the renderer would jump to 1000 again instead of staying at 0.
  docs().SetScrollPercent(0, 0);
  module_.Scroll(0, 0.25f, 7, true);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(0, docs().GetVisibleRect().Y);
  // One NaN discards the whole call, including the valid 0.5 beside it. The next scroll proves it:
  // had 0.5 been stored, that scroll would count as a repeat and go unreported.
  module_.Scroll(kNaN, 0.5f, 0, true);
  EXPECT_TRUE(Reports().empty());
  module_.Scroll(0, 0.5f, 0, true);
  EXPECT_EQ(Calls{"OnViewWindowScroll(77 local)"}, Reports());
}

TEST_F(ModuleDocsTest, WheelScrollOfThePagesIsReportedAsLocal) {
  Attach(3);  // 4000 long
  // The drawing gets the same 4000 length as the pages, so one percent means the same distance in
  // both: 100 / 4000 moves each by 100.
  board().SetLayout(RectF(0, 0, 1000, 900), RectF(0, 0, 1000, 4000), true);
  docs().OnMouseWheel(-120);
  EXPECT_EQ(Calls{"OnViewWindowScroll(77 local)"}, Reports());
  ExpectPercents(0, 100 / 4000.0f);
  // The drawing moved with the pages.
  EXPECT_FLOAT_EQ(-100, board().PaintOffset().Y);
}

TEST_F(ModuleDocsTest, CurrentPageNeverPassesTheLastPage) {
  Attach(2);
  module_.Scroll(0, 0.9f, 0, false);
  // 0.9 of two pages is 1.8 pages down, which the renderer gives as 2. The module limits that to
  // its last page, 1.
  EXPECT_EQ(2, docs().GetCurrentPage());
  EXPECT_EQ(1, module_.GetCurrentPage());
  source_.calls.clear();
  module_.NextPage();
  EXPECT_TRUE(Reports().empty());
  module_.FlipToPage(1);  // already there
  EXPECT_TRUE(Reports().empty());
  // Counts back from the limited page 1, so it lands on 0; counted from the renderer's 2 it would
  // stay on page 1.
  module_.PreviousPage();
  EXPECT_EQ(0, module_.GetCurrentPage());
  EXPECT_EQ(Calls{"OnViewWindowScroll(77 local)"}, Reports());
  // Without pages the current page is 0.
  MivoModuleDocs empty(kBoard, DocsModel(0));
  // Limiting to the page count minus one would give -1 here, so an empty document needs a floor of
  // 0.
  empty.SetDocument(MakeUniform(8, 0, 600, 800));
  EXPECT_EQ(0, empty.GetCurrentPage());
}

TEST_F(ModuleDocsTest, ScaleReachesThePageRendererThroughTheViewOffset) {
  Attach(3);
  module_.SetScaleFactor(2);
  EXPECT_EQ(2, module_.GetScaleFactor());
  EXPECT_EQ(2, docs().GetZoom());
  EXPECT_TRUE(Reports().empty());
  // NaN, zero and negative factors are ignored, and both the module and the page renderer keep the
  // 2 set before.
  for (float bad : {kNaN, 0.0f, -2.0f}) module_.SetScaleFactor(bad);
  EXPECT_EQ(2, module_.GetScaleFactor());
  EXPECT_EQ(2, docs().GetZoom());
}

// A parent window placed on the screen, on the calling thread.
struct Parent {
  Parent(int x, int y, int width, int height)
      : hwnd(mivowin_testing::CreateTestWindow(nullptr)) {
    mw::MoveWindow(hwnd, x, y, width, height, mw::FALSE);
  }
  ~Parent() { mw::DestroyWindow(hwnd); }
  mw::HWND hwnd;
};

// Turns client coordinates into screen ones through the window itself, so the expected values hold
// whatever frame the window has around its client area.
mw::POINT Screen(mw::HWND parent, int x, int y) {
  mw::POINT p{x, y};
  mw::ClientToScreen(parent, &p);
  return p;
}

TEST_F(ModuleDocsTest, LayoutPlacesTheViewOnTheContentRectangle) {
  Parent parent(100, 50, 1000, 1000);
  // Slides of 1920 x 1080 letterbox into the parent's 1000 x 1000.
  module_.SetDocument(MakeUniform(1, 3, 1920, 1080));
  // Stored before any layout exists. Three slides of 562.5 make 1687.5, so the first layout must
  // place both renderers 843.75 down.
  module_.SetScrollState(0, 0.5f, 0);
  const RectF c(0, 218, 1000, 561);
  const mw::POINT top_left = Screen(parent.hwnd, 0, 218);
  const mw::POINT bottom_right = Screen(parent.hwnd, 1000, 779);
  const RectF expected(static_cast<float>(top_left.x),
                       static_cast<float>(top_left.y),
                       static_cast<float>(bottom_right.x - top_left.x),
                       static_cast<float>(bottom_right.y - top_left.y));
  const RectF placed = module_.Layout(nullptr, parent.hwnd);
  ExpectRect(expected, placed);
  // The pages fill the content rectangle and the drawing covers them; the
  // stored scroll state reached both renderers.
  // In a view of 1000 x 561 a 1920 x 1080 slide is large: it keeps its
  // shape at the view's width, 1000 x 562.5.
  ExpectRect(RectF(0, 562.5f * 3 * 0.5f, 1000, 561), docs().GetVisibleRect());
  // The viewport is in the parent's client coordinates, while Layout returns the same rectangle in
  // screen coordinates.
  ExpectRect(c, board().GetViewport());
  ExpectRect(RectF(0, 0, 1000, 562.5f * 3), board().GetContent());
  EXPECT_FLOAT_EQ(-562.5f * 3 * 0.5f, board().PaintOffset().Y);
  // Laid out again in the same parent: the same place.
  ExpectRect(expected, module_.Layout(nullptr, parent.hwnd));
  // The scale changes the drawing's content size at the next layout.
  module_.SetScaleFactor(2);
  module_.Layout(nullptr, parent.hwnd);
  // Scale 2 doubles the length from 1687.5 to 3375. Pages and drawing must agree on it, or equal
  // percents would shift them by different amounts.
  EXPECT_FLOAT_EQ(docs().GetDocumentSize().second, board().GetContent().Height);
  EXPECT_FLOAT_EQ(562.5f * 6, board().GetContent().Height);
}

// ------------------------------------------------- in a view, as pixels

// The application window: 850 x 450 at (100, 50); a portrait document fits
// its width, so the view covers it.
constexpr int kAppX = 100, kAppY = 50, kAppWidth = 850, kAppHeight = 450;
constexpr int kWait = 5000;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBackground = MivoWhiteboardRender::kDefaultBackground;

// Runs the tasks meant for the UI thread on the runner's own thread, the one the fixture also uses
// for its windows and modules.
struct UiPages : PageSource {
  void RunOnUiThread(std::function<void()> task) override {
    runner.Run(std::move(task));
  }
  UiTaskRunner runner;
};

struct Surface {
  int width = 0;
  int height = 0;
  unsigned long long frames = 0;
  std::vector<uint32_t> pixels;
  // Pixels lie row by row: in a surface 850 wide, (425, 100) is index 85425. Coordinates are not
  // checked, so callers compare the size first.
  uint32_t at(int x, int y) const {
    return pixels[static_cast<size_t>(y) * width + x];
  }
};

// Reads twice: without a buffer to learn the size, then into a buffer of that size. Tests call it
// after the UI thread has run its queued work, so both reads see the same surface.
Surface Read(mw::HWND hwnd) {
  Surface s;
  mwhost_read_surface(hwnd, nullptr, 0, &s.width, &s.height, &s.frames);
  s.pixels.resize(static_cast<size_t>(s.width) * s.height);
  mwhost_read_surface(hwnd, s.pixels.data(), s.pixels.size(), &s.width,
                      &s.height, &s.frames);
  return s;
}

class DocsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.runner.Start());
    Ui([&] {
      app_ = mwhost_create_app_window(kAppX, kAppY, kAppWidth, kAppHeight,
                                      0xFF204060);
      view_ = std::make_shared<MivoViewWindow>();
      created_ = view_->Create(app_);
      hwnd_ = view_->GetHwnd();
    });
    // Asserted outside the lambda, because a failed ASSERT inside it would leave only the lambda
    // and let the test go on.
    ASSERT_TRUE(created_);
  }
  void TearDown() override {
    // The view goes before its module and the application window last, all on the UI thread. The
    // runner can stop only after that, since this work runs on it.
    Ui([&] {
      view_.reset();
      module_.reset();
      mw::DestroyWindow(app_);
    });
    ui_.runner.Stop();
  }
  // Returns once `fn` has run, so callers can capture locals by reference and read the results
  // right after.
  void Ui(std::function<void()> fn) { ui_.runner.SyncCall(std::move(fn)); }
  // Shows a document module of `type` with three pages and waits for its
  // first frame.
  void ShowDocument(int32_t type, int32_t width, int32_t height) {
    Ui([&] {
      module_ = std::make_shared<MivoModuleDocs>(kBoard, DocsModel(3));
      module_->SetDocument(MakeUniform(type, 3, width, height));
      view_->SetModule(module_);
    });
    // An empty round trip: work the first call queued on the UI thread is done before this one
    // returns.
    Ui([] {});
  }
  // Answers every pending request with a page of its page's colour
  // (red, green, ...), the size the page is laid out at.
  void AnswerAll() {
    Ui([&] {
      MivoDocsRender& docs = *module_->GetDocsRender();
      for (uint32_t seq : docs.GetPendingRequests()) {
        // Requests number pages from 1, unlike the module's paging, which starts at 0. The page at
        // the top is therefore 1 and painted red.
        const int32_t page = ui_.page_of_seq[seq];
        const RectF r = docs.GetVirtualPageRects().at(page);
        page_testing::Answer(
            docs, seq, page,
            page_testing::SolidBitmap(static_cast<int>(r.Width),
                                      static_cast<int>(r.Height),
                                      page == 1 ? kRed : kGreen));
      }
    });
    Ui([] {});
  }

  // Member order matters: GDI+ starts before everything below it and shuts down after all of that
  // is destroyed.
  gdiplus_testing::Started started_;
  UiPages ui_;
  mw::HWND app_ = nullptr;
  std::shared_ptr<MivoViewWindow> view_;
  std::shared_ptr<MivoModuleDocs> module_;
  mw::HWND hwnd_ = nullptr;
  bool created_ = false;
};

TEST_F(DocsViewTest, PagesPaintUnderTheDrawingAndScrollOnTheWheel) {
  ShowDocument(8, 600, 800);  // pages 850 x 1133.33
  Surface s = Read(hwnd_);
  ASSERT_EQ(kAppWidth, s.width);
  ASSERT_EQ(kAppHeight, s.height);
  // Nothing answered yet: the background, opaque.
  for (uint32_t pixel : s.pixels) ASSERT_EQ(kBackground, pixel);
  AnswerAll();
  Ui([&] {
    module_->GetWhiteboardRender()->UpdateItem(
        view_testing::RemoteLine(1, 1, 100, 200));
  });
  Ui([] {});
  s = Read(hwnd_);
  EXPECT_EQ(kRed, s.at(425, 100));
  int line = 0;
  for (uint32_t pixel : s.pixels) {
    // Asserts instead of expecting, so one wrong frame does not print a failure for each of its
    // 382500 pixels.
    ASSERT_EQ(0xFFu, pixel >> 24);
    line += pixel == 0xFF0000FF;
  }
  EXPECT_GT(line, 20);  // the blue line on top of the page
  // A wheel turn toward the user: 100 units down, reported as local.
  Ui([&] { ui_.calls.clear(); });
  // The position is in screen coordinates, hence the window's origin is added. The returned handle
  // shows which window got the wheel.
  EXPECT_EQ(hwnd_, mwhost_inject_wheel(kAppX + 10, kAppY + 10, -120, kWait));
  Ui([] {});
  float top = 0;
  Calls reports;
  Ui([&] {
    top = module_->GetDocsRender()->GetVisibleRect().Y;
    reports = ui_.Only("OnViewWindowScroll");
  });
  EXPECT_FLOAT_EQ(100, top);
  EXPECT_EQ(Calls{"OnViewWindowScroll(77 local)"}, reports);
}

TEST_F(DocsViewTest, ZoomAsksForSharperPagesAndStretchesTheOldMeanwhile) {
  ShowDocument(8, 600, 800);  // rate 850 / 600
  AnswerAll();
  Ui([&] {
    // Drops the requests of the first showing, which were made at the old rate.
    ui_.requests.clear();
    module_->SetScaleFactor(2);
    view_->Refresh();
  });
  Ui([] {});
  std::vector<std::string> requests;
  Ui([&] { requests = ui_.requests; });
  // Without this the loop below would pass on an empty list. The expected rate is 850 / 600 * 2 =
  // 2.83333.
  ASSERT_FALSE(requests.empty());
  for (const std::string& r : requests) {
    EXPECT_NE(std::string::npos, r.find(" 2.83333)")) << r;
  }
  const Surface s = Read(hwnd_);
  ASSERT_EQ(kAppWidth, s.width);
  // The new requests are still unanswered, so red here can only come from the old bitmap,
  // stretched to the new size.
  EXPECT_EQ(kRed, s.at(425, 225));
}

TEST_F(DocsViewTest, SlidesIgnoreTheWheel) {
  ShowDocument(1, 1920, 1080);
  AnswerAll();
  Ui([&] { ui_.calls.clear(); });
  // Aims at the centre because a 16:9 slide in 850 x 450 is only about 800 wide. A point 10 from
  // the left edge would fall in the strip beside the view.
  EXPECT_EQ(hwnd_, mwhost_inject_wheel(kAppX + kAppWidth / 2,
                                       kAppY + kAppHeight / 2, -120, kWait));
  Ui([] {});
  Calls reports;
  float top = -1;
  Ui([&] {
    top = module_->GetDocsRender()->GetVisibleRect().Y;
    reports = ui_.Only("OnViewWindowScroll");
  });
  EXPECT_EQ(0, top);
  EXPECT_TRUE(reports.empty());
  const Surface s = Read(hwnd_);
  // The letterboxed size is not pinned down here; this only makes sure that there is a middle
  // pixel to read.
  ASSERT_GT(s.width, 0);
  EXPECT_EQ(kRed, s.at(s.width / 2, s.height / 2));
}

}  // namespace
