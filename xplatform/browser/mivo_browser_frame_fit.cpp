#include "xplatform/browser/mivo_browser_frame_fit.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace MIVO {
namespace BROWSER {

namespace {

// Within a CSS pixel of the window's side, equal included.
bool WithinACssPixel(int frame, int window, double scale) {
  return frame > 0 && window > 0 &&
         std::abs(int64_t{frame} - window) < std::max(scale, 1.0);
}

// The source index under the centre of target index `i` of `to`.
int Nearest(int i, int from, int to) {
  return static_cast<int>(((int64_t{i} * 2 + 1) * from) / (int64_t{to} * 2));
}

}  // namespace

int CssExtent(int pixels, double scale) {
  return static_cast<int>(
      std::clamp<double>(std::round(pixels / scale), 1, INT_MAX));
}

double CssPoint(int pixel, int window, double scale) {
  if (window <= 0) return pixel / scale;
  return pixel * (static_cast<double>(CssExtent(window, scale)) / window);
}

void FitFrameToWindow(std::vector<uint32_t>* pixels, int* width, int* height,
                      int window_width, int window_height, double scale) {
  const int from_width = *width;
  const int from_height = *height;
  if ((from_width == window_width && from_height == window_height) ||
      !WithinACssPixel(from_width, window_width, scale) ||
      !WithinACssPixel(from_height, window_height, scale) ||
      pixels->size() < static_cast<size_t>(from_width) * from_height) {
    return;
  }
  // Each window pixel takes the frame's pixel under its centre: the first
  // and the last of a row or a column take the frame's first and last.
  std::vector<int> columns(static_cast<size_t>(window_width));
  for (int x = 0; x < window_width; ++x) {
    columns[x] = Nearest(x, from_width, window_width);
  }
  std::vector<uint32_t> fitted(static_cast<size_t>(window_width) *
                               window_height);
  for (int y = 0; y < window_height; ++y) {
    const uint32_t* row =
        pixels->data() +
        static_cast<size_t>(Nearest(y, from_height, window_height)) * from_width;
    uint32_t* target = fitted.data() + static_cast<size_t>(y) * window_width;
    for (int x = 0; x < window_width; ++x) target[x] = row[columns[x]];
  }
  pixels->swap(fitted);
  *width = window_width;
  *height = window_height;
}

}  // namespace BROWSER
}  // namespace MIVO
