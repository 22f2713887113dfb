// Cost of one full-HD frame of a whiteboard view holding 1,000 pen strokes:
// the whole composition (fill, paint with the renderer's caches warm,
// UpdateLayeredWindow) and each of its three parts alone, beside plain
// cairo drawing the same strokes and copying the frame out, in the same
// run. The process is pinned to one core. The closing lines give the frame
// against the baseline (ratio above 1: the view is faster).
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
#include "whiteboard/view/mivo_module_whiteboard.h"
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

std::vector<Stroke> Strokes() {
  return bench_strokes::MakeStrokes(kStrokes, 27);
}

// A full-HD application window with a view over it showing a plain 16:9
// board of the strokes as settled remote pen items, on this thread; one
// frame composed so that the renderer's caches are warm.
class Scene {
 public:
  Scene() {
    app_ = mwhost_create_app_window(0, 0, kWidth, kHeight, 0xFF202020);
    view_ = std::make_shared<StepView>();
    view_->Create(app_);
    mivo_whiteboard_view_model model;
    std::memset(&model, 0, sizeof(model));
    model.aspect_width = 16;
    model.aspect_height = 9;
    model.page_count = 1;
    module_ = std::make_shared<MivoModuleWhiteBoard>(1, model);
    view_->SetModule(module_);
    bench_board::AddRemotePens(*module_->GetWhiteboardRender(), Strokes());
    dc_ = mw::GetDC(view_->GetHwnd());
    view_->Compose(dc_);
  }
  ~Scene() {
    mw::ReleaseDC(view_->GetHwnd(), dc_);
    view_.reset();
    module_.reset();
    mw::DestroyWindow(app_);
  }
  // Whether the view is where the board's layout puts it and composed.
  bool Ready() {
    mw::RECT r{};
    mw::GetWindowRect(view_->GetHwnd(), &r);
    return r.right - r.left == kWidth && r.bottom - r.top == kHeight &&
           view_->EnsureSurface(dc_);
  }

  StepView& view() { return *view_; }
  mw::HDC dc() const { return dc_; }

 private:
  gdiplus_testing::Started started_;
  mw::HWND app_ = nullptr;
  std::shared_ptr<StepView> view_;
  std::shared_ptr<MivoModule> module_;
  mw::HDC dc_ = nullptr;
};

void BM_ViewFrame1000(benchmark::State& state) {
  bench_view::TimeFrame<Scene>(state);
}

void BM_ViewFill(benchmark::State& state) { bench_view::TimeFill<Scene>(state); }

void BM_ViewPaint1000(benchmark::State& state) {
  bench_view::TimePaint<Scene>(state);
}

void BM_ViewUpdateLayered(benchmark::State& state) {
  bench_view::TimeUpdateLayered<Scene>(state);
}

// Plain cairo: the strokes drawn on a full-HD image surface, then the frame
// copied out as a layered window's content would be.
void BM_CairoDrawAndCopy1000(benchmark::State& state) {
  const std::vector<Stroke> strokes = Strokes();
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, 0.5, 0.5);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    bench_strokes::DrawWithCairo(cr, strokes);
    cairo_surface_flush(surface);
    std::memcpy(frame.data(), cairo_image_surface_get_data(surface),
                frame.size() * sizeof(uint32_t));
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CairoDrawAndCopy1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewFrame1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewPaint1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewUpdateLayered)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!bench_strokes::PinToOneCore()) {
    fprintf(stderr, "could not pin to one core\n");
    return 1;
  }
  return mivo_bench::RunWithRatios(
      argc, argv,
      {{"BM_ViewFrame1000", "BM_CairoDrawAndCopy1000"}});
}
