/*
 * Draws a two-point line with round ends and tells whether an area touches it. Each Draw of a
 * valid line first advances both animations and then reads displayed_ and points_, so a call is
 * one frame and changes the item. HitTest reads the same displayed position without advancing it,
 * and so answers for the place the line has reached, leaving out the dx and dy given to Draw.
 */
#include "whiteboard/view/mivo_graphic_line.h"

#include <algorithm>
#include <cmath>

#include "whiteboard/view/mivo_rectf.h"

using Gdiplus::PointF;
using Gdiplus::RectF;

MivoGraphicLine::MivoGraphicLine()
    : MivoGraphicDoublePointBase(MIVO_GRAPHIC_LINE) {}

void MivoGraphicLine::Draw(Gdiplus::Graphics& graphics, int dx, int dy) {
  if (!IsValid()) return;
  StepPositionAnimation();
  StepPointAnimation();
  const float ox = displayed_.X + static_cast<float>(dx);
  const float oy = displayed_.Y + static_cast<float>(dy);
  const PointF a(points_[0].X + ox, points_[0].Y + oy);
  const PointF b(points_[1].X + ox, points_[1].Y + oy);
  // Round ends: the stroke and its end discs as one coverage.
  if (Gdiplus::GpPen* pen = MakeRoundEndedPen(graphics)) {
    Gdiplus::GdipDrawLine(graphics.GetNativeGraphics(), pen, a.X, a.Y, b.X,
                          b.Y);
    Gdiplus::GdipDeletePen(pen);
  }
  MivoGraphicItemBase::Draw(graphics, dx, dy);
}

bool MivoGraphicLine::HitTest(const RectF& area) const {
  if (!IsValid()) return false;
  // Width 4 gives c = 3 and, by integer division, h = 1: boxes 6 across the line and 3 along it.
  const double c = SaturatedTrunc(width_ * 0.5 + 1);
  const double h = static_cast<double>(static_cast<int>(c) / 2);
  const double x1 = static_cast<double>(points_[0].X) + displayed_.X;
  const double y1 = static_cast<double>(points_[0].Y) + displayed_.Y;
  const double x2 = static_cast<double>(points_[1].X) + displayed_.X;
  const double y2 = static_cast<double>(points_[1].Y) + displayed_.Y;
  // A vertical line would divide by zero in the slope below, so axis-aligned lines are settled
  // with one grown box.
  if (x1 == x2 || y1 == y2) {
    const RectF bounds = GetBounds();
    const RectF grown(static_cast<float>(bounds.X - c),
                      static_cast<float>(bounds.Y - c),
                      static_cast<float>(bounds.Width + 2 * c),
                      static_cast<float>(bounds.Height + 2 * c));
    return RectFIntersect(area, grown);
  }
  const double m = (y2 - y1) / (x2 - x1);
  const bool along_y = std::fabs(m) > 1;
  // The walk's axis and the area's integer span on it: a box at walk
  // value v covers [v - h, v + h + 1), so only values within h + 1 of the
  // span can meet the area.
  const double low = along_y ? std::min(y1, y2) : std::min(x1, x2);
  const double high = along_y ? std::max(y1, y2) : std::max(x1, x2);
  const double area_start = along_y ? SaturatedTrunc(area.Y)
                                    : SaturatedTrunc(area.X);
  const double area_end =
      along_y ? SaturatedTrunc(static_cast<double>(area.Y) + area.Height)
              : SaturatedTrunc(static_cast<double>(area.X) + area.Width);
  const double base = along_y ? (m < 0 ? std::max(x1, x2) : std::min(x1, x2))
                              : (m < 0 ? std::max(y1, y2) : std::min(y1, y2));
  const double first = std::trunc(low);
  // All terms are whole, so a later start still lands on values the full walk would visit. An area
  // from 50 to 60 with h = 1 limits v to 48 up to, but not including, 62.
  const double start = std::max(first, area_start - h - 1);
  const double end = std::min(high, area_end + h + 1);
  for (double v = start; v < end; v += 1) {
    RectF box;
    if (along_y) {
      const double x = std::trunc((v - low) / m + base);
      box = RectF(static_cast<float>(x - c), static_cast<float>(v - h),
                  static_cast<float>(2 * c), static_cast<float>(2 * h + 1));
    } else {
      const double y = std::trunc((v - low) * m + base);
      box = RectF(static_cast<float>(v - h), static_cast<float>(y - c),
                  static_cast<float>(2 * h + 1), static_cast<float>(2 * c));
    }
    if (RectFIntersect(area, box)) return true;
  }
  return false;
}
