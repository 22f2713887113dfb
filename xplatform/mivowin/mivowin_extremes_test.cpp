// Positions, sizes and extents at the ends of the int range: sums are held
// within the range (never wrapped), and content sizes keep to a bitmap's
// limits.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

using mivowin_testing::CreateTestWindow;

TEST(MivowinExtremes, EdgesAndOriginsStayWithinTheIntRange) {
  struct Case {
    int parent_x, child_x, width;   // child's width; the parent is 100 wide
    int point_x;                    // given to ClientToScreen on the child
    int left, right, screen_x;      // child's window rect, point on screen
  } cases[] = {
      {10, 20, 50, 5, 30, 80, 35},
      {INT_MAX - 10, 100, 100, 0, INT_MAX, INT_MAX, INT_MAX},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN, -10, 5, -1, INT_MIN, INT_MIN + 5, INT_MIN},
      {INT_MIN, INT_MIN, INT_MAX, INT_MIN, INT_MIN, -1, INT_MIN},
      {-5, INT_MAX - 3, INT_MAX, 100, INT_MAX - 8, INT_MAX, INT_MAX},
  };
  mw::HWND parent = CreateTestWindow(nullptr, nullptr, mw::WS_POPUP);
  mw::HWND child = CreateTestWindow(nullptr, parent, mw::WS_CHILD);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parent_x << " + " << c.child_x);
    ASSERT_TRUE(mw::MoveWindow(parent, c.parent_x, 0, 100, 100, mw::FALSE));
    ASSERT_TRUE(mw::MoveWindow(child, c.child_x, 0, c.width, 10, mw::FALSE));
    mw::RECT rect;
    ASSERT_TRUE(mw::GetWindowRect(child, &rect));
    EXPECT_EQ(c.left, rect.left);
    EXPECT_EQ(c.right, rect.right);
    mw::POINT point{c.point_x, 0};
    ASSERT_TRUE(mw::ClientToScreen(child, &point));
    EXPECT_EQ(c.screen_x, point.x);
  }
  // Back from the screen: a point the origin would carry past the range.
  ASSERT_TRUE(mw::MoveWindow(parent, -5, 0, 100, 100, mw::FALSE));
  mw::POINT far{INT_MAX, INT_MIN};
  ASSERT_TRUE(mw::ScreenToClient(parent, &far));
  EXPECT_EQ(INT_MAX, far.x);
  EXPECT_EQ(INT_MIN, far.y);
  mw::DestroyWindow(parent);
}

// The pointer reaches a window near the end of the range: its far edge is
// held at INT_MAX, not wrapped below its near one.
TEST(MivowinExtremes, HitTestNearTheEndOfTheRange) {
  mw::HWND window =
      CreateTestWindow(nullptr, nullptr, mw::WS_POPUP | mw::WS_VISIBLE);
  ASSERT_TRUE(mw::MoveWindow(window, INT_MAX - 10, 0, 100, 100, mw::FALSE));
  EXPECT_EQ(window, mwhost_inject_mouse(mw::WM_MOUSEMOVE, INT_MAX - 5, 5, 0));
  EXPECT_EQ(nullptr, mwhost_inject_mouse(mw::WM_MOUSEMOVE, INT_MAX - 20, 5, 0));
  mw::DestroyWindow(window);
}

TEST(MivowinExtremes, BlitsWithExtentsAtTheEndsOfTheRange) {
  mw::BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = -8;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = mw::BI_RGB;
  void* source_bits = nullptr;
  void* dest_bits = nullptr;
  mw::HBITMAP source = mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS,
                                            &source_bits, nullptr, 0);
  mw::HBITMAP dest = mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS,
                                          &dest_bits, nullptr, 0);
  ASSERT_NE(nullptr, source);
  ASSERT_NE(nullptr, dest);
  auto* from = static_cast<uint32_t*>(source_bits);
  auto* to = static_cast<uint32_t*>(dest_bits);
  for (int i = 0; i < 64; ++i) from[i] = 0xFFFF0000u;
  mw::HDC source_dc = mw::CreateCompatibleDC(nullptr);
  mw::HDC dest_dc = mw::CreateCompatibleDC(nullptr);
  mw::SelectObject(source_dc, source);
  mw::SelectObject(dest_dc, dest);
  const mw::BLENDFUNCTION blend{mw::AC_SRC_OVER, 0, 255, mw::AC_SRC_ALPHA};
  const mw::DWORD kCopy = 0x00CC0020;

  enum Outcome { kRed, kUntouched, kRedOrUntouched };
  struct Case {
    int x, width, source_x;
    Outcome outcome;
  } cases[] = {
      {0, 8, 0, kRed},
      {INT_MAX, INT_MAX, 0, kUntouched},  // wholly beyond the right edge
      {INT_MAX - 1, INT_MAX, 0, kUntouched},
      {INT_MIN, 7, 0, kUntouched},  // wholly beyond the left edge
      // Far beyond the source: its edge padded, or nothing where the
      // drawing's fixed-point range ends; never other pixels.
      {0, 8, INT_MIN, kRedOrUntouched},
      {0, 8, INT_MAX, kRedOrUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.width << ", "
                                    << c.source_x);
    for (bool alpha : {false, true}) {
      for (int i = 0; i < 64; ++i) to[i] = 0;
      if (alpha) {
        mw::AlphaBlend(dest_dc, c.x, 0, c.width, 8, source_dc, c.source_x, 0,
                       8, 8, blend);
      } else {
        mw::StretchBlt(dest_dc, c.x, 0, c.width, 8, source_dc, c.source_x, 0,
                       8, 8, kCopy);
      }
      for (uint32_t pixel : {to[0], to[63]}) {
        if (c.outcome == kRedOrUntouched) {
          EXPECT_TRUE(pixel == 0xFFFF0000u || pixel == 0u) << alpha;
        } else {
          EXPECT_EQ(c.outcome == kRed ? 0xFFFF0000u : 0u, pixel) << alpha;
        }
      }
    }
  }
  mw::DeleteDC(source_dc);
  mw::DeleteDC(dest_dc);
  mw::DeleteObject(source);
  mw::DeleteObject(dest);
}

// Content and screen sizes keep to a bitmap's limits; their pixel counts
// are never computed in int.
TEST(MivowinExtremes, ContentAndScreenSizesKeepToABitmapsLimits) {
  mw::HWND window = CreateTestWindow(nullptr, nullptr, mw::WS_POPUP);
  const uint32_t pixel = 0xFF00FF00u;
  struct Case {
    int width, height;
    bool with_pixels;
    int result;
  } cases[] = {
      {0, 0, false, 1},
      {0, 5, false, 1},
      {0, 70000, false, 0},
      {1, 1, true, 1},
      {65536, 65536, false, 0},
      {65535, 65537, false, 0},
      {mw::kMaxBitmapSide + 1, 1, true, 0},
      {INT_MAX, INT_MAX, false, 0},
      {-1, 5, true, 0},
      {1, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(c.result,
              mwhost_set_window_content(
                  window, c.with_pixels ? &pixel : nullptr, c.width, c.height));
  }
  mw::DestroyWindow(window);

  struct Screen {
    int width, height;
    int reported_width, reported_height;
  } screens[] = {
      {640, 480, 640, 480},
      {0, -5, 1, 1},
      {INT_MAX, INT_MAX, mw::kMaxBitmapSide, mw::kMaxBitmapSide},
      {INT_MIN, 100000, 1, mw::kMaxBitmapSide},
  };
  for (const Screen& s : screens) {
    mwhost_set_screen_size(s.width, s.height);
    int width = 0;
    int height = 0;
    ASSERT_EQ(1, mwhost_compose(nullptr, 0, &width, &height));
    EXPECT_EQ(s.reported_width, width);
    EXPECT_EQ(s.reported_height, height);
  }
  mwhost_set_screen_size(1920, 1080);
}

}  // namespace
