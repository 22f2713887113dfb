// The straight line (type 4), with round end caps.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_LINE_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_LINE_H_

#include "whiteboard/view/mivo_graphic_item.h"

class MivoGraphicLine : public MivoGraphicDoublePointBase {
 public:
  MivoGraphicLine();
  std::unique_ptr<MivoGraphicItemBase> CopyForDrawing() const override {
    return std::unique_ptr<MivoGraphicItemBase>(new MivoGraphicLine(*this));
  }

  // Nothing unless valid.
  void Draw(Gdiplus::Graphics& graphics, int dx, int dy) override;
  // Axis-parallel lines: the bounds grown by about half the width. Others:
  // a chain of boxes along the line, one per unit of its longer axis; only
  // the boxes near the area are visited.
  bool HitTest(const Gdiplus::RectF& area) const override;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_LINE_H_
