// The free-hand pen path (type 1), also used for the laser pointer. Drawn
// as a cardinal curve with round end caps; a remote path still being drawn
// shows a few more of its points each frame.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_PEN_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_PEN_H_

#include "whiteboard/view/mivo_graphic_item.h"

class MivoGraphicPen : public MivoGraphicMultiplePointBase {
 public:
  MivoGraphicPen();
  std::unique_ptr<MivoGraphicItemBase> CopyForDrawing() const override {
    return std::unique_ptr<MivoGraphicItemBase>(new MivoGraphicPen(*this));
  }

  // Nothing unless valid.
  void Draw(Gdiplus::Graphics& graphics, int dx, int dy) override;
  // Whole units from the displayed points; no allowance for the width.
  Gdiplus::RectF GetBounds() const override;
  // The curve through the points turns outside their bounds at sharp
  // turns: the box of its Bézier control points, which holds it.
  Gdiplus::RectF GetDrawnBounds() const override;
  // Not so for a curve the drawing layer culls to its target.
  bool PaintsRowsAlikeOnAnyTarget() const override {
    return points_.size() <=
           static_cast<size_t>(Gdiplus::kCurveSegmentsDrawnWhole) + 1;
  }
  // Each segment is tested as a box around its first point reaching its
  // second, at least a few units more than half the width.
  bool HitTest(const Gdiplus::RectF& area) const override;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_PEN_H_
