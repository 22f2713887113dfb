/*
 * Checks the stretching of frames and the mapping of window pixels to CSS pixels with tables of
 * sizes and scales. PlaceFrame makes each pixel name its own row and column, so after
 * FitFrameToWindow the test can read from any output pixel where it came from. The expected places
 * are thus computed from the sizes alone, without a stored image.
 */
#include "xplatform/browser/mivo_browser_frame_fit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace MIVO {
namespace BROWSER {
namespace {

// A frame whose every pixel holds its own place: row << 16 | column.
std::vector<uint32_t> PlaceFrame(int width, int height) {
  // Row 3, column 5 holds 0x00030005. The packing needs both sides to stay within 65536, or
  // columns would run into the row bits.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] =
          (static_cast<uint32_t>(y) << 16) | static_cast<uint32_t>(x);
    }
  }
  return pixels;
}

TEST(FrameFitTest, AFrameOffByTheRoundingCoversTheWindowEdgeToEdge) {
  // At scale 10 a width of 1024 is 102.4 CSS pixels, rounded to 102, hence a frame of 1020; a
  // height of 576 gives 58 and 580. A side must differ by less than the scale: 1000 against 1024
  // is 24 off, so that frame stays although its height would fit. At scale 1 the limit is 1, and
  // 301 against 300 already reaches it.
  const struct {
    int frame_width, frame_height, window_width, window_height;
    double scale;
    bool fitted;
  } cases[] = {
      // The page's CSS extent rounded down or up at zoom 1000.
      {1020, 580, 1024, 576, 10, true},
      {1370, 770, 1366, 768, 10, true},
      {1000, 600, 1001, 601, 10, true},
      {640, 480, 640, 480, 10, false},  // already the window's
      {1020, 480, 1024, 480, 10, true},  // one side only
      {100, 150, 101, 150, 1.5, true},  // zoom 150
      // Not the rounding: another size of the window, or no zoom.
      {1000, 580, 1024, 576, 10, false},
      {301, 200, 300, 200, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame_width << "x" << c.frame_height
                                    << " in " << c.window_width << "x"
                                    << c.window_height << " @" << c.scale);
    std::vector<uint32_t> pixels = PlaceFrame(c.frame_width, c.frame_height);
    // A copy taken before the call, to prove that a rejected frame keeps its contents and not just
    // its size.
    const std::vector<uint32_t> frame = pixels;
    int width = c.frame_width;
    int height = c.frame_height;
    FitFrameToWindow(&pixels, &width, &height, c.window_width, c.window_height,
                     c.scale);
    if (!c.fitted) {
      EXPECT_EQ(c.frame_width, width);
      EXPECT_EQ(c.frame_height, height);
      EXPECT_EQ(frame, pixels);
      continue;
    }
    ASSERT_EQ(c.window_width, width);
    ASSERT_EQ(c.window_height, height);
    ASSERT_EQ(static_cast<size_t>(width) * height, pixels.size());
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; };
    // The frame's corners are the window's.
    EXPECT_EQ(0u, at(0, 0));
    // For 1020 stretched to 1024, the last column 1023 reads 2047 * 1020 / 2048, which truncates
    // to 1019, the frame's last.
    EXPECT_EQ(static_cast<uint32_t>(c.frame_width - 1),
              at(width - 1, 0) & 0xFFFF);
    EXPECT_EQ(static_cast<uint32_t>(c.frame_height - 1),
              at(0, height - 1) >> 16);
    // Every window pixel is the frame's pixel nearest its place, in order.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int from_x = static_cast<int>(at(x, y) & 0xFFFF);
        const int from_y = static_cast<int>(at(x, y) >> 16);
        // Centres are compared in half pixels to stay in integers, so 2 allows one frame pixel.
        // Column 512 of 1024 reads column 510 of 1020: 1021 against 1020.
        ASSERT_LE(std::abs(from_x * 2 + 1 - (x * 2 + 1) * c.frame_width /
                                                 width), 2) << x << "," << y;
        ASSERT_LE(std::abs(from_y * 2 + 1 - (y * 2 + 1) * c.frame_height /
                                                 height), 2) << x << "," << y;
        // Equal neighbours are allowed, since a widened frame has to repeat some columns; going
        // backwards is not.
        if (x > 0) ASSERT_GE(from_x, static_cast<int>(at(x - 1, y) & 0xFFFF));
      }
    }
  }
}

TEST(FrameFitTest, AWindowPointIsTheCssPointItShows) {
  // The page's rounded extent is what gets spread: 1024 pixels at scale 10 show 102 CSS pixels, so
  // pixel 512 lies at 51, not 51.2. The last case has no window size and falls back to 7 / 10.
  const struct {
    int pixel, window;
    double scale;
    double css;
  } cases[] = {
      {240, 320, 10, 24},  {0, 1024, 10, 0},   {1024, 1024, 10, 102},
      {512, 1024, 10, 51}, {576, 576, 10, 58}, {200, 400, 2, 100},
      {7, 0, 10, 0.7},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.css, CssPoint(c.pixel, c.window, c.scale))
        << c.pixel << " of " << c.window << " @" << c.scale;
  }
}

}  // namespace
}  // namespace BROWSER
}  // namespace MIVO
