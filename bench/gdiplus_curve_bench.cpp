// Cost of drawing 1,000 pen strokes through the vector layer's cardinal
// curves onto a full-HD DIB section, beside plain cairo drawing the same
// curves (same Béziers, widths, colours and anti-aliasing) on a surface of
// the same size in the same run. The process is pinned to one core.
#include <benchmark/benchmark.h>
#include <cairo.h>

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

}  // namespace

int main(int argc, char** argv) {
  return bench_strokes::RunPinned(argc, argv);
}
