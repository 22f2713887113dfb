// Cost of drawing 1,000 pen strokes through the vector layer's cardinal
// curves onto a full-HD DIB section, beside plain cairo drawing the same
// curves (same Béziers, widths, colours and anti-aliasing) on a surface of
// the same size in the same run. The process is pinned to one core.
// A second pair draws one long scribble that winds over itself at every
// point (what a hostile participant can send): through the layer, beside
// cairo stroking the same Béziers as one outline (what one stroke call
// costs) and in runs of 256 segments (the simplest linear drawing). The
// counts go to ten times the longest stroke the first figures were taken
// at. A third pair draws a scribble whose every segment crosses a canvas
// six million units wide into one 256-pixel tile, as a renderer draws a
// stroke too large for a raster tile by tile: through the layer, beside
// cairo stroking it in runs of 256 segments; at a tenth of the most points
// a stroke from the room has, and at the most.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <random>
#include <vector>

#include "bench/bench_strokes.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

using namespace Gdiplus;  // NOLINT: the layer's names read as the platform's

using bench_strokes::kHeight;
using bench_strokes::kWidth;
using bench_strokes::Stroke;

constexpr int kStrokes = 1000;

const std::vector<Stroke>& Strokes() {
  static const std::vector<Stroke>* strokes =
      new std::vector<Stroke>(bench_strokes::MakeStrokes(kStrokes, 26));
  return *strokes;
}

void BM_CairoBaseline(benchmark::State& state) {
  bench_strokes::TimeCairoBaseline(state, Strokes());
  state.SetItemsProcessed(state.iterations() * kStrokes);
}

// The layer started and a 32-bit DIB section of `width` x `height` selected
// into a memory DC, as the renderer's canvas is; all undone on destruction.
class DibCanvas {
 public:
  DibCanvas(int width, int height) {
    GdiplusStartupInput input;
    GdiplusStartup(&token_, &input, nullptr);
    mw::BITMAPINFO info{};
    info.bmiHeader = {sizeof(mw::BITMAPINFOHEADER), width, -height, 1, 32,
                      mw::BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap_ = mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
    dc_ = mw::CreateCompatibleDC(nullptr);
    mw::SelectObject(dc_, bitmap_);
  }
  ~DibCanvas() {
    mw::DeleteDC(dc_);
    mw::DeleteObject(bitmap_);
    GdiplusShutdown(token_);
  }
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;

  HDC dc() const { return dc_; }

 private:
  ULONG_PTR token_ = 0;
  HBITMAP bitmap_ = nullptr;
  HDC dc_ = nullptr;
};

void BM_GdipDrawCurve(benchmark::State& state) {
  DibCanvas canvas(kWidth, kHeight);
  {
    Graphics graphics(canvas.dc());
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    for (auto _ : state) {
      // As an item draws: a pen made and deleted per stroke.
      for (const Stroke& s : Strokes()) {
        GpPen* pen = nullptr;
        GdipCreatePen1(s.color, s.width, UnitWorld, &pen);
        GdipDrawCurve(graphics.GetNativeGraphics(), pen, s.points.data(),
                      static_cast<INT>(s.points.size()));
        GdipDeletePen(pen);
      }
      benchmark::ClobberMemory();
    }
    if (graphics.GetLastStatus() != Ok) state.SkipWithError("drawing failed");
  }
  state.SetItemsProcessed(state.iterations() * kStrokes);
}

// A scribble of `count` points in a 2 x 2 pixel knot.
std::vector<PointF> Scribble(int count) {
  std::vector<PointF> points;
  points.reserve(count);
  for (int i = 0; i < count; ++i) {
    points.emplace_back(static_cast<REAL>(10 + i % 2),
                        static_cast<REAL>(10 + (i / 2) % 2));
  }
  return points;
}

// The cardinal curve (tension 0.5) through `p` as cubic Béziers, stroked
// with plain cairo once per `run` segments.
void StrokeInRuns(cairo_t* cr, const std::vector<PointF>& p, int run) {
  const int n = static_cast<int>(p.size());
  const double arm = 0.5 / 3;
  cairo_move_to(cr, p[0].X, p[0].Y);
  for (int i = 0; i + 1 < n; ++i) {
    const PointF& a = p[i == 0 ? 0 : i - 1];
    const PointF& d = p[i + 2 < n ? i + 2 : n - 1];
    cairo_curve_to(cr, p[i].X + arm * (p[i + 1].X - a.X),
                   p[i].Y + arm * (p[i + 1].Y - a.Y),
                   p[i + 1].X - arm * (d.X - p[i].X),
                   p[i + 1].Y - arm * (d.Y - p[i].Y), p[i + 1].X,
                   p[i + 1].Y);
    if ((i + 1) % run == 0 && i + 2 < n) {
      cairo_stroke(cr);
      cairo_move_to(cr, p[i + 1].X, p[i + 1].Y);
    }
  }
  cairo_stroke(cr);
}

// Plain cairo: the scribble's Béziers stroked once per `run` segments.
void BM_CairoScribble(benchmark::State& state, int run) {
  const std::vector<PointF> p = Scribble(static_cast<int>(state.range(0)));
  const int n = static_cast<int>(p.size());
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = cairo_create(surface);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (auto _ : state) {
    StrokeInRuns(cr, p, run);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CairoScribbleOneOutline(benchmark::State& state) {
  BM_CairoScribble(state, 1 << 30);
}

void BM_CairoScribbleInRuns(benchmark::State& state) {
  BM_CairoScribble(state, 256);
}

// The curve through `points` drawn through the layer on a `side`-pixel
// square, with a pen `width` wide (round ends when `round_ends`).
void DrawThroughLayer(benchmark::State& state,
                      const std::vector<PointF>& points, int side, REAL width,
                      bool round_ends) {
  DibCanvas canvas(side, side);
  {
    Graphics graphics(canvas.dc());
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFF3060C0, width, UnitWorld, &pen);
    if (round_ends) {
      GdipSetPenLineCap197819(pen, LineCapRound, LineCapRound, DashCapFlat);
    }
    for (auto _ : state) {
      GdipDrawCurve(graphics.GetNativeGraphics(), pen, points.data(),
                    static_cast<INT>(points.size()));
      benchmark::ClobberMemory();
    }
    GdipDeletePen(pen);
    if (graphics.GetLastStatus() != Ok) state.SkipWithError("drawing failed");
  }
  state.SetItemsProcessed(state.iterations() * points.size());
}

void BM_GdipDrawScribble(benchmark::State& state) {
  DrawThroughLayer(state, Scribble(static_cast<int>(state.range(0))), 64, 4,
                   false);
}

// `count` points anywhere within three million units of the middle of a
// 256-pixel tile.
constexpr int kTile = 256;
std::vector<PointF> FarScribble(int count) {
  std::mt19937 random(1);
  std::uniform_real_distribution<REAL> far(-3.0e6f, 3.0e6f);
  std::vector<PointF> points;
  points.reserve(count);
  for (int i = 0; i < count; ++i) {
    points.emplace_back(far(random) + kTile / 2, far(random) + kTile / 2);
  }
  return points;
}

void BM_CairoFarScribbleTile(benchmark::State& state) {
  const std::vector<PointF> p = FarScribble(static_cast<int>(state.range(0)));
  const int n = static_cast<int>(p.size());
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTile, kTile);
  cairo_t* cr = cairo_create(surface);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (auto _ : state) {
    StrokeInRuns(cr, p, 256);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_GdipDrawFarScribbleTile(benchmark::State& state) {
  DrawThroughLayer(state, FarScribble(static_cast<int>(state.range(0))),
                   kTile, 3, true);
}

BENCHMARK(BM_CairoBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdipDrawCurve)->Unit(benchmark::kMillisecond);
// One outline is quadratic: it stops at 20,000 points (seconds per draw).
BENCHMARK(BM_CairoScribbleOneOutline)
    ->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoScribbleInRuns)
    ->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdipDrawScribble)
    ->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
// Plain cairo takes seconds to minutes a tile here: one run each.
BENCHMARK(BM_CairoFarScribbleTile)
    ->Arg(13107)->Arg(131072)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdipDrawFarScribbleTile)
    ->Arg(13107)->Arg(131072)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench_strokes::RunPinned(argc, argv);
}
