/*
 * Compares float rectangles on whole units and reads window rectangles as floats. Overlap is
 * decided on saturated integer edges, while outer edges are rounded outwards and kept as doubles.
 */
#include "whiteboard/view/mivo_rectf.h"

#include <algorithm>
#include <cmath>

#include "xplatform/mivowin/mivowin.h"

namespace {

// The right edge truncates the sum, not the width: X 0.6 and Width 0.6 give left 0 and right 1,
// where truncating each apart would give 0.
struct IntRect {
  explicit IntRect(const Gdiplus::RectF& r)
      : left(SaturatedTrunc(r.X)),
        top(SaturatedTrunc(r.Y)),
        right(SaturatedTrunc(static_cast<double>(r.X) + r.Width)),
        bottom(SaturatedTrunc(static_cast<double>(r.Y) + r.Height)) {}
  int left;
  int top;
  int right;
  int bottom;
};

}  // namespace

bool RectFIntersect(const Gdiplus::RectF& a, const Gdiplus::RectF& b,
                    Gdiplus::RectF* out) {
  const IntRect ia(a);
  // Both sides must be below one unit. A 0.5 by 10 rectangle at X 2.2 takes the overlap path,
  // where left and right are both 2, so it never overlaps.
  if (std::fabs(b.Width) < 1 && std::fabs(b.Height) < 1) {
    const int x = SaturatedTrunc(b.X);
    const int y = SaturatedTrunc(b.Y);
    return x >= ia.left && x < ia.right && y >= ia.top && y < ia.bottom;
  }
  const IntRect ib(b);
  const int left = std::max(ia.left, ib.left);
  const int top = std::max(ia.top, ib.top);
  const int right = std::min(ia.right, ib.right);
  const int bottom = std::min(ia.bottom, ib.bottom);
  // Rectangles that only share an edge don't overlap: 0 to 10 and 10 to 20 give left 10 and right
  // 10.
  if (left >= right || top >= bottom) return false;
  // Saturated edges can lie at both ends of the int range, so their difference is taken in 64
  // bits.
  if (out != nullptr) {
    *out = Gdiplus::RectF(
        static_cast<float>(left), static_cast<float>(top),
        static_cast<float>(static_cast<int64_t>(right) - left),
        static_cast<float>(static_cast<int64_t>(bottom) - top));
  }
  return true;
}

namespace {

Gdiplus::RectF ToRectF(const mw::RECT& r) {
  return Gdiplus::RectF(static_cast<float>(r.left), static_cast<float>(r.top),
                        static_cast<float>(r.right - r.left),
                        static_cast<float>(r.bottom - r.top));
}

}  // namespace

OuterEdges OuterEdgesOf(const Gdiplus::RectF& a, const Gdiplus::RectF& b,
                        double pad) {
  // Padding comes before rounding: X 10, Width -4 and pad 0.5 for both give 5 and 11.
  return OuterEdges{
      std::floor(std::min<double>({a.X, a.X + a.Width, b.X, b.X + b.Width}) -
                 pad),
      std::floor(std::min<double>({a.Y, a.Y + a.Height, b.Y, b.Y + b.Height}) -
                 pad),
      std::ceil(std::max<double>({a.X, a.X + a.Width, b.X, b.X + b.Width}) +
                pad),
      std::ceil(std::max<double>({a.Y, a.Y + a.Height, b.Y, b.Y + b.Height}) +
                pad)};
}

Gdiplus::RectF WindowRectF(mw::HWND hwnd) {
  mw::RECT r{};
  if (!mw::GetWindowRect(hwnd, &r)) return Gdiplus::RectF();
  return ToRectF(r);
}

Gdiplus::RectF ClientRectF(mw::HWND hwnd) {
  mw::RECT r{};
  if (!mw::GetClientRect(hwnd, &r)) return Gdiplus::RectF();
  return ToRectF(r);
}
