// Presentation boards through the exports of libMivoSlate.so, end to end:
// docsim describes a presentation whose address is the test page, roomsim
// is the room, and the library's embedded browser plays the page from the
// loopback fixture server inside the private network namespace. What the
// tests look at is what an application sees: callbacks, the room's calls
// and the composed screen.
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/docsim/docsim_client.h"
#include "testing/netns/mivo_netns.h"
#include "testing/presentation/mivo_test_presentation.h"
#include "whiteboard/api/mivo_slate_views_test_support.h"
#include "xplatform/browser/mivo_browser_testing.h"

namespace slate_testing {
namespace {

using mivo_testing::TestPresentationColour;

constexpr char kDocsim[] = DOCSIM_FOLIO_DIR "/libMivoFolio.so";
constexpr int kEventMs = 20000;
// A browser that starts on a loaded machine.
constexpr int kStartMs = 60000;

// True once `done` holds; false after `timeout_ms`.
bool Eventually(const std::function<bool()>& done, int timeout_ms = kEventMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Processes whose parent is this process (the browser runs as one), the
// ones that ended and wait to be reaped too when `with_ended`.
std::vector<int> ChildPids(bool with_ended = false) {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == getpid() && (with_ended || state != 'Z')) {
      pids.push_back(std::atoi(entry->d_name));
    }
  }
  closedir(proc);
  return pids;
}

int ChildProcesses() { return static_cast<int>(ChildPids().size()); }

// Channels apart by at most `tolerance` (the view's clear fill darkens what
// lies below it by one part in 255).
bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

class SlateWebFlowsTest : public SlateViewsTest {
 protected:
  void SetUp() override {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    // The library's browser shows only as a page that never comes.
    MIVO_REQUIRE_BROWSER();
    url_ = mivo_testing::ServeTestPresentation(server_);
    ASSERT_TRUE(docsim_.Open(kDocsim)) << dlerror();
    docsim_.docsim_reset();
    ASSERT_TRUE(docsim_.docsim_add_document(PresentationDocument().c_str()));
    SlateViewsTest::SetUp();
    // The browser's host lives as long as the library's code: the library
    // stays mapped for the process.
    ASSERT_NE(nullptr, dlopen(library_, RTLD_NOW | RTLD_NOLOAD));
  }
  void TearDown() override {
    SlateViewsTest::TearDown();
    if (docsim_.docsim_reset != nullptr) docsim_.docsim_reset();
  }

  // Four 1600 x 900 pages whose presentation is the test page.
  std::string PresentationDocument() const {
    std::string pages;
    for (int page = 1; page <= 4; ++page) {
      if (page > 1) pages += ",";
      pages += "{\"page\":" + std::to_string(page) +
               ",\"width\":1600,\"height\":900}";
    }
    return "{\"file_id\":\"web-1\",\"type\":512,\"name\":\"deck\","
           "\"records\":[{\"name\":\"S1\",\"urls\":\"" + url_ +
           ";http://127.0.0.1:1/unused\",\"pages\":[" + pages + "]}]}";
  }

  // A presentation board made through the exports; its id.
  uint64_t CreatePresentation() {
    mivo_whiteboard_view_model model = PlainModel();
    model.mode = 1;
    model.name[0] = '\0';
    std::strcpy(model.file_id, "web-1");
    const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
    const std::string prefix = "create " + std::to_string(seq) + " 0 [";
    if (!recorder_.WaitFor(prefix, 1)) return 0;
    return std::stoull(recorder_.Starting(prefix)[0].substr(prefix.size()));
  }

  // Waits for the step report of `board` at the vertical percent `v`,
  // 1-based `page` and `step`; a failure lists the step reports seen.
  ::testing::AssertionResult WaitStep(uint64_t board, float v, uint32_t page,
                                      int step, int timeout_ms = kEventMs) {
    char line[128];
    std::snprintf(line, sizeof line, "step %llu 0.000 %.3f %u %d",
                  static_cast<unsigned long long>(board), v, page, step);
    if (Eventually([&] { return !recorder_.Starting(line).empty(); },
                   timeout_ms)) {
      return ::testing::AssertionSuccess();
    }
    std::string seen;
    for (const std::string& report : recorder_.Starting("step")) {
      seen += "\n  " + report;
    }
    return ::testing::AssertionFailure()
           << "no \"" << line << "\" among the step reports:" << seen;
  }

  size_t PageLoads() const {
    size_t count = 0;
    for (const auto& request : server_.requests()) {
      if (request.path == "/presentation") ++count;
    }
    return count;
  }

  // The composed screen's pixel at a point of the view.
  static uint32_t ScreenAt(int view_x, int view_y) {
    int width = 0, height = 0;
    mwhost_compose(nullptr, 0, &width, &height);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    if (mwhost_compose(pixels.data(), pixels.size(), &width, &height) != 1) {
      return 0;
    }
    return pixels[static_cast<size_t>(kViewY + view_y) * width + kViewX +
                  view_x];
  }
  // The page's colour for `page` and `step` under the view, away from the
  // page's element and from the drawing.
  static ::testing::AssertionResult ScreenShows(int page, int step,
                                                int timeout_ms = kEventMs) {
    const uint32_t colour = TestPresentationColour(page, step);
    uint32_t seen = 0;
    if (Eventually([&] { return Near(seen = ScreenAt(760, 420), colour); },
                   timeout_ms)) {
      return ::testing::AssertionSuccess();
    }
    char text[64];
    snprintf(text, sizeof(text), "%08x where the page shows %08x", seen, colour);
    return ::testing::AssertionFailure() << text;
  }

  size_t AppendedExtras(const std::string& text) {
    size_t count = 0;
    for (const std::string& call : Calls("mivo_whiteboard_append_h5_extra")) {
      if (call.find("\"text\":\"" + text + "\"") != std::string::npos) ++count;
    }
    return count;
  }

  // Serves the test presentation with `script` run after its own.
  void ServePresentationWith(const std::string& script) {
    const std::string html = mivo_testing::TestPresentationHtml();
    const size_t end = html.rfind("</body>");
    ASSERT_NE(std::string::npos, end);
    mivo_testing::ScriptedReply reply;
    reply.body = html.substr(0, end) + "<script>\n" + script +
                 "</script>\n" + html.substr(end);
    reply.contentType = "text/html; charset=utf-8";
    server_.Script("/presentation", reply);
  }

  // A new session lists the room's presentation board, which another
  // participant left at `v` and `step` with the element `extra`, and shows
  // it in a new view; its id (0 when the session does not come up).
  uint64_t ShowRoomBoardInNewSession(float v, int step, const char* extra) {
    const size_t uninits = recorder_.Starting("uninit").size();
    const size_t inits = recorder_.Starting("init").size();
    slate_.mivo_whiteboard_uninitialize();
    if (!recorder_.WaitFor("uninit", uninits + 1)) return 0;
    const uint64_t board = slate_.roomsim_remote_add(
        "deck",
        "{\"room_id\":\"\",\"whiteboard_page_count\":4,\"file_info\":{"
        "\"file_id\":\"web-1\",\"file_name\":\"deck\",\"auth_key\":\"\","
        "\"file_type\":512}}",
        1600, 3600);
    slate_.roomsim_remote_scroll(board, 0, v, step);
    slate_.roomsim_remote_h5_extra(board, extra);
    slate_.mivo_whiteboard_initialize(1, "sign", 4);
    if (!recorder_.WaitFor("init", inits + 1)) return 0;
    const uint32_t list = slate_.mivo_whiteboard_get_whiteboard_list();
    if (!recorder_.WaitFor("list " + std::to_string(list) + " 0", 1)) return 0;
    view_ = CreateView();
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board);
    return board;
  }

  // The page's element, clicked (black) or not, on the screen.
  static bool ElementClicked() {
    return Eventually([] { return Near(ScreenAt(100, 100), 0xFF000000); });
  }

  // The last position this client gave the room for `board`, as "v,step"
  // ("" before any).
  std::string RoomHolds(uint64_t board) {
    const std::string wb = "\"wb\":" + std::to_string(board) + ",";
    std::string held;
    for (const std::string& call : Calls("mivo_whiteboard_scroll_canvas")) {
      const size_t v = call.find("\"v\":");
      if (call.find(wb) == std::string::npos || v == std::string::npos) {
        continue;
      }
      const size_t end = call.find(',', v);
      held = call.substr(v + 4, end - v - 4) + "," +
             std::to_string(Field(call, "step"));
    }
    return held;
  }

  // The children of the application's window that are visible: the
  // browser window of a shown presentation.
  std::vector<mw::HWND> VisibleAppChildren() const {
    std::vector<mw::HWND> all(mwhost_enum_windows(app_, nullptr, 0) + 4);
    all.resize(mwhost_enum_windows(app_, all.data(), all.size()));
    std::vector<mw::HWND> visible;
    for (mw::HWND window : all) {
      if (mw::IsWindowVisible(window)) visible.push_back(window);
    }
    return visible;
  }

  mivo_testing::TestHttpServer server_;
  std::string url_;
  DocsimClient docsim_;
};

TEST_F(SlateWebFlowsTest, ACreatedBoardPlaysInStepWithTheExports) {
  view_ = CreateView();
  board_ = CreatePresentation();
  ASSERT_NE(0u, board_);
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  slate_.mivo_whiteboard_set_tool_type(1);

  // Loaded once; the page, initialised, reports where it starts.
  ASSERT_TRUE(WaitStep(board_, 0, 1, 1, kStartMs));
  EXPECT_EQ(1u, PageLoads());
  ASSERT_TRUE(ScreenShows(0, 0));

  // A pen stroke lies on top of the page.
  const uint32_t page_colour = ScreenAt(400, 300);
  Stroke({{300, 300}, {400, 300}, {500, 300}});
  EXPECT_TRUE(Eventually([&] { return !Near(ScreenAt(400, 300), page_colour); }));
  EXPECT_TRUE(Near(ScreenAt(760, 420), TestPresentationColour(0, 0)));

  // A flip reaches the page; its confirmation reports page 2, step 1.
  slate_.mivo_whiteboard_flip_page(board_, 2);
  ASSERT_TRUE(WaitStep(board_, 0.25f, 2, 1));
  EXPECT_TRUE(ScreenShows(1, 0));

  slate_.mivo_whiteboard_docs_next_step(board_);
  ASSERT_TRUE(WaitStep(board_, 0.25f, 2, 2));
  EXPECT_TRUE(ScreenShows(1, 1));
  // The step reads ask the page, each bounded (2 s): on a loaded machine
  // one may time out and give the default, so a read is tried again until
  // it gives the page's answer.
  EXPECT_TRUE(Eventually(
      [&] { return slate_.mivo_whiteboard_docs_get_current_step(board_) == 2; }));
  EXPECT_TRUE(Eventually([&] {
    return slate_.mivo_whiteboard_docs_get_step_count(board_) ==
           mivo_testing::kTestPresentationSteps[1];
  }));
  EXPECT_EQ(2u, slate_.mivo_whiteboard_get_current_page(board_));

  // An extra text the room changes clicks the page's element at once; a
  // clicked element is black.
  EXPECT_FALSE(Near(ScreenAt(100, 100), 0xFF000000));
  slate_.roomsim_remote_h5_extra(board_, "page1-element");
  EXPECT_TRUE(Eventually([] { return Near(ScreenAt(100, 100), 0xFF000000); }));
  EXPECT_EQ(0u, AppendedExtras("page1-element")) << "not sent back";

  // With the mouse let through, a click on the page's element reaches the
  // page, and its extra text the room.
  slate_.mivo_whiteboard_set_tool_type(256);
  Settle();
  const mw::HWND reached = mwhost_click(kViewX + 100, kViewY + 100, kWait);
  EXPECT_NE(Hwnd(view_), reached);
  EXPECT_NE(app_, reached);
  EXPECT_TRUE(Eventually([&] { return AppendedExtras("page1-element") == 1; }));

  // Destroying the board closes its tab, the last one: the browser ends.
  ASSERT_GT(ChildProcesses(), 0);
  const uint32_t seq = slate_.mivo_whiteboard_destroy_whiteboard(board_);
  ASSERT_TRUE(recorder_.WaitFor("destroy " + std::to_string(seq) + " 0", 1));
  EXPECT_TRUE(Eventually([] { return ChildProcesses() == 0; }));
}

// Each flip is reported once, when the page confirms it: the new page with
// its own percent and first step, never with the step or percent of the
// page it left.
TEST_F(SlateWebFlowsTest, AFlipIsReportedOnceWithItsPagesPercentAndStep) {
  view_ = CreateView();
  board_ = CreatePresentation();
  ASSERT_NE(0u, board_);
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  ASSERT_TRUE(WaitStep(board_, 0, 1, 1, kStartMs));
  slate_.mivo_whiteboard_docs_next_step(board_);
  ASSERT_TRUE(WaitStep(board_, 0, 1, 2));
  const struct {
    const char* flip;
    float v;
    uint32_t page;
  } flips[] = {{"last", 0.75f, 4}, {"previous", 0.5f, 3}, {"next", 0.75f, 4},
               {"first", 0, 1}};
  // The step reports after the first `from`.
  auto since = [&](size_t from) {
    const std::vector<std::string> all = recorder_.Starting("step");
    return std::vector<std::string>(all.begin() + std::min(from, all.size()),
                                    all.end());
  };
  auto line = [&](float v, uint32_t page, int step) {
    char text[128];
    std::snprintf(text, sizeof text, "step %llu 0.000 %.3f %u %d",
                  static_cast<unsigned long long>(board_), v, page, step);
    return std::string(text);
  };
  auto seen_since = [&](size_t from, const std::string& report) {
    return Eventually([&] {
      const std::vector<std::string> later = since(from);
      return std::find(later.begin(), later.end(), report) != later.end();
    });
  };
  for (const auto& f : flips) {
    const size_t before = recorder_.Starting("step").size();
    const std::string flip = f.flip;
    if (flip == "next") slate_.mivo_whiteboard_next_page(board_);
    if (flip == "previous") slate_.mivo_whiteboard_previous_page(board_);
    if (flip == "last") slate_.mivo_whiteboard_flip_page(board_, 4);
    if (flip == "first") slate_.mivo_whiteboard_flip_page(board_, 1);
    ASSERT_TRUE(seen_since(before, line(f.v, f.page, 1))) << f.flip;
    // A sync call: every report handed to the UI thread so far has run.
    slate_.mivo_whiteboard_get_current_page(board_);
    EXPECT_EQ(std::vector<std::string>{line(f.v, f.page, 1)}, since(before))
        << f.flip;
    // The next flip starts from a step past the first.
    const size_t stepped = recorder_.Starting("step").size();
    slate_.mivo_whiteboard_docs_next_step(board_);
    ASSERT_TRUE(seen_since(stepped, line(f.v, f.page, 2))) << f.flip;
  }
}

TEST_F(SlateWebFlowsTest, AnElementTextBeyondTheRoomsBoundIsNotStored) {
  // The presentation names, once it is played, an element of one byte
  // over what the room keeps for a board, then one at the bound, then a
  // short one.
  ServePresentationWith(
      "var playedBy = initPlatform;\n"
      "initPlatform = function (value) {\n"
      "  playedBy(value);\n"
      "  window.external.syncCurrentElement('x'.repeat(65537));\n"
      "  window.external.syncCurrentElement('y'.repeat(65536));\n"
      "  window.external.syncCurrentElement('after-long');\n"
      "};\n");

  view_ = CreateView();
  board_ = CreatePresentation();
  ASSERT_NE(0u, board_);
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  ASSERT_TRUE(Eventually([&] { return AppendedExtras("after-long") == 1; },
                         kStartMs));
  EXPECT_EQ(1u, AppendedExtras(std::string(65536, 'y')));
  EXPECT_EQ(0u, AppendedExtras(std::string(65537, 'x')));
  EXPECT_EQ(2u, Calls("mivo_whiteboard_append_h5_extra").size());
}

TEST_F(SlateWebFlowsTest, AFloodOfPageReportsIsReportedOncePerTurn) {
  // Once played, the presentation reports its step 5000 times in a row
  // while the player waits in a call into the page, then, every 200 ms,
  // its next step. Every report of a board asks the page for its current
  // page, a call that a busy page may hold for seconds.
  ServePresentationWith(
      "var widthOf = pageWidth;\n"
      "var flooded = false;\n"
      "pageWidth = function () {\n"
      "  if (!flooded) {\n"
      "    flooded = true;\n"
      "    setInterval(function () {\n"
      "      window.external.syncCurrentStep('2,0');\n"
      "    }, 200);\n"
      "    for (var i = 0; i < 5000; ++i) {\n"
      "      window.external.syncCurrentStep('1,0');\n"
      "    }\n"
      "  }\n"
      "  return widthOf();\n"
      "};\n");

  view_ = CreateView();
  board_ = CreatePresentation();
  ASSERT_NE(0u, board_);
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  ASSERT_TRUE(WaitStep(board_, 0, 1, 3, kStartMs));
  // The reports that waited for the UI thread together were one: the
  // start's page and step, the flood, the next step, give a handful (the
  // flood is one report per turn of the UI thread while it lasts), not
  // one per report the player took from the page.
  EXPECT_LT(recorder_.Starting("step").size(), 16u);
}

TEST_F(SlateWebFlowsTest, ARoomBoardReachesTheRoomsTargetAndUninitializeEndsTheBrowser) {
  // The room's board, with its position (third page, step 3) and extra
  // text, is found by a list of a new session.
  const uint64_t board =
      ShowRoomBoardInNewSession(0.5f, 3, "page2-element");
  ASSERT_NE(0u, board);
  // The page goes to the third page, steps once per confirmation to step 3
  // and clicks the element (black once clicked): each confirmation is
  // reported.
  ASSERT_TRUE(WaitStep(board, 0.5f, 3, 3, kStartMs));
  EXPECT_EQ(1u, PageLoads());
  EXPECT_TRUE(ScreenShows(2, 2));
  EXPECT_TRUE(ElementClicked());
  EXPECT_EQ(3, slate_.mivo_whiteboard_docs_get_current_step(board));

  // Uninitialize lets every board go; no browser is left.
  ASSERT_GT(ChildProcesses(), 0);
  const size_t uninits = recorder_.Starting("uninit").size();
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(recorder_.WaitFor("uninit", uninits + 1));
  EXPECT_TRUE(Eventually([] { return ChildProcesses() == 0; }));
}

// A participant who joins at the first step of a later page has nothing to
// step through: the page lands there and the room's element is clicked.
TEST_F(SlateWebFlowsTest, AJoinerAtTheFirstStepOfALaterPageSeesItsElement) {
  const uint64_t board =
      ShowRoomBoardInNewSession(0.5f, 1, "page2-element");
  ASSERT_NE(0u, board);
  ASSERT_TRUE(WaitStep(board, 0.5f, 3, 1, kStartMs));
  EXPECT_TRUE(ScreenShows(2, 0));
  EXPECT_TRUE(ElementClicked());
}

// Another client's position past the start of the last page (v 0.9 of
// four pages) lands on the last page; the user's pages reach the room
// after it.
TEST_F(SlateWebFlowsTest, ARoomPositionPastTheLastPageShowsTheLastPage) {
  const uint64_t board = ShowRoomBoardInNewSession(0.9f, 2, "");
  ASSERT_NE(0u, board);
  ASSERT_TRUE(WaitStep(board, 0.75f, 4, 2, kStartMs));
  EXPECT_TRUE(ScreenShows(3, 1));

  slate_.mivo_whiteboard_previous_page(board);
  ASSERT_TRUE(WaitStep(board, 0.5f, 3, 1));
  EXPECT_TRUE(ScreenShows(2, 0));
  // What the room holds: the user's page, at its first step.
  auto held = [&] {
    const std::vector<std::string> sent =
        Calls("mivo_whiteboard_scroll_canvas");
    return sent.empty() ? std::string() : sent.back();
  };
  EXPECT_TRUE(Eventually([&] {
    return held().find("\"v\":0.5,") != std::string::npos &&
           Field(held(), "step") == 1;
  })) << held();
}

// A step report names the page the screen shows, also while the page
// cannot be asked which page it shows: its currentPage throws, or runs past
// the call's limit as on a busy page.
TEST_F(SlateWebFlowsTest, AStepReportNamesThePageShownWhenThePageCannotBeAsked) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"currentPage throws",
       "currentPage = function () { throw new Error('busy'); };\n"},
      {"currentPage runs past the call's limit",
       "var answerPage = currentPage;\n"
       "currentPage = function () {\n"
       "  var end = Date.now() + 3000;\n"
       "  while (Date.now() < end) {}\n"
       "  return answerPage();\n"
       "};\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServePresentationWith(c.script);
    const uint64_t board = ShowRoomBoardInNewSession(0, 1, "");
    ASSERT_NE(0u, board);
    ASSERT_TRUE(WaitStep(board, 0, 1, 1, kStartMs));
    // The room moves to the third page's second step.
    slate_.roomsim_remote_scroll(board, 0, 0.5f, 2);
    EXPECT_TRUE(ScreenShows(2, 1));
    EXPECT_TRUE(WaitStep(board, 0.5f, 3, 2));
  }
}

// Hiding the view takes the presentation off the application's window with
// the drawing; shown again, the same page comes back at the same step,
// neither loaded again nor restarted.
TEST_F(SlateWebFlowsTest, AHiddenViewTakesThePresentationOffTheWindow) {
  view_ = CreateView();
  board_ = CreatePresentation();
  ASSERT_NE(0u, board_);
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  ASSERT_TRUE(WaitStep(board_, 0, 1, 1, kStartMs));
  slate_.mivo_whiteboard_flip_page(board_, 2);
  ASSERT_TRUE(WaitStep(board_, 0.25f, 2, 1));
  slate_.mivo_whiteboard_docs_next_step(board_);
  ASSERT_TRUE(WaitStep(board_, 0.25f, 2, 2));
  ASSERT_TRUE(ScreenShows(1, 1));
  const std::vector<mw::HWND> browser = VisibleAppChildren();
  ASSERT_FALSE(browser.empty());

  slate_.mivo_whiteboard_show_view(view_, false);
  Settle();
  EXPECT_FALSE(mw::IsWindowVisible(Hwnd(view_)));
  EXPECT_TRUE(VisibleAppChildren().empty());
  EXPECT_FALSE(Near(ScreenAt(760, 420), TestPresentationColour(1, 1)));

  slate_.mivo_whiteboard_show_view(view_, true);
  Settle();
  EXPECT_EQ(browser, VisibleAppChildren());
  EXPECT_TRUE(ScreenShows(1, 1));
  EXPECT_EQ(1u, PageLoads());
  EXPECT_TRUE(Eventually([&] {
    return slate_.mivo_whiteboard_docs_get_current_step(board_) == 2;
  }));
}

// Each change of the presentation's colour fades in over 4 s, as a slide's
// transitions do (long enough to be caught in the middle on a loaded
// machine): a cover of the colour shown before fades out over the new one.
// An opacity animation leaves the page's own thread free, as a player's
// does, so that the page answers its calls meanwhile.
constexpr char kFadingColours[] = R"JS(
var cover = document.createElement("div");
cover.style.cssText = "position:fixed;left:0;top:0;width:100%;height:100%;" +
                      "pointer-events:none;opacity:0";
document.body.appendChild(cover);
var renderAtOnce = render;
render = function () {
  var before = getComputedStyle(document.body).backgroundColor;
  renderAtOnce();
  cover.style.transition = "none";
  cover.style.background = before;
  cover.style.opacity = "1";
  cover.getBoundingClientRect();
  cover.style.transition = "opacity 4s linear";
  cover.style.opacity = "0";
};
)JS";

// After its page's renderer or its whole browser died, at rest or in the
// middle of a fade, the board makes a new tab by itself: once the room moves
// on, the screen shows the room's new position and the board reports it,
// with nothing done by the application; the killed browser is reaped and
// no other is left.
TEST_F(SlateWebFlowsTest, ABoardWhosePageDiedFollowsTheRoomByItself) {
  ServePresentationWith(kFadingColours);
  // The screen under the view lies in the middle of a fade on the way from
  // the first page's first colour to the second page's second one: it
  // shows a blend, none of the colours themselves.
  auto mid_fade = [] {
    const uint32_t seen = ScreenAt(760, 420);
    return seen != 0 && !Near(seen, TestPresentationColour(0, 0)) &&
           !Near(seen, TestPresentationColour(1, 0)) &&
           !Near(seen, TestPresentationColour(1, 1));
  };
  const struct {
    const char* name;
    bool whole_browser;
    bool mid_fade;
  } cases[] = {
      {"the page's renderer killed at rest", false, false},
      {"the page's renderer killed mid-fade", false, true},
      {"the browser killed at rest", true, false},
      {"the browser killed mid-fade", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t board = ShowRoomBoardInNewSession(0, 1, "");
    ASSERT_NE(0u, board);
    ASSERT_TRUE(WaitStep(board, 0, 1, 1, kStartMs));
    ASSERT_TRUE(ScreenShows(0, 0));
    // The room moves to the second page's second step.
    slate_.roomsim_remote_scroll(board, 0, 0.25f, 2);
    if (c.mid_fade) {
      ASSERT_TRUE(Eventually(mid_fade)) << std::hex << ScreenAt(760, 420);
    } else {
      ASSERT_TRUE(ScreenShows(1, 1));
    }
    const std::vector<int> browsers = ChildPids();
    ASSERT_EQ(1u, browsers.size());
    if (c.whole_browser) {
      kill(browsers[0], SIGKILL);
    } else {
      for (int renderer : mivobrowser_testing::RendererPids(browsers[0])) {
        kill(renderer, SIGKILL);
      }
    }
    // The room moves on to the third page's second step.
    slate_.roomsim_remote_scroll(board, 0, 0.5f, 2);
    EXPECT_TRUE(ScreenShows(2, 1, kStartMs));
    // The board reports the room's percent and step. The exports' read of
    // the page asks the page, which a page busy on a loaded machine may
    // leave unanswered: it is tried until the page answers it.
    char reported[64];
    std::snprintf(reported, sizeof reported, "step %llu 0.000 0.500 ",
                  static_cast<unsigned long long>(board));
    EXPECT_TRUE(Eventually([&] {
      for (const std::string& report : recorder_.Starting(reported)) {
        if (report.size() > 2 && report.compare(report.size() - 2, 2, " 2") == 0) {
          return true;
        }
      }
      return false;
    }, kStartMs)) << recorder_.Starting("step").size() << " step reports";
    EXPECT_TRUE(Eventually(
        [&] { return slate_.mivo_whiteboard_get_current_page(board) == 3; }));
    EXPECT_TRUE(Eventually([] { return ChildPids(true).size() == 1; }))
        << ChildPids(true).size() << " children";
    if (c.whole_browser) EXPECT_NE(browsers, ChildPids());
  }
}

// The presenter, on the third page, asks for the next page while the page
// cannot take the call (its renderer just died and a new tab is on its way,
// the deck is busy with a heavy slide, or the browser is stopped for 5 s),
// then, once all is calm again, for the next step. The room, the screen and
// the application's last report agree on the presenter's page: a request
// that failed moves nobody. A busy or stopped page may still run the
// request once it is free, after the call gave up on it: the board then
// follows the page's own report of the fourth page. The control row pages.
TEST_F(SlateWebFlowsTest, ANextPageThePageCannotTakeMovesNobody) {
  // The room's element "busy-deck" marks the deck's element (magenta) and,
  // once that frame is out, keeps the deck's thread busy, once: until the
  // board's next call gives up on it at its limit and cuts it off.
  const std::string kBusyDeck =
      "var clickOf = triggerElementsClick;\n"
      "var busied = false;\n"
      "triggerElementsClick = function (text) {\n"
      "  clickOf(text);\n"
      "  if (text !== 'busy-deck' || busied) return;\n"
      "  busied = true;\n"
      "  document.getElementById('element').style.background = '#ff00ff';\n"
      "  requestAnimationFrame(function () {\n"
      "    setTimeout(function () {\n"
      "      var end = Date.now() + 60000;\n"
      "      while (Date.now() < end) {}\n"
      "    }, 0);\n"
      "  });\n"
      "};\n";
  enum class Trouble { kRendererLost, kDeckBusy, kBrowserStopped, kNone };
  const struct {
    const char* name;
    Trouble trouble;
    std::vector<int> end_pages;  // from 0: where the presenter may end
  } cases[] = {
      {"renderer lost", Trouble::kRendererLost, {2}},
      {"deck busy", Trouble::kDeckBusy, {2, 3}},
      {"browser stopped 5 s", Trouble::kBrowserStopped, {2, 3}},
      {"control", Trouble::kNone, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServePresentationWith(c.trouble == Trouble::kDeckBusy ? kBusyDeck : "");
    const uint64_t board = ShowRoomBoardInNewSession(0, 1, "");
    ASSERT_NE(0u, board);
    ASSERT_TRUE(WaitStep(board, 0, 1, 1, kStartMs));
    slate_.mivo_whiteboard_flip_page(board, 3);
    ASSERT_TRUE(WaitStep(board, 0.5f, 3, 1));
    ASSERT_TRUE(ScreenShows(2, 0));
    ASSERT_TRUE(Eventually([&] { return RoomHolds(board) == "0.5,1"; }))
        << RoomHolds(board);
    Settle();

    const std::vector<int> browsers = ChildPids();
    ASSERT_EQ(1u, browsers.size());
    std::vector<int> stopped;
    switch (c.trouble) {
      case Trouble::kRendererLost:
        for (int renderer : mivobrowser_testing::RendererPids(browsers[0])) {
          kill(renderer, SIGKILL);
        }
        break;
      case Trouble::kDeckBusy:
        slate_.roomsim_remote_h5_extra(board, "busy-deck");
        ASSERT_TRUE(Eventually([] {
          return Near(ScreenAt(100, 100), 0xFFFF00FF);
        })) << std::hex << ScreenAt(100, 100);
        break;
      case Trouble::kBrowserStopped:
        stopped = mivobrowser_testing::DescendantPids(browsers[0]);
        stopped.insert(stopped.begin(), browsers[0]);
        for (int pid : stopped) kill(pid, SIGSTOP);
        break;
      case Trouble::kNone:
        break;
    }
    slate_.mivo_whiteboard_next_page(board);
    if (!stopped.empty()) {
      // The request meets the stopped browser, which runs again 5 s later.
      const auto at = std::chrono::steady_clock::now();
      Settle();
      std::this_thread::sleep_until(at + std::chrono::seconds(5));
      for (auto pid = stopped.rbegin(); pid != stopped.rend(); ++pid) {
        kill(*pid, SIGCONT);
      }
    }
    // Calm again: the page answers (the board's read of its steps asks it),
    // on the presenter's page, which the screen shows.
    ASSERT_TRUE(Eventually([&] {
      return slate_.mivo_whiteboard_docs_get_step_count(board) > 0;
    }, kStartMs));
    Settle();
    const int page = static_cast<int>(
        slate_.mivo_whiteboard_get_current_page(board)) - 1;
    ASSERT_NE(c.end_pages.end(),
              std::find(c.end_pages.begin(), c.end_pages.end(), page))
        << "the presenter's page: " << page;
    ASSERT_TRUE(ScreenShows(page, 0, kStartMs));

    slate_.mivo_whiteboard_docs_next_step(board);
    const float v = static_cast<float>(page) / 4;
    EXPECT_TRUE(ScreenShows(page, 1));
    EXPECT_TRUE(WaitStep(board, v, page + 1, 2));
    char held[32];
    std::snprintf(held, sizeof held, "%g,2", v);
    EXPECT_TRUE(Eventually([&] { return RoomHolds(board) == held; }))
        << RoomHolds(board);
    // Nothing after the presenter's step told another page.
    Settle();
    const std::vector<std::string> reports = recorder_.Starting("step");
    ASSERT_FALSE(reports.empty());
    char last[128];
    std::snprintf(last, sizeof last, "step %llu 0.000 %.3f %d 2",
                  static_cast<unsigned long long>(board), v, page + 1);
    EXPECT_EQ(last, reports.back());
    EXPECT_EQ(held, RoomHolds(board));
    EXPECT_TRUE(ScreenShows(page, 1));
  }
}

// A deck replaced in its tab after it reached the room's position (it
// loads itself again, as a newer version of itself does, or a link takes it
// elsewhere and the board loads it again) is brought back there, as a new
// tab is: the screen and the application's last report show the third
// page's second step again, and the room is told nothing. The control row
// keeps its document.
TEST_F(SlateWebFlowsTest, ADeckReplacedInItsTabReturnsToTheBoardsPosition) {
  // The room's element names what the deck does, once per tab.
  ServePresentationWith(
      "var clickOf = triggerElementsClick;\n"
      "triggerElementsClick = function (text) {\n"
      "  clickOf(text);\n"
      "  if (sessionStorage.getItem('replaced')) return;\n"
      "  if (text === 'reload-deck') {\n"
      "    sessionStorage.setItem('replaced', '1');\n"
      "    setTimeout(function () { location.reload(); }, 0);\n"
      "  } else if (text === 'leave-deck') {\n"
      "    sessionStorage.setItem('replaced', '1');\n"
      "    setTimeout(function () { location.href = '/elsewhere'; }, 0);\n"
      "  }\n"
      "};\n");
  mivo_testing::ScriptedReply elsewhere;
  elsewhere.body = "<!doctype html><html><body>elsewhere</body></html>";
  elsewhere.contentType = "text/html; charset=utf-8";
  server_.Script("/elsewhere", elsewhere);
  const struct {
    const char* name;
    const char* element;
    bool replaced;
  } cases[] = {
      {"the deck reloads itself", "reload-deck", true},
      {"the deck navigates away", "leave-deck", true},
      {"control", "page2-element", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t board = ShowRoomBoardInNewSession(0.5f, 2, "");
    ASSERT_NE(0u, board);
    ASSERT_TRUE(WaitStep(board, 0.5f, 3, 2, kStartMs));
    ASSERT_TRUE(ScreenShows(2, 1));
    char position[128];
    std::snprintf(position, sizeof position, "step %llu 0.000 0.500 3 2",
                  static_cast<unsigned long long>(board));
    Settle();
    const size_t loads = PageLoads();
    const size_t reports = recorder_.Starting("step").size();
    const size_t told = Calls("mivo_whiteboard_scroll_canvas").size();

    slate_.roomsim_remote_h5_extra(board, c.element);
    if (c.replaced) {
      // The new document loads and reports where it starts.
      ASSERT_TRUE(Eventually([&] { return PageLoads() == loads + 1; },
                             kStartMs));
      ASSERT_TRUE(Eventually(
          [&] { return recorder_.Starting("step").size() > reports; },
          kStartMs));
    } else {
      ASSERT_TRUE(ElementClicked());
    }
    EXPECT_TRUE(Eventually([&] {
      return recorder_.Starting("step").back() == position;
    }, kStartMs)) << recorder_.Starting("step").back();
    EXPECT_TRUE(ScreenShows(2, 1));
    Settle();
    EXPECT_EQ(position, recorder_.Starting("step").back());
    EXPECT_EQ(loads + (c.replaced ? 1 : 0), PageLoads());
    EXPECT_EQ(told, Calls("mivo_whiteboard_scroll_canvas").size());
  }
}

}  // namespace
}  // namespace slate_testing
