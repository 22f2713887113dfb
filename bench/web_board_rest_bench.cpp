// What a presentation board costs when nothing happens on it, and how many
// frames a moving page gets to the window, under the board's zoom against
// zoom 100, in one run:
//   1. CPU of this process and of the browser (the browser process and all
//      its descendants, read from /proc) over 10 s of the test presentation
//      at rest on a web board (which puts the page under its zoom), then
//      over 10 s of the same page at zoom 100 (the reference), three times
//      in turn. Goal: at most 1.2 x the reference + 0.02 of a core, on the
//      medians.
//   2. Frames per second that a page animating every frame puts into the
//      host window at the board's zoom, against zoom 100.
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
  double ours;     // cores of this process
  double browser;  // cores of the browser's processes
  uint64_t captures;
  uint64_t frames;
  double total() const { return ours + browser; }
};

// CPU over `seconds` of the tab left alone, in cores.
Cost RestCost(MIVO::BROWSER::BrowserTab* tab, int seconds) {
  const int browser = MIVO::BROWSER::BrowserPidForTesting();
  const MIVO::BROWSER::BrowserTabStats before = tab->Stats();
  const double ours_before = ProcessSeconds();
  const double browser_before = TreeSeconds(browser);
  const auto start = Clock::now();
  PumpFor(seconds * 1000);
  const double wall =
      std::chrono::duration<double>(Clock::now() - start).count();
  const MIVO::BROWSER::BrowserTabStats after = tab->Stats();
  return {(ProcessSeconds() - ours_before) / wall,
          (TreeSeconds(browser) - browser_before) / wall,
          after.frame_captures - before.frame_captures,
          after.frames_received - before.frames_received};
}

void PrintCost(const char* what, const Cost& cost) {
  printf("  %-24s ours %.3f + browser %.3f = %.3f cores "
         "(%llu captures, %llu frames)\n",
         what, cost.ours, cost.browser, cost.total(),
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

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  mivo_testing::TestHttpServer server("127.0.0.1");
  const std::string url = mivo_testing::ServeTestPresentation(server);
  mivo_testing::ScriptedReply animated;
  animated.body = kAnimatedPage;
  animated.contentType = "text/html; charset=utf-8";
  server.Script("/animated", animated);
  bench_web::WebBoard web_board;
  if (!bench_web::StartWebBoard(u"WebBoardRestBench", url, &web_board)) {
    fprintf(stderr, "the presentation did not start (browser missing?)\n");
    return 1;
  }
  const mw::HWND app = web_board.app;
  MivoWebHost* host = web_board.host;
  MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host);
  const int board_zoom = tab->optical_zoom();
  // Rounds of the board's zoom then zoom 100, each after the change's
  // frames and captures are done, so that the machine's load falls on both
  // alike; the goal is judged on the medians.
  printf("The test presentation at rest on a web board, %d s each\n", seconds);
  std::vector<Cost> board;
  std::vector<Cost> reference;
  for (int round = 0; round < rounds; ++round) {
    for (int zoom : {board_zoom, 100}) {
      if (tab->SetOpticalZoom(zoom) != 0) {
        fprintf(stderr, "the tab refused zoom %d\n", zoom);
        return 1;
      }
      PumpFor(5000);
      const Cost cost = RestCost(tab, seconds);
      char label[40];
      snprintf(label, sizeof(label), "round %d, zoom %d:", round + 1, zoom);
      PrintCost(label, cost);
      (zoom == 100 ? reference : board).push_back(cost);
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

  // The animating page in a tab of its own over the same window.
  web_board.module.reset();
  MivoSetWebHostFactory(nullptr);
  std::unique_ptr<MIVO::BROWSER::BrowserTab> moving =
      MIVO::BROWSER::BrowserTab::Create(app, {0, 0, 640, 480}, {});
  std::string error;
  if (!moving || !moving->WaitUntilAttached(60000, &error) ||
      moving->Navigate(server.Url("/animated")) != 0 ||
      !Pump(60000, [&] { return moving->Stats().frames_delivered >= 10; })) {
    fprintf(stderr, "the animating page did not start: %s\n", error.c_str());
    return 1;
  }
  const int fps_seconds = std::max(1, seconds / 2);
  printf("An animating 640x480 page, frames into the window, %d s each\n",
         fps_seconds);
  for (int zoom : {100, kBoardZoom}) {
    moving->SetOpticalZoom(zoom);
    PumpFor(1000);
    printf("  zoom %4d: %.1f frames/s\n", zoom,
           FramesPerSecond(moving.get(), fps_seconds));
  }

  moving.reset();
  mw::DestroyWindow(app);
  MIVO::BROWSER::ShutdownBrowser();
  return 0;
}
