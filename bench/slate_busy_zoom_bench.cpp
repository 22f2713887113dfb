// A large plain whiteboard zoomed out while another participant draws,
// through the exports of libMivoSlate.so with roomsim as the room library:
// COUNT items (default 50,000; every fifth a text, the others pen strokes,
// all within one 800 x 450 view) are shown, then the board is zoomed to
// each SCALE (default 0.1 and 0.3) while ARRIVALS more (default 2,000) are
// drawn from another thread. For the load and each zoom it prints the time
// until the library settled (its UI thread idle, and no frame composed for
// a second: the figure is the time of the last frame), the frames composed
// meanwhile, and then the pixels in which the view differs from a fresh
// view of the same board at that scale, beside the time that fresh view
// took to settle, measured in the same run. A view that does not settle
// within the limit is reported so, and the bench exits 1.
//
// Usage: slate_busy_zoom_bench [--lib-dir=DIR] [--arrivals=N]
//        [--limit-s=S] [COUNT [SCALE...]]
// (--lib-dir: the folder of the whiteboard library, roomsim and the
// document stand-in; by default the demo's test folder of this build).
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_callback_answer.h"
#include "bench/bench_session_answers.h"
#include "include/mivo_slate.h"
#include "testing/roomsim/roomsim_control.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

// fontconfig keeps parts of its parsed configuration for the life of the
// process; the leak checker of a sanitizer build is told to expect them.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

using Clock = std::chrono::steady_clock;

std::string g_lib_dir = SLATE_TEST_LIB_DIR;
std::string LibPath(const char* name) { return g_lib_dir + "/" + name; }

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The application window, and the view a 16:9 board letterboxes into.
constexpr int kAppX = 100, kAppY = 50, kAppWidth = 850, kAppHeight = 450;
constexpr int kViewWidth = 800, kViewHeight = 450;
constexpr int kWaitMs = 600000;
// A wait for a UI thread that may never go idle (a view that does not
// settle): the run goes on after it.
constexpr int kBusyWaitMs = 5000;

#define BUSY_ZOOM_FUNCTIONS(X)                      \
  X(mivo_whiteboard_initialize)                     \
  X(mivo_whiteboard_reg_initialize_callback)        \
  X(mivo_whiteboard_reg_create_view_callback)       \
  X(mivo_whiteboard_reg_create_whiteboard_callback) \
  X(mivo_whiteboard_create_view)                    \
  X(mivo_whiteboard_destroy_view)                   \
  X(mivo_whiteboard_show_view)                      \
  X(mivo_whiteboard_create_whiteboard)              \
  X(mivo_whiteboard_set_current_whiteboard)         \
  X(mivo_whiteboard_set_scale_factor)
#define BUSY_ZOOM_ROOM(X) \
  X(roomsim_reset)        \
  X(roomsim_remote_draw)  \
  X(roomsim_wait_idle)    \
  X(roomsim_set_hold)     \
  X(roomsim_copy_board)   \
  X(roomsim_item_count)

struct Library {
#define BUSY_ZOOM_DECLARE(name) decltype(&::name) name = nullptr;
  BUSY_ZOOM_FUNCTIONS(BUSY_ZOOM_DECLARE)
  BUSY_ZOOM_ROOM(BUSY_ZOOM_DECLARE)
#undef BUSY_ZOOM_DECLARE
  bool Load() {
    void* room =
        dlopen(LibPath("libMivoStage.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    void* folio =
        dlopen(LibPath("libMivoFolio.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    slate = dlopen(LibPath("libMivoSlate.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (room == nullptr || folio == nullptr || slate == nullptr) return false;
#define BUSY_ZOOM_RESOLVE(from, name)                             \
  name = reinterpret_cast<decltype(name)>(dlsym(from, #name)); \
  if (name == nullptr) return false;
#define BUSY_ZOOM_FROM_SLATE(name) BUSY_ZOOM_RESOLVE(slate, name)
#define BUSY_ZOOM_FROM_ROOM(name) BUSY_ZOOM_RESOLVE(room, name)
    BUSY_ZOOM_FUNCTIONS(BUSY_ZOOM_FROM_SLATE)
    BUSY_ZOOM_ROOM(BUSY_ZOOM_FROM_ROOM)
#undef BUSY_ZOOM_FROM_ROOM
#undef BUSY_ZOOM_FROM_SLATE
#undef BUSY_ZOOM_RESOLVE
    return true;
  }
  // The whiteboard library goes first, ending its session while the room
  // library it binds still runs.
  void Unload() {
    if (slate != nullptr) dlclose(slate);
    slate = nullptr;
  }
  void* slate = nullptr;
};

// An item within the view: a pen stroke of a few points, or a short text.
struct RemoteItem {
  std::vector<float> points;
  roomsim_item item{};
};
RemoteItem MakeItem(std::mt19937& random, uint64_t board, uint64_t index) {
  RemoteItem made;
  std::uniform_real_distribution<float> x(0, kViewWidth - 60);
  std::uniform_real_distribution<float> y(0, kViewHeight - 40);
  std::uniform_real_distribution<float> step(-20, 20);
  const bool text = index % 5 == 4;
  float px = x(random), py = y(random);
  const int count = text ? 1 : 3 + static_cast<int>(random() % 5);
  for (int i = 0; i < count; ++i) {
    made.points.push_back(px);
    made.points.push_back(py);
    px += step(random);
    py += step(random);
  }
  roomsim_item& item = made.item;
  item.whiteboard_id = board;
  item.type = text ? 2 : 1;
  item.text = text ? "Mivo 12" : "";
  item.size = text ? 14 : 1 + static_cast<int>(random() % 4);
  item.color = 0xFF000000u | (random() & 0x00FFFFFFu);
  // As the room gives them: each its own place in the stacking order.
  item.zorder = index + 1;
  item.operate_finished = true;
  return made;
}
uint64_t Draw(Library& lib, RemoteItem& made) {
  made.item.points = made.points.data();
  made.item.point_count = static_cast<uint32_t>(made.points.size() / 2);
  return lib.roomsim_remote_draw(&made.item);
}

struct Session {
  explicit Session(Library& library) : lib(library) {}
  Library& lib;
  CallbackAnswer answer;
  mw::DWORD ui_thread = 0;
  mw::HWND app = nullptr;
  uint64_t view = 0;
  uint64_t board = 0;

  bool Start() {
    RegisterSessionAnswers(lib.mivo_whiteboard_reg_initialize_callback,
                           lib.mivo_whiteboard_reg_create_view_callback,
                           lib.mivo_whiteboard_reg_create_whiteboard_callback,
                           &answer);
    uint64_t error = 1;
    lib.mivo_whiteboard_initialize(1, "sign", 4);
    if (!answer.Take(&error, kWaitMs) || error != 0) return false;
    ui_thread = answer.thread;
    mwhost_set_screen_size(1920, 1080);
    app = mwhost_create_app_window(kAppX, kAppY, kAppWidth, kAppHeight,
                                   0xFF204060);
    view = NewView();
    mivo_whiteboard_view_model model;
    std::memset(&model, 0, sizeof(model));
    model.aspect_width = 16;
    model.aspect_height = 9;
    model.page_count = 1;
    std::strcpy(model.name, "busy");
    lib.mivo_whiteboard_create_whiteboard(&model);
    if (!answer.Take(&board, kWaitMs) || view == 0 || board == 0) {
      return false;
    }
    return true;
  }
  uint64_t NewView() {
    uint64_t id = 0;
    lib.mivo_whiteboard_create_view(app);
    return answer.Take(&id, kWaitMs) ? id : 0;
  }
  static mw::HWND Hwnd(uint64_t id) {
    return reinterpret_cast<mw::HWND>(static_cast<uintptr_t>(id));
  }
  static unsigned long long Frames(uint64_t id) {
    int width = 0, height = 0;
    unsigned long long frames = 0;
    mwhost_read_surface(Hwnd(id), nullptr, 0, &width, &height, &frames);
    return frames;
  }
  static std::vector<uint32_t> Pixels(uint64_t id) {
    int width = 0, height = 0;
    unsigned long long frames = 0;
    mwhost_read_surface(Hwnd(id), nullptr, 0, &width, &height, &frames);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    mwhost_read_surface(Hwnd(id), pixels.data(), pixels.size(), &width,
                        &height, &frames);
    return pixels;
  }
};

// How `view` settled after `start`: the time of its last frame, the frames
// composed, and whether it settled within `limit_s`.
struct Settling {
  bool settled = false;
  double seconds = 0;
  unsigned long long frames = 0;
};
Settling WaitUntilSettled(Session& s, uint64_t view, Clock::time_point start,
                          double limit_s) {
  Settling result;
  const unsigned long long first = Session::Frames(view);
  unsigned long long last = first;
  Clock::time_point last_change = Clock::now();
  while (SecondsSince(start) < limit_s) {
    s.lib.roomsim_wait_idle();
    const bool idle = mwhost_wait_idle(s.ui_thread, 100) != 0;
    const unsigned long long now = Session::Frames(view);
    if (now != last) {
      last = now;
      last_change = Clock::now();
    } else if (idle &&
               std::chrono::duration<double>(Clock::now() - last_change)
                       .count() >= 1.0) {
      result.settled = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.seconds =
      std::chrono::duration<double>(last_change - start).count();
  result.frames = last - first;
  return result;
}

void Print(const char* what, const Settling& s) {
  if (s.settled) {
    std::printf("%-28s settled after %7.2f s, %6llu frames\n", what,
                s.seconds, s.frames);
  } else {
    std::printf("%-28s NOT settled (%llu frames; last at %.2f s)\n", what,
                s.frames, s.seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 50000;
  int arrivals = 2000;
  double limit_s = 300;
  std::vector<float> scales;
  bool have_count = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--lib-dir=", 0) == 0) {
      g_lib_dir = arg.substr(10);
    } else if (arg.rfind("--arrivals=", 0) == 0) {
      arrivals = std::atoi(arg.c_str() + 11);
    } else if (arg.rfind("--limit-s=", 0) == 0) {
      limit_s = std::atof(arg.c_str() + 10);
    } else if (!have_count) {
      count = std::strtoull(arg.c_str(), nullptr, 10);
      have_count = true;
    } else {
      scales.push_back(std::strtof(arg.c_str(), nullptr));
    }
  }
  if (scales.empty()) scales = {0.1f, 0.3f};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Library lib;
  if (!lib.Load()) {
    std::fprintf(stderr, "cannot load the libraries from %s\n",
                 g_lib_dir.c_str());
    return 2;
  }
  lib.roomsim_reset();
  Session s(lib);
  if (!s.Start()) {
    std::fprintf(stderr, "the session did not start\n");
    return 2;
  }
  std::mt19937 random(11);
  std::printf("board of %llu items (every fifth a text), %d arriving during "
              "each zoom\n",
              static_cast<unsigned long long>(count), arrivals);
  lib.roomsim_set_hold(true);
  lib.mivo_whiteboard_set_current_whiteboard(s.view, s.board);
  for (uint64_t i = 0; i < count; ++i) {
    RemoteItem made = MakeItem(random, s.board, i);
    if (Draw(lib, made) == 0) {
      std::fprintf(stderr, "roomsim refused item %llu\n",
                   static_cast<unsigned long long>(i));
      return 2;
    }
  }
  Clock::time_point start = Clock::now();
  lib.roomsim_set_hold(false);
  const Settling loaded = WaitUntilSettled(s, s.view, start, limit_s);
  Print("shown", loaded);
  bool all_settled = loaded.settled;
  uint64_t next = count;
  for (float scale : scales) {
    std::vector<RemoteItem> more;
    for (int i = 0; i < arrivals; ++i) {
      more.push_back(MakeItem(random, s.board, next++));
    }
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go) std::this_thread::yield();
      for (RemoteItem& made : more) Draw(lib, made);
    });
    start = Clock::now();
    go = true;
    lib.mivo_whiteboard_set_scale_factor(s.board, scale);
    other.join();
    const Settling zoomed = WaitUntilSettled(s, s.view, start, limit_s);
    char what[64];
    std::snprintf(what, sizeof what, "zoomed to %.2f", scale);
    Print(what, zoomed);
    all_settled = all_settled && zoomed.settled;
    const std::vector<uint32_t> shown = Session::Pixels(s.view);

    // A fresh view of the same items at that scale, in the view's place.
    const uint64_t copy = lib.roomsim_copy_board(s.board);
    lib.roomsim_wait_idle();
    mwhost_wait_idle(s.ui_thread, kBusyWaitMs);
    lib.mivo_whiteboard_set_scale_factor(copy, scale);
    lib.mivo_whiteboard_show_view(s.view, false);
    const uint64_t fresh_view = s.NewView();
    start = Clock::now();
    lib.mivo_whiteboard_set_current_whiteboard(fresh_view, copy);
    const Settling fresh = WaitUntilSettled(s, fresh_view, start, limit_s);
    Print("  fresh view (reference)", fresh);
    const std::vector<uint32_t> expected = Session::Pixels(fresh_view);
    size_t differing = shown.size() == expected.size() ? 0 : shown.size();
    int x0 = kViewWidth, y0 = kViewHeight, x1 = -1, y1 = -1;
    for (size_t i = 0; i < shown.size() && i < expected.size(); ++i) {
      if (shown[i] == expected[i]) continue;
      ++differing;
      const int x = static_cast<int>(i % kViewWidth);
      const int y = static_cast<int>(i / kViewWidth);
      x0 = std::min(x0, x), y0 = std::min(y0, y);
      x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    std::printf("  %zu px differ from the fresh view", differing);
    if (differing > 0) std::printf(" within (%d,%d)-(%d,%d)", x0, y0, x1, y1);
    std::printf("; %llu items in the room\n",
                static_cast<unsigned long long>(
                    lib.roomsim_item_count(s.board)));
    lib.mivo_whiteboard_destroy_view(fresh_view);
    lib.mivo_whiteboard_show_view(s.view, true);
    lib.roomsim_wait_idle();
    mwhost_wait_idle(s.ui_thread, kBusyWaitMs);
    all_settled = all_settled && differing == 0;
  }
  lib.Unload();
  return all_settled ? 0 : 1;
}
