#include "whiteboard/view/mivo_module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "whiteboard/docs/mivo_page_render.h"
#include "whiteboard/view/mivo_module_docs.h"
#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_module_whiteboard.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;
using view_testing::Calls;
using view_testing::kBoard;
using view_testing::Recorder;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

mivo_whiteboard_view_model Model(int32_t aspect_width, int32_t aspect_height,
                                 int32_t pages, int32_t mode = 0) {
  mivo_whiteboard_view_model model;
  std::memset(&model, 0, sizeof(model));
  model.mode = mode;
  model.aspect_width = aspect_width;
  model.aspect_height = aspect_height;
  model.page_count = pages;
  return model;
}

void ExpectRect(const RectF& expected, const RectF& actual) {
  EXPECT_EQ(expected.X, actual.X);
  EXPECT_EQ(expected.Y, actual.Y);
  EXPECT_EQ(expected.Width, actual.Width);
  EXPECT_EQ(expected.Height, actual.Height);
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

TEST(MivoModule, FactoryAndAccessors) {
  mivo_whiteboard_view_model model = Model(16, 9, 3);
  std::strcpy(model.file_id, "f1");
  auto module = MivoCreateModule(kBoard, model);
  ASSERT_NE(nullptr, module);
  EXPECT_NE(nullptr, dynamic_cast<MivoModuleWhiteBoard*>(module.get()));
  model.page_count = 9;  // the module keeps its own copy
  EXPECT_EQ(3, module->GetViewModel()->page_count);
  EXPECT_STREQ("f1", module->GetViewModel()->file_id);
  EXPECT_EQ(kBoard, module->GetWhiteboardId());
  ASSERT_NE(nullptr, module->GetWhiteboardRender());
  EXPECT_EQ(kBoard, module->GetWhiteboardRender()->GetWhiteboardId());
  EXPECT_EQ(MIVO_MODULE_WHITEBOARD, module->GetModuleKind());
  EXPECT_EQ(MIVO_PAGING_VERTICAL, module->GetPagingMode());
  EXPECT_EQ(3, module->GetPageCount());
  EXPECT_EQ(1.0f, module->GetScaleFactor());
  EXPECT_TRUE(module->IsLoaded());
  module->SetDocument(nullptr);
  EXPECT_EQ(nullptr, module->GetDocument());
  float h = -1, v = -1;
  module->GetScrollPercent(&h, &v);
  EXPECT_EQ(0, h);
  EXPECT_EQ(0, v);
}

// The record's mode and file type choose the kind; unknown modes are not
// made here.
TEST(MivoModule, FactoryChoosesTheKindByModeAndFileType) {
  struct Case {
    int32_t mode, file_type;
    int32_t kind;  // -1: no module
  } const cases[] = {
      {0, 0, MIVO_MODULE_WHITEBOARD}, {0, 512, MIVO_MODULE_WHITEBOARD},
      {1, 8, MIVO_MODULE_DOCUMENT},   {1, 1, MIVO_MODULE_DOCUMENT},
      {1, 4, MIVO_MODULE_DOCUMENT},   {1, 0, MIVO_MODULE_DOCUMENT},
      {1, 512, MIVO_MODULE_WEB},      {2, 8, -1},
  };
  for (const Case& c : cases) {
    mivo_whiteboard_view_model model = Model(16, 9, 3, c.mode);
    model.file_type = c.file_type;
    auto module = MivoCreateModule(kBoard, model);
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.file_type));
    if (c.kind < 0) {
      EXPECT_EQ(nullptr, module);
      continue;
    }
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(c.kind, module->GetModuleKind());
    EXPECT_EQ(c.kind == MIVO_MODULE_DOCUMENT,
              dynamic_cast<MivoModuleDocs*>(module.get()) != nullptr);
    EXPECT_EQ(c.kind == MIVO_MODULE_WEB,
              dynamic_cast<MivoModuleWeb*>(module.get()) != nullptr);
    // A document board waits for its document.
    EXPECT_EQ(c.kind == MIVO_MODULE_WHITEBOARD, module->IsLoaded());
  }
}

// Parents of every shape: pages stack or sit side by side, one page is
// letterboxed into the parent and the renderer gets the whole content.
TEST(MivoModule, LayoutLetterboxesOnePageAndChoosesThePaging) {
  mivowin_testing::OnFreshThread([] {
    struct Case {
      const char* name;
      int x, y, width, height;
      int32_t aw, ah, pages;
      RectF view;
      int paging;
      RectF content;
    } cases[] = {
        // Wider than 16:9: full height, centred across, width rounded down.
        {"wide", 100, 50, 1000, 301, 16, 9, 1,
         RectF(100 + 232.5f, 50, 535, 301), MIVO_PAGING_VERTICAL,
         RectF(0, 0, 535, 301)},
        // Narrower: full width, centred down.
        {"narrow", 10, 20, 800, 900, 16, 9, 1, RectF(10, 20 + 225, 800, 450),
         MIVO_PAGING_VERTICAL, RectF(0, 0, 800, 450)},
        // 3 pages of 16:9 in 1600 x 900: stacked, page aspect 16:3.
        {"stacked", 0, 0, 1600, 900, 16, 9, 3, RectF(0, 300, 1600, 300),
         MIVO_PAGING_VERTICAL, RectF(0, 0, 1600, 900)},
        // 2 pages of 16:9 in 800 x 900 fit side by side (8:9 each).
        {"side by side", 0, 0, 800, 900, 16, 9, 2, RectF(0, 0, 800, 900),
         MIVO_PAGING_HORIZONTAL, RectF(0, 0, 1600, 900)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Recorder recorder;
      Parent parent(c.x, c.y, c.width, c.height);
      MivoModuleWhiteBoard module(kBoard, Model(c.aw, c.ah, c.pages));
      ExpectRect(c.view, module.Layout(nullptr, parent.hwnd));
      EXPECT_EQ(c.paging, module.GetPagingMode());
      auto render = module.GetWhiteboardRender();
      ExpectRect(RectF(0, 0, c.view.Width, c.view.Height),
                 RectF(0, 0, render->GetViewport().Width,
                       render->GetViewport().Height));
      ExpectRect(c.content, render->GetContent());
      char size[96], viewport[96];
      snprintf(size, sizeof(size), "SetSize(77 %g,%g)", c.content.Width,
               c.content.Height);
      snprintf(viewport, sizeof(viewport), "SetViewportSize(77 %g,%g)",
               c.view.Width, c.view.Height);
      EXPECT_EQ((Calls{size, viewport, "LoadCurrentGraphics(77 0,0)"}),
                recorder.calls);
      // Only the parent moved: the view follows without a layout.
      recorder.calls.clear();
      mw::MoveWindow(parent.hwnd, c.x + 30, c.y - 7, c.width, c.height,
                     mw::FALSE);
      const PointF at = module.GetViewPosition(nullptr, parent.hwnd);
      EXPECT_EQ(c.view.X + 30, at.X);
      EXPECT_EQ(c.view.Y - 7, at.Y);
      EXPECT_TRUE(recorder.calls.empty());
    }
  });
}

// Ruled: what gives no usable rectangle changes nothing and returns the
// last good layout (empty before the first).
TEST(MivoModule, UnusableLayoutsLeaveTheModuleAsItWas) {
  mivowin_testing::OnFreshThread([] {
    Recorder recorder;
    Parent parent(0, 0, 1600, 900);
    Parent empty(5, 5, 0, 0);
    for (auto model : {Model(16, 9, 0), Model(0, 9, 1), Model(16, 0, 1),
                       Model(16, 9, -3)}) {
      MivoModuleWhiteBoard module(kBoard, model);
      ExpectRect(RectF(), module.Layout(nullptr, parent.hwnd));
    }
    EXPECT_TRUE(recorder.calls.empty());
    MivoModuleWhiteBoard module(kBoard, Model(16, 9, 1));
    ExpectRect(RectF(), module.Layout(nullptr, empty.hwnd));
    const RectF good = module.Layout(nullptr, parent.hwnd);
    ExpectRect(RectF(0, 0, 1600, 900), good);
    recorder.calls.clear();
    ExpectRect(good, module.Layout(nullptr, empty.hwnd));
    ExpectRect(good, module.Layout(nullptr, nullptr));  // no window at all
    EXPECT_TRUE(recorder.calls.empty());
    // The parent origin is still the good layout's.
    const PointF at = module.GetViewPosition(nullptr, parent.hwnd);
    EXPECT_EQ(0, at.X);
    EXPECT_EQ(0, at.Y);
  });
}

TEST(MivoModule, ScrollsPagesAndScaleReportAsTheyShould) {
  mivowin_testing::OnFreshThread([] {
    Recorder recorder;
    Parent parent(0, 0, 1600, 900);
    MivoModuleWhiteBoard module(kBoard, Model(16, 9, 5));
    // A stored state reaches the renderer at the layout, unreported.
    module.SetScrollState(0, 0.2f, 3);
    EXPECT_TRUE(recorder.calls.empty());
    module.Layout(nullptr, parent.hwnd);
    ASSERT_EQ(MIVO_PAGING_VERTICAL, module.GetPagingMode());
    auto render = module.GetWhiteboardRender();
    const float content_height = render->GetContent().Height;
    EXPECT_FLOAT_EQ(-0.2f * content_height, render->PaintOffset().Y);
    EXPECT_EQ(1, module.GetCurrentPage());
    EXPECT_TRUE(recorder.Only("OnViewWindowScroll").empty());

    // Scrolls: repeats, NaN, and the local flag.
    recorder.calls.clear();
    module.Scroll(0, 0.3f, 0, true);
    module.Scroll(0, 0.3f, 0, true);
    module.Scroll(kNaN, 0.5f, 0, true);
    module.Scroll(0, kNaN, 0, false);
    module.Scroll(0, 0.29f, 7, false);
    EXPECT_EQ((Calls{"OnViewWindowScroll(77 local)",
                     "OnViewWindowScroll(77 remote)"}),
              recorder.calls);
    EXPECT_FLOAT_EQ(-0.29f * content_height, render->PaintOffset().Y);
    EXPECT_EQ(1, module.GetCurrentPage());  // int(1.45 + 0.5)
    module.Scroll(0, 0.3f, 0, false);
    EXPECT_EQ(2, module.GetCurrentPage());  // int(1.5 + 0.5)

    // Flips: current, outside, then real ones; always local.
    recorder.calls.clear();
    for (int page : {2, -1, 5}) module.FlipToPage(page);
    EXPECT_TRUE(recorder.calls.empty());
    module.FlipToPage(4);
    float h = -1, v = -1;
    module.GetScrollPercent(&h, &v);
    EXPECT_EQ(0, h);
    EXPECT_FLOAT_EQ(0.8f, v);
    EXPECT_EQ(4, module.GetCurrentPage());
    module.NextPage();  // on the last page
    module.PreviousPage();
    EXPECT_EQ(3, module.GetCurrentPage());
    module.FlipToPage(0);
    module.PreviousPage();  // on page 0
    module.NextPage();
    EXPECT_EQ(1, module.GetCurrentPage());
    EXPECT_EQ((Calls{"OnViewWindowScroll(77 local)",
                     "OnViewWindowScroll(77 local)",
                     "OnViewWindowScroll(77 local)",
                     "OnViewWindowScroll(77 local)"}),
              recorder.calls);

    // Scale: zero, negative and NaN are ignored; a change reaches the
    // renderer once.
    recorder.calls.clear();
    for (float bad : {0.0f, -2.0f, kNaN}) module.SetScaleFactor(bad);
    EXPECT_EQ(1.0f, module.GetScaleFactor());
    EXPECT_EQ(1.0f, render->GetScale());
    EXPECT_TRUE(recorder.calls.empty());
    module.SetScaleFactor(2);
    module.SetScaleFactor(2);
    EXPECT_EQ(2.0f, module.GetScaleFactor());
    EXPECT_EQ(2.0f, render->GetScale());
    EXPECT_EQ(1u, recorder.Only("LoadCurrentGraphics").size());
  });
}

// Side-by-side pages page along the horizontal percent.
TEST(MivoModule, HorizontalPagingUsesTheHorizontalPercent) {
  mivowin_testing::OnFreshThread([] {
    Recorder recorder;
    Parent parent(0, 0, 800, 900);
    MivoModuleWhiteBoard module(kBoard, Model(16, 9, 2));
    module.Layout(nullptr, parent.hwnd);
    ASSERT_EQ(MIVO_PAGING_HORIZONTAL, module.GetPagingMode());
    module.NextPage();
    float h = -1, v = -1;
    module.GetScrollPercent(&h, &v);
    EXPECT_EQ(0.5f, h);
    EXPECT_EQ(0, v);
    EXPECT_EQ(1, module.GetCurrentPage());
    EXPECT_FLOAT_EQ(-800, module.GetWhiteboardRender()->PaintOffset().X);
  });
}

// A view that lets go of a board takes along what the board held for it:
// the renderers of its own go, and the next view to show the board draws
// with the board's own renderer once the view that had it let go.
TEST(MivoModule, AViewThatLetsGoLeavesNoRendererOfItsOwnBehind) {
  const auto view = [](uintptr_t n) { return reinterpret_cast<mw::HWND>(n); };
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "plain" : "document");
    auto module = MivoCreateModule(kBoard, Model(16, 9, 1, mode));
    ASSERT_NE(nullptr, module);
    const auto own = module->GetWhiteboardRender();
    EXPECT_EQ(own, module->GetViewRender(view(1)));
    const std::weak_ptr<MivoWhiteboardRender> second =
        module->GetViewRender(view(2));
    EXPECT_NE(own, second.lock());
    EXPECT_EQ(second.lock(), module->GetViewRender(view(2)));
    auto* docs_module = dynamic_cast<MivoModuleDocs*>(module.get());
    std::weak_ptr<MivoDocsRender> second_pages;
    if (docs_module != nullptr) {
      EXPECT_EQ(docs_module->GetDocsRender(),
                docs_module->GetViewDocsRender(view(1)));
      second_pages = docs_module->GetViewDocsRender(view(2));
      EXPECT_NE(docs_module->GetDocsRender(), second_pages.lock());
    }
    module->LetGoOfView(view(2));
    EXPECT_TRUE(second.expired());
    EXPECT_TRUE(second_pages.expired());
    EXPECT_EQ(own, module->GetViewRender(view(1)));
    module->LetGoOfView(view(1));
    EXPECT_EQ(own, module->GetViewRender(view(3)));
  }
}

}  // namespace
