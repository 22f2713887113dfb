// The ellipse inscribed in the rectangle of its two points (type 16).
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_ELLIPSE_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_ELLIPSE_H_

#include "whiteboard/view/mivo_graphic_item.h"

class MivoGraphicEllipse : public MivoGraphicDoublePointBase {
 public:
  MivoGraphicEllipse();
  std::unique_ptr<MivoGraphicItemBase> CopyForDrawing() const override {
    return std::unique_ptr<MivoGraphicItemBase>(new MivoGraphicEllipse(*this));
  }

  // Callers draw only valid items; an invalid one draws nothing.
  void Draw(Gdiplus::Graphics& graphics, int dx, int dy) override;
  // Whether any whole-unit point of the area, (trunc(X + i), trunc(Y + j))
  // for 0 <= i < Width and 0 <= j < Height, lies in the elliptic region of
  // the bounds. Answered from the few points nearest the centre, so large
  // areas cost no more than small ones.
  bool HitTest(const Gdiplus::RectF& area) const override;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_ELLIPSE_H_
