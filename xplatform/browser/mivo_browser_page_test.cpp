// What a page can do to the tab (dialogs, endless scripts, pop-ups,
// downloads) and what the tab does to the page (zoom, size, frames, input).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "testing/mivolog_capture.h"
#include "xplatform/browser/mivo_browser_testing.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace mivobrowser_testing {
namespace {

// Files under `dir` whose name contains `part`, at any depth.
int CountFiles(const std::string& dir, const std::string& part) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  int count = 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      count += CountFiles(path, part);
    } else if (name.find(part) != std::string::npos) {
      ++count;
    }
  }
  closedir(d);
  return count;
}

// The host's mouse and keyboard, driven through the window layer's
// injection: pointer events are hit-tested at the screen point under the
// host window's client point, so each helper also checks that the host
// window (and nothing over it) is what the event reached.
mw::POINT OnScreen(mw::HWND window, int x, int y) {
  mw::POINT p = {x, y};
  mw::ClientToScreen(window, &p);
  return p;
}

void Click(mw::HWND window, int x, int y) {
  const mw::POINT p = OnScreen(window, x, y);
  EXPECT_EQ(window, mwhost_inject_mouse(mw::WM_MOUSEMOVE, p.x, p.y, 0));
  EXPECT_EQ(window, mwhost_click(p.x, p.y, 0));
}

void RightClick(mw::HWND window, int x, int y) {
  const mw::POINT p = OnScreen(window, x, y);
  EXPECT_EQ(window, mwhost_inject_mouse(mw::WM_RBUTTONDOWN, p.x, p.y, 0));
  EXPECT_EQ(window, mwhost_inject_mouse(mw::WM_RBUTTONUP, p.x, p.y, 0));
}

void Wheel(mw::HWND window, int x, int y, int delta) {
  const mw::POINT p = OnScreen(window, x, y);
  EXPECT_EQ(window, mwhost_inject_wheel(p.x, p.y, delta, 0));
}

// Keys go to the focus window: a click on the host window activates the
// app window but leaves the focus there, as it does for any child window.
void Focus(mw::HWND window) {
  EXPECT_EQ(1, mwhost_activate(window, 0));
  mw::SetFocus(window);
  EXPECT_EQ(window, mw::GetFocus());
}

constexpr int kVkReturn = 0x0D;

// A key stroke: down, the character it types (none when `text` is null),
// up.
void Key(mw::HWND window, int virtual_key, const char* text) {
  EXPECT_EQ(window, mwhost_inject_key(virtual_key, mw::TRUE, 0));
  if (text != nullptr) {
    EXPECT_EQ(window, mwhost_type_text(text, 0));
  }
  EXPECT_EQ(window, mwhost_inject_key(virtual_key, mw::FALSE, 0));
}

TEST_F(BrowserFixture, DialogsLoopsPopupsAndDownloadsGoNowhere) {
  mivo_testing::LogCapture log;
  mivolog_set_level(1, MIVOLOG_DEBUG);
  mivo_testing::ScriptedReply download;
  download.body = "secret bytes";
  download.headers = {{"Content-Disposition", "attachment; filename=\"mivo-dl.bin\""}};
  server_.Script("/download", download);
  const std::string popup = Serve("/popup", "<p>popup</p>");
  BrowserTab* tab = NewTab();
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_EQ(0, tab->Navigate(Serve("/", R"HTML(<!doctype html><script>
    function dialogs() { alert("a"); var c = confirm("b"); prompt("c");
                         return c ? "confirmed" : "dismissed"; }
    var looped = "no";
    function loop() {
      var end = Date.now() + 4000;
      while (Date.now() < end) {}
      looped = "yes";
    }
    function answer() { return 42; }
    function testLooped() { return looped; }
    function popupLink(url) {
      var a = document.createElement("a");
      a.href = url; a.target = "_blank"; a.textContent = "open";
      a.style = "position:fixed;left:0;top:0;width:100px;height:100px;display:block";
      document.body.appendChild(a);
    }
    function download() {
      var a = document.createElement("a");
      a.href = "/download"; a.download = "mivo-dl.bin";
      document.body.appendChild(a); a.click();
    }
    </script><body></body>)HTML")));
  ASSERT_TRUE(WaitDocuments(1));
  const int pages = tab->PageTargetCountForTesting();
  ASSERT_GT(pages, 0);

  // Dialogs are dismissed without anyone seeing them.
  EXPECT_EQ("dismissed", CallText(tab, "dialogs"));

  // A script longer than a call's limit fails the call after about the
  // default 2 s; it runs on to its end (nothing cuts it short), and the
  // tab answers the next call once it is done.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      Call(tab, "loop", {}, nullptr, MIVO::BROWSER::kDefaultCallTimeoutMs));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 1900);
  EXPECT_LT(waited, 6000);
  ScriptValue value;
  ASSERT_TRUE(Call(tab, "answer", {}, &value, 10000));
  EXPECT_EQ(42, value.number);
  EXPECT_EQ("yes", CallText(tab, "testLooped"));

  // A pop-up (a user's click on a link to a new window) is closed as soon
  // as the browser reports it.
  ASSERT_TRUE(Call(tab, "popupLink", {ScriptArg::String(popup)}));
  Click(tab->window(), 50, 50);
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& line : log.lines()) {
      if (line.text.find("pop-up closed") != std::string::npos) return true;
    }
    return false;
  }, kEventMs));
  ASSERT_TRUE(PumpUntil([&] { return tab->PageTargetCountForTesting() == pages; },
                        kEventMs));

  // A download is refused: the request may go out, nothing is stored.
  ASSERT_TRUE(Call(tab, "download"));
  ASSERT_TRUE(server_.WaitForRequests(4, kEventMs));  // page, popup?, download
  ASSERT_TRUE(Call(tab, "answer"));
  const std::string profile = MIVO::BROWSER::BrowserProfileDirForTesting();
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(0, CountFiles(profile, "mivo-dl"));
  EXPECT_EQ(0, CountFiles(profile, ".crdownload"));
}

const char kAnimatedPage[] = R"HTML(<!doctype html>
<body style="margin:0"><script>
var ticks = 0;
setInterval(function () {
  ++ticks;
  document.body.style.background = ticks % 2 ? "#00ff00" : "#ff0000";
}, 16);
function tickCount() { return ticks; }
function metrics() {
  return innerWidth + "x" + innerHeight + "@" + devicePixelRatio;
}
</script></body>)HTML";

// A page call left unanswered past its limit, waiting or not, marks the
// tab unanswered and counts; the first thing that comes from the tab
// afterwards ends that and tells the owner, once. A browser stopped
// altogether answers nothing until it runs again; a script that only ran
// past the limit is left to run to its end (nothing cuts it short), and
// the tab answers once it is done.
TEST_F(BrowserFixture, ATabThatLeftACallUnansweredTellsWhenItAnswersAgain) {
  BrowserTab* tab = NewTab();
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_EQ(0, tab->Navigate(Serve("/", R"HTML(<!doctype html><script>
    var runs = 0;
    function busy() {
      var end = Date.now() + 2500;
      while (Date.now() < end) {}
      return ++runs;
    }
    function answer() { return 42; }
    function ran() { return runs; }
    </script><body></body>)HTML")));
  ASSERT_TRUE(WaitDocuments(1));
  const int browser = MIVO::BROWSER::BrowserPidForTesting();
  ASSERT_GT(browser, 0);
  constexpr int kLimitMs = 1000;
  enum class Row { kStopped, kBusy, kBusyWithoutWaiting };
  int runs = 0;
  for (const Row row : {Row::kStopped, Row::kBusy, Row::kBusyWithoutWaiting}) {
    SCOPED_TRACE(row == Row::kStopped ? "the browser stopped"
                 : row == Row::kBusy  ? "the script busy"
                                      : "the script busy, a call not waited for");
    ASSERT_FALSE(tab->unanswered());
    const BrowserTabStats before = tab->Stats();
    const int answering = answering_;
    std::vector<int> processes = DescendantPids(browser);
    processes.insert(processes.begin(), browser);
    if (row == Row::kStopped) {
      for (int pid : processes) kill(pid, SIGSTOP);
      EXPECT_FALSE(Call(tab, "answer", {}, nullptr, kLimitMs));
      // Nothing comes from a stopped browser.
      EXPECT_FALSE(PumpUntil([&] { return answering_ != answering; }, 1000));
      EXPECT_TRUE(tab->unanswered());
      for (auto pid = processes.rbegin(); pid != processes.rend(); ++pid) {
        kill(*pid, SIGCONT);
      }
    } else if (row == Row::kBusy) {
      EXPECT_FALSE(Call(tab, "busy", {}, nullptr, kLimitMs));
      ++runs;
    } else {
      bool ended = false;
      MIVO::BROWSER::CallOutcome outcome = MIVO::BROWSER::CallOutcome::kAnswered;
      tab->CallFunctionLater("busy", {}, kLimitMs,
                             [&](MIVO::BROWSER::CallOutcome o,
                                 const ScriptValue&) {
                               ended = true;
                               outcome = o;
                             });
      ++runs;
      ASSERT_TRUE(PumpUntil([&] { return ended; }, kEventMs));
      EXPECT_EQ(MIVO::BROWSER::CallOutcome::kUnanswered, outcome);
    }
    ASSERT_TRUE(PumpUntil([&] { return answering_ != answering; }, kEventMs));
    EXPECT_FALSE(tab->unanswered());
    const BrowserTabStats after = tab->Stats();
    EXPECT_EQ(before.calls_unanswered + 1, after.calls_unanswered);
    if (row != Row::kBusyWithoutWaiting) {
      EXPECT_GE(after.call_wait_ms - before.call_wait_ms, kLimitMs);
    }
    ScriptValue value;
    ASSERT_TRUE(Call(tab, "answer", {}, &value));
    EXPECT_EQ(42, value.number);
    EXPECT_EQ(answering + 1, answering_);
    // The busy call ran to its end.
    ASSERT_TRUE(Call(tab, "ran", {}, &value));
    EXPECT_EQ(runs, value.number);
  }
}

TEST_F(BrowserFixture, ZoomSizeAndHiddenTabs) {
  BrowserTab* tab = NewTab({0, 0, 300, 200});
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_EQ(0, tab->Navigate(Serve("/", kAnimatedPage)));
  ASSERT_TRUE(WaitDocuments(1));
  EXPECT_EQ("300x200@1", CallText(tab, "metrics"));

  // Frames flow into the window at its size.
  ASSERT_TRUE(PumpUntil([&] { return tab->Stats().frames_delivered >= 3; },
                        kEventMs));
  int width = 0;
  int height = 0;
  mwhost_read_surface(tab->window(), nullptr, 0, &width, &height, nullptr);
  EXPECT_EQ(300, width);
  EXPECT_EQ(200, height);

  // Zoom 1000: the page sees a tenth of the window at device scale 10.
  EXPECT_EQ(-1, tab->SetOpticalZoom(5));
  EXPECT_EQ(-1, tab->SetOpticalZoom(1001));
  ASSERT_EQ(0, tab->SetOpticalZoom(1000));
  ASSERT_TRUE(PumpUntil([&] { return CallText(tab, "metrics") == "30x20@10"; },
                        kEventMs));
  ASSERT_TRUE(tab->CaptureNow());
  mwhost_read_surface(tab->window(), nullptr, 0, &width, &height, nullptr);
  EXPECT_EQ(300, width);
  EXPECT_EQ(200, height);

  // A new size applies at the same zoom.
  mw::MoveWindow(tab->window(), 10, 10, 500, 250, mw::TRUE);
  ASSERT_TRUE(PumpUntil([&] { return CallText(tab, "metrics") == "50x25@10"; },
                        kEventMs));
  const uint64_t delivered = tab->Stats().frames_delivered;
  ASSERT_TRUE(PumpUntil([&] { return tab->Stats().frames_delivered > delivered + 2; },
                        kEventMs));
  mwhost_read_surface(tab->window(), nullptr, 0, &width, &height, nullptr);
  EXPECT_EQ(500, width);
  EXPECT_EQ(250, height);

  // Hidden: once the browser has the stop (commands are handled in order,
  // so a page call after it proves that), no frame comes while the page
  // keeps changing.
  tab->Hide();
  EXPECT_FALSE(mw::IsWindowVisible(tab->window()));
  ScriptValue ticks;
  ASSERT_TRUE(Call(tab, "tickCount", {}, &ticks));
  const BrowserTabStats before = tab->Stats();
  ASSERT_TRUE(PumpUntil([&] {
    ScriptValue now;
    return Call(tab, "tickCount", {}, &now) && now.number >= ticks.number + 20;
  }, kEventMs));
  EXPECT_EQ(before.frames_received, tab->Stats().frames_received);
  EXPECT_EQ(before.frames_delivered, tab->Stats().frames_delivered);

  // Shown again, frames come back.
  tab->Show();
  ASSERT_TRUE(PumpUntil(
      [&] { return tab->Stats().frames_delivered > before.frames_delivered; },
      kEventMs));
}

// At the board's zoom (1000) the page lies over whole CSS pixels of ten
// window pixels, whatever the window's size: its frames, from the browser's
// feed and from a capture alike, cover the window on the screen edge to
// edge. The page's right and bottom edges (one CSS pixel each, blue and
// green) are the window's last columns and rows, as wide as the page draws
// them (give or take the one pixel of the fitting), with the page's white
// inside them, and nothing of the application's window shows.
TEST_F(BrowserFixture, AtTheBoardsZoomFramesCoverTheWindowEdgeToEdge) {
  const std::string url = Serve("/", R"HTML(<!doctype html>
    <body style="margin:0;background:#fff">
    <div style="position:fixed;right:0;top:0;bottom:0;width:1px;background:#00f"></div>
    <div style="position:fixed;left:0;bottom:0;width:50%;height:1px;background:#0f0"></div>
    <script>
    function metrics() { return innerWidth + "x" + innerHeight + "@" + devicePixelRatio; }
    </script></body>)HTML");
  const uint32_t kWhite = 0xFFFFFFFFu;
  const uint32_t kBlue = 0xFF0000FFu;
  const uint32_t kGreen = 0xFF00FF00u;
  mw::MoveWindow(app_, 0, 0, 1400, 800, mw::FALSE);
  std::vector<uint32_t> fill(1400 * 800, kAppColour);
  ASSERT_EQ(1, mwhost_set_window_content(app_, fill.data(), 1400, 800));
  const struct {
    int width, height;
    const char* metrics;
  } cases[] = {
      {640, 480, "64x48@10"},
      {1024, 576, "102x58@10"},
      {1366, 768, "137x77@10"},
      {1001, 601, "100x60@10"},
  };
  int loaded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    BrowserTab* tab = NewTab({0, 0, c.width, c.height}, 1000);
    MIVO_REQUIRE_ATTACHED(tab);
    ASSERT_EQ(0, tab->Navigate(url));
    ASSERT_TRUE(WaitDocuments(++loaded));
    ASSERT_TRUE(PumpUntil([&] { return CallText(tab, "metrics") == c.metrics; },
                          kEventMs)) << CallText(tab, "metrics");
    std::string seen;
    auto covers = [&] {
      int width = 0;
      int height = 0;
      mwhost_compose(nullptr, 0, &width, &height);
      std::vector<uint32_t> screen(static_cast<size_t>(width) * height);
      mw::RECT r;
      if (mwhost_compose(screen.data(), screen.size(), &width, &height) != 1 ||
          !mw::GetWindowRect(tab->window(), &r) || r.right > width ||
          r.bottom > height) {
        return false;
      }
      // The width of the edge of `colour` from the window's last pixel
      // inward (dx, dy), negative when the page's white does not follow.
      auto edge = [&](int x, int y, int dx, int dy, uint32_t colour) {
        int run = 0;
        while (x >= r.left && y >= r.top &&
               screen[static_cast<size_t>(y) * width + x] == colour) {
          ++run;
          x += dx;
          y += dy;
        }
        const bool inside = x >= r.left && y >= r.top &&
                            screen[static_cast<size_t>(y) * width + x] == kWhite;
        return inside ? run : -run;
      };
      const int right =
          edge(r.right - 1, (r.top + r.bottom) / 2, -1, 0, kBlue);
      const int bottom =
          edge(r.left + (r.right - r.left) / 4, r.bottom - 1, 0, -1, kGreen);
      seen = "right edge " + std::to_string(right) + ", bottom edge " +
             std::to_string(bottom);
      return right >= 9 && right <= 11 && bottom >= 9 && bottom <= 11;
    };
    EXPECT_TRUE(PumpUntil(covers, kEventMs)) << seen;
    ASSERT_TRUE(tab->CaptureNow());
    EXPECT_TRUE(covers()) << "captured: " << seen;
    tabs_.clear();
  }
}

// A tab made at a zoom runs in a browser whose screen has that zoom's
// resolution: at that zoom and below it, every change of the page reaches
// the window from the browser's own frames at the window's size, with no
// capture, and input lands at its CSS point. Above a tab's browser zoom,
// frames come from captures (the tests zoomed to 200 below).
TEST_F(BrowserFixture, ATabMadeAtAZoomPlaysFromTheBrowsersFramesAtThatZoomAndBelow) {
  EXPECT_EQ(nullptr, BrowserTab::Create(app_, {0, 0, 10, 10}, {}, 5));
  EXPECT_EQ(nullptr, BrowserTab::Create(app_, {0, 0, 10, 10}, {}, 1001));
  const char page[] = R"HTML(<!doctype html>
    <body style="margin:0"><script>
    var seen = [];
    addEventListener("click", function (e) { seen.push(e.clientX + "," + e.clientY); });
    var n = 0;
    (function tick() {
      document.body.style.background = (++n % 2) ? "#f00" : "#00f";
      requestAnimationFrame(tick);
    })();
    // Below its browser's scale the page's comes as a float ratio of the
    // two (2.0000000298...).
    function metrics() {
      return innerWidth + "x" + innerHeight + "@" +
             Math.round(devicePixelRatio * 1000) / 1000;
    }
    function log() { return seen.join("|"); }
    </script></body>)HTML";
  const std::string url = Serve("/", page);
  const struct {
    int made;
    int zoom;
    const char* metrics;
    const char* click;  // the CSS point of window point (200, 100)
  } cases[] = {
      {1000, 1000, "40x20@10", "20,10"},
      {1000, 200, "200x100@2", "100,50"},
      {1000, 100, "400x200@1", "200,100"},
  };
  BrowserTab* tab = NewTab({0, 0, 400, 200}, cases[0].made);
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_EQ(0, tab->Navigate(url));
  ASSERT_TRUE(WaitDocuments(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zoom);
    ASSERT_EQ(0, tab->SetOpticalZoom(c.zoom));
    ASSERT_TRUE(PumpUntil([&] { return CallText(tab, "metrics") == c.metrics; },
                          kEventMs));
    ExpectOwnFramesAtSize(tab, 20, 400, 200);
    ASSERT_TRUE(Call(tab, "eval", {ScriptArg::String("seen = []")}));
    Click(tab->window(), 200, 100);
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
      got = CallText(tab, "log");
      return !got.empty();
    }, kEventMs));
    EXPECT_EQ(c.click, got);
  }
}

TEST_F(BrowserFixture, InputReachesThePageAtItsCssPoint) {
  BrowserTab* tab = nullptr;
  OpenZoomedTo200(R"HTML(<!doctype html>
    <body style="margin:0;height:3000px">
    <div id="target" style="position:absolute;left:40px;top:30px;width:40px;height:30px"></div>
    <script>
    var seen = [];
    document.getElementById("target").addEventListener("click", function (e) {
      seen.push("click " + e.clientX + "," + e.clientY);
    });
    document.addEventListener("click", function (e) {
      if (e.target.id != "target") seen.push("miss " + e.clientX + "," + e.clientY);
    });
    addEventListener("wheel", function (e) { seen.push("wheel " + (e.deltaY > 0 ? "down" : "up")); });
    addEventListener("keydown", function (e) { seen.push("keydown " + e.keyCode + " " + e.key + " " + e.code); });
    addEventListener("keypress", function (e) { seen.push("keypress " + e.key); });
    addEventListener("contextmenu", function (e) {
      seen.push("menu " + (e.defaultPrevented ? "suppressed" : "shown"));
    });
    function log() { return seen.join("|"); }
    </script></body>)HTML", &tab);
  if (tab == nullptr) return;

  // Window pixel (120, 90) at zoom 200 is CSS point (60, 45), inside the
  // target; (20, 20) is outside it.
  Click(tab->window(), 120, 90);
  Click(tab->window(), 20, 20);
  Wheel(tab->window(), 100, 100, -120);
  Focus(tab->window());
  Key(tab->window(), 'A', "a");
  Key(tab->window(), kVkReturn, nullptr);
  RightClick(tab->window(), 50, 50);
  const std::string expected =
      "click 60,45|miss 10,10|wheel down|keydown 65 a KeyA|keypress a|"
      "keydown 13 Enter Enter|menu suppressed";
  // The wheel travels through the page's compositor and may come later.
  auto sorted = [](std::string log) {
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t bar; (bar = log.find('|', start)) != std::string::npos; start = bar + 1) {
      items.push_back(log.substr(start, bar - start));
    }
    items.push_back(log.substr(start));
    std::sort(items.begin(), items.end());
    return items;
  };
  std::string got;
  EXPECT_TRUE(PumpUntil([&] {
    got = CallText(tab, "log");
    return got.size() >= expected.size();
  }, kEventMs));
  EXPECT_EQ(sorted(expected), sorted(got));
}

// The host window's pixel at (x, y); 0 before a frame large enough came.
uint32_t WindowPixel(mw::HWND window, int x, int y) {
  // A read fails when the surface changed its size since the size was
  // asked for; it is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int width = 0;
    int height = 0;
    mwhost_read_surface(window, nullptr, 0, &width, &height, nullptr);
    if (width <= x || height <= y) return 0;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    if (mwhost_read_surface(window, pixels.data(), pixels.size(), &width,
                            &height, nullptr) == 1) {
      return pixels[static_cast<size_t>(y) * width + x];
    }
  }
  return 0;
}

// Under zoom a change of the page is captured at the window's resolution,
// and every capture starts the screencast afresh, which first sends the
// page as it is: a page at rest must not be captured again and again for
// that frame, and a change after the rest must still reach the window.
TEST_F(BrowserFixture, APageAtRestUnderZoomIsNotCapturedAgainAndAChangeStillShows) {
  BrowserTab* tab = nullptr;
  OpenZoomedTo200(R"HTML(<!doctype html>
    <body style="margin:0;background:#2040c0"><script>
    function paint(colour) { document.body.style.background = colour; }
    </script></body>)HTML", &tab);
  if (tab == nullptr) return;
  ASSERT_TRUE(PumpUntil([&] {
    return WindowPixel(tab->window(), 300, 200) == 0xFF2040C0u;
  }, kEventMs));

  // The page is captured at each of the frame sizes the browser sends it
  // in, one after the other; then, over a few seconds at rest, a capture
  // and the frames of one may still come, where a capture for each frame
  // would be dozens.
  auto pump_for = [](int seconds) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= end; },
              kEventMs);
  };
  pump_for(2);
  const BrowserTabStats rested = tab->Stats();
  pump_for(3);
  const BrowserTabStats after = tab->Stats();
  EXPECT_LE(after.frame_captures, rested.frame_captures + 2);
  EXPECT_LE(after.frames_received, rested.frames_received + 4);

  ASSERT_TRUE(Call(tab, "paint", {ScriptArg::String("#c02040")}));
  EXPECT_TRUE(PumpUntil([&] {
    return WindowPixel(tab->window(), 300, 200) == 0xFFC02040u;
  }, kEventMs));
  EXPECT_GT(tab->Stats().frame_captures, after.frame_captures);
}

// Under zoom every change of the page is captured again at the window's
// resolution, and a capture changes the page's emulated scale while it
// runs: clicks on a page that keeps changing must still land at their CSS
// point, whichever capture they meet.
TEST_F(BrowserFixture, ClicksDuringCapturesUnderZoomReachTheirCssPoint) {
  BrowserTab* tab = nullptr;
  OpenZoomedTo200(R"HTML(<!doctype html>
    <body style="margin:0">
    <div id="spin" style="position:absolute;left:0;top:0;width:20px;height:20px"></div>
    <script>
    var seen = [];
    addEventListener("click", function (e) { seen.push(e.clientX + "," + e.clientY); });
    var n = 0;
    (function tick() {
      document.getElementById("spin").style.background = (++n % 2) ? "#f00" : "#00f";
      requestAnimationFrame(tick);
    })();
    function log() { return seen.join("|"); }
    </script></body>)HTML", &tab);
  if (tab == nullptr) return;
  ASSERT_TRUE(PumpUntil([&] { return tab->Stats().frames_delivered > 3; }, kEventMs));
  constexpr int kClicks = 40;
  std::string expected;
  for (int i = 0; i < kClicks; ++i) {
    Click(tab->window(), 120, 90);
    expected += (i == 0 ? "" : "|") + std::string("60,45");
    // One click at a time, each after the captures its predecessor met.
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
      got = CallText(tab, "log");
      return std::count(got.begin(), got.end(), ',') > i;
    }, kEventMs));
  }
  EXPECT_EQ(expected, CallText(tab, "log"));
}

}  // namespace
}  // namespace mivobrowser_testing
