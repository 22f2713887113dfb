/*
 * Draws a rectangle's outline from GetBounds and hit-tests that same box, filled, against an area.
 */
#include "whiteboard/view/mivo_graphic_rect.h"

#include "whiteboard/view/mivo_rectf.h"

MivoGraphicRect::MivoGraphicRect()
    : MivoGraphicDoublePointBase(MIVO_GRAPHIC_RECT) {}

void MivoGraphicRect::Draw(Gdiplus::Graphics& graphics, int dx, int dy) {
  if (!IsValid()) return;
  StepPositionAnimation();
  StepPointAnimation();
  // Taken after both animation steps, so that the outline uses the state they leave for this
  // frame.
  const Gdiplus::RectF bounds = GetBounds();
  if (Gdiplus::GpPen* pen = MakePen(graphics)) {
    Gdiplus::GdipDrawRectangle(graphics.GetNativeGraphics(), pen,
                               bounds.X + static_cast<float>(dx),
                               bounds.Y + static_cast<float>(dy),
                               bounds.Width, bounds.Height);
    // The pen is made anew for each draw and released here.
    Gdiplus::GdipDeletePen(pen);
  }
  MivoGraphicItemBase::Draw(graphics, dx, dy);
}

bool MivoGraphicRect::HitTest(const Gdiplus::RectF& area) const {
  return IsValid() && RectFIntersect(GetBounds(), area);
}
