// A browser that misbehaves (mivo_fake_browser.py in place of the real one):
// floods of page calls while the owning thread is busy, frames far larger
// than the window, captures that are never answered, and closes that leave
// things behind.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "xplatform/browser/mivo_browser_testing.h"

namespace mivobrowser_testing {
namespace {

const char kFakeUrl[] = "http://fake.test/";

class FakeBrowserTest : public BrowserFixture {
 protected:
  void TearDown() override {
    BrowserFixture::TearDown();
    MIVO::BROWSER::ShutdownBrowser();
    MIVO::BROWSER::SetAnswerTimeoutForTesting(10000);
    unsetenv("MIVO_BROWSER");
    unsetenv("MIVO_FAKE_BROWSER_MODE");
    unsetenv("MIVO_FAKE_BROWSER_LOG");
    unsetenv("MIVO_FAKE_COUNT");
    unsetenv("MIVO_FAKE_TEXT_BYTES");
    if (!log_.empty()) unlink(log_.c_str());
  }

  // The next tab starts the fake browser in `mode`.
  void UseFake(const char* mode) {
    tabs_.clear();
    MIVO::BROWSER::ShutdownBrowser();
    const char* tmp = getenv("TMPDIR");
    if (log_.empty()) {
      log_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/fake-browser-" +
             std::to_string(getpid()) + ".log";
    }
    unlink(log_.c_str());
    setenv("MIVO_BROWSER", MIVOBROWSER_FAKE_BROWSER, 1);
    setenv("MIVO_FAKE_BROWSER_MODE", mode, 1);
    setenv("MIVO_FAKE_BROWSER_LOG", log_.c_str(), 1);
  }

  // Commands of `method` the fake browser received so far.
  int Commands(const std::string& method) {
    std::ifstream in(log_);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line == method;
    return count;
  }

  // Every method the fake browser received so far, in order.
  std::vector<std::string> CommandLog() {
    std::ifstream in(log_);
    std::vector<std::string> log;
    for (std::string line; std::getline(in, line);) log.push_back(line);
    return log;
  }

  // A page at rest under zoom ("still_page" mode): the last capture was
  // followed by a fresh screencast whose frame was acknowledged, and every
  // capture the tab asked for, none since, has reached the fake. Looked at
  // behind a command the fake answered, which it did after every command
  // sent before it: a capture asked right behind an acknowledgement is no
  // longer on its way unseen.
  bool AtRest(BrowserTab* tab) {
    const uint64_t asked = tab->Stats().frame_captures;
    if (!tab->EvaluateForTesting("0", nullptr, kAnswerMs)) return false;
    const std::vector<std::string> log = CommandLog();
    auto last = [&](const char* method) {
      return std::find(log.rbegin(), log.rend(), method);
    };
    const auto capture = last("Page.captureScreenshot");
    const auto start = last("Page.startScreencast");
    const auto ack = last("Page.screencastFrameAck");
    const bool fresh_frame_left_alone =
        capture != log.rend() && start < capture && ack < start;
    const auto logged = static_cast<uint64_t>(
        std::count(log.begin(), log.end(), "Page.captureScreenshot"));
    return fresh_frame_left_alone && logged == asked &&
           tab->Stats().frame_captures == asked;
  }

  // Methods the fake browser received after the first `method`, in order.
  std::vector<std::string> CommandsAfter(const std::string& method) {
    std::ifstream in(log_);
    std::vector<std::string> after;
    bool seen = false;
    for (std::string line; std::getline(in, line);) {
      if (seen) after.push_back(line);
      seen = seen || line == method;
    }
    return after;
  }

  // A tab of the fake in "hang_capture" mode whose capture is out and never
  // answered; its answers without a waiter fail after `answer_timeout_ms`.
  BrowserTab* TabWithHangingCapture(int answer_timeout_ms) {
    UseFake("hang_capture");
    MIVO::BROWSER::SetAnswerTimeoutForTesting(answer_timeout_ms);
    BrowserTab* tab = NewTab();
    if (!tab->WaitUntilAttached(kStartMs, nullptr) ||
        tab->Navigate(kFakeUrl) != 0 || !WaitDocuments(1) ||
        // Under zoom a frame asks for a capture.
        tab->SetOpticalZoom(200) != 0 ||
        !PumpUntil([&] { return Commands("Page.captureScreenshot") >= 1; },
                   kEventMs)) {
      return nullptr;
    }
    return tab;
  }

  // A tab of the fake in "still_page" mode (or `mode`) with its page loaded,
  // at `zoom`; null when that does not happen.
  BrowserTab* StillPageTab(int zoom, const char* mode = "still_page") {
    UseFake(mode);
    documents_ = 0;
    BrowserTab* tab = NewTab();
    if (!tab->WaitUntilAttached(kStartMs, nullptr) ||
        tab->Navigate(kFakeUrl) != 0 || !WaitDocuments(1) ||
        tab->SetOpticalZoom(zoom) != 0) {
      return nullptr;
    }
    return tab;
  }

  std::string log_;
};

TEST_F(FakeBrowserTest, PageCallsWhileTheOwnerIsBusyAreBoundedNotQueued) {
  struct Case {
    int calls;
    int text_bytes;
    size_t most_queued;  // 256 callbacks, or 8 MiB of their texts
  } cases[] = {
      {2000, 1024, 256},
      {300, 64 << 10, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_bytes);
    UseFake("flood");
    setenv("MIVO_FAKE_COUNT", std::to_string(c.calls).c_str(), 1);
    setenv("MIVO_FAKE_TEXT_BYTES", std::to_string(c.text_bytes).c_str(), 1);
    calls_.clear();
    documents_ = 0;
    BrowserTab* tab = NewTab();
    MIVO_REQUIRE_ATTACHED(tab);
    ASSERT_EQ(0, tab->Navigate(kFakeUrl));
    ASSERT_TRUE(WaitDocuments(1));

    // The fake floods after answering this call; its last load event ends it.
    ASSERT_TRUE(Call(tab, "flood"));
    ASSERT_TRUE(WaitWithoutPumping(
        [&] { return tab->Stats().load_events >= 2; }, kEventMs));
    const BrowserTabStats busy = tab->Stats();
    const size_t kept = c.calls - busy.bridge_calls_dropped;
    EXPECT_LE(kept, c.most_queued);
    EXPECT_GE(kept, c.most_queued - 1);  // the load event may take a place

    // What was kept runs, intact and in order.
    ASSERT_TRUE(PumpUntil([&] { return calls_.size() == kept; }, kEventMs));
    for (const ExternalCall& call : calls_) {
      ASSERT_EQ(BridgeMethod::kUploadLog, call.method);
      ASSERT_EQ(std::string(c.text_bytes, 'x'), call.text);
    }
  }
}

// A rectangle over the whole int range: the window's size is held within
// the range, and so are the page's metrics at any zoom.
TEST_F(FakeBrowserTest, ATabOverTheWholeIntRange) {
  UseFake("");
  BrowserTab* tab = NewTab({INT_MIN, INT_MIN, INT_MAX, INT_MAX});
  ASSERT_NE(nullptr, tab);
  MIVO_REQUIRE_ATTACHED(tab);
  mw::RECT client;
  ASSERT_TRUE(mw::GetClientRect(tab->window(), &client));
  EXPECT_EQ(INT_MAX, client.right);
  EXPECT_EQ(INT_MAX, client.bottom);
  EXPECT_EQ(0, tab->SetOpticalZoom(10));
  ASSERT_TRUE(PumpUntil([&] {
    return Commands("Emulation.setDeviceMetricsOverride") >= 2;
  }, kEventMs));
}

TEST_F(FakeBrowserTest, FramesFarLargerThanTheWindowAreNotDecoded) {
  UseFake("huge_frame");
  BrowserTab* tab = NewTab({20, 10, 340, 250});
  MIVO_REQUIRE_ATTACHED(tab);
  // The fake sends a frame of 2 x 2, one of 2000 x 2000, then a load event.
  ASSERT_TRUE(PumpUntil([&] { return tab->Stats().load_events >= 1; },
                        kEventMs));
  const BrowserTabStats stats = tab->Stats();
  EXPECT_EQ(2u, stats.frames_received);
  EXPECT_EQ(1u, stats.frames_delivered);
  int width = 0;
  int height = 0;
  ASSERT_EQ(1, mwhost_read_surface(tab->window(), nullptr, 0, &width, &height,
                                   nullptr));
  EXPECT_EQ(2, width);
  EXPECT_EQ(2, height);
}

TEST_F(FakeBrowserTest, InputHeldBehindAHangingCaptureIsBounded) {
  BrowserTab* tab = TabWithHangingCapture(600000);
  ASSERT_NE(nullptr, tab);
  for (int i = 0; i < 1000; ++i) {
    mw::SendMessageW(tab->window(), mw::WM_MOUSEMOVE, 0,
                     static_cast<mw::LPARAM>(i % 300 | 50 << 16));
  }
  EXPECT_EQ(1000u - 256u, tab->Stats().inputs_dropped);
  EXPECT_EQ(0, Commands("Input.dispatchMouseEvent"));
}

TEST_F(FakeBrowserTest, ACaptureNeverAnsweredEndsAtItsDeadline) {
  BrowserTab* tab = TabWithHangingCapture(500);
  ASSERT_NE(nullptr, tab);
  // Held behind the capture until it fails; then it goes out, and so do the
  // metrics that waited (zoom 100 needs no capture, so none holds it again).
  const int metrics = Commands("Emulation.setDeviceMetricsOverride");
  mw::SendMessageW(tab->window(), mw::WM_MOUSEMOVE, 0,
                   static_cast<mw::LPARAM>(10 | 10 << 16));
  ASSERT_EQ(0, tab->SetOpticalZoom(100));
  EXPECT_TRUE(PumpUntil([&] {
    return Commands("Input.dispatchMouseEvent") >= 1 &&
           Commands("Emulation.setDeviceMetricsOverride") > metrics;
  }, kAnswerMs));
}

TEST_F(FakeBrowserTest, TheScreencastStartsAfreshAfterACapture) {
  // A capture under zoom changes the page's metrics and puts them back; the
  // browser then drops the screencast's next frame for its changed surface
  // size. The screencast is stopped and started again once the capture has
  // settled, so the page's next change sends a frame.
  UseFake("capture_once");
  BrowserTab* tab = NewTab();
  ASSERT_TRUE(tab->WaitUntilAttached(kStartMs, nullptr));
  ASSERT_EQ(0, tab->Navigate(kFakeUrl));
  ASSERT_TRUE(WaitDocuments(1));
  ASSERT_EQ(0, tab->SetOpticalZoom(200));
  auto restarted = [&] {
    const std::vector<std::string> after =
        CommandsAfter("Page.captureScreenshot");
    auto stop = std::find(after.begin(), after.end(), "Page.stopScreencast");
    return std::find(stop, after.end(), "Page.startScreencast") != after.end();
  };
  EXPECT_TRUE(PumpUntil(restarted, kEventMs));
}

// The colour of the fake's page after `paints` page calls, and whether the
// host window shows it.
uint32_t FakePageColour(int paints) {
  return 0xFF004060u | static_cast<uint32_t>(0x20 + paints) << 16;
}

bool WindowShows(BrowserTab* tab, uint32_t colour) {
  uint32_t pixels[16] = {};  // frames are 2 x 2 or 4 x 4
  int width = 0;
  int height = 0;
  return mwhost_read_surface(tab->window(), pixels, 16, &width, &height,
                             nullptr) == 1 &&
         pixels[0] == colour;
}

// A page at rest under zoom: the capture of its frame starts the
// screencast afresh, whose first frame shows the same page, at one size or
// another; such a frame asks for no capture, so the page costs nothing until
// it changes. Each change is captured (once for each frame size), and its
// colour reaches the window.
TEST_F(FakeBrowserTest, APageAtRestUnderZoomIsNotCapturedAgain) {
  BrowserTab* tab = StillPageTab(200);
  ASSERT_NE(nullptr, tab);
  int captures = 0;
  for (int change = 0; change < 3; ++change) {
    SCOPED_TRACE(change);
    if (change > 0) {
      ASSERT_TRUE(Call(tab, "paint"));
    }
    // Captured, then at rest: a page captured at every frame never is.
    ASSERT_TRUE(PumpUntil([&] {
      return Commands("Page.captureScreenshot") > captures && AtRest(tab);
    }, kEventMs));
    const int now = Commands("Page.captureScreenshot");
    EXPECT_LE(now, captures + 2);  // the page at each of the two sizes
    EXPECT_EQ(static_cast<uint64_t>(now), tab->Stats().frame_captures);
    captures = now;
    // The fake's captures are 2 x 2 pixels of the page's colour.
    EXPECT_TRUE(PumpUntil([&] { return WindowShows(tab, FakePageColour(change)); },
                          kEventMs));
  }
}

// Setting the zoom the page has already, alone or with a move of the window
// (what each step of a pan over a board does), sends the browser nothing:
// no metrics, no fresh screencast, no capture.
TEST_F(FakeBrowserTest, TheZoomThePageHasAlreadyChangesNothing) {
  BrowserTab* tab = StillPageTab(200);
  ASSERT_NE(nullptr, tab);
  ASSERT_TRUE(PumpUntil([&] { return AtRest(tab); }, kEventMs));
  const struct {
    const char* name;
    bool pan;
  } cases[] = {{"the zoom set again", false}, {"a pan", true}};
  const char* const methods[] = {"Emulation.setDeviceMetricsOverride",
                                 "Page.startScreencast", "Page.stopScreencast",
                                 "Page.captureScreenshot"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> before;
    for (const char* method : methods) before.push_back(Commands(method));
    for (int step = 1; step <= 50; ++step) {
      if (c.pan) {
        mw::MoveWindow(tab->window(), 20 + step, 10 + step / 2, 320, 240,
                       mw::TRUE);
      }
      ASSERT_EQ(0, tab->SetOpticalZoom(200));
      PumpUntil([] { return true; }, 0);
    }
    // Answered behind every command the steps sent.
    ASSERT_TRUE(tab->EvaluateForTesting("0", nullptr, kAnswerMs));
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i], Commands(methods[i])) << methods[i];
    }
    EXPECT_EQ(200, tab->optical_zoom());
  }
}

// The page changes while its window's parent is hidden: nothing is captured
// for the hidden window, and once the parent is shown again the window
// shows the page as it is, under zoom and at zoom 100.
TEST_F(FakeBrowserTest, AWindowShownAgainWithItsParentShowsThePageAsItIsNow) {
  for (int zoom : {200, 100}) {
    SCOPED_TRACE(zoom);
    mw::ShowWindow(app_, mw::SW_SHOW);
    BrowserTab* tab = StillPageTab(zoom);
    ASSERT_NE(nullptr, tab);
    if (zoom != 100) {
      ASSERT_TRUE(PumpUntil([&] { return AtRest(tab); }, kEventMs));
    }
    ASSERT_TRUE(PumpUntil([&] { return WindowShows(tab, FakePageColour(0)); },
                          kEventMs));

    mw::ShowWindow(app_, mw::SW_HIDE);
    const BrowserTabStats hidden = tab->Stats();
    ASSERT_TRUE(Call(tab, "paint"));
    // The page's frame of the change came and was left.
    ASSERT_TRUE(PumpUntil([&] {
      return tab->Stats().frames_received > hidden.frames_received;
    }, kEventMs));
    ASSERT_TRUE(tab->EvaluateForTesting("0", nullptr, kAnswerMs));
    EXPECT_EQ(hidden.frame_captures, tab->Stats().frame_captures);
    EXPECT_EQ(Commands("Page.captureScreenshot"),
              static_cast<int>(hidden.frame_captures));
    EXPECT_TRUE(WindowShows(tab, FakePageColour(0)));

    mw::ShowWindow(app_, mw::SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] { return WindowShows(tab, FakePageColour(1)); },
                          kEventMs));
  }
}

// The browser drops a frame while two of its frames wait for their
// acknowledgement and never sends that change again: once the frames stop,
// the window gets the page as it is, and a page at rest then costs nothing.
TEST_F(FakeBrowserTest, APageWhoseLastFrameWasDroppedShowsAsItIsOnceFramesStop) {
  BrowserTab* tab = StillPageTab(100, "late_page");
  ASSERT_NE(nullptr, tab);
  ASSERT_TRUE(PumpUntil([&] { return WindowShows(tab, FakePageColour(0)); },
                        kEventMs));
  for (int change = 1; change <= 3; ++change) {
    SCOPED_TRACE(change);
    const int starts = Commands("Page.startScreencast");
    ASSERT_TRUE(Call(tab, "paint"));
    EXPECT_TRUE(PumpUntil([&] {
      return WindowShows(tab, FakePageColour(change));
    }, kEventMs));
    // No capture: a fresh screencast brought it.
    EXPECT_EQ(0u, tab->Stats().frame_captures);
    EXPECT_EQ(starts + 1, Commands("Page.startScreencast"));
  }
  // At rest: the fresh screencast's own frame starts nothing more.
  const int starts = Commands("Page.startScreencast");
  const uint64_t frames = tab->Stats().frames_received;
  PumpUntil([] { return false; }, 1000);
  EXPECT_EQ(starts, Commands("Page.startScreencast"));
  EXPECT_EQ(frames, tab->Stats().frames_received);
}

// Names in `folder`.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Whether process `pid` runs (a zombie does not).
bool Running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ||
         text[paren + 2] != 'Z';
}

// Nothing of a browser stays once it is shut down: not the helpers it
// leaves running when it ends at once, nor its profile, nor its
// single-instance socket folder when it removed the profile's link to that
// folder while closing and was killed before it removed the folder.
// The browser may answer a close with success and keep the page (when the
// close meets a navigation's commit): the page is closed again until the
// browser no longer knows it, and a page that went at once is closed once.
TEST_F(FakeBrowserTest, APageTheBrowserKeptOnItsCloseIsClosedAgain) {
  for (const auto& [mode, closes] :
       {std::pair<const char*, int>{"", 1}, {"keep_first_close", 2}}) {
    SCOPED_TRACE(mode);
    UseFake(mode);
    BrowserTab* keeper = NewTab();
    ASSERT_TRUE(keeper->WaitUntilAttached(kStartMs, nullptr));
    BrowserTab* closed = NewTab();
    ASSERT_TRUE(closed->WaitUntilAttached(kStartMs, nullptr));
    mw::DestroyWindow(closed->window());
    // The keeper keeps the browser running meanwhile.
    EXPECT_TRUE(PumpUntil(
        [&] { return Commands("Target.closeTarget") >= closes; }, kEventMs));
    tabs_.clear();
    MIVO::BROWSER::ShutdownBrowser();
    // The keeper's close and the closed page's.
    EXPECT_EQ(closes + 1, Commands("Target.closeTarget"));
  }
}

TEST_F(FakeBrowserTest, NothingOfAClosedBrowserStays) {
  // A temporary folder of its own, which other tests' browsers leave alone.
  const char* outer = getenv("TMPDIR");
  const std::string saved = outer != nullptr ? outer : "";
  std::string folder = (saved.empty() ? "/tmp" : saved) + "/mivo-closed-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&folder[0]));
  struct Restore {
    std::string saved;
    std::string folder;
    ~Restore() {
      if (saved.empty()) {
        unsetenv("TMPDIR");
      } else {
        setenv("TMPDIR", saved.c_str(), 1);
      }
      rmdir(folder.c_str());
    }
  } restore{saved, folder};
  for (const char* mode : {"leave_helper", "hang_closing"}) {
    SCOPED_TRACE(mode);
    UseFake(mode);
    ASSERT_EQ(0, setenv("TMPDIR", folder.c_str(), 1));
    BrowserTab* tab = NewTab();
    ASSERT_TRUE(tab->WaitUntilAttached(kStartMs, nullptr));
    int helper = 0;
    {
      std::ifstream in(log_);
      for (std::string word; in >> word;) {
        if (word == "helper") in >> helper;
      }
    }
    tabs_.clear();
    MIVO::BROWSER::ShutdownBrowser();
    if (helper > 0) {
      EXPECT_TRUE(PumpUntil([&] { return !Running(helper); }, kEventMs));
      kill(helper, SIGKILL);
    }
    EXPECT_EQ(std::string(mode) == "leave_helper", helper > 0);
    EXPECT_EQ(std::vector<std::string>(), Entries(folder));
  }
}

}  // namespace
}  // namespace mivobrowser_testing
