#include "whiteboard/docs/mivo_page_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/docs/mivo_page_render_testing.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

using Gdiplus::RectF;
using page_testing::Answer;
using page_testing::MakeDocument;
using page_testing::MakeUniform;
using page_testing::PageSource;
using page_testing::PageSpec;
using page_testing::SolidBitmap;
constexpr uint64_t kBoard = 77;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;

void ExpectRect(const RectF& expected, const RectF& actual) {
  EXPECT_FLOAT_EQ(expected.X, actual.X);
  EXPECT_FLOAT_EQ(expected.Y, actual.Y);
  EXPECT_FLOAT_EQ(expected.Width, actual.Width);
  EXPECT_FLOAT_EQ(expected.Height, actual.Height);
}

// What the renderer emitted.
struct Signals : sigslot::has_slots<sigslot::single_threaded> {
  void OnRedraw(uint64_t id) { redraws.push_back(id); }
  void OnScroll(float h, float v) { scrolls.push_back({h, v}); }
  std::vector<uint64_t> redraws;
  std::vector<std::pair<float, float>> scrolls;
};

// A renderer of board 77 for file "f1" with the page source as controller.
class PageRenderTest : public ::testing::Test {
 protected:
  PageRenderTest() : render_(std::make_unique<MivoDocsRender>(kBoard)) {
    render_->SetFileId("f1");
    render_->SignalRedraw.connect(&signals_, &Signals::OnRedraw);
    render_->SignalScrollChanged.connect(&signals_, &Signals::OnScroll);
  }
  // Shows `document` in a view of width x height at the top.
  void Show(std::shared_ptr<MivoDocsDocument> document, float width,
            float height) {
    render_->SetDocument(std::move(document));
    render_->UpdateVisibleRect(RectF(0, 0, width, height));
    render_->GetDocumentSize();
  }
  // Moves the view's top to `y` in document coordinates.
  void ShowAt(float y) {
    const RectF v = render_->GetVisibleRect();
    render_->SetVisibleRect(RectF(0, y, v.Width, v.Height), false);
  }
  std::vector<int32_t> Visible() const {
    std::vector<int32_t> out;
    for (const auto& e : render_->GetVisibleVirtualPages()) {
      out.push_back(e.first);
    }
    return out;
  }
  std::vector<int32_t> Cached() const {
    std::vector<int32_t> out;
    for (const auto& e : render_->GetCachedPages()) out.push_back(e.first);
    return out;
  }
  void Paint(gdiplus_testing::Canvas& canvas) {
    render_->OnPaint(canvas.graphics(), canvas.dc());
  }

  gdiplus_testing::Started started_;
  PageSource source_;
  Signals signals_;
  std::unique_ptr<MivoDocsRender> render_;
};

// ---------------------------------------------------------------- layout

struct LayoutCase {
  const char* name;
  int32_t type;
  std::vector<PageSpec> pages;
  float width, height, zoom;
  std::map<int32_t, RectF> expected;  // by page index
  float doc_width, doc_height;
};

TEST_F(PageRenderTest, LaysPagesOutOneBelowTheOther) {
  const PageSpec landscape{800, 600}, portrait{600, 800}, slide{1920, 1080};
  // A type that is neither slides nor image fits every page to the view
  // width (a spreadsheet keeps its type whatever its pages look like).
  const LayoutCase cases[] = {
      {"one page, centred down", 4, {landscape}, 1000, 900, 1,
       {{1, {0, 75, 1000, 750}}}, 1000, 825},
      {"three pages touch", 4, {landscape, landscape, landscape}, 1000, 900, 1,
       {{1, {0, 0, 1000, 750}}, {2, {0, 750, 1000, 750}},
        {3, {0, 1500, 1000, 750}}}, 1000, 2250},
      {"portrait document", 8, {portrait, portrait}, 1000, 900, 1,
       {{1, {0, 0, 1000, 1333.3334f}}, {2, {0, 1333.3334f, 1000, 1333.3334f}}},
       1000, 2666.6667f},
      {"slides fill the view", 1, {slide, slide, slide}, 960, 540, 1,
       {{1, {0, 0, 960, 540}}, {2, {0, 540, 960, 540}},
        {3, {0, 1080, 960, 540}}}, 960, 1620},
      {"a small first slide keeps its size", 1,
       {{640, 360}, slide, slide}, 960, 540, 1,
       {{1, {160, 0, 640, 360}}, {2, {0, 360, 960, 540}},
        {3, {0, 900, 960, 540}}}, 960, 1440},
      {"a tall image fits the width", 16, {{1000, 3000}}, 960, 540, 1,
       {{1, {0, 0, 960, 2880}}}, 960, 2880},
      {"zoom 2 doubles and centres", 4, {landscape}, 1000, 900, 2,
       {{1, {0, 150, 2000, 1500}}}, 2000, 1650},
      {"a page of no size takes no room", 4, {landscape, {0, 0}, landscape},
       1000, 900, 1, {{1, {0, 0, 1000, 750}}, {3, {0, 750, 1000, 750}}},
       1000, 1500},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    render_ = std::make_unique<MivoDocsRender>(kBoard);
    render_->SetViewTransform(c.zoom, 0, 0);
    render_->SetDocument(MakeDocument(c.type, c.pages));
    render_->UpdateVisibleRect(RectF(0, 0, c.width, c.height));
    const MivoDocsRender::Layout layout = render_->CalculateDocumentLayout();
    EXPECT_FLOAT_EQ(c.doc_width, layout.width);
    EXPECT_FLOAT_EQ(c.doc_height, layout.height);
    ASSERT_EQ(c.expected.size(), layout.pages.size());
    for (const auto& [index, rect] : c.expected) {
      ASSERT_EQ(1u, layout.pages.count(index)) << index;
      ExpectRect(rect, layout.pages.at(index));
      // One virtual page per page, numbered as the page.
      ExpectRect(rect, render_->GetVirtualPageRects().at(index));
    }
    const auto size = render_->GetDocumentSize();
    EXPECT_FLOAT_EQ(c.doc_width, size.first);
    EXPECT_FLOAT_EQ(c.doc_height, size.second);
  }
}

TEST_F(PageRenderTest, VirtualPagesCutTheirPageDownOrAcross) {
  // A 1000 x 2000 page in two stacked strips, then a 2000 x 1000 page in
  // two pieces side by side.
  Show(MakeDocument(4, {{1000, 2000, {{11, 1000, 1000}, {12, 1000, 1000}}, 0},
                        {2000, 1000, {{21, 1000, 1000}, {22, 1000, 1000}}, 1}}),
       1000, 900);
  const auto& rects = render_->GetVirtualPageRects();
  ASSERT_EQ(4u, rects.size());
  ExpectRect({0, 0, 1000, 1000}, rects.at(11));
  ExpectRect({0, 1000, 1000, 1000}, rects.at(12));
  ExpectRect({0, 2000, 500, 500}, rects.at(21));
  ExpectRect({500, 2000, 500, 500}, rects.at(22));
  EXPECT_EQ((std::vector<int32_t>{11}), Visible());
  ExpectRect({0, 0, 1000, 900}, render_->GetVisibleVirtualPages().at(11));
}

TEST_F(PageRenderTest, WithoutDocumentNothingIsLaidOutOrScrolled) {
  render_->UpdateVisibleRect(RectF(0, 0, 1000, 900));
  const MivoDocsRender::Layout layout = render_->CalculateDocumentLayout();
  EXPECT_EQ(0, layout.width);
  EXPECT_EQ(0, layout.height);
  EXPECT_TRUE(layout.pages.empty());
  render_->SetScrollPercent(0.25f, 0.5f);
  float h = 0, v = 0;
  render_->GetScrollPercent(&h, &v);
  EXPECT_EQ(0.25f, h);  // stored, without effect
  EXPECT_EQ(0.5f, v);
  EXPECT_TRUE(signals_.redraws.empty());
  render_->OnMouseWheel(-120);
  EXPECT_TRUE(signals_.scrolls.empty());
  render_->SetDocument(nullptr);
  EXPECT_EQ(nullptr, render_->GetDocument());
}

struct ContentCase {
  const char* name;
  int32_t type;  // 0: no document
  PageSpec first;
  float visible_width, visible_height, width, height;
  RectF expected;
};

TEST_F(PageRenderTest, ContentRectangleFollowsTheFirstPage) {
  const ContentCase cases[] = {
      {"letterboxed down", 1, {1920, 1080}, 1000, 1000, 1000, 1000,
       {0, 218, 1000, 561}},
      {"letterboxed across", 1, {1280, 720}, 1000, 1000, 2000, 1000,
       {111.111115f, 0, 1777.7778f, 999}},
      {"small first slide", 1, {640, 360}, 1000, 1000, 1000, 1000,
       {180, 320, 640, 360}},
      {"small square image", 16, {300, 300}, 1000, 1000, 1001, 1001,
       {300, 300, 400, 400}},
      {"tall image: the whole area", 16, {1000, 3000}, 1000, 1000, 800, 600,
       {0, 0, 800, 600}},
      {"large page in a wider area: the whole area", 1, {1920, 1080}, 1000,
       1000, 2000, 1000, {0, 0, 2000, 1000}},
      // The view already took the letterboxed rectangle: the same again.
      {"letterboxed down, laid out again", 1, {1920, 1080}, 1000, 561, 1000,
       1000, {0, 218, 1000, 561}},
      {"other types: the whole area", 8, {600, 800}, 1000, 1000, 800, 600,
       {0, 0, 800, 600}},
      {"first page of no size: the whole area", 1, {0, 0}, 1000, 1000, 800,
       600, {0, 0, 800, 600}},
      {"no document", 0, {600, 800}, 1000, 1000, 800, 600, {0, 0, 0, 0}},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    render_ = std::make_unique<MivoDocsRender>(kBoard);
    if (c.type != 0) {
      render_->SetDocument(MakeDocument(c.type, {c.first, {c.first}}));
    }
    render_->UpdateVisibleRect(RectF(0, 0, c.visible_width, c.visible_height));
    ExpectRect(c.expected, render_->CalculateContentRect(c.width, c.height));
  }
}

// ------------------------------------------------------------- scrolling

TEST_F(PageRenderTest, ScrollPercentMovesTheVisibleRectangleWithinTheDocument) {
  Show(MakeUniform(4, 3, 800, 600), 1000, 900);  // 1000 x 2250
  signals_.redraws.clear();
  render_->SetScrollPercent(0, 0.5f);
  ExpectRect({0, 1125, 1000, 900}, render_->GetVisibleRect());
  EXPECT_EQ((std::vector<int32_t>{2, 3}), Visible());
  EXPECT_EQ((std::vector<uint64_t>{kBoard}), signals_.redraws);
  EXPECT_TRUE(signals_.scrolls.empty());
  // Past the end the view's bottom stays on the document's.
  render_->SetScrollPercent(0.5f, 0.9f);
  ExpectRect({0, 1350, 1000, 900}, render_->GetVisibleRect());
  // Percents that are not numbers are refused.
  render_->SetScrollPercent(kNaN, 0.1f);
  ExpectRect({0, 1350, 1000, 900}, render_->GetVisibleRect());
  // A flip goes to the top of the page.
  render_->FlipToPage(1);
  float h = 1, v = 0;
  render_->GetScrollPercent(&h, &v);
  EXPECT_EQ(0, h);
  EXPECT_FLOAT_EQ(1.0f / 3, v);
  ExpectRect({0, 750, 1000, 900}, render_->GetVisibleRect());
  EXPECT_EQ(1, render_->GetCurrentPage());
}

struct WheelCase {
  const char* name;
  float v;
  int delta;
  float top;  // the visible rectangle's top afterwards
};

TEST_F(PageRenderTest, WheelScrollsByOneStepWithinTheDocument) {
  const WheelCase cases[] = {
      {"up at the top stays", 0, 120, 0},
      {"down one step", 0, -120, 100},
      {"down in the middle", 0.5f, -240, 1225},
      {"up near the top stops at 0", 0.02f, 120, 0},
      {"down at the bottom stays on the end", 0.6f, -120, 1350},
      {"down near the bottom stops on the end", 0.58f, -120, 1350},
  };
  for (const WheelCase& c : cases) {
    SCOPED_TRACE(c.name);
    render_ = std::make_unique<MivoDocsRender>(kBoard);
    Signals signals;
    render_->SignalRedraw.connect(&signals, &Signals::OnRedraw);
    render_->SignalScrollChanged.connect(&signals, &Signals::OnScroll);
    Show(MakeUniform(4, 3, 800, 600), 1000, 900);  // 1000 x 2250
    render_->SetScrollPercent(0.25f, c.v);
    signals.redraws.clear();
    render_->OnMouseWheel(c.delta);
    const RectF visible = render_->GetVisibleRect();
    EXPECT_FLOAT_EQ(c.top, visible.Y);
    EXPECT_LE(visible.Y + visible.Height, 2250.0f);
    // The horizontal position is the percent's, not clamped.
    EXPECT_FLOAT_EQ(250, visible.X);
    float h = 0, v = 0;
    render_->GetScrollPercent(&h, &v);
    EXPECT_FLOAT_EQ(c.top / 2250, v);
    ASSERT_EQ(1u, signals.scrolls.size());
    EXPECT_EQ(0.25f, signals.scrolls[0].first);
    EXPECT_EQ(v, signals.scrolls[0].second);
    EXPECT_EQ((std::vector<uint64_t>{kBoard}), signals.redraws);
  }
}

TEST_F(PageRenderTest, SlidesDoNotScrollOnTheWheel) {
  Show(MakeUniform(1, 3, 1920, 1080), 960, 540);
  render_->OnMouseWheel(-120);
  EXPECT_TRUE(signals_.scrolls.empty());
  EXPECT_EQ(0, render_->GetVisibleRect().Y);
}

TEST_F(PageRenderTest, CurrentPageOfThePercentIsNotLimitedButTheWheelsIs) {
  // Two pages of 1000 x 750 in a view 100 high: 1500 long.
  Show(MakeUniform(4, 2, 800, 600), 1000, 100);
  render_->SetScrollPercent(0, 0.9f);
  EXPECT_EQ(2, render_->GetCurrentPage());
  // The same position reached by the wheel.
  render_->SetScrollPercent(0, 1250.0f / 1500);
  render_->OnMouseWheel(-120);
  float v = 0;
  render_->GetScrollPercent(nullptr, &v);
  EXPECT_NEAR(0.9f, v, 1e-6);
  EXPECT_EQ(1, render_->GetCurrentPage());
}

TEST_F(PageRenderTest, ViewTransformLaysOutAgainOnlyWhenItChanges) {
  Show(MakeUniform(4, 1, 800, 600), 1000, 900);  // page at (0, 75)
  render_->SetScrollPercent(0, 0);
  // The same zoom and offset: nothing moves.
  render_->SetVisibleRect(RectF(5, 5, 1000, 900), false);
  render_->SetViewTransform(1, 0, 0);
  ExpectRect({5, 5, 1000, 900}, render_->GetVisibleRect());
  // A drag moves the view against it.
  render_->SetViewTransform(1, 10, 20);
  ExpectRect({-10, -20, 1000, 900}, render_->GetVisibleRect());
  // A new zoom lays out again at the same view size and keeps the centre.
  signals_.redraws.clear();
  render_->SetViewTransform(2, 0, 0);
  EXPECT_EQ(2, render_->GetZoom());
  ExpectRect({500, 450, 1000, 900}, render_->GetVisibleRect());
  ExpectRect({0, 150, 2000, 1500}, render_->GetVirtualPageRects().at(1));
  EXPECT_FLOAT_EQ(2000, render_->GetDocumentSize().first);
  EXPECT_TRUE(signals_.redraws.empty());
  // Zooms that are not finite numbers above 0 are refused.
  for (float bad : {kNaN, kInf, 0.0f, -1.0f}) {
    render_->SetViewTransform(bad, 3, 3);
    EXPECT_EQ(2, render_->GetZoom());
    ExpectRect({500, 450, 1000, 900}, render_->GetVisibleRect());
  }
}

// ------------------------------------------------------------ page images

struct WantedCase {
  const char* name;
  std::shared_ptr<MivoDocsDocument> document;
  float top;
  std::vector<int32_t> visible;
  std::vector<int32_t> wanted;
};

TEST_F(PageRenderTest, WantedPagesAreTheVisibleOnesAndOneOnEachSide) {
  // Ten portrait pages 1000 x 1333.33 in a view 900 high.
  auto ten = [] { return MakeUniform(8, 10, 600, 800); };
  // Three pages, each in two strips numbered 1 to 6.
  std::vector<PageSpec> cut;
  for (int p = 0; p < 3; ++p) {
    cut.push_back({600, 800, {{2 * p + 1, 600, 400}, {2 * p + 2, 600, 400}}});
  }
  const WantedCase cases[] = {
      {"pages 4 and 5", ten(), 4500, {4, 5}, {3, 4, 5, 6}},
      {"page 1", ten(), 0, {1}, {1, 2}},
      {"page 10", ten(), 12433, {10}, {9, 10}},
      {"spreadsheet: only what shows", MakeUniform(4, 10, 800, 600), 4600,
       {7, 8}, {7, 8}},
      {"strips of the pages around", MakeDocument(8, cut), 0, {1, 2},
       {1, 2, 3, 4}},
      {"nothing visible", ten(), 20000, {}, {}},
  };
  for (const WantedCase& c : cases) {
    SCOPED_TRACE(c.name);
    render_ = std::make_unique<MivoDocsRender>(kBoard);
    Show(c.document, 1000, 900);
    ShowAt(c.top);
    EXPECT_EQ(c.visible, Visible());
    EXPECT_EQ(c.wanted, render_->CollectWantedPages());
  }
}

TEST_F(PageRenderTest, PaintRequestsEveryWantedPageAtTheVisiblePagesRate) {
  // Pages 800 wide laid out 1000 wide: rate 1.25.
  Show(MakeUniform(8, 10, 800, 1000), 1000, 900);
  gdiplus_testing::Canvas canvas(1000, 900);
  Paint(canvas);
  EXPECT_EQ((std::vector<std::string>{"GetPageImage(f1 1 1.25)",
                                      "GetPageImage(f1 2 1.25)"}),
            source_.requests);
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), render_->GetPendingRequests());

  // Two visible pages: every wanted page is asked for once per visible
  // page, and the second request of a page replaces the first's entry.
  source_.requests.clear();
  ShowAt(1000);
  Paint(canvas);
  EXPECT_EQ(6u, source_.requests.size());
  EXPECT_EQ("GetPageImage(f1 3 1.25)", source_.requests[2]);
  EXPECT_EQ((std::vector<uint32_t>{6, 7, 8}), render_->GetPendingRequests());
  // Nothing cached: nothing drawn.
  EXPECT_EQ(0u, canvas.at(500, 450));
}

TEST_F(PageRenderTest, BitmapsAreDrawnWhereTheirPagesShow) {
  // Two portrait pages 1000 x 1333.33; the view shows the bottom third of
  // page 1 above the top of page 2.
  Show(MakeUniform(8, 2, 600, 800), 1000, 900);
  ShowAt(1000);
  gdiplus_testing::Canvas canvas(1000, 900);
  Paint(canvas);
  // Pages 1 and 2 asked for once per visible page; the second asks hold.
  ASSERT_EQ((std::vector<uint32_t>{3, 4}), render_->GetPendingRequests());
  ASSERT_TRUE(Answer(*render_, 3, 1, SolidBitmap(1000, 1333, kRed)));
  EXPECT_EQ((std::vector<uint64_t>{kBoard}), signals_.redraws);
  Paint(canvas);
  EXPECT_EQ(kRed, canvas.at(500, 10));
  EXPECT_EQ(kRed, canvas.at(999, 332));
  EXPECT_EQ(0u, canvas.at(500, 340));  // page 2 is not here yet
  // That paint asked for page 2 again: the library drops request 4
  // unanswered and answers 6.
  ASSERT_EQ((std::vector<uint32_t>{6}), render_->GetPendingRequests());
  ASSERT_TRUE(Answer(*render_, 6, 2, SolidBitmap(1000, 1333, kGreen)));
  Paint(canvas);
  EXPECT_EQ(kRed, canvas.at(500, 300));
  EXPECT_EQ(kGreen, canvas.at(500, 340));
  EXPECT_EQ(kGreen, canvas.at(0, 899));
}

TEST_F(PageRenderTest, AfterAWheelScrollThePagesCoverTheWholeView) {
  // Two portrait pages 1000 x 1333.33, the second starting between two
  // rows; the wheel leaves the view's top at 900, on page 1.
  Show(MakeUniform(8, 2, 600, 800), 1000, 900);
  render_->SetScrollPercent(0, 800.0f / (2 * 4000.0f / 3));
  render_->OnMouseWheel(-120);
  ASSERT_FLOAT_EQ(900, render_->GetVisibleRect().Y);
  gdiplus_testing::Canvas canvas(1000, 900);
  Paint(canvas);
  for (uint32_t seq : render_->GetPendingRequests()) {
    const int32_t page = source_.page_of_seq.at(seq);
    Answer(*render_, seq, page,
           SolidBitmap(1000, 1333, page == 1 ? kRed : kGreen));
  }
  Paint(canvas);
  // Page 1 down to its end at 433.33, page 2 from there to the last row.
  for (int y = 0; y < 900; ++y) {
    const uint32_t want = y < 433 ? kRed : kGreen;
    for (int x : {0, 500, 999}) {
      ASSERT_EQ(want, canvas.at(x, y)) << x << "," << y;
    }
  }
}

TEST_F(PageRenderTest, BitmapOfAnotherScaleIsDrawnScaled) {
  // One page laid out 1000 x 750 at (0, 75); its bitmap is 2000 wide, red
  // on the left and blue on the right: the source rectangle doubles.
  Show(MakeUniform(4, 1, 800, 600), 1000, 900);
  gdiplus_testing::Canvas canvas(1000, 900);
  Paint(canvas);
  ASSERT_TRUE(Answer(*render_, 1, 1, SolidBitmap(2000, 1500, kRed, kBlue)));
  Paint(canvas);
  EXPECT_EQ(kRed, canvas.at(250, 400));
  EXPECT_EQ(kBlue, canvas.at(750, 400));
  EXPECT_EQ(kBlue, canvas.at(999, 824));
  EXPECT_EQ(0u, canvas.at(500, 50));   // above the page
  EXPECT_EQ(0u, canvas.at(500, 860));  // below it
}

TEST_F(PageRenderTest, CachedBitmapIsFetchedAgainOnlyWhenZoomedIn) {
  Show(MakeUniform(4, 1, 800, 600), 1000, 900);
  gdiplus_testing::Canvas canvas(1000, 900);
  Paint(canvas);
  ASSERT_TRUE(Answer(*render_, 1, 1, SolidBitmap(1000, 750, kRed)));
  EXPECT_EQ((std::map<int32_t, float>{{1, 1.0f}}), render_->GetCachedPages());
  source_.requests.clear();
  Paint(canvas);
  render_->SetViewTransform(0.5f, 0, 0);
  Paint(canvas);
  EXPECT_TRUE(source_.requests.empty());
  // Zoomed in: asked for at the sharper rate, and meanwhile drawn
  // stretched from the old bitmap.
  render_->SetViewTransform(1.5f, 0, 0);
  Paint(canvas);
  EXPECT_EQ((std::vector<std::string>{"GetPageImage(f1 1 1.875)"}),
            source_.requests);
  EXPECT_EQ(kRed, canvas.at(500, 450));
}

TEST_F(PageRenderTest, LateAnswersAndPagesLeftBehindAreFreed) {
  const int objects = mwhost_gdi_object_count();
  Show(MakeUniform(8, 10, 600, 800), 1000, 900);
  gdiplus_testing::Canvas canvas(1000, 900);
  const int canvas_objects = mwhost_gdi_object_count();
  Paint(canvas);  // pages 1 and 2: seqs 1 and 2
  ASSERT_TRUE(Answer(*render_, 1, 1, SolidBitmap(10, 10, kRed)));
  EXPECT_EQ(canvas_objects + 1, mwhost_gdi_object_count());
  // Scrolled to pages 8 and 9 before page 2 arrives: the answer is not
  // wanted and goes, and so does page 1's bitmap.
  ShowAt(10000);
  ASSERT_EQ((std::vector<int32_t>{8, 9}), Visible());
  EXPECT_EQ((std::vector<int32_t>{1}), Cached());  // scrolling evicts nothing
  ASSERT_TRUE(Answer(*render_, 2, 2, SolidBitmap(10, 10, kGreen)));
  EXPECT_TRUE(Cached().empty());
  EXPECT_EQ(canvas_objects, mwhost_gdi_object_count());
  Paint(canvas);  // 7, 8, 9, 10 twice: seqs 3 to 10, pending 7 to 10
  ASSERT_TRUE(Answer(*render_, 8, 8, SolidBitmap(10, 10, kRed)));
  ASSERT_TRUE(Answer(*render_, 9, 9, SolidBitmap(10, 10, kRed)));
  EXPECT_EQ((std::vector<int32_t>{8, 9}), Cached());
  // A second bitmap of a page replaces (and frees) the first.
  mw::HBITMAP first = render_->GetCachedBitmap(8);
  render_->StorePageBitmap(8, SolidBitmap(10, 10, kBlue));
  EXPECT_NE(first, render_->GetCachedBitmap(8));
  EXPECT_EQ(canvas_objects + 2, mwhost_gdi_object_count());
  // An answer nobody holds is the controller's to delete.
  EXPECT_FALSE(Answer(*render_, 999, 8, SolidBitmap(10, 10, kRed)));
  EXPECT_EQ(canvas_objects + 2, mwhost_gdi_object_count());
  render_.reset();
  EXPECT_EQ(canvas_objects, mwhost_gdi_object_count());
  EXPECT_EQ(objects + 2, canvas_objects);
}

TEST_F(PageRenderTest, ScrollingALongDocumentKeepsOnlyThePagesAroundTheView) {
  // 200 pages of 100 x 133.33 in a view of 100 x 90, scrolled from top to
  // bottom in steps of 40 units; each step's answers arrive one step late.
  Show(MakeUniform(8, 200, 600, 800), 100, 90);
  gdiplus_testing::Canvas canvas(100, 90);
  const int base = mwhost_gdi_object_count();
  const float length = render_->GetDocumentSize().second;
  std::vector<uint32_t> held;
  size_t most_cached = 0;
  int most_objects = 0;
  int answered = 0;
  for (float y = 0; y + 90 <= length; y += 40) {
    render_->SetScrollPercent(0, y / length);
    for (uint32_t seq : held) {
      answered += Answer(*render_, seq, source_.page_of_seq[seq],
                         SolidBitmap(8, 8, kRed));
    }
    Paint(canvas);
    held = render_->GetPendingRequests();
    most_cached = std::max(most_cached, render_->GetCachedPages().size());
    most_objects = std::max(most_objects, mwhost_gdi_object_count() - base);
  }
  EXPECT_GT(answered, 190);
  // At most two pages show in 90 units: those and one on each side.
  EXPECT_LE(most_cached, 4u);
  EXPECT_LE(most_objects, 4);
  EXPECT_EQ(kRed, canvas.at(50, 45));  // the last pages are drawn
  render_.reset();
  EXPECT_EQ(base, mwhost_gdi_object_count());
}

TEST_F(PageRenderTest, TakePendingRequestRemovesOneOccurrence) {
  Show(MakeUniform(8, 10, 600, 800), 1000, 900);
  render_->RequestPages(1, 1.0f);  // pages 1, 2: seqs 7, 8
  source_.next_seq = 7;
  render_->RequestPages(1, 2.0f);  // 7, 8 again at another rate
  source_.next_seq = 7;
  render_->RequestPages(1, 1.0f);  // (just asked) pending [7, 8, 7, 8]
  ASSERT_EQ((std::vector<uint32_t>{7, 8, 7, 8}), render_->GetPendingRequests());
  EXPECT_TRUE(render_->TakePendingRequest(7));
  EXPECT_EQ((std::vector<uint32_t>{8, 7, 8}), render_->GetPendingRequests());
  EXPECT_FALSE(render_->TakePendingRequest(99));
  EXPECT_EQ((std::vector<uint32_t>{8, 7, 8}), render_->GetPendingRequests());
}

TEST_F(PageRenderTest, PendingRequestsStayBoundedAndAnswersStillMatch) {
  // One spreadsheet page wanted: every request asks for page 1 alone.
  Show(MakeUniform(4, 1, 800, 600), 1000, 900);
  gdiplus_testing::Canvas canvas(1000, 900);
  // The same page at the same rate: the older entry goes (within 0.00001).
  render_->RequestPages(1, 1.0f);
  render_->RequestPages(1, 1.000004f);
  EXPECT_EQ((std::vector<uint32_t>{2}), render_->GetPendingRequests());
  EXPECT_FALSE(Answer(*render_, 1, 1, SolidBitmap(10, 10, kRed)));
  // Many rates: the newest 64 stay, oldest out first.
  for (int i = 0; i < 100; ++i) render_->RequestPages(1, 2.0f + i * 0.01f);
  const std::vector<uint32_t> pending = render_->GetPendingRequests();
  ASSERT_EQ(MivoDocsRender::kMaxPendingRequests, pending.size());
  EXPECT_EQ(39u, pending.front());
  EXPECT_EQ(102u, pending.back());
  // A thousand paints with nothing answered.
  for (int i = 0; i < 1000; ++i) Paint(canvas);
  EXPECT_EQ(MivoDocsRender::kMaxPendingRequests,
            render_->GetPendingRequests().size());
  EXPECT_EQ(1102u, render_->GetPendingRequests().back());
  // An answer that comes afterwards is drawn.
  ASSERT_TRUE(Answer(*render_, 1102, 1, SolidBitmap(1000, 750, kGreen)));
  Paint(canvas);
  EXPECT_EQ(kGreen, canvas.at(500, 450));
}

TEST_F(PageRenderTest, UnusableRatesAndPagesOfNoSizeRequestNothing) {
  Show(MakeDocument(8, {{600, 800}, {0, 0}, {600, 800}}), 1000, 900);
  for (float bad : {kNaN, kInf, 0.0f, -1.0f}) render_->RequestPages(1, bad);
  EXPECT_TRUE(source_.requests.empty());
  // Page 2 has no rectangle: not wanted beside page 1.
  EXPECT_EQ((std::vector<int32_t>{1}), render_->CollectWantedPages());
  render_->StorePageBitmap(2, SolidBitmap(10, 10, kRed));
  EXPECT_TRUE(Cached().empty());
  // Not visible: no request either.
  render_->RequestPages(3, 1.0f);
  EXPECT_TRUE(source_.requests.empty());
}

TEST_F(PageRenderTest, DestructionDeletesEveryCachedBitmap) {
  const int objects = mwhost_gdi_object_count();
  Show(MakeUniform(8, 10, 600, 800), 1000, 900);
  ShowAt(4500);
  for (int page : {3, 4, 5, 6}) {
    render_->StorePageBitmap(page, SolidBitmap(10, 10, kRed));
  }
  EXPECT_EQ((std::vector<int32_t>{3, 4, 5, 6}), Cached());
  EXPECT_EQ(objects + 4, mwhost_gdi_object_count());
  render_.reset();
  EXPECT_EQ(objects, mwhost_gdi_object_count());
}

}  // namespace
