// Cost of one full-HD frame of a view showing a document board scrolled so
// that two pages show (their bitmaps cached) under 1,000 pen strokes: the
// whole composition and its parts (fill; paint of the pages alone; paint of
// pages and strokes with the renderer's caches warm; UpdateLayeredWindow),
// beside plain cairo painting the same page bitmaps and strokes onto a
// surface of the same size and copying the frame out, in the same run. The
// process is pinned to one core. The closing lines give the frame against
// the baseline (ratio above 1: the view is faster).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_board.h"
#include "bench/bench_strokes.h"
#include "bench/bench_view_steps.h"
#include "bench/ratio_reporter.h"
#include "include/mivo_slate.h"
#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/docs/mivo_page_render.h"
#include "whiteboard/docs/mivo_page_render_testing.h"
#include "whiteboard/view/mivo_module_docs.h"
#include "whiteboard/view/mivo_view_window.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

using bench_strokes::kHeight;
using bench_strokes::kWidth;
using bench_strokes::Stroke;
using bench_view::StepView;

constexpr int kStrokes = 1000;
// Portrait pages of 600 x 800 fitted to the width: 1920 x 2560. The view's
// top is 2020 units down: the last 540 rows of page 1 above the first 540
// of page 2.
constexpr int kPageHeight = 2560;
constexpr int kTop = kPageHeight - kHeight / 2;
constexpr uint32_t kPageColours[] = {0xFFE8E0D0, 0xFFD0E0E8, 0xFFE0E8D0};

std::vector<Stroke> Strokes() {
  return bench_strokes::MakeStrokes(kStrokes, 27);
}

// The page bitmaps' pixels: a plain colour with a darker band every 64
// rows, as text lines would be.
void FillPage(uint32_t* pixels, uint32_t colour) {
  for (int y = 0; y < kPageHeight; ++y) {
    const uint32_t c = (y / 8) % 8 == 0 ? colour - 0x00303030 : colour;
    for (int x = 0; x < kWidth; ++x) pixels[static_cast<size_t>(y) * kWidth + x] = c;
  }
}

mw::HBITMAP PageBitmap(uint32_t colour) {
  mw::HBITMAP bitmap = page_testing::SolidBitmap(kWidth, kPageHeight, colour);
  mw::BITMAP info{};
  mw::GetObjectW(bitmap, sizeof(info), &info);
  FillPage(static_cast<uint32_t*>(info.bmBits), colour);
  return bitmap;
}

// A full-HD application window with a view over it showing a three-page
// portrait document scrolled to the seam of pages 1 and 2, every page's
// bitmap cached, and the strokes as settled remote pens where the view
// shows them; one frame composed so that the caches are warm.
class Scene {
 public:
  Scene() {
    app_ = mwhost_create_app_window(0, 0, kWidth, kHeight, 0xFF202020);
    view_ = std::make_shared<StepView>();
    view_->Create(app_);
    mivo_whiteboard_view_model model;
    std::memset(&model, 0, sizeof(model));
    model.mode = 1;
    model.page_count = 3;
    module_ = std::make_shared<MivoModuleDocs>(1, model);
    module_->SetDocument(page_testing::MakeUniform(8, 3, 600, 800));
    view_->SetModule(module_);
    const float length = 3.0f * kPageHeight;
    module_->Scroll(0, kTop / length, 0, true);
    docs_ = module_->GetDocsRender();
    for (int page = 1; page <= 3; ++page) {
      docs_->StorePageBitmap(page, PageBitmap(kPageColours[page - 1]));
    }
    // Canvas units are view pixels plus the scroll.
    std::vector<Stroke> strokes = Strokes();
    for (Stroke& s : strokes) {
      for (Gdiplus::PointF& p : s.points) p.Y += kTop;
    }
    bench_board::AddRemotePens(*module_->GetWhiteboardRender(), strokes);
    dc_ = mw::GetDC(view_->GetHwnd());
    view_->Compose(dc_);
  }
  ~Scene() {
    mw::ReleaseDC(view_->GetHwnd(), dc_);
    view_.reset();
    docs_.reset();
    module_.reset();
    mw::DestroyWindow(app_);
  }
  // Whether the view covers the screen with two pages showing, both cached.
  bool Ready() {
    mw::RECT r{};
    mw::GetWindowRect(view_->GetHwnd(), &r);
    return r.right - r.left == kWidth && r.bottom - r.top == kHeight &&
           view_->EnsureSurface(dc_) &&
           docs_->GetVisibleVirtualPages().size() == 2 &&
           docs_->GetCachedPages().size() == 3;
  }

  StepView& view() { return *view_; }
  MivoDocsRender& docs() { return *docs_; }
  mw::HDC dc() const { return dc_; }
  // A full-HD surface of its own, for the pages alone.
  gdiplus_testing::Canvas& canvas() { return canvas_; }

 private:
  gdiplus_testing::Started started_;
  gdiplus_testing::Canvas canvas_{kWidth, kHeight};
  mw::HWND app_ = nullptr;
  std::shared_ptr<StepView> view_;
  std::shared_ptr<MivoModuleDocs> module_;
  std::shared_ptr<MivoDocsRender> docs_;
  mw::HDC dc_ = nullptr;
};

void BM_DocsFrame(benchmark::State& state) {
  bench_view::TimeFrame<Scene>(state);
}

void BM_DocsFill(benchmark::State& state) { bench_view::TimeFill<Scene>(state); }

// The page renderer's part of the paint alone, onto a surface of the same
// size.
void BM_DocsPagesOnly(benchmark::State& state) {
  bench_view::TimeStep<Scene>(state, [](Scene& s) {
    s.docs().OnPaint(s.canvas().graphics(), s.canvas().dc());
  });
}

// Pages and strokes, over a fresh fill.
void BM_DocsPaint(benchmark::State& state) {
  bench_view::TimePaint<Scene>(state);
}

void BM_DocsUpdateLayered(benchmark::State& state) {
  bench_view::TimeUpdateLayered<Scene>(state);
}

// Plain cairo: the two visible page parts and the strokes painted on a
// full-HD image surface, then the frame copied out.
void BM_CairoPagesAndStrokes(benchmark::State& state) {
  const std::vector<Stroke> strokes = Strokes();
  cairo_surface_t* pages[2];
  for (int i = 0; i < 2; ++i) {
    pages[i] =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kPageHeight);
    FillPage(reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pages[i])),
             kPageColours[i]);
    cairo_surface_mark_dirty(pages[i]);
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    bench_strokes::PaintTwoPageFrame(cr, pages, kTop, strokes, frame.data());
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  for (cairo_surface_t* page : pages) cairo_surface_destroy(page);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CairoPagesAndStrokes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocsFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocsFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocsPagesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocsPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocsUpdateLayered)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!bench_strokes::PinToOneCore()) {
    fprintf(stderr, "could not pin to one core\n");
    return 1;
  }
  return mivo_bench::RunWithRatios(argc, argv,
                                   {{"BM_DocsFrame", "BM_CairoPagesAndStrokes"}});
}
