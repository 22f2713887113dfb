// A raster of one settled item: the item drawn once, in canvas units, into
// a small premultiplied bitmap at a whole-pixel origin, then painted over a
// target at any whole-pixel offset. Painting the raster at offset (dx, dy)
// gives the pixels that drawing the item at (dx, dy) gives, within rounding
// (one unit per channel), because only whole-pixel shifts separate them.
// A raster may hold only some of its rows (Render within a box): their
// pixels are those of the whole raster, and Covers tells whether it holds
// all the item paints in a region.
//
// Threads: the UI thread only, like the items.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_ITEM_RASTER_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_ITEM_RASTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "whiteboard/view/mivo_dib.h"
#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_item_grid.h"
#include "xplatform/mivowin/mwgdi.h"

class MivoItemRaster {
 public:
  // Bitmaps larger than this a side are not made.
  static constexpr int kMaxSide = 8192;

  // Draws `item` (anti-aliased, as the view draws) into a new raster
  // around its bounds; null when the bounds are empty or not finite, the
  // raster would pass kMaxSide or `max_bytes`, or a bitmap cannot be made.
  // With `within` (canvas units) only the rows of the raster that it
  // reaches are made (all of them when it misses the raster, or when the
  // item paints its rows differently on a smaller target:
  // PaintsRowsAlikeOnAnyTarget); the whole raster must still be within
  // kMaxSide.
  static std::unique_ptr<MivoItemRaster> Render(MivoGraphicItemBase& item,
                                                size_t max_bytes,
                                                const MivoBox* within = nullptr);
  // The bytes Render would take for `item` as it stands (its position
  // settled first), 0 when it would make none; texts learn their bounds
  // only by drawing, so theirs may differ.
  static size_t BytesFor(MivoGraphicItemBase& item,
                         const MivoBox* within = nullptr);
  MivoItemRaster(const MivoItemRaster&) = delete;
  MivoItemRaster& operator=(const MivoItemRaster&) = delete;

  // Paints the raster over the bitmap of `target` at canvas offset
  // (dx, dy), clipped to `width` x `height` (skipped when outside; a size
  // of 0 clips to the target only).
  void Paint(mw::HDC target, int dx, int dy, int width, int height) const;
  // The same over 32-bpp premultiplied pixels in memory, `width` x
  // `height`, rows `stride` pixels apart, clipped to them: the blend of
  // the window layer's AlphaBlend, per pixel, without a call per item.
  void BlendInto(uint32_t* pixels, int stride, int width, int height, int dx,
                 int dy) const;
  // BlendInto of every raster of `run`, in order; in horizontal bands side
  // by side on the shared worker pool when the run covers a million pixels
  // or more (each band gets the whole run in order, so the pixels are the
  // same).
  static void BlendAllInto(const std::vector<const MivoItemRaster*>& run,
                           uint32_t* pixels, int stride, int width, int height,
                           int dx, int dy);
  // Target pixels (at canvas offset (dx, dy)) that the raster covers.
  int64_t left() const { return x_; }
  int64_t top() const { return y_; }
  int64_t right() const { return int64_t{x_} + width_; }
  int64_t bottom() const { return int64_t{y_} + height_; }

  // Whether the raster holds every pixel the whole raster has in
  // `region` (canvas units); always so for a whole raster.
  bool Covers(const MivoBox& region) const;
  bool whole() const {
    return x_ == whole_.left && y_ == whole_.top &&
           right() == whole_.right && bottom() == whole_.bottom;
  }

  // The item's change count when it was drawn.
  uint64_t change_count() const { return change_count_; }
  size_t bytes() const { return static_cast<size_t>(width_) * height_ * 4; }

 private:
  MivoItemRaster() = default;
  // The target pixels [left, right) x [top, bottom) the raster covers at
  // offset (dx, dy) within a width x height target.
  struct Cover {
    int64_t left, top, right, bottom;
    bool Empty() const { return left >= right || top >= bottom; }
  };
  Cover CoverIn(int64_t width, int64_t height, int dx, int dy) const;
  // Sets the origin and size of a raster around bounds `b` of `item`, or
  // of its part within `within` when given and met; false when none can
  // be made there.
  static bool Place(const MivoGraphicItemBase& item, const Gdiplus::RectF& b,
                    const MivoBox* within, MivoItemRaster* raster);
  static std::unique_ptr<MivoItemRaster> DrawAround(MivoGraphicItemBase& item,
                                                    const Gdiplus::RectF& bounds,
                                                    size_t max_bytes,
                                                    const MivoBox* within);
  // Notes where each row's pixels that are not clear begin and end.
  void FindRowSpans();

  int x_ = 0;  // canvas origin of the bitmap
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
  // What the whole raster covers, in canvas units.
  MivoBox whole_;
  uint64_t change_count_ = 0;
  MivoDib pixels_;
  // Per row, the columns [begin, end) outside which every pixel is clear
  // (begin == end for a clear row): most of a stroke's raster is clear,
  // and blending skips it unread. Sides are at most kMaxSide.
  struct RowSpan {
    uint16_t begin;
    uint16_t end;
  };
  std::vector<RowSpan> spans_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_ITEM_RASTER_H_
