// The whiteboard library through its exports, with roomsim as the room
// library, over an application window of the window layer:
// - SlateGetCurrentPage: mivo_whiteboard_get_current_page of a shown board
//   from an application thread, beside UiTaskRunnerSyncCallEmpty, an empty
//   SyncCall of a UiTaskRunner of the benchmark's own, in the same run (the
//   ratio of the two is the figure; goal at most 1.5);
// - SlateRemoteStrokeToFrame: from roomsim reporting another participant's
//   finished pen stroke to the view's next frame.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bench/bench_session_answers.h"
#include "include/mivo_slate.h"
#include "testing/roomsim/roomsim_control.h"
#include "whiteboard/api/mivo_ui_task_runner.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

// Waits for one callback's value.
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  uint64_t value = 0;
  void Set(uint64_t v) {
    std::lock_guard<std::mutex> hold(mutex);
    value = v;
    done = true;
    changed.notify_all();
  }
  uint64_t Take() {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [this] { return done; });
    done = false;
    return value;
  }
};

// One initialised library with a view over an application window showing
// a plain board.
struct Session {
#define BENCH_FN(name) decltype(&::name) name = nullptr;
  BENCH_FN(mivo_whiteboard_initialize)
  BENCH_FN(mivo_whiteboard_uninitialize)
  BENCH_FN(mivo_whiteboard_reg_initialize_callback)
  BENCH_FN(mivo_whiteboard_reg_create_view_callback)
  BENCH_FN(mivo_whiteboard_reg_create_whiteboard_callback)
  BENCH_FN(mivo_whiteboard_create_view)
  BENCH_FN(mivo_whiteboard_create_whiteboard)
  BENCH_FN(mivo_whiteboard_set_current_whiteboard)
  BENCH_FN(mivo_whiteboard_get_current_page)
  BENCH_FN(roomsim_remote_draw)
  BENCH_FN(roomsim_remote_clear)
  BENCH_FN(roomsim_wait_idle)
#undef BENCH_FN

  bool Open() {
    // Loaded first by path, then found by name by the library.
    room = dlopen(ROOMSIM_STAGE_DIR "/libMivoStage.so", RTLD_NOW | RTLD_GLOBAL);
    handle = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (room == nullptr || handle == nullptr) return false;
#define BENCH_RESOLVE(lib, name) \
  name = reinterpret_cast<decltype(name)>(dlsym(lib, #name));
    BENCH_RESOLVE(handle, mivo_whiteboard_initialize)
    BENCH_RESOLVE(handle, mivo_whiteboard_uninitialize)
    BENCH_RESOLVE(handle, mivo_whiteboard_reg_initialize_callback)
    BENCH_RESOLVE(handle, mivo_whiteboard_reg_create_view_callback)
    BENCH_RESOLVE(handle, mivo_whiteboard_reg_create_whiteboard_callback)
    BENCH_RESOLVE(handle, mivo_whiteboard_create_view)
    BENCH_RESOLVE(handle, mivo_whiteboard_create_whiteboard)
    BENCH_RESOLVE(handle, mivo_whiteboard_set_current_whiteboard)
    BENCH_RESOLVE(handle, mivo_whiteboard_get_current_page)
    BENCH_RESOLVE(room, roomsim_remote_draw)
    BENCH_RESOLVE(room, roomsim_remote_clear)
    BENCH_RESOLVE(room, roomsim_wait_idle)
#undef BENCH_RESOLVE
    return roomsim_wait_idle != nullptr && mivo_whiteboard_initialize != nullptr;
  }

  bool Start() {
    if (!Open()) return false;
    RegisterSessionAnswers(mivo_whiteboard_reg_initialize_callback,
                           mivo_whiteboard_reg_create_view_callback,
                           mivo_whiteboard_reg_create_whiteboard_callback,
                           &answer);
    mivo_whiteboard_initialize(1, "sign", 4);
    if (answer.Take() != 0) return false;
    app = mwhost_create_app_window(100, 50, 850, 450, 0xFF204060);
    mivo_whiteboard_create_view(app);
    view = answer.Take();
    mivo_whiteboard_view_model model;
    std::memset(&model, 0, sizeof(model));
    model.aspect_width = 16;
    model.aspect_height = 9;
    model.page_count = 5;
    mivo_whiteboard_create_whiteboard(&model);
    board = answer.Take();
    if (view == 0 || board == 0) return false;
    mivo_whiteboard_set_current_whiteboard(view, board);
    return true;
  }

  mw::HWND ViewHwnd() const {
    return reinterpret_cast<mw::HWND>(static_cast<uintptr_t>(view));
  }

  void* room = nullptr;
  void* handle = nullptr;
  Answer answer;
  mw::HWND app = nullptr;
  uint64_t view = 0;
  uint64_t board = 0;
};

Session& TheSession() {
  static Session* session = [] {
    auto* s = new Session();
    if (!s->Start()) {
      std::fprintf(stderr, "the whiteboard session did not start\n");
      std::abort();
    }
    return s;
  }();
  return *session;
}

void SlateGetCurrentPage(benchmark::State& state) {
  Session& s = TheSession();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.mivo_whiteboard_get_current_page(s.board));
  }
}
BENCHMARK(SlateGetCurrentPage)->UseRealTime();

void UiTaskRunnerSyncCallEmpty(benchmark::State& state) {
  UiTaskRunner runner;
  runner.Start();
  for (auto _ : state) {
    runner.SyncCall([] {});
  }
  runner.Stop();
}
BENCHMARK(UiTaskRunnerSyncCallEmpty)->UseRealTime();

void SlateRemoteStrokeToFrame(benchmark::State& state) {
  Session& s = TheSession();
  const float points[] = {100, 100, 180, 140, 260, 100, 340, 160};
  roomsim_item stroke{};
  stroke.whiteboard_id = s.board;
  stroke.type = 1;
  stroke.points = points;
  stroke.point_count = 4;
  stroke.size = 4;
  stroke.color = 0xFF0000FF;
  stroke.operate_finished = true;
  int drawn = 0;
  for (auto _ : state) {
    int width = 0, height = 0;
    unsigned long long frames = 0;
    mwhost_read_surface(s.ViewHwnd(), nullptr, 0, &width, &height, &frames);
    s.roomsim_remote_draw(&stroke);
    if (mwhost_wait_frame(s.ViewHwnd(), frames, 5000) != 1) {
      state.SkipWithError("no frame");
      break;
    }
    if (++drawn == 100) {
      // Keep the board small: a clear between rounds, not timed.
      state.PauseTiming();
      mwhost_read_surface(s.ViewHwnd(), nullptr, 0, &width, &height, &frames);
      s.roomsim_remote_clear(s.board);
      mwhost_wait_frame(s.ViewHwnd(), frames, 5000);
      drawn = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(SlateRemoteStrokeToFrame)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
