/*
 * Checks the window layer through its public calls: creation and destruction order, hooks,
 * subclassing, window data, painting, timers and debug text. Bodies that create windows run on
 * fresh or pumped threads, so their queues and hooks are separate from the test runner's thread.
 * Handlers and plain callback functions append what they see to vectors, which are then compared
 * with the expected sequence. A handler is stored in its window by pointer, so it has to outlive
 * that window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using namespace mw;  // NOLINT: the layer's names read as the platform's
using mivowin_testing::CreateTestWindow;
using mivowin_testing::Handler;
using mivowin_testing::OnFreshThread;
using mivowin_testing::PumpThread;

// A message from the private range. DefWindowProcW answers it with 0, so any other result comes
// from a test's own procedure.
constexpr UINT kPing = WM_USER + 5;

// What one creation saw: the hook's and the procedure's calls in order.
struct CreationLog {
  std::vector<std::string> calls;
  HWND hooked = nullptr;
  std::u16string hooked_class;
};
// Hooks are plain functions without a context argument, so the log reaches them through this
// pointer. Hooks run on the creating thread, which makes a thread-local enough.
thread_local CreationLog* t_log = nullptr;
thread_local int t_abort_at_hook = 0;

// The call is logged before the abort is decided, so an aborted creation still shows "cbt". A
// nonzero return aborts, and the rest of the hook chain is then not called.
LRESULT RecordingCbtHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND && t_log != nullptr) {
    t_log->calls.push_back("cbt");
    t_log->hooked = reinterpret_cast<HWND>(wparam);
    auto* cbt = reinterpret_cast<CBT_CREATEWNDW*>(lparam);
    // Copied into a string of its own, because the creation data lives only as long as the
    // CreateWindowExW call.
    t_log->hooked_class = cbt->lpcs->lpszClass;
  }
  if (t_abort_at_hook != 0) return 1;
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

enum class AbortAt { kNowhere, kHook, kNcCreate, kCreate };

// The calls list holds everything expected up to the return of the creation call, including the
// messages that undo an aborted one.
struct CreationCase {
  AbortAt abort;
  std::vector<std::string> calls;
};

// The hook sees the window before its procedure does; each of the three
// steps can abort the creation, which leaves no window behind.
TEST(MivowinWindow, CreationRunsHookThenNcCreateThenCreateAndEachCanAbort) {
  const std::vector<CreationCase> cases = {
      {AbortAt::kNowhere, {"cbt", "nccreate", "create"}},
      {AbortAt::kHook, {"cbt"}},
      {AbortAt::kNcCreate, {"cbt", "nccreate", "ncdestroy"}},
      {AbortAt::kCreate, {"cbt", "nccreate", "create", "destroy", "ncdestroy"}},
  };
  for (const CreationCase& c : cases) {
    // A new thread for each case starts with a fresh queue and fresh thread-locals, so one case
    // cannot disturb the next.
    OnFreshThread([&] {
      CreationLog log;
      t_log = &log;
      t_abort_at_hook = c.abort == AbortAt::kHook;
      HHOOK hook = SetWindowsHookExW(WH_CBT, RecordingCbtHook, nullptr,
                                     GetCurrentThreadId());
      // A failed assertion returns from this lambda only, and the loop goes on with the next case.
      ASSERT_NE(nullptr, hook);
      // The return type is spelled out because the branches return different types, and a lambda
      // cannot deduce one result from them.
      Handler handler = [&](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        switch (message) {
          case WM_NCCREATE:
            log.calls.push_back("nccreate");
            // FALSE stops the creation after WM_NCCREATE, so the log gains "ncdestroy" but neither
            // "create" nor "destroy".
            return c.abort == AbortAt::kNcCreate ? FALSE : TRUE;
          case WM_CREATE:
            log.calls.push_back("create");
            // At this stage the refusal is -1, and 0 lets the creation go on.
            return c.abort == AbortAt::kCreate ? -1 : 0;
          case WM_DESTROY:
            log.calls.push_back("destroy");
            return 0;
          case WM_NCDESTROY:
            log.calls.push_back("ncdestroy");
            return 0;
        }
        return DefWindowProcW(hwnd, message, w, l);
      };
      HWND window = CreateTestWindow(&handler);
      UnhookWindowsHookEx(hook);
      // The log is a local of this lambda, so the pointer is cleared before it can dangle.
      t_log = nullptr;
      // Compared before the surviving window is destroyed below, as its handler would add
      // "destroy" and "ncdestroy" to the same log.
      EXPECT_EQ(c.calls, log.calls) << static_cast<int>(c.abort);
      EXPECT_EQ(u"MivoTestWindow", log.hooked_class);
      if (c.abort == AbortAt::kNowhere) {
        EXPECT_EQ(log.hooked, window);
        EXPECT_TRUE(IsWindow(window));
        DestroyWindow(window);
      } else {
        EXPECT_EQ(nullptr, window);
        EXPECT_NE(nullptr, log.hooked);
        // The creation returned null, so the handle that the hook noted is the one way to ask
        // whether the aborted window is gone.
        EXPECT_FALSE(IsWindow(log.hooked));
      }
    });
  }
}

// Globals, because hook procedures cannot capture. Just one thread has these hooks, so no lock is
// needed.
std::vector<int> g_hook_order;
HHOOK g_older_hook = nullptr;
HHOOK g_newer_hook = nullptr;

LRESULT OlderHook(int code, WPARAM w, LPARAM l) {
  g_hook_order.push_back(1);
  return CallNextHookEx(g_older_hook, code, w, l);
}
LRESULT NewerHook(int code, WPARAM w, LPARAM l) {
  g_hook_order.push_back(2);
  // OlderHook passes its own handle and this one passes null, which shows that the chain finds its
  // next hook without it.
  return CallNextHookEx(nullptr, code, w, l);  // the handle is not needed
}

TEST(MivowinWindow, HooksChainNewestFirstAndStayOnTheirThread) {
  // Globals keep their contents when a test is repeated in one process, so they are emptied first.
  g_hook_order.clear();
  OnFreshThread([] {
    g_older_hook = SetWindowsHookExW(WH_CBT, OlderHook, nullptr, GetCurrentThreadId());
    g_newer_hook = SetWindowsHookExW(WH_CBT, NewerHook, nullptr, GetCurrentThreadId());
    // A window made on another thread is not this thread's hooks' business.
    OnFreshThread([] { DestroyWindow(CreateTestWindow(nullptr)); });
    EXPECT_TRUE(g_hook_order.empty());
    DestroyWindow(CreateTestWindow(nullptr));
    // The hooks record every code they get, so exactly one 2 and one 1 also show that destroying
    // the window ran neither of them.
    EXPECT_EQ((std::vector<int>{2, 1}), g_hook_order);
    EXPECT_TRUE(UnhookWindowsHookEx(g_newer_hook));
    EXPECT_TRUE(UnhookWindowsHookEx(g_older_hook));
    // A hook can be removed once, and its handle is refused after that.
    EXPECT_FALSE(UnhookWindowsHookEx(g_older_hook));
    EXPECT_EQ(nullptr, SetWindowsHookExW(2, OlderHook, nullptr, 0));
  });
}

struct Call {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  // All four values are compared at full width, so an argument cut to 32 bits on its way counts as
  // a difference.
  bool operator==(const Call& o) const {
    return hwnd == o.hwnd && message == o.message && wparam == o.wparam &&
           lparam == o.lparam;
  }
};
std::vector<Call> g_original_calls;
// Each subclass procedure forwards to the one it replaced. These must be set before a message
// arrives, since CallWindowProcW with a null procedure just returns 0.
WNDPROC g_first_previous = nullptr;
WNDPROC g_second_previous = nullptr;
std::vector<int> g_subclass_order;

LRESULT OriginalProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == kPing) {
    g_original_calls.push_back({hwnd, message, w, l});
    // A result that is not 0 shows that the return value travels back through both subclasses.
    return 42;
  }
  return DefWindowProcW(hwnd, message, w, l);
}
LRESULT FirstSubclass(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == kPing) g_subclass_order.push_back(1);
  return CallWindowProcW(g_first_previous, hwnd, message, w, l);
}
LRESULT SecondSubclass(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == kPing) g_subclass_order.push_back(2);
  return CallWindowProcW(g_second_previous, hwnd, message, w, l);
}

TEST(MivowinWindow, SubclassChainForwardsUnchangedThroughCallWindowProc) {
  g_original_calls.clear();
  g_subclass_order.clear();
  OnFreshThread([] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = OriginalProc;
    wc.lpszClassName = u"MivoSubclassTest";
    // The first registration succeeds and the same one right after it must fail as a duplicate.
    ASSERT_NE(0, RegisterClassExW(&wc));
    EXPECT_EQ(0, RegisterClassExW(&wc));
    EXPECT_EQ(ERROR_CLASS_ALREADY_EXISTS, GetLastError());
    // Class names compare without regard to ASCII case.
    HWND window = CreateWindowExW(0, u"mivosubclasstest", nullptr, 0, 0, 0, 10,
                                  10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    // FirstSubclass is in place before the global receives the old procedure. That works because
    // exchanging the procedure sends no message.
    g_first_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FirstSubclass)));
    g_second_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SecondSubclass)));
    EXPECT_EQ(&OriginalProc, g_first_previous);
    // The second exchange returns the first subclass and not the class's procedure, which is what
    // links the chain.
    EXPECT_EQ(&FirstSubclass, g_second_previous);
    // The upper half of this value is in use, so passing it through a 32-bit type anywhere would
    // change it. The all-ones WPARAM serves the same purpose.
    const LPARAM big = static_cast<LPARAM>(0x7FEDCBA987654321LL);
    EXPECT_EQ(42, SendMessageW(window, kPing, ~WPARAM{0}, big));
    ASSERT_TRUE(PostMessageW(window, kPing, 3, -4));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(42, DispatchMessageW(&msg));
    // One ping is sent and one is posted and dispatched. Each passes the newer subclass and then
    // the older, giving 2, 1 twice.
    EXPECT_EQ((std::vector<int>{2, 1, 2, 1}), g_subclass_order);
    EXPECT_EQ((std::vector<Call>{{window, kPing, ~WPARAM{0}, big},
                                 {window, kPing, 3, -4}}),
              g_original_calls);
    // The window still counts against its class here. Once it is destroyed the same call succeeds.
    EXPECT_FALSE(UnregisterClassW(u"MivoSubclassTest", nullptr));
    EXPECT_EQ(ERROR_CLASS_HAS_WINDOWS, GetLastError());
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassW(u"MivoSubclassTest", nullptr));
  });
}

TEST(MivowinWindow, WindowDataReadsBackAndBadIndicesFail) {
  OnFreshThread([] {
    HWND window = CreateTestWindow(nullptr, nullptr, WS_CAPTION | WS_THICKFRAME);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME),
              GetWindowLongPtrW(window, GWL_STYLE));
    // The 32-bit form writes styles back without any style message.
    LONG style = static_cast<LONG>(GetWindowLongPtrW(window, GWL_STYLE));
    // The call returns the style from before the write, and the next read shows that just the
    // WS_THICKFRAME bits are gone.
    EXPECT_EQ(style, SetWindowLongW(window, GWL_STYLE, style & ~static_cast<LONG>(WS_THICKFRAME)));
    EXPECT_EQ(static_cast<LONG_PTR>(WS_CAPTION), GetWindowLongPtrW(window, GWL_STYLE));
    SetWindowLongPtrW(window, GWL_EXSTYLE, WS_EX_LAYERED);
    EXPECT_EQ(static_cast<LONG_PTR>(WS_EX_LAYERED), GetWindowLongPtrW(window, GWL_EXSTYLE));
    // Extra bytes of the class: 16 of them.
    EXPECT_EQ(0, SetWindowLongPtrW(window, 8, -77));
    // Eight bytes at index 8 end exactly at 16, the last position that fits. The negative value
    // also checks that the sign survives.
    EXPECT_EQ(-77, GetWindowLongPtrW(window, 8));
    // One byte further would end at 17. The 0 returned could also be stored data, so the error
    // code is what proves the failure.
    EXPECT_EQ(0, GetWindowLongPtrW(window, 9));
    EXPECT_EQ(ERROR_INVALID_INDEX, GetLastError());
    EXPECT_EQ(0, GetWindowLongPtrW(window, -99));
    EXPECT_EQ(ERROR_INVALID_INDEX, GetLastError());
    DestroyWindow(window);
    // The window is looked up before the index, so a valid index still reports the missing window.
    EXPECT_EQ(0, GetWindowLongPtrW(window, GWL_STYLE));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
  });
}

TEST(MivowinWindow, HandlesAreNeverReusedSoStaleAndRandomValuesAreNoWindows) {
  OnFreshThread([] {
    std::vector<HWND> seen;
    for (int i = 0; i < 20; ++i) {
      HWND window = CreateTestWindow(nullptr);
      ASSERT_NE(nullptr, window);
      // Each new handle is compared with all earlier ones, whose windows are already destroyed at
      // this point.
      for (HWND old : seen) EXPECT_NE(old, window);
      seen.push_back(window);
      DestroyWindow(window);
      EXPECT_FALSE(IsWindow(window));
    }
    EXPECT_FALSE(IsWindow(nullptr));
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(0x12345)));
    // Posting to a stale handle fails, and sending to one returns 0 without reaching a procedure.
    EXPECT_FALSE(PostMessageW(seen.back(), kPing, 0, 0));
    EXPECT_EQ(0, SendMessageW(seen.back(), kPing, 0, 0));
  });
}

TEST(MivowinWindow, DestroyRunsOnTheOwnerOnlyAndTakesChildrenAndOwnedWindowsAlong) {
  PumpThread owner;
  std::vector<std::string> calls;
  auto recorder = [&](const std::string& name) {
    // The name is captured by value because the parameter ends with this call, while the shared
    // list is captured by reference.
    return Handler([&calls, name](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
      if (message == WM_DESTROY) calls.push_back(name + ":destroy");
      if (message == WM_NCDESTROY) calls.push_back(name + ":ncdestroy");
      return DefWindowProcW(hwnd, message, w, l);
    });
  };
  Handler parent_handler = recorder("parent");
  Handler child_handler = recorder("child");
  Handler owned_handler = recorder("owned");
  HWND parent = nullptr, child = nullptr, owned = nullptr;
  // Call returns after the function has run, so the handles written on the owner thread can be
  // read here without a lock.
  owner.Call([&] {
    parent = CreateTestWindow(&parent_handler);
    child = CreateTestWindow(&child_handler, parent, WS_CHILD);
    owned = CreateTestWindow(&owned_handler, parent, WS_POPUP);
  });
  ASSERT_NE(nullptr, owned);
  // This thread does not own the window, so the call must fail and leave the window in place.
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(IsWindow(parent));
  owner.Call([&] { EXPECT_TRUE(DestroyWindow(parent)); });
  // The child was created before the owned window and has the lower handle, so it goes first. Both
  // are finished before the parent gets its WM_NCDESTROY.
  EXPECT_EQ((std::vector<std::string>{"parent:destroy", "child:destroy", "child:ncdestroy",
                                      "owned:destroy", "owned:ncdestroy", "parent:ncdestroy"}),
            calls);
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(owned));
  // A child needs a parent.
  owner.Call([&] { EXPECT_EQ(nullptr, CreateTestWindow(nullptr, nullptr, WS_CHILD)); });
}

TEST(MivowinWindow, WindowsOfAnEndingThreadAreDestroyed) {
  std::vector<UINT> calls;
  Handler handler = [&](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
    if (message == WM_DESTROY || message == WM_NCDESTROY) calls.push_back(message);
    return DefWindowProcW(hwnd, message, w, l);
  };
  HWND window = nullptr;
  // The helper joins the thread, so the messages sent while it ended are all in the list before it
  // is read below.
  OnFreshThread([&] { window = CreateTestWindow(&handler); });
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ((std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}), calls);
}

TEST(MivowinWindow, PaintComesAfterPostedMessagesOnceForAllRequestsUntilValidated) {
  OnFreshThread([] {
    std::vector<RECT> painted;
    Handler handler = [&](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
      if (message != WM_PAINT) return DefWindowProcW(hwnd, message, w, l);
      PAINTSTRUCT ps;
      EXPECT_NE(nullptr, BeginPaint(hwnd, &ps));
      painted.push_back(ps.rcPaint);
      EndPaint(hwnd, &ps);
      return 0;
    };
    HWND window = CreateTestWindow(&handler);
    RECT a{10, 10, 20, 20};
    RECT b{50, 5, 300, 15};  // clipped to the 100 x 100 client area
    RECT empty{30, 30, 30, 40};
    InvalidateRect(window, &a, FALSE);
    InvalidateRect(window, &b, FALSE);
    // An empty rectangle must neither widen the area nor count as a request.
    InvalidateRect(window, &empty, FALSE);
    PostMessageW(window, kPing, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // The ping was posted after the paint requests and still comes first, since WM_PAINT is made
    // only when no posted message waits.
    EXPECT_EQ(kPing, msg.message);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_PAINT, msg.message);
    // Not validated yet: it is still there.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_PAINT, msg.message);
    DispatchMessageW(&msg);
    // The handler's BeginPaint validated the window, so the one dispatch has answered all the
    // requests.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(1u, painted.size());
    // The second rectangle is clipped to {50,5,100,15}. Its union with {10,10,20,20} takes the
    // smaller left and top and the larger right and bottom, which gives {10,5,100,20}.
    EXPECT_EQ((std::vector<LONG>{10, 5, 100, 20}),
              (std::vector<LONG>{painted[0].left, painted[0].top, painted[0].right,
                                 painted[0].bottom}));
    // UpdateWindow paints at once, and only when something is invalid.
    EXPECT_TRUE(UpdateWindow(window));
    // The count is unchanged because nothing was invalid, yet the call still reports success.
    EXPECT_EQ(1u, painted.size());
    InvalidateRect(window, nullptr, TRUE);
    EXPECT_TRUE(UpdateWindow(window));
    EXPECT_EQ(2u, painted.size());
    // The paint sent by UpdateWindow also withdrew the queued request, so retrieval finds nothing
    // more.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
  });
}

// A window shown again asks the children it brings into view to paint
// (their content may be stale), not itself, and not children that stay
// hidden or lie under a hidden window.
TEST(MivowinWindow, ShowingAHiddenWindowAsksTheChildrenItBringsIntoViewToPaint) {
  OnFreshThread([] {
    std::vector<HWND> painted;
    Handler handler = [&](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
      if (message == WM_PAINT) painted.push_back(hwnd);
      return DefWindowProcW(hwnd, message, w, l);
    };
    // The tree starts under a hidden top window. Two nested children are visible, a third is
    // hidden with a visible child of its own, and the owned popup is a separate top-level window
    // that must not be asked to paint.
    HWND top = CreateTestWindow(&handler, nullptr, WS_POPUP);
    HWND shown = CreateTestWindow(&handler, top, WS_CHILD | WS_VISIBLE);
    HWND below_shown = CreateTestWindow(&handler, shown, WS_CHILD | WS_VISIBLE);
    HWND hidden = CreateTestWindow(&handler, top, WS_CHILD);
    HWND below_hidden = CreateTestWindow(&handler, hidden, WS_CHILD | WS_VISIBLE);
    HWND owned = CreateTestWindow(&handler, top, WS_POPUP | WS_VISIBLE);
    // Drains the queue and reports which windows got WM_PAINT. The loop ends because
    // DefWindowProcW validates each window it is given.
    auto paints = [&] {
      painted.clear();
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      return painted;
    };
    const std::vector<HWND> into_view = {shown, below_shown};
    // The cases build on each other: each starts with the visibility the one before it left, so
    // their order matters.
    const struct {
      const char* name;
      std::function<void()> change;
      std::vector<HWND> painted;
    } cases[] = {
        {"a child shown under a hidden window",
         [&] {
           // The top window is still hidden, so showing this child brings nothing into view.
           // Hiding it again restores the start for the next case.
           ShowWindow(hidden, SW_SHOW);
           ShowWindow(hidden, SW_HIDE);
         },
         {}},
        {"the window shown", [&] { ShowWindow(top, SW_SHOW); }, into_view},
        {"shown while visible", [&] { ShowWindow(top, SW_SHOW); }, {}},
        {"hidden", [&] { ShowWindow(top, SW_HIDE); }, {}},
        {"shown by its placement",
         [&] {
           // The zero position and size are ignored because of the flags, so the call changes
           // visibility alone.
           SetWindowPos(top, nullptr, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
         },
         into_view},
        {"a hidden child shown",
         [&] {
           // Hiding first makes the next line a real change from hidden to shown. The expected
           // paint goes to the child below, not to the window being shown.
           ShowWindow(hidden, SW_HIDE);
           ShowWindow(hidden, SW_SHOW);
         },
         {below_hidden}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      c.change();
      std::vector<HWND> seen = paints();
      // Both lists are sorted because the case is about which windows paint, not in which order.
      std::sort(seen.begin(), seen.end());
      std::vector<HWND> expected = c.painted;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, seen);
    }
    DestroyWindow(owned);
    DestroyWindow(top);
  });
}

TEST(MivowinWindow, WindowTimersBelongToTheOwnerAndEndWithTheWindow) {
  PumpThread other;
  OnFreshThread([&] {
    HWND window = CreateTestWindow(nullptr);
    // The thread that calls does not own the window, so 0 comes back and no timer is made.
    other.Call([&] { EXPECT_EQ(0u, SetTimer(window, 1, 10, nullptr)); });
    EXPECT_EQ(5u, SetTimer(window, 5, 10, nullptr));
    DestroyWindow(window);
    // The window took its timers with it, and the stale handle makes the call fail before any
    // timer is looked for.
    EXPECT_FALSE(KillTimer(window, 5));
  });
}

void CollectDebugText(const char* text, void* context) {
  // The context is the vector given with the sink, and the text is copied into a string there.
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

TEST(MivowinWindow, DebugOutputReachesTheHostSinkAsUtf8) {
  std::vector<std::string> texts;
  mwhost_set_debug_sink(CollectDebugText, &texts);
  OutputDebugStringW(u"OnLButtonDown\n");
  // Each of these two UTF-16 units becomes three UTF-8 bytes: U+767D turns into E7 99 BD.
  OutputDebugStringW(u"\u767d\u677f");
  OutputDebugStringA("plain");
  // A null text must add no entry, which is why three strings are expected from four calls.
  OutputDebugStringW(nullptr);
  // The sink holds a pointer to a local vector, so it is removed before that vector ends. The text
  // sent after it must not arrive.
  mwhost_set_debug_sink(nullptr, nullptr);
  OutputDebugStringA("not collected");
  EXPECT_EQ((std::vector<std::string>{"OnLButtonDown\n", "\xE7\x99\xBD\xE6\x9D\xBF", "plain"}),
            texts);
}

}  // namespace
