// What the drawing benchmarks share: seeded pen strokes, plain cairo drawing
// of them as the baseline, and a main that pins the process to one core.
#ifndef MIVO_BENCH_BENCH_STROKES_H_
#define MIVO_BENCH_BENCH_STROKES_H_

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "xplatform/mivowin/gdiplus.h"

namespace bench_strokes {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Stroke {
  std::vector<Gdiplus::PointF> points;
  float width;
  uint32_t color;  // opaque ARGB
};

// Strokes of 30 to 60 points wandering over the surface, widths 2 to 8.
inline std::vector<Stroke> MakeStrokes(int count, unsigned seed) {
  std::vector<Stroke> out;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> x(0, kWidth), y(0, kHeight);
  std::uniform_real_distribution<float> step(-12, 12), width(2, 8);
  std::uniform_int_distribution<int> length(30, 60);
  std::uniform_int_distribution<uint32_t> rgb(0, 0xFFFFFF);
  for (int s = 0; s < count; ++s) {
    Stroke stroke;
    Gdiplus::PointF p(x(random), y(random));
    for (int n = length(random); n > 0; --n) {
      stroke.points.push_back(p);
      p = Gdiplus::PointF(p.X + step(random), p.Y + step(random));
    }
    stroke.width = width(random);
    stroke.color = 0xFF000000 | rgb(random);
    out.push_back(std::move(stroke));
  }
  return out;
}

// The strokes as the layer's cardinal curves (tension 0.5) turned into
// Béziers, drawn with plain cairo: pixel centres at integers, grey
// anti-aliasing.
inline void DrawWithCairo(cairo_t* cr, const std::vector<Stroke>& strokes) {
  const double arm = 0.5 / 3;
  for (const Stroke& s : strokes) {
    const Gdiplus::PointF* p = s.points.data();
    const int n = static_cast<int>(s.points.size());
    cairo_set_source_rgba(cr, ((s.color >> 16) & 0xFF) / 255.0,
                          ((s.color >> 8) & 0xFF) / 255.0,
                          (s.color & 0xFF) / 255.0, 1);
    cairo_set_line_width(cr, s.width);
    cairo_move_to(cr, p[0].X, p[0].Y);
    for (int i = 0; i + 1 < n; ++i) {
      const Gdiplus::PointF& a = p[i == 0 ? 0 : i - 1];
      const Gdiplus::PointF& d = p[i + 2 < n ? i + 2 : n - 1];
      cairo_curve_to(cr, p[i].X + arm * (p[i + 1].X - a.X),
                     p[i].Y + arm * (p[i + 1].Y - a.Y),
                     p[i + 1].X - arm * (d.X - p[i].X),
                     p[i + 1].Y - arm * (d.Y - p[i].Y), p[i + 1].X,
                     p[i + 1].Y);
    }
    cairo_stroke(cr);
  }
}

// The benchmark loop of the baseline: the strokes drawn with cairo on a
// full-HD image surface.
inline void TimeCairoBaseline(benchmark::State& state,
                              const std::vector<Stroke>& strokes) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, 0.5, 0.5);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  for (auto _ : state) {
    DrawWithCairo(cr, strokes);
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// The baseline frame of a document board scrolled so that two pages show:
// the lower part of `pages[0]` (from `top`) over the upper half, the top of
// `pages[1]` under it, `strokes` drawn over both, and the frame copied out
// to `frame` (kWidth x kHeight pixels).
inline void PaintTwoPageFrame(cairo_t* cr, cairo_surface_t* const pages[2],
                              int top, const std::vector<Stroke>& strokes,
                              uint32_t* frame) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, pages[0], 0, -top);
  cairo_rectangle(cr, 0, 0, kWidth, kHeight / 2);
  cairo_fill(cr);
  cairo_set_source_surface(cr, pages[1], 0, kHeight / 2);
  cairo_rectangle(cr, 0, kHeight / 2, kWidth, kHeight / 2);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_save(cr);
  cairo_translate(cr, 0.5, 0.5);
  DrawWithCairo(cr, strokes);
  cairo_restore(cr);
  cairo_surface_t* surface = cairo_get_target(cr);
  cairo_surface_flush(surface);
  std::memcpy(frame, cairo_image_surface_get_data(surface),
              static_cast<size_t>(kWidth) * kHeight * sizeof(uint32_t));
}

// Keeps the process on the first core it may use, so every measure runs on
// the same core without migrations.
inline bool PinToOneCore() {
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

// main of a drawing benchmark: pinned, then the registered benchmarks.
inline int RunPinned(int argc, char** argv) {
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

}  // namespace bench_strokes

#endif  // MIVO_BENCH_BENCH_STROKES_H_
