// The axis-aligned rectangle (type 8).
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_RECT_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_RECT_H_

#include "whiteboard/view/mivo_graphic_item.h"

class MivoGraphicRect : public MivoGraphicDoublePointBase {
 public:
  MivoGraphicRect();
  std::unique_ptr<MivoGraphicItemBase> CopyForDrawing() const override {
    return std::unique_ptr<MivoGraphicItemBase>(new MivoGraphicRect(*this));
  }

  // The outline of the bounds. Callers draw only valid items; an invalid
  // one draws nothing.
  void Draw(Gdiplus::Graphics& graphics, int dx, int dy) override;
  // The whole inside counts.
  bool HitTest(const Gdiplus::RectF& area) const override;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_RECT_H_
