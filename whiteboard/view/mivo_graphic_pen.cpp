/*
 * Draws the pen stroke as one cardinal curve through points_ and answers where it lies. Draw steps
 * the position animation first, then decides how many leading points to show: a prefix that grows
 * with each draw while the state is MIVO_ITEM_POINTS_ANIMATING, and the full path otherwise. The
 * bounds and the hit test add displayed_ to the stored points and use the full path, so a stroke
 * still being revealed already has its final extent.
 */
#include "whiteboard/view/mivo_graphic_pen.h"

#include <algorithm>
#include <cmath>

#include "whiteboard/view/mivo_rectf.h"

using Gdiplus::PointF;

MivoGraphicPen::MivoGraphicPen()
    : MivoGraphicMultiplePointBase(MIVO_GRAPHIC_PATH) {}

void MivoGraphicPen::Draw(Gdiplus::Graphics& graphics, int dx, int dy) {
  if (!IsValid()) return;
  StepPositionAnimation();
  const int count = static_cast<int>(points_.size());
  if (state_ == MIVO_ITEM_POINTS_ANIMATING) {
    // The index carries over from draw to draw; a negative one counts as 0 and the last step is
    // cut to the count. Ten points with a step of 4, started at 0, show 4, 8 and then 10.
    point_index_ = std::min(count, std::max(0, point_index_) + point_step_);
    if (point_index_ >= count) {
      point_index_ = count;
      state_ = MIVO_ITEM_IDLE;
      point_path_.clear();
    }
  } else {
    point_index_ = count;
  }
  const float ox = displayed_.X + static_cast<float>(dx);
  const float oy = displayed_.Y + static_cast<float>(dy);
  std::vector<PointF> shown;
  shown.reserve(static_cast<size_t>(point_index_));
  for (int i = 0; i < point_index_; ++i) {
    shown.emplace_back(points_[i].X + ox, points_[i].Y + oy);
  }
  // Round ends: the stroke and its end discs as one coverage.
  if (shown.size() >= 2) {
    // A null pen leaves the stroke out, but the base Draw below still runs. The pen belongs to
    // this block and is deleted here.
    if (Gdiplus::GpPen* pen = MakeRoundEndedPen(graphics)) {
      Gdiplus::GdipDrawCurve(graphics.GetNativeGraphics(), pen, shown.data(),
                             static_cast<Gdiplus::INT>(shown.size()));
      Gdiplus::GdipDeletePen(pen);
    }
  } else if (shown.size() == 1) {
    DrawDot(graphics, shown.front());
  }
  MivoGraphicItemBase::Draw(graphics, dx, dy);
}

Gdiplus::RectF MivoGraphicPen::GetBounds() const {
  if (points_.empty()) return Gdiplus::RectF();
  double min_x = points_[0].X, max_x = min_x;
  double min_y = points_[0].Y, max_y = min_y;
  for (const PointF& p : points_) {
    min_x = std::min<double>(min_x, p.X);
    max_x = std::max<double>(max_x, p.X);
    min_y = std::min<double>(min_y, p.Y);
    max_y = std::max<double>(max_y, p.Y);
  }
  // Both edges are truncated toward zero and the width is their difference: x from 1.9 to 5.2
  // gives X 1 and Width 4.
  const double x = std::trunc(min_x + displayed_.X);
  const double y = std::trunc(min_y + displayed_.Y);
  return Gdiplus::RectF(static_cast<float>(x), static_cast<float>(y),
                        static_cast<float>(std::trunc(max_x + displayed_.X) - x),
                        static_cast<float>(std::trunc(max_y + displayed_.Y) - y));
}

Gdiplus::RectF MivoGraphicPen::GetDrawnBounds() const {
  const size_t count = points_.size();
  if (count < 2) return GetBounds();
  // Drawn as the window layer's cardinal curve (tension 0.5): each segment
  // is a Bézier whose control arms are a sixth of the chord between the
  // neighbours of its ends (an end point stands in for its missing one).
  constexpr double kArm = 0.5 / 3;
  double min_x = points_[0].X, max_x = min_x;
  double min_y = points_[0].Y, max_y = min_y;
  auto take = [&](double x, double y) {
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  };
  // Points at x 0, 6 and 12: the first segment has p0 = p1 = 0, so its arms end at 0 + 6/6 = 1 and
  // 6 - 12/6 = 4.
  for (size_t i = 0; i + 1 < count; ++i) {
    const PointF& p0 = points_[i == 0 ? 0 : i - 1];
    const PointF& p1 = points_[i];
    const PointF& p2 = points_[i + 1];
    const PointF& p3 = points_[i + 2 < count ? i + 2 : count - 1];
    take(p1.X, p1.Y);
    take(p1.X + kArm * (static_cast<double>(p2.X) - p0.X),
         p1.Y + kArm * (static_cast<double>(p2.Y) - p0.Y));
    take(p2.X - kArm * (static_cast<double>(p3.X) - p1.X),
         p2.Y - kArm * (static_cast<double>(p3.Y) - p1.Y));
    take(p2.X, p2.Y);
  }
  // Rounded outward, unlike GetBounds, so that no part of the curve is cut off: 1.9 to 5.2 gives X
  // 1 and Width 5.
  const double x = std::floor(min_x + displayed_.X);
  const double y = std::floor(min_y + displayed_.Y);
  return Gdiplus::RectF(static_cast<float>(x), static_cast<float>(y),
                        static_cast<float>(std::ceil(max_x + displayed_.X) - x),
                        static_cast<float>(std::ceil(max_y + displayed_.Y) - y));
}

bool MivoGraphicPen::HitTest(const Gdiplus::RectF& area) const {
  if (!IsValid()) return false;
  const double reach = std::trunc(width_ * 0.5 + 3);
  for (size_t i = 0; i + 1 < points_.size(); ++i) {
    const PointF& a = points_[i];
    const PointF& b = points_[i + 1];
    double hx = std::trunc(std::fabs(static_cast<double>(b.X) - a.X));
    double hy = std::trunc(std::fabs(static_cast<double>(b.Y) - a.Y));
    // A level or upright segment would give a box without height or width; reach stands in for the
    // extent that truncates to 0. With a width of 4 it is 5.
    if (hx == 0) hx = reach;
    if (hy == 0) hy = reach;
    // The box is centred on the first point: from x 10 to x 14 it spans 6 to 14.
    const Gdiplus::RectF box(
        static_cast<float>(a.X + static_cast<double>(displayed_.X) - hx),
        static_cast<float>(a.Y + static_cast<double>(displayed_.Y) - hy),
        static_cast<float>(2 * hx), static_cast<float>(2 * hy));
    if (RectFIntersect(box, area)) return true;
  }
  return false;
}
