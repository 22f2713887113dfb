// Test helper: a window's content as the window layer holds it (the last
// UpdateLayeredWindow), read back as premultiplied BGRA pixels.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_SURFACE_TESTING_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_SURFACE_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace view_testing {

struct Surface {
  int width = 0;
  int height = 0;
  unsigned long long frames = 0;  // updates so far
  std::vector<uint32_t> pixels;   // top row first
  uint32_t at(int x, int y) const {
    return pixels[static_cast<size_t>(y) * width + x];
  }
  // Whether a pixel within `r` of (x, y) has exactly `colour`.
  bool Near(int x, int y, int r, uint32_t colour) const {
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        const int px = x + dx, py = y + dy;
        if (px >= 0 && py >= 0 && px < width && py < height &&
            at(px, py) == colour) {
          return true;
        }
      }
    }
    return false;
  }
  // How many pixels have exactly `colour`.
  size_t Count(uint32_t colour) const {
    size_t n = 0;
    for (uint32_t pixel : pixels) n += pixel == colour ? 1 : 0;
    return n;
  }
};

inline Surface ReadSurface(mw::HWND hwnd) {
  Surface s;
  mwhost_read_surface(hwnd, nullptr, 0, &s.width, &s.height, &s.frames);
  s.pixels.resize(static_cast<size_t>(s.width) * s.height);
  mwhost_read_surface(hwnd, s.pixels.data(), s.pixels.size(), &s.width,
                      &s.height, &s.frames);
  return s;
}

}  // namespace view_testing

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_SURFACE_TESTING_H_
