// The drawing of one whiteboard: the kept items in z-order, the item the
// local user is drawing or typing, the selection and the laser pointer, and
// the view geometry (viewport, content, scroll percents, zoom, pan) that
// maps view pixels to canvas units.
//
// Modules tell it the geometry; the controller feeds it the items the room
// library reports (UpdateItem, RemoveItem, Clear); the view paints it
// (OnPaint) and ticks it (OnTimer), and repaints when it emits SignalRedraw
// or SignalAnimationFrame. Sizes are kept multiplied by the zoom: zooming
// changes the canvas itself (the held items are scaled with it and the
// room library is asked for them again), no drawing transform is applied.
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
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_item_grid.h"
#include "whiteboard/view/mivo_item_raster.h"
#include "whiteboard/view/mivo_raster_orders.h"
#include "whiteboard/view/mivo_tile_cache.h"
#include "whiteboard/view/mivo_whiteboard_services.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/sigslot/sigslot.h"

class MivoWhiteboardRender
    : public sigslot::has_slots<sigslot::single_threaded> {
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

  // Viewport and content in view pixels; multiplied by the scale unless
  // `already_scaled`. Rescales the pan when a size changes and tells the
  // room library both sizes.
  void SetLayout(const Gdiplus::RectF& viewport, const Gdiplus::RectF& content,
                 bool already_scaled);
  // A new zoom (above 0): ends a stroke or edit under way (as a scroll
  // does), resets the pan, scales the held items by new / old scale and
  // tells the room library the new sizes and asks it for the items again.
  // The room's answer in the new sizes is then the same update for every
  // item it scaled alike (a digest compare, nothing painted again);
  // whatever differs is applied as any update. The frames keep the
  // drawing of the old scale, scaled, as a preview until the tiles of the
  // new scale are painted, a slice per frame.
  void SetScale(float scale);
  // Scroll position as fractions of the content size.
  void SetScrollPercent(float h, float v);
  void LoadCurrentGraphics();

  // One item reported by the room library: found by id (laser or list) or
  // made and listed, then updated; the list stays in ascending z-order
  // (equal z-orders keep their order). The current item (drawn, typed or
  // edited here) only takes its z-order: the rest of the report is the echo
  // of what this client sent, older than what it holds. Finding, listing,
  // moving in the order and removing cost O(log N), so loading N items is
  // O(N log N).
  void UpdateItem(const GraphicParam& param);
  // Also leaves the selection; a current item of that id is dropped (its
  // drawing or edit ended towards the room).
  void RemoveItem(uint64_t graphic_id);
  // Another participant moved item `graphic_id` in the stacking order: it
  // takes `zorder` and its place in the list (after the items of the same
  // z-order when it goes up, before them when it goes down, as an update
  // moves it).
  void SetItemZOrder(uint64_t graphic_id, uint64_t zorder);
  // Every item goes, the current one dropped as RemoveItem drops it.
  void Clear();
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
  // (MivoTileCache) over the DC's 32-bpp bitmap: a frame copies the tiles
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
  // such work is left OnTimer asks for the next frame. A zoom's tiles are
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
  // item raster, so that work goes on however slow the frames; with a
  // share of 0 a frame makes just that one.
  void SetFrameWork(double visible_ms, double ahead_ms) {
    visible_work_ms_ = visible_ms;
    ahead_work_ms_ = ahead_ms;
  }
  // Whether the last frame left tiles to paint.
  bool HasPendingTiles() const { return tiles_.pending(); }
  // Asks for one frame (SignalAnimationFrame) when a listed item animates
  // or tiles are left to paint.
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
  // move seen while the button reads up (GetAsyncKeyState) is taken as a
  // release outside the view at the last point. A text stays current after
  // the release, for typing, until the next press.
  void OnLButtonDown(Gdiplus::PointF point, mw::HWND view);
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
  void InputArrived() { scan_all_ = true; }

  // How the renderer takes input under a tool (MivoWhiteboardToolType).
  enum InputMode { kDraw = 0, kEraser = 1, kSelector = 2, kDrag = 3 };
  static InputMode ToolToInputMode(int tool);
  // Kind of the items a draw tool makes (ellipse and rectangle swap);
  // 0 for tools that make none.
  static int ToolToGraphicType(int tool);

  uint64_t GetWhiteboardId() const { return whiteboard_id_; }
  uint32_t GetBackgroundColor() const { return background_; }
  void SetBackgroundColor(uint32_t color) { background_ = color; }
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  float GetScale() const { return scale_; }
  Gdiplus::PointF GetPan() const { return pan_; }
  Gdiplus::RectF GetViewport() const { return viewport_; }
  Gdiplus::RectF GetContent() const { return content_; }
  const ItemList& GetItems() const { return items_; }
  // Tiles of the settled drawing: copied unchanged and painted so far.
  uint64_t GetTilesReused() const { return tiles_.reused(); }
  uint64_t GetTilesPainted() const { return tiles_.painted(); }
  uint64_t GetTilesPaintedAhead() const { return tiles_.painted_ahead(); }
  bool HasPreview() const { return tiles_.has_preview(); }
  size_t GetTileBytes() const { return tiles_.bytes(); }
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
  size_t GetRasterBytes() const { return raster_bytes_; }
  size_t GetPeakRasterBytes() const { return peak_raster_bytes_; }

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
  void SendEditText(uint64_t graphic_id, int type, const std::string& text);
  // Sends the current text as it stands (edit or draw).
  void SendCurrentText();
  // The laser follows the pointer with the laser tool, button or not.
  void MoveLaser(const Gdiplus::PointF& canvas);

  // Whether a settled or selected item (not a text) surely paints nothing
  // on a surface of that size at the offset; settles its displayed
  // geometry first, as its draw would.
  static bool IsSurelyOutside(MivoGraphicItemBase& item, int dx, int dy,
                              int width, int height);
  // Paints a settled item from its raster, made or remade as needed; false
  // when the item has to be drawn directly.
  bool PaintFromRaster(const ItemPtr& item, mw::HDC dc, int dx, int dy);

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
  };
  // Whether `param`, given at the current zoom, is the update last applied
  // to `item` (at the node's other zoom) in the coordinates that scaling
  // the item here gave: mapped back it has the node's digest, mapped
  // forward again it is itself, and the item stands where it says.
  bool IsRescaledEcho(const GraphicParam& param, const ListNode& node,
                      const MivoGraphicItemBase& item) const;
  // Digest of everything an update sets on an item of width `width`.
  static uint64_t UpdateDigest(const GraphicParam& param, float width);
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

  // What the last frame knew of each listed item.
  struct Drawn {
    std::weak_ptr<MivoGraphicItemBase> item;
    uint64_t change_count = 0;
    bool settled = false;  // in the tiles and the grid, with `box`
    MivoBox box;           // canvas pixels it may paint when settled
    uint64_t rank = 0;     // place in the list at the last frame
    uint64_t seen = 0;     // last frame that found it listed
    bool settled_once = false;  // its pixels went into the tiles before
    std::unique_ptr<MivoItemRaster> raster;
    uint64_t raster_used = 0;
    // The change count at which no raster could be made for it.
    uint64_t no_raster_at = UINT64_MAX;
    // The batch of rasters it was last taken into (PrepareRegions).
    uint64_t wanted_mark = 0;
    // The raster ordered for it in the background (0: none).
    uint64_t order = 0;
  };
  // Brings the grid and the tiles up to date with the list; true when
  // every item that is not settled lies above every settled one.
  // Input (the On* slots) may change any item: it asks for a whole scan
  // (InputArrived).
  bool ScanItems();
  void Forget(Drawn* drawn, const MivoGraphicItemBase* key);
  // Brings one listed item's place in the grid and the tiles up to date,
  // with its settled box when `box` gives it (ShapeBox, found ahead).
  void Examine(const ItemPtr& item, Drawn* drawn,
               const MivoBox* box = nullptr);
  // Whether Examine files `item` afresh, with a box found by ShapeBox.
  static bool WantsShapeBox(const MivoGraphicItemBase& item,
                            const Drawn& drawn);
  // Before a whole scan with nothing filed: every listed item's record,
  // and the boxes of the items it files afresh found side by side on the
  // worker pool (after a zoom every item's box is new, and the helpers
  // have nothing to draw until the grid is filed).
  void PrepareWholeScan();
  // Puts a newly settled item into the kept tiles.
  void AddToTiles(const MivoGraphicItemBase* key);
  // Canvas pixels a settled item may paint (a text is measured by drawing
  // its raster).
  MivoBox SettledBox(MivoGraphicItemBase& item, Drawn* drawn);
  // SettledBox of an item other than a text: it settles the item's
  // geometry and reads nothing but the item.
  static MivoBox ShapeBox(MivoGraphicItemBase& item);
  // The item's raster, made when missing, stale or holding only a part of
  // the item that misses some of `region` (the whole item when null); null
  // when it cannot be made within the budget.
  MivoItemRaster* RasterOf(MivoGraphicItemBase& item, Drawn* drawn,
                           const MivoBox* region = nullptr);
  // Frees the rasters no frame used lately, at most once every
  // kEvictionInterval frames; false when it did not look (and, when that
  // was too soon, sets room_put_off_).
  bool MakeRoom();
  // Frees rasters no item holds any more, on a helper when they are many,
  // otherwise a share per frame.
  void Retire(std::vector<std::unique_ptr<MivoItemRaster>> rasters);
  // Keeps `raster` as the item's and counts it.
  MivoItemRaster* Keep(std::unique_ptr<MivoItemRaster> raster, Drawn* drawn);
  // A listed item whose raster is to be made, and what the frames know
  // of it.
  using WantedRaster = std::pair<ItemPtr, Drawn*>;
  // Makes the rasters of the `count` items from `wanted` (listed items
  // without a current raster), side by side on the shared worker pool as
  // far as the budget lets them share it; the rest as RasterOf makes them.
  // With `once`, the items past the budget (not texts, each within
  // kOnceBytes, kOnceBatchBytes in all) get rasters of their rows within
  // `region` in the same batch, handed out in `once` by item rather than
  // kept: the region blends them instead of drawing the items one after
  // the other on this thread.
  using OnceRasters = std::unordered_map<const MivoGraphicItemBase*,
                                         std::unique_ptr<MivoItemRaster>>;
  void MakeRasters(const WantedRaster* wanted, size_t count,
                   OnceRasters* once = nullptr,
                   const MivoBox* region = nullptr);
  // Whether `drawn` holds a raster of the item as it is now.
  static bool HasCurrentRaster(const Drawn& drawn,
                               const MivoGraphicItemBase& item) {
    return drawn.raster &&
           drawn.raster->change_count() == item.GetChangeCount();
  }
  // Whether that raster holds all the item paints in `region`, or the
  // whole item when `region` is null (a zoom's rasters may hold a part).
  static bool HasRasterFor(const Drawn& drawn, const MivoGraphicItemBase& item,
                           const MivoBox* region) {
    return HasCurrentRaster(drawn, item) &&
           (region != nullptr ? drawn.raster->Covers(*region)
                              : drawn.raster->whole());
  }
  // The settled items that touch `region` (canvas units), into `ranked_`
  // in list order.
  void RankSettled(const MivoBox& region);
  // Paints the settled items that touch `region` (canvas units) in list
  // order into `target` (bits `pixels`, rows `stride` apart), whose pixel
  // (0, 0) is the region's top-left.
  void PaintRegion(mw::HDC target, uint32_t* pixels, int stride,
                   const MivoBox& region);

  void ForgetDrawing();
  // The grid, the frames' lists and the raster count start over (the next
  // frame looks at every item).
  void ForgetFiling();
  // Makes the rasters of the settled items that touch `region` within the
  // frame's share of work. Ahead of the view an item without a raster
  // (past the budget) stops the work: a tile in view would draw it
  // directly, which is better done only once it is seen.
  MivoTileCache::Readiness PrepareRegion(const MivoBox& region, bool ahead);
  // Readies the first of `regions` (the tiles in view that wait, the most
  // wanted first) that the frame's share of work can do: their missing
  // rasters in one batch on the shared worker pool.
  MivoTileCache::Prepared PrepareRegions(const std::vector<MivoBox>& regions,
                                         bool ahead);
  // Calls `want` for each settled item touching `region` that has no
  // current raster; true when some of them are drawn directly instead (no
  // raster could be made for them as they are), which `want` does not get
  // unless `direct_counts` is false. Rasters found current are kept by the
  // budget for this frame, and their bytes added to `kept_bytes` if given.
  bool FindMissingRasters(const MivoBox& region, bool direct_counts,
                          const std::function<void(ItemPtr, Drawn&)>& want,
                          size_t* kept_bytes = nullptr);
  // Rasters ordered in the background (orders_) and not collected yet:
  // what each was for and the bytes the budget keeps for it.
  struct PendingOrder {
    const MivoGraphicItemBase* key;
    uint64_t change_count;
    size_t bytes;
    size_t copy_bytes;  // what the item's copy holds until it is drawn
    std::optional<MivoBox> within;  // of the part of the item within it only
  };
  // Whether a raster of the item as it is now, holding what it paints in
  // `region`, is on its way.
  bool IsOrdered(const Drawn& drawn, const MivoGraphicItemBase& item,
                 const MivoBox& region) const;
  // Orders a raster of `bytes` for the item (of its part within `within`
  // when given), or makes it here, whole, when it has no copy to draw
  // elsewhere (a text) or no raster (BytesFor gave 0).
  void OrderRaster(MivoGraphicItemBase& item, Drawn* drawn, size_t bytes,
                   const MivoBox* within);
  // Keeps the rasters drawn since the last call that are still wanted;
  // returns how many came back.
  size_t CollectOrders();
  void RevokeOrders();
  // The painting of `region` from the rasters of its settled items as a
  // RowPainter; false when one of them has no raster.
  bool PlanRegion(const MivoBox& region, MivoTileCache::RowPainter* rows);

  MivoItemGrid grid_;
  static constexpr size_t kTileBudget = size_t{96} << 20;
  MivoTileCache tiles_{kTileBudget};
  std::unordered_map<const MivoGraphicItemBase*, Drawn> drawn_;
  // Rasters retired and not freed yet, freed this many a frame.
  std::vector<std::unique_ptr<MivoItemRaster>> retired_;
  static constexpr size_t kRetiredPerFrame = 1000;
  std::vector<const void*> found_;  // scratch of PaintRegion and AddToTiles
  // Scratch of a whole scan: each listed item's record and, where
  // `has_box_ahead`, its box found ahead.
  std::vector<Drawn*> scan_drawn_;
  std::vector<MivoBox> boxes_ahead_;
  std::vector<uint8_t> has_box_ahead_;
  static constexpr size_t kMinBoxesSideBySide = 512;
  // Scratch of PaintRegion and PrepareRegion: items whose rasters to make.
  std::vector<WantedRaster> wanted_;
  // Scratch of PrepareRegions: the size of each wanted raster (kOnItsWay
  // for one ordered already), and where each tile's end in the wanted
  // list.
  static constexpr size_t kOnItsWay = SIZE_MAX;
  std::vector<size_t> wanted_bytes_;
  std::vector<MivoBox> wanted_within_;  // the part ordered (zoom only)
  std::vector<size_t> region_ends_;
  uint64_t wanted_mark_ = 0;
  // Rasters on their way at most: several frames' worth. The copies of
  // the items they are drawn from count alike: a pen of many points may
  // make a small raster from a large copy.
  static constexpr size_t kOrderedBytes = size_t{64} << 20;
  static constexpr size_t kMostOrders = 4096;
  size_t order_limit_bytes_ = kOrderedBytes;  // tests set less
  MivoRasterOrders orders_;
  std::unordered_map<uint64_t, PendingOrder> pending_orders_;
  size_t ordered_bytes_ = 0;
  size_t ordered_copy_bytes_ = 0;
  std::vector<MivoRasterOrders::Result> results_;  // scratch of CollectOrders
  std::vector<const MivoItemRaster*> run_;  // scratch of PaintRegion
  std::vector<ItemPtr> live_;       // listed, drawable, not settled
  std::vector<const MivoGraphicItemBase*> newly_settled_;
  // What the next frame looks at: every item (after input, a change of
  // order, or a list changed behind the bookkeeping's back), or only the
  // items touched since and those live or selected.
  bool scan_all_ = true;
  std::vector<const MivoGraphicItemBase*> touched_;
  std::vector<const MivoGraphicItemBase*> selected_seen_;
  uint64_t last_rank_ = 0;
  std::vector<std::pair<uint64_t, const MivoGraphicItemBase*>> ranked_;

  // Rasters within this many bytes in all; past it tiles draw the items
  // directly.
  static constexpr size_t kRasterBudget = size_t{384} << 20;
  size_t raster_budget_ = kRasterBudget;  // tests set less
  // A raster made for one frame past the budget (AddToTiles) is no larger;
  // a larger item's tiles paint again instead.
  static constexpr size_t kOnceBytes = size_t{4} << 20;
  // The rasters made for one region past the budget (MakeRasters) take no
  // more at once; beyond it the region draws its items directly.
  static constexpr size_t kOnceBatchBytes = size_t{64} << 20;
  OnceRasters once_;  // scratch of PaintRegion
  bool rasters_enabled_ = true;
  size_t raster_bytes_ = 0;
  size_t peak_raster_bytes_ = 0;
  // MakeRoom declined to look since the last time, too soon after it did.
  bool room_put_off_ = false;
  uint64_t frame_ = 0;
  uint64_t evicted_frame_ = 0;
  // The frame's share of work that may wait.
  double visible_work_ms_ = 10;
  double ahead_work_ms_ = 5;
  int64_t frame_start_ns_ = 0;
  int rasters_made_in_frame_ = 0;
  int direct_tiles_in_frame_ = 0;  // tiles let through that draw items
  bool rescaled_ = false;  // no such work in the frame right after a zoom
  bool work_in_frame_ = true;
  static constexpr uint64_t kEvictionInterval = 64;  // frames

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
