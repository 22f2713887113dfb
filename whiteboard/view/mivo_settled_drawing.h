// The settled drawing of one whiteboard: the listed items that neither
// animate nor are being drawn, kept as tiles of the canvas (MivoTileCache)
// that a frame copies, with the items filed by where they paint
// (MivoItemGrid) and drawn once each into rasters (MivoItemRaster), made
// side by side on the shared worker pool (MivoRasterOrders) where they may
// wait.
//
// The renderer owns the list of items in z-order and tells this drawing
// what changed in it between frames: items touched (updated, or listed at
// the end), items unlisted or moved in the order, or a change that may
// have touched any item (ScanAll). Each frame then
//   BeginFrame, Scan (files what changed, ranks items in list order and
//   overlays newly settled ones on the kept tiles), Compose (the tiles into
//   the frame's bitmap), and the items Scan left live drawn over them,
// so that the frame equals every item painted in list order, whatever
// frames came before: a settled item is ranked by its place in the list,
// and one that joins the tiles below another settled item makes the tiles
// under it paint again.
//
// A zoom (Rescale) keeps the tiles of the old scale as a preview until the
// tiles of the new scale are painted, a slice of work per frame. The items
// are filed at the new scale first, a share of them per frame too, while
// the preview shows alone: a board of many items is never filed in one
// frame.
//
// Threads: the UI thread only, like the items; the rasters are drawn on
// the shared worker pool from copies of the items, or while this thread
// waits.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_SETTLED_DRAWING_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_SETTLED_DRAWING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_item_grid.h"
#include "whiteboard/view/mivo_item_raster.h"
#include "whiteboard/view/mivo_raster_orders.h"
#include "whiteboard/view/mivo_tile_cache.h"
#include "xplatform/mivowin/mwgdi.h"

class MivoSettledDrawing {
 public:
  using ItemPtr = std::shared_ptr<MivoGraphicItemBase>;
  using ItemList = std::list<ItemPtr>;
  // The listed item of a key; null when the key is not listed.
  using Lookup = std::function<const ItemPtr*(const MivoGraphicItemBase*)>;

  // `items` is the renderer's list in z-order and `lookup` finds its items
  // by key; both outlive this drawing.
  MivoSettledDrawing(const ItemList& items, Lookup lookup);
  ~MivoSettledDrawing();
  MivoSettledDrawing(const MivoSettledDrawing&) = delete;
  MivoSettledDrawing& operator=(const MivoSettledDrawing&) = delete;

  // Changes of the list since the last frame. An item listed anywhere but
  // at the end of the list asks for ScanAll, not Touched. The marks of
  // touched items fall back to a whole scan rather than outgrow the list.
  void Touched(const MivoGraphicItemBase* item);
  void ScanAll() { scan_all_ = true; }
  void Unlisted(const MivoGraphicItemBase* item);
  // The item moved in the order: every rank after it changes, and so does
  // its place in the tiles.
  void Restacked(const MivoGraphicItemBase* item);

  // Starts a frame: collects the rasters drawn in the background since the
  // last one and starts the frame's share of work that may wait.
  void BeginFrame();
  // Whether this frame shows only the preview of a zoom (the frame right
  // after it, or a frame that files the items at the new scale and has
  // not filed them all yet).
  bool ShowsPreviewOnly() const {
    return !work_in_frame_ && tiles_.has_preview();
  }
  // Brings the grid and the tiles up to date with the list (indexed by the
  // renderer before); true when every item that is not settled lies above
  // every settled one. `selection` is looked at now and at the next frame.
  // After a zoom it files the items within the frame's share of time
  // (after one batch at least) and, when some are left, leaves the frame
  // to the preview (ShowsPreviewOnly).
  bool Scan(const ItemList& selection);
  // The filing after a zoom files this many items between two looks at
  // the frame's share of time (the first batch of a frame goes in any
  // case), their boxes found side by side from kFilingSideBySide items.
  static constexpr size_t kFilingBatch = 256;
  static constexpr size_t kFilingSideBySide = 128;
  // The listed items Scan found drawable and not settled, in list order.
  const std::vector<ItemPtr>& live() const { return live_; }
  // In a frame that shows the preview alone (ShowsPreviewOnly): the listed
  // items that may not be in it, in z-order — those not settled at the
  // last frame before the zoom, those changed since and `selection` — so
  // that the frame need not look at every item; null when they are not
  // known (a change since may have touched any item, or no frame knew the
  // items before): the caller then looks at every item.
  const std::vector<ItemPtr>* PreviewLive(const ItemList& selection);
  // Writes the settled drawing into the width x height surface `bits`
  // (MivoTileCache::Compose); false when the caller has to paint every
  // item itself.
  bool Compose(uint32_t* bits, int stride_bytes, int width, int height,
               int dx, int dy);
  // Frees a share of the rasters retired, unless the frame does no work.
  void EndFrame();

  // Whether a settled or selected item (not a text) surely paints nothing
  // on a surface of that size at the offset; settles its displayed
  // geometry first, as its draw would.
  static bool IsSurelyOutside(MivoGraphicItemBase& item, int dx, int dy,
                              int width, int height);
  // Paints a settled item from its raster, made or remade as needed, over
  // a view of `view_width` x `view_height` at the paint offset; false when
  // the item has to be drawn directly.
  bool PaintFromRaster(const ItemPtr& item, mw::HDC dc, int dx, int dy,
                       int view_width, int view_height);

  // The canvas was scaled by `ratio`: the tiles become the preview; the
  // rasters, the grid and what the frames knew of the items go (the
  // rasters out of the way of the frames).
  void Rescale(double ratio);
  // Everything goes (the list was emptied, or frames are painted without
  // the settled drawing).
  void Clear();

  // The time from the start of a frame within which work that may wait is
  // begun (MivoWhiteboardRender::SetFrameWork).
  void SetFrameWork(double visible_ms, double ahead_ms) {
    visible_work_ms_ = visible_ms;
    ahead_work_ms_ = ahead_ms;
  }
  const MivoTileCache& tiles() const { return tiles_; }
  size_t raster_bytes() const { return raster_bytes_; }
  size_t peak_raster_bytes() const { return peak_raster_bytes_; }

  // For tests: smaller limits, and the items whose rasters are on their
  // way.
  void SetRasterBudgetForTesting(size_t bytes) { raster_budget_ = bytes; }
  void SetOrderLimitForTesting(size_t bytes) { order_limit_bytes_ = bytes; }
  std::vector<const MivoGraphicItemBase*> ItemsOnTheirWayForTesting() const;
  // Whether the items are being filed after a zoom (FileSome).
  bool FilingForTesting() const { return filing_; }
  // How many times frames looked into a region in view for missing
  // rasters, and how many of those a frame had looked into just before.
  uint64_t LookUpsForTesting() const { return look_ups_; }
  uint64_t RepeatedLookUpsForTesting() const { return repeated_look_ups_; }

 private:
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
    bool raster_listed = false;  // its key is in with_raster_
    // The change count at which no raster could be made for it.
    uint64_t no_raster_at = UINT64_MAX;
    // The batch of rasters it was last taken into (PrepareRegions).
    uint64_t wanted_mark = 0;
    // The raster ordered for it in the background (0: none).
    uint64_t order = 0;
    // The frame that put it into the kept tiles as newly settled.
    uint64_t overlay_frame = 0;
  };
  void Forget(Drawn* drawn, const MivoGraphicItemBase* key);
  // Ranks the items listed since the last frame in their list order, above
  // every item ranked before (a scan of the items touched since only).
  void RankAppended();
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
  // The boxes (ShapeBox) of the items item_at(i) for each i of `wanting`,
  // found side by side on the worker pool, `per_job` items a job, into
  // boxes_ahead_ and has_box_ahead_ (sized for every i by the caller).
  void FindBoxesAhead(
      const std::vector<size_t>& wanting, size_t per_job,
      const std::function<MivoGraphicItemBase&(size_t)>& item_at);
  // Files the listed items from filing_next_ on, in list order, a batch at
  // a time with their boxes found side by side, until the frame's share of
  // time is spent (or to the end when no preview shows meanwhile); true
  // when every item is filed. Changes of the list meanwhile: items
  // appended are reached, an unlisted item is stepped over (Unlisted), and
  // changes that ask for a whole scan get it once the filing is done.
  bool FileSome();
  // Puts the items settled in this frame (newly_settled_) into the kept
  // tiles, in list order, their rasters made side by side first.
  void OverlayNewlySettled();
  // Puts a newly settled item into the kept tiles; past the budget from
  // its raster in `made_once` when there is one.
  using OnceRasters = std::unordered_map<const MivoGraphicItemBase*,
                                         std::unique_ptr<MivoItemRaster>>;
  void AddToTiles(const MivoGraphicItemBase* key,
                  const OnceRasters* made_once = nullptr);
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
  // Drops from with_raster_ the keys whose records hold no raster any
  // more, and with `evict` the rasters no frame used since the last one
  // (into `evicted`).
  void SweepRasterList(bool evict,
                       std::vector<std::unique_ptr<MivoItemRaster>>* evicted);
  // Frees rasters no item holds any more, on a helper when they are many,
  // otherwise a share per frame.
  void Retire(std::vector<std::unique_ptr<MivoItemRaster>> rasters);
  // Keeps `raster` as the item's (listed under `key`) and counts it.
  MivoItemRaster* Keep(std::unique_ptr<MivoItemRaster> raster,
                       const MivoGraphicItemBase* key, Drawn* drawn);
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

  // The grid, the frames' lists and the raster count start over (the next
  // frame looks at every item).
  void ForgetFiling();
  // Makes the rasters of the settled items that touch `region` within the
  // frame's share of work. Ahead of the view an item without a raster
  // (past the budget) stops the work: a tile in view would draw it
  // directly, which is better done only once it is seen.
  // `looked_into_draws_directly`, for a tile in view only: PrepareRegions
  // looked into the region already this frame, and wanted_ holds what it
  // found missing (looking into a tile of a large board costs as much as
  // the rasters a frame makes, and would be done twice); the value tells
  // whether some of its items are drawn directly.
  MivoTileCache::Readiness PrepareRegion(
      const MivoBox& region, bool ahead,
      const bool* looked_into_draws_directly = nullptr);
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
  // The filing after a zoom (FileSome): whether it is under way, the next
  // item, the last rank given and the first frame of it.
  bool filing_ = false;
  // The items not settled at the last frame before the zoom; unknown when
  // that frame did not know every item (PreviewLive).
  std::vector<ItemPtr> live_before_zoom_;
  bool live_before_zoom_known_ = false;
  std::vector<ItemPtr> preview_live_;  // scratch of PreviewLive
  ItemList::const_iterator filing_next_;
  uint64_t filing_rank_ = 0;
  uint64_t filing_first_frame_ = 0;
  std::vector<const ItemPtr*> filing_batch_;  // scratch of FileSome
  std::vector<size_t> filing_wanting_;        // scratch of FileSome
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
  // Orders placed between two looks at the frame's share of time.
  static constexpr size_t kOrdersBetweenLooks = 64;
  size_t order_limit_bytes_ = kOrderedBytes;  // tests set less
  MivoRasterOrders orders_;
  std::unordered_map<uint64_t, PendingOrder> pending_orders_;
  size_t ordered_bytes_ = 0;
  size_t ordered_copy_bytes_ = 0;
  std::vector<MivoRasterOrders::Result> results_;  // scratch of CollectOrders
  std::vector<const MivoItemRaster*> run_;  // scratch of PaintRegion
  std::vector<ItemPtr> live_;       // listed, drawable, not settled
  std::vector<const MivoGraphicItemBase*> newly_settled_;
  // Every item settled in this frame lies above all the tiles hold where
  // it paints (OverlayNewlySettled).
  bool overlay_on_top_ = false;
  // More items settled in a frame, not all on top, make their tiles paint
  // again rather than each look for the items above it.
  static constexpr size_t kMostLookedUnder = 64;
  const std::vector<const void*> no_items_;
  // What the next frame looks at: every item (after input, a change of
  // order, or a list changed behind the bookkeeping's back), or only the
  // items touched since and those live or selected.
  bool scan_all_ = true;
  // Never longer than items_: see Touched.
  std::vector<const MivoGraphicItemBase*> touched_;
  std::vector<const MivoGraphicItemBase*> selected_seen_;
  uint64_t last_rank_ = 0;
  // Scratch of RankSettled and OverlayNewlySettled: items by rank.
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
  size_t raster_bytes_ = 0;
  size_t peak_raster_bytes_ = 0;
  // The keys of the records that were given a raster, each once, some of
  // them since gone or without it: MakeRoom looks at these rather than at
  // every record (a large board has a hundred times more).
  std::vector<const MivoGraphicItemBase*> with_raster_;
  // MakeRoom declined to look since the last time, too soon after it did.
  bool room_put_off_ = false;
  uint64_t frame_ = 0;
  uint64_t evicted_frame_ = 0;
  // FindMissingRasters calls in view, for tests, and the last one's frame
  // and region.
  uint64_t look_ups_ = 0;
  uint64_t repeated_look_ups_ = 0;
  uint64_t last_look_frame_ = 0;
  MivoBox last_look_region_;
  // The frame's share of work that may wait.
  double visible_work_ms_ = 4;
  double ahead_work_ms_ = 3;
  int64_t frame_start_ns_ = 0;
  int rasters_made_in_frame_ = 0;
  int direct_tiles_in_frame_ = 0;  // tiles let through that draw items
  bool rescaled_ = false;  // no such work in the frame right after a zoom
  bool work_in_frame_ = true;
  static constexpr uint64_t kEvictionInterval = 64;  // frames

  // Steady time, for the frame's share of work.
  static int64_t NowNs();

  const ItemList& items_;
  Lookup lookup_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_SETTLED_DRAWING_H_
