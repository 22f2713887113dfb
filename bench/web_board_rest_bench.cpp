// What a presentation board costs when nothing happens on it, and how many
// frames a moving page gets to the window, under the board's zoom against
// zoom 100, in one run:
//   1. CPU of this process and of the browsers (every process below this
//      one, read from /proc) over 10 s of the test presentation at rest on a
//      web board (whose tab is made at the board's zoom), then over 10 s of
//      the same page in a tab made at zoom 100 (the reference), the other
//      tab hidden, three times in turn. Goal: at most 1.2 x the reference +
//      0.02 of a core, on the medians.
//   2. Frames per second that a page animating every frame, and a page
//      playing 600 ms step transitions (a fly-in and a fade), put into the
//      host window: in a tab made at the board's zoom, as a board makes
//      its tab, against a tab made at zoom 100; and, for comparison, a tab
//      made at zoom 100 and set to the board's zoom afterwards (frames from
//      captures). Goal: the board's zoom at 0.8 x the zoom-100 rate or more.
//
// Serves the pages from the loopback test server; needs the browser program
// (chromium, or $MIVO_BROWSER). Usage: web_board_rest_bench [seconds of
// each rest measure, default 10 [rounds, default 3]]
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/http/mivo_test_http_server.h"
#include "bench/bench_web_board.h"
#include "testing/presentation/mivo_test_presentation.h"
#include "xplatform/browser/mivo_browser_tab.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using bench_web::Pump;
using Clock = std::chrono::steady_clock;

// The board's zoom of its page (the renderer's optical zoom).
constexpr int kBoardZoom = 1000;
// The step transitions' length.
constexpr int kTransitionMs = 600;

// Dispatches messages for `ms`, waking only for them (and ten times a
// second), so that the measure adds next to nothing to this process's CPU.
void PumpFor(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    mw::MSG msg;
    while (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
      mw::DispatchMessageW(&msg);
    }
    mw::MsgWaitForEvent(nullptr, 100);
  }
}

double ProcessSeconds() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of `root` and of every process below it, as /proc has them
// now (a process that ended meanwhile is no longer counted).
double TreeSeconds(int root) {
  struct Entry {
    int parent;
    double seconds;
  };
  std::map<int, Entry> entries;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    const int pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // After the name: state ppid ... utime (14th field) stime (15th).
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    std::vector<std::string> fields;
    size_t start = paren + 2;
    for (size_t space; (space = text.find(' ', start)) != std::string::npos;
         start = space + 1) {
      fields.push_back(text.substr(start, space - start));
    }
    if (fields.size() < 13) continue;
    entries[pid] = {atoi(fields[1].c_str()),
                    (atof(fields[11].c_str()) + atof(fields[12].c_str())) / tick};
  }
  closedir(proc);
  double total = 0;
  for (const auto& [pid, entry] : entries) {
    int up = pid;
    for (int depth = 0; depth < 16 && up > 1 && up != root; ++depth) {
      auto it = entries.find(up);
      up = it == entries.end() ? 0 : it->second.parent;
    }
    if (up == root) total += entry.seconds;
  }
  return total;
}

struct Cost {
  double ours;      // cores of this process
  double browsers;  // cores of the processes below it
  uint64_t captures;
  uint64_t frames;
  double total() const { return ours + browsers; }
};

// CPU over `seconds` of the tab left alone, in cores.
Cost RestCost(MIVO::BROWSER::BrowserTab* tab, int seconds) {
  const int self = static_cast<int>(getpid());
  const MIVO::BROWSER::BrowserTabStats before = tab->Stats();
  const double ours_before = ProcessSeconds();
  const double tree_before = TreeSeconds(self);
  const auto start = Clock::now();
  PumpFor(seconds * 1000);
  const double wall =
      std::chrono::duration<double>(Clock::now() - start).count();
  const double ours = (ProcessSeconds() - ours_before) / wall;
  const MIVO::BROWSER::BrowserTabStats after = tab->Stats();
  return {ours, std::max(0.0, (TreeSeconds(self) - tree_before) / wall - ours),
          after.frame_captures - before.frame_captures,
          after.frames_received - before.frames_received};
}

void PrintCost(const char* what, const Cost& cost) {
  printf("  %-24s ours %.3f + browsers %.3f = %.3f cores "
         "(%llu captures, %llu frames)\n",
         what, cost.ours, cost.browsers, cost.total(),
         static_cast<unsigned long long>(cost.captures),
         static_cast<unsigned long long>(cost.frames));
}

// Frames per second put into the window over `seconds`.
double FramesPerSecond(MIVO::BROWSER::BrowserTab* tab, int seconds) {
  const uint64_t before = tab->Stats().frames_delivered;
  const auto start = Clock::now();
  PumpFor(seconds * 1000);
  const double wall =
      std::chrono::duration<double>(Clock::now() - start).count();
  return (tab->Stats().frames_delivered - before) / wall;
}

// Frames per second put into the window while the page plays `steps` step
// transitions, each from its start until 100 ms after its end.
double TransitionFramesPerSecond(MIVO::BROWSER::BrowserTab* tab, int steps) {
  uint64_t frames = 0;
  double wall = 0;
  for (int i = 0; i < steps; ++i) {
    const uint64_t before = tab->Stats().frames_delivered;
    const auto start = Clock::now();
    if (!tab->CallFunction("nextStep", {}, nullptr)) {
      fprintf(stderr, "the page did not take its step\n");
      return 0;
    }
    PumpFor(kTransitionMs + 100);
    frames += tab->Stats().frames_delivered - before;
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    PumpFor(300);  // at rest between steps
  }
  return wall > 0 ? frames / wall : 0;
}

const char kAnimatedPage[] = R"HTML(<!doctype html>
<body style="margin:0"><div id="box" style="position:absolute;width:30%;height:30%"></div>
<script>
var n = 0;
(function tick() {
  var box = document.getElementById("box");
  box.style.left = (n % 70) + "%";
  box.style.background = (++n % 2) ? "#f00" : "#00f";
  requestAnimationFrame(tick);
})();
</script></body>)HTML";

// A slide whose next step flies a box in and fades a caption in, as
// presentations animate their steps.
const char kTransitionPage[] = R"HTML(<!doctype html>
<html><head><style>
body { margin: 0; background: #fff; font: 4px sans-serif; overflow: hidden; }
#box { position: absolute; left: 10%; top: 20%; width: 40%; height: 40%;
       background: linear-gradient(#c03020, #2040c0); }
#caption { position: absolute; left: 10%; top: 70%; }
.fly { transition: transform 600ms ease-out; transform: translateX(0); }
.fade { transition: opacity 600ms linear; opacity: 1; }
.out #box { transform: translateX(-120vw); }
.out #caption { opacity: 0; }
</style></head>
<body class="out"><div id="box" class="fly"></div>
<div id="caption" class="fade">Step caption under zoom</div>
<script>
function nextStep() {
  document.body.classList.toggle("out");
}
</script></body></html>)HTML";

}  // namespace

// A tab of `html` served at `path` over `app`, made at `made_zoom` and set to
// `zoom`, once its page has loaded and a frame of it reached the window;
// null when that did not happen.
std::unique_ptr<MIVO::BROWSER::BrowserTab> StartTab(
    mw::HWND app, mivo_testing::TestHttpServer& server, const char* path,
    const char* html, int made_zoom, int zoom) {
  mivo_testing::ScriptedReply reply;
  reply.body = html;
  reply.contentType = "text/html; charset=utf-8";
  server.Script(path, reply);
  std::unique_ptr<MIVO::BROWSER::BrowserTab> tab =
      MIVO::BROWSER::BrowserTab::Create(app, {0, 0, 640, 480}, {}, made_zoom);
  std::string error;
  if (!tab || !tab->WaitUntilAttached(60000, &error) ||
      tab->SetOpticalZoom(zoom) != 0 ||
      tab->Navigate(server.Url(path)) != 0 ||
      !Pump(60000, [&] {
        MIVO::BROWSER::ScriptValue loaded;
        return tab->Stats().frames_delivered >= 1 &&
               tab->EvaluateForTesting("document.readyState == 'complete'",
                                       &loaded) &&
               loaded.boolean;
      })) {
    fprintf(stderr, "the page %s did not start: %s\n", path, error.c_str());
    return nullptr;
  }
  PumpFor(1000);
  return tab;
}

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  mivo_testing::TestHttpServer server("127.0.0.1");
  const std::string url = mivo_testing::ServeTestPresentation(server);
  bench_web::WebBoard web_board;
  if (!bench_web::StartWebBoard(u"WebBoardRestBench", url, &web_board)) {
    fprintf(stderr, "the presentation did not start (browser missing?)\n");
    return 1;
  }
  const mw::HWND app = web_board.app;
  MivoWebHost* host = web_board.host;
  MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host);
  const int board_zoom = tab->optical_zoom();
  // The same presentation in a tab made at zoom 100, over the same window.
  std::unique_ptr<MIVO::BROWSER::BrowserTab> plain =
      MIVO::BROWSER::BrowserTab::Create(app, {0, 0, 640, 480}, {});
  std::string error;
  if (!plain || !plain->WaitUntilAttached(60000, &error) ||
      plain->Navigate(url) != 0 ||
      !Pump(60000, [&] { return plain->Stats().frames_delivered >= 1; })) {
    fprintf(stderr, "the reference tab did not start: %s\n", error.c_str());
    return 1;
  }
  // Rounds of the board's tab then the reference, each shown alone after
  // its first frames are done, so that the machine's load falls on both
  // alike; the goal is judged on the medians.
  printf("The test presentation at rest, board zoom %d against zoom 100, "
         "%d s each\n", board_zoom, seconds);
  std::vector<Cost> board;
  std::vector<Cost> reference;
  for (int round = 0; round < rounds; ++round) {
    for (MIVO::BROWSER::BrowserTab* shown : {tab, plain.get()}) {
      MIVO::BROWSER::BrowserTab* other = shown == tab ? plain.get() : tab;
      other->Hide();
      shown->Show();
      PumpFor(5000);
      const Cost cost = RestCost(shown, seconds);
      char label[40];
      snprintf(label, sizeof(label), "round %d, zoom %d:", round + 1,
               shown->optical_zoom());
      PrintCost(label, cost);
      (shown == tab ? board : reference).push_back(cost);
    }
  }
  auto median = [](std::vector<Cost> costs) {
    std::sort(costs.begin(), costs.end(), [](const Cost& a, const Cost& b) {
      return a.total() < b.total();
    });
    return costs[costs.size() / 2];
  };
  const Cost board_median = median(board);
  const Cost reference_median = median(reference);
  PrintCost("board, median:", board_median);
  PrintCost("reference, median:", reference_median);
  const double limit = 1.2 * reference_median.total() + 0.02;
  printf("  ratio %.2f; goal: at most 1.2 x reference + 0.02 = %.3f cores: %s\n",
         reference_median.total() > 0
             ? board_median.total() / reference_median.total()
             : 0.0,
         limit, board_median.total() <= limit ? "met" : "NOT met");
  plain.reset();
  web_board.module.reset();
  MivoSetWebHostFactory(nullptr);

  // Moving pages, one tab at a time over the same window.
  const int fps_seconds = std::max(1, seconds / 2);
  const int steps = std::max(2, seconds);
  printf("Moving 640x480 pages, frames into the window (animating %d s, "
         "%d step transitions of %d ms)\n", fps_seconds, steps, kTransitionMs);
  struct Road {
    const char* name;
    int made_zoom;
    int zoom;
  };
  const Road roads[] = {
      {"zoom 100", 100, 100},
      {"board zoom", kBoardZoom, kBoardZoom},
      {"board zoom, tab made at 100", 100, kBoardZoom},
  };
  double animating[3] = {};
  double stepping[3] = {};
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<MIVO::BROWSER::BrowserTab> moving =
        StartTab(app, server, "/animated", kAnimatedPage, roads[i].made_zoom,
                 roads[i].zoom);
    if (!moving) return 1;
    animating[i] = FramesPerSecond(moving.get(), fps_seconds);
    const uint64_t captures = moving->Stats().frame_captures;
    moving.reset();
    moving = StartTab(app, server, "/steps", kTransitionPage,
                      roads[i].made_zoom, roads[i].zoom);
    if (!moving) return 1;
    stepping[i] = TransitionFramesPerSecond(moving.get(), steps);
    printf("  %-28s animating %5.1f frames/s, in transitions %5.1f "
           "frames/s (%llu captures)\n",
           roads[i].name, animating[i], stepping[i],
           static_cast<unsigned long long>(captures +
                                           moving->Stats().frame_captures));
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const double animating_ratio = ratio(animating[1], animating[0]);
  const double stepping_ratio = ratio(stepping[1], stepping[0]);
  printf("  board zoom / zoom 100: animating %.2f, in transitions %.2f; "
         "goal: 0.8 or more: %s\n",
         animating_ratio, stepping_ratio,
         animating_ratio >= 0.8 && stepping_ratio >= 0.8 ? "met" : "NOT met");

  mw::DestroyWindow(app);
  MIVO::BROWSER::ShutdownBrowser();
  return 0;
}
