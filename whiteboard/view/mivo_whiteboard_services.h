// What the whiteboard drawing classes use of the whiteboard controller: the
// room-library wrappers, the record of one reported graphic item, the tool
// and style settings and the scroll report.
//
// The controller installs its manager and itself once per process; until
// then (and when the room library is not loaded) every call does nothing,
// CanvasBeginDraw returns 0 and the settings read 0. Tests install
// recorders.
//
// Threads: called on the UI thread only; install before the first caller
// runs, from the thread that will call.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WHITEBOARD_SERVICES_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WHITEBOARD_SERVICES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_room_delay.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/sigslot/sigslot.h"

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
  // Who drew the item; reported for lines only.
  std::string operator_id;
  std::string operator_name;
  uint64_t operate_timeout = 0;  // seconds since 1970 UTC
};

// One moved item: its graphic id and new position.
struct MivoMoveEntry {
  uint64_t graphic_id = 0;
  float x = 0;
  float y = 0;
};

// The room-library wrappers. The default implementations do nothing (and
// refuse nothing). Points go to the room library truncated to integers.
// A change of items (an edit, a move, an erase) answers false when the
// room refused it at once (its sequence 0): it is not carried out, and
// nothing of it comes back.
class MivoWhiteboardManager {
 public:
  virtual ~MivoWhiteboardManager() = default;

  // The new item's graphic id.
  virtual uint64_t CanvasBeginDraw(uint64_t whiteboard_id,
                                   MivoGraphicType type,
                                   const Gdiplus::PointF& point);
  // One more point of the item being drawn, by kind.
  virtual void CanvasDrawPath(uint64_t whiteboard_id,
                              const Gdiplus::PointF& point);
  virtual void CanvasDrawLine(uint64_t whiteboard_id,
                              const Gdiplus::PointF& point);
  virtual void CanvasDrawRect(uint64_t whiteboard_id,
                              const Gdiplus::PointF& point);
  virtual void CanvasDrawEllipse(uint64_t whiteboard_id,
                                 const Gdiplus::PointF& point);
  virtual void CanvasDrawText(uint64_t whiteboard_id, const std::string& text);
  virtual bool CanvasEditText(uint64_t whiteboard_id, uint64_t graphic_id,
                              const std::string& text);
  virtual void CanvasEndDraw(uint64_t whiteboard_id);
  virtual void CanvasBeginUpdate(uint64_t whiteboard_id);
  virtual void CanvasEndUpdate(uint64_t whiteboard_id);
  virtual bool CanvasMoveItem(uint64_t whiteboard_id, uint64_t graphic_id,
                              const Gdiplus::PointF& position);
  // None sends nothing (and is not refused); one goes as a single move.
  virtual bool CanvasMoveItems(uint64_t whiteboard_id,
                               const std::vector<MivoMoveEntry>& entries);
  // None sends nothing (and is not refused); one goes as a single
  // deletion.
  virtual bool CanvasDeleteItems(uint64_t whiteboard_id,
                                 const std::vector<uint64_t>& graphic_ids);
  // Asks for the items at the scroll position (fractions of the content);
  // true when the room library is asked (now or on a later turn of the UI
  // thread), so that its answer will come.
  virtual bool LoadCurrentGraphics(uint64_t whiteboard_id, float h, float v);
  // Whether LoadCurrentGraphics only queues the request for a later turn
  // of the UI thread, whose caller then tells the board's renderer when
  // it goes (MivoWhiteboardRender::LoadSent); false: it goes at once.
  virtual bool QueuesLoads() const;
  virtual void SetSize(uint64_t whiteboard_id, float width, float height);
  virtual void SetViewportSize(uint64_t whiteboard_id, float width,
                               float height);
  // Asks the room, right after a load of board `whiteboard_id` went, for
  // something it answers in order after every word it owes before (the
  // load's answer included); `answered` then runs on the UI thread, in
  // order with the room's reports. False when nothing was asked (no room
  // library, or it refused): `answered` never runs.
  virtual bool AskAfterLoads(uint64_t whiteboard_id,
                             std::function<void()> answered);

  // How far the room is (one for the room session: every board's echoes
  // sample it, every board reads it). UI thread.
  MivoRoomDelay& RoomDelay() { return room_delay_; }

 private:
  MivoRoomDelay room_delay_;
};

// Installs `manager` (not owned; null restores the one that does nothing).
void MivoInstallWhiteboardManager(MivoWhiteboardManager* manager);
// The installed manager; never null.
MivoWhiteboardManager& MivoGetWhiteboardManager();

// What the drawing code asks the whiteboard controller: the application's
// tool and the room library's style settings, read at every input event,
// and where a module reports a scroll or page change. The defaults answer
// as with no room library loaded (tool 0, colour 0, sizes 0, false) and
// report nowhere.
class MivoWhiteboardController {
 public:
  virtual ~MivoWhiteboardController() = default;

  // A MivoWhiteboardToolType value.
  virtual int GetToolType();
  // ARGB colour of new items.
  virtual uint32_t GetBrushColor();
  // Size settings of pens (and lines and shapes) and of texts.
  virtual int GetBrushSize();
  virtual int GetTextSize();
  virtual bool GetTextBold();
  virtual bool GetTextItalic();
  // The module of `whiteboard_id` scrolled or turned a page; `local` when
  // the change starts at this client.
  virtual void OnViewWindowScroll(uint64_t whiteboard_id, bool local);
  // An element of the dynamic presentation of `whiteboard_id` was acted on
  // here; `text` (UTF-8, as the page sent it) becomes the whiteboard's H5
  // extra in the room.
  virtual void OnViewH5ExtraChanged(uint64_t whiteboard_id,
                                    const std::string& text);
  // The dynamic presentation of `whiteboard_id` cannot be shown for now:
  // its browser tabs keep failing before the page played (the browser
  // cannot start, or the page dies as it starts), or its loads keep
  // failing (its server errs or never answers, its page never loads or
  // never starts its player). Once per run of such failures; the board
  // keeps trying by itself.
  virtual void OnPresentationCannotPlay(uint64_t whiteboard_id);
  // The room refused to begin an item the user began drawing or typing on
  // `whiteboard_id` (it gave no graphic id): the item is not stored.
  virtual void OnDrawingRefused(uint64_t whiteboard_id);
  // Runs `task` on the UI thread: at once when called there, else queued.
  // The default runs it at once.
  virtual void RunOnUiThread(std::function<void()> task);
  // Asks the documents manager for virtual page `virtual_page` of the
  // document `file_id` rendered at `rate`, and returns the sequence number
  // that the answer will carry (the answer reaches the page renderer that
  // holds it). Only posts the request: never waits for the rendering. The
  // default asks nobody and returns 0.
  virtual uint32_t GetPageImage(const std::string& file_id,
                                int32_t virtual_page, float rate);

  // A whiteboard's module goes away (whiteboard id): emitted on the UI
  // thread when the room removed the whiteboard or a destroy of this client
  // completed, before the controller lets go of the module. Views connect
  // to the installed controller's signal for their lifetime.
  sigslot::signal<sigslot::single_threaded, uint64_t> SignalModuleRemoved;
};

// Installs `controller` (not owned; null restores the default one).
void MivoInstallWhiteboardController(MivoWhiteboardController* controller);
// The installed controller; never null.
MivoWhiteboardController& MivoGetWhiteboardController();

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WHITEBOARD_SERVICES_H_
