// Cost of painting a whiteboard of pen strokes through the renderer onto a
// full-HD DIB section (repaint from item rasters, first paint with no
// rasters, 10,000 items with one remote item animating, and one local pen
// move through the input slot with the frame after it), beside plain
// cairo drawing the same strokes (same Béziers, widths, colours and
// anti-aliasing) on a surface of the same size in the same run. The
// process is pinned to one core.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/bench_board.h"
#include "bench/bench_strokes.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using Gdiplus::PointF;

using bench_strokes::kHeight;
using bench_strokes::kWidth;
using bench_strokes::Stroke;

std::vector<Stroke> MakeStrokes(int count) {
  return bench_strokes::MakeStrokes(count, 27);
}

void CairoBaseline(benchmark::State& state, int count) {
  bench_strokes::TimeCairoBaseline(state, MakeStrokes(count));
}

using bench_board::Target;

// A renderer holding the strokes as settled remote pen items.
std::unique_ptr<MivoWhiteboardRender> MakeBoard(
    const std::vector<Stroke>& strokes) {
  auto render = std::make_unique<MivoWhiteboardRender>(1);
  render->SetLayout(Gdiplus::RectF(0, 0, kWidth, kHeight),
                    Gdiplus::RectF(0, 0, kWidth, kHeight), true);
  bench_board::AddRemotePens(*render, strokes);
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

// The settings of a user drawing with the pen.
class PenSettings : public MivoWhiteboardController {
 public:
  PenSettings() { MivoInstallWhiteboardController(this); }
  ~PenSettings() override { MivoInstallWhiteboardController(nullptr); }
  int GetToolType() override { return 1; }
  uint32_t GetBrushColor() override { return 0xff2060c0; }
  int GetBrushSize() override { return 4; }
};

// The local user draws over 1,000 settled strokes (rasters warm): one
// pointer move through OnMouseMove, then the frame that shows it. The
// stroke starts over (untimed) every 200 moves, so it stays of a usual
// length.
void BM_PenMovePlusPaint1000(benchmark::State& state) {
  Target target;
  PenSettings settings;
  auto render = MakeBoard(MakeStrokes(1000));
  target.Paint(*render);
  mwhost_set_async_key_state(mw::VK_LBUTTON, 1);
  int moves = 0;
  double angle = 0;
  auto at = [&] {
    return PointF(static_cast<float>(960 + 300 * std::cos(angle)),
                  static_cast<float>(540 + 300 * std::sin(angle)));
  };
  render->OnLButtonDown(at(), nullptr);
  for (auto _ : state) {
    if (++moves == 200) {
      state.PauseTiming();
      render->EndDraw();
      render->OnLButtonDown(at(), nullptr);
      moves = 0;
      state.ResumeTiming();
    }
    angle += 0.02;
    render->OnMouseMove(at());
    target.Paint(*render);
    benchmark::ClobberMemory();
  }
  render->EndDraw();
  mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
}

BENCHMARK(BM_CairoBaseline1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PenMovePlusPaint1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderRepaint1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFirstPaint1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoBaseline10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Render10000OneAnimating)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  return bench_strokes::RunPinned(argc, argv);
}
