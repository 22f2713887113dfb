// Cost of painting a whiteboard of pen strokes through the renderer onto a
// full-HD DIB section (repaint from item rasters, first paint with no
// rasters, and 10,000 items with one remote item animating), beside plain
// cairo drawing the same strokes (same Béziers, widths, colours and
// anti-aliasing) on a surface of the same size in the same run. The
// process is pinned to one core.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

using Gdiplus::PointF;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Stroke {
  std::vector<PointF> points;
  float width;
  uint32_t color;
};

// Strokes of 30 to 60 points wandering over the surface, widths 2 to 8,
// from a fixed seed.
std::vector<Stroke> MakeStrokes(int count) {
  std::vector<Stroke> out;
  std::mt19937 random(27);
  std::uniform_real_distribution<float> x(0, kWidth), y(0, kHeight);
  std::uniform_real_distribution<float> step(-12, 12), width(2, 8);
  std::uniform_int_distribution<int> length(30, 60);
  std::uniform_int_distribution<uint32_t> rgb(0, 0xFFFFFF);
  for (int s = 0; s < count; ++s) {
    Stroke stroke;
    PointF p(x(random), y(random));
    for (int n = length(random); n > 0; --n) {
      stroke.points.push_back(p);
      p = PointF(p.X + step(random), p.Y + step(random));
    }
    stroke.width = width(random);
    stroke.color = 0xFF000000 | rgb(random);
    out.push_back(std::move(stroke));
  }
  return out;
}

void CairoBaseline(benchmark::State& state, int count) {
  const std::vector<Stroke> strokes = MakeStrokes(count);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, 0.5, 0.5);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  const double arm = 0.5 / 3;
  for (auto _ : state) {
    for (const Stroke& s : strokes) {
      const PointF* p = s.points.data();
      const int n = static_cast<int>(s.points.size());
      cairo_set_source_rgba(cr, ((s.color >> 16) & 0xFF) / 255.0,
                            ((s.color >> 8) & 0xFF) / 255.0,
                            (s.color & 0xFF) / 255.0, 1);
      cairo_set_line_width(cr, s.width);
      cairo_move_to(cr, p[0].X, p[0].Y);
      for (int i = 0; i + 1 < n; ++i) {
        const PointF& a = p[i == 0 ? 0 : i - 1];
        const PointF& d = p[i + 2 < n ? i + 2 : n - 1];
        cairo_curve_to(cr, p[i].X + arm * (p[i + 1].X - a.X),
                       p[i].Y + arm * (p[i + 1].Y - a.Y),
                       p[i + 1].X - arm * (d.X - p[i].X),
                       p[i + 1].Y - arm * (d.Y - p[i].Y), p[i + 1].X,
                       p[i + 1].Y);
      }
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// A started vector layer and a full-HD DIB with an anti-aliased graphics
// object, as the view paints.
class Target {
 public:
  Target() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
    mw::BITMAPINFO info{};
    info.bmiHeader = {sizeof(mw::BITMAPINFOHEADER), kWidth, -kHeight, 1, 32,
                      mw::BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap_ = mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
    pixels_ = static_cast<uint32_t*>(bits);
    dc_ = mw::CreateCompatibleDC(nullptr);
    mw::SelectObject(dc_, bitmap_);
    graphics_ = std::make_unique<Gdiplus::Graphics>(dc_);
    graphics_->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  }
  ~Target() {
    graphics_.reset();
    mw::DeleteDC(dc_);
    mw::DeleteObject(bitmap_);
    Gdiplus::GdiplusShutdown(token_);
  }
  // As the view paints a frame: the background first, then the board.
  void Paint(MivoWhiteboardRender& render) {
    std::fill(pixels_, pixels_ + kWidth * kHeight, render.GetBackgroundColor());
    render.OnPaint(*graphics_, dc_);
  }

 private:
  Gdiplus::ULONG_PTR token_ = 0;
  mw::HBITMAP bitmap_ = nullptr;
  mw::HDC dc_ = nullptr;
  uint32_t* pixels_ = nullptr;
  std::unique_ptr<Gdiplus::Graphics> graphics_;
};

// A renderer holding the strokes as settled remote pen items.
std::unique_ptr<MivoWhiteboardRender> MakeBoard(
    const std::vector<Stroke>& strokes) {
  auto render = std::make_unique<MivoWhiteboardRender>(1);
  render->SetLayout(Gdiplus::RectF(0, 0, kWidth, kHeight),
                    Gdiplus::RectF(0, 0, kWidth, kHeight), true);
  uint64_t id = 0;
  for (const Stroke& s : strokes) {
    GraphicParam p;
    p.type = MIVO_GRAPHIC_PATH;
    p.graphic_id = ++id;
    p.zorder = id;
    p.size = 1;
    p.color = s.color;
    p.operate_finished = true;
    p.points = s.points;
    render->UpdateItem(p);
    render->FindItem(id)->SetWidth(s.width);
  }
  return render;
}

void BM_CairoBaseline1000(benchmark::State& state) {
  CairoBaseline(state, 1000);
}

void BM_RenderRepaint1000(benchmark::State& state) {
  Target target;
  auto render = MakeBoard(MakeStrokes(1000));
  target.Paint(*render);  // makes the rasters
  for (auto _ : state) {
    target.Paint(*render);
    benchmark::ClobberMemory();
  }
  state.counters["peak_raster_MiB"] =
      static_cast<double>(render->GetPeakRasterBytes()) / (1 << 20);
}

void BM_RenderFirstPaint1000(benchmark::State& state) {
  Target target;
  const std::vector<Stroke> strokes = MakeStrokes(1000);
  for (auto _ : state) {
    state.PauseTiming();
    auto render = MakeBoard(strokes);
    state.ResumeTiming();
    target.Paint(*render);
    benchmark::ClobberMemory();
    state.PauseTiming();
    render.reset();
    state.ResumeTiming();
  }
}

void BM_CairoBaseline10000(benchmark::State& state) {
  CairoBaseline(state, 10000);
}

void BM_Render10000OneAnimating(benchmark::State& state) {
  Target target;
  const std::vector<Stroke> strokes = MakeStrokes(10000);
  auto render = MakeBoard(strokes);
  target.Paint(*render);
  GraphicParam moving;
  moving.type = MIVO_GRAPHIC_PATH;
  // Another participant's newest stroke, on top of the others.
  moving.graphic_id = strokes.size() + 1;
  moving.zorder = strokes.size() + 1;
  moving.size = 4;
  moving.color = strokes[0].color;
  moving.operate_finished = false;
  moving.operate_timeout = UINT64_MAX;
  moving.points = strokes[0].points;
  float x = 0;
  for (auto _ : state) {
    auto item = render->FindItem(moving.graphic_id);
    if (!item || item->GetState() == MIVO_ITEM_IDLE) {
      x = x > 0 ? 0 : 200;
      moving.pos = PointF(x, 0);
      render->UpdateItem(moving);
    }
    target.Paint(*render);
    benchmark::ClobberMemory();
  }
  state.counters["peak_raster_MiB"] =
      static_cast<double>(render->GetPeakRasterBytes()) / (1 << 20);
}

BENCHMARK(BM_CairoBaseline1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderRepaint1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFirstPaint1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoBaseline10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Render10000OneAnimating)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

// Keeps the process on the first core it may use, so every measure runs on
// the same core without migrations.
bool PinToOneCore() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!PinToOneCore()) {
    fprintf(stderr, "could not pin to one core\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
