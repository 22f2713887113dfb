// The settled drawing of a whiteboard kept as square tiles of canvas pixels
// at the current scale, so that a frame copies what did not change and
// draws again only what did.
//
// A tile holds what the surface showed under the drawing ("under") with
// the settled items painted over it. Under a plain board the surface is
// one colour, so the tile is drawn whole and stays right wherever the view
// pans; under a page image the tile keeps the page pixels of the part that
// was visible and is drawn again when more of it shows or the page moves.
// Either way a tile is copied only while the surface under it equals what
// it was drawn over, so the copied pixels are exactly those that painting
// the items over the surface would give.
//
// A change of an item marks the part of every kept tile that its old and
// new boxes cover; only that part is drawn again, by the caller's painter,
// which is given the region and paints only the items that touch it. A
// frame paints only the dirty parts in view (grown to a strip of the
// dirty part when the view ends at a corner of it); the rest waits until it shows or the ring
// below paints it. Tiles past the memory budget go, those not shown in the
// last frame first and least recently shown first.
//
// Work that may wait is done a slice per frame: the caller's preparer
// readies what tiles need (the items' rasters) within the frame's share
// and says how many it got ready. After a zoom (Rescale) the tiles of the
// old scale stay as a preview: a frame shows them scaled wherever a tile
// of the new scale is not painted yet, paints the new tiles that are
// ready, those nearest the middle of the view first, and keeps the
// preview until every tile in view is painted. While nothing of the view
// waits, a ring of tiles just outside it, and the parts of the tiles in
// view outside it, are painted ahead the same way (plain boards only,
// within the budget), so that a pan finds them. pending() says whether
// such work is left for the next frames.
//
// Threads: the UI thread only. While a preview is kept, Compose hands the
// checks and copies of the tiles in view (each its own part of the
// surface) and the RowPainters of the tiles it paints (each its own
// pixels) to the shared worker pool and waits for them; the painter,
// planner and preparer run on the caller.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_TILE_CACHE_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_TILE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "whiteboard/view/mivo_dib.h"
#include "whiteboard/view/mivo_item_grid.h"
#include "xplatform/mivowin/mwgdi.h"

class MivoTileCache {
 public:
  static constexpr int kTileSize = 256;
  // The tile column (or row) of canvas coordinate `v`: floor division by
  // the tile size, for negative coordinates too (any of them: nothing
  // here overflows).
  static int64_t TileOf(int64_t v) {
    const int64_t n = kTileSize;
    return v >= 0 ? v / n : (v + 1) / n - 1;
  }

  // Paints the settled items that touch `region` (canvas units, within one
  // tile) over the pixels of `target`, a DC whose pixel (0, 0) is the
  // region's top-left corner; `pixels` are its bits, rows `stride` pixels
  // apart. Whatever it paints outside the region is dropped.
  using Painter = std::function<void(mw::HDC target, uint32_t* pixels,
                                     int stride, const MivoBox& region)>;

  // Paints rows [first, first + rows) of a region, counted from its top,
  // over what they hold, with nothing but memory: safe on a worker thread
  // while the caller waits. `pixels` is the region's top-left pixel, rows
  // `stride` pixels apart.
  using RowPainter =
      std::function<void(uint32_t* pixels, int stride, int first, int rows)>;
  // Plans the painting of `region` (canvas units, within one tile) as a
  // RowPainter; false when the Painter has to paint it, on the caller.
  using Planner = std::function<bool(const MivoBox& region, RowPainter* rows)>;

  // Readies what painting `regions` (canvas units, one tile each, the
  // most wanted first) needs, within the frame's share of work: `ready`
  // says how many of the first ones are ready, `rest` what holds the next
  // one: kLater when the frame's share ran out first. `ahead` is true for
  // tiles outside the view, which may also get kNever: painting them now
  // would cost more than painting them when seen (the rasters' memory is
  // spent), so no more are painted ahead.
  enum Readiness { kReady, kLater, kNever };
  struct Prepared {
    size_t ready;
    Readiness rest;
  };
  using Preparer =
      std::function<Prepared(const std::vector<MivoBox>& regions, bool ahead)>;

  explicit MivoTileCache(size_t budget_bytes) : budget_(budget_bytes) {}
  MivoTileCache(const MivoTileCache&) = delete;
  MivoTileCache& operator=(const MivoTileCache&) = delete;

  // Writes the settled drawing into the width x height surface `bits`
  // (rows top first, `stride_bytes` apart) whose pixel (x, y) shows canvas
  // point (x - dx, y - dy). False when a tile could not be made (the
  // surface is then partly written; the caller paints the frame itself).
  // Tiles that are not painted yet are painted at once, unless a preview
  // is kept: then each is painted only once `prepare` readies it, and the
  // preview shows in its place until then. The tiles a frame readies are
  // painted side by side on the shared worker pool as far as `plan` gives
  // RowPainters for them, the others by `painter`.
  bool Compose(uint32_t* bits, int stride_bytes, int width, int height,
               int dx, int dy, const Painter& painter, const Planner& plan,
               const Preparer& prepare);
  // The canvas was scaled by `ratio` (above 0): the kept tiles become the
  // preview (scaled again if one is kept already; tiles painted at the
  // scale in between go).
  void Rescale(double ratio);
  // Whether the last Compose left tiles to paint: the preview still shows,
  // or the ring around the view is not done.
  bool pending() const { return pending_; }
  bool has_preview() const { return !preview_.empty(); }
  // Whether any tile of the current scale is kept.
  bool has_tiles() const { return !tiles_.empty(); }
  // The settled drawing inside `box` (canvas units) changed.
  void Invalidate(const MivoBox& box);
  // Whether a kept tile touches `box`.
  bool Touches(const MivoBox& box) const;
  // Lets `paint` paint over every kept tile that `box` touches: given the
  // tile's bits (rows kTileSize pixels apart), the offset that turns canvas
  // units into its pixels, and the tile pixels it may change (those of
  // `box` whose under is known).
  using OverlayPainter = std::function<void(uint32_t* pixels, int dx, int dy,
                                            const MivoBox& clip)>;
  void Overlay(const MivoBox& box, const OverlayPainter& paint);
  void Clear();

  size_t bytes() const { return bytes_ + preview_bytes_; }
  size_t tile_count() const { return tiles_.size(); }
  // Tiles copied as they were, tile parts painted for the view, and tiles
  // painted ahead outside it, so far.
  uint64_t reused() const { return reused_; }
  uint64_t painted() const { return painted_; }
  uint64_t painted_ahead() const { return painted_ahead_; }

  // The part of a tile's dirty part to paint for a frame that shows
  // `visible` of the tile: what is in view, grown to the dirty part's
  // whole height or width when the rest would be no box otherwise (the
  // view ends at a corner of the tile), or all of it when neither does.
  // What stays dirty (the smallest box around the rest) then never holds
  // a painted pixel.
  static MivoBox PartToPaint(const MivoBox& dirty, const MivoBox& visible);

 private:
  using Key = MivoCell;  // a tile by column and row
  struct Tile {
    // Plain memory, not a bitmap of the window layer: tiles may be many,
    // and only the scratch canvas is painted with its calls.
    std::unique_ptr<uint32_t[]> pixels;
    bool uniform = true;         // the surface under it is one colour
    uint32_t fill = 0;           // that colour
    std::vector<uint32_t> under;  // otherwise its pixels, tile-sized
    MivoBox known;               // canvas part whose under is known
    MivoBox dirty;               // canvas part to paint again, in `known`
    // Around the pixels not painted since the tile was made (a frame
    // paints only what is in view): their memory holds nothing yet. Those
    // in `known` are in `dirty` too.
    MivoBox unpainted;
    uint64_t shown = 0;          // last frame that showed it
  };
  // The surface seen through canvas coordinates.
  struct Surface {
    uint32_t* bits;
    int stride_bytes;
    int dx;
    int dy;
    uint32_t* Row(int64_t canvas_y) const {
      return reinterpret_cast<uint32_t*>(
          reinterpret_cast<uint8_t*>(bits) +
          static_cast<size_t>(canvas_y + dy) * static_cast<size_t>(stride_bytes));
    }
  };

  static MivoBox TileBox(const Key& key);
  // Calls `visit` for every kept tile that `box` touches.
  template <typename Visit>
  void ForTiles(const MivoBox& box, Visit visit) const;
  size_t TileBytes(const Tile& tile) const;
  // Whether the surface shows the tile's under everywhere in `visible`.
  static bool UnderMatches(const Tile& tile, const Surface& surface,
                           const Key& key, const MivoBox& visible);
  // Takes the surface in `visible` as the tile's new under.
  void TakeUnder(Tile* tile, const Surface& surface, const Key& key,
                 const MivoBox& visible);
  // The tile's pixels in `region`, a part of its dirty part: under, then
  // the items. What stays dirty is the smallest box around the rest.
  // (`region` is a copy: it may be the dirty part itself.)
  void Repaint(Tile* tile, const Key& key, MivoBox region,
               const Painter& painter);
  // Repaint of every tile of `fresh`: those `plan` gives RowPainters for in
  // bands side by side, the others one by one on this thread.
  struct Fresh {
    Key key;
    Tile* tile;
    MivoBox region;  // the part to paint now
    RowPainter rows;
  };
  void RepaintAll(std::vector<Fresh>* fresh, const Painter& painter,
                  const Planner& plan);
  // Sets rows [first, first + rows) of `region` (counted from its top)
  // to the tile's under, in `out`: the region's top-left pixel of a canvas
  // whose rows are kTileSize pixels apart.
  static void FillUnder(const Tile& tile, const Key& key,
                        const MivoBox& region, int first, int rows,
                        uint32_t* out);
  // `region` of the tile is painted: it is neither dirty nor unpainted.
  static void MarkPainted(Tile* tile, const MivoBox& region);
  // The tile's pixel at the top-left of `region` (canvas units).
  static uint32_t* PixelsAt(const Tile& tile, const Key& key,
                            const MivoBox& region);
  void Evict();
  // A new tile at `key` whose under is not known yet; null when memory runs
  // out.
  std::unique_ptr<Tile> NewTile(const Key& key);
  // Copies the tile's pixels of `visible` to the surface.
  static void CopyOut(const Tile& tile, const Surface& surface,
                      const Key& key, const MivoBox& visible);
  // Shows the preview, scaled to the current canvas, in `visible` (canvas
  // units); pixels the preview does not know (outside a tile's known part
  // or never painted) stay as they are.
  void ShowPreview(const Surface& surface, const MivoBox& visible) const;
  // Paints tiles of the ring around `view` that are missing or dirty,
  // while `prepare` lets it, over the plain colour `fill`.
  void PaintAhead(const MivoBox& view, uint32_t fill, const Painter& painter,
                  const Preparer& prepare);

  size_t budget_;
  MivoDib scratch_;  // a tile-sized canvas for the painter
  size_t bytes_ = 0;
  uint64_t frame_ = 0;
  uint64_t reused_ = 0;
  uint64_t painted_ = 0;
  uint64_t painted_ahead_ = 0;
  std::unordered_map<Key, std::unique_ptr<Tile>, MivoCellHash> tiles_;
  // Tiles of an earlier scale, and the ratio from it to the current one.
  std::unordered_map<Key, std::unique_ptr<Tile>, MivoCellHash> preview_;
  double preview_ratio_ = 1;
  size_t preview_bytes_ = 0;
  bool pending_ = false;
  std::vector<std::pair<int64_t, Key>> waiting_;  // scratch of Compose
  std::vector<MivoBox> regions_;  // scratch of Compose and PaintAhead
  std::vector<Fresh> fresh_;      // scratch of Compose
  // Scratch of Compose: the tiles of the view, with their part of it and
  // whether the surface under them is what they were painted over; a tile
  // not painted yet (null) shows the preview.
  struct Shown {
    Key key;
    MivoBox visible;
    Tile* tile;
    bool under_matches = false;
  };
  std::vector<Shown> shown_;
  // Fewer tiles than this are checked and copied on the caller alone.
  static constexpr size_t kMinTilesSideBySide = 4;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_TILE_CACHE_H_
