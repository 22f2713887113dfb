/*
 * Checks how the mw layer relates windows to one another and where it places them: parents,
 * owners, screen and client coordinates, visibility, rectangle arithmetic and the asynchronous key
 * state. Tests that create windows do so on a fresh or pumped thread, so that the thread running a
 * window procedure is known. Where messages matter, a handler from Recorder writes them into a
 * GeometryLog, and the test compares the whole list, so an extra message fails as surely as a lost
 * one. The RECT helpers at the top let GoogleTest compare and print rectangles.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwhost.h"

// Found by argument lookup for the global RECT type.
static bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right &&
         a.bottom == b.bottom;
}
// GoogleTest picks this up when a RECT comparison fails, so the report shows the four edges
// instead of raw bytes.
static void PrintTo(const RECT& r, std::ostream* out) {
  *out << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom
       << "}";
}

namespace {

using namespace mw;  // NOLINT: the layer's names read as the platform's
using mivowin_testing::CreateTestWindow;
using mivowin_testing::Handler;
using mivowin_testing::OnFreshThread;
using mivowin_testing::PumpThread;

// WM_MOVE and WM_SIZE as a procedure saw them, with the thread it ran on.
struct GeometryLog {
  std::vector<std::string> calls;
  // Runs parallel to calls: entry i is the thread that handled calls[i].
  std::vector<DWORD> threads;
};

// The handler keeps only the pointer, so the log must outlive the window that uses it. There is no
// lock: a test reads the log on the thread that fills it.
Handler Recorder(GeometryLog* log) {
  return [log](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
    // The cast through short restores the sign of a packed 16-bit half: -5 travels as 0xFFFB and
    // reads back as -5 instead of 65531.
    const int low = static_cast<short>(l & 0xFFFF);
    const int high = static_cast<short>((l >> 16) & 0xFFFF);
    if (message == WM_MOVE || message == WM_SIZE) {
      log->calls.push_back((message == WM_MOVE ? "move " : "size ") +
                           std::to_string(low) + "," + std::to_string(high));
      log->threads.push_back(GetCurrentThreadId());
    }
    return DefWindowProcW(hwnd, message, w, l);
  };
}

struct HierarchyCase {
  const char* name;
  DWORD style;
  bool parent_is_child;  // the window given at creation is itself a child
  bool expect_parent;    // GetParent returns the creation window's top
  bool expect_owner;     // GetWindow(GW_OWNER) returns it
};

TEST(MivowinGeometry, ParentAndOwnerFollowTheStyle) {
  const std::vector<HierarchyCase> cases = {
      {"child", WS_CHILD, false, true, false},
      {"owned popup", WS_POPUP, false, true, true},
      {"owned overlapped", WS_OVERLAPPED, false, false, true},
      {"popup given a child", WS_POPUP, true, true, true},
  };
  OnFreshThread([&] {
    HWND top = CreateTestWindow(nullptr);
    HWND inner = CreateTestWindow(nullptr, top, WS_CHILD);
    // An ASSERT inside the lambda leaves only the lambda, not the test function around it.
    ASSERT_NE(nullptr, inner);
    for (const HierarchyCase& c : cases) {
      SCOPED_TRACE(c.name);
      HWND given = c.parent_is_child ? inner : top;
      HWND hwnd = CreateTestWindow(nullptr, given, c.style);
      ASSERT_NE(nullptr, hwnd);
      // A top-level window's owner is the top-level window of the one given.
      HWND related = (c.style & WS_CHILD) != 0 ? given : top;
      // In the last case the window is given inner but must report top, since a popup cannot be
      // owned by a child. A plain overlapped window has an owner and still reports no parent.
      EXPECT_EQ(c.expect_parent ? related : nullptr, GetParent(hwnd));
      EXPECT_EQ(c.expect_owner ? related : nullptr, GetWindow(hwnd, GW_OWNER));
      DestroyWindow(hwnd);
    }
    EXPECT_EQ(nullptr, GetParent(top));
    EXPECT_EQ(nullptr, GetWindow(top, GW_OWNER));
    DestroyWindow(top);
    // Destroying top takes its child along, so this asks about a handle that is no longer a
    // window.
    EXPECT_EQ(nullptr, GetParent(inner));
  });
}

// A child's screen position follows its parent; client coordinates map both
// ways; WM_MOVE and WM_SIZE come only for what changed.
TEST(MivowinGeometry, PositionsSizesAndTheirMessages) {
  OnFreshThread([] {
    GeometryLog log;
    Handler record = Recorder(&log);
    HWND top = CreateTestWindow(nullptr);
    HWND child = CreateTestWindow(&record, top, WS_CHILD);
    ASSERT_NE(nullptr, child);
    // An origin away from 0,0 makes screen coordinates differ from parent-relative ones, so mixing
    // them up would show below.
    ASSERT_TRUE(SetWindowPos(top, HWND_TOP, 200, 100, 640, 480,
                             SWP_NOZORDER));
    // The zero size is ignored because of SWP_NOSIZE, just as the 99,99 in the next call is
    // ignored because of SWP_NOMOVE.
    ASSERT_TRUE(SetWindowPos(child, HWND_TOP, 10, 20, 0, 0, SWP_NOSIZE));
    ASSERT_TRUE(SetWindowPos(child, HWND_TOP, 99, 99, 30, 40, SWP_NOMOVE));
    ASSERT_TRUE(SetWindowPos(child, HWND_TOP, 10, 20, 30, 40, 0));  // same
    // A negative width is stored as 0, which the last logged size, 0,50, shows.
    ASSERT_TRUE(MoveWindow(child, -5, 7, -1, 50, FALSE));
    EXPECT_EQ((std::vector<std::string>{"move 10,20", "size 30,40",
                                        "move -5,7", "size 0,50"}),
              log.calls);

    RECT rect;
    ASSERT_TRUE(GetWindowRect(child, &rect));
    // Left is 200 - 5 = 195 and top is 100 + 7 = 107. The width of 0 makes right equal left, and
    // the height of 50 gives bottom 157.
    EXPECT_EQ((RECT{195, 107, 195, 157}), rect);
    ASSERT_TRUE(GetWindowRect(top, &rect));
    EXPECT_EQ((RECT{200, 100, 840, 580}), rect);
    ASSERT_TRUE(GetClientRect(top, &rect));
    // The client area is as large as the window: no frame or caption is taken off.
    EXPECT_EQ((RECT{0, 0, 640, 480}), rect);

    POINT point{3, 4};
    // The child's origin 195,107 plus 3,4 gives 198,111. Taking off the top window's origin
    // 200,100 then gives -2,11, so client coordinates may be negative.
    ASSERT_TRUE(ClientToScreen(child, &point));
    EXPECT_EQ(198, point.x);
    EXPECT_EQ(111, point.y);
    ASSERT_TRUE(ScreenToClient(top, &point));
    EXPECT_EQ(-2, point.x);
    EXPECT_EQ(11, point.y);

    MoveWindow(top, 0, 0, 640, 480, FALSE);
    ASSERT_TRUE(GetWindowRect(child, &rect));
    // With the parent at 0,0 the child's screen position equals its stored offset, which moving
    // the parent left alone.
    EXPECT_EQ((RECT{-5, 7, -5, 57}), rect);
    DestroyWindow(top);
    EXPECT_FALSE(GetWindowRect(child, &rect));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    EXPECT_FALSE(ClientToScreen(child, &point));
  });
}

// The size messages of a window on another thread run there.
TEST(MivowinGeometry, SizeMessagesRunOnTheOwnerThread) {
  PumpThread owner;
  GeometryLog log;
  Handler record = Recorder(&log);
  HWND hwnd = nullptr;
  owner.Call([&] { hwnd = CreateTestWindow(&record); });
  ASSERT_NE(nullptr, hwnd);
  // Called from the test thread, while the messages it causes must run on the owner's.
  ASSERT_TRUE(MoveWindow(hwnd, 1, 2, 300, 200, TRUE));
  owner.Call([&] {
    EXPECT_EQ((std::vector<std::string>{"move 1,2", "size 300,200"}),
              log.calls);
    EXPECT_EQ((std::vector<DWORD>{owner.id(), owner.id()}), log.threads);
    // The window has to go here: record and log are destroyed before owner at the end of the test,
    // and the window's procedure uses both.
    DestroyWindow(hwnd);
  });
}

TEST(MivowinGeometry, VisibilityNeedsEveryParentVisible) {
  OnFreshThread([] {
    HWND top = CreateTestWindow(nullptr);
    HWND child = CreateTestWindow(nullptr, top, WS_CHILD | WS_VISIBLE);
    EXPECT_FALSE(IsWindowVisible(child));  // the parent is hidden
    // ShowWindow returns the earlier visibility, not success: FALSE here because top was hidden,
    // TRUE on the next call.
    EXPECT_FALSE(ShowWindow(top, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(top, SW_SHOWNA));
    EXPECT_TRUE(ShowWindow(child, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(child));
    EXPECT_TRUE(IsWindowVisible(top));
    // With NOMOVE and NOSIZE set, the zeros mean nothing and the call changes just the visibility.
    SetWindowPos(child, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    EXPECT_TRUE(IsWindowVisible(child));
    SetWindowPos(top, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
    EXPECT_FALSE(IsWindowVisible(child));
    EXPECT_EQ(0, GetWindowLongPtrW(top, GWL_STYLE) & WS_VISIBLE);
    DestroyWindow(top);
    EXPECT_FALSE(IsWindowVisible(top));
  });
}

TEST(MivowinGeometry, PointsAndIntersectionsOfRectangles) {
  // The left and top edges belong to the rectangle, the right and bottom ones do not: x runs from
  // 10 to 29 and y from 20 to 39.
  const RECT box{10, 20, 30, 40};
  struct PointCase {
    POINT point;
    BOOL inside;
  };
  for (const PointCase& c : std::vector<PointCase>{{{10, 20}, TRUE},
                                                   {{29, 39}, TRUE},
                                                   {{30, 39}, FALSE},
                                                   {{29, 40}, FALSE},
                                                   {{9, 25}, FALSE}}) {
    EXPECT_EQ(c.inside, PtInRect(&box, c.point))
        << c.point.x << "," << c.point.y;
  }
  struct IntersectCase {
    RECT other;
    BOOL overlap;
    RECT common;
  };
  for (const IntersectCase& c : std::vector<IntersectCase>{
           {{0, 0, 15, 25}, TRUE, {10, 20, 15, 25}},
           {{12, 22, 18, 28}, TRUE, {12, 22, 18, 28}},
           {{30, 20, 50, 40}, FALSE, {0, 0, 0, 0}},  // touching edges
           {{0, 0, 100, 100}, TRUE, {10, 20, 30, 40}}}) {
    // Starting from -1 proves that a failed intersection writes an empty rectangle rather than
    // leaving the output as it was.
    RECT out{-1, -1, -1, -1};
    EXPECT_EQ(c.overlap, IntersectRect(&out, &box, &c.other));
    EXPECT_EQ(c.common, out);
  }
}

TEST(MivowinGeometry, AsyncKeyStateFollowsTheHostOnEveryThread) {
  EXPECT_EQ(0, GetAsyncKeyState(VK_LBUTTON));
  // Set on the test thread and read on another, because the state is shared by all threads.
  mwhost_set_async_key_state(VK_LBUTTON, TRUE);
  OnFreshThread([] {
    EXPECT_NE(0, GetAsyncKeyState(VK_LBUTTON) & 0x8000);
    EXPECT_EQ(0, GetAsyncKeyState(VK_RBUTTON));
  });
  // The state outlives the test, so the button is released again for whatever runs next.
  mwhost_set_async_key_state(VK_LBUTTON, FALSE);
  EXPECT_EQ(0, GetAsyncKeyState(VK_LBUTTON));
  // Codes outside 0 to 255 read as not pressed.
  EXPECT_EQ(0, GetAsyncKeyState(-1));
  EXPECT_EQ(0, GetAsyncKeyState(256));
}

}  // namespace
