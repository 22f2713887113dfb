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
  const double x = std::trunc(min_x + displayed_.X);
  const double y = std::trunc(min_y + displayed_.Y);
  return Gdiplus::RectF(static_cast<float>(x), static_cast<float>(y),
                        static_cast<float>(std::trunc(max_x + displayed_.X) - x),
                        static_cast<float>(std::trunc(max_y + displayed_.Y) - y));
}

bool MivoGraphicPen::HitTest(const Gdiplus::RectF& area) const {
  if (!IsValid()) return false;
  const double reach = std::trunc(width_ * 0.5 + 3);
  for (size_t i = 0; i + 1 < points_.size(); ++i) {
    const PointF& a = points_[i];
    const PointF& b = points_[i + 1];
    double hx = std::trunc(std::fabs(static_cast<double>(b.X) - a.X));
    double hy = std::trunc(std::fabs(static_cast<double>(b.Y) - a.Y));
    if (hx == 0) hx = reach;
    if (hy == 0) hy = reach;
    const Gdiplus::RectF box(
        static_cast<float>(a.X + static_cast<double>(displayed_.X) - hx),
        static_cast<float>(a.Y + static_cast<double>(displayed_.Y) - hy),
        static_cast<float>(2 * hx), static_cast<float>(2 * hy));
    if (RectFIntersect(box, area)) return true;
  }
  return false;
}
