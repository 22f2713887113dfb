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

// A page at rest under zoom: the capture of its frame starts the
// screencast afresh, whose first frame shows the same page, at one size or
// another; such a frame asks for no capture, so the page costs nothing until
// it changes. Each change is captured (once for each frame size), and its
// colour reaches the window.
TEST_F(FakeBrowserTest, APageAtRestUnderZoomIsNotCapturedAgain) {
  UseFake("still_page");
  BrowserTab* tab = NewTab();
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_EQ(0, tab->Navigate(kFakeUrl));
  ASSERT_TRUE(WaitDocuments(1));
  ASSERT_EQ(0, tab->SetOpticalZoom(200));
  // The last capture was followed by a fresh screencast, whose frame was
  // acknowledged with no capture after it (one it asks for goes right
  // behind the acknowledgement).
  auto at_rest = [&] {
    std::vector<std::string> after = CommandsAfter("Page.captureScreenshot");
    std::reverse(after.begin(), after.end());
    auto ack = std::find(after.begin(), after.end(), "Page.screencastFrameAck");
    auto start = std::find(ack, after.end(), "Page.startScreencast");
    auto capture = std::find(after.begin(), after.end(), "Page.captureScreenshot");
    return capture != after.begin() && start != after.end() && start < capture;
  };
  int captures = 0;
  for (int change = 0; change < 3; ++change) {
    SCOPED_TRACE(change);
    if (change > 0) {
      ASSERT_TRUE(Call(tab, "paint"));
    }
    ASSERT_TRUE(PumpUntil([&] {
      return Commands("Page.captureScreenshot") > captures && at_rest();
    }, kEventMs));
    // Answered after every command sent before it: still at rest.
    ASSERT_TRUE(tab->EvaluateForTesting("0", nullptr, kAnswerMs));
    EXPECT_TRUE(at_rest());
    const int now = Commands("Page.captureScreenshot");
    EXPECT_LE(now, captures + 2);  // the page at each of the two sizes
    EXPECT_EQ(static_cast<uint64_t>(now), tab->Stats().frame_captures);
    captures = now;
    // The fake's captures are 2 x 2 pixels of the page's colour.
    const uint32_t colour = 0xFF004060u | static_cast<uint32_t>(0x20 + change) << 16;
    EXPECT_TRUE(PumpUntil([&] {
      uint32_t pixels[4] = {};
      int width = 0;
      int height = 0;
      return mwhost_read_surface(tab->window(), pixels, 4, &width, &height,
                                 nullptr) == 1 &&
             pixels[0] == colour;
    }, kEventMs));
  }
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
