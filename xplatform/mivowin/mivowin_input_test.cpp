/*
 * Drives the host's input calls and checks which window each event reaches, which messages follow
 * and in what order. An InputLog turns the messages that procedures see into short text lines; a
 * test injects, waits for the window's thread to go idle, then takes the log and compares it
 * whole. The wait must come before the take, since posted messages run on another thread. The
 * fixture sets a partly clear layered view over an application window, while the later tests build
 * their own windows for double clicks, stacking, focus and the caret. Key state and caret blink
 * time are shared by the process, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

using namespace mw;  // NOLINT: the layer's names read as the platform's
using mivowin_testing::Handler;
using mivowin_testing::OnFreshThread;
using mivowin_testing::PumpThread;

// Handed to the injection calls as wait_ms; a test that passes 0 instead leaves the events queued.
constexpr int kWait = 10000;
constexpr const char16_t* kDoubleClickClass = u"MivoTestDoubleClick";

// Both halves are read as signed 16-bit values, so positions left of or above the client origin
// come out negative.
std::string Point(LPARAM l) {
  return std::to_string(static_cast<short>(l & 0xFFFF)) + "," +
         std::to_string(static_cast<short>((l >> 16) & 0xFFFF));
}

// The input messages that windows saw, in dispatch order, from any thread.
class InputLog {
 public:
  // A procedure that records for `who`; with `track_leave` it asks for
  // WM_MOUSELEAVE on every move, as a view does; with `button_state` it
  // adds " L" to button messages while the left button is down.
  Handler Recorder(const std::string& who, bool track_leave = false,
                   bool button_state = false) {
    // Captures this, so the log must outlive the windows using the handler. The other settings are
    // copied into it.
    return [this, who, track_leave, button_state](HWND hwnd, UINT message,
                                                  WPARAM w,
                                                  LPARAM l) -> LRESULT {
      // Read when the message is dispatched, not when it was posted, so the suffix shows whether
      // the shared state still matches the event.
      const std::string left =
          button_state && GetAsyncKeyState(VK_LBUTTON) < 0 ? " L" : "";
      switch (message) {
        case WM_MOUSEMOVE:
          if (track_leave) {
            TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd,
                                  HOVER_DEFAULT};
            // Asked for again on each move, because a request ends once its leave message is
            // posted.
            TrackMouseEvent(&track);
          }
          Add(who + " move " + Point(l));
          break;
        case WM_LBUTTONDOWN:
          Add(who + " ldown " + Point(l) + left);
          break;
        case WM_LBUTTONUP:
          Add(who + " lup " + Point(l) + left);
          break;
        case WM_LBUTTONDBLCLK:
          Add(who + " ldbl " + Point(l) + left);
          break;
        case WM_MOUSELEAVE:
          Add(who + " leave");
          break;
        case WM_ACTIVATE:
          Add(who + " activate " + std::to_string(w));
          break;
        case WM_SETFOCUS:
          Add(who + " setfocus");
          break;
        case WM_KILLFOCUS:
          Add(who + " killfocus");
          break;
        case WM_KEYDOWN:
          Add(who + " keydown " + std::to_string(w));
          break;
        case WM_KEYUP:
          Add(who + " keyup " + std::to_string(w));
          break;
        case WM_CHAR:
          Add(who + " char " + std::to_string(w));
          break;
        case WM_MOUSEWHEEL:
          Add(who + " wheel " +
              std::to_string(static_cast<short>((w >> 16) & 0xFFFF)) + " at " +
              Point(l));
          break;
        default:
          break;
      }
      // Recording does not consume the message; default handling still follows.
      return DefWindowProcW(hwnd, message, w, l);
    };
  }

  // Empties the log as it returns it, so a comparison covers only what came since the previous
  // take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> taken;
    taken.swap(entries_);
    return taken;
  }

 private:
  // Called on whichever thread dispatches the message, while Take runs on the test's thread; hence
  // the lock in both.
  void Add(std::string entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back(std::move(entry));
  }

  std::mutex mutex_;
  std::vector<std::string> entries_;
};

using Log = std::vector<std::string>;

// The handler travels as the creation parameter, as a pointer, so it has to stay alive as long as
// the window. WS_VISIBLE is added because hidden windows are not hit.
HWND CreateWindowOf(const char16_t* window_class, Handler* handler,
                    DWORD ex_style, DWORD style, HWND parent, int x, int y,
                    int width, int height) {
  mivowin_testing::RegisterTestClass();
  return CreateWindowExW(ex_style, window_class, u"", style | WS_VISIBLE, x, y,
                         width, height, parent, nullptr, nullptr, handler);
}

HWND CreateLayered(Handler* handler, HWND owner, int x, int y, int width,
                   int height) {
  return CreateWindowOf(mivowin_testing::kTestClass, handler, WS_EX_LAYERED,
                        WS_POPUP, owner, x, y, width, height);
}

// Columns below width / 2 get the left colour, the rest the right one. A failed ASSERT here ends
// this function but not the test that called it.
void Fill(HWND hwnd, int width, int height, uint32_t left_colour,
          uint32_t right_colour) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] =
          x < width / 2 ? left_colour : right_colour;
    }
  }
  ASSERT_EQ(1, mwhost_set_window_content(hwnd, pixels.data(), width, height));
}

// The application's window on the test thread (never pumped) and an owned
// layered view on a UI thread, as a whiteboard shows them: the view covers
// x 50..149 of the app's 0..199, its left half drawn, its right half clear.
class MivowinInput : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = mwhost_create_app_window(0, 0, 200, 100, 0xFF808080u);
    ASSERT_NE(nullptr, app_);
    view_handler_ = log_.Recorder("view", true);
    // Created on the UI thread, so that its messages are dispatched there while the test thread
    // waits.
    ui_.Call([&] { view_ = CreateLayered(&view_handler_, app_, 50, 0, 100, 100); });
    ASSERT_NE(nullptr, view_);
    // View columns 0 to 49 have alpha 0x40 and columns 50 to 99 have alpha 0. On the screen the
    // drawn part is x 50 to 99, the clear part 100 to 149.
    Fill(view_, 100, 100, 0x40102030u, 0);
  }

  void TearDown() override {
    // The view is destroyed on the thread that created it, and before the application window that
    // owns it.
    ui_.Call([&] { DestroyWindow(view_); });
    DestroyWindow(app_);
    // A test that stops between press and release would otherwise leave the button down for the
    // next one.
    mwhost_set_async_key_state(VK_LBUTTON, FALSE);
  }

  InputLog log_;
  Handler view_handler_;
  // Declared after the log and the handler, so it is destroyed before them and its thread never
  // outlives what it uses.
  PumpThread ui_;
  HWND app_ = nullptr;
  HWND view_ = nullptr;
};

TEST_F(MivowinInput, ClicksPassOverClearOrTransparentPartsOfLayeredWindows) {
  struct Case {
    const char* name;
    DWORD extra_ex_style;
    int x;
    bool reaches_view;
  };
  const std::vector<Case> cases = {
      {"drawn part", 0, 60, true},
      {"clear part", 0, 120, false},
      {"beside the view", 0, 10, false},
      {"drawn part, mouse-transparent", WS_EX_TRANSPARENT, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole extended style, so WS_EX_LAYERED has to be given again each time.
    SetWindowLongPtrW(view_, GWL_EXSTYLE, WS_EX_LAYERED | c.extra_ex_style);
    EXPECT_EQ(c.reaches_view ? view_ : app_, mwhost_click(c.x, 50, kWait));
    std::vector<std::string> got;
    // Only button messages are kept: depending on the case before, a click also brings activation
    // and focus messages.
    for (const std::string& e : log_.Take()) {
      if (e.find(" ldown ") != std::string::npos ||
          e.find(" lup ") != std::string::npos) {
        got.push_back(e);
      }
    }
    // The view starts at screen x 50, so a click at 60 arrives as 10,50.
    const std::string at = std::to_string(c.x - 50) + ",50";
    EXPECT_EQ(c.reaches_view ? Log({"view ldown " + at, "view lup " + at})
                             : Log{},
              got);
  }
  SetWindowLongPtrW(view_, GWL_EXSTYLE, WS_EX_LAYERED);
  // A layered window without content yet takes no clicks.
  HWND empty = nullptr;
  // Covers the whole application window and sits above the view, yet the click at 60 must still
  // fall through to the view.
  ui_.Call([&] { empty = CreateLayered(nullptr, app_, 0, 0, 200, 100); });
  EXPECT_EQ(view_, mwhost_click(60, 50, kWait));
  ui_.Call([&] { DestroyWindow(empty); });
}

TEST_F(MivowinInput, ClicksActivateTheTopLevelWindowTheyReach) {
  EXPECT_EQ(view_, mwhost_click(60, 10, kWait));
  // The number after activate is the wparam: 2 for a click, 1 for activation by a call, 0 for
  // losing it. Activation and focus come before the press that caused them.
  EXPECT_EQ(Log({"view activate 2", "view setfocus", "view ldown 10,10",
                 "view lup 10,10"}),
            log_.Take());
  // Asked from the test thread although the view belongs to the UI thread: the active window and
  // the focus are shared, not kept per thread.
  EXPECT_EQ(view_, GetActiveWindow());
  EXPECT_EQ(view_, GetFocus());
  // A second click on the active view activates nothing.
  mwhost_click(61, 10, kWait);
  EXPECT_EQ(Log({"view ldown 11,10", "view lup 11,10"}), log_.Take());

  EXPECT_EQ(app_, mwhost_click(10, 10, kWait));
  // The application window is reached and becomes active, but it has no recorder, so the log shows
  // only what the view lost.
  EXPECT_EQ(Log({"view activate 0", "view killfocus"}), log_.Take());
  EXPECT_EQ(app_, GetActiveWindow());
  EXPECT_EQ(app_, GetFocus());

  ASSERT_EQ(1, mwhost_activate(view_, kWait));
  EXPECT_EQ(Log({"view activate 1", "view setfocus"}), log_.Take());
}

TEST_F(MivowinInput, LeavingATrackedWindowPostsMouseLeaveOnce) {
  EXPECT_EQ(view_, mwhost_inject_mouse(WM_MOUSEMOVE, 60, 10, kWait));
  EXPECT_EQ(view_, mwhost_inject_mouse(WM_MOUSEMOVE, 61, 10, kWait));
  EXPECT_EQ(Log({"view move 10,10", "view move 11,10"}), log_.Take());
  // Over the clear part the pointer is over the app window.
  EXPECT_EQ(app_, mwhost_inject_mouse(WM_MOUSEMOVE, 120, 10, kWait));
  EXPECT_EQ(app_, mwhost_inject_mouse(WM_MOUSEMOVE, 10, 10, kWait));
  // Two moves outside the view, but one leave message: the first move used up the request.
  EXPECT_EQ(Log({"view leave"}), log_.Take());

  // Asking while the pointer is elsewhere gives the message at once.
  ui_.Call([&] {
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, view_, HOVER_DEFAULT};
    EXPECT_TRUE(TrackMouseEvent(&track));
  });
  // The message is posted rather than sent, so the thread has to go idle before the log is taken.
  ASSERT_TRUE(mwhost_wait_idle(ui_.id(), kWait));
  EXPECT_EQ(Log({"view leave"}), log_.Take());

  // A cancelled request gives nothing.
  mwhost_inject_mouse(WM_MOUSEMOVE, 60, 10, kWait);
  ui_.Call([&] {
    // The move just before made the view ask for tracking; this withdraws it, so the move to 10,10
    // below posts no leave.
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE | TME_CANCEL, view_, 0};
    EXPECT_TRUE(TrackMouseEvent(&track));
    TRACKMOUSEEVENT hover{sizeof(hover), 1, view_, HOVER_DEFAULT};
    // A request without TME_LEAVE is refused.
    EXPECT_FALSE(TrackMouseEvent(&hover));
  });
  mwhost_inject_mouse(WM_MOUSEMOVE, 10, 10, kWait);
  EXPECT_EQ(Log({"view move 10,10"}), log_.Take());
}

TEST_F(MivowinInput, ButtonStateIsDownOnlyBetweenPressAndRelease) {
  // The window holds a pointer to view_handler_, so assigning to it changes the behaviour of the
  // existing view. It is done on the UI thread, which is the one calling the handler.
  ui_.Call([&] { view_handler_ = log_.Recorder("view", false, true); });
  EXPECT_EQ(0, GetAsyncKeyState(VK_LBUTTON));
  // Waiting after every event matters here: without it the release could change the shared state
  // before the view had handled the press.
  mwhost_inject_mouse(WM_LBUTTONDOWN, 60, 10, kWait);
  EXPECT_NE(0, GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  mwhost_inject_mouse(WM_MOUSEMOVE, 62, 10, kWait);
  mwhost_inject_mouse(WM_LBUTTONUP, 64, 10, kWait);
  EXPECT_EQ(0, GetAsyncKeyState(VK_LBUTTON));
  mwhost_inject_mouse(WM_MOUSEMOVE, 66, 10, kWait);
  Log got = log_.Take();
  // The view reads the state as each message is dispatched.
  EXPECT_EQ(Log({"view activate 2", "view setfocus", "view ldown 10,10 L",
                 "view move 12,10", "view lup 14,10", "view move 16,10"}),
            got);

  // Without waiting, every event is still delivered once and in order.
  for (int i = 0; i < 50; ++i) {
    // Alternating between x 60 and 61 makes a lost, doubled or swapped message visible below.
    mwhost_inject_mouse(WM_MOUSEMOVE, 60 + i % 2, 20, 0);
  }
  ASSERT_TRUE(mwhost_wait_idle(ui_.id(), kWait));
  Log moves = log_.Take();
  // Queued moves are not merged: fifty injected, fifty dispatched.
  ASSERT_EQ(50u, moves.size());
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ("view move " + std::to_string(10 + i % 2) + ",20", moves[i]);
  }
}

TEST_F(MivowinInput, KeysTextAndWheelReachTheFocusWindow) {
  EXPECT_EQ(nullptr, mwhost_inject_key(0x41, TRUE, kWait));  // no focus yet
  // The key state changed although no window took the key; the next line releases it again.
  EXPECT_NE(0, GetAsyncKeyState(0x41) & 0x8000);
  mwhost_inject_key(0x41, FALSE, kWait);
  // The click gives the view the focus; its own messages are then thrown away.
  mwhost_click(60, 10, kWait);
  log_.Take();

  // 0x25 is 37, the number in the expected line.
  EXPECT_EQ(view_, mwhost_inject_key(0x25, TRUE, kWait));
  EXPECT_NE(0, GetAsyncKeyState(0x25) & 0x8000);
  EXPECT_EQ(view_, mwhost_inject_key(0x25, FALSE, kWait));
  EXPECT_EQ(0, GetAsyncKeyState(0x25));
  // Three characters become four messages: 97, 233 and the surrogate pair 55357 and 56832.
  EXPECT_EQ(view_, mwhost_type_text("a\xC3\xA9\xF0\x9F\x98\x80", kWait));
  // Logged as 70,30, the screen point; in the view's client coordinates it would be 20,30. The
  // window is chosen by the point, not by the focus.
  EXPECT_EQ(view_, mwhost_inject_wheel(70, 30, -240, kWait));
  EXPECT_EQ(Log({"view keydown 37", "view keyup 37", "view char 97",
                 "view char 233", "view char 55357", "view char 56832",
                 "view wheel -240 at 70,30"}),
            log_.Take());
}

TEST(MivowinInputDoubleClick, OnlyClassesWithDoubleClicksGetThem) {
  // Registered once for the process, since registering the same class name again would fail.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = mivowin_testing::TestWindowProc;
    wc.lpszClassName = kDoubleClickClass;
    return RegisterClassExW(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  struct Case {
    const char16_t* window_class;
    Log expected;
  };
  // The two classes receive the same input; only the one with CS_DBLCLKS sees its second press as
  // ldbl.
  const std::vector<Case> cases = {
      {kDoubleClickClass,
       {"w ldown 5,5", "w lup 5,5", "w ldbl 5,5", "w lup 5,5"}},
      {mivowin_testing::kTestClass,
       {"w ldown 5,5", "w lup 5,5", "w ldown 5,5", "w lup 5,5"}},
  };
  for (const Case& c : cases) {
    InputLog log;
    Handler handler = log.Recorder("w");
    // Comes after log and handler, so that the thread ends before they do.
    PumpThread ui;
    HWND hwnd = nullptr;
    ui.Call([&] {
      hwnd = CreateWindowOf(c.window_class, &handler, 0, WS_POPUP, nullptr,
                            300, 300, 20, 20);
      // Taking the focus beforehand moves the activation messages ahead of the take below, so the
      // comparison holds mouse messages alone.
      SetFocus(hwnd);
    });
    ASSERT_NE(nullptr, hwnd);
    ASSERT_TRUE(mwhost_wait_idle(ui.id(), kWait));
    log.Take();
    EXPECT_EQ(hwnd, mwhost_double_click(305, 305, kWait));
    EXPECT_EQ(c.expected, log.Take());
    ui.Call([&] { DestroyWindow(hwnd); });
  }
}

// Hit-testing without pumping: the events stay queued on this thread.
TEST(MivowinInputHitTest, TopmostVisibleWindowWithChildrenClipped) {
  OnFreshThread([] {
    const DWORD popup = WS_POPUP;
    // On the screen low covers x 0 to 99 and high 50 to 149. The child starts at 50 + 80 = 130 and
    // would reach 169, but is cut off at 149.
    HWND low = CreateWindowOf(mivowin_testing::kTestClass, nullptr, 0, popup,
                              nullptr, 0, 0, 100, 100);
    HWND high = CreateWindowOf(mivowin_testing::kTestClass, nullptr, 0, popup,
                               nullptr, 50, 0, 100, 100);
    // Reaches past its parent's right edge.
    HWND child = CreateWindowOf(mivowin_testing::kTestClass, nullptr, 0,
                                WS_CHILD, high, 80, 10, 40, 20);
    struct Case {
      const char* name;
      int x;
      int y;
      HWND expected;
    };
    const std::vector<Case> cases = {
        {"only the lower window", 10, 10, low},
        {"overlap goes to the higher", 60, 50, high},
        {"child inside its parent", 140, 20, child},
        {"child beyond its parent", 160, 20, nullptr},
        {"off every window", 300, 300, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A wait of 0 is needed here, because the windows belong to this thread and nothing pumps
      // its queue.
      EXPECT_EQ(c.expected, mwhost_inject_mouse(WM_MOUSEMOVE, c.x, c.y, 0));
    }
    ShowWindow(high, SW_HIDE);
    EXPECT_EQ(low, mwhost_inject_mouse(WM_MOUSEMOVE, 60, 50, 0));
    // Raises low while high is hidden. Showing high again does not bring it back to the top, so
    // the overlap now belongs to low.
    SetWindowPos(low, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(high, SW_SHOW);
    EXPECT_EQ(low, mwhost_inject_mouse(WM_MOUSEMOVE, 60, 50, 0));
    // The queued move carries client coordinates and no buttons.
    MSG msg;
    // Several moves are queued for low; the loop drains them and keeps the newest.
    MSG last{};
    while (PeekMessageW(&msg, low, 0, 0, PM_REMOVE)) last = msg;
    EXPECT_EQ(WM_MOUSEMOVE, last.message);
    EXPECT_EQ("60,50", Point(last.lParam));
    EXPECT_EQ(0u, last.wParam);

    HWND order[4] = {};
    // Topmost first, so low now leads. The child is not counted among the top-level windows.
    EXPECT_EQ(2u, mwhost_enum_windows(nullptr, order, 4));
    EXPECT_EQ(low, order[0]);
    EXPECT_EQ(high, order[1]);
    EXPECT_EQ(1u, mwhost_enum_windows(high, order, 4));
    EXPECT_EQ(child, order[0]);
    DestroyWindow(low);
    DestroyWindow(high);
  });
}

TEST(MivowinFocus, FocusAndActivationMessagesAndOwnership) {
  InputLog log;
  Handler a_handler = log.Recorder("a");
  Handler inner_handler = log.Recorder("inner");
  Handler b_handler = log.Recorder("b");
  OnFreshThread([&] {
    const auto create = [](Handler* h, HWND parent, DWORD style) {
      return CreateWindowOf(mivowin_testing::kTestClass, h, 0, style, parent,
                            0, 0, 10, 10);
    };
    HWND a = create(&a_handler, nullptr, WS_POPUP);
    HWND inner = create(&inner_handler, a, WS_CHILD);
    HWND b = create(&b_handler, nullptr, WS_POPUP);

    // Returns the earlier focus, null here. Activation goes to the top-level window and focus to
    // the child, and both messages have run by the time the call returns, without a message loop.
    EXPECT_EQ(nullptr, SetFocus(inner));
    EXPECT_EQ(Log({"a activate 1", "inner setfocus"}), log.Take());
    EXPECT_EQ(a, GetActiveWindow());
    EXPECT_EQ(inner, GetFocus());

    EXPECT_EQ(a, SetActiveWindow(b));
    // Both activation messages come before both focus messages, and the focus leaves the child
    // rather than its top-level window.
    EXPECT_EQ(Log({"a activate 0", "b activate 1", "inner killfocus",
                   "b setfocus"}),
              log.Take());

    // Another thread may not take this thread's windows.
    OnFreshThread([&] {
      // Cleared first, so that the code read below must come from this SetFocus call.
      SetLastError(0);
      EXPECT_EQ(nullptr, SetFocus(a));
      EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
      EXPECT_EQ(nullptr, SetActiveWindow(a));
    });
    EXPECT_EQ(b, GetFocus());

    // Destroying the focused, active window leaves neither.
    DestroyWindow(b);
    EXPECT_EQ(nullptr, GetActiveWindow());
    EXPECT_EQ(nullptr, GetFocus());
    // Null again because destroying b left no focus to return.
    EXPECT_EQ(nullptr, SetFocus(inner));
    EXPECT_EQ(inner, SetFocus(nullptr));
    EXPECT_EQ(nullptr, GetFocus());
    DestroyWindow(a);
    log.Take();
  });
}

TEST(MivowinCaret, PositionSizeAndVisibilityReadBack) {
  PumpThread ui;
  HWND first = nullptr;
  HWND second = nullptr;
  ui.Call([&] {
    first = CreateWindowOf(mivowin_testing::kTestClass, nullptr, 0, WS_POPUP,
                           nullptr, 0, 0, 50, 50);
    second = CreateWindowOf(mivowin_testing::kTestClass, nullptr, 0, WS_POPUP,
                            nullptr, 0, 0, 50, 50);
  });
  // Kept so that the last line can restore it; the blink time is not tied to a thread or a window.
  const UINT blink = GetCaretBlinkTime();
  mwhost_caret caret{};
  EXPECT_EQ(0, mwhost_get_caret(ui.id(), &caret));

  ui.Call([&] {
    // Showing or moving fails while the thread has no caret.
    EXPECT_FALSE(ShowCaret(first));
    EXPECT_FALSE(SetCaretPos(1, 1));
    ASSERT_TRUE(CreateCaret(first, nullptr, 1, 18));
    EXPECT_TRUE(SetCaretBlinkTime(250));
  });
  ASSERT_EQ(1, mwhost_get_caret(ui.id(), &caret));
  EXPECT_EQ(first, caret.hwnd);
  EXPECT_EQ(0, caret.x);
  EXPECT_EQ(1, caret.width);
  EXPECT_EQ(18, caret.height);
  EXPECT_EQ(0, caret.visible);  // a new caret is hidden
  EXPECT_EQ(250u, caret.blink_ms);

  ui.Call([&] {
    EXPECT_TRUE(ShowCaret(first));
    // Position calls name no window; they act on the caret of the calling thread, which is why
    // they run inside ui.Call.
    EXPECT_TRUE(SetCaretPos(12, 7));
    POINT at{};
    EXPECT_TRUE(GetCaretPos(&at));
    EXPECT_EQ(12, at.x);
    EXPECT_EQ(7, at.y);
    EXPECT_FALSE(ShowCaret(second));  // not the caret's window
  });
  ASSERT_EQ(1, mwhost_get_caret(ui.id(), &caret));
  EXPECT_EQ(12, caret.x);
  EXPECT_EQ(7, caret.y);
  EXPECT_EQ(1, caret.visible);

  ui.Call([&] {
    // Hides add up: two hides and one show leave a count of 1, so the caret stays hidden. Null
    // stands for whichever window holds this thread's caret.
    EXPECT_TRUE(HideCaret(nullptr));
    EXPECT_TRUE(HideCaret(nullptr));
    EXPECT_TRUE(ShowCaret(nullptr));
  });
  ASSERT_EQ(1, mwhost_get_caret(ui.id(), &caret));
  EXPECT_EQ(0, caret.visible);  // one hide still unmatched

  // Another thread has a caret of its own, and none here.
  EXPECT_FALSE(SetCaretPos(3, 3));
  // A new caret replaces the old; destroying its window removes it.
  ui.Call([&] { EXPECT_TRUE(CreateCaret(second, nullptr, 0, 0)); });
  ASSERT_EQ(1, mwhost_get_caret(ui.id(), &caret));
  EXPECT_EQ(second, caret.hwnd);
  // A width or height of 0 is turned into 1.
  EXPECT_EQ(1, caret.width);
  EXPECT_EQ(1, caret.height);
  ui.Call([&] {
    DestroyWindow(second);
    // Fails because the caret went with its window on the line before.
    EXPECT_FALSE(DestroyCaret());
    EXPECT_TRUE(CreateCaret(first, nullptr, 2, 2));
    EXPECT_TRUE(DestroyCaret());
    DestroyWindow(first);
  });
  // Neither caret is left, so the read-back reports none although the thread still runs.
  EXPECT_EQ(0, mwhost_get_caret(ui.id(), &caret));
  SetCaretBlinkTime(blink);
}

}  // namespace
