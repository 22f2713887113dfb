/*
 * Composes a few overlapping windows on a 12 by 6 screen and compares every pixel with a value
 * worked out from their rectangles. Create and Fill supply visible windows of one solid colour,
 * while the layered window gets its pixels through UpdateLayeredWindow. Over repeats the blend in
 * integer arithmetic, so the expected colours do not come from the code under test. The screen
 * size is shared state, so the test sets it first and puts 1920 by 1080 back at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using namespace mw;  // NOLINT: the layer's names read as the platform's
using mivowin_testing::OnFreshThread;
using mivowin_testing::RegisterTestClass;

// WS_VISIBLE is added to every window, so a test that wants a hidden one has to call ShowWindow
// afterwards.
HWND Create(DWORD ex_style, DWORD style, HWND parent, int x, int y, int width,
            int height) {
  RegisterTestClass();
  return CreateWindowExW(ex_style, mivowin_testing::kTestClass, u"",
                         style | WS_VISIBLE, x, y, width, height, parent,
                         nullptr, nullptr, nullptr);
}

void Fill(HWND hwnd, uint32_t colour, int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, colour);
  ASSERT_EQ(1, mwhost_set_window_content(hwnd, pixels.data(), width, height));
}

// Premultiplied OVER of one pixel, rounded as an exact division by 255.
uint32_t Over(uint32_t top, uint32_t below) {
  const uint32_t keep = 255 - (top >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Adding 0x80 and folding the high byte back in divides by 255 with rounding. For blue 0x60
    // under an alpha of 0x80, 96 * 127 + 128 = 12320, which gives 48; the top's 0x10 makes that
    // 64.
    uint32_t t = ((below >> shift) & 0xFF) * keep + 0x80;
    t = ((t >> 8) + t) >> 8;
    out |= (((top >> shift) & 0xFF) + t) << shift;
  }
  return out;
}

// An app window, a child of it reaching past its right edge, and an owned
// half-transparent layered window on top; a hidden window adds nothing.
TEST(MivowinCompose, LayersWindowsBottomToTopClippingChildren) {
  OnFreshThread([] {
    mwhost_set_screen_size(12, 6);
    const uint32_t app_colour = 0xFF204060u;
    const uint32_t child_colour = 0xFF00FF00u;
    const uint32_t glass = 0x80400010u;
    HWND app = Create(0, WS_POPUP, nullptr, 1, 1, 8, 4);
    Fill(app, app_colour, 8, 4);
    // The origin on screen is (1 + 6, 1 + 2) = (7, 3). The app ends at x 9 and y 5, so only 2 by 2
    // of the child's 4 by 4 pixels show.
    HWND child = Create(0, WS_CHILD, app, 6, 2, 4, 4);
    Fill(child, child_colour, 4, 4);
    HWND hidden = Create(0, WS_POPUP, nullptr, 0, 0, 12, 6);
    Fill(hidden, 0xFFFFFFFFu, 12, 6);
    ShowWindow(hidden, SW_HIDE);
    // With WS_POPUP the app is the owner and not the parent, so the position given below is in
    // screen coordinates and the app's edges do not clip it.
    HWND layered = Create(WS_EX_LAYERED, WS_POPUP, app, 0, 0, 0, 0);
    {
      BITMAPINFO info{};
      // The negative height makes the rows run from the top down; 4 by 2 gives the 8 pixels filled
      // below.
      info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 32, BI_RGB,
                        0, 0, 0, 0, 0};
      void* bits = nullptr;
      HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits,
                                        nullptr, 0);
      for (int i = 0; i < 8; ++i) static_cast<uint32_t*>(bits)[i] = glass;
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, bitmap);
      const POINT at{3, 2};
      const SIZE size{4, 2};
      ASSERT_TRUE(UpdateLayeredWindow(layered, nullptr, &at, &size, dc,
                                      nullptr, 0, nullptr, ULW_ALPHA));
      SelectObject(dc, old);
      DeleteDC(dc);
      DeleteObject(bitmap);
    }
    // Raising the app keeps the window it owns above it.
    SetWindowPos(app, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    int width = 0, height = 0;
    ASSERT_EQ(1, mwhost_compose(nullptr, 0, &width, &height));
    ASSERT_EQ(12, width);
    ASSERT_EQ(6, height);
    // The filler value shows up in the comparison if composing fails to clear an uncovered pixel.
    std::vector<uint32_t> screen(12 * 6, 0xDEADBEEFu);
    ASSERT_EQ(1, mwhost_compose(screen.data(), screen.size(), &width,
                                &height));
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 12; ++x) {
        uint32_t expected = 0;
        // The conditions follow the stacking order, each overriding the one before. The glass ends
        // at x 7, where the child begins, so it blends with the app alone.
        if (x >= 1 && x < 9 && y >= 1 && y < 5) expected = app_colour;
        if (x >= 7 && x < 9 && y >= 3 && y < 5) expected = child_colour;
        if (x >= 3 && x < 7 && y >= 2 && y < 4) {
          expected = Over(glass, expected);
        }
        EXPECT_EQ(expected, screen[y * 12 + x]) << x << "," << y;
      }
    }
    std::vector<uint32_t> small(10);
    EXPECT_EQ(0, mwhost_compose(small.data(), small.size(), &width, &height));
    DestroyWindow(hidden);
    DestroyWindow(app);
    mwhost_set_screen_size(1920, 1080);
  });
}

}  // namespace
