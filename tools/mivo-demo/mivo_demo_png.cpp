/*
 * Converts straight-alpha pixels to premultiplied ones in place and hands them to the window
 * layer's PNG writer.
 */
#include "tools/mivo-demo/mivo_demo_png.h"

#include "xplatform/mivowin/mwhost.h"

namespace mivo_demo {

namespace {

// c * a / 255, rounded to nearest, exact for every byte pair.
uint32_t Scale(uint32_t c, uint32_t a) {
  // For c = 200 and a = 128, t is 25728 and the result (25728 + 100) >> 8 = 100; the exact
  // quotient is 100.39.
  const uint32_t t = c * a + 128;
  return (t + (t >> 8)) >> 8;
}

}  // namespace

void PremultiplyAlpha(std::vector<uint32_t>* pixels) {
  for (uint32_t& pixel : *pixels) {
    const uint32_t a = pixel >> 24;
    if (a == 255) continue;
    pixel = (a << 24) | (Scale((pixel >> 16) & 0xFF, a) << 16) |
            (Scale((pixel >> 8) & 0xFF, a) << 8) | Scale(pixel & 0xFF, a);
  }
}

bool WritePageImagePng(const std::string& path, std::vector<uint32_t>* pixels,
                       int width, int height) {
  // Checked first, so a short buffer is refused unchanged.
  if (pixels->size() < static_cast<size_t>(width) * height) return false;
  PremultiplyAlpha(pixels);
  return mwhost_write_png(path.c_str(), pixels->data(), width, height) == 1;
}

}  // namespace mivo_demo
