// The item factory, which knows every item class.
#include "whiteboard/view/mivo_graphic_ellipse.h"
#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_graphic_line.h"
#include "whiteboard/view/mivo_graphic_pen.h"
#include "whiteboard/view/mivo_graphic_rect.h"
#include "whiteboard/view/mivo_graphic_text.h"

// Types without a case of their own, 128 included, become pens, so the result is never null. Width
// and colour go through the setters, which also raise the change count.
std::shared_ptr<MivoGraphicItemBase> MivoGraphicItemBase::CreateItem(
    int type, float width, uint32_t color) {
  std::shared_ptr<MivoGraphicItemBase> item;
  switch (type) {
    case MIVO_GRAPHIC_TEXT:
      item = std::make_shared<MivoGraphicText>();
      break;
    case MIVO_GRAPHIC_LINE:
      item = std::make_shared<MivoGraphicLine>();
      break;
    case MIVO_GRAPHIC_RECT:
      item = std::make_shared<MivoGraphicRect>();
      break;
    case MIVO_GRAPHIC_ELLIPSE:
      item = std::make_shared<MivoGraphicEllipse>();
      break;
    default:
      item = std::make_shared<MivoGraphicPen>();
      break;
  }
  item->SetWidth(width);
  item->SetColor(color);
  return item;
}

// Must list the same types as the switch in CreateItem, since the two are written separately: a
// type with a case there but not here would be reported as a path. As it stands, 16 gives 16 and
// 128 gives 1.
int MivoGraphicItemBase::TypeMadeFor(int type) {
  switch (type) {
    case MIVO_GRAPHIC_TEXT:
    case MIVO_GRAPHIC_LINE:
    case MIVO_GRAPHIC_RECT:
    case MIVO_GRAPHIC_ELLIPSE:
      return type;
    default:
      return MIVO_GRAPHIC_PATH;
  }
}
