/*
 * Checks the path of a layered window's content from a source bitmap through UpdateLayeredWindow
 * to the host's read-back, frame wait and PNG output. A patterned DIB section supplies the pixels,
 * and results are compared with it byte by byte, so a shifted row or swapped channel shows up. The
 * window cases run on threads of their own, because a window belongs to the thread that creates
 * it. The PNG case needs no window and decodes the file with cairo to compare it with the same
 * pattern.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using namespace mw;  // NOLINT: the layer's names read as the platform's
using mivowin_testing::Handler;
using mivowin_testing::OnFreshThread;
using mivowin_testing::PumpThread;
using mivowin_testing::RegisterTestClass;

// The window starts at zero size, so the first update with a size has to resize it. The handler
// travels as the creation parameter and may be null; passing 0 for `ex_style` gives a window that
// updates must refuse.
HWND CreateLayered(Handler* handler, DWORD ex_style = WS_EX_LAYERED) {
  RegisterTestClass();
  return CreateWindowExW(ex_style, mivowin_testing::kTestClass, u"", WS_POPUP,
                         0, 0, 0, 0, nullptr, nullptr, nullptr, handler);
}

// A DIB section in a memory DC, filled with a pattern of premultiplied
// pixels in which every byte differs from its neighbours.
struct Source {
  Source(int width, int height) : width(width), height(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, so pixel (x, y) is pixels[y * width + x], the
    // same row order as the surface read back.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr,
                              0);
    pixels = static_cast<uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i) {
      // Alpha stays within 0x40 to 0xFF and no colour exceeds it, as premultiplied pixels require.
      // For i = 10, alpha is 64 + 70 = 134 and c is 130 % 135 = 130, giving red 130, green 4 and
      // blue 65.
      const uint32_t alpha = 0x40 + (i * 7) % 0xC0;
      const uint32_t c = (i * 13) % (alpha + 1);
      pixels[i] = alpha << 24 | c << 16 | (alpha - c) << 8 | c / 2;
    }
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
  }
  ~Source() {
    // The DC goes first, because the bitmap is still selected into it and a selected bitmap cannot
    // be deleted.
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  int width;
  int height;
  HBITMAP bitmap;
  HDC dc;
  uint32_t* pixels;
};

// Asks for the dimensions first, then copies into a buffer of exactly that size. The window must
// not receive a larger frame between the two calls, or the second one refuses the buffer.
std::vector<uint32_t> ReadSurface(HWND hwnd, int* width, int* height,
                                  unsigned long long* frames) {
  mwhost_read_surface(hwnd, nullptr, 0, width, height, frames);
  std::vector<uint32_t> pixels(static_cast<size_t>(*width) * *height);
  EXPECT_EQ(1, mwhost_read_surface(hwnd, pixels.data(), pixels.size(), width,
                                   height, frames));
  return pixels;
}

TEST(MivowinLayered, UpdateCopiesPixelsMovesAndCountsTheFrame) {
  OnFreshThread([] {
    std::vector<std::string> calls;
    Handler record = [&](HWND hwnd, UINT message, WPARAM w, LPARAM l) {
      if (message == WM_SIZE) calls.push_back("size");
      if (message == WM_MOVE) calls.push_back("move");
      return DefWindowProcW(hwnd, message, w, l);
    };
    HWND hwnd = CreateLayered(&record);
    Source source(7, 5);
    const POINT at{40, 30};
    const SIZE size{7, 5};
    const POINT origin{0, 0};
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(hwnd, nullptr, &at, &size, source.dc,
                                    &origin, 0, &blend, ULW_ALPHA));
    int width = 0, height = 0;
    unsigned long long frames = 0;
    std::vector<uint32_t> pixels = ReadSurface(hwnd, &width, &height, &frames);
    EXPECT_EQ(7, width);
    EXPECT_EQ(5, height);
    EXPECT_EQ(1u, frames);
    EXPECT_EQ(0, std::memcmp(source.pixels, pixels.data(), 7 * 5 * 4));
    RECT rect;
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(40, rect.left);
    EXPECT_EQ(35, rect.bottom);
    // One move and one size, in that order; creating the window at the origin with zero size
    // recorded neither.
    EXPECT_EQ((std::vector<std::string>{"move", "size"}), calls);

    // A part of the source, the window staying where it is.
    const SIZE part{2, 3};
    const POINT from{4, 1};
    ASSERT_TRUE(UpdateLayeredWindow(hwnd, nullptr, nullptr, &part, source.dc,
                                    &from, 0, &blend, ULW_ALPHA));
    pixels = ReadSurface(hwnd, &width, &height, &frames);
    EXPECT_EQ(2u, frames);
    ASSERT_EQ(6u, pixels.size());
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 2; ++x) {
        // The part starts at column 4, row 1 of a source 7 wide. Its last pixel, x = 1 and y = 2,
        // is source index 3 * 7 + 5 = 26 and lands at index 5.
        EXPECT_EQ(source.pixels[(1 + y) * 7 + 4 + x], pixels[y * 2 + x]);
      }
    }
    uint32_t small[5];
    // Six pixels do not fit in five entries, so nothing is copied.
    EXPECT_EQ(0, mwhost_read_surface(hwnd, small, 5, &width, &height,
                                     &frames));

    // Refused: a rectangle beyond the source, a window that is not layered.
    const SIZE too_wide{5, 1};
    // Starting at column 4, a width of 5 would reach column 9 of a source that has 7.
    EXPECT_FALSE(UpdateLayeredWindow(hwnd, nullptr, nullptr, &too_wide,
                                     source.dc, &from, 0, &blend, ULW_ALPHA));
    HWND plain = CreateLayered(nullptr, 0);
    EXPECT_FALSE(UpdateLayeredWindow(plain, nullptr, nullptr, &size,
                                     source.dc, &origin, 0, &blend,
                                     ULW_ALPHA));
    // Refused updates must not count as frames: the first window stays at 2 and the plain one at
    // 0.
    mwhost_read_surface(hwnd, nullptr, 0, &width, &height, &frames);
    EXPECT_EQ(2u, frames);
    mwhost_read_surface(plain, nullptr, 0, &width, &height, &frames);
    EXPECT_EQ(0u, frames);
    DestroyWindow(plain);
    DestroyWindow(hwnd);
    EXPECT_EQ(0, mwhost_read_surface(hwnd, nullptr, 0, &width, &height,
                                     &frames));
  });
}

// A reader on another thread waits for the frame instead of polling.
TEST(MivowinLayered, WaitFrameReturnsWhenTheOwnerUpdates) {
  PumpThread owner;
  HWND hwnd = nullptr;
  owner.Call([&] { hwnd = CreateLayered(nullptr); });
  Source source(4, 4);
  // The task captures `source` by reference, so the source has to stay alive until the update has
  // read it; the wait below ensures that when it succeeds.
  ASSERT_TRUE(owner.Post([&] {
    const SIZE size{4, 4};
    // A null source point reads from (0, 0), and a null destination leaves the window in place.
    UpdateLayeredWindow(hwnd, nullptr, nullptr, &size, source.dc, nullptr, 0,
                        nullptr, ULW_ALPHA);
  }));
  // Waiting for a count above 0 works whichever thread gets there first, since a frame already
  // published satisfies it at once. The long timeout is spent only if no frame arrives.
  EXPECT_EQ(1, mwhost_wait_frame(hwnd, 0, 60000));
  int width = 0, height = 0;
  unsigned long long frames = 0;
  EXPECT_EQ(0, std::memcmp(source.pixels,
                           ReadSurface(hwnd, &width, &height, &frames).data(),
                           4 * 4 * 4));
  owner.Call([&] { DestroyWindow(hwnd); });
  // A destroyed window ends the wait immediately with 0 instead of using up the timeout.
  EXPECT_EQ(0, mwhost_wait_frame(hwnd, 0, 60000));
}

TEST(MivowinLayered, PngWrittenDecodesToTheSamePixels) {
  Source source(9, 4);
  const std::filesystem::path dir = MIVOWIN_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "layered_surface.png").string();
  // PNG stores colours not multiplied by alpha, so writing divides by alpha and reading multiplies
  // again; the comparison below expects that round trip to be exact.
  ASSERT_EQ(1, mwhost_write_png(path.c_str(), source.pixels, 9, 4));

  cairo_surface_t* decoded = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(decoded));
  ASSERT_EQ(9, cairo_image_surface_get_width(decoded));
  ASSERT_EQ(4, cairo_image_surface_get_height(decoded));
  const unsigned char* data = cairo_image_surface_get_data(decoded);
  const int stride = cairo_image_surface_get_stride(decoded);
  for (int y = 0; y < 4; ++y) {
    // Compared by row, because the decoded image has its own stride while the source rows are
    // packed.
    EXPECT_EQ(0, std::memcmp(data + y * stride, source.pixels + y * 9, 9 * 4))
        << "row " << y;
  }
  cairo_surface_destroy(decoded);
  // The directory `missing` is not created here, so the file cannot be opened and the failure must
  // come back as 0.
  EXPECT_EQ(0, mwhost_write_png((dir / "missing" / "x.png").string().c_str(),
                                source.pixels, 9, 4));
}

}  // namespace
