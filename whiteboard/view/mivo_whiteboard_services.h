// What the whiteboard drawing classes use of the whiteboard controller: the
// room-library wrappers and the record of one reported graphic item.
//
// The controller installs its manager once per process; until then (and
// when the room library is not loaded) every call does nothing and
// CanvasBeginDraw returns 0. Tests install a recorder.
//
// Threads: called on the UI thread only; install before the first caller
// runs, from the thread that will call.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WHITEBOARD_SERVICES_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WHITEBOARD_SERVICES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "whiteboard/view/mivo_graphic_item.h"
#include "xplatform/mivowin/gdiplus.h"

// One graphic item as the room library reports it; valid during the call.
struct GraphicParam {
  uint32_t color = 0;
  int size = 0;
  uint64_t zorder = 0;
  bool bold = false;
  bool italic = false;
  bool operate_finished = false;
  Gdiplus::PointF pos;
  MivoGraphicType type = MIVO_GRAPHIC_PATH;
  uint64_t graphic_id = 0;
  std::vector<Gdiplus::PointF> points;
  std::string text;  // UTF-8
  uint64_t operate_timeout = 0;  // seconds since 1970 UTC
};

// The room-library wrappers. The default implementations do nothing.
class MivoWhiteboardManager {
 public:
  virtual ~MivoWhiteboardManager() = default;

  // The new item's graphic id.
  virtual uint64_t CanvasBeginDraw(uint64_t whiteboard_id,
                                   MivoGraphicType type,
                                   const Gdiplus::PointF& point);
  virtual void CanvasDrawText(uint64_t whiteboard_id, const std::string& text);
  virtual void CanvasEditText(uint64_t whiteboard_id, uint64_t graphic_id,
                              const std::string& text);
  virtual void CanvasEndDraw(uint64_t whiteboard_id);
  virtual void CanvasEndUpdate(uint64_t whiteboard_id);
  // Asks for the items at the scroll position (fractions of the content).
  virtual void LoadCurrentGraphics(uint64_t whiteboard_id, float h, float v);
  virtual void SetSize(uint64_t whiteboard_id, float width, float height);
  virtual void SetViewportSize(uint64_t whiteboard_id, float width,
                               float height);
};

// Installs `manager` (not owned; null restores the one that does nothing).
void MivoInstallWhiteboardManager(MivoWhiteboardManager* manager);
// The installed manager; never null.
MivoWhiteboardManager& MivoGetWhiteboardManager();

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WHITEBOARD_SERVICES_H_
