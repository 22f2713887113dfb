// Cost of drawing 1,000 pen strokes through the vector layer's cardinal
// curves onto a full-HD DIB section, beside plain cairo drawing the same
// curves (same Béziers, widths, colours and anti-aliasing) on a surface of
// the same size in the same run. The process is pinned to one core.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sched.h>

#include <cstdio>
#include <random>
#include <vector>

#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

using namespace Gdiplus;  // NOLINT: the layer's names read as the platform's

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStrokes = 1000;

struct Stroke {
  std::vector<PointF> points;
  float width;
  ARGB color;
};

// Strokes of 30 to 60 points wandering over the surface, widths 2 to 8,
// from a fixed seed.
const std::vector<Stroke>& Strokes() {
  static const std::vector<Stroke>* strokes = [] {
    auto* out = new std::vector<Stroke>;
    std::mt19937 random(26);
    std::uniform_real_distribution<float> x(0, kWidth), y(0, kHeight);
    std::uniform_real_distribution<float> step(-12, 12), width(2, 8);
    std::uniform_int_distribution<int> count(30, 60);
    std::uniform_int_distribution<uint32_t> rgb(0, 0xFFFFFF);
    for (int s = 0; s < kStrokes; ++s) {
      Stroke stroke;
      PointF p(x(random), y(random));
      for (int n = count(random); n > 0; --n) {
        stroke.points.push_back(p);
        p = PointF(p.X + step(random), p.Y + step(random));
      }
      stroke.width = width(random);
      stroke.color = 0xFF000000 | rgb(random);
      out->push_back(std::move(stroke));
    }
    return out;
  }();
  return *strokes;
}

void BM_CairoBaseline(benchmark::State& state) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, 0.5, 0.5);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  const double arm = 0.5 / 3;
  for (auto _ : state) {
    for (const Stroke& s : Strokes()) {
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
  state.SetItemsProcessed(state.iterations() * kStrokes);
}

void BM_GdipDrawCurve(benchmark::State& state) {
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  GdiplusStartup(&token, &input, nullptr);
  mw::BITMAPINFO info{};
  info.bmiHeader = {sizeof(mw::BITMAPINFOHEADER), kWidth, -kHeight, 1, 32,
                    mw::BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS,
                                        &bits, nullptr, 0);
  HDC dc = mw::CreateCompatibleDC(nullptr);
  mw::SelectObject(dc, bitmap);
  {
    Graphics graphics(dc);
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
  mw::DeleteDC(dc);
  mw::DeleteObject(bitmap);
  GdiplusShutdown(token);
  state.SetItemsProcessed(state.iterations() * kStrokes);
}

BENCHMARK(BM_CairoBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdipDrawCurve)->Unit(benchmark::kMillisecond);

// Keeps the process on the first core it may use, so both measures run on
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
