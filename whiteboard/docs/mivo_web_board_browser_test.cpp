// The web renderer and the web board playing the test presentation in the
// embedded browser, served by the loopback fixture server inside the
// private network namespace.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testing/netns/mivo_netns.h"
#include "testing/presentation/mivo_test_presentation.h"
#include "whiteboard/docs/mivo_web_render.h"
#include "whiteboard/docs/mivo_web_render_testing.h"
#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_module_web_testing.h"
#include "whiteboard/view/mivo_view_window.h"
#include "whiteboard/view/mivo_web_tab_restart.h"
#include "xplatform/browser/mivo_browser_testing.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

using mivobrowser_testing::kEventMs;
using mivobrowser_testing::kStartMs;
using mivobrowser_testing::PumpUntil;
using mivo_testing::TestPresentationColour;
using MIVO::BROWSER::ScriptValue;
using web_testing::SignalLog;

class WebBoardBrowserTest : public ::testing::Test {
 protected:
  // The presentation is served at `address`.
  explicit WebBoardBrowserTest(const char* address = "127.0.0.1")
      : server_(address) {}

  void SetUp() override {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    // The renderer's browser shows only as a page that never comes.
    MIVO_REQUIRE_BROWSER();
    app_ = mivowin_testing::CreateTestWindow(nullptr, nullptr,
                                             mw::WS_POPUP | mw::WS_VISIBLE);
    ASSERT_NE(nullptr, app_);
    mw::MoveWindow(app_, 0, 0, 400, 300, mw::FALSE);
    url_ = mivo_testing::ServeTestPresentation(server_);
    // The browser host, kept at hand to read the page's record.
    MivoSetWebHostFactory([this](mw::HWND parent, const mw::RECT& rect,
                                 MIVO::BROWSER::BrowserTabCallbacks callbacks) {
      std::unique_ptr<MivoWebHost> host =
          MivoCreateBrowserWebHost(parent, rect, std::move(callbacks));
      host_ = host.get();
      ++hosts_made_;
      made_at_.push_back(std::chrono::steady_clock::now());
      return host;
    });
  }

  void TearDown() override {
    MivoSetWebHostFactory(nullptr);
    MivoWebRender::SetStartBoundForTesting(0);
    if (app_ != nullptr) mw::DestroyWindow(app_);
  }

  // The board's tab now, looked up each time: a tab made again replaces
  // the one a test saw before.
  MIVO::BROWSER::BrowserTab* Tab() const {
    return host_ != nullptr ? MivoBrowserTabForTesting(host_) : nullptr;
  }

  // What a test function of the page returns, as text. The call waits on
  // the page: while a board's page loads, wait for its player's start
  // (PlayerStarted) before asking.
  std::string Page(const std::string& function,
                   const std::vector<MIVO::BROWSER::ScriptArg>& args = {}) {
    ScriptValue value;
    MIVO::BROWSER::BrowserTab* tab = Tab();
    if (tab == nullptr || !tab->CallFunction(function, args, &value)) {
      return "(failed)";
    }
    return value.type == ScriptValue::kNumber
               ? std::to_string(static_cast<long long>(value.number))
               : value.string;
  }

  // Requests for the presentation itself.
  size_t PageLoads() const {
    size_t count = 0;
    for (const auto& request : server_.requests()) {
      if (request.path == "/presentation") ++count;
    }
    return count;
  }

  // The host window's pixel near its bottom-right corner, away from the
  // page's element; 0 before a frame arrived.
  uint32_t BackgroundPixel() {
    // The surface may change its size between asking for the size and
    // reading it; such a read fails and is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      int width = 0;
      int height = 0;
      mwhost_read_surface(host_->window(), nullptr, 0, &width, &height, nullptr);
      if (width < 8 || height < 8) return 0;
      std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
      if (mwhost_read_surface(host_->window(), pixels.data(), pixels.size(),
                              &width, &height, nullptr) == 1) {
        return pixels[static_cast<size_t>(height - 4) * width + (width - 4)];
      }
    }
    return 0;
  }

  // The page shows the colour of `page` and `step` in the host window. A
  // screenshot is taken into the window whenever the frames have not
  // brought it yet: frames at zoom 1000 are the host's business (and slow
  // on a loaded machine), the page's colour is this test's.
  bool ShowsColour(int page, int step) {
    const uint32_t colour = TestPresentationColour(page, step);
    MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
    return PumpUntil([&] {
      if (BackgroundPixel() == colour) return true;
      return tab != nullptr && tab->CaptureNow() && BackgroundPixel() == colour;
    }, kEventMs);
  }

  // The screen's pixel near the host window's bottom-right corner, away
  // from the page's element, with everything over it (the view).
  uint32_t ScreenPixelOverTheHost() {
    mw::RECT rect;
    if (host_ == nullptr || !mw::GetWindowRect(host_->window(), &rect)) {
      return 0;
    }
    int width = 0;
    int height = 0;
    mwhost_compose(nullptr, 0, &width, &height);
    std::vector<uint32_t> screen(static_cast<size_t>(width) * height);
    const int x = rect.right - 4;
    const int y = rect.bottom - 4;
    if (mwhost_compose(screen.data(), screen.size(), &width, &height) != 1 ||
        x < 0 || y < 0 || x >= width || y >= height) {
      return 0;
    }
    return screen[static_cast<size_t>(y) * width + x];
  }

  // The screen shows the colour of `page` and `step` over the host window;
  // a view over it darkens it by its alpha of 1.
  bool ScreenShowsColour(int page, int step) {
    return PumpUntil([&] { return ScreenIsColour(page, step); }, kEventMs);
  }
  // The same, looked at once.
  bool ScreenIsColour(int page, int step) {
    const uint32_t colour = TestPresentationColour(page, step);
    const uint32_t seen = ScreenPixelOverTheHost();
    for (int shift = 0; shift < 32; shift += 8) {
      const int a = (seen >> shift) & 0xFF;
      const int b = (colour >> shift) & 0xFF;
      if (a < b - 2 || a > b + 2) return false;
    }
    return true;
  }

  // A click on the host window at its client point.
  void Click(int x, int y) {
    mw::POINT p = {x, y};
    mw::ClientToScreen(host_->window(), &p);
    EXPECT_EQ(host_->window(), mwhost_inject_mouse(mw::WM_MOUSEMOVE, p.x, p.y, 0));
    EXPECT_EQ(host_->window(), mwhost_click(p.x, p.y, 0));
  }

  // A board laid out over the application's window whose page plays the
  // room's position: the third page (2 from 0) at its third step. Null,
  // with the test failed, when it does not come there.
  std::unique_ptr<MivoModuleWeb> BoardPlayingTheRoomsPage(
      web_testing::FakeDocuments& documents) {
    auto module = std::make_unique<MivoModuleWeb>(77, web_testing::WebModel());
    module->SetScrollState(0, 0.5f, 3);
    module->SetDocument(documents.Make(4, url_));
    module->Layout(nullptr, app_);
    if (host_ == nullptr || !PlayerStarted(*module) ||
        !PumpUntil([&] { return Page("testState") == "2,2,3"; }, kStartMs)) {
      ADD_FAILURE() << "the board's page: " << Page("testState");
      return nullptr;
    }
    return module;
  }

  // The board's current page started its player within `wait_ms`: from
  // then on the page is idle enough to be asked.
  static bool PlayerStarted(MivoModuleWeb& module, int wait_ms = kStartMs) {
    return PumpUntil([&] { return module.GetWebRender()->bridge_started(); },
                     wait_ms);
  }

  // The test presentation with `extra` (markup, scripts) at the end of its
  // body, served at `path` of `server` as `reply` says; its address.
  static std::string ServeDeck(mivo_testing::TestHttpServer& server,
                               const std::string& path,
                               const std::string& extra,
                               mivo_testing::ScriptedReply reply = {}) {
    std::string html = mivo_testing::TestPresentationHtml();
    html.insert(html.rfind("</body>"), extra);
    reply.body = std::move(html) + reply.body;
    reply.contentType = "text/html; charset=utf-8";
    server.Script(path, reply);
    return server.Url(path);
  }

  // Requests for `path`.
  size_t Requests(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : server_.requests()) {
      if (request.path == path) ++count;
    }
    return count;
  }

  // A board laid out over the application's window whose presentation is
  // at `url` and whose room stands on the third page (2 from 0) at its
  // second step.
  std::unique_ptr<MivoModuleWeb> BoardOf(web_testing::FakeDocuments& documents,
                                         const std::string& url) {
    auto module = std::make_unique<MivoModuleWeb>(77, web_testing::WebModel());
    module->SetScrollState(0, 0.5f, 2);
    module->SetDocument(documents.Make(4, url));
    module->Layout(nullptr, app_);
    return module;
  }

  // The board plays the room's position (page 2 from 0, step 2 from 1):
  // the page is there, the screen shows it and the board reported it. The
  // page is asked only once its player started: a call to a page busy with
  // its start would wait on it, and cut it off.
  void ExpectTheRoomsPosition(MivoModuleWeb& module,
                              web_testing::WebRecorder& recorder,
                              int wait_ms) {
    ASSERT_TRUE(PlayerStarted(module, wait_ms)) << "the player did not start";
    ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "2,1,3"; },
                          kEventMs)) << Page("testState");
    EXPECT_TRUE(ShowsColour(2, 1));
    EXPECT_EQ(2, module.GetCurrentPage());
    EXPECT_EQ(2, module.GetReportedStep());
    EXPECT_TRUE(PumpUntil([&] {
      return !recorder.Only("OnViewWindowScroll").empty() &&
             recorder.Only("OnViewWindowScroll").back() ==
                 "OnViewWindowScroll(77 remote)";
    }, kEventMs));
  }

  // The browser that boards' tabs run in (they are made at the board's
  // zoom); 0 when none runs.
  static int BoardBrowserPid() {
    return MIVO::BROWSER::BrowserPidForTesting(MivoWebRender::kOpticalZoom);
  }

  static bool BrowserGone() {
    return PumpUntil([] { return BoardBrowserPid() == 0; },
                     kEventMs);
  }

  mivo_testing::TestHttpServer server_;
  mw::HWND app_ = nullptr;
  std::string url_;
  MivoWebHost* host_ = nullptr;
  int hosts_made_ = 0;
  std::vector<std::chrono::steady_clock::time_point> made_at_;
};

bool Has(const std::vector<std::string>& seen, const std::string& what) {
  return std::find(seen.begin(), seen.end(), what) != seen.end();
}

TEST_F(WebBoardBrowserTest, RendererDrivesThePresentation) {
  auto render = std::make_unique<MivoWebRender>(7);
  SignalLog log(render.get());
  ASSERT_NE(nullptr, render->CreateBrowser(app_, 20, 10, 320, 180));
  render->Show(url_);
  ASSERT_TRUE(PumpUntil([&] { return Has(log.seen, "step 0 false"); }, kStartMs));
  // Loaded once, initialised once, then its start reported.
  EXPECT_EQ((std::vector<std::string>{"ready", "page 0 false", "step 0 false"}),
            log.seen);
  EXPECT_EQ("[\"initPlatform(3)\"]", Page("testCalls"));
  EXPECT_EQ(1u, PageLoads());

  // Zoom 1000 over the stored rectangle; the page fills its viewport.
  render->SetViewTransform(1.0f, 0, 0);
  EXPECT_TRUE(ShowsColour(0, 0));

  EXPECT_EQ(0, render->GotoPage(2, true));
  ASSERT_TRUE(PumpUntil([&] { return Has(log.seen, "page 2 true"); }, kEventMs));
  EXPECT_EQ(0, render->NextStep(true));
  ASSERT_TRUE(PumpUntil([&] { return Has(log.seen, "step 1 true"); }, kEventMs));
  EXPECT_EQ(2, web_testing::Read(*render, &MivoWebRender::AskCurrentPage));
  EXPECT_EQ(1, web_testing::Read(*render, &MivoWebRender::AskCurrentStep));
  EXPECT_EQ(3, web_testing::ReadStepCount(*render, 2));
  EXPECT_EQ(mivo_testing::kTestPresentationWidth, web_testing::Read(*render, &MivoWebRender::AskPageWidth));
  EXPECT_EQ(mivo_testing::kTestPresentationHeight, web_testing::Read(*render, &MivoWebRender::AskPageHeight));
  EXPECT_TRUE(ShowsColour(2, 1));

  // A user's click on the element comes back as its name.
  Click(40, 20);
  ASSERT_TRUE(PumpUntil([&] { return Has(log.seen, "element page2-element"); },
                        kEventMs));
  EXPECT_EQ(0, render->TriggerElementsClick("page2-element"));
  EXPECT_TRUE(render->StopPlay());
  const std::string calls = Page("testCalls");
  EXPECT_NE(std::string::npos, calls.find("\"triggerElementsClick(page2-element)\""));
  EXPECT_NE(std::string::npos, calls.find("\"stopPlay()\""));

  // Numbers come back whole.
  ASSERT_TRUE(Tab()->CallFunction("testSetPageValue",
                                  {MIVO::BROWSER::ScriptArg::Int(40000)}, nullptr));
  EXPECT_EQ(40000, web_testing::Read(*render, &MivoWebRender::AskCurrentPage));
  EXPECT_EQ(1u, PageLoads());

  // The renderer's end closes its tab: the browser, left without tabs,
  // ends too.
  render.reset();
  host_ = nullptr;
  EXPECT_TRUE(BrowserGone());
}

// The host window's pixels and their size; empty when the read failed
// (the surface changed its size meanwhile).
std::vector<uint32_t> WindowPixels(mw::HWND window, int* width, int* height) {
  mwhost_read_surface(window, nullptr, 0, width, height, nullptr);
  std::vector<uint32_t> pixels(static_cast<size_t>(*width) * *height);
  if (pixels.empty() ||
      mwhost_read_surface(window, pixels.data(), pixels.size(), width, height,
                          nullptr) != 1) {
    return {};
  }
  return pixels;
}

// A page under the board's zoom that animates every frame reaches the
// window from the browser's own frames, at the window's full size, as a
// page at zoom 100 does; each change captured with a screenshot instead
// gets a few frames a second to the window. The frames are as sharp as a
// capture of the same still page, and clicks land at their CSS point.
TEST_F(WebBoardBrowserTest, APageUnderTheBoardsZoomPlaysFromTheBrowsersFrames) {
  mivo_testing::ScriptedReply page;
  page.contentType = "text/html; charset=utf-8";
  page.body = R"HTML(<!doctype html>
    <body style="margin:0;background:#fff;font:3px serif">
    <div id="spin" style="position:absolute;left:0;top:12px;width:4px;height:4px"></div>
    <div id="mark" style="position:absolute;left:20px;top:8px;width:10px;height:6px;background:#2040c0;border:0.3px solid #000;border-radius:2px"></div>
    <p style="margin:0">Hamburgefonstiv 0123456789</p>
    <script>
    var seen = [];
    addEventListener("click", function (e) { seen.push(e.clientX + "," + e.clientY); });
    var n = 0;
    var spinning = true;
    (function tick() {
      document.getElementById("spin").style.background = (++n % 2) ? "#f00" : "#00f";
      if (spinning) requestAnimationFrame(tick);
    })();
    function stop() { spinning = false; document.getElementById("spin").remove(); }
    // The renderer loads again a page on which no player starts: this one
    // takes the player's start as a presentation does, so it stays.
    function initPlatform() {}
    function log() { return seen.join("|"); }
    function state() { return innerWidth + "x" + innerHeight + "@" + devicePixelRatio; }
    </script></body>)HTML";
  server_.Script("/moving", page);
  auto render = std::make_unique<MivoWebRender>(7);
  ASSERT_NE(nullptr, render->CreateBrowser(app_, 20, 10, 320, 180));
  render->Show(server_.Url("/moving"));
  render->SetViewTransform(1.0f, 0, 0);
  ASSERT_NE(nullptr, host_);
  MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
  ASSERT_TRUE(PumpUntil([&] { return Page("state") == "32x18@10"; }, kStartMs))
      << Page("state");

  // Dozens of frames of the moving page, none of them captured.
  mivobrowser_testing::ExpectOwnFramesAtSize(tab, 40, 320, 180);

  // Window point (240, 100) is CSS point (24, 10).
  Click(240, 100);
  ASSERT_TRUE(PumpUntil([&] { return !Page("log").empty(); }, kEventMs));
  EXPECT_EQ("24,10", Page("log"));

  // Still: the frame in the window against a capture of the same page.
  ASSERT_TRUE(Tab()->CallFunction("stop", {}, nullptr));
  const uint32_t mark = 0xFF2040C0u;
  std::vector<uint32_t> framed;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(PumpUntil([&] {
    framed = WindowPixels(host_->window(), &width, &height);
    // The mark's middle, and where the moving square was: white.
    return framed.size() == 320u * 180u && framed[110 * 320 + 250] == mark &&
           framed[140 * 320 + 20] == 0xFFFFFFFFu;
  }, kEventMs));
  // A capture at zoom 1000 on a machine busy with the whole run can miss
  // its own bound: it is taken again, as ShowsColour does.
  ASSERT_TRUE(PumpUntil([&] { return tab->CaptureNow(); }, kEventMs));
  std::vector<uint32_t> captured = WindowPixels(host_->window(), &width, &height);
  ASSERT_EQ(framed.size(), captured.size());
  size_t differing = 0;
  size_t inked = 0;  // pixels neither white nor the mark: text and edges
  for (size_t i = 0; i < framed.size(); ++i) {
    if (framed[i] != captured[i]) ++differing;
    if (captured[i] != 0xFFFFFFFFu && captured[i] != mark) ++inked;
  }
  EXPECT_EQ(0u, differing) << "of " << framed.size();
  EXPECT_GT(inked, 500u);  // the text is there, at full resolution

  render.reset();
  host_ = nullptr;
  EXPECT_TRUE(BrowserGone());
}

TEST_F(WebBoardBrowserTest, BoardReachesTheRoomsTargetAndFollowsLocalSteps) {
  web_testing::WebRecorder recorder;
  web_testing::FakeDocuments documents;
  auto module = std::make_unique<MivoModuleWeb>(77, web_testing::WebModel());
  // The room's state: the third page (2 from 0) at its third step, and
  // an element to click there.
  module->SetScrollState(0, 0.5f, 3);
  module->SetH5Extra("page2-element");
  module->SetDocument(documents.Make(4, url_));
  module->Layout(nullptr, app_);
  ASSERT_NE(nullptr, host_);

  const std::string reached =
      "[\"initPlatform(3)\",\"pageWidth()\",\"gotoPage(2,false)\","
      "\"nextStep(false)\",\"nextStep(false)\","
      "\"triggerElementsClick(page2-element)\"]";
  ASSERT_TRUE(PumpUntil([&] { return Page("testCalls") == reached; }, kStartMs))
      << Page("testCalls");
  EXPECT_EQ("2,2,3", Page("testState"));
  EXPECT_EQ(3, module->GetReportedStep());
  // Every confirmation of the board's page was reported, none as local:
  // the start's step, page 2, steps 1 and 2. The start's page was not the
  // target and confirmed nothing.
  ASSERT_TRUE(PumpUntil([&] {
    return recorder.Only("OnViewWindowScroll").size() == 4;
  }, kEventMs));
  EXPECT_EQ(std::vector<std::string>(4, "OnViewWindowScroll(77 remote)"),
            recorder.Only("OnViewWindowScroll"));
  EXPECT_TRUE(ShowsColour(2, 2));

  // Local requests.
  recorder.calls.clear();
  module->FlipToPage(1);
  ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "1,0,3"; }, kEventMs));
  module->NextStep();
  ASSERT_TRUE(PumpUntil([&] { return module->GetReportedStep() == 2; }, kEventMs));
  EXPECT_EQ(2, module->GetCurrentStep());
  // The step count is asked by the first read and given by a later one.
  EXPECT_TRUE(PumpUntil([&] { return module->GetStepCount() == 4; },
                        kEventMs));
  EXPECT_TRUE(ShowsColour(1, 1));
  // The page's confirmations of the flip and of the step, nothing before.
  ASSERT_TRUE(PumpUntil([&] {
    return recorder.Only("OnViewWindowScroll").size() == 2;
  }, kEventMs));
  EXPECT_EQ(std::vector<std::string>(2, "OnViewWindowScroll(77 local)"),
            recorder.Only("OnViewWindowScroll"));

  // A click on the page's element becomes the whiteboard's H5 extra.
  Click(40, 20);
  ASSERT_TRUE(PumpUntil([&] {
    return !recorder.Only("OnViewH5ExtraChanged").empty();
  }, kEventMs));
  EXPECT_EQ(std::vector<std::string>{"OnViewH5ExtraChanged(77 page1-element)"},
            recorder.Only("OnViewH5ExtraChanged"));
  EXPECT_EQ(1u, PageLoads());

  module.reset();
  host_ = nullptr;
  EXPECT_TRUE(BrowserGone());
}

// A board shown over another window, over a new window after its window
// went, after its page's process was killed and after its browser was
// killed gets a new tab there, which plays
// the presentation at the room's position; the board's end stays quick.
TEST_F(WebBoardBrowserTest, ANewTabPlaysAtTheRoomsPositionUnderItsWindow) {
  web_testing::WebRecorder recorder;
  web_testing::FakeDocuments documents;
  std::unique_ptr<MivoModuleWeb> module = BoardPlayingTheRoomsPage(documents);
  ASSERT_NE(nullptr, module);

  mw::HWND other = mivowin_testing::CreateTestWindow(
      nullptr, nullptr, mw::WS_POPUP | mw::WS_VISIBLE);
  ASSERT_NE(nullptr, other);
  mw::MoveWindow(other, 50, 40, 400, 300, mw::FALSE);
  int killed = 0;
  const struct {
    const char* name;
    std::function<mw::HWND()> change;  // the window to lay out over
  } cases[] = {
      {"another window", [&] { return other; }},
      {"a new window after its window went",
       [&] {
         mw::DestroyWindow(other);
         return app_;
       }},
      {"its page's process killed",
       [&] {
         const int browser = BoardBrowserPid();
         for (int renderer : mivobrowser_testing::RendererPids(browser)) {
           kill(renderer, SIGKILL);
         }
         MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
         EXPECT_TRUE(PumpUntil([&] { return tab->failed(); }, kEventMs));
         EXPECT_EQ("(failed)", Page("testState"));
         EXPECT_EQ(browser, BoardBrowserPid());
         return app_;
       }},
      {"the browser killed",
       [&] {
         killed = BoardBrowserPid();
         if (killed > 0) kill(killed, SIGKILL);
         MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
         EXPECT_TRUE(PumpUntil([&] { return tab->failed(); }, kEventMs));
         // Page and step calls fail now; the board stays on its target.
         EXPECT_EQ("(failed)", Page("testState"));
         return app_;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int made = hosts_made_;
    const size_t loads = PageLoads();
    const mw::HWND parent = c.change();
    module->Layout(nullptr, parent);
    ASSERT_EQ(made + 1, hosts_made_) << "no new tab";
    EXPECT_EQ(parent, mw::GetParent(host_->window()));
    EXPECT_TRUE(mw::IsWindowVisible(host_->window()));
    // Killing every renderer kills the browser's spare one too, which the
    // browser may give the new page before it has seen it go: that tab
    // fails as well and the next layout replaces it, as for any crash.
    size_t extra_loads = 0;
    for (int relayout = 0; relayout < 4; ++relayout) {
      MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
      ASSERT_TRUE(PumpUntil([&] {
        return Page("testState") == "2,2,3" || tab->failed();
      }, kStartMs)) << Page("testState");
      if (!tab->failed()) break;
      module->Layout(nullptr, parent);
      ++extra_loads;
    }
    ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "2,2,3"; },
                          kStartMs)) << Page("testState");
    EXPECT_EQ(3, module->GetReportedStep());
    EXPECT_EQ(2, module->GetCurrentPage());
    EXPECT_TRUE(ShowsColour(2, 2));
    EXPECT_LE(loads + 1, PageLoads());
    EXPECT_GE(loads + 1 + extra_loads, PageLoads());
  }
  EXPECT_NE(killed, BoardBrowserPid());

  // Far above the few milliseconds it takes on an idle machine: only a
  // wait for the browser could take longer.
  const auto start = std::chrono::steady_clock::now();
  module.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  host_ = nullptr;
  EXPECT_TRUE(BrowserGone());
}

// One board in two views over the application's window: the view that
// goes leaves it playing at the room's position under the other; the last
// view to go stops its play.
TEST_F(WebBoardBrowserTest, AViewGoingLeavesThePresentationToTheOther) {
  web_testing::WebRecorder recorder;
  web_testing::FakeDocuments documents;
  auto board = std::make_shared<MivoModuleWeb>(77, web_testing::WebModel());
  board->SetScrollState(0, 0.5f, 3);
  board->SetDocument(documents.Make(4, url_));
  auto staying = std::make_shared<MivoViewWindow>();
  auto going = std::make_shared<MivoViewWindow>();
  ASSERT_TRUE(staying->Create(app_));
  ASSERT_TRUE(going->Create(app_));
  staying->SetModule(board);
  going->SetModule(board);
  ASSERT_NE(nullptr, host_);
  ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "2,2,3"; },
                        kStartMs)) << Page("testState");

  going.reset();
  EXPECT_TRUE(mw::IsWindowVisible(host_->window()));
  EXPECT_EQ(app_, mw::GetParent(host_->window()));
  EXPECT_EQ(std::string::npos, Page("testCalls").find("stopPlay"));
  EXPECT_EQ("2,2,3", Page("testState"));
  EXPECT_TRUE(ShowsColour(2, 2));

  staying.reset();
  EXPECT_FALSE(mw::IsWindowVisible(host_->window()));
  EXPECT_NE(std::string::npos, Page("testCalls").find("stopPlay"));
  EXPECT_EQ(1u, PageLoads());
  board.reset();
  host_ = nullptr;
  EXPECT_TRUE(BrowserGone());
}

// The application's window hidden (as a minimise does) while the room
// moves, or while the board is first shown: once the window is shown again
// the screen shows the room's position, and nothing was captured for the
// window meanwhile. At the board's zoom, and at zoom 100 (a page wider than
// its window).
TEST_F(WebBoardBrowserTest, TheApplicationsWindowShownAgainShowsTheRoomsPosition) {
  const struct {
    const char* name;
    int app_width;
    int app_height;
    bool shown_first_while_hidden;
  } cases[] = {
      {"the room moves", 400, 300, false},
      {"the room moves, a page wider than the view", 300, 200, false},
      {"the board first shown while hidden", 400, 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mw::MoveWindow(app_, 0, 0, c.app_width, c.app_height, mw::FALSE);
    mw::ShowWindow(app_, mw::SW_SHOW);
    web_testing::WebRecorder recorder;
    web_testing::FakeDocuments documents;
    auto board = std::make_shared<MivoModuleWeb>(77, web_testing::WebModel());
    board->SetDocument(documents.Make(4, url_));
    auto view = std::make_shared<MivoViewWindow>();
    ASSERT_TRUE(view->Create(app_));
    uint64_t captures = 0;
    if (c.shown_first_while_hidden) {
      // The room is on page 2 at its second step.
      board->SetScrollState(0, 0.5f, 2);
      mw::ShowWindow(app_, mw::SW_HIDE);
      view->SetModule(board);
      ASSERT_NE(nullptr, host_);
    } else {
      view->SetModule(board);
      ASSERT_NE(nullptr, host_);
      ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "0,0,3"; },
                            kStartMs)) << Page("testState");
      ASSERT_TRUE(ScreenShowsColour(0, 0));
      mw::ShowWindow(app_, mw::SW_HIDE);
      MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
      captures = tab->Stats().frame_captures;
      board->Scroll(0, 0.5f, 2, false);
    }
    MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
    ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "2,1,3"; },
                          kStartMs)) << Page("testState");
    // Nothing was captured for the hidden window while the page changed. No
    // frame is awaited here: when the capture out at the hide is what finds
    // the window out of view, the frames stop before the change sends one.
    EXPECT_EQ(MivoWebRender::kOpticalZoom, tab->optical_zoom());
    EXPECT_EQ(captures, tab->Stats().frame_captures);

    mw::ShowWindow(app_, mw::SW_SHOW);
    EXPECT_TRUE(ScreenShowsColour(2, 1));

    view.reset();
    board.reset();
    host_ = nullptr;
  }
}

TEST_F(WebBoardBrowserTest, QuickRoomChangesEndOnTheRoomsLastPosition) {
  web_testing::WebRecorder recorder;
  web_testing::FakeDocuments documents;
  auto module = std::make_unique<MivoModuleWeb>(77, web_testing::WebModel());
  module->SetDocument(documents.Make(4, url_));
  module->Layout(nullptr, app_);
  ASSERT_NE(nullptr, host_);
  // Loaded, and its start confirmed: page 0, reported once (its step 0,
  // told after it, is the same position).
  ASSERT_TRUE(PumpUntil([&] {
    return recorder.Only("OnViewWindowScroll").size() == 1;
  }, kStartMs));
  // The start's step report, right behind the page's, lands first.
  PumpUntil([] { return false; }, 500);
  ASSERT_EQ(1u, recorder.Only("OnViewWindowScroll").size());

  // The room's page 2 and then its page 1 at the second step, before the
  // page confirms the first: the board goes to page 2, then to page 1,
  // and steps once from page 1's confirmation only.
  module->Scroll(0, 0.5f, 1, false);
  module->Scroll(0, 0.25f, 2, false);
  // The board goes from what the page confirmed and what it asked of it;
  // it does not ask the page where it stands.
  const std::string reached =
      "[\"initPlatform(3)\",\"pageWidth()\",\"gotoPage(2,false)\","
      "\"gotoPage(1,false)\",\"nextStep(false)\"]";
  // Reported: page 1 and its step 1; page 2 was left before it was
  // confirmed.
  ASSERT_TRUE(PumpUntil([&] {
    return recorder.Only("OnViewWindowScroll").size() >= 3;
  }, kEventMs));
  EXPECT_EQ(reached, Page("testCalls"));
  EXPECT_EQ(3u, recorder.Only("OnViewWindowScroll").size());
  EXPECT_EQ("1,1,3", Page("testState"));
  EXPECT_EQ(1, module->GetCurrentPage());
  EXPECT_EQ(2, module->GetReportedStep());
  EXPECT_TRUE(ShowsColour(1, 1));

  module.reset();
  host_ = nullptr;
  EXPECT_TRUE(BrowserGone());
}

// A slow deck: each player call answers in 1.8 s, just under the call's
// limit. Whatever the room's moves ask of it, no turn of the UI thread (the
// test's, here; the controller's read of the board for its report is a
// turn of its own, as in the library) waits on the page: the longest turn
// stays well below one call. The board ends on the room's last position,
// shown and reported. The control row's deck answers at once.
TEST_F(WebBoardBrowserTest, ASlowDeckHoldsNoTurnOfTheUiThread) {
  const struct {
    const char* name;
    int call_ms;
  } cases[] = {{"player calls of 1.8 s", 1800}, {"control", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = mivo_testing::TestPresentationHtml();
    const size_t end = html.rfind("</body>");
    ASSERT_NE(std::string::npos, end);
    mivo_testing::ScriptedReply slow;
    slow.body = html.substr(0, end) +
                "<script>\n"
                "['gotoPage', 'nextStep', 'previousStep', 'currentPage',\n"
                " 'currentStep', 'getPageStepCount', 'triggerElementsClick',\n"
                " 'pageWidth', 'pageHeight'].forEach(function (name) {\n"
                "  var call = window[name];\n"
                "  window[name] = function () {\n"
                "    var end = Date.now() + " +
                std::to_string(c.call_ms) + ";\n"
                "    while (Date.now() < end) {}\n"
                "    return call.apply(null, arguments);\n"
                "  };\n"
                "});\n"
                "</script>\n" + html.substr(end);
    slow.contentType = "text/html; charset=utf-8";
    server_.Script("/presentation", slow);

    web_testing::WebRecorder recorder;
    web_testing::FakeDocuments documents;
    auto module = std::make_unique<MivoModuleWeb>(77, web_testing::WebModel());
    module->SetDocument(documents.Make(4, url_));
    // The longest turn of the UI thread, by the clock.
    double longest_ms = 0;
    size_t reports = 0;
    auto timed = [&](const std::function<void()>& work) {
      const auto before = std::chrono::steady_clock::now();
      work();
      longest_ms = std::max(
          longest_ms, std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - before)
                          .count());
    };
    auto turn = [&](const std::function<void()>& work) {
      timed(work);
      // The controller reads the board for its report in a turn of its own.
      const size_t now = recorder.Only("OnViewWindowScroll").size();
      if (now != reports) {
        reports = now;
        timed([&] {
          module->GetReportedPage();
          module->GetReportedStep();
          module->GetCurrentStep();
          module->GetStepCount();
        });
      }
    };
    auto pump_until = [&](const std::function<bool()>& done, int timeout_ms) {
      const auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(timeout_ms);
      for (;;) {
        mw::MSG msg;
        while (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
          turn([&] { mw::DispatchMessageW(&msg); });
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        mw::MsgWaitForEvent(nullptr, 5);
      }
    };
    turn([&] { module->Layout(nullptr, app_); });
    ASSERT_NE(nullptr, host_);
    // Loaded, and its start confirmed: page 0 (its step 0 is no news).
    ASSERT_TRUE(pump_until([&] {
      return recorder.Only("OnViewWindowScroll").size() >= 1;
    }, kStartMs));

    struct Move {
      int page;  // from 0
      int step;  // from 1
    };
    const Move moves[] = {{2, 3}, {3, 2}, {1, 2}};
    for (const Move& move : moves) {
      turn([&] {
        module->Scroll(0, static_cast<float>(move.page) / 4, move.step, false);
      });
      pump_until([] { return false; }, 1000);
    }
    const Move& last = moves[2];
    const std::string state =
        std::to_string(last.page) + "," + std::to_string(last.step - 1) + ",3";
    // The test's own reads of the page wait on it, outside the turns.
    EXPECT_TRUE(pump_until([&] {
      return module->GetReportedStep() == last.step &&
             module->GetCurrentPage() == last.page &&
             Page("testState") == state;
    }, kEventMs)) << Page("testState");
    EXPECT_TRUE(ShowsColour(last.page, last.step - 1));
    EXPECT_LT(longest_ms, c.call_ms > 0 ? c.call_ms / 2.0 : 1000.0);

    module.reset();
    host_ = nullptr;
    EXPECT_TRUE(BrowserGone());
  }
}

// Every process of the board's browser stopped (SIGSTOP) for a few seconds
// and for a minute while the room moves six times: the UI thread (the
// test's, here) never waits on the page, and once a call went unanswered no
// retry goes to it; the board keeps the room's last
// position and, once the browser runs again, shows it and reports each
// confirmation on the way there. How soon is the recovery benchmark's
// figure; here a busy machine is given all the time it takes.
TEST_F(WebBoardBrowserTest, AStoppedBrowserHoldsNoTurnOfTheUiThreadAndTheBoardFollowsOnItsReturn) {
  web_testing::WebRecorder recorder;
  web_testing::FakeDocuments documents;
  std::unique_ptr<MivoModuleWeb> module = BoardPlayingTheRoomsPage(documents);
  ASSERT_NE(nullptr, module);
  MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
  ASSERT_NE(nullptr, tab);
  struct Move {
    int page;  // from 0
    int step;  // from 1
  };
  const struct {
    int stopped_ms;
    Move moves[6];  // the last is where the room ends
  } cases[] = {
      {5000, {{1, 2}, {3, 1}, {0, 3}, {2, 1}, {3, 2}, {1, 3}}},
      {60000, {{2, 1}, {0, 2}, {3, 2}, {1, 1}, {0, 3}, {2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stopped for " + std::to_string(c.stopped_ms) + " ms");
    const int browser = BoardBrowserPid();
    ASSERT_GT(browser, 0);
    std::vector<int> processes = mivobrowser_testing::DescendantPids(browser);
    processes.insert(processes.begin(), browser);
    const MIVO::BROWSER::BrowserTabStats before = tab->Stats();
    for (int pid : processes) kill(pid, SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    // The moves come in the first part of the stop; in the rest the board's
    // retries run, and their waits grow.
    for (const Move& move : c.moves) {
      module->Scroll(0, static_cast<float>(move.page) / 4, move.step, false);
      PumpUntil([] { return false; }, c.stopped_ms / 16);
    }
    PumpUntil([&] {
      return std::chrono::steady_clock::now() - stopped >=
             std::chrono::milliseconds(c.stopped_ms);
    }, c.stopped_ms);
    const MIVO::BROWSER::BrowserTabStats during = tab->Stats();
    const size_t reports = recorder.Only("OnViewWindowScroll").size();
    for (auto pid = processes.rbegin(); pid != processes.rend(); ++pid) {
      kill(*pid, SIGCONT);
    }

    // Nothing waited on the page; the calls that went before the first
    // one's limit passed went unanswered, none after it (at most one per
    // move: the retries meanwhile find the page unanswered).
    EXPECT_EQ(before.call_wait_ms, during.call_wait_ms);
    EXPECT_GE(during.calls_unanswered - before.calls_unanswered, 1u);
    EXPECT_LE(during.calls_unanswered - before.calls_unanswered,
              std::size(c.moves));
    // The room's last position: its page shown, and reported once confirmed
    // with each step on the way (one report each).
    const Move& target = c.moves[5];
    EXPECT_TRUE(PumpUntil([&] {
      return ScreenIsColour(target.page, target.step - 1) &&
             recorder.Only("OnViewWindowScroll").size() >=
                 reports + static_cast<size_t>(target.step);
    }, kEventMs)) << Page("testState") << ", "
              << recorder.Only("OnViewWindowScroll").size() - reports
              << " reports";
    EXPECT_EQ(std::to_string(target.page) + "," +
                  std::to_string(target.step - 1) + ",3",
              Page("testState"));
    EXPECT_EQ(target.page, module->GetCurrentPage());
    EXPECT_EQ(target.step, module->GetReportedStep());
    const std::vector<std::string> all = recorder.Only("OnViewWindowScroll");
    EXPECT_EQ(std::vector<std::string>(all.size() - reports,
                                       "OnViewWindowScroll(77 remote)"),
              std::vector<std::string>(all.begin() + reports, all.end()));
  }

  module.reset();
  host_ = nullptr;
  EXPECT_TRUE(BrowserGone());
}

// The presentation's server behind a network link of its own (a veth pair
// holding the server's address), which the tests take away and give back
// as the network of a participant drops and returns: the link goes down
// and loses the address, so that nothing reaches the server and the
// network monitor sees no network.
class OutageLink {
 protected:
  static constexpr char kAddress[] = "192.0.2.1";
  static constexpr char kCidr[] = "192.0.2.1/24";

  OutageLink() {
    link_made_ = veth_.Create() && veth_.AddAddress(kCidr) && veth_.SetUp();
  }
  bool NetworkDown() { return veth_.SetDown() && veth_.RemoveAddresses(); }
  bool NetworkUp() { return veth_.SetUp() && veth_.AddAddress(kCidr); }

  mivo::testing::VethPair veth_{"mivo-out0", "mivo-out1"};
  bool link_made_ = false;
};

class WebBoardOutageTest : public OutageLink, public WebBoardBrowserTest {
 protected:
  WebBoardOutageTest() : WebBoardBrowserTest(kAddress) {}

  void SetUp() override {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(link_made_);
    WebBoardBrowserTest::SetUp();
  }
  void TearDown() override {
    WebBoardBrowserTest::TearDown();
    MivoLoadRetry::SetWaitsForTesting(0, 0);
  }

  // Lets the outage last `ms` while the board goes on.
  static void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }
};

// A presentation opened while the network is down reaches the room's
// position once the network is back, the room moving meanwhile: after a
// short outage, in which it was tried again a few times at growing waits;
// and after an outage of minutes, whose wait grew long (made longer here
// than this test waits for anything): the network's return is enough.
TEST_F(WebBoardOutageTest, APresentationOpenedDuringAnOutageLoadsOnceTheNetworkIsBack) {
  const struct {
    const char* name;
    int64_t wait_ms;  // first and longest; 0: the board's own
    int outage_ms;    // from the first failure on
  } cases[] = {
      {"back after 10 s", 0, 10000},
      {"back after minutes", 10 * 60 * 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MivoLoadRetry::SetWaitsForTesting(c.wait_ms, c.wait_ms);
    web_testing::WebRecorder recorder;
    web_testing::FakeDocuments documents;
    const size_t loads = PageLoads();
    ASSERT_TRUE(NetworkDown());
    // The room opens the presentation at its first page.
    auto module = std::make_unique<MivoModuleWeb>(77, web_testing::WebModel());
    module->SetScrollState(0, 0, 1);
    module->SetDocument(documents.Make(4, url_));
    module->Layout(nullptr, app_);
    ASSERT_NE(nullptr, host_);
    const MivoLoadRetry& retry = module->GetWebRender()->load_retry();
    ASSERT_TRUE(PumpUntil([&] { return retry.waiting(); }, kStartMs));
    PumpFor(c.outage_ms);
    EXPECT_EQ(loads, PageLoads());
    EXPECT_EQ("(failed)", Page("testState"));
    if (c.wait_ms == 0) {
      // Tried again meanwhile, at waits that grew: not in a loop.
      EXPECT_GE(retry.failures(), 2);
      EXPECT_LE(retry.failures(), 5);
      EXPECT_GT(retry.wait_ms(), MivoLoadRetry::kFirstWaitMs);
    }

    ASSERT_TRUE(NetworkUp());
    // The room moves to page 3 (2 from 0) step 2.
    module->Scroll(0, 0.5f, 2, false);
    ASSERT_TRUE(PlayerStarted(*module));
    ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "2,1,3"; },
                          kStartMs)) << Page("testState");
    EXPECT_TRUE(ShowsColour(2, 1));
    EXPECT_EQ(2, module->GetCurrentPage());
    EXPECT_EQ(2, module->GetReportedStep());
    EXPECT_FALSE(retry.waiting());
    EXPECT_EQ(loads + 1, PageLoads());
    // The page's confirmations of the room's page and step were reported.
    ASSERT_TRUE(PumpUntil([&] {
      return !recorder.Only("OnViewWindowScroll").empty();
    }, kEventMs));
    EXPECT_EQ("OnViewWindowScroll(77 remote)",
              recorder.Only("OnViewWindowScroll").back());

    module.reset();
    host_ = nullptr;
  }
}

// What the presentation's address first answers, before its server (or
// the proxy in front of it, or the participant's network) lets it through:
// a page that is not the presentation, whatever its status, is a failed
// load (once its player is still missing at the start bound) like an
// error without a body, which the browser shows as its own error page. Once the server is fixed the board loads the presentation by
// itself, with nothing done by the application, and shows and reports the
// room's position (page 3, step 2) within a few seconds.
TEST_F(WebBoardBrowserTest, APresentationWhoseAddressFirstAnswersAnotherPageLoadsOnceFixed) {
  // A page without a player is a failed load once the way to the player's
  // start passed its bound: shorter than the board's own 30 s, for a
  // shorter test.
  MivoWebRender::SetStartBoundForTesting(5000);
  const struct {
    const char* name;
    int status;
    const char* body;
  } cases[] = {
      {"500 with a page", 500,
       "<!doctype html><title>Internal Server Error</title>"
       "<h1>Something went wrong</h1><p>Please try again later.</p>"},
      {"502 with a proxy's page", 502,
       "<html><head><title>502 Bad Gateway</title></head><body>"
       "<center><h1>502 Bad Gateway</h1></center><hr><center>proxy</center>"
       "</body></html>"},
      {"404 with a page", 404,
       "<!doctype html><title>Not Found</title><h1>Not Found</h1>"
       "<p>The requested URL was not found on this server.</p>"},
      {"a captive portal's 200 page", 200,
       "<!doctype html><title>Sign in to the network</title>"
       "<form><input name=room><button>Connect</button></form>"},
      {"503 without a body", 503, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mivo_testing::ScriptedReply broken;
    broken.status = c.status;
    broken.body = c.body;
    broken.contentType = "text/html; charset=utf-8";
    server_.Script("/presentation", broken);
    web_testing::WebRecorder recorder;
    web_testing::FakeDocuments documents;
    const size_t loads = PageLoads();
    auto module = std::make_unique<MivoModuleWeb>(77, web_testing::WebModel());
    module->SetScrollState(0, 0, 1);
    module->SetDocument(documents.Make(4, url_));
    module->Layout(nullptr, app_);
    ASSERT_NE(nullptr, host_);
    // The broken answer came, and the board does not play it.
    ASSERT_TRUE(PumpUntil([&] { return PageLoads() > loads; }, kStartMs));
    EXPECT_EQ("(failed)", Page("testState"));
    EXPECT_FALSE(module->GetWebRender()->bridge_started());

    // Fixed; the room moves to page 3 (2 from 0), step 2.
    mivo_testing::ServeTestPresentation(server_);
    module->Scroll(0, 0.5f, 2, false);
    // Far above the wait then due (a second or two) and a load, for a busy
    // machine; far below forever.
    ASSERT_TRUE(PlayerStarted(*module));
    ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "2,1,3"; },
                          kStartMs)) << Page("testState");
    EXPECT_TRUE(ShowsColour(2, 1));
    EXPECT_EQ(2, module->GetCurrentPage());
    EXPECT_EQ(2, module->GetReportedStep());
    EXPECT_FALSE(module->GetWebRender()->load_retry().waiting());
    ASSERT_TRUE(PumpUntil([&] {
      return !recorder.Only("OnViewWindowScroll").empty() &&
             recorder.Only("OnViewWindowScroll").back() ==
                 "OnViewWindowScroll(77 remote)";
    }, kEventMs));

    module.reset();
    host_ = nullptr;
  }
}

// The first request for the presentation is taken and held (a hung back
// end behind a keep-alive proxy), later ones are answered at once: the
// navigation that never ends is given up after its bound and the address
// loaded again, so the board reaches the room's position within the bound
// and a few seconds, not when the held answer comes two minutes later.
TEST_F(WebBoardBrowserTest, AFirstRequestThatIsNeverAnsweredIsMadeAgainAfterTheBound) {
  // Shorter than the board's own 30 s, for a shorter test.
  constexpr int kBoundMs = 5000;
  MivoWebRender::SetStartBoundForTesting(kBoundMs);
  mivo_testing::ScriptedReply answered;
  answered.body = mivo_testing::TestPresentationHtml();
  answered.contentType = "text/html; charset=utf-8";
  mivo_testing::ScriptedReply held = answered;
  held.delayMs = 2 * 60 * 1000;
  server_.Script("/presentation", {held, answered});
  web_testing::WebRecorder recorder;
  web_testing::FakeDocuments documents;
  auto module = std::make_unique<MivoModuleWeb>(77, web_testing::WebModel());
  module->SetScrollState(0, 0.5f, 2);
  module->SetDocument(documents.Make(4, url_));
  module->Layout(nullptr, app_);
  ASSERT_NE(nullptr, host_);
  ASSERT_TRUE(PumpUntil([&] { return PageLoads() == 1; }, kStartMs));
  // The bound, the first wait of a failed load (1 s) and a load, with room
  // for a busy machine.
  ASSERT_TRUE(PlayerStarted(*module, kBoundMs + kStartMs));
  ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "2,1,3"; },
                        kStartMs)) << Page("testState");
  EXPECT_TRUE(ShowsColour(2, 1));
  EXPECT_EQ(2, module->GetCurrentPage());
  EXPECT_EQ(2, module->GetReportedStep());
  EXPECT_EQ(2u, PageLoads());
  ASSERT_TRUE(PumpUntil([&] {
    return !recorder.Only("OnViewWindowScroll").empty() &&
           recorder.Only("OnViewWindowScroll").back() ==
               "OnViewWindowScroll(77 remote)";
  }, kEventMs));

  module.reset();
  host_ = nullptr;
}

// A presentation that plays when the network drops goes on playing: the
// room's moves reach it during the outage and after it, and nothing loads
// it again.
TEST_F(WebBoardOutageTest, APresentationPlayingWhenTheNetworkDropsIsUnchanged) {
  web_testing::WebRecorder recorder;
  web_testing::FakeDocuments documents;
  auto module = std::make_unique<MivoModuleWeb>(77, web_testing::WebModel());
  SignalLog log(module->GetWebRender().get());
  module->SetScrollState(0, 0.25f, 2);
  module->SetDocument(documents.Make(4, url_));
  module->Layout(nullptr, app_);
  ASSERT_NE(nullptr, host_);
  ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "1,1,3"; },
                        kStartMs)) << Page("testState");

  ASSERT_TRUE(NetworkDown());
  module->Scroll(0, 0.5f, 2, false);
  ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "2,1,3"; },
                        kEventMs)) << Page("testState");
  EXPECT_TRUE(ShowsColour(2, 1));

  ASSERT_TRUE(NetworkUp());
  module->Scroll(0, 0.75f, 1, false);
  ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "3,0,3"; },
                        kEventMs)) << Page("testState");
  EXPECT_TRUE(ShowsColour(3, 0));
  EXPECT_EQ(1u, PageLoads());
  EXPECT_EQ(1, std::count(log.seen.begin(), log.seen.end(), "ready"));
  EXPECT_FALSE(module->GetWebRender()->load_retry().waiting());
  EXPECT_EQ(0, module->GetWebRender()->load_retry().failures());

  module.reset();
  host_ = nullptr;
}

// A page that dies as each new tab starts it: the board makes
// a tab again by itself after each loss, one at a time, each after twice
// the wait of the one before; once a page plays again the board follows the
// room there, in the same browser, which holds no page of the lost tabs.
TEST_F(WebBoardBrowserTest, APageDyingAtEachStartIsMadeAgainLaterEachTime) {
  web_testing::WebRecorder recorder;
  web_testing::FakeDocuments documents;
  std::unique_ptr<MivoModuleWeb> module = BoardPlayingTheRoomsPage(documents);
  ASSERT_NE(nullptr, module);
  const int browser = BoardBrowserPid();
  ASSERT_NE(0, browser);
  // The browser's pages besides the board's own (it keeps a blank one).
  const int pages = MivoBrowserTabForTesting(host_)->PageTargetCountForTesting();
  ASSERT_GT(pages, 0);

  constexpr int kLosses = 5;
  for (int loss = 0; loss < kLosses; ++loss) {
    SCOPED_TRACE(loss);
    const int made = hosts_made_;
    MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
    // The tab is attached, or failed by itself (the browser gave it a
    // spare renderer killed with the page's last time): its page dies
    // before it reaches the board's position, as a page that crashes at
    // its start does.
    std::string error;
    ASSERT_TRUE(tab->WaitUntilAttached(kStartMs, &error) || tab->failed())
        << error;
    // Its renderers are killed until the tab fails: one the browser starts
    // meanwhile would serve the page again.
    ASSERT_TRUE(PumpUntil([&] {
      for (int renderer : mivobrowser_testing::RendererPids(browser)) {
        kill(renderer, SIGKILL);
      }
      return tab->failed();
    }, kStartMs)) << "the tab did not fail";
    ASSERT_TRUE(PumpUntil([&] { return hosts_made_ > made; }, kStartMs))
        << "no new tab";
    EXPECT_EQ(made + 1, hosts_made_);
  }
  // The tab after each loss came no sooner than the wait of that loss: the
  // first wait, doubled with each loss that came soon after its tab was
  // made. A tab is lost after it was made, so the tabs lie that far apart
  // at least.
  ASSERT_EQ(static_cast<size_t>(kLosses + 1), made_at_.size());
  for (int loss = 0; loss < kLosses; ++loss) {
    EXPECT_GE(made_at_[loss + 1] - made_at_[loss],
              std::chrono::milliseconds(MivoWebTabRestart::kFirstWaitMs
                                        << loss))
        << "loss " << loss;
  }

  // Left alone, the page plays again at the board's position.
  ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "2,2,3"; },
                        kStartMs)) << Page("testState");
  EXPECT_GE(kLosses + 2, hosts_made_);
  EXPECT_EQ(browser, BoardBrowserPid());
  MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
  EXPECT_TRUE(PumpUntil([&] {
    return tab->PageTargetCountForTesting() == pages;
  }, kEventMs)) << tab->PageTargetCountForTesting() << " pages";
  // The room moves on: the page follows, and the board reports it.
  recorder.calls.clear();
  module->Scroll(0, 0.25f, 2, false);
  ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "1,1,3"; },
                        kEventMs)) << Page("testState");
  EXPECT_TRUE(ShowsColour(1, 1));
  ASSERT_TRUE(PumpUntil([&] {
    return recorder.Only("OnViewWindowScroll").size() == 2;
  }, kEventMs));
  EXPECT_EQ(2, module->GetReportedStep());

  module.reset();
  host_ = nullptr;
  EXPECT_TRUE(BrowserGone());
}

// A deck that does its start-up work right after its load event (builds
// its slides, decodes media) keeps its page's thread busy for seconds on a
// slow or busy machine: the player's start asked meanwhile is answered once
// that work is done, which goes on to its end, and the board plays the
// room's position without loading the deck again and again.
TEST_F(WebBoardBrowserTest, ADeckBusyAfterItsLoadPlaysWithoutBeingLoadedAgain) {
  const struct {
    const char* name;
    int busy_ms;
  } cases[] = {
      {"busy 3 s", 3000},
      {"busy 2.5 s", 2500},
      {"control: busy 1 s", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/busy" + std::to_string(c.busy_ms);
    const std::string url = ServeDeck(server_, path, R"HTML(<script>
      var startUp = "running";
      addEventListener("load", function () {
        setTimeout(function () {
          var end = Date.now() + )HTML" + std::to_string(c.busy_ms) + R"HTML(;
          while (Date.now() < end) {}
          startUp = "done";
        }, 0);
      });
      function testStartUp() { return startUp; }
      </script>)HTML");
    web_testing::WebRecorder recorder;
    web_testing::FakeDocuments documents;
    std::unique_ptr<MivoModuleWeb> module = BoardOf(documents, url);
    ASSERT_NE(nullptr, host_);
    ExpectTheRoomsPosition(*module, recorder, kStartMs);
    EXPECT_EQ("done", Page("testStartUp"));
    // At most one load more, and none later.
    const size_t loads = Requests(path);
    EXPECT_LE(loads, 2u);
    PumpUntil([] { return false; }, 5000);
    EXPECT_EQ(loads, Requests(path));
    EXPECT_EQ("2,1,3", Page("testState"));
    module.reset();
    host_ = nullptr;
  }
}

// A deck that answers its player's start at once and then builds its
// slides for seconds (a slow laptop, a heavy deck; its half-built player
// takes calls and does nothing): nothing the board asks meanwhile cuts
// that work short. The deck is built, loaded once, and reaches the room's
// position. With 1 s of work it plays either way.
TEST_F(WebBoardBrowserTest, ADeckBuildingItsSlidesAfterItsStartReachesTheRoomsPosition) {
  const struct {
    const char* name;
    int build_ms;
  } cases[] = {
      {"building 3 s", 3000},
      {"control: building 1 s", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/building" + std::to_string(c.build_ms);
    const std::string url = ServeDeck(server_, path, R"HTML(<script>
      var built = "no";
      var startPlayer = window.initPlatform;
      window.initPlatform = function () {
        setTimeout(function () {
          var end = Date.now() + )HTML" + std::to_string(c.build_ms) + R"HTML(;
          while (Date.now() < end) {}
          built = "yes";
        }, 0);
        return startPlayer.apply(null, arguments);
      };
      ["gotoPage", "nextStep", "previousStep", "triggerElementsClick"]
          .forEach(function (name) {
        var call = window[name];
        window[name] = function () {
          if (built === "yes") return call.apply(null, arguments);
        };
      });
      function testBuilt() { return built; }
      </script>)HTML");
    web_testing::WebRecorder recorder;
    web_testing::FakeDocuments documents;
    std::unique_ptr<MivoModuleWeb> module = BoardOf(documents, url);
    ASSERT_NE(nullptr, host_);
    ExpectTheRoomsPosition(*module, recorder, kStartMs);
    EXPECT_EQ("yes", Page("testBuilt"));
    EXPECT_EQ(1u, Requests(path));
    module.reset();
    host_ = nullptr;
  }
}

// A deck whose page commits and shows but never fires its load event (one
// of its images held by its server, or the page trickled in by a proxy)
// is started at the bound of the way to its player's start, as one whose
// image fails at once is started at its load: the board plays the room's
// position without loading it again.
TEST_F(WebBoardBrowserTest, ADeckThatNeverFinishesLoadingPlaysAfterTheBound) {
  // Shorter than the board's own 30 s, for a shorter test.
  constexpr int kBoundMs = 10000;
  MivoWebRender::SetStartBoundForTesting(kBoundMs);
  mivo_testing::ScriptedReply held;
  held.holdUntilReleased = true;
  held.contentType = "image/png";
  server_.Script("/held.png", held);
  mivo_testing::ScriptedReply trickled;
  // Sent a byte a second after the deck itself: far longer than the test.
  trickled.body = "<!--" + std::string(100000, ' ') + "-->";
  trickled.dripEveryMs = 1000;
  const struct {
    const char* name;
    std::string extra;
    mivo_testing::ScriptedReply reply;
  } cases[] = {
      {"an image held", "<img src=\"/held.png\">", {}},
      {"the page trickled", "", trickled},
      {"control: an image that fails at once", "<img src=\"/missing.png\">",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mivo_testing::ScriptedReply reply = c.reply;
    const std::string path = "/deck" + std::to_string(&c - cases);
    if (reply.dripEveryMs > 0) {
      reply.dripAfterBytes =
          mivo_testing::TestPresentationHtml().size() + c.extra.size();
    }
    const std::string url = ServeDeck(server_, path, c.extra, reply);
    web_testing::WebRecorder recorder;
    web_testing::FakeDocuments documents;
    std::unique_ptr<MivoModuleWeb> module = BoardOf(documents, url);
    ASSERT_NE(nullptr, host_);
    // The bound, and a load and a start with room for a busy machine.
    ExpectTheRoomsPosition(*module, recorder, kBoundMs + kStartMs);
    // Played where it stands: a machine too busy to commit the page
    // within the bound may cost one load more, never a run of them.
    EXPECT_LE(Requests(path), 2u);
    EXPECT_EQ(0, module->GetWebRender()->failed_loads());
    module.reset();
    host_ = nullptr;
    // The held image lets the server's thread go.
    server_.Release(server_.HeldCount());
  }
}

// A deck whose page blocks its own thread (a synchronous request its server
// holds) holds no turn of the UI thread, however often the board asks it
// meanwhile: the asks made within the first one's limit go out, and once
// it went unanswered no further ask does, also while a spinner of the page
// turns on (the frames it sends come from the compositor and say nothing
// of the page's script). Nothing cuts the page's script short. Once the
// page is free, it answers again.
TEST_F(WebBoardBrowserTest, ABlockedDeckHoldsNoTurnOfTheUiThreadWhateverItsFramesShow) {
  mivo_testing::ScriptedReply held;
  held.holdUntilReleased = true;
  held.body = "free";
  held.contentType = "text/plain";
  server_.Script("/held", held);
  const std::string block = R"HTML(<script>
    function testBlock() {
      setTimeout(function () {
        var request = new XMLHttpRequest();
        request.open("GET", "/held", false);
        try { request.send(); } catch (e) {}
      }, 0);
    }
    </script>)HTML";
  const std::string spinner = R"HTML(<style>
    #spinner { position: fixed; right: 8px; top: 8px; width: 20px;
               height: 20px; background: #808080;
               animation: turn 0.4s linear infinite; }
    @keyframes turn { to { transform: rotate(360deg); } }
    </style><div id="spinner"></div>)HTML";
  const struct {
    const char* name;
    bool spins;
  } cases[] = {
      {"a spinner turns", true},
      {"control: still", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.spins ? "/spinning" : "/still";
    const std::string url =
        ServeDeck(server_, path, (c.spins ? spinner : "") + block);
    auto render = std::make_unique<MivoWebRender>(7);
    ASSERT_NE(nullptr, render->CreateBrowser(app_, 20, 10, 320, 180));
    render->Show(url);
    render->SetViewTransform(1.0f, 0, 0);
    // Its load, or the start bound on a machine too busy for it.
    ASSERT_TRUE(PumpUntil([&] { return render->bridge_started(); },
                          MivoWebRender::kStartBoundMs + kStartMs));
    MIVO::BROWSER::BrowserTab* tab = MivoBrowserTabForTesting(host_);
    ASSERT_NE(nullptr, tab);
    const size_t held_before = server_.HeldCount();
    ASSERT_TRUE(Tab()->CallFunction("testBlock", {}, nullptr));
    ASSERT_TRUE(server_.WaitForHeld(held_before + 1, kEventMs));
    const MIVO::BROWSER::BrowserTabStats before = tab->Stats();
    // The board asks the page as the room's moves and the application's
    // requests would, every half second for eight seconds.
    int asked = 0;
    int ended = 0;
    int asked_after_an_end = 0;
    for (int ask = 0; ask < 16; ++ask) {
      if (render->AskCurrentPage(
              [&](MivoWebRender::CallEnd, int) { ++ended; })) {
        ++asked;
        if (ended > 0) ++asked_after_an_end;
      }
      PumpUntil([] { return false; }, 500);
    }
    // The spinner's frames, where the browser sends them meanwhile (a
    // machine as slow as one under a race detector may send none), tell
    // nothing: the asks sent before the first one's limit went unanswered,
    // none after; nothing waited. The last ask sent may reach its limit
    // only now.
    PumpUntil([&] {
      return tab->Stats().calls_unanswered - before.calls_unanswered >=
             static_cast<uint64_t>(asked);
    }, MivoWebRender::kPageCallLimitMs + kEventMs);
    const MIVO::BROWSER::BrowserTabStats during = tab->Stats();
    EXPECT_GE(asked, 1);
    EXPECT_LT(asked, 16);
    EXPECT_EQ(0, asked_after_an_end);
    EXPECT_EQ(static_cast<uint64_t>(asked),
              during.calls_unanswered - before.calls_unanswered);
    EXPECT_EQ(before.call_wait_ms, during.call_wait_ms);
    EXPECT_TRUE(tab->unanswered());

    // Free again: the page answers, and the board's calls reach it.
    server_.Release();
    ASSERT_TRUE(PumpUntil([&] { return !tab->unanswered(); }, kEventMs));
    EXPECT_EQ(0, web_testing::Read(*render, &MivoWebRender::AskCurrentPage));
    render.reset();
    host_ = nullptr;
  }
}

// A deck reached through a page that forwards to it on another host (a
// short link or landing page, by a meta refresh or a script) plays as one
// reached through a chain of HTTP redirects does: the board hears from
// the document its player started on, follows the room there and reports
// what the page confirmed.
TEST_F(WebBoardBrowserTest, ADeckForwardedToAnotherHostPlaysAndReports) {
  mivo_testing::TestHttpServer other("127.0.0.2");
  const std::string deck = mivo_testing::ServeTestPresentation(other);
  auto page = [](const std::string& head) {
    mivo_testing::ScriptedReply reply;
    reply.body = "<!doctype html><html><head>" + head +
                 "</head><body>One moment...</body></html>";
    reply.contentType = "text/html; charset=utf-8";
    return reply;
  };
  server_.Script("/meta", page("<meta http-equiv=\"refresh\" content=\"0;url=" +
                               deck + "\">"));
  server_.Script("/script",
                 page("<script>location.replace(\"" + deck + "\");</script>"));
  mivo_testing::ScriptedReply moved;
  moved.status = 302;
  moved.headers = {{"Location", server_.Url("/hop")}};
  server_.Script("/redirect", moved);
  mivo_testing::ScriptedReply hop;
  hop.status = 302;
  hop.headers = {{"Location", deck}};
  server_.Script("/hop", hop);
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"a meta refresh to another host", "/meta"},
      {"a script forwarding to another host", "/script"},
      {"control: HTTP redirects to another host", "/redirect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web_testing::WebRecorder recorder;
    web_testing::FakeDocuments documents;
    std::unique_ptr<MivoModuleWeb> module =
        BoardOf(documents, server_.Url(c.path));
    ASSERT_NE(nullptr, host_);
    ExpectTheRoomsPosition(*module, recorder, kStartMs);
    // Every confirmation on the way was heard: the player's start, the
    // room's page and its step.
    EXPECT_GE(recorder.Only("OnViewWindowScroll").size(), 2u);
    // The room moves on; the board follows and reports it.
    recorder.calls.clear();
    module->Scroll(0, 0.25f, 3, false);
    ASSERT_TRUE(PumpUntil([&] { return Page("testState") == "1,2,3"; },
                          kEventMs)) << Page("testState");
    ASSERT_TRUE(PumpUntil([&] {
      return recorder.Only("OnViewWindowScroll").size() >= 3;
    }, kEventMs));
    EXPECT_EQ(3, module->GetReportedStep());
    module.reset();
    host_ = nullptr;
  }
}

// A deck that sends its main frame to a document of no web address (a
// blank page, or a blob: page it made) has left its player: the board
// judges that document at once as a failed load, loads the presentation
// again and brings it back to the room's position, as it does for a page
// of the deck's own site.
TEST_F(WebBoardBrowserTest, ADeckThatLeavesForABlankOrBlobPageComesBack) {
  const std::string leave = R"HTML(<script>
    function testLeave(to) {
      setTimeout(function () {
        location.href = to !== "blob" ? to : URL.createObjectURL(
            new Blob(["<p>left</p>"], {type: "text/html"}));
      }, 0);
      return "leaving";
    }
    </script>)HTML";
  const std::string path = "/leaving";
  const std::string url = ServeDeck(server_, path, leave);
  const struct {
    const char* name;
    std::string to;
  } cases[] = {
      {"about:blank", "about:blank"},
      {"a blob: page", "blob"},
      {"control: a page of its own site", url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web_testing::WebRecorder recorder;
    web_testing::FakeDocuments documents;
    const size_t loads = Requests(path);
    std::unique_ptr<MivoModuleWeb> module = BoardOf(documents, url);
    // Each row to its end, whatever the one before came to.
    [&] {
      ASSERT_NE(nullptr, host_);
      ExpectTheRoomsPosition(*module, recorder, kStartMs);
      ASSERT_EQ(loads + 1, Requests(path));
      ASSERT_EQ("leaving",
                Page("testLeave", {MIVO::BROWSER::ScriptArg::String(c.to)}));
      // The deck again, once, and at the room's position.
      ASSERT_TRUE(PumpUntil([&] { return Requests(path) == loads + 2; },
                            kEventMs));
      recorder.calls.clear();
      ExpectTheRoomsPosition(*module, recorder, kStartMs);
      EXPECT_EQ(loads + 2, Requests(path));
      EXPECT_TRUE(recorder.Only("OnPresentationCannotPlay").empty());
    }();
    module.reset();
    host_ = nullptr;
  }
}

}  // namespace
