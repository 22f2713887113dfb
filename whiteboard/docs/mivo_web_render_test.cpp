// The web renderer and its bridge against a recording host: placement,
// navigation, readiness, page calls and what the page's reports become.
#include "whiteboard/docs/mivo_web_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/mivolog_capture.h"
#include "testing/netns/mivo_netns.h"
#include "whiteboard/docs/mivo_web_bridge.h"
#include "whiteboard/docs/mivo_web_render_testing.h"
#include "whiteboard/view/mivo_module_web_testing.h"
#include "xplatform/browser/mivo_browser_testing.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using web_testing::BridgeMethod;
using web_testing::BrowserTabCallbacks;
using web_testing::FakeHostState;
using web_testing::FakeWebHosts;
using web_testing::Number;
using web_testing::SignalLog;
using web_testing::RectInParent;
using web_testing::ScriptValue;
using web_testing::Text;

class WebRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = mivowin_testing::CreateTestWindow(nullptr, nullptr,
                                                mw::WS_POPUP | mw::WS_VISIBLE);
    ASSERT_NE(nullptr, parent_);
    mw::MoveWindow(parent_, 0, 0, 1600, 1000, mw::FALSE);
  }
  void TearDown() override {
    MivoLoadRetry::SetWaitsForTesting(0, 0);
    MivoWebRender::SetStartBoundForTesting(0);
    mw::DestroyWindow(parent_);
  }

  // A renderer whose page has loaded once and started its player (it
  // answers nothing else).
  std::unique_ptr<MivoWebRender> ReadyRender() {
    auto render = std::make_unique<MivoWebRender>(7);
    render->CreateBrowser(parent_, 0, 0, 320, 180);
    hosts_.last().answers = {{"initPlatform", ScriptValue()}};
    hosts_.last().Load();
    EXPECT_TRUE(render->bridge_started());
    hosts_.last().answers.clear();
    hosts_.last().calls.clear();
    return render;
  }

  FakeWebHosts hosts_;
  mw::HWND parent_ = nullptr;
};

void ExpectRect(int left, int top, int width, int height, mw::HWND window) {
  const mw::RECT r = RectInParent(window);
  EXPECT_EQ(left, r.left);
  EXPECT_EQ(top, r.top);
  EXPECT_EQ(width, r.right - r.left);
  EXPECT_EQ(height, r.bottom - r.top);
}

TEST(WebBridgeTest, SyncTextsReadAsTheParserReadsThem) {
  const int kMax = std::numeric_limits<int>::max();
  const int kMin = std::numeric_limits<int>::min();
  struct Case {
    const char* text;
    bool parsed;
    int number;
    bool flag;
  } cases[] = {
      {"3,1", true, 3, true},      {"3,0", true, 3, false},
      {"0,2", true, 0, true},      {"3", false, 0, false},
      {"", false, 0, false},       {",1", true, 0, true},
      {"abc,xyz", true, 0, false}, {"-1,0", true, -1, false},
      {" 4,1", true, 4, true},     {"\t\n+5,-0", true, 5, false},
      {"3,1,2", true, 3, true},    {"7x,1x", true, 7, true},
      {"3, 2", true, 3, true},     {"99999999999,1", true, kMax, true},
      {"-99999999999,0", true, kMin, false},
      {"-2147483648,-1", true, kMin, true},
      {"2147483647,99999999999999999999", true, kMax, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int number = 12345;
    bool flag = false;
    ASSERT_EQ(c.parsed, MivoParseSyncText(c.text, &number, &flag));
    if (!c.parsed) {
      EXPECT_EQ(12345, number);
      continue;
    }
    EXPECT_EQ(c.number, number);
    EXPECT_EQ(c.flag, flag);
  }
}

TEST(WebBridgeTest, PageResultsReadAsTheirWholeNumber) {
  const int kMax = std::numeric_limits<int>::max();
  const int kMin = std::numeric_limits<int>::min();
  ScriptValue undefined;
  ScriptValue yes;
  yes.type = ScriptValue::kBool;
  yes.boolean = true;
  struct Case {
    ScriptValue value;
    int expected;
  } cases[] = {
      {Number(40000), 40000}, {Number(-1), -1},   {Number(0), 0},
      {Number(2.9), 2},       {Number(-2.9), -2}, {Number(1e12), kMax},
      {Number(-1e12), kMin},  {Number(std::nan("")), -1},
      {Number(INFINITY), kMax}, {Text("5"), -1},  {undefined, -1},
      {yes, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, MivoScriptInteger(c.value)) << c.value.number;
  }
}

TEST_F(WebRenderTest, WindowFollowsTheRectangleScaleAndOffset) {
  MivoWebRender render(7);
  mw::HWND window = render.CreateBrowser(parent_, 10.0f, 20.0f, 800.0f, 450.0f);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(window, render.host_window());
  // One pixel more than the truncated extents each way.
  ExpectRect(10, 20, 801, 451, window);
  EXPECT_TRUE(mw::IsWindowVisible(window));
  EXPECT_TRUE(hosts_.last().calls.empty()) << "nothing navigated yet";

  render.SetViewTransform(1.0f, 0, 0);
  ExpectRect(10, 20, 800, 450, window);
  EXPECT_EQ(std::vector<std::string>{"SetOpticalZoom 1000"},
            hosts_.last().calls);

  // Scaled about the centre, moved by the offset; the zoom stays 1000.
  render.SetRect(100.0f, 0.0f, 800.0f, 600.0f);
  ExpectRect(10, 20, 800, 450, window) ;
  render.SetViewTransform(1.5f, 10, 0);
  ExpectRect(-90, -150, 1200, 900, window);
  EXPECT_EQ("SetOpticalZoom 1000", hosts_.last().calls.back());

  // A second CreateBrowser keeps the first window and its rectangle.
  EXPECT_EQ(window, render.CreateBrowser(parent_, 0, 0, 50, 50));
  EXPECT_EQ(1u, hosts_.hosts.size());
  render.SetViewTransform(1.0f, 0, 0);
  ExpectRect(100, 0, 800, 600, window);
}

TEST_F(WebRenderTest, NegativeExtentsAndAMissingWindow) {
  MivoWebRender render(7);
  mw::HWND window = render.CreateBrowser(parent_, 100.5f, 50.0f, -40.0f, -20.0f);
  ASSERT_NE(nullptr, window);
  ExpectRect(60, 30, 41, 21, window);

  hosts_.refuse_windows = true;
  MivoWebRender orphan(8);
  EXPECT_EQ(nullptr, orphan.CreateBrowser(parent_, 0, 0, 10, 10));
  EXPECT_EQ(nullptr, orphan.host_window());
  orphan.SetViewTransform(2.0f, 1, 1);  // nothing to place
  EXPECT_FALSE(orphan.Hide());
  EXPECT_EQ(-1, orphan.Navigate("http://127.0.0.1/"));
}

TEST_F(WebRenderTest, ShowNavigatesEachTabOnceToTheFirstAddress) {
  // Before any window: the address is kept for the tab made later.
  MivoWebRender early(7);
  early.Show("http://127.0.0.1/first");
  mw::HWND window = early.CreateBrowser(parent_, 0, 0, 100, 100);
  early.Show("http://127.0.0.1/second");
  EXPECT_EQ((std::vector<std::string>{"Navigate http://127.0.0.1/first",
                                      "Show"}),
            hosts_.last().calls);

  // With a window: the first address only, even when the tab refused it.
  MivoWebRender render(8);
  window = render.CreateBrowser(parent_, 0, 0, 100, 100);
  hosts_.last().navigate_result = -1;
  render.Show("ftp://127.0.0.1/first");
  EXPECT_TRUE(render.Hide());
  EXPECT_FALSE(mw::IsWindowVisible(window));
  EXPECT_FALSE(render.Hide());
  render.Show("http://127.0.0.1/second");
  EXPECT_TRUE(mw::IsWindowVisible(window));
  EXPECT_EQ((std::vector<std::string>{"Navigate ftp://127.0.0.1/first", "Show",
                                      "Hide", "Hide", "Show"}),
            hosts_.last().calls);
  EXPECT_EQ(-1, render.Navigate("ftp://127.0.0.1/again"));
}

TEST_F(WebRenderTest, PageCallsWaitForTheFirstLoad) {
  hosts_.default_answers = {{"initPlatform", ScriptValue()},
                            {"gotoPage", ScriptValue()},
                            {"currentPage", Number(1)}};
  MivoWebRender render(7);
  SignalLog log(&render);
  // Before the page loaded nothing reaches it, with or without a window.
  EXPECT_EQ(-1, render.GotoPage(1, true));
  render.CreateBrowser(parent_, 0, 0, 320, 180);
  render.Show("http://127.0.0.1/p");
  EXPECT_EQ(-1, render.GotoPage(1, true));
  EXPECT_EQ(-1, render.NextStep(true));
  EXPECT_EQ(-1, render.PreviousStep(true));
  EXPECT_EQ(-1, web_testing::ReadStepCount(render, 0));
  EXPECT_FALSE(render.StopPlay());
  EXPECT_EQ(-1, render.TriggerElementsClick("x"));
  EXPECT_EQ(-1, web_testing::Read(render, &MivoWebRender::AskCurrentPage));
  EXPECT_EQ(-1, web_testing::Read(render, &MivoWebRender::AskCurrentStep));
  EXPECT_EQ(-1, web_testing::Read(render, &MivoWebRender::AskPageWidth));
  EXPECT_EQ(-1, web_testing::Read(render, &MivoWebRender::AskPageHeight));
  EXPECT_FALSE(render.ready());
  hosts_.last().External(BridgeMethod::kSyncCurrentPage, "1,1");
  hosts_.last().External(BridgeMethod::kSyncCurrentElement, "x");
  EXPECT_TRUE(hosts_.last().PageCalls().empty());
  EXPECT_TRUE(log.seen.empty());

  // Every main document's load initialises the page, then signals ready;
  // a second load event of the same document changes nothing.
  hosts_.last().Load();
  EXPECT_EQ(std::vector<std::string>{"initPlatform 3"},
            hosts_.last().PageCalls());
  EXPECT_EQ(std::vector<std::string>{"ready"}, log.seen);
  EXPECT_EQ(1, web_testing::Read(render, &MivoWebRender::AskCurrentPage));
  hosts_.last().Load();
  hosts_.last().Commit();
  EXPECT_EQ(-1, web_testing::Read(render, &MivoWebRender::AskCurrentPage));
  hosts_.last().Load();
  EXPECT_EQ((std::vector<std::string>{"initPlatform 3", "currentPage",
                                      "initPlatform 3"}),
            hosts_.last().PageCalls());
  EXPECT_EQ((std::vector<std::string>{"ready", "ready"}), log.seen);
}

TEST_F(WebRenderTest, PageCallsPassTheirArgumentsInThePagesOrder) {
  std::unique_ptr<MivoWebRender> render = ReadyRender();
  FakeHostState& host = hosts_.last();
  // Functions the page lacks (or that throw) are refused: the calls go,
  // and their ends say so.
  std::vector<MivoWebRender::CallEnd> ends;
  auto end = [&](MivoWebRender::CallEnd e) { ends.push_back(e); };
  EXPECT_EQ(0, render->GotoPage(2, true, end));
  EXPECT_EQ(0, render->NextStep(true, end));
  EXPECT_EQ(-1, web_testing::ReadStepCount(*render, 2));
  EXPECT_TRUE(render->StopPlay());
  EXPECT_EQ(-1, web_testing::Read(*render, &MivoWebRender::AskCurrentPage));
  EXPECT_EQ(std::vector<MivoWebRender::CallEnd>(
                2, MivoWebRender::CallEnd::kRefused),
            ends);

  host.answers = {{"gotoPage", ScriptValue()},
                  {"nextStep", ScriptValue()},
                  {"previousStep", ScriptValue()},
                  {"getPageStepCount", Number(4)},
                  {"stopPlay", ScriptValue()},
                  {"triggerElementsClick", ScriptValue()},
                  {"currentPage", Number(40000)},
                  {"currentStep", Number(-1)},
                  {"pageWidth", Number(1280.9)},
                  {"pageHeight", Text("720")}};
  host.calls.clear();
  EXPECT_EQ(0, render->GotoPage(2, true));
  EXPECT_EQ(0, render->NextStep(false));
  EXPECT_EQ(0, render->PreviousStep(true));
  EXPECT_EQ(4, web_testing::ReadStepCount(*render, 3));
  EXPECT_TRUE(render->StopPlay());
  EXPECT_EQ(0, render->TriggerElementsClick("button \xe2\x9c\x93"));
  EXPECT_EQ(0, render->TriggerElementsClick("bad \xff"));
  EXPECT_EQ(40000, web_testing::Read(*render, &MivoWebRender::AskCurrentPage));
  EXPECT_EQ(-1, web_testing::Read(*render, &MivoWebRender::AskCurrentStep));
  EXPECT_EQ(1280, web_testing::Read(*render, &MivoWebRender::AskPageWidth));
  EXPECT_EQ(-1, web_testing::Read(*render, &MivoWebRender::AskPageHeight));
  EXPECT_EQ((std::vector<std::string>{
                "gotoPage 2 true", "nextStep false", "previousStep true",
                "getPageStepCount 3", "stopPlay",
                "triggerElementsClick \"button \xe2\x9c\x93\"",
                "triggerElementsClick \"\"", "currentPage", "currentStep",
                "pageWidth", "pageHeight"}),
            host.calls);
}

void CollectDebugOutput(const char* text, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

TEST_F(WebRenderTest, PageReportsBecomeSignalsAndLogLines) {
  mivo_testing::LogCapture capture;
  mivolog_set_level(1, MIVOLOG_DEBUG);
  std::vector<std::string> debug_output;
  mwhost_set_debug_sink(&CollectDebugOutput, &debug_output);
  std::unique_ptr<MivoWebRender> render = ReadyRender();
  SignalLog log(render.get());
  FakeHostState& host = hosts_.last();

  host.External(BridgeMethod::kSyncCurrentPage, "3,1");
  host.External(BridgeMethod::kSyncCurrentPage, "3");
  host.External(BridgeMethod::kSyncCurrentStep, "-1,0");
  host.External(BridgeMethod::kSyncCurrentStep, "2\r\n,1");
  host.External(BridgeMethod::kSyncCurrentElement, "a,b\nc");
  host.External(BridgeMethod::kUploadLog, "hello");
  mwhost_set_debug_sink(nullptr, nullptr);

  EXPECT_EQ((std::vector<std::string>{"page 3 true", "step -1 false",
                                      "step 2 true", "element a,b\nc"}),
            log.seen);
  std::vector<std::string> lines;
  for (const mivo_testing::LogLine& line : capture.lines_of(1)) {
    if (line.module != "unnamed") continue;
    EXPECT_EQ(static_cast<unsigned>(MIVOLOG_NOTICE), line.level);
    lines.push_back(line.message());
  }
  // The element's text is not logged; page texts stay one line each.
  EXPECT_EQ((std::vector<std::string>{
                "Invoke, SYNC_PAGE:3,1", "Invoke, SYNC_PAGE:3",
                "Invoke, SYNC_STEP:-1,0", "Invoke, SYNC_STEP:2\\r\\n,1",
                "[H5_LOG] hello"}),
            lines);
  EXPECT_EQ(std::vector<std::string>{"hello"}, debug_output);
}

// Whatever made the tab unable to play, the next CreateBrowser makes a new
// one over the window asked for, unready until its own page loads and
// navigated to the presentation at the next Show.
TEST_F(WebRenderTest, ATabThatCannotPlayIsReplacedByAnUnreadyOne) {
  mw::HWND other = mivowin_testing::CreateTestWindow(
      nullptr, nullptr, mw::WS_POPUP | mw::WS_VISIBLE);
  ASSERT_NE(nullptr, other);
  const struct {
    const char* name;
    std::function<void(FakeHostState&)> spoil;
    mw::HWND parent;
  } cases[] = {
      {"its window went",
       [](FakeHostState& h) { mw::DestroyWindow(h.window); }, parent_},
      {"another window", [](FakeHostState&) {}, other},
      {"its browser died", [](FakeHostState& h) { h.failed = true; }, parent_},
  };
  hosts_.default_answers = {{"initPlatform", ScriptValue()},
                            {"gotoPage", ScriptValue()},
                            {"currentPage", Number(2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MivoWebRender render(7);
    SignalLog log(&render);
    ASSERT_NE(nullptr, render.CreateBrowser(parent_, 0, 0, 320, 180));
    render.Show("http://127.0.0.1/p");
    std::shared_ptr<FakeHostState> first = hosts_.hosts.back();
    first->Load();
    ASSERT_TRUE(render.ready());

    c.spoil(*first);
    mw::HWND window = render.CreateBrowser(c.parent, 10, 20, 320, 180);
    ASSERT_NE(nullptr, window);
    std::shared_ptr<FakeHostState> second = hosts_.hosts.back();
    ASSERT_NE(first.get(), second.get());
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(c.parent, mw::GetParent(window));
    // Unready: nothing reaches the new page, and the old one's late load
    // does not make it ready.
    EXPECT_FALSE(render.ready());
    EXPECT_EQ(-1, web_testing::Read(render, &MivoWebRender::AskCurrentPage));
    first->Load();
    EXPECT_FALSE(render.ready());
    EXPECT_EQ(-1, render.GotoPage(1, true));
    EXPECT_TRUE(second->PageCalls().empty());

    render.Show("http://127.0.0.1/other");
    EXPECT_EQ((std::vector<std::string>{"Navigate http://127.0.0.1/p", "Show"}),
              second->calls);
    second->Load();
    EXPECT_TRUE(render.ready());
    EXPECT_EQ(2, web_testing::Read(render, &MivoWebRender::AskCurrentPage));
    EXPECT_EQ((std::vector<std::string>{"ready", "ready"}), log.seen);
  }
  mw::DestroyWindow(other);
}

// A load of the page that fails is tried again in the same tab, after a
// wait that doubles with each failure up to the longest, until the page
// loads; then nothing is due. A failure of a tab replaced since, or before
// the presentation is known, starts nothing.
TEST_F(WebRenderTest, AFailedLoadIsTriedAgainAtGrowingWaitsUntilThePageLoads) {
  MivoLoadRetry::SetWaitsForTesting(10, 40);
  auto navigations = [](const FakeHostState& host) {
    return std::count(host.calls.begin(), host.calls.end(),
                      std::string("Navigate http://127.0.0.1/p"));
  };
  {
    MivoWebRender render(7);
    SignalLog log(&render);
    ASSERT_NE(nullptr, render.CreateBrowser(parent_, 0, 0, 320, 180));
    FakeHostState& host = hosts_.last();
    host.Fail();  // before the presentation is known
    EXPECT_FALSE(render.load_retry().waiting());
    render.Show("http://127.0.0.1/p");
    ASSERT_EQ(1, navigations(host));

    const int64_t waits[] = {10, 20, 40, 40};
    for (int failure = 1; failure <= 4; ++failure) {
      SCOPED_TRACE(failure);
      host.Fail();
      EXPECT_TRUE(render.load_retry().waiting());
      EXPECT_EQ(failure, render.load_retry().failures());
      EXPECT_EQ(waits[failure - 1], render.load_retry().wait_ms());
      // Once, after the wait, never inside the failure's report.
      EXPECT_EQ(failure, navigations(host));
      ASSERT_TRUE(mivobrowser_testing::PumpUntil(
          [&] { return navigations(host) == failure + 1; }, 10000));
      EXPECT_FALSE(render.load_retry().waiting());
    }
    EXPECT_TRUE(log.seen.empty());
    // The presentation loads, and its player starts.
    host.answers["initPlatform"] = ScriptValue();
    host.Load();
    EXPECT_TRUE(render.ready());
    EXPECT_EQ(std::vector<std::string>{"ready"}, log.seen);
    EXPECT_FALSE(render.load_retry().waiting());
    EXPECT_EQ(0, render.load_retry().failures());

    // The tab's browser died: a failure its old tab still reports finds
    // nothing; the new tab is navigated once, by the next show.
    const BrowserTabCallbacks late = host.callbacks;
    host.failed = true;
    ASSERT_NE(nullptr, render.CreateBrowser(parent_, 0, 0, 320, 180));
    late.document_failed();
    EXPECT_FALSE(render.load_retry().waiting());
    render.Show("http://127.0.0.1/p");
    EXPECT_EQ(1, navigations(hosts_.last()));

    // Gone while a try is due: none comes.
    hosts_.last().Fail();
    EXPECT_TRUE(render.load_retry().waiting());
  }
  const FakeHostState& last = *hosts_.hosts.back();
  EXPECT_TRUE(last.destroyed);
  mivobrowser_testing::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(1, navigations(last));
}

// Only a network that was seen away and came back cuts a wait short and
// starts the waits afresh. A network up all along (what the monitor tells
// its first listener of the present state) leaves the failure counted and
// its wait running.
TEST_F(WebRenderTest, OnlyTheNetworksReturnCutsTheWaitShort) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  // Longer than the test looks: a try that comes was brought by the network.
  MivoLoadRetry::SetWaitsForTesting(60000, 60000);
  // The machine's network, beside the loopback link that alone is no network.
  mivo::testing::VethPair veth("mivo-ret0", "mivo-ret1");
  ASSERT_TRUE(veth.Create());
  const char kCidr[] = "192.0.2.1/24";
  auto network = [&](bool up) {
    return up ? veth.SetUp() && veth.AddAddress(kCidr)
              : veth.SetDown() && veth.RemoveAddresses();
  };
  const struct {
    const char* name;
    bool up_at_failure;
    bool comes_back;
  } cases[] = {
      {"up all along", true, false},
      {"control: away all along", false, false},
      {"control: away, then back", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(network(c.up_at_failure));
    MivoWebRender render(7);
    ASSERT_NE(nullptr, render.CreateBrowser(parent_, 0, 0, 320, 180));
    FakeHostState& host = hosts_.last();
    auto navigations = [&] {
      return std::count(host.calls.begin(), host.calls.end(),
                        std::string("Navigate http://127.0.0.1/p"));
    };
    render.Show("http://127.0.0.1/p");
    host.Fail();
    EXPECT_EQ(1, render.load_retry().failures());
    if (c.comes_back) {
      ASSERT_TRUE(network(true));
      ASSERT_TRUE(mivobrowser_testing::PumpUntil(
          [&] { return navigations() == 2; }, 10000));
      EXPECT_EQ(0, render.load_retry().failures());
    } else {
      mivobrowser_testing::PumpUntil([] { return false; }, 500);
      EXPECT_EQ(1, navigations());
      EXPECT_TRUE(render.load_retry().waiting());
      EXPECT_EQ(1, render.load_retry().failures());
    }
  }
}

// A main document that loads but does not start the player (an error page
// with a body, a captive portal's page) is a failed load once its start
// bound passed: no ready signal, the address is loaded again after the
// growing wait, and again, until a document takes initPlatform; then the
// board is ready and nothing is due.
TEST_F(WebRenderTest, APageWhosePlayerDoesNotStartIsLoadedAgain) {
  // Waits and bound leave a busy machine's test thread time to look between
  // one failure and the next navigation, and to commit that navigation
  // before its own bound.
  MivoLoadRetry::SetWaitsForTesting(300, 1200);
  MivoWebRender::SetStartBoundForTesting(400);
  MivoWebRender render(7);
  SignalLog log(&render);
  ASSERT_NE(nullptr, render.CreateBrowser(parent_, 0, 0, 320, 180));
  FakeHostState& host = hosts_.last();
  render.Show("http://127.0.0.1/p");
  auto navigations = [&] {
    return std::count(host.calls.begin(), host.calls.end(),
                      std::string("Navigate http://127.0.0.1/p"));
  };
  ASSERT_EQ(1, navigations());
  for (int failure = 1; failure <= 3; ++failure) {
    SCOPED_TRACE(failure);
    host.Commit();
    host.Load();  // the page has no initPlatform
    ASSERT_TRUE(mivobrowser_testing::PumpUntil(
        [&] { return render.load_retry().waiting(); }, 10000));
    EXPECT_TRUE(log.seen.empty());
    EXPECT_FALSE(render.bridge_started());
    EXPECT_EQ(failure, render.load_retry().failures());
    ASSERT_TRUE(mivobrowser_testing::PumpUntil(
        [&] { return navigations() == failure + 1; }, 10000));
  }
  host.answers["initPlatform"] = ScriptValue();
  host.Commit();
  host.Load();
  EXPECT_TRUE(render.bridge_started());
  EXPECT_EQ(std::vector<std::string>{"ready"}, log.seen);
  EXPECT_FALSE(render.load_retry().waiting());
  EXPECT_EQ(0, render.load_retry().failures());
  mivobrowser_testing::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(4, navigations());
}

// After one failed load, the renderer navigates again (the second
// navigation of the test's address), ready for nothing.
template <typename Navigations>
void ExpectLoadedAgainOnce(const MivoWebRender& render, const SignalLog& log,
                           const Navigations& navigations) {
  ASSERT_TRUE(mivobrowser_testing::PumpUntil(
      [&] { return navigations() == 2; }, 10000));
  EXPECT_EQ(1, render.failed_loads());
  EXPECT_FALSE(render.bridge_started());
  EXPECT_TRUE(log.seen.empty());
}

// The way from a navigation to the player's start is bounded as a whole.
// At the bound a document that committed but never loaded (a resource of
// it held, or the page trickling in) is asked to start its player, which
// plays when it answers; a navigation that never ended, a page whose
// player is missing, and one that never answers count as a failed load
// and are tried again. A page that loads and answers in time plays.
TEST_F(WebRenderTest, TheWayToThePlayersStartIsBoundedAsAWhole) {
  MivoLoadRetry::SetWaitsForTesting(10, 40);
  // Long enough that the second navigation is still within its bound when
  // the test looks at the first failure on a busy machine.
  MivoWebRender::SetStartBoundForTesting(400);
  enum class Player { kAnswers, kMissing, kSilent };
  const struct {
    const char* name;
    bool commits;
    bool loads;
    Player player;
    bool plays;
  } cases[] = {
      {"the navigation never ends", false, false, Player::kAnswers, false},
      {"committed, never loaded", true, false, Player::kAnswers, true},
      {"committed, never loaded, no player", true, false, Player::kMissing,
       false},
      {"committed, never loaded, player silent", true, false, Player::kSilent,
       false},
      {"loaded, player silent", true, true, Player::kSilent, false},
      {"control: loaded, player answers", true, true, Player::kAnswers, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MivoWebRender render(7);
    SignalLog log(&render);
    ASSERT_NE(nullptr, render.CreateBrowser(parent_, 0, 0, 320, 180));
    FakeHostState& host = hosts_.last();
    if (c.player == Player::kAnswers) host.answers["initPlatform"] = ScriptValue();
    host.hold_later_calls = c.player == Player::kSilent;
    auto navigations = [&] {
      return std::count(host.calls.begin(), host.calls.end(),
                        std::string("Navigate http://127.0.0.1/p"));
    };
    render.Show("http://127.0.0.1/p");
    EXPECT_TRUE(render.start_pending());
    if (c.commits) host.Commit();
    if (c.loads) host.Load();
    // A commit alone ends nothing.
    if (c.commits && !c.loads) EXPECT_TRUE(render.start_pending());
    if (c.plays) {
      ASSERT_TRUE(mivobrowser_testing::PumpUntil(
          [&] { return render.bridge_started(); }, 10000));
      mivobrowser_testing::PumpUntil([] { return false; }, 300);
      EXPECT_FALSE(render.start_pending());
      EXPECT_FALSE(render.load_retry().waiting());
      EXPECT_EQ(std::vector<std::string>{"ready"}, log.seen);
      EXPECT_EQ(1, navigations());
      // A load event that comes after all asks nothing more.
      host.Load();
      EXPECT_EQ(1, std::count(host.calls.begin(), host.calls.end(),
                              std::string("initPlatform 3")));
    } else {
      ExpectLoadedAgainOnce(render, log, navigations);
      // The new navigation is bounded as well.
      EXPECT_TRUE(render.start_pending());
    }
  }
}

// The player's start is asked without waiting on the page. Only an answer
// that the player is missing, or that it threw, fails the load; an answer
// that takes its time (a deck busy with its own start) plays, with what the
// page sent meanwhile after the ready signal; no answer at all is judged at
// the bound.
TEST_F(WebRenderTest, APlayersStartIsAwaitedAndOnlyItsAnswerJudgesIt) {
  MivoLoadRetry::SetWaitsForTesting(10, 40);
  using MIVO::BROWSER::CallOutcome;
  const struct {
    const char* name;
    CallOutcome outcome;  // how the held call ends
    int bound_ms;
    bool plays;
  } cases[] = {
      {"control: answered after a while", CallOutcome::kAnswered, 0, true},
      {"no player (until the bound)", CallOutcome::kMissing, 600, false},
      {"the player threw", CallOutcome::kThrew, 0, false},
      {"never answered", CallOutcome::kUnanswered, 600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MivoWebRender::SetStartBoundForTesting(c.bound_ms);
    MivoWebRender render(7);
    SignalLog log(&render);
    ASSERT_NE(nullptr, render.CreateBrowser(parent_, 0, 0, 320, 180));
    FakeHostState& host = hosts_.last();
    host.hold_later_calls = true;
    host.answers["currentPage"] = Number(0);
    auto navigations = [&] {
      return std::count(host.calls.begin(), host.calls.end(),
                        std::string("Navigate http://127.0.0.1/p"));
    };
    render.Show("http://127.0.0.1/p");
    host.Commit();
    host.Load();
    // Busy: its start is asked, nothing else reaches it, and what it
    // sends waits.
    host.External(BridgeMethod::kSyncCurrentPage, "0,0");
    EXPECT_EQ(-1, web_testing::Read(render, &MivoWebRender::AskCurrentPage));
    mivobrowser_testing::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(std::vector<std::string>{"initPlatform 3"}, host.PageCalls());
    EXPECT_EQ(1, navigations());
    EXPECT_EQ(0, render.failed_loads());
    EXPECT_TRUE(log.seen.empty());

    ASSERT_TRUE(host.EndHeldCall(c.outcome));
    if (c.plays) {
      EXPECT_TRUE(render.bridge_started());
      EXPECT_EQ((std::vector<std::string>{"ready", "page 0 false"}), log.seen);
      host.hold_later_calls = false;
      EXPECT_EQ(0, web_testing::Read(render, &MivoWebRender::AskCurrentPage));
      EXPECT_FALSE(render.start_pending());
      EXPECT_EQ(0, render.failed_loads());
    } else {
      ExpectLoadedAgainOnce(render, log, navigations);
    }
  }
}

// A deck that fetches its slide list or imports its player first defines
// initPlatform a moment after its load event. The answer that the player
// is missing is no verdict while the start bound runs: the player is asked
// again, after a growing wait, until it starts, and the deck plays without
// being loaded again. A player there at the load plays at once.
TEST_F(WebRenderTest, APlayerDefinedAfterTheLoadIsAskedAgainUntilItStarts) {
  const struct {
    const char* name;
    int defined_after_ms;
  } cases[] = {
      {"defined 1.5 s after the load", 1500},
      {"defined 8 s after the load", 8000},
      {"control: defined at the load", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MivoWebRender render(7);
    SignalLog log(&render);
    ASSERT_NE(nullptr, render.CreateBrowser(parent_, 0, 0, 320, 180));
    FakeHostState& host = hosts_.last();
    const auto loaded = std::chrono::steady_clock::now();
    host.page = [&](const std::string& name,
                    const std::vector<web_testing::ScriptArg>&, ScriptValue*) {
      return name == "initPlatform" &&
             std::chrono::steady_clock::now() - loaded >=
                 std::chrono::milliseconds(c.defined_after_ms);
    };
    auto navigations = [&] {
      return std::count(host.calls.begin(), host.calls.end(),
                        std::string("Navigate http://127.0.0.1/p"));
    };
    render.Show("http://127.0.0.1/p");
    host.Commit();
    host.Load();
    // Well within the start bound, or a failed load.
    ASSERT_TRUE(mivobrowser_testing::PumpUntil([&] {
      return render.bridge_started() || render.failed_loads() > 0;
    }, MivoWebRender::kStartBoundMs));
    EXPECT_TRUE(render.bridge_started());
    EXPECT_EQ(0, render.failed_loads());
    EXPECT_EQ(std::vector<std::string>{"ready"}, log.seen);
    EXPECT_FALSE(render.start_pending());
    EXPECT_FALSE(render.load_retry().waiting());
    EXPECT_EQ(1, navigations());
    // Asked a few times, never in a tight loop.
    const auto asks = std::count(host.calls.begin(), host.calls.end(),
                                 std::string("initPlatform 3"));
    EXPECT_LE(asks, 2 + c.defined_after_ms / 500);
  }
}

// Loads that keep failing, whatever the failure, are told to the
// application once per run, at the second in a row: a single failure that
// the next try mends is not, nor is any further one of the same run; a
// player that starts ends the run.
TEST_F(WebRenderTest, LoadsThatKeepFailingAreToldOncePerRun) {
  MivoLoadRetry::SetWaitsForTesting(10, 40);
  MivoWebRender::SetStartBoundForTesting(100);
  web_testing::WebRecorder recorder;
  const struct {
    const char* name;
    std::function<void(FakeHostState&)> fail;
  } cases[] = {
      {"navigations failed", [](FakeHostState& h) { h.Fail(); }},
      {"pages without a player",
       [](FakeHostState& h) {
         h.Commit();
         h.Load();
       }},
      {"navigations that never end", [](FakeHostState&) {}},
  };
  const std::vector<std::string> told{"OnPresentationCannotPlay(7)"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.calls.clear();
    MivoWebRender render(7);
    ASSERT_NE(nullptr, render.CreateBrowser(parent_, 0, 0, 320, 180));
    FakeHostState& host = hosts_.last();
    render.Show("http://127.0.0.1/p");
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      // After a page that played, the run starts at the next document the
      // page goes to (its reload).
      if (run > 0) host.Commit();
      for (int failure = 1; failure <= 4; ++failure) {
        const int before = render.failed_loads();
        c.fail(host);
        ASSERT_TRUE(mivobrowser_testing::PumpUntil(
            [&] { return render.failed_loads() > before; }, 10000));
        if (render.failed_loads() == 1) {
          EXPECT_TRUE(recorder.Only("OnPresentationCannotPlay").empty());
        }
      }
      EXPECT_EQ(told, recorder.Only("OnPresentationCannotPlay"));
      // The page plays: the run ends.
      host.answers["initPlatform"] = ScriptValue();
      host.Commit();
      host.Load();
      ASSERT_TRUE(render.bridge_started());
      EXPECT_EQ(0, render.failed_loads());
      host.answers.erase("initPlatform");
      recorder.calls.clear();
    }
  }
}

TEST_F(WebRenderTest, DestroyingClosesTheTabAndLateReportsFindNothing) {
  auto render = std::make_unique<MivoWebRender>(7);
  SignalLog log(render.get());
  mw::HWND window = render->CreateBrowser(parent_, 0, 0, 100, 100);
  std::shared_ptr<FakeHostState> host = hosts_.hosts.back();
  // The host's callbacks, kept as a message still queued would keep them.
  MIVO::BROWSER::BrowserTabCallbacks late = host->callbacks;
  render.reset();
  EXPECT_TRUE(host->destroyed);
  EXPECT_FALSE(mw::IsWindow(window));
  late.document_complete();
  late.external_call(BridgeMethod::kSyncCurrentPage, "1,1");
  EXPECT_TRUE(log.seen.empty());
  EXPECT_TRUE(host->PageCalls().empty());
}

}  // namespace
