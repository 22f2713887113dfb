// Float rectangles as the whiteboard's drawing code compares them: through
// integer rectangles, with float-to-int conversions that saturate.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_RECTF_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_RECTF_H_

#include <cmath>
#include <cstdint>
#include <limits>

#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwtypes.h"

// trunc(v) as an int: values beyond the int range give its nearest end and
// NaN gives 0, where a plain conversion would be undefined.
inline int SaturatedTrunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(v);
}

// Whether `b` touches `a`. Both become integer rectangles (left = trunc(x),
// top = trunc(y), right = trunc(x + width), bottom = trunc(y + height)).
// When b is below one unit both ways, the result is whether the point
// (trunc(b.X), trunc(b.Y)) lies in a (left and top inclusive, right and
// bottom exclusive), and `out` is left alone. Otherwise the result is
// whether the two overlap with a non-empty intersection, which is written
// to `out` when given.
bool RectFIntersect(const Gdiplus::RectF& a, const Gdiplus::RectF& b,
                    Gdiplus::RectF* out = nullptr);

// The whole-unit edges of the smallest box holding both `a` and `b`
// (either may have a negative width or height), grown by `pad` on every
// side: floor of the left and top, ceiling of the right and bottom.
struct OuterEdges {
  double left;
  double top;
  double right;
  double bottom;
};
OuterEdges OuterEdgesOf(const Gdiplus::RectF& a, const Gdiplus::RectF& b,
                        double pad);

// A window's outer rectangle in screen coordinates, and its client
// rectangle, as {left, top, width, height}; all zero when the window is
// gone.
Gdiplus::RectF WindowRectF(mw::HWND hwnd);
Gdiplus::RectF ClientRectF(mw::HWND hwnd);

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_RECTF_H_
