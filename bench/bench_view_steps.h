// What the view benchmarks share: a view whose composition steps can be
// called one by one, and the loops that time one step on a scene. A Scene
// is default-constructible and offers Ready(), view() (a StepView) and
// dc() (the view window's DC).
#ifndef MIVO_BENCH_BENCH_VIEW_STEPS_H_
#define MIVO_BENCH_BENCH_VIEW_STEPS_H_

#include <benchmark/benchmark.h>

#include "whiteboard/view/mivo_view_window.h"

namespace bench_view {

class StepView : public MivoViewWindow {
 public:
  using MivoViewWindow::Compose;
  using MivoViewWindow::EnsureSurface;
  using MivoViewWindow::FillSurface;
  using MivoViewWindow::PaintSurface;
  using MivoViewWindow::PushSurface;
};

// Times `step` on a fresh scene, one item per run.
template <class Scene, class Step>
void TimeStep(benchmark::State& state, Step step) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("the view is not laid out as the scene expects");
    return;
  }
  for (auto _ : state) {
    step(scene);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// A whole composition.
template <class Scene>
void TimeFrame(benchmark::State& state) {
  TimeStep<Scene>(state, [](Scene& s) { s.view().Compose(s.dc()); });
}

template <class Scene>
void TimeFill(benchmark::State& state) {
  TimeStep<Scene>(state, [](Scene& s) { s.view().FillSurface(); });
}

// Painted over a fresh fill (untimed), as in a frame: the renderer keeps
// the settled strokes as pixels only while the target under them stays.
template <class Scene>
void TimePaint(benchmark::State& state) {
  TimeStep<Scene>(state, [&state](Scene& s) {
    state.PauseTiming();
    s.view().FillSurface();
    state.ResumeTiming();
    s.view().PaintSurface();
  });
}

template <class Scene>
void TimeUpdateLayered(benchmark::State& state) {
  TimeStep<Scene>(state, [](Scene& s) { s.view().PushSurface(s.dc()); });
}

}  // namespace bench_view

#endif  // MIVO_BENCH_BENCH_VIEW_STEPS_H_
