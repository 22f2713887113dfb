// Page calls of the web whiteboard, against the test presentation in the
// embedded browser:
//   1. AskCurrentPage through the web renderer and its browser host (until
//      its answer came through the message loop), beside
//      a bare Runtime.evaluate of "currentPage()" over the same pipe in the
//      same tab, measured alternately in the same run. Goal: <= 1.3 x.
//   2. The time from the web board's NextStep to the new step's colour in
//      the host window (page call, page change, frame into the window).
//
// Serves the page from the loopback test server; needs the browser program
// (chromium, or $MIVO_BROWSER). Usage: web_board_bench [calls of each kind,
// default 300]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_web_board.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/presentation/mivo_test_presentation.h"
#include "whiteboard/docs/mivo_web_render.h"
#include "xplatform/browser/mivo_browser_tab.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using bench_web::BackgroundPixel;
using bench_web::Pump;
using Clock = std::chrono::steady_clock;

double MicrosPerCall(int calls, const std::function<bool()>& call) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!call()) {
      fprintf(stderr, "a page call failed\n");
      exit(1);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start)
             .count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(10, atoi(argv[1])) : 300;
  mivo_testing::TestHttpServer server("127.0.0.1");
  const std::string url = mivo_testing::ServeTestPresentation(server);
  bench_web::WebBoard board;
  const bool started = bench_web::StartWebBoard(u"WebBoardBench", url, &board);
  MivoWebHost* host = board.host;
  std::unique_ptr<MivoModuleWeb>& module = board.module;
  if (!started) {
    fprintf(stderr, "the presentation did not start (browser missing?)\n");
    return 1;
  }
  std::shared_ptr<MivoWebRender> render = module->GetWebRender();
  MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host);
  MIVO::BROWSER::ScriptValue value;
  // Asked without waiting, as the board asks: the page's answer comes
  // through the message loop, which is pumped until it is there.
  auto through_renderer = [&] {
    bool ended = false;
    int page = -1;
    if (!render->AskCurrentPage([&](MivoWebRender::CallEnd, int value) {
          ended = true;
          page = value;
        })) {
      return false;
    }
    while (!ended) {
      mw::MSG msg;
      while (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
        mw::DispatchMessageW(&msg);
      }
      if (!ended) mw::MsgWaitForEvent(nullptr, 1);
    }
    return page == 0;
  };
  auto bare = [&] {
    return tab->EvaluateForTesting("currentPage()", &value) &&
           value.number == 0;
  };
  MicrosPerCall(calls / 5, through_renderer);  // warm both paths
  MicrosPerCall(calls / 5, bare);

  // The two kinds alternate call by call, so that the machine's load falls
  // on both alike; medians keep stray stalls out.
  std::vector<double> ours;
  std::vector<double> base;
  for (int i = 0; i < calls; ++i) {
    ours.push_back(MicrosPerCall(1, through_renderer));
    base.push_back(MicrosPerCall(1, bare));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(base.begin(), base.end());
  double sum_ours = 0;
  double sum_base = 0;
  for (int i = 0; i < calls; ++i) {
    sum_ours += ours[i];
    sum_base += base[i];
  }
  const double median_ours = ours[ours.size() / 2];
  const double median_base = base[base.size() / 2];
  printf("GetCurrentPage, %d calls each, alternating (microseconds per call)\n",
         calls);
  printf("  renderer+host:          median %8.1f  mean %8.1f  min %8.1f\n",
         median_ours, sum_ours / calls, ours.front());
  printf("  bare Runtime.evaluate:  median %8.1f  mean %8.1f  min %8.1f\n",
         median_base, sum_base / calls, base.front());
  printf("  ratio of medians %.2f, of means %.2f, of minimums %.2f "
         "(goal <= 1.30)\n",
         median_ours / median_base, sum_ours / sum_base,
         ours.front() / base.front());

  // NextStep to the new colour: steps through page 1 (4 steps), again and
  // again.
  std::vector<double> latencies;
  for (int sample = 0; sample < 12; ++sample) {
    const int step = sample % 3;  // page 1 goes 0 -> 1 -> 2 -> 3
    if (step == 0) {
      module->FlipToPage(1);
      if (!Pump(10000, [&] {
            return BackgroundPixel(host->window()) ==
                   mivo_testing::TestPresentationColour(1, 0);
          })) {
        fprintf(stderr, "page 1 never showed\n");
        return 1;
      }
    }
    const uint32_t next = mivo_testing::TestPresentationColour(1, step + 1);
    const auto start = Clock::now();
    module->NextStep();
    if (!Pump(10000, [&] { return BackgroundPixel(host->window()) == next; })) {
      fprintf(stderr, "step %d never showed\n", step + 1);
      return 1;
    }
    latencies.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  double total = 0;
  for (double l : latencies) total += l;
  printf("NextStep to the new colour in the host window, %zu samples: "
         "median %.1f ms, mean %.1f ms, min %.1f ms, max %.1f ms\n",
         latencies.size(), latencies[latencies.size() / 2],
         total / latencies.size(), latencies.front(), latencies.back());

  module.reset();
  render.reset();
  MivoSetWebHostFactory(nullptr);
  mw::DestroyWindow(board.app);
  MIVO::BROWSER::ShutdownBrowser();
  return 0;
}
