// A plain whiteboard of N remote pen strokes (default 10,000 and 100,000)
// zoomed and loaded through the exports of libMivoSlate.so, with roomsim
// as the room library (it answers a reload after a zoom in the new sizes),
// at 1920 x 1080; each figure printed beside its reference measured in the
// same run, in this process:
//   load        the strokes held back by the room, then let go: from the
//               release until the library's UI thread is idle with the
//               frame painted; beside the same strokes given directly to a
//               renderer of this process plus its first frame ("direct
//               load", as the renderer benchmark loads) and plain cairo
//               drawing all of them ("naive");
//   zoom        mivo_whiteboard_set_scale_factor (1 → 2 → 1 ...): the time
//               until the first frame after the call, beside a cached
//               full-HD frame scaled by cairo and the direct SetScale plus
//               frame of the renderer of this process; then, while the
//               room's reload in the new sizes is applied, the answer time
//               of a synchronous export called back to back from another
//               thread and the longest gap between frames, until the
//               library is idle again ("reload applied");
//   unload      dlclose of the library at a point of a zoom (right after
//               the call, and later ones at the first count), until it
//               returns.
// Medians with their ranges over the rounds.
//
// Usage: slate_zoom_export_bench [--rounds=N] [--one-session] [--lib-dir=DIR]
//        [COUNT...]
// (--lib-dir: the folder of the whiteboard library, roomsim and the
// document stand-in; by default the demo's test folder of this build).
// The figures are not checked against limits here.
#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_board.h"
#include "bench/bench_callback_answer.h"
#include "bench/bench_room_stroke.h"
#include "bench/bench_session_answers.h"
#include "bench/bench_strokes.h"
#include "include/mivo_slate.h"
#include "testing/roomsim/roomsim_control.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

using bench_strokes::kHeight;
using bench_strokes::kWidth;
using bench_strokes::Stroke;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 900000;
// The renderer widens items by the view's width over this reference.
constexpr double kReferenceWidth = 1280;

// The folder the libraries are loaded from.
std::string g_lib_dir = SLATE_TEST_LIB_DIR;
// --one-session: one session per count, unloaded right after a zoom.
bool g_one_session = false;
std::string LibPath(const char* name) { return g_lib_dir + "/" + name; }

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

// Median and range of a set of samples.
struct Spread {
  double median = 0, low = 0, high = 0;
};
Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.low = v.front();
  s.high = v.back();
  return s;
}
std::string Show(const Spread& s) {
  char text[96];
  snprintf(text, sizeof text, "%8.2f ms (%.2f-%.2f)", s.median, s.low, s.high);
  return text;
}

// The room's size of a stroke at the view's width, and the width the
// renderer gives it back.
int RoomSize(const Stroke& s) {
  const double widen = kWidth / kReferenceWidth;
  return std::max(1, static_cast<int>(s.width / widen + 0.5));
}
std::vector<Stroke> WithRoomWidths(std::vector<Stroke> strokes) {
  for (Stroke& s : strokes) {
    s.width = static_cast<float>(RoomSize(s) * kWidth / kReferenceWidth);
  }
  return strokes;
}

using Answer = CallbackAnswer;

// The room library and the document stand-in stay loaded for the process;
// the whiteboard library is loaded per session and unloaded at its end.
struct Room {
#define BENCH_FN(name) decltype(&::name) name = nullptr;
  BENCH_FN(roomsim_reset)
  BENCH_FN(roomsim_remote_draw)
  BENCH_FN(roomsim_wait_idle)
  BENCH_FN(roomsim_set_hold)
  BENCH_FN(roomsim_item_count)
#undef BENCH_FN
  bool Load() {
    void* room =
        dlopen(LibPath("libMivoStage.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    void* folio =
        dlopen(LibPath("libMivoFolio.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (room == nullptr || folio == nullptr) return false;
#define BENCH_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(room, #name));
    BENCH_RESOLVE(roomsim_reset)
    BENCH_RESOLVE(roomsim_remote_draw)
    BENCH_RESOLVE(roomsim_wait_idle)
    BENCH_RESOLVE(roomsim_set_hold)
    BENCH_RESOLVE(roomsim_item_count)
#undef BENCH_RESOLVE
    return roomsim_item_count != nullptr;
  }
};

// One loaded library with a full-screen view showing a plain board.
struct Session {
#define BENCH_FN(name) decltype(&::name) name = nullptr;
  BENCH_FN(mivo_whiteboard_initialize)
  BENCH_FN(mivo_whiteboard_reg_initialize_callback)
  BENCH_FN(mivo_whiteboard_reg_create_view_callback)
  BENCH_FN(mivo_whiteboard_reg_create_whiteboard_callback)
  BENCH_FN(mivo_whiteboard_create_view)
  BENCH_FN(mivo_whiteboard_create_whiteboard)
  BENCH_FN(mivo_whiteboard_set_current_whiteboard)
  BENCH_FN(mivo_whiteboard_set_scale_factor)
  BENCH_FN(mivo_whiteboard_get_scale_factor)
#undef BENCH_FN

  explicit Session(Room& r) : room(r) {}

  bool Start() {
    room.roomsim_reset();
    handle = dlopen(LibPath("libMivoSlate.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
#define BENCH_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
    BENCH_RESOLVE(mivo_whiteboard_initialize)
    BENCH_RESOLVE(mivo_whiteboard_reg_initialize_callback)
    BENCH_RESOLVE(mivo_whiteboard_reg_create_view_callback)
    BENCH_RESOLVE(mivo_whiteboard_reg_create_whiteboard_callback)
    BENCH_RESOLVE(mivo_whiteboard_create_view)
    BENCH_RESOLVE(mivo_whiteboard_create_whiteboard)
    BENCH_RESOLVE(mivo_whiteboard_set_current_whiteboard)
    BENCH_RESOLVE(mivo_whiteboard_set_scale_factor)
    BENCH_RESOLVE(mivo_whiteboard_get_scale_factor)
#undef BENCH_RESOLVE
    if (mivo_whiteboard_get_scale_factor == nullptr) return false;
    RegisterSessionAnswers(mivo_whiteboard_reg_initialize_callback,
                           mivo_whiteboard_reg_create_view_callback,
                           mivo_whiteboard_reg_create_whiteboard_callback,
                           &answer);
    uint64_t error = 1;
    mivo_whiteboard_initialize(1, "sign", 4);
    if (!answer.Take(&error, kWaitMs) || error != 0) return false;
    ui_thread = answer.thread;
    mwhost_set_screen_size(kWidth, kHeight);
    if (app == nullptr) {
      app = mwhost_create_app_window(0, 0, kWidth, kHeight, 0xFF204060);
    }
    mivo_whiteboard_create_view(app);
    if (!answer.Take(&view, kWaitMs)) return false;
    mivo_whiteboard_view_model model;
    std::memset(&model, 0, sizeof(model));
    model.mode = 0;
    model.aspect_width = 16;
    model.aspect_height = 9;
    model.page_count = 1;
    std::strcpy(model.name, "bench");
    mivo_whiteboard_create_whiteboard(&model);
    if (!answer.Take(&board, kWaitMs) || view == 0 || board == 0) return false;
    mivo_whiteboard_set_current_whiteboard(view, board);
    return Settle();
  }

  // Unloads the library (its views and controller go with it); the time
  // dlclose took.
  double Unload() {
    const Clock::time_point start = Clock::now();
    dlclose(handle);
    const double ms = MsSince(start);
    handle = nullptr;
    return ms;
  }

  // Until roomsim and the UI thread have nothing left to do.
  bool Settle() {
    for (int round = 0; round < 2; ++round) {
      room.roomsim_wait_idle();
      if (!mwhost_wait_idle(ui_thread, kWaitMs)) return false;
    }
    return true;
  }

  mw::HWND ViewHwnd() const {
    return reinterpret_cast<mw::HWND>(static_cast<uintptr_t>(view));
  }
  unsigned long long Frames() const {
    int width = 0, height = 0;
    unsigned long long frames = 0;
    mwhost_read_surface(ViewHwnd(), nullptr, 0, &width, &height, &frames);
    return frames;
  }

  Room& room;
  void* handle = nullptr;
  Answer answer;
  mw::DWORD ui_thread = 0;
  static inline mw::HWND app = nullptr;
  uint64_t view = 0;
  uint64_t board = 0;
};

// ---- references, in this process ----

struct References {
  double naive = 0;
  Spread scaled_frame;  // a cached full-HD frame scaled by 2 with cairo
  double direct_load = 0;  // UpdateItem of every stroke plus the frame
  std::vector<double> direct_zoom;  // SetScale plus the frame, per round
};

// Plain cairo drawing every stroke on a full-HD surface, which is kept as
// the cached frame of the next reference.
double NaiveCairo(const std::vector<Stroke>& strokes,
                  cairo_surface_t** drawn) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, 0.5, 0.5);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  const Clock::time_point start = Clock::now();
  bench_strokes::DrawWithCairo(cr, strokes);
  cairo_surface_flush(surface);
  const double ms = MsSince(start);
  cairo_destroy(cr);
  *drawn = surface;
  return ms;
}

// The cached frame scaled by 2 about the view's centre, bilinear, into a
// full-HD frame.
Spread ScaledCachedFrame(cairo_surface_t* cached) {
  cairo_surface_t* target =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(target);
  std::vector<double> ms;
  for (int r = 0; r < 20; ++r) {
    const Clock::time_point start = Clock::now();
    cairo_save(cr);
    cairo_translate(cr, -kWidth / 2.0, -kHeight / 2.0);
    cairo_scale(cr, 2, 2);
    cairo_set_source_surface(cr, cached, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_flush(target);
    ms.push_back(MsSince(start));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  return SpreadOf(ms);
}

GraphicParam PenParam(const Stroke& s, uint64_t id, float scale) {
  GraphicParam p;
  p.type = MIVO_GRAPHIC_PATH;
  p.graphic_id = id;
  p.zorder = id;
  p.size = RoomSize(s);
  p.color = s.color;
  p.operate_finished = true;
  p.points = s.points;
  for (Gdiplus::PointF& q : p.points) q = Gdiplus::PointF(q.X * scale, q.Y * scale);
  return p;
}

// The renderer of this process, given the strokes directly: the load and
// the zooms as the renderer benchmark times them (the room's answer after
// each zoom given too, untimed).
void MeasureDirect(const std::vector<Stroke>& strokes, int rounds,
                   References* refs) {
  bench_board::Target target;
  auto render = std::make_unique<MivoWhiteboardRender>(1);
  render->SetLayout(Gdiplus::RectF(0, 0, kWidth, kHeight),
                    Gdiplus::RectF(0, 0, kWidth, kHeight), true);
  Clock::time_point start = Clock::now();
  for (size_t i = 0; i < strokes.size(); ++i) {
    render->UpdateItem(PenParam(strokes[i], i + 1, 1));
  }
  target.Paint(*render);
  refs->direct_load = MsSince(start);
  for (int r = 0; r < rounds; ++r) {
    const float scale = r % 2 == 0 ? 2.0f : 1.0f;
    start = Clock::now();
    render->SetScale(scale);
    target.Paint(*render);
    refs->direct_zoom.push_back(MsSince(start));
    for (size_t i = 0; i < strokes.size(); ++i) {
      render->UpdateItem(PenParam(strokes[i], i + 1, scale));
    }
    while (render->HasPreview()) target.Paint(*render);
  }
}

// ---- through the exports ----

struct ExportFigures {
  std::vector<double> load;
  std::vector<double> first_frame;    // per zoom
  std::vector<double> reload;         // per zoom: until idle again
  std::vector<double> sync_longest;   // per zoom: longest sync answer
  std::vector<double> sync_all;       // every sync answer during reloads
  std::vector<double> frame_gap;      // per zoom: longest gap between frames
  std::vector<double> unload;
  std::vector<std::string> unload_points;
};

// Loads the strokes into the session's board: held by the room, then let
// go; the time from the release until the library is idle.
bool LoadThroughExports(Session& s, const std::vector<Stroke>& strokes,
                        ExportFigures* out) {
  s.room.roomsim_set_hold(true);
  std::vector<float> points;
  for (size_t i = 0; i < strokes.size(); ++i) {
    points.clear();
    for (const Gdiplus::PointF& p : strokes[i].points) {
      points.push_back(p.X);
      points.push_back(p.Y);
    }
    roomsim_item item = StrokeItem(s.board, points, RoomSize(strokes[i]),
                                   strokes[i].color, i + 1);
    if (s.room.roomsim_remote_draw(&item) == 0) {
      fprintf(stderr, "the room refused stroke %zu\n", i + 1);
      return false;
    }
  }
  const Clock::time_point start = Clock::now();
  s.room.roomsim_set_hold(false);
  if (!s.Settle()) {
    fprintf(stderr, "the load did not settle after %.0f ms\n", MsSince(start));
    return false;
  }
  out->load.push_back(MsSince(start));
  return true;
}

// One zoom to `scale`: the first frame after the call, then the sync
// answers and frame gaps until the library is idle again.
bool ZoomThroughExports(Session& s, float scale, ExportFigures* out) {
  const unsigned long long frames = s.Frames();
  const Clock::time_point start = Clock::now();
  s.mivo_whiteboard_set_scale_factor(s.board, scale);
  if (mwhost_wait_frame(s.ViewHwnd(), frames, kWaitMs) != 1) {
    fprintf(stderr, "no frame after the zoom to %.1f\n", scale);
    return false;
  }
  out->first_frame.push_back(MsSince(start));
  std::atomic<bool> settled{false};
  std::vector<double> sync;
  std::thread asker([&] {
    while (!settled.load()) {
      const Clock::time_point t = Clock::now();
      s.mivo_whiteboard_get_scale_factor(s.board);
      sync.push_back(MsSince(t));
      // A pause between calls, so that an idle UI thread can be seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<double> gaps;
  std::thread watcher([&] {
    unsigned long long seen = s.Frames();
    Clock::time_point last = Clock::now();
    while (!settled.load()) {
      const unsigned long long now = s.Frames();
      if (now != seen) {
        gaps.push_back(MsSince(last));
        last = Clock::now();
        seen = now;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const bool ok = s.Settle();
  out->reload.push_back(MsSince(start));
  settled = true;
  asker.join();
  watcher.join();
  out->sync_longest.push_back(SpreadOf(sync).high);
  out->sync_all.insert(out->sync_all.end(), sync.begin(), sync.end());
  out->frame_gap.push_back(SpreadOf(gaps).high);
  return ok;
}

// A session: load, `rounds` zooms, one more zoom and the unload `delay_ms`
// after it.
bool RunSession(Room& room, const std::vector<Stroke>& strokes, int rounds,
                int delay_ms, ExportFigures* out) {
  Session s(room);
  if (!s.Start()) return false;
  fprintf(stderr, "session started (unload %d ms after the last zoom)\n",
          delay_ms);
  if (!LoadThroughExports(s, strokes, out)) return false;
  fprintf(stderr, "loaded, %llu frames, %u items in the room\n", s.Frames(),
          room.roomsim_item_count(s.board));
  for (int r = 0; r < rounds; ++r) {
    if (!ZoomThroughExports(s, r % 2 == 0 ? 2.0f : 1.0f, out)) return false;
    fprintf(stderr, "zoom %d: first frame %.1f ms, reload applied %.1f ms\n",
            r + 1, out->first_frame.back(), out->reload.back());
  }
  s.mivo_whiteboard_set_scale_factor(s.board, rounds % 2 == 0 ? 2.0f : 1.0f);
  if (delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
  out->unload.push_back(s.Unload());
  fprintf(stderr, "unloaded\n");
  out->unload_points.push_back(std::to_string(delay_ms) + " ms");
  return true;
}

bool RunCount(Room& room, int count, int rounds) {
  // Two zooms there and back at the large counts, where each takes long.
  if (count > 20000) rounds = std::min(rounds, 4);
  const std::vector<Stroke> strokes =
      WithRoomWidths(bench_strokes::MakeStrokes(count, 27));
  printf("\n== %d strokes, %d zooms per session ==\n", count, rounds);
  References refs;
  cairo_surface_t* drawn = nullptr;
  refs.naive = NaiveCairo(strokes, &drawn);
  refs.scaled_frame = ScaledCachedFrame(drawn);
  cairo_surface_destroy(drawn);
  MeasureDirect(strokes, rounds, &refs);
  fprintf(stderr,
          "references: naive cairo %.1f ms, cached frame scaled %s, direct"
          " load %.1f ms, direct SetScale + frame %s\n",
          refs.naive, Show(refs.scaled_frame).c_str(), refs.direct_load,
          Show(SpreadOf(refs.direct_zoom)).c_str());
  ExportFigures exports;
  // Unloads at several points of a zoom at the first count; the larger
  // counts take one session, unloaded right after the call.
  const std::vector<int> delays = count <= 20000 && !g_one_session
                                      ? std::vector<int>{0, 5, 40}
                                      : std::vector<int>{0};
  for (int delay : delays) {
    if (!RunSession(room, strokes, rounds, delay, &exports)) {
      fprintf(stderr, "session at %d strokes failed\n", count);
      return false;
    }
  }
  const Spread load = SpreadOf(exports.load);
  printf("load through the exports        %s   direct load %8.2f ms"
         " (ratio %.2f)   naive cairo of all %8.2f ms (ratio %.2f)\n",
         Show(load).c_str(), refs.direct_load, load.median / refs.direct_load,
         refs.naive, load.median / refs.naive);
  const Spread first = SpreadOf(exports.first_frame);
  const Spread direct = SpreadOf(refs.direct_zoom);
  printf("zoom: first frame after call    %s   cached frame scaled by"
         " cairo %s (ratio %.1f)   direct SetScale + frame %s (ratio %.1f)\n",
         Show(first).c_str(), Show(refs.scaled_frame).c_str(),
         first.median / refs.scaled_frame.median, Show(direct).c_str(),
         first.median / direct.median);
  printf("zoom: reload applied (idle)     %s\n",
         Show(SpreadOf(exports.reload)).c_str());
  const Spread sync_all = SpreadOf(exports.sync_all);
  printf("zoom: sync export answer        %s over %zu calls; longest per"
         " zoom %s   (one frame 16.67 ms)\n",
         Show(sync_all).c_str(), exports.sync_all.size(),
         Show(SpreadOf(exports.sync_longest)).c_str());
  printf("zoom: longest gap between frames per zoom %s   (one frame 16.67"
         " ms)\n",
         Show(SpreadOf(exports.frame_gap)).c_str());
  for (size_t i = 0; i < exports.unload.size(); ++i) {
    printf("unload %s after a zoom call    %8.2f ms   (bound 1000 ms)\n",
           exports.unload_points[i].c_str(), exports.unload[i]);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 6;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(2, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--one-session") == 0) {
      g_one_session = true;
    } else if (std::strncmp(argv[i], "--lib-dir=", 10) == 0) {
      g_lib_dir = argv[i] + 10;
    } else {
      counts.push_back(std::max(1, std::atoi(argv[i])));
    }
  }
  if (counts.empty()) counts = {10000, 100000};
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Room room;
  if (!room.Load()) {
    fprintf(stderr, "could not load the room and document stand-ins\n");
    return 1;
  }
  for (int count : counts) {
    if (!RunCount(room, count, rounds)) return 1;
  }
  return 0;
}
