// What a user meets when the page of a presentation board dies: the board
// plays the test presentation at the room's position (the third page at
// its third step) over an application window of its own, and every page
// process of its browser is killed (SIGKILL, as a crash or the system's
// memory killer would)
//   1. at rest, the room's position on the screen for a second, and
//   2. in the middle of the step's fade, the room having just moved from
//      the step before (each step of the page fades in over 600 ms, as a
//      slide's step transitions do).
// Timed from the kill until both the board's host window shows the room's
// position (its pixel away from the page's element, read as the tests'
// colour checks read it: the browser's frames, a screenshot taken when
// they have not brought it once the page is there) on a tab made after the
// kill, and the board's latest scroll report names that page and step;
// each round prints both times. The board makes its new tab by itself:
// nothing is done for it here. Goal: within 3 s.
// Reference: the same time for a board made anew at that moment in the
// same browser (its page loaded from nothing up to the room's position).
// A page brought to the room's position steps there, so every time here
// holds the last step's fade.
//
// Each round takes every case once; min / median / max per case, the goal
// judged on the longest. A recovery that does not come within 60 s ends
// the run with exit code 1.
//
// Serves the presentation from the loopback test server; needs the browser
// program (chromium, or $MIVO_BROWSER). Usage: web_board_recovery_bench
// [rounds, default 5]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_browser_renderers.h"
#include "bench/bench_web_board.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/presentation/mivo_test_presentation.h"
#include "whiteboard/docs/mivo_web_render.h"
#include "whiteboard/docs/mivo_web_render_host.h"
#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_module_web_testing.h"
#include "xplatform/browser/mivo_browser_tab.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using bench_web::BackgroundPixel;
using bench_web::Pump;
using Clock = std::chrono::steady_clock;
using mivo_testing::TestPresentationColour;

// The room's position: the third page (of four, at half the board's
// height) at its third step, counted from 0 as the page counts.
constexpr int kRoomPage = 2;
constexpr int kRoomStep = 2;
constexpr float kRoomPagePercent = 0.5f;
constexpr int kStepFadeMs = 600;
constexpr double kGoalSeconds = 3.0;
// Beyond this a board is taken as one that does not recover.
constexpr int kRecoveryLimitMs = 60000;
// Bounds for getting the board where a case starts.
constexpr int kSetupLimitMs = 60000;
// Tries at catching a fade on the screen before the kill is timed into
// it instead (a loaded machine may bring no frame of it).
constexpr int kFadeTries = 5;
// Screenshots are taken no more often than this while waiting, so that
// the waiting adds little to the browser's work.
constexpr int kCaptureEveryMs = 200;
// A screenshot's own bound: one that waits longer is given up and taken
// again later, frames arriving meanwhile.
constexpr int kCaptureLimitMs = 1000;
// How often the screen and the reports are looked at while timing: the
// resolution of the figures.
constexpr int kLookEveryMs = 5;
constexpr uint64_t kBoardId = 77;

// Each step fades in over the one before, as a cover of the colour shown
// before that fades out; an opacity transition leaves the page's own
// thread free to answer its calls meanwhile, as a player's does.
const char kStepFades[] = R"JS(
var cover = document.createElement("div");
cover.style.cssText = "position:fixed;left:0;top:0;width:100%;height:100%;" +
                      "pointer-events:none;opacity:0";
document.body.appendChild(cover);
["nextStep", "previousStep"].forEach(function (name) {
  var atOnce = window[name];
  window[name] = function (flag) {
    var before = getComputedStyle(document.body).backgroundColor;
    var result = atOnce(flag);
    cover.style.transition = "none";
    cover.style.background = before;
    cover.style.opacity = "1";
    cover.getBoundingClientRect();
    cover.style.transition = "opacity 600ms linear";
    cover.style.opacity = "0";
    return result;
  };
});
)JS";

double SecondsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

bool Near(uint32_t seen, uint32_t colour) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = (seen >> shift) & 0xFF;
    const int b = (colour >> shift) & 0xFF;
    if (a < b - 2 || a > b + 2) return false;
  }
  return true;
}

// The application's window, the boards' documents and controller, and
// every browser host the boards made. UI thread only.
struct Stage {
  struct MadeHost {
    MivoWebHost* host;
    int serial;  // 1 for the first host made
  };
  mw::HWND app = nullptr;
  std::string url;
  web_testing::FakeDocuments documents;
  web_testing::WebRecorder recorder;
  // By window: a window that is some board's host now was made last under
  // its handle, so its entry names a live host.
  std::map<mw::HWND, MadeHost> hosts;
  int hosts_made = 0;
};

// The board's host now, if it was made after the `made_before`th; null
// otherwise or when the board has none.
MivoWebHost* CurrentHost(Stage& stage, MivoModuleWeb& board,
                         int made_before) {
  const mw::HWND window = board.GetWebRender()->host_window();
  auto it = stage.hosts.find(window);
  if (window == nullptr || it == stage.hosts.end() ||
      it->second.serial <= made_before) {
    return nullptr;
  }
  return it->second.host;
}

// Whether `host` shows `colour` now. With `may_capture`, a screenshot is
// taken into it when its frames have not brought the colour and none was
// taken lately: a screenshot of a page still loading would hold the
// waiting up to its bound.
bool ShowsColourNow(MivoWebHost* host, uint32_t colour, bool may_capture,
                    Clock::time_point* last_capture) {
  if (Near(BackgroundPixel(host->window()), colour)) return true;
  MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host);
  const auto now = Clock::now();
  if (!may_capture || tab == nullptr || tab->failed() ||
      now - *last_capture < std::chrono::milliseconds(kCaptureEveryMs)) {
    return false;
  }
  *last_capture = now;
  return tab->CaptureNow(kCaptureLimitMs) &&
         Near(BackgroundPixel(host->window()), colour);
}

size_t ScrollReports(const Stage& stage, uint64_t id) {
  const std::string prefix =
      "OnViewWindowScroll(" + std::to_string(id) + " ";
  return stage.recorder.Only(prefix).size();
}

// A board of the presentation over the application's window, told the
// room's position before its page loads, as a board the room lists is.
std::unique_ptr<MivoModuleWeb> MakeBoard(Stage& stage, uint64_t id) {
  auto board = std::make_unique<MivoModuleWeb>(id, web_testing::WebModel());
  board->SetScrollState(0, kRoomPagePercent, kRoomStep + 1);
  board->SetDocument(stage.documents.Make(4, stage.url));
  board->Layout(nullptr, stage.app);
  return board;
}

// How long after its start a board was back at the room's position.
struct Recovery {
  double screen = -1;  // seconds until the screen showed it for good
  double report = -1;  // seconds until the board's latest report named it
  bool came() const { return screen >= 0 && report >= 0; }
  double seconds() const { return came() ? std::max(screen, report) : -1; }
};

// From `start` until a tab of `board` made after the `made_before`th host
// shows the room's position and the board's latest report names it, or
// until the limit.
Recovery TimeToRoomsPosition(Stage& stage, MivoModuleWeb& board,
                             uint64_t id, int made_before,
                             Clock::time_point start) {
  const uint32_t colour = TestPresentationColour(kRoomPage, kRoomStep);
  Clock::time_point last_capture = start;
  Clock::time_point shown_since{};
  bool shown = false;
  Clock::time_point reported_at{};
  bool reported = false;
  size_t reports = ScrollReports(stage, id);
  const auto end = start + std::chrono::milliseconds(kRecoveryLimitMs);
  const int left_ms = static_cast<int>(std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(
             end - Clock::now()).count()));
  Clock::time_point looked{};
  const bool came = Pump(left_ms, [&] {
    // A look reads the whole surface: a few a frame are plenty.
    const auto now = Clock::now();
    if (now - looked < std::chrono::milliseconds(kLookEveryMs)) return false;
    looked = now;
    MivoWebHost* host = CurrentHost(stage, board, made_before);
    // Reports of the lost tab do not count; each new one is judged by
    // what the board reports with it.
    const size_t now_reports = ScrollReports(stage, id);
    if (now_reports != reports) {
      reports = now_reports;
      reported = host != nullptr &&
                 board.GetReportedPage() == kRoomPage &&
                 board.GetReportedStep() == kRoomStep + 1;
      reported_at = Clock::now();
      // A screenshot holds this thread, which is the board's too, while
      // the board may still be stepping the page to the position it
      // reported: the frames get their while first.
      last_capture = reported_at;
    }
    // A tab lost again on its way is replaced: only what the screen shows
    // at the end counts. Once the page is there, only its frames may lag.
    const bool shows = host != nullptr &&
                       ShowsColourNow(host, colour, reported, &last_capture);
    if (shows && !shown) shown_since = Clock::now();
    shown = shows;
    return shown && reported;
  });
  Recovery recovery;
  if (came) {
    recovery.screen = SecondsSince(start, shown_since);
    recovery.report = SecondsSince(start, reported_at);
  }
  return recovery;
}

// Waits until the board's tab shows the step `step` of the room's page
// (steps from 0).
bool ShowsStep(Stage& stage, MivoModuleWeb& board, int step) {
  const uint32_t colour = TestPresentationColour(kRoomPage, step);
  Clock::time_point last_capture{};
  return Pump(kSetupLimitMs, [&] {
    MivoWebHost* host = CurrentHost(stage, board, 0);
    return host != nullptr &&
           ShowsColourNow(host, colour, true, &last_capture);
  });
}

// Kills every page process of the boards' browser until the board's tab
// has failed (the browser may start one meanwhile that would serve the
// page again); the time of the first kill. False when there was no
// browser or the tab did not fail within the bound.
bool KillPages(Stage& stage, MivoModuleWeb& board, Clock::time_point* killed) {
  const int browser =
      MIVO::BROWSER::BrowserPidForTesting(MivoWebRender::kOpticalZoom);
  const mw::HWND window = board.GetWebRender()->host_window();
  if (browser <= 0 || window == nullptr) return false;
  *killed = Clock::now();
  return Pump(10000, [&] {
    for (int renderer : bench_web::BrowserRendererPids(browser)) {
      kill(renderer, SIGKILL);
    }
    // The board may already have let the lost tab go.
    MivoWebHost* host = CurrentHost(stage, board, 0);
    if (board.GetWebRender()->host_window() != window || host == nullptr) {
      return true;
    }
    MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host);
    return tab == nullptr || tab->failed();
  });
}

// Kills the pages with the board at rest at the room's position; how long
// until it is back there.
Recovery KilledAtRest(Stage& stage, MivoModuleWeb& board) {
  if (!ShowsStep(stage, board, kRoomStep)) {
    fprintf(stderr, "the board did not come to the room's position\n");
    return {};
  }
  Pump(1000, [] { return false; });
  const int made_before = stage.hosts_made;
  Clock::time_point killed;
  if (!KillPages(stage, board, &killed)) {
    fprintf(stderr, "the board's page could not be killed\n");
    return {};
  }
  return TimeToRoomsPosition(stage, board, kBoardId, made_before, killed);
}

// The room moves from the step before to its step, and the pages are
// killed once the screen shows the fade between them (or, when no frame
// of it came in kFadeTries tries, half a fade after the move); the
// time until the board is back at the room's position. `timed` tells
// whether the kill was timed.
Recovery KilledMidFade(Stage& stage, MivoModuleWeb& board, bool* timed) {
  const uint32_t before = TestPresentationColour(kRoomPage, kRoomStep - 1);
  const uint32_t after = TestPresentationColour(kRoomPage, kRoomStep);
  *timed = false;
  for (int attempt = 0; attempt <= kFadeTries; ++attempt) {
    board.Scroll(0, kRoomPagePercent, kRoomStep, false);
    if (!ShowsStep(stage, board, kRoomStep - 1)) {
      fprintf(stderr, "the board did not come to the step before\n");
      return {};
    }
    Pump(kStepFadeMs, [] { return false; });  // the fade has ended
    board.Scroll(0, kRoomPagePercent, kRoomStep + 1, false);
    bool caught = false;
    if (attempt < kFadeTries) {
      caught = Pump(kStepFadeMs * 2, [&] {
        MivoWebHost* host = CurrentHost(stage, board, 0);
        if (host == nullptr) return false;
        const uint32_t seen = BackgroundPixel(host->window());
        return seen != 0 && !Near(seen, before) && !Near(seen, after);
      });
      if (!caught) continue;
    } else {
      Pump(kStepFadeMs / 2, [] { return false; });
      *timed = true;
    }
    const int made_before = stage.hosts_made;
    Clock::time_point killed;
    if (!KillPages(stage, board, &killed)) {
      fprintf(stderr, "the board's page could not be killed\n");
      return {};
    }
    return TimeToRoomsPosition(stage, board, kBoardId, made_before, killed);
  }
  return {};
}

// A board made anew now in the same browser, from nothing to the room's
// position; how long that took.
Recovery FreshBoard(Stage& stage, uint64_t id) {
  const int made_before = stage.hosts_made;
  const auto start = Clock::now();
  std::unique_ptr<MivoModuleWeb> fresh = MakeBoard(stage, id);
  return TimeToRoomsPosition(stage, *fresh, id, made_before, start);
}

// Seconds as printed; "none" for a time that did not come.
std::string Figure(double seconds) {
  if (seconds < 0) return "none";
  char text[32];
  snprintf(text, sizeof(text), "%.2f", seconds);
  return text;
}

struct Spread {
  double min;
  double median;
  double max;
};

Spread SpreadOf(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2], seconds.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  mivo_testing::TestHttpServer server("127.0.0.1");
  Stage stage;
  {
    const std::string html = mivo_testing::TestPresentationHtml();
    const size_t end = html.rfind("</body>");
    if (end == std::string::npos) {
      fprintf(stderr, "the test presentation has no body\n");
      return 1;
    }
    mivo_testing::ScriptedReply reply;
    reply.body = html.substr(0, end) + "<script>\n" + kStepFades +
                 "</script>\n" + html.substr(end);
    reply.contentType = "text/html; charset=utf-8";
    server.Script("/presentation", reply);
    stage.url = server.Url("/presentation");
  }
  mw::WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = mw::DefWindowProcW;
  wc.lpszClassName = u"WebBoardRecoveryBench";
  mw::RegisterClassExW(&wc);
  stage.app = mw::CreateWindowExW(0, wc.lpszClassName, u"",
                                  mw::WS_POPUP | mw::WS_VISIBLE, 0, 0, 640,
                                  480, nullptr, nullptr, nullptr, nullptr);
  MivoSetWebHostFactory([&stage](mw::HWND parent, const mw::RECT& rect,
                                 MIVO::BROWSER::BrowserTabCallbacks callbacks) {
    std::unique_ptr<MivoWebHost> made =
        MivoCreateBrowserWebHost(parent, rect, std::move(callbacks));
    if (made) stage.hosts[made->window()] = {made.get(), ++stage.hosts_made};
    return made;
  });

  int status = 0;
  std::unique_ptr<MivoModuleWeb> board = MakeBoard(stage, kBoardId);
  printf("A presentation board's page processes killed (SIGKILL), until the "
         "board shows and reports the room's position again; %d rounds\n",
         rounds);
  std::vector<double> at_rest;
  std::vector<double> mid_fade;
  std::vector<double> fresh;
  for (int round = 0; round < rounds && status == 0; ++round) {
    // A new tab given a page process killed with the others is lost as
    // well and made again: the tabs each recovery took tell such rounds.
    const int tabs_before = stage.hosts_made;
    const Recovery rest = KilledAtRest(stage, *board);
    const int tabs_at_rest = stage.hosts_made - tabs_before;
    bool timed = false;
    const Recovery fade =
        rest.came() ? KilledMidFade(stage, *board, &timed) : Recovery();
    const int tabs_mid_fade = stage.hosts_made - tabs_before - tabs_at_rest;
    const Recovery made =
        fade.came() ? FreshBoard(stage, 1000 + round) : Recovery();
    printf("  round %d: at rest %s s (screen %s, report %s, %d tabs); "
           "mid-fade %s s (screen %s, report %s, %d tabs)%s; fresh board "
           "%s s\n",
           round + 1, Figure(rest.seconds()).c_str(),
           Figure(rest.screen).c_str(), Figure(rest.report).c_str(),
           tabs_at_rest, Figure(fade.seconds()).c_str(),
           Figure(fade.screen).c_str(), Figure(fade.report).c_str(),
           tabs_mid_fade,
           timed ? " (no frame of the fade came: killed half a fade in)" : "",
           Figure(made.seconds()).c_str());
    if (!rest.came() || !fade.came() || !made.came()) {
      printf("  round %d did not end: the board was not at the room's "
             "position within %d s, or could not be brought to its case\n",
             round + 1, kRecoveryLimitMs / 1000);
      status = 1;
      break;
    }
    at_rest.push_back(rest.seconds());
    mid_fade.push_back(fade.seconds());
    fresh.push_back(made.seconds());
  }
  if (status == 0) {
    const Spread reference = SpreadOf(fresh);
    const struct {
      const char* name;
      const std::vector<double>& seconds;
    } cases[] = {{"killed at rest", at_rest}, {"killed mid-fade", mid_fade}};
    for (const auto& c : cases) {
      const Spread spread = SpreadOf(c.seconds);
      printf("  %-16s min %.2f  median %.2f  max %.2f s; goal: within "
             "%.0f s: %s; median %.2f x a fresh board's\n",
             c.name, spread.min, spread.median, spread.max, kGoalSeconds,
             spread.max <= kGoalSeconds ? "met" : "NOT met",
             reference.median > 0 ? spread.median / reference.median : 0.0);
    }
    printf("  %-16s min %.2f  median %.2f  max %.2f s (reference: a board "
           "made anew in the same browser)\n",
           "fresh board", reference.min, reference.median, reference.max);
  }

  board.reset();
  MivoSetWebHostFactory(nullptr);
  mw::DestroyWindow(stage.app);
  MIVO::BROWSER::ShutdownBrowser();
  return status;
}
