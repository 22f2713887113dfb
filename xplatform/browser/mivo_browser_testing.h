// Test fixture of the browser host: a loopback page server, an application
// window on the test thread (which owns the tabs and pumps their messages),
// and the rule for a browser that cannot start (skip, or fail under CI).
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_TESTING_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_TESTING_H_

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/http/mivo_test_http_server.h"
#include "testing/netns/mivo_netns.h"
#include "xplatform/browser/mivo_browser_tab.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwhost.h"

namespace mivobrowser_testing {

using MIVO::BROWSER::BridgeMethod;
using MIVO::BROWSER::BrowserTab;
using MIVO::BROWSER::BrowserTabCallbacks;
using MIVO::BROWSER::BrowserTabStats;
using MIVO::BROWSER::ScriptArg;
using MIVO::BROWSER::ScriptValue;

// Generous for a cold browser start on a machine shared by many builds.
constexpr int kStartMs = 60000;
// What a page or the fake browser sends, through a sanitizer on a busy
// machine, may take tens of seconds to arrive; the waits end when it has.
constexpr int kEventMs = 60000;
// A page call waits this long for the page's answer, which comes at once on
// an idle machine: the tests wait for the answer, not for a tight bound.
constexpr int kAnswerMs = 60000;

inline bool InCi() {
  const char* ci = getenv("CI");
  return ci != nullptr && strcmp(ci, "true") == 0;
}

// Whether a browser starts in this process, asked once; `why` says what
// failed.
inline bool BrowserStarts(std::string* why) {
  static const std::string* const failure = [] {
    auto* error = new std::string();
    MIVO::BROWSER::BrowserStartsForTesting(error);
    return error;
  }();
  *why = *failure;
  return failure->empty();
}

// Dispatches the calling thread's messages until `done` holds or
// `timeout_ms` passed; true when it holds.
inline bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    mw::MSG msg;
    while (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
      mw::DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wakes at once for a posted message; other threads' state is looked at
    // again every few milliseconds.
    mw::MsgWaitForEvent(nullptr, 5);
  }
}

// Waits for `frames` more frames of `tab` in its window: none may have come
// from a capture (they come from the browser's own feed), and the window
// shows them at `width` x `height`.
inline void ExpectOwnFramesAtSize(BrowserTab* tab, uint64_t frames, int width,
                                  int height) {
  const BrowserTabStats start = tab->Stats();
  ASSERT_TRUE(PumpUntil([&] {
    return tab->Stats().frames_delivered >= start.frames_delivered + frames;
  }, kEventMs));
  EXPECT_EQ(0u, tab->Stats().frame_captures);
  int shown_width = 0;
  int shown_height = 0;
  mwhost_read_surface(tab->window(), nullptr, 0, &shown_width, &shown_height,
                      nullptr);
  EXPECT_EQ(width, shown_width);
  EXPECT_EQ(height, shown_height);
}

// Waits until `done` holds or `timeout_ms` passed, without dispatching
// messages (as a busy owning thread would); true when it holds.
inline bool WaitWithoutPumping(const std::function<bool()>& done,
                               int timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A file of /proc/<pid>; "" when the process is gone, also when it goes
// while the file is read (a stream would throw then).
inline std::string ReadProcFile(int pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  close(fd);
  return got < 0 ? std::string() : text;
}

// Every process below `browser` (its helpers, their page processes).
inline std::vector<int> DescendantPids(int browser) {
  std::map<int, int> parents;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return {};
  while (dirent* entry = readdir(proc)) {
    const int pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string text = ReadProcFile(pid, "stat");
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 4 >= text.size()) continue;
    parents[pid] = atoi(text.c_str() + paren + 4);
  }
  closedir(proc);
  std::vector<int> descendants;
  for (const auto& [pid, parent] : parents) {
    int up = parent;
    for (int depth = 0; depth < 8 && up > 1 && up != browser; ++depth) {
      auto it = parents.find(up);
      up = it == parents.end() ? 0 : it->second;
    }
    if (up == browser) descendants.push_back(pid);
  }
  return descendants;
}

// Page processes ("--type=renderer") among the descendants of `browser`.
inline std::vector<int> RendererPids(int browser) {
  std::vector<int> renderers;
  for (int pid : DescendantPids(browser)) {
    const std::string args = ReadProcFile(pid, "cmdline");
    if (args.find("--type=renderer") != std::string::npos) {
      renderers.push_back(pid);
    }
  }
  return renderers;
}

// Pixel of a premultiplied BGRA buffer as 0xAARRGGBB.
constexpr uint32_t kOpaque = 0xFF000000u;

struct ExternalCall {
  BridgeMethod method;
  std::string text;
  bool operator==(const ExternalCall& o) const {
    return method == o.method && text == o.text;
  }
};

class BrowserFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    app_ = mivowin_testing::CreateTestWindow(nullptr, nullptr,
                                             mw::WS_POPUP | mw::WS_VISIBLE);
    ASSERT_NE(nullptr, app_);
    mw::MoveWindow(app_, 0, 0, 400, 300, mw::FALSE);
    std::vector<uint32_t> fill(400 * 300, kAppColour);
    ASSERT_EQ(1, mwhost_set_window_content(app_, fill.data(), 400, 300));
  }

  void TearDown() override {
    tabs_.clear();
    if (app_ != nullptr) mw::DestroyWindow(app_);
  }

  // A tab over the app window, made at `zoom`, whose callbacks record into
  // this fixture.
  BrowserTab* NewTab(mw::RECT rect = {20, 10, 340, 250}, int zoom = 100) {
    BrowserTabCallbacks callbacks;
    callbacks.document_complete = [this] {
      EXPECT_FALSE(in_call_) << "load event ran inside a page call";
      ++documents_;
    };
    callbacks.document_failed = [this] {
      EXPECT_FALSE(in_call_) << "failed load ran inside a page call";
      ++failed_documents_;
    };
    callbacks.external_call = [this](BridgeMethod method, const std::string& text) {
      EXPECT_FALSE(in_call_) << "bridge call ran inside a page call";
      calls_.push_back({method, text});
    };
    callbacks.answering = [this] {
      EXPECT_FALSE(in_call_) << "answering ran inside a page call";
      ++answering_;
    };
    tabs_.push_back(BrowserTab::Create(app_, rect, std::move(callbacks), zoom));
    return tabs_.back().get();
  }

  // A page call with the fixture watching for callbacks inside it.
  bool Call(BrowserTab* tab, const std::string& name,
            std::vector<ScriptArg> args = {}, ScriptValue* result = nullptr,
            int timeout_ms = kAnswerMs) {
    in_call_ = true;
    bool ok = tab->CallFunction(name, args, result, timeout_ms);
    in_call_ = false;
    return ok;
  }

  // The page function's result as a string ("" when the call failed).
  std::string CallText(BrowserTab* tab, const std::string& name) {
    ScriptValue value;
    if (!Call(tab, name, {}, &value)) return std::string();
    return value.string;
  }

  // `html` served at "/" in a new tab zoomed to 200, once the page lays out
  // at that zoom (160 CSS pixels across the tab's 320 window pixels). Left
  // null, with the test failed or skipped, when that does not happen.
  void OpenZoomedTo200(const std::string& html, BrowserTab** tab);

  bool WaitDocuments(int count) {
    return PumpUntil([&] { return documents_ >= count; }, kEventMs);
  }

  std::string Serve(const std::string& path, const std::string& html,
                    mivo_testing::TestHttpServer* server = nullptr) {
    mivo_testing::TestHttpServer& s = server != nullptr ? *server : server_;
    mivo_testing::ScriptedReply reply;
    reply.body = html;
    reply.contentType = "text/html; charset=utf-8";
    s.Script(path, reply);
    return s.Url(path);
  }

  static constexpr uint32_t kAppColour = 0xFF102030u;

  mivo_testing::TestHttpServer server_{"127.0.0.1"};
  mw::HWND app_ = nullptr;
  std::vector<std::unique_ptr<BrowserTab>> tabs_;
  int documents_ = 0;
  int failed_documents_ = 0;  // main documents whose navigation failed
  int answering_ = 0;  // tabs answering again after an unanswered call
  std::vector<ExternalCall> calls_;
  bool in_call_ = false;
};

}  // namespace mivobrowser_testing

// Skips the test with the reason a browser cannot start, or fails it under
// CI=true.
#define MIVO_BROWSER_CANNOT_START(why)                             \
  do {                                                             \
    if (::mivobrowser_testing::InCi()) {                           \
      FAIL() << "the browser cannot start (CI=true): " << (why);   \
    }                                                              \
    GTEST_SKIP() << "the browser cannot start: " << (why);         \
  } while (0)

// Waits for the tab to attach; a browser that cannot start skips the test
// with the reason, or fails it under CI=true.
#define MIVO_REQUIRE_ATTACHED(tab)                                 \
  do {                                                             \
    std::string attach_error_;                                     \
    if (!(tab)->WaitUntilAttached(::mivobrowser_testing::kStartMs, \
                                  &attach_error_)) {               \
      MIVO_BROWSER_CANNOT_START(attach_error_);                    \
    }                                                              \
  } while (0)

// For tests that reach the browser through other code, which cannot tell
// why a page never came: the same rule, asked of a browser started and
// shut down apart before the test starts.
#define MIVO_REQUIRE_BROWSER()                                     \
  do {                                                             \
    std::string start_error_;                                      \
    if (!::mivobrowser_testing::BrowserStarts(&start_error_)) {    \
      MIVO_BROWSER_CANNOT_START(start_error_);                     \
    }                                                              \
  } while (0)

namespace mivobrowser_testing {

inline void BrowserFixture::OpenZoomedTo200(const std::string& html,
                                            BrowserTab** out) {
  *out = nullptr;
  BrowserTab* tab = NewTab({20, 10, 340, 250});
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_EQ(0, tab->Navigate(Serve("/", html)));
  ASSERT_TRUE(WaitDocuments(1));
  ASSERT_EQ(0, tab->SetOpticalZoom(200));
  ASSERT_TRUE(PumpUntil([&] {
    ScriptValue v;
    return Call(tab, "eval", {ScriptArg::String("innerWidth")}, &v) &&
           v.number == 160;
  }, kEventMs));
  *out = tab;
}

}  // namespace mivobrowser_testing

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_TESTING_H_
