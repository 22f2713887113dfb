// Frames of an animating 1280 x 720 page: how many per second reach the
// host window (decoded and put into the window) and how late, beside how
// many the browser writes into the pipe when we only count them (the raw
// rate), measured alternately in the same run. Goal: decoded >= 0.9 x raw.
//
// Runs the page from the loopback test server; needs the browser program
// (chromium, or $MIVO_BROWSER). Usage: browser_frames_bench [seconds per
// phase, default 5]
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testing/http/mivo_test_http_server.h"
#include "xplatform/browser/mivo_browser_tab.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using MIVO::BROWSER::BrowserTab;
using MIVO::BROWSER::BrowserTabStats;

// Every drawn frame repaints the whole canvas in a new hue and moves forty rectangles, so
// successive frames differ. The hue wraps at 360: frame 52 gives 52 * 7 % 360 = 4.
const char kPage[] = R"HTML(<!doctype html>
<body style="margin:0;overflow:hidden"><canvas id="c" width="1280" height="720"></canvas>
<script>
var c = document.getElementById("c").getContext("2d");
var n = 0;
function draw() {
  ++n;
  c.fillStyle = "hsl(" + (n * 7 % 360) + ",70%,50%)";
  c.fillRect(0, 0, 1280, 720);
  for (var i = 0; i < 40; ++i) {
    c.fillStyle = "hsl(" + ((n + i * 9) % 360) + ",80%,40%)";
    c.fillRect((n * 5 + i * 31) % 1280, (i * 17 + n * 3) % 720, 120, 80);
  }
  c.fillStyle = "#fff";
  c.font = "48px sans-serif";
  c.fillText("frame " + n, 40, 80);
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
</script></body>)HTML";

// Runs for the full `ms` unless `until` holds sooner. It returns nothing, so a caller cannot tell
// a timeout from success. The condition is tested only once the queue is empty, after the handlers
// of waiting messages have run.
void Pump(int ms, const std::function<bool()>& until = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    mw::MSG msg;
    while (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
      mw::DispatchMessageW(&msg);
    }
    if (until && until()) return;
    mw::MsgWaitForEvent(nullptr, 5);
  }
}

struct Phase {
  double seconds;
  uint64_t frames;
  double latency_ms;  // mean, decoded phases only
};

// The tab's counters keep running across phases, so a phase is the difference between two
// snapshots. Frames that arrive while the new mode settles come before the first snapshot and are
// left out.
Phase Measure(BrowserTab& tab, bool decode, int seconds) {
  MIVO::BROWSER::SetFrameDecodingForTesting(decode);
  Pump(500);  // settle into the mode
  const BrowserTabStats a = tab.Stats();
  const auto start = std::chrono::steady_clock::now();
  Pump(seconds * 1000);
  const BrowserTabStats b = tab.Stats();
  Phase p;
  // Measured rather than taken from `seconds`, because the last dispatch or wait in Pump can run
  // past the deadline.
  p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  p.frames = decode ? b.frames_delivered - a.frames_delivered
                    : b.frames_received - a.frames_received;
  const uint64_t timed = b.timed_frames - a.timed_frames;
  // A mean over the timed frames: a total growing from 1200 to 3000 ms over 150 frames gives 12
  // ms. Without timed frames it is 0, which avoids a division by zero.
  p.latency_ms = timed > 0 ? (b.total_frame_latency_ms - a.total_frame_latency_ms) / timed : 0;
  return p;
}

mw::LRESULT AppProc(mw::HWND hwnd, mw::UINT message, mw::WPARAM w, mw::LPARAM l) {
  return mw::DefWindowProcW(hwnd, message, w, l);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 5;
  mivo_testing::TestHttpServer server("127.0.0.1");
  mivo_testing::ScriptedReply reply;
  reply.body = kPage;
  reply.contentType = "text/html";
  server.Script("/", reply);

  mw::WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = AppProc;
  wc.lpszClassName = u"BrowserBenchApp";
  mw::RegisterClassExW(&wc);
  mw::HWND app = mw::CreateWindowExW(0, u"BrowserBenchApp", u"", mw::WS_POPUP | mw::WS_VISIBLE,
                                     0, 0, 1280, 720, nullptr, nullptr, nullptr, nullptr);
  auto tab = BrowserTab::Create(app, {0, 0, 1280, 720}, {});
  std::string error;
  // When no tab was made, `error` is still empty and the message ends after the colon.
  if (!tab || !tab->WaitUntilAttached(60000, &error)) {
    fprintf(stderr, "browser_frames_bench: the browser cannot start: %s\n", error.c_str());
    return 2;
  }
  tab->Navigate(server.Url("/"));
  // Waits for an eleventh frame so that page loading stays out of the first phase. After 20 s the
  // measurement starts regardless.
  Pump(20000, [&] { return tab->Stats().frames_received > 10; });

  printf("animating 1280x720 page, %d s per phase, phases alternate\n", seconds);
  printf("%-28s %8s %10s %12s\n", "phase", "frames", "frames/s", "latency ms");
  double raw_rate = 0;
  double decoded_rate = 0;
  double latency = 0;
  // The order is raw, decoded, raw, decoded, so a slow drift in machine load touches both modes.
  for (int round = 0; round < 2; ++round) {
    Phase raw = Measure(*tab, false, seconds);
    Phase dec = Measure(*tab, true, seconds);
    printf("%-28s %8llu %10.1f %12s\n", "raw (read from the pipe)",
           static_cast<unsigned long long>(raw.frames), raw.frames / raw.seconds, "-");
    printf("%-28s %8llu %10.1f %12.1f\n", "decoded into host window",
           static_cast<unsigned long long>(dec.frames), dec.frames / dec.seconds, dec.latency_ms);
    raw_rate += raw.frames / raw.seconds;
    decoded_rate += dec.frames / dec.seconds;
    latency += dec.latency_ms;
  }
  // The sums cover two rounds, hence the halves. The ratio needs none, as the factor cancels:
  // decoded 55 + 59 over raw 58 + 62 is 0.95.
  printf("mean: raw %.1f/s, decoded %.1f/s, ratio %.2f (goal >= 0.90), latency %.1f ms\n",
         raw_rate / 2, decoded_rate / 2, raw_rate > 0 ? decoded_rate / raw_rate : 0, latency / 2);
  // The tab goes before the browser it runs in, and the window it was created over goes last.
  tab.reset();
  MIVO::BROWSER::ShutdownBrowser();
  mw::DestroyWindow(app);
  return 0;
}
