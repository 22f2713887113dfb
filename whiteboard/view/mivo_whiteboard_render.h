// The drawing of one whiteboard: the kept items in z-order, the item the
// local user is drawing or typing, the selection and the laser pointer, and
// the view geometry (viewport, content, scroll percents, zoom, pan) that
// maps view pixels to canvas units.
//
// Modules tell it the geometry; the controller feeds it the items the room
// library reports (UpdateItem, RemoveItem, ClearForRoom); the view paints it
// (OnPaint) and ticks it (OnTimer), and repaints when it emits SignalRedraw
// or SignalAnimationFrame. Sizes are kept multiplied by the zoom: zooming
// changes the canvas itself (the held items are scaled with it and the
// room library is asked for them again), no drawing transform is applied.
//
// The settled items are drawn by a MivoSettledDrawing, which this class
// tells every change of its list; the rest it draws itself, over them.
//
// Geometry that is not finite (sizes, scale, percents, remote positions)
// is refused where it enters, leaving everything as it was.
//
// Threads: the UI thread only; nothing locks and the signals are
// single-threaded.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WHITEBOARD_RENDER_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WHITEBOARD_RENDER_H_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_load_answer.h"
#include "whiteboard/view/mivo_own_changes.h"
#include "whiteboard/view/mivo_settled_drawing.h"
#include "whiteboard/view/mivo_ui_timer.h"
#include "whiteboard/view/mivo_whiteboard_services.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/sigslot/sigslot.h"

class MivoWhiteboardRender
    : public sigslot::has_slots<sigslot::single_threaded>,
      public std::enable_shared_from_this<MivoWhiteboardRender> {
 public:
  using ItemPtr = std::shared_ptr<MivoGraphicItemBase>;
  using ItemList = std::list<ItemPtr>;

  static constexpr uint32_t kDefaultBackground = 0xfff1f3f4;
  static constexpr uint32_t kSelectionColor = 0xffb0b3b8;

  explicit MivoWhiteboardRender(uint64_t whiteboard_id);
  ~MivoWhiteboardRender() override;
  MivoWhiteboardRender(const MivoWhiteboardRender&) = delete;
  MivoWhiteboardRender& operator=(const MivoWhiteboardRender&) = delete;

  // Asks the view to repaint (whiteboard id).
  sigslot::signal<sigslot::single_threaded, uint64_t> SignalRedraw;
  // Asks the view to compose a frame at once while an item animates.
  sigslot::signal<sigslot::single_threaded, uint64_t> SignalAnimationFrame;
  // The pan offset (x, y) of a zoomed view.
  sigslot::signal<sigslot::single_threaded, int, int> SignalViewOffset;

  // Makes this renderer draw the board in another view than `lead`'s, at
  // that view's own size. The room keeps one size of a board for this
  // client, `lead`'s: only `lead` tells it sizes, asks it for the board and
  // takes its reports, and hands each report on to its followers scaled
  // from its content width to theirs; a follower sends what its view
  // draws or moves scaled the other way, so that it reaches the room where
  // the user drew it. Either may go first; the follower then stands alone.
  void Follow(const std::shared_ptr<MivoWhiteboardRender>& lead);

  // Viewport and content in view pixels; multiplied by the scale unless
  // `already_scaled`. Rescales the pan when a size changes and tells the
  // room library both sizes (a follower tells none).
  void SetLayout(const Gdiplus::RectF& viewport, const Gdiplus::RectF& content,
                 bool already_scaled);
  // A new zoom (above 0): ends a stroke or edit under way (as a scroll
  // does), resets the pan, scales the held items by new / old scale (or,
  // when that ratio is no float, lets them go) and tells the room library
  // the new sizes and asks it for the items again.
  // The room's answer in the new sizes is then the same update for every
  // item it scaled alike (a digest compare, nothing painted again);
  // whatever differs is applied as any update. The frames keep the
  // drawing of the old scale, scaled, as a preview until the tiles of the
  // new scale are painted, a slice per frame.
  void SetScale(float scale);
  // Scroll position as fractions of the content size.
  void SetScrollPercent(float h, float v);
  // Asks the room library for the board's items. The board then becomes
  // what its answer tells (MivoLoadAnswer: what begins it, what ends it,
  // what it lets go): once it is over, the listed items the answer left out
  // go, as the room no longer holds them. Until then the frames show the
  // items, as before the load, and none goes while the user moves the
  // selection. A follower has its lead ask, for both.
  void LoadCurrentGraphics();
  // The same at the scroll position (h, v) the module tells the room (a
  // page turn's or scroll's load): its answer too is taken as above.
  void LoadCurrentGraphicsAt(float h, float v);
  // The room library was asked just now for the items that
  // LoadCurrentGraphics asked for, when the manager sends the request on a
  // later turn of the UI thread (QueuesLoads): the load counts from here,
  // once however many asks the request answers, and only a word after
  // this tells of its answer.
  void LoadSent();
  // The controller doubts the order of the room's reports: the board is
  // loaded again (LoadCurrentGraphics), at once, or, while the user draws,
  // types, edits or moves the selection here, once that ends (OnTimer),
  // so that the room's answer never takes away or puts back what is under
  // way; one load then answers every doubt raised meanwhile.
  void LoadForDoubt();
  // Whether `param` is the room's first finished echo of an item this
  // client drew or typed itself and finished: the item's drawing ends with
  // it, and any report of it under way is older.
  bool AwaitsEndEcho(const GraphicParam& param) const;
  // Whether `param` (in this renderer's units: a follower's reports come
  // scaled to its view) is the room's echo of a change this view made and
  // the room has not caught up with (a step of a move, a text of an edit,
  // the end of a drawing), compared in the room's units (MivoOwnChanges):
  // where it stands in the room's order is this view's to know.
  bool IsOwnEcho(const GraphicParam& param) const;

  // One item reported by the room library: found by id (laser or list) or
  // made and listed, then updated (a listed item of another kind than the
  // report's is replaced by a new one, and a report of another kind than
  // the laser under the laser's id is a new item: the laser lets go of the
  // id); the list stays in ascending z-order (equal z-orders keep their
  // order). The current item (drawn, typed or edited here) only takes its
  // z-order: the rest of the report is the echo of what this client sent,
  // older than what it holds. So is, until the room's echo of the latest
  // change this view made to an item comes, the echo of an earlier one
  // (its drawing, a step of a move, a text of an edit, anything before its
  // erase here: MivoOwnChanges); another participant's change shows as it
  // comes. Finding, listing, moving in the order and removing cost
  // O(log N), so loading N items is O(N log N); with no change of this
  // view awaiting its echo, telling echoes apart costs nothing more. True
  // when the report changed the board's items: false for
  // one refused (a position that is not finite), the echoes above, and an
  // update that repeats the item's last one.
  bool UpdateItem(const GraphicParam& param);
  // Also leaves the selection; a current item of that id is dropped (its
  // drawing or edit ended towards the room).
  void RemoveItem(uint64_t graphic_id);
  // Another participant moved item `graphic_id` in the stacking order: it
  // takes `zorder` and its place in the list (after the items of the same
  // z-order when it goes up, before them when it goes down, as an update
  // moves it). True when an item changed its place.
  bool SetItemZOrder(uint64_t graphic_id, uint64_t zorder);
  // Every item goes, the current one dropped as RemoveItem drops it.
  void Clear();
  // The room cleared the board: every listed item goes. The stroke, shape
  // or new text under way here stays, for the room and on the screen,
  // unless `current_cleared` (the room told of it before the clear, which
  // took it then); an edit of a text the board held goes, as in Clear.
  // When the room did not say whether the clear took it, it is asked for
  // the board again once the item ends. Likewise a stroke, shape or text
  // drawn here and ended whose drawing's end the room has not echoed
  // stays, listed, unless `told_before` says the room told of it before
  // the clear (without `told_before`, none stays).
  void ClearForRoom(bool current_cleared,
                    const std::function<bool(uint64_t)>& told_before = {});
  // Ends the local drawing without keeping its item; a text is finished
  // (FinishCurrentItem) and kept. A move of the selection under way ends
  // too (end update).
  void EndDraw();
  // Sends a finished text, keeps the current item when valid, drops it.
  void FinishCurrentItem();
  // Ends the current item's drawing or edit without keeping it.
  void DropCurrentItem();

  ItemPtr FindItem(uint64_t graphic_id) const;
  void ClearSelection();
  void RemoveFromSelection(uint64_t graphic_id);
  // Whole-pixel box around every selected item; zero when none.
  Gdiplus::RectF GetSelectionBounds() const;

  // View pixels to canvas units.
  Gdiplus::PointF ViewToCanvas(const Gdiplus::PointF& view) const;
  // Canvas units plus this offset give view pixels.
  Gdiplus::PointF PaintOffset() const;

  // Paints every kept item, the current item, the laser and the selection
  // frame at the paint offset. `dc` is the DC that `graphics` draws into.
  // The settled listed items (state 0) are kept as tiles of the canvas
  // (MivoSettledDrawing, MivoTileCache) over the DC's 32-bpp bitmap: a frame copies the tiles
  // in and paints again only the parts that changed items' old and new
  // boxes touch, from rasters kept per item (MivoItemRaster), with only
  // the items that touch them (MivoItemGrid). The items that are not
  // settled are drawn directly on top. When one of those lies below a
  // settled item in the list, or the bitmap cannot be read, every item is
  // painted in list order instead (settled ones from their rasters). The
  // view draws anti-aliased, as the rasters do.
  //
  // Work that may wait (tiles of a new zoom, tiles just outside the view)
  // takes at most the frame's share of time (SetFrameWork) beyond what the
  // frame must paint, and the frame right after a zoom takes none; while
  // such work is left OnTimer asks for the next frame. After a zoom the
  // items are filed at the new scale first, a batch of them per frame at
  // least, while the preview shows alone with the items it may lack drawn
  // over it. A zoom's tiles are
  // readied together: the rasters they miss are drawn in the background
  // on the shared worker pool from copies of the items (this thread draws
  // them too until the share is spent), so that the helpers go on between
  // frames; the tiles whose rasters are all there are then blended side by
  // side. Those rasters hold only the part of each item that the tiles in
  // view need, so that the view is sharp sooner; the tiles around the view
  // draw the whole items again.
  void OnPaint(Gdiplus::Graphics& graphics, mw::HDC dc);
  // The time from the start of a frame within which work that may wait is
  // begun: `visible_ms` for tiles in view, `ahead_ms` for tiles outside
  // it. Each frame but the one right after a zoom makes at least one
  // item raster, or has the pool's helpers make them, so that work goes
  // on however slow the frames; with a share of 0 a frame makes just that
  // one.
  void SetFrameWork(double visible_ms, double ahead_ms) {
    settled_.SetFrameWork(visible_ms, ahead_ms);
  }
  // Whether the last frame left tiles to paint.
  bool HasPendingTiles() const { return settled_.tiles().pending(); }
  // Asks for one frame (SignalAnimationFrame) when a listed item animates
  // or tiles are left to paint; lets go of the items a load's answer left
  // out once it is over (LoadCurrentGraphics), and shows what the room
  // holds of the items whose changes made here the answer, or the time
  // bound of MivoOwnChanges, tells were lost (EndLost; the board is then
  // loaded again). Looks only at the items that animate, however many are
  // listed.
  void OnTimer();

  // Input of the view (view pixels), on the UI thread. Every slot but
  // OnRButtonDown returns at once while the renderer is disabled. The tool
  // and the style of new items are read from the controller at every event
  // (MivoGetWhiteboardController); drawing, erasing, selecting, moving and
  // typing go to the room library through the manager as they happen.
  //
  // Left button: a press starts an item (draw tools), selects or starts a
  // selection area (selector, eraser) or starts a pan (no tool); moves
  // extend, select, move or pan; the release ends the stroke, deletes what
  // the eraser selected (and empties the selection) or ends the move. A
  // move made while the button was up (`left_down` false: its message
  // says) during a drag is taken as a release outside the view at the last
  // point; the moves made before a release in the view are all followed,
  // and the drag ends at the release's own point. A text stays current
  // after the release, for typing, until the next press.
  void OnLButtonDown(Gdiplus::PointF point, mw::HWND view);
  void OnMouseMove(Gdiplus::PointF point, bool left_down);
  // A move with the button as GetAsyncKeyState reports it now, for a
  // caller that has no message.
  void OnMouseMove(Gdiplus::PointF point);
  void OnLButtonUp(Gdiplus::PointF point);
  // Selector: a double-click on the one selected text edits it; on any
  // other single selected item it only deselects it.
  void OnLButtonDblClk(Gdiplus::PointF point, mw::HWND view);
  // Selects the item under the point (also while disabled).
  void OnRButtonDown(Gdiplus::PointF point);
  // Typing into the current text; the whole text goes out every time.
  void OnChar(wchar_t character);
  void OnKeyDown(unsigned long virtual_key);
  // Input may change any listed item: the next frame looks at all of them.
  void InputArrived() { settled_.ScanAll(); }

  // How the renderer takes input under a tool (MivoWhiteboardToolType).
  enum InputMode { kDraw = 0, kEraser = 1, kSelector = 2, kDrag = 3 };
  static InputMode ToolToInputMode(int tool);
  // Kind of the items a draw tool makes (ellipse and rectangle swap);
  // 0 for tools that make none.
  static int ToolToGraphicType(int tool);

  uint64_t GetWhiteboardId() const { return whiteboard_id_; }
  // Both settings reach the followers too.
  uint32_t GetBackgroundColor() const { return background_; }
  void SetBackgroundColor(uint32_t color);
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  float GetScale() const { return scale_; }
  Gdiplus::PointF GetPan() const { return pan_; }
  Gdiplus::RectF GetViewport() const { return viewport_; }
  Gdiplus::RectF GetContent() const { return content_; }
  const ItemList& GetItems() const { return items_; }
  // Tiles of the settled drawing: copied unchanged and painted so far.
  uint64_t GetTilesReused() const { return settled_.tiles().reused(); }
  uint64_t GetTilesPainted() const { return settled_.tiles().painted(); }
  uint64_t GetTilesPaintedAhead() const {
    return settled_.tiles().painted_ahead();
  }
  bool HasPreview() const { return settled_.tiles().has_preview(); }
  size_t GetTileBytes() const { return settled_.tiles().bytes(); }
  const ItemList& GetSelection() const { return selection_; }
  ItemPtr GetCurrentItem() const { return current_; }
  // Whether the stroke, text or move under way began with input of `view`.
  bool IsDrawingFrom(mw::HWND view) const {
    return (current_ != nullptr || moving_selection_ != 0) &&
           input_view_ == view;
  }
  ItemPtr GetLaserItem() const { return laser_; }
  // Memory held by item rasters, now and at most so far (rasters made
  // for one frame past the budget counted too).
  size_t GetRasterBytes() const { return settled_.raster_bytes(); }
  size_t GetPeakRasterBytes() const { return settled_.peak_raster_bytes(); }

 protected:
  // Width of an item of `size` at the current viewport width, or at a
  // viewport `view_width` wide.
  float ItemWidth(double size) const;
  static float ItemWidthAt(double view_width, double size);
  // Colour and width of new items of `type` from the controller's settings.
  static uint32_t CurrentBrushColor();
  static int CurrentBrushSize(int type);
  // Selects the finished items that the area from the press point over the
  // drag delta touches, top first; a click (delta below 1) selects one.
  bool SelectAt();
  void DeleteSelectedItems();
  void MoveSelectedItems();
  void SendDrawPoint(int type, const Gdiplus::PointF& point,
                     const std::string& text);
  // Sends a text's edit, which the room then echoes (own_changes_).
  void SendEditText(uint64_t graphic_id, int type, const std::string& text);
  // Sends the current text as it stands (edit or draw).
  void SendCurrentText();
  // The laser follows the pointer with the laser tool, button or not.
  void MoveLaser(const Gdiplus::PointF& canvas);

  // The list's bookkeeping: where each item is, the items of each id and
  // the first item of each z-order. Every change of the list goes through
  // List, Unlist and Restack; a list changed behind their back (a size
  // that does not match) is indexed again as a whole.
  struct ListNode {
    ItemList::iterator it;
    uint64_t zorder;
    uint64_t id;
    // The last remote update applied, and the item's change count right
    // after it: the same finished update again changes nothing.
    uint64_t update_digest = 0;
    uint64_t change_count = 0;
    // The update's size, and the zoom and viewport width it was given at.
    int size = 0;
    float digest_scale = 1;
    float digest_view_width = 0;
    // The last load asked for (answer_.mark()) when the room reported it,
    // or when it was listed.
    uint64_t reported_at = 0;
  };
  // Whether `param`, given at the current zoom, is the update last applied
  // to `item` (at the node's other zoom) in the coordinates that scaling
  // the item here gave: mapped back it has the node's digest, mapped
  // forward again it is itself, and the item stands where it says.
  bool IsRescaledEcho(const GraphicParam& param, const ListNode& node,
                      const MivoGraphicItemBase& item) const;
  // Digest of everything an update sets on an item of width `width`.
  static uint64_t UpdateDigest(const GraphicParam& param, float width);
  // SetScale's scaling of every listed item, side by side on the shared
  // worker pool for a large list; an item unchanged since its last update
  // takes the width that update gives at the new viewport and stays
  // unchanged for its node.
  void ScaleListedItems(float ratio);
  static constexpr size_t kItemsScaledSideBySide = 4096;
  struct ZRun {
    ItemList::iterator first;
    size_t count;
  };
  void SyncIndex();
  void Reindex();
  // Puts `item` into the list where a stable sort by z-order would put a
  // newly appended item.
  void List(const ItemPtr& item);
  void Unlist(const MivoGraphicItemBase* item);
  // Every listed item with the id.
  void UnlistId(uint64_t graphic_id);
  // Moves a listed item after its z-order changed from `old_zorder`.
  void Restack(const MivoGraphicItemBase* item, uint64_t old_zorder);
  void AddToRun(ItemList::iterator it, uint64_t zorder, bool after_equals);
  void RemoveFromRun(ItemList::iterator it, uint64_t zorder);
  std::unordered_map<const MivoGraphicItemBase*, ListNode> nodes_;
  std::unordered_multimap<uint64_t, const MivoGraphicItemBase*> by_id_;
  std::map<uint64_t, ZRun> zruns_;

  // Runs `apply` on each follower still there, with the factor from this
  // renderer's content width to the follower's (0 while either has none).
  template <typename Apply>
  void ForEachFollower(Apply apply);
  // A point of this renderer's canvas in the units the room takes: the
  // lead's canvas units for a follower.
  Gdiplus::PointF ToRoomUnits(const Gdiplus::PointF& canvas) const;
  std::weak_ptr<MivoWhiteboardRender> lead_;
  std::vector<std::weak_ptr<MivoWhiteboardRender>> followers_;

  // A word of the room on the board came (MivoLoadAnswer::WordCame).
  void RoomWordCame();
  // Lets go of the listed items that the room did not report since the
  // last load was asked for, once the reports of this view's lost changes'
  // items were applied (MivoOwnChanges::AnswerEnded).
  void DropUnreported();
  // How far the room is now, as any board of the room timed it
  // (MivoRoomDelay, on this board's clock); MivoLoadAnswer::kUnknownDelay
  // when nothing is known.
  int64_t RoomDelayNs();
  // The room answered the request that followed the load whose mark is
  // `mark` (AskAfterLoads): that load's answer came before.
  void LoadAnswered(uint64_t mark);
  // UpdateItem for this renderer only (the followers get theirs from
  // UpdateItem); ApplyReports for several, true when any changed the
  // board.
  bool ApplyReport(const GraphicParam& param);
  bool ApplyReports(std::vector<GraphicParam> reports);
  // A report of item `graphic_id` was dropped as older than a change made
  // here: while a load's answer comes, the item counts as reported.
  void ReportDropped(uint64_t graphic_id);
  // Ends the records of this view's changes that the time bound takes as
  // lost (MivoOwnChanges::EndLost), but those of the items the gesture
  // under way holds (the item drawn, typed or edited, the selection moved),
  // and asks the room for the board when one ended.
  void EndLostChanges();
  // A change of this view went to the room: its record ends by time also
  // while no view ticks this renderer (a board no view shows), every
  // kLostWatchMs.
  void WatchLostChanges();
  static constexpr int kLostWatchMs = 200;
  // The room refused to begin the item the user began here (graphic id
  // 0): it goes at once, and the controller hears of it.
  void DrawingRefused();
  // The room refused at once the change just sent of the items `ids` (an
  // erase, a move, an edit: its sequence 0), which it never carries out:
  // their records let go of it and the room's word on them shows, a report
  // dropped meanwhile at once. With `reload` (the items show this view's
  // change), the board is loaded again (LoadForDoubt: once the gesture
  // under way ends), whose answer shows them where the room holds them.
  void ChangesRefused(const std::vector<uint64_t>& ids, bool reload);
  // Whether a stroke, shape or text is drawn, typed or edited here, or the
  // selection is moved.
  bool GestureUnderWay() const {
    return current_ != nullptr || moving_selection_ != 0;
  }
  // The same here or in a follower's view: the answer to a load reaches
  // every view of the board.
  bool GestureUnderWayInAnyView();
  // The answer to the last load asked for: while it is coming, an item
  // reported since carries its mark (ListNode::reported_at).
  MivoLoadAnswer answer_;
  // The item under way stayed through a clear that may have taken it in
  // the room: the board is loaded again once it ends.
  bool reload_after_current_ = false;
  // A doubt of the controller came while a gesture was under way
  // (LoadForDoubt): the board is loaded again once it ends.
  bool load_after_gesture_ = false;
  // What this view drew, moved, edited and erased that the room has not
  // echoed yet (places in room units), to know the room's late echoes of
  // it by.
  MivoOwnChanges own_changes_;
  // Ticks EndLostChanges while records are kept (WatchLostChanges).
  MivoUiTimer lost_watch_;
  // The items an update set animating (only UpdateItem starts an
  // animation), kept until OnTimer finds them done or no longer listed.
  std::unordered_map<const MivoGraphicItemBase*, ItemPtr> animating_;

  // The settled items as tiles, rasters and their filing; told every
  // change of the list.
  MivoSettledDrawing settled_;
  // Off in tests that compare with every item drawn directly.
  bool rasters_enabled_ = true;

  ItemList items_;
  ItemPtr current_;
  // The view of the last press or double-click, which began what is under
  // way: only compared, never used.
  mw::HWND input_view_ = nullptr;
  ItemList selection_;
  ItemPtr laser_;
  int mouse_down_ = 0;
  int moving_selection_ = 0;
  uint64_t whiteboard_id_;
  bool enabled_ = true;
  uint32_t background_ = kDefaultBackground;
  Gdiplus::RectF viewport_;
  Gdiplus::RectF content_;
  // Both before the zoom: the viewport in view pixels (what the frames
  // show) and the content.
  Gdiplus::RectF unscaled_viewport_;
  Gdiplus::RectF unscaled_content_;
  float h_percent_ = 0;
  float v_percent_ = 0;
  float scale_ = 1.0f;
  Gdiplus::PointF pan_;
  Gdiplus::PointF press_point_;  // canvas point of the last press or hover
  Gdiplus::PointF drag_delta_;   // canvas distance from the press point
  int area_selection_ = 0;       // the last press hit no item
  Gdiplus::PointF drag_start_;   // press point of a pan, minus the pan
  Gdiplus::PointF last_mouse_;   // view point of the last move
  Gdiplus::PointF text_origin_;  // where the current text was started
  int text_begun_ = 0;           // the room library knows the current text
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WHITEBOARD_RENDER_H_
