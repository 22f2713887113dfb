#include "whiteboard/view/mivo_graphic_ellipse.h"

#include <algorithm>
#include <cmath>

#include "whiteboard/view/mivo_rectf.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

// The whole units a scan from `start` over `extent` visits: trunc(start + i)
// for 0 <= i < extent, a run of consecutive integers (the truncation only
// ever repeats a value where start + i crosses zero). False when empty.
bool ScanSpan(double start, double extent, int* first, int* last) {
  if (!(extent > 0)) return false;
  const double steps = std::ceil(extent) - 1;
  *first = SaturatedTrunc(start);
  *last = SaturatedTrunc(start + steps);
  return true;
}

// The values of [first, last] nearest to `target`: at most two.
void Nearest(double target, int first, int last, int out[2]) {
  const double below = std::floor(target);
  out[0] = SaturatedTrunc(std::clamp(below, static_cast<double>(first), static_cast<double>(last)));
  out[1] = SaturatedTrunc(std::clamp(below + 1, static_cast<double>(first), static_cast<double>(last)));
}

}  // namespace

MivoGraphicEllipse::MivoGraphicEllipse()
    : MivoGraphicDoublePointBase(MIVO_GRAPHIC_ELLIPSE) {}

void MivoGraphicEllipse::Draw(Gdiplus::Graphics& graphics, int dx, int dy) {
  if (!IsValid()) return;
  StepPositionAnimation();
  StepPointAnimation();
  const Gdiplus::RectF bounds = GetBounds();
  if (Gdiplus::GpPen* pen = MakePen(graphics)) {
    Gdiplus::GdipDrawEllipse(graphics.GetNativeGraphics(), pen,
                             bounds.X + static_cast<float>(dx),
                             bounds.Y + static_cast<float>(dy), bounds.Width,
                             bounds.Height);
    Gdiplus::GdipDeletePen(pen);
  }
  MivoGraphicItemBase::Draw(graphics, dx, dy);
}

bool MivoGraphicEllipse::HitTest(const Gdiplus::RectF& area) const {
  if (!IsValid()) return false;
  int x_first, x_last, y_first, y_last;
  if (!ScanSpan(area.X, area.Width, &x_first, &x_last) ||
      !ScanSpan(area.Y, area.Height, &y_first, &y_last)) {
    return false;
  }
  const Gdiplus::RectF bounds = GetBounds();
  const int left = SaturatedTrunc(bounds.X);
  const int top = SaturatedTrunc(bounds.Y);
  const int right = SaturatedTrunc(static_cast<double>(bounds.X) + bounds.Width);
  const int bottom =
      SaturatedTrunc(static_cast<double>(bounds.Y) + bounds.Height);
  mw::HRGN region = mw::CreateEllipticRgn(left, top, right, bottom);
  if (region == nullptr) return false;
  // A pixel is in the region when its centre is in the ellipse; the
  // distance terms of x and y are independent, so the scanned point
  // nearest the centre on each axis decides.
  int xs[2], ys[2];
  Nearest((static_cast<double>(left) + right) / 2 - 0.5, x_first, x_last, xs);
  Nearest((static_cast<double>(top) + bottom) / 2 - 0.5, y_first, y_last, ys);
  bool hit = false;
  for (int x : xs) {
    for (int y : ys) hit = hit || mw::PtInRegion(region, x, y);
  }
  mw::DeleteObject(region);
  return hit;
}
