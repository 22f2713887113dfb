// The whole frame path of libMivoSlate.so at 1920 x 1080, through its
// exports with roomsim as the room library and docsim as the document
// library, on a document board scrolled so that two pages show (their
// bitmaps cached) under 1,000 pen strokes, the process pinned to two cores:
// (a) remote update: roomsim reports a change of another participant's item
//     (room thread, manager, controller, UI thread, renderer, redraw,
//     UpdateLayeredWindow) until mwhost_wait_frame sees the frame; the last
//     frame is checked to show the item where the last update put it;
// (b) pen move: an injected mouse move of a stroke being drawn until its
//     draw-path call has reached roomsim and its frame is pushed;
// (c) updates paced at 120 per second for two seconds: every item's last
//     state is on the screen one frame after the last update;
// baseline in the same run: plain cairo painting the same two page parts and
// the same 1,000 strokes on a full-HD frame and copying the frame out.
// Prints median and 99th percentile latency, frames per second and both
// against the baseline frame.
// Usage: frame_path_bench [ROUNDS of (a) and (b), default 300]
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_callback_answer.h"
#include "bench/bench_room_stroke.h"
#include "bench/bench_session_answers.h"
#include "bench/bench_strokes.h"
#include "include/mivo_slate.h"
#include "testing/docsim/docsim_control.h"
#include "testing/roomsim/roomsim_control.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_strokes::kHeight;
using bench_strokes::kWidth;

constexpr int kStrokes = 1000;
// Rounds of (a) and (b): 300 unless the command line gives them.
int g_rounds = 300;
// Bounds of the waits for answers and frames, not figures: a frame of the
// whole board on a loaded machine under a sanitizer takes seconds.
constexpr int kWaitMs = 60000;
// The renderer widens items by the view's width over this reference.
constexpr double kReferenceWidth = 1280;
constexpr uint32_t kProbeColour = 0xFFFF00FF;
// Two portrait pages of 600 x 800, fitted to the width: 1920 x 2560 each.
// The view's top lies 2020 units down: the last 540 rows of page 1 above
// the first 540 of page 2.
constexpr int kPageHeight = 2560;
constexpr int kTop = kPageHeight - kHeight / 2;
constexpr char kDocument[] =
    R"({"file_id":"bench-doc","type":8,"name":"bench.pdf","records":[)"
    R"({"name":"S1","pages":[)"
    R"({"page":1,"width":600,"height":800,"virtual":[{"page":1,"width":600,"height":800}]},)"
    R"({"page":2,"width":600,"height":800,"virtual":[{"page":2,"width":600,"height":800}]})"
    R"(]}]})";

// Keeps the process (and every thread it starts later) on the first two
// cores it may use.
bool PinToTwoCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &two);
    ++taken;
  }
  return taken == 2 && sched_setaffinity(0, sizeof(two), &two) == 0;
}

using Answer = CallbackAnswer;

// One initialised library with a full-screen view showing the document
// board.
struct Session {
#define BENCH_FN(name) decltype(&::name) name = nullptr;
  BENCH_FN(mivo_whiteboard_initialize)
  BENCH_FN(mivo_whiteboard_uninitialize)
  BENCH_FN(mivo_whiteboard_reg_initialize_callback)
  BENCH_FN(mivo_whiteboard_reg_uninitialize_callback)
  BENCH_FN(mivo_whiteboard_reg_create_view_callback)
  BENCH_FN(mivo_whiteboard_reg_create_whiteboard_callback)
  BENCH_FN(mivo_whiteboard_create_view)
  BENCH_FN(mivo_whiteboard_create_whiteboard)
  BENCH_FN(mivo_whiteboard_set_current_whiteboard)
  BENCH_FN(mivo_whiteboard_scroll)
  BENCH_FN(mivo_whiteboard_set_tool_type)
  BENCH_FN(mivo_whiteboard_set_brush_color)
  BENCH_FN(mivo_whiteboard_set_brush_size)
  BENCH_FN(roomsim_remote_draw)
  BENCH_FN(roomsim_remote_update)
  BENCH_FN(roomsim_wait_idle)
  BENCH_FN(roomsim_call_log)
  BENCH_FN(docsim_add_document)
  BENCH_FN(docsim_wait_idle)
  BENCH_FN(docsim_page_color)
#undef BENCH_FN

  bool Start() {
    // The demo's test folder: the library beside roomsim and docsim, which
    // it binds from its own folder.
    room = dlopen(SLATE_TEST_LIB_DIR "/libMivoStage.so", RTLD_NOW | RTLD_GLOBAL);
    folio = dlopen(SLATE_TEST_LIB_DIR "/libMivoFolio.so", RTLD_NOW | RTLD_GLOBAL);
    handle = dlopen(SLATE_TEST_LIB_DIR "/libMivoSlate.so", RTLD_NOW | RTLD_LOCAL);
    if (room == nullptr || folio == nullptr || handle == nullptr) return false;
#define BENCH_RESOLVE(lib, name) \
  name = reinterpret_cast<decltype(name)>(dlsym(lib, #name));
    BENCH_RESOLVE(handle, mivo_whiteboard_initialize)
    BENCH_RESOLVE(handle, mivo_whiteboard_uninitialize)
    BENCH_RESOLVE(handle, mivo_whiteboard_reg_initialize_callback)
    BENCH_RESOLVE(handle, mivo_whiteboard_reg_uninitialize_callback)
    BENCH_RESOLVE(handle, mivo_whiteboard_reg_create_view_callback)
    BENCH_RESOLVE(handle, mivo_whiteboard_reg_create_whiteboard_callback)
    BENCH_RESOLVE(handle, mivo_whiteboard_create_view)
    BENCH_RESOLVE(handle, mivo_whiteboard_create_whiteboard)
    BENCH_RESOLVE(handle, mivo_whiteboard_set_current_whiteboard)
    BENCH_RESOLVE(handle, mivo_whiteboard_scroll)
    BENCH_RESOLVE(handle, mivo_whiteboard_set_tool_type)
    BENCH_RESOLVE(handle, mivo_whiteboard_set_brush_color)
    BENCH_RESOLVE(handle, mivo_whiteboard_set_brush_size)
    BENCH_RESOLVE(room, roomsim_remote_draw)
    BENCH_RESOLVE(room, roomsim_remote_update)
    BENCH_RESOLVE(room, roomsim_wait_idle)
    BENCH_RESOLVE(room, roomsim_call_log)
    BENCH_RESOLVE(folio, docsim_add_document)
    BENCH_RESOLVE(folio, docsim_wait_idle)
    BENCH_RESOLVE(folio, docsim_page_color)
#undef BENCH_RESOLVE
    if (roomsim_call_log == nullptr || mivo_whiteboard_initialize == nullptr ||
        mivo_whiteboard_set_brush_size == nullptr ||
        docsim_page_color == nullptr || mivo_whiteboard_scroll == nullptr ||
        !docsim_add_document(kDocument)) {
      return false;
    }
    RegisterSessionAnswers(mivo_whiteboard_reg_initialize_callback,
                           mivo_whiteboard_reg_create_view_callback,
                           mivo_whiteboard_reg_create_whiteboard_callback,
                           &answer);
    uint64_t error = 1;
    mivo_whiteboard_initialize(1, "sign", 4);
    if (!answer.Take(&error, kWaitMs) || error != 0) return false;
    ui_thread = answer.thread;
    mwhost_set_screen_size(kWidth, kHeight);
    app = mwhost_create_app_window(0, 0, kWidth, kHeight, 0xFF204060);
    mivo_whiteboard_create_view(app);
    if (!answer.Take(&view, kWaitMs)) return false;
    mivo_whiteboard_view_model model;
    std::memset(&model, 0, sizeof(model));
    model.mode = 1;
    std::strcpy(model.file_id, "bench-doc");
    mivo_whiteboard_create_whiteboard(&model);
    if (!answer.Take(&board, kWaitMs) || view == 0 || board == 0) return false;
    mivo_whiteboard_set_current_whiteboard(view, board);
    if (!Settle()) return false;
    mivo_whiteboard_scroll(board, 0, static_cast<float>(kTop) / (2 * kPageHeight));
    if (!Settle()) return false;
    // Both pages show: the first above the middle, the second below.
    const std::vector<uint32_t> pixels = Pixels();
    return pixels[kWidth / 2] == docsim_page_color(1) &&
           pixels[static_cast<size_t>(kHeight - 1) * kWidth + kWidth / 2] ==
               docsim_page_color(2);
  }

  // Uninitialises and waits for its report, so that the process ends with
  // the library idle.
  bool Stop() {
    mivo_whiteboard_reg_uninitialize_callback(
        [](int error, void* ctx) { static_cast<Answer*>(ctx)->Set(error); },
        &answer);
    mivo_whiteboard_uninitialize();
    uint64_t error = 1;
    const bool stopped = answer.Take(&error, kWaitMs) && error == 0;
    mivo_whiteboard_reg_uninitialize_callback(nullptr, nullptr);
    mivo_whiteboard_reg_initialize_callback(nullptr, nullptr);
    mivo_whiteboard_reg_create_view_callback(nullptr, nullptr);
    mivo_whiteboard_reg_create_whiteboard_callback(nullptr, nullptr);
    return stopped;
  }

  // Until roomsim and the UI thread have nothing left to do.
  bool Settle() {
    for (int round = 0; round < 3; ++round) {
      docsim_wait_idle();
      roomsim_wait_idle();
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
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    int width = 0, height = 0;
    unsigned long long frames = 0;
    mwhost_read_surface(ViewHwnd(), pixels.data(), pixels.size(), &width,
                        &height, &frames);
    return pixels;
  }
  size_t CallLogLength() const { return roomsim_call_log(nullptr, 0); }

  void* room = nullptr;
  void* folio = nullptr;
  void* handle = nullptr;
  Answer answer;
  mw::DWORD ui_thread = 0;
  mw::HWND app = nullptr;
  uint64_t view = 0;
  uint64_t board = 0;
};

struct Figures {
  double median_ms = 0;
  double p99_ms = 0;
  double fps = 0;  // rounds per second of wall time
};

Figures Summarise(std::vector<double> ms, double seconds) {
  Figures f;
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.median_ms = ms[ms.size() / 2];
  f.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  f.fps = seconds > 0 ? ms.size() / seconds : 0;
  return f;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

// A short stroke at view point (x, y), as board points.
std::vector<float> ProbeStroke(float x, float y) {
  const float top = kTop;
  return {x, y + top, x + 30, y + 10 + top, x + 60, y + top};
}

bool Near(const std::vector<uint32_t>& pixels, int x, int y, uint32_t colour) {
  for (int dy = -3; dy <= 3; ++dy) {
    for (int dx = -3; dx <= 3; ++dx) {
      const int px = x + dx, py = y + dy;
      if (px >= 0 && py >= 0 && px < kWidth && py < kHeight &&
          pixels[static_cast<size_t>(py) * kWidth + px] == colour) {
        return true;
      }
    }
  }
  return false;
}

// (a): one item moved by remote updates, each until its frame.
bool RemoteUpdates(Session& s, Figures* figures, std::string* error) {
  // Drawn where no round puts it: an update the same as the item's last
  // one changes nothing, and asks for no frame.
  std::vector<float> points = ProbeStroke(60, 60);
  roomsim_item item = StrokeItem(s.board, points, 4, kProbeColour);
  const uint64_t id = s.roomsim_remote_draw(&item);
  if (id == 0 || !s.Settle()) return *error = "remote draw", false;
  std::vector<double> ms;
  float x = 100, y = 100;
  const Clock::time_point begin = Clock::now();
  double untimed = 0;
  for (int round = 0; round < g_rounds; ++round) {
    x = 100 + (round * 37) % 1600;
    y = 100 + (round * 53) % 850;
    points = ProbeStroke(x, y);
    item = StrokeItem(s.board, points, 4, kProbeColour);
    const unsigned long long frames = s.Frames();
    const Clock::time_point start = Clock::now();
    if (!s.roomsim_remote_update(id, &item)) return *error = "update", false;
    if (mwhost_wait_frame(s.ViewHwnd(), frames, kWaitMs) != 1) {
      return *error = "no frame after a remote update", false;
    }
    ms.push_back(MsSince(start));
    const Clock::time_point settle = Clock::now();
    if (!s.Settle()) return *error = "settle", false;
    untimed += MsSince(settle);
  }
  if (!Near(s.Pixels(), static_cast<int>(x + 30), static_cast<int>(y + 10),
            kProbeColour)) {
    return *error = "the last update is not on the screen", false;
  }
  *figures = Summarise(ms, (MsSince(begin) - untimed) / 1000);
  return true;
}

// (b): one pen stroke drawn by injected moves, each until its draw-path
// call reached roomsim and its frame was pushed.
bool PenMoves(Session& s, Figures* figures, std::string* error) {
  s.mivo_whiteboard_set_tool_type(kMivoWhiteboardToolPen);
  s.mivo_whiteboard_set_brush_color(0xFF00C000);
  s.mivo_whiteboard_set_brush_size(4);
  std::vector<double> ms;
  double untimed = 0;
  const Clock::time_point begin = Clock::now();
  int x = 200, y = 300;
  for (int round = 0; round < g_rounds; ++round) {
    if (round % 100 == 0) {
      // A new stroke every 100 moves, untimed.
      const Clock::time_point press = Clock::now();
      if (round > 0) mwhost_inject_mouse(mw::WM_LBUTTONUP, x, y, kWaitMs);
      y = 300 + (round / 100) * 150;
      x = 200;
      mwhost_inject_mouse(mw::WM_LBUTTONDOWN, x, y, kWaitMs);
      if (!s.Settle()) return *error = "settle", false;
      untimed += MsSince(press);
    }
    x += 12;
    const size_t calls = s.CallLogLength();
    const unsigned long long frames = s.Frames();
    const Clock::time_point start = Clock::now();
    mwhost_inject_mouse(mw::WM_MOUSEMOVE, x, y + (round % 2) * 8, 0);
    if (mwhost_wait_frame(s.ViewHwnd(), frames, kWaitMs) != 1) {
      return *error = "no frame after a pen move", false;
    }
    ms.push_back(MsSince(start));
    const Clock::time_point settle = Clock::now();
    // The call was made before the redraw it asked for.
    if (s.CallLogLength() <= calls) {
      return *error = "a pen move's frame came before its call", false;
    }
    if (!s.Settle()) return *error = "settle", false;
    untimed += MsSince(settle);
  }
  mwhost_inject_mouse(mw::WM_LBUTTONUP, x, y, kWaitMs);
  if (!s.Settle()) return *error = "settle", false;
  *figures = Summarise(ms, (MsSince(begin) - untimed) / 1000);
  return true;
}

// (c): eight items updated in turn at 120 updates per second for two
// seconds; then one frame must show each at its last place.
bool PacedUpdates(Session& s, int* sent, std::string* error) {
  constexpr int kItems = 8;
  constexpr uint32_t kColour = 0xFF0080FF;
  std::vector<uint64_t> ids;
  std::vector<std::vector<float>> last(kItems);
  for (int i = 0; i < kItems; ++i) {
    last[i] = ProbeStroke(100 + 200 * i, 900);
    roomsim_item item = StrokeItem(s.board, last[i], 4, kColour);
    ids.push_back(s.roomsim_remote_draw(&item));
  }
  if (!s.Settle()) return *error = "settle", false;
  const auto period = std::chrono::microseconds(1000000 / 120);
  Clock::time_point next = Clock::now();
  *sent = 0;
  for (int n = 0; n < 240; ++n) {
    const int i = n % kItems;
    last[i] = ProbeStroke(100 + 200 * i, 100 + (n * 29) % 700);
    roomsim_item item = StrokeItem(s.board, last[i], 4, kColour);
    if (!s.roomsim_remote_update(ids[i], &item)) return *error = "update", false;
    ++*sent;
    next += period;
    std::this_thread::sleep_until(next);
  }
  // Delivered and drawn: the frame after the last update shows every item
  // at its last place.
  const unsigned long long frames = s.Frames();
  s.roomsim_wait_idle();
  mwhost_wait_frame(s.ViewHwnd(), frames - 1, kWaitMs);
  if (!s.Settle()) return *error = "settle", false;
  const std::vector<uint32_t> pixels = s.Pixels();
  for (int i = 0; i < kItems; ++i) {
    if (!Near(pixels, static_cast<int>(last[i][2]),
              static_cast<int>(last[i][3]) - kTop, kColour)) {
      return *error = "item " + std::to_string(i) + " not at its last place",
             false;
    }
  }
  return true;
}

// The baseline frame: the visible parts of the two page bitmaps, the same
// strokes, the frame copied out.
Figures CairoBaseline(const std::vector<bench_strokes::Stroke>& strokes,
                      const uint32_t (&page_colours)[2]) {
  cairo_surface_t* pages[2];
  for (int i = 0; i < 2; ++i) {
    pages[i] =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kPageHeight);
    uint32_t* data =
        reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pages[i]));
    std::fill(data, data + static_cast<size_t>(kWidth) * kPageHeight,
              page_colours[i]);
    cairo_surface_mark_dirty(pages[i]);
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
  std::vector<double> ms;
  const Clock::time_point begin = Clock::now();
  for (int round = 0; round < 60; ++round) {
    const Clock::time_point start = Clock::now();
    bench_strokes::PaintTwoPageFrame(cr, pages, kTop, strokes, frame.data());
    ms.push_back(MsSince(start));
  }
  const Figures f = Summarise(ms, MsSince(begin) / 1000);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  for (cairo_surface_t* page : pages) cairo_surface_destroy(page);
  return f;
}

void Print(const char* name, const Figures& f, const Figures& baseline) {
  std::printf(
      "%-28s median %8.3f ms  p99 %8.3f ms  %7.1f fps   median/baseline "
      "%.2f  p99/baseline %.2f\n",
      name, f.median_ms, f.p99_ms, f.fps, f.median_ms / baseline.median_ms,
      f.p99_ms / baseline.median_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_rounds = std::max(1, std::atoi(argv[1]));
  if (!PinToTwoCores()) {
    std::fprintf(stderr, "could not pin to two cores\n");
    return 1;
  }
  Session s;
  if (!s.Start()) {
    std::fprintf(stderr,
                 "the whiteboard session did not start or does not show "
                 "two pages\n");
    return 1;
  }
  // The board's 1,000 strokes, as another participant drew them; the
  // baseline draws them with the widths the renderer gives them.
  std::vector<bench_strokes::Stroke> strokes =
      bench_strokes::MakeStrokes(kStrokes, 27);
  const double widen = kWidth / kReferenceWidth;
  for (bench_strokes::Stroke& stroke : strokes) {
    const int size = std::max(1, static_cast<int>(stroke.width / widen + 0.5));
    stroke.width = static_cast<float>(size * widen);
    std::vector<float> points;
    for (const Gdiplus::PointF& p : stroke.points) {
      points.push_back(p.X);
      points.push_back(p.Y + kTop);
    }
    roomsim_item item = StrokeItem(s.board, points, size, stroke.color);
    if (s.roomsim_remote_draw(&item) == 0) {
      std::fprintf(stderr, "could not draw the board's strokes\n");
      return 1;
    }
  }
  if (!s.Settle()) {
    std::fprintf(stderr, "the board did not settle\n");
    return 1;
  }

  const uint32_t page_colours[2] = {s.docsim_page_color(1),
                                    s.docsim_page_color(2)};
  const Figures baseline = CairoBaseline(strokes, page_colours);
  Figures remote, pen;
  std::string error;
  int sent = 0;
  const bool ok = RemoteUpdates(s, &remote, &error) &&
                  PenMoves(s, &pen, &error) && PacedUpdates(s, &sent, &error);
  const bool stopped = s.Stop();
  if (ok && !stopped) error = "no uninitialise report";
  if (!ok || !stopped) {
    std::fprintf(stderr, "frame path: %s\n", error.c_str());
    return 1;
  }
  std::printf("document board, two pages showing, %d x %d, %d pen strokes, "
              "two cores\n",
              kWidth, kHeight, kStrokes);
  std::printf("%-28s median %8.3f ms  p99 %8.3f ms  %7.1f fps\n",
              "baseline (cairo + copy)", baseline.median_ms, baseline.p99_ms,
              baseline.fps);
  Print("(a) remote update to frame", remote, baseline);
  Print("(b) pen move to call+frame", pen, baseline);
  std::printf("(c) %d updates at 120/s: every item's last state on the "
              "screen\n",
              sent);
  std::printf("goals: median <= 16 ms and <= 0.50 x baseline, p99 <= 1.00 x "
              "baseline\n");
  return 0;
}
