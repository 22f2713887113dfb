// A page over loopback http in a tab over an app window: loading, the
// bridge in both directions, frames into the window, and who may use the
// bridge.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "xplatform/browser/mivo_browser_testing.h"

namespace mivobrowser_testing {
namespace {

const char kBridgePage[] = R"HTML(<!doctype html>
<html><body style="margin:0;background:#3366cc">
<script>
var page = 7;
function currentPage() { return page; }
function gotoPage(p, flag) { page = p; return typeof flag; }
function echo(a, b, c) { return JSON.stringify([a, b, c]); }
function fire() {
  window.external.syncCurrentPage("3,1");
  window.external.syncCurrentPage(5);
  window.external.syncCurrentPage("1,1", "7,0");
  window.external.syncCurrentElement("el\u00e9");
  window.external.syncCurrentStep();
  window.external.uploadLog("end");
}
function callUnknown() { window.external.evaluate("x"); }
function fails() { throw new Error("no"); }
</script></body></html>)HTML";

TEST_F(BrowserFixture, LoadsThePageAndBridgesBothWays) {
  BrowserTab* tab = NewTab();
  ASSERT_NE(nullptr, tab);
  // The host window exists at once, before the browser started.
  EXPECT_TRUE(mw::IsWindow(tab->window()));
  EXPECT_EQ(app_, mw::GetParent(tab->window()));
  // Asked for before the tab attached: kept and sent once it has.
  ASSERT_EQ(0, tab->Navigate(Serve("/", kBridgePage)));
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_TRUE(WaitDocuments(1));

  ScriptValue value;
  ASSERT_TRUE(Call(tab, "currentPage", {}, &value));
  EXPECT_EQ(ScriptValue::kNumber, value.type);
  EXPECT_EQ(7, value.number);
  // Arguments travel as values: quotes and code in a string stay text.
  ASSERT_TRUE(Call(tab, "echo",
                   {ScriptArg::String("\"); fails(); (\""), ScriptArg::Int(-4),
                    ScriptArg::Bool(true)},
                   &value));
  EXPECT_EQ(R"(["\"); fails(); (\"",-4,true])", value.string);
  ASSERT_TRUE(Call(tab, "gotoPage", {ScriptArg::Int(2), ScriptArg::Bool(true)},
                   &value));
  EXPECT_EQ("boolean", value.string);
  ASSERT_TRUE(Call(tab, "currentPage", {}, &value));
  EXPECT_EQ(2, value.number);
  // Missing functions, exceptions and unknown bridge names fail the call.
  EXPECT_FALSE(Call(tab, "noSuchFunction"));
  EXPECT_FALSE(Call(tab, "fails"));
  EXPECT_FALSE(Call(tab, "callUnknown"));

  // The page's calls reach this thread after the page call, in order; a
  // number gives nothing, two strings give the last, no argument nothing.
  ASSERT_TRUE(Call(tab, "fire"));
  EXPECT_TRUE(calls_.empty());
  ASSERT_TRUE(PumpUntil([&] { return calls_.size() >= 4; }, kEventMs));
  EXPECT_EQ((std::vector<ExternalCall>{
                {BridgeMethod::kSyncCurrentPage, "3,1"},
                {BridgeMethod::kSyncCurrentPage, "7,0"},
                {BridgeMethod::kSyncCurrentElement, "el\xc3\xa9"},
                {BridgeMethod::kUploadLog, "end"},
            }),
            calls_);
  EXPECT_EQ(1, documents_);

  // One sure frame: the host window shows the page colour at its size, and
  // the composed screen shows it over the app window at the tab's place.
  ASSERT_TRUE(tab->CaptureNow());
  int width = 0;
  int height = 0;
  unsigned long long frames = 0;
  ASSERT_EQ(1, mwhost_read_surface(tab->window(), nullptr, 0, &width, &height,
                                   &frames));
  EXPECT_EQ(320, width);
  EXPECT_EQ(240, height);
  int screen_w = 0;
  int screen_h = 0;
  mwhost_compose(nullptr, 0, &screen_w, &screen_h);
  std::vector<uint32_t> screen(static_cast<size_t>(screen_w) * screen_h);
  ASSERT_EQ(1, mwhost_compose(screen.data(), screen.size(), &screen_w, &screen_h));
  auto at = [&](int x, int y) { return screen[static_cast<size_t>(y) * screen_w + x]; };
  EXPECT_EQ(0xFF3366CCu, at(20, 10));
  EXPECT_EQ(0xFF3366CCu, at(339, 249));
  EXPECT_EQ(0xFF3366CCu, at(180, 130));
  EXPECT_EQ(kAppColour, at(19, 10));
  EXPECT_EQ(kAppColour, at(340, 249));
  EXPECT_EQ(kAppColour, at(20, 250));
}

// Only the main frame's current web document may use the bridge, wherever
// it came from: whether it plays what its owner wants is the owner's to
// judge (a presentation forwarded to another host plays there).
TEST_F(BrowserFixture, OnlyTheMainFramesCurrentDocumentMayUseTheBridge) {
  // A second server: another origin.
  mivo_testing::TestHttpServer other("127.0.0.2");
  const char kFrameScript[] = R"HTML(<script>
    try { __mivoBridgeSend(JSON.stringify({m: "syncCurrentPage", t: "9,9"})); }
    catch (e) {}
    try { window.external.syncCurrentPage("9,8"); } catch (e) {}
    </script>)HTML";
  const std::string same_frame = Serve("/frame", kFrameScript);
  const std::string other_frame = Serve("/frame", kFrameScript, &other);
  const std::string elsewhere = Serve("/elsewhere", R"HTML(<script>
    window.external.syncCurrentPage("8,8");
    </script>)HTML", &other);
  const std::string main_page = Serve("/", std::string(R"HTML(<!doctype html>
    <script>
    var loaded = 0;
    function frameLoaded() { if (++loaded == 2) window.external.uploadLog("main"); }
    function leave(url) { location.href = url; }
    </script>
    <iframe onload="frameLoaded()" src=")HTML") + same_frame +
      R"HTML("></iframe><iframe onload="frameLoaded()" src=")HTML" + other_frame +
      R"HTML("></iframe>)HTML");

  BrowserTab* tab = NewTab();
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_EQ(0, tab->Navigate(main_page));
  ASSERT_TRUE(WaitDocuments(1));
  // Both frames tried the binding before the main page said "main". The
  // same-origin frame's call reached us and was dropped; the other origin's
  // frame runs in a process of its own that has no binding at all.
  ASSERT_TRUE(PumpUntil([&] { return !calls_.empty(); }, kEventMs));
  EXPECT_EQ((std::vector<ExternalCall>{{BridgeMethod::kUploadLog, "main"}}),
            calls_);
  const uint64_t dropped = tab->Stats().bridge_calls_dropped;
  EXPECT_EQ(1u, dropped);

  // The main frame moves to another origin: its document there uses the
  // bridge as the first one did.
  ASSERT_TRUE(Call(tab, "leave", {ScriptArg::String(elsewhere)}));
  ASSERT_TRUE(PumpUntil([&] { return calls_.size() == 2; }, kEventMs));
  ASSERT_TRUE(WaitDocuments(2));
  EXPECT_EQ((ExternalCall{BridgeMethod::kSyncCurrentPage, "8,8"}),
            calls_.back());
  EXPECT_EQ(dropped, tab->Stats().bridge_calls_dropped);

  // A navigation that fails commits an error page but gives no load event:
  // the tab's owner hears of the failure instead.
  int closed_port;
  {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), len));
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len));
    closed_port = ntohs(addr.sin_port);
    close(fd);  // nobody listens there now
  }
  const uint64_t loads = tab->Stats().load_events;
  const uint64_t commits = tab->Stats().main_frame_commits;
  ASSERT_EQ(0, tab->Navigate("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_TRUE(PumpUntil([&] {
    return tab->Stats().main_frame_commits > commits &&
           tab->Stats().load_events > loads;
  }, kEventMs));
  ASSERT_TRUE(PumpUntil([&] { return failed_documents_ == 1; }, kEventMs));
  PumpUntil([] { return false; }, 0);  // whatever was posted has run
  EXPECT_EQ(2, documents_);
  EXPECT_EQ(1, failed_documents_);

  // A page that sends its main frame to a document of no web address ends
  // its document as a failed navigation does: the owner hears of it, and
  // the bridge is nobody's.
  for (const char* to : {"about:blank", "blob"}) {
    SCOPED_TRACE(to);
    const int failed = failed_documents_;
    ASSERT_EQ(0, tab->Navigate(Serve("/leaves", R"HTML(<!doctype html><script>
      function leave(to) {
        location.href = to !== "blob" ? to : URL.createObjectURL(
            new Blob(["<script>window.external.uploadLog('blob')</scr" +
                      "ipt>"], {type: "text/html"}));
      }
      </script>)HTML")));
    ASSERT_TRUE(PumpUntil([&] { return Call(tab, "leave",
                                            {ScriptArg::String(to)}); },
                          kEventMs));
    ASSERT_TRUE(PumpUntil([&] { return failed_documents_ == failed + 1; },
                          kEventMs));
  }
  PumpUntil([] { return false; }, 500);
  EXPECT_EQ(2u, calls_.size());  // the blob page's log line was dropped

  // Other schemes are refused.
  for (const char* url : {"file:///etc/hostname", "data:text/html,x",
                          "javascript:alert(1)", "about:blank", "", "ftp://x/"}) {
    EXPECT_EQ(-1, tab->Navigate(url)) << url;
  }
}

}  // namespace
}  // namespace mivobrowser_testing
