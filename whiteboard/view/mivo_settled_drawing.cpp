#include "whiteboard/view/mivo_settled_drawing.h"

#include <algorithm>
#include <cmath>

#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_worker_pool.h"

namespace {

using Gdiplus::RectF;

// Whether an item with these bounds and stroke width may paint into the
// surface [0, width) x [0, height) at offset (dx, dy). Strokes reach half
// their width past the bounds (glyphs less than the font size) and a
// cardinal curve may swing past its points by up to a sixth of their
// spread, so the margin covers all of that; false only for what surely
// paints nothing there.
bool MayReachSurface(const RectF& b, float stroke, int dx, int dy, int width,
                     int height) {
  const double pad = std::max(0.0f, stroke) + 4.0;
  const double x = std::min<double>(b.X, b.X + b.Width) + dx;
  const double y = std::min<double>(b.Y, b.Y + b.Height) + dy;
  const double w = std::fabs(static_cast<double>(b.Width));
  const double h = std::fabs(static_cast<double>(b.Height));
  const double pad_x = pad + w / 6, pad_y = pad + h / 6;
  if (!std::isfinite(x + w + pad_x) || !std::isfinite(y + h + pad_y)) {
    return true;
  }
  return x - pad_x < width && x + w + pad_x > 0 && y - pad_y < height &&
         y + h + pad_y > 0;
}

}  // namespace

MivoSettledDrawing::MivoSettledDrawing(const ItemList& items, Lookup lookup)
    : items_(items), lookup_(std::move(lookup)) {}

MivoSettledDrawing::~MivoSettledDrawing() = default;

void MivoSettledDrawing::Touched(const MivoGraphicItemBase* item) {
  // A whole scan looks at everything anyway. A board no view paints gets
  // no frame to empty the list: once it holds as many entries as there are
  // items, a whole scan costs no more than the list, which goes.
  if (scan_all_) return;
  if (touched_.size() >= items_.size()) {
    touched_.clear();
    scan_all_ = true;
    return;
  }
  touched_.push_back(item);
}

void MivoSettledDrawing::Unlisted(const MivoGraphicItemBase* item) {
  // The list drops the item's node next: the filing steps over it first.
  if (filing_ && filing_next_ != items_.end() && filing_next_->get() == item) {
    ++filing_next_;
  }
  auto drawn = drawn_.find(item);
  if (drawn == drawn_.end()) return;
  Forget(&drawn->second, item);
  drawn_.erase(drawn);
}

void MivoSettledDrawing::Restacked(const MivoGraphicItemBase* item) {
  scan_all_ = true;
  // Only this item moved among the others: its place in the tiles changes.
  auto drawn = drawn_.find(item);
  if (drawn != drawn_.end()) drawn->second.change_count = UINT64_MAX;
}

void MivoSettledDrawing::BeginFrame() {
  frame_start_ns_ = NowNs();
  rasters_made_in_frame_ = 0;
  if (!pending_orders_.empty()) CollectOrders();
  direct_tiles_in_frame_ = 0;
  // The frame right after a zoom shows the preview and does nothing more.
  work_in_frame_ = !rescaled_;
  rescaled_ = false;
  ++frame_;
}

bool MivoSettledDrawing::Compose(uint32_t* bits, int stride_bytes, int width,
                                 int height, int dx, int dy) {
  return tiles_.Compose(
      bits, stride_bytes, width, height, dx, dy,
      [this](mw::HDC target, uint32_t* pixels, int stride,
             const MivoBox& region) {
        PaintRegion(target, pixels, stride, region);
      },
      [this](const MivoBox& region, MivoTileCache::RowPainter* rows) {
        return PlanRegion(region, rows);
      },
      [this](const std::vector<MivoBox>& regions, bool ahead) {
        return PrepareRegions(regions, ahead);
      });
}

void MivoSettledDrawing::EndFrame() {
  if (!work_in_frame_) return;
  for (size_t i = 0; i < kRetiredPerFrame && !retired_.empty(); ++i) {
    retired_.pop_back();
  }
}

void MivoSettledDrawing::Rescale(double ratio) {
  // The tiles of the old scale stay as the preview; the rasters, the grid
  // and what the frames knew of the items are of the old scale and go:
  // freeing them takes tens of milliseconds for a large board, so a
  // helper frees them while the frames go on (ahead of the rasters
  // ordered: memory freed goes before more is taken).
  RevokeOrders();
  // What the preview does not hold: the items live at the last frame, as
  // long as that frame knew them all and the list changed only as told.
  const bool live_known = !scan_all_ && !filing_;
  std::vector<ItemPtr> live_before = std::move(live_);
  for (const MivoGraphicItemBase* key : touched_) {
    if (const ItemPtr* listed = lookup_(key)) live_before.push_back(*listed);
  }
  struct OldScale {
    std::unordered_map<const MivoGraphicItemBase*, Drawn> drawn;
    MivoItemGrid grid;
  };
  auto old = std::make_shared<OldScale>();
  old->drawn.swap(drawn_);
  old->grid = std::move(grid_);
  grid_ = MivoItemGrid();
  // The filing puts every item back: growing the tables on the way would
  // rehash them batch after batch.
  drawn_.reserve(items_.size());
  grid_.Reserve(items_.size());
  MivoWorkerPool::Shared().Post([old] {}, true);
  old.reset();  // freed here when no helper took it
  ForgetFiling();
  tiles_.Rescale(ratio);
  rescaled_ = true;
  // While the preview shows, the items are filed at the new scale a share
  // per frame (FileSome) rather than by one whole scan.
  if (tiles_.has_preview()) {
    filing_ = true;
    filing_next_ = items_.begin();
    filing_rank_ = 0;
    filing_first_frame_ = frame_ + 1;
    scan_all_ = false;
    live_before_zoom_ = std::move(live_before);
    live_before_zoom_known_ = live_known;
  }
}

const std::vector<MivoSettledDrawing::ItemPtr>* MivoSettledDrawing::PreviewLive(
    const ItemList& selection) {
  if (!filing_ || !live_before_zoom_known_ || scan_all_) return nullptr;
  preview_live_.clear();
  auto add = [this](const MivoGraphicItemBase* key) {
    if (const ItemPtr* listed = lookup_(key)) preview_live_.push_back(*listed);
  };
  for (const ItemPtr& item : live_before_zoom_) add(item.get());
  for (const MivoGraphicItemBase* key : touched_) add(key);
  for (const ItemPtr& item : selection) add(item.get());
  std::stable_sort(preview_live_.begin(), preview_live_.end(),
                   [](const ItemPtr& a, const ItemPtr& b) {
                     return a->GetZOrder() < b->GetZOrder();
                   });
  preview_live_.erase(std::unique(preview_live_.begin(), preview_live_.end()),
                      preview_live_.end());
  return &preview_live_;
}

std::vector<const MivoGraphicItemBase*>
MivoSettledDrawing::ItemsOnTheirWayForTesting() const {
  std::vector<const MivoGraphicItemBase*> items;
  for (const auto& entry : pending_orders_) items.push_back(entry.second.key);
  return items;
}

// Items drawn directly are skipped outside the surface, unless drawing
// moves them on: animations step and texts measure their bounds there.
bool MivoSettledDrawing::IsSurelyOutside(MivoGraphicItemBase& item, int dx,
                                         int dy, int width, int height) {
  const int state = item.GetState();
  if ((state != MIVO_ITEM_IDLE && state != MIVO_ITEM_SELECTED) ||
      item.GetType() == MIVO_GRAPHIC_TEXT || width <= 0 || height <= 0) {
    return false;
  }
  // Bounds as the draw would see them: a settled item takes its latest
  // position and end point at its next draw, which these steps do first.
  item.StepPositionAnimation();
  if (auto* two = dynamic_cast<MivoGraphicDoublePointBase*>(&item)) {
    two->StepPointAnimation();
  }
  return !MayReachSurface(item.GetBounds(), item.GetWidth(), dx, dy, width,
                          height);
}

bool MivoSettledDrawing::PaintFromRaster(const ItemPtr& item, mw::HDC dc,
                                         int dx, int dy, int view_width,
                                         int view_height) {
  auto found = drawn_.find(item.get());
  if (found == drawn_.end()) return false;
  Drawn& drawn = found->second;
  // The viewport in canvas units.
  const MivoBox view{-int64_t{dx}, -int64_t{dy}, int64_t{view_width} - dx,
                     int64_t{view_height} - dy};
  if (!HasRasterFor(drawn, *item, &view)) {
    // No raster, and no share of the budget, for what is not seen.
    if (IsSurelyOutside(*item, dx, dy, view_width, view_height)) {
      return true;
    }
  }
  MivoItemRaster* raster = RasterOf(*item, &drawn, &view);
  if (raster == nullptr) return false;
  raster->Paint(dc, dx, dy, view_width, view_height);
  return true;
}

// The settled drawing.

namespace {

// Far beyond any canvas: a box that every tile and query touches.
constexpr int64_t kEverywhere = int64_t{1} << 50;

}  // namespace

MivoBox MivoSettledDrawing::SettledBox(MivoGraphicItemBase& item,
                                       Drawn* drawn) {
  const MivoBox everywhere{-kEverywhere, -kEverywhere, kEverywhere,
                           kEverywhere};
  if (item.GetType() == MIVO_GRAPHIC_TEXT) {
    // A text learns its bounds by drawing; its raster covers all it paints.
    MivoItemRaster* raster = RasterOf(item, drawn);
    if (raster == nullptr) return everywhere;
    return MivoBox{raster->left(), raster->top(), raster->right(),
                   raster->bottom()};
  }
  return ShapeBox(item);
}

MivoBox MivoSettledDrawing::ShapeBox(MivoGraphicItemBase& item) {
  const MivoBox everywhere{-kEverywhere, -kEverywhere, kEverywhere,
                           kEverywhere};
  item.StepPositionAnimation();
  if (auto* two = dynamic_cast<MivoGraphicDoublePointBase*>(&item)) {
    two->StepPointAnimation();
  }
  // What the line may cover (a curve swings past its points) with the
  // raster's margin (the stroke width and 4), which also holds the direct
  // drawing's half width, and a pixel more for rounding.
  const OuterEdges e =
      OuterEdgesOf(item.GetBounds(), item.GetDrawnBounds(),
                   std::ceil(std::max(0.0f, item.GetWidth())) + 6);
  const double limit = static_cast<double>(kEverywhere);
  if (!(e.left > -limit) || !(e.top > -limit) || !(e.right < limit) ||
      !(e.bottom < limit)) {
    return everywhere;
  }
  return MivoBox{static_cast<int64_t>(e.left), static_cast<int64_t>(e.top),
                 static_cast<int64_t>(e.right), static_cast<int64_t>(e.bottom)};
}

void MivoSettledDrawing::Forget(Drawn* drawn,
                                const MivoGraphicItemBase* key) {
  if (drawn->settled) {
    tiles_.Invalidate(drawn->box);
    grid_.Remove(key);
    drawn->settled = false;
  }
  if (drawn->raster) {
    raster_bytes_ -= drawn->raster->bytes();
    drawn->raster.reset();
  }
  // A raster on its way is of what the item was: dropped when it comes.
  drawn->order = 0;
}

bool MivoSettledDrawing::WantsShapeBox(const MivoGraphicItemBase& item,
                                       const Drawn& drawn) {
  const bool known = drawn.seen != 0 && !drawn.item.expired();
  const bool settled = item.IsValid() && item.GetState() == MIVO_ITEM_IDLE;
  return settled && item.GetType() != MIVO_GRAPHIC_TEXT &&
         (!known || drawn.change_count != item.GetChangeCount() ||
          !drawn.settled);
}

void MivoSettledDrawing::PrepareWholeScan() {
  const size_t count = items_.size();
  scan_drawn_.resize(count);
  boxes_ahead_.resize(count);
  has_box_ahead_.assign(count, 0);
  std::vector<size_t> wanting;
  size_t i = 0;
  for (const ItemPtr& item : items_) {
    Drawn& drawn = drawn_[item.get()];
    scan_drawn_[i] = &drawn;
    if (WantsShapeBox(*item, drawn)) wanting.push_back(i);
    ++i;
  }
  if (wanting.size() < kMinBoxesSideBySide ||
      MivoWorkerPool::Shared().helpers() == 0) {
    return;
  }
  std::vector<MivoGraphicItemBase*> items;
  items.reserve(count);
  for (const ItemPtr& item : items_) items.push_back(item.get());
  FindBoxesAhead(wanting, 64,
                 [&](size_t i) -> MivoGraphicItemBase& { return *items[i]; });
}

void MivoSettledDrawing::FindBoxesAhead(
    const std::vector<size_t>& wanting, size_t per_job,
    const std::function<MivoGraphicItemBase&(size_t)>& item_at) {
  // Each job settles and reads only its own items while this thread, the
  // items' owner, waits.
  MivoWorkerPool::Shared().ParallelFor(
      (wanting.size() + per_job - 1) / per_job, [&](size_t job) {
        const size_t end = std::min(wanting.size(), (job + 1) * per_job);
        for (size_t w = job * per_job; w < end; ++w) {
          boxes_ahead_[wanting[w]] = ShapeBox(item_at(wanting[w]));
          has_box_ahead_[wanting[w]] = 1;
        }
      });
}

void MivoSettledDrawing::Examine(const ItemPtr& item, Drawn* drawn,
                                 const MivoBox* box) {
  const bool known = drawn->seen != 0 && !drawn->item.expired();
  const bool settled = item->IsValid() && item->GetState() == MIVO_ITEM_IDLE;
  if (!known || drawn->change_count != item->GetChangeCount() ||
      drawn->settled != settled) {
    // An item that went away may have left its address to this one.
    Forget(drawn, item.get());
    drawn->item = item;
    if (settled) {
      const bool was_in_tiles = drawn->settled_once && known;
      drawn->box = box != nullptr ? *box : SettledBox(*item, drawn);
      grid_.Insert(item.get(), drawn->box);
      if (was_in_tiles) {
        tiles_.Invalidate(drawn->box);
      } else {
        newly_settled_.push_back(item.get());
      }
      drawn->settled = true;
      drawn->settled_once = true;
    }
    // Read after the box: settling the geometry may count as a change.
    drawn->change_count = item->GetChangeCount();
  }
  drawn->seen = frame_;
}

bool MivoSettledDrawing::Scan(const ItemList& selection) {
  if (filing_) {
    // The items filed so far wait in newly_settled_ until all are: no tile
    // is painted meanwhile.
    if (!FileSome()) {
      work_in_frame_ = false;
      return true;
    }
  } else {
    newly_settled_.clear();
  }
  uint64_t top_settled = 0;
  uint64_t lowest_live = UINT64_MAX;
  if (scan_all_) {
    scan_all_ = false;
    touched_.clear();
    live_.clear();
    uint64_t rank = 0;
    // With nothing filed (after a zoom, or at the first frame) every item
    // is filed afresh: their boxes are found ahead, side by side. Other
    // whole scans (a change of order) file few, and a pass ahead would
    // only visit every record twice.
    const bool ahead =
        grid_.size() == 0 && items_.size() >= kMinBoxesSideBySide;
    if (ahead) PrepareWholeScan();
    for (const ItemPtr& item : items_) {
      Drawn& drawn = ahead ? *scan_drawn_[rank] : drawn_[item.get()];
      Examine(item, &drawn,
              ahead && has_box_ahead_[rank] ? &boxes_ahead_[rank] : nullptr);
      drawn.rank = ++rank;
      if (drawn.settled) {
        top_settled = rank;
      } else if (item->IsValid()) {
        if (lowest_live == UINT64_MAX) lowest_live = rank;
        live_.push_back(item);
      }
    }
    last_rank_ = rank;
    if (drawn_.size() != rank) {
      for (auto it = drawn_.begin(); it != drawn_.end();) {
        if (it->second.seen != frame_) {
          Forget(&it->second, it->first);
          it = drawn_.erase(it);
        } else {
          ++it;
        }
      }
    }
  } else {
    // Only items that may have changed since the last frame: those the
    // room updated or listed at the end, those drawn live, those selected
    // now or then. Everything else changes only through input, which asks
    // for a whole scan.
    std::vector<const MivoGraphicItemBase*> examine;
    examine.swap(touched_);
    for (const ItemPtr& item : live_) examine.push_back(item.get());
    for (const ItemPtr& item : selection) examine.push_back(item.get());
    examine.insert(examine.end(), selected_seen_.begin(), selected_seen_.end());
    std::sort(examine.begin(), examine.end());
    examine.erase(std::unique(examine.begin(), examine.end()), examine.end());
    RankAppended();
    live_.clear();
    for (const MivoGraphicItemBase* key : examine) {
      const ItemPtr* listed = lookup_(key);
      if (listed == nullptr) continue;  // no longer listed
      const ItemPtr& item = *listed;
      Drawn& drawn = drawn_[key];
      Examine(item, &drawn);
      if (!drawn.settled && item->IsValid()) live_.push_back(item);
    }
    std::sort(live_.begin(), live_.end(),
              [this](const ItemPtr& a, const ItemPtr& b) {
                return drawn_.at(a.get()).rank < drawn_.at(b.get()).rank;
              });
    if (!live_.empty()) lowest_live = drawn_.at(live_.front().get()).rank;
    // The topmost settled item lies at the end of the list, under the live
    // items drawn there.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      auto found = drawn_.find(it->get());
      if (found != drawn_.end() && found->second.settled) {
        top_settled = found->second.rank;
        break;
      }
    }
  }
  selected_seen_.clear();
  for (const ItemPtr& item : selection) selected_seen_.push_back(item.get());
  OverlayNewlySettled();
  return lowest_live == UINT64_MAX || lowest_live > top_settled;
}

bool MivoSettledDrawing::FileSome() {
  // Without a preview nothing else could show meanwhile: all at once.
  const bool bounded = tiles_.has_preview();
  const int64_t deadline_ns =
      frame_start_ns_ + static_cast<int64_t>(visible_work_ms_ * 1e6);
  MivoWorkerPool& pool = MivoWorkerPool::Shared();
  while (filing_next_ != items_.end()) {
    filing_batch_.clear();
    scan_drawn_.clear();
    filing_wanting_.clear();
    for (; filing_next_ != items_.end() &&
           filing_batch_.size() < kFilingBatch;
         ++filing_next_) {
      const ItemPtr& item = *filing_next_;
      Drawn& drawn = drawn_[item.get()];
      if (WantsShapeBox(*item, drawn)) {
        filing_wanting_.push_back(filing_batch_.size());
      }
      filing_batch_.push_back(&item);
      scan_drawn_.push_back(&drawn);
    }
    const size_t count = filing_batch_.size();
    boxes_ahead_.resize(count);
    has_box_ahead_.assign(count, 0);
    if (filing_wanting_.size() >= kFilingSideBySide && pool.helpers() > 0) {
      FindBoxesAhead(filing_wanting_, 32,
                     [&](size_t i) -> MivoGraphicItemBase& {
                       return **filing_batch_[i];
                     });
    }
    for (size_t i = 0; i < count; ++i) {
      const ItemPtr& item = *filing_batch_[i];
      Drawn& drawn = *scan_drawn_[i];
      Examine(item, &drawn, has_box_ahead_[i] ? &boxes_ahead_[i] : nullptr);
      drawn.rank = ++filing_rank_;
      if (!drawn.settled && item->IsValid()) live_.push_back(item);
    }
    if (bounded && NowNs() >= deadline_ns) break;
  }
  filing_batch_.clear();
  scan_drawn_.clear();
  if (filing_next_ != items_.end()) return false;
  filing_ = false;
  live_before_zoom_.clear();
  preview_live_.clear();
  // The items filed over several frames join the tiles together; those
  // unlisted meanwhile have no record any more. Without a tile (as after
  // every zoom) there is nothing to join.
  if (!tiles_.has_tiles()) {
    newly_settled_.clear();
  } else {
    newly_settled_.erase(
        std::remove_if(newly_settled_.begin(), newly_settled_.end(),
                       [this](const MivoGraphicItemBase* key) {
                         return drawn_.count(key) == 0;
                       }),
        newly_settled_.end());
  }
  last_rank_ = filing_rank_;
  // What the frames knew of items no longer listed goes (the list may have
  // changed behind the bookkeeping's back).
  if (drawn_.size() != items_.size()) {
    for (auto it = drawn_.begin(); it != drawn_.end();) {
      if (it->second.seen < filing_first_frame_) {
        Forget(&it->second, it->first);
        it = drawn_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return true;
}

void MivoSettledDrawing::RankAppended() {
  // The items no frame has seen yet are the end of the list: each was
  // listed at its end (anywhere else the next frame scans every item).
  auto first_new = items_.end();
  while (first_new != items_.begin()) {
    auto found = drawn_.find(std::prev(first_new)->get());
    if (found != drawn_.end() && found->second.seen != 0) break;
    --first_new;
  }
  for (auto it = first_new; it != items_.end(); ++it) {
    drawn_[it->get()].rank = ++last_rank_;
  }
}

void MivoSettledDrawing::OverlayNewlySettled() {
  // With no tile kept (after a zoom) there is nothing to put them into.
  if (newly_settled_.empty() || !tiles_.has_tiles()) return;
  // In list order, so that an item settled in the same frame above another
  // is blended after it rather than making the tiles under both paint
  // again (a room's load settles thousands of items a frame, many of
  // them overlapping). Usually they were found in that order already.
  ranked_.clear();
  for (const MivoGraphicItemBase* key : newly_settled_) {
    Drawn& drawn = drawn_.at(key);
    drawn.overlay_frame = frame_;
    ranked_.emplace_back(drawn.rank, key);
  }
  if (!std::is_sorted(ranked_.begin(), ranked_.end())) {
    std::sort(ranked_.begin(), ranked_.end());
    for (size_t i = 0; i < ranked_.size(); ++i) {
      newly_settled_[i] = ranked_[i].second;
    }
  }
  // When every settled item from the lowest of them up settled in this
  // frame too (a load appends them), each lies above whatever the tiles
  // hold where it paints: no item needs the grid's look.
  const uint64_t lowest = drawn_.at(newly_settled_.front()).rank;
  overlay_on_top_ = true;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    auto found = drawn_.find(it->get());
    if (found == drawn_.end()) continue;
    if (found->second.rank < lowest) break;
    if (found->second.settled && found->second.overlay_frame != frame_) {
      overlay_on_top_ = false;
      break;
    }
  }
  if (!overlay_on_top_) {
    // Some may well paint their tiles again (a zoom's reload, an item
    // settled under others): rasters made ahead could be in vain.
    if (newly_settled_.size() <= kMostLookedUnder) {
      for (const MivoGraphicItemBase* key : newly_settled_) AddToTiles(key);
      return;
    }
    // Finding for each of many whether it lies on top would look at every
    // item near it, each time (tens of thousands on a crowded tile): their
    // tiles paint again instead, once.
    for (const MivoGraphicItemBase* key : newly_settled_) {
      const MivoBox& box = drawn_.at(key).box;
      if (tiles_.Touches(box)) tiles_.Invalidate(box);
    }
    return;
  }
  // Their rasters side by side on the worker pool rather than one after
  // the other here (those of items over no kept tile are not needed).
  wanted_.clear();
  for (const MivoGraphicItemBase* key : newly_settled_) {
    Drawn& drawn = drawn_.at(key);
    if (!tiles_.Touches(drawn.box)) continue;
    ItemPtr item = drawn.item.lock();
    if (!item || HasRasterFor(drawn, *item, nullptr)) continue;
    wanted_.emplace_back(std::move(item), &drawn);
  }
  if (wanted_.size() > 1) MakeRasters(wanted_.data(), wanted_.size());
  wanted_.clear();
  // Past the budget each is blended from a raster made for this once
  // (AddToTiles): those are made side by side too, at most
  // kOnceBatchBytes of them at a time.
  OnceRasters once;
  std::vector<WantedRaster> batch;
  std::vector<size_t> batch_bytes;
  size_t next = 0;
  while (next < newly_settled_.size()) {
    batch.clear();
    batch_bytes.clear();
    size_t end = next;
    size_t bytes = 0;
    for (; end < newly_settled_.size(); ++end) {
      Drawn& drawn = drawn_.at(newly_settled_[end]);
      if (!tiles_.Touches(drawn.box)) continue;
      ItemPtr item = drawn.item.lock();
      if (!item || item->GetType() == MIVO_GRAPHIC_TEXT ||
          HasRasterFor(drawn, *item, nullptr)) {
        continue;
      }
      const size_t size = MivoItemRaster::BytesFor(*item);
      if (size == 0 || size > kOnceBytes) continue;
      if (bytes + size > kOnceBatchBytes) break;
      bytes += size;
      batch.emplace_back(std::move(item), &drawn);
      batch_bytes.push_back(size);
    }
    once.clear();
    if (batch.size() > 1) {
      std::vector<std::unique_ptr<MivoItemRaster>> made(batch.size());
      // As in MakeRasters: each job draws one item while this thread, the
      // items' owner, waits.
      MivoWorkerPool::Shared().ParallelFor(batch.size(), [&](size_t i) {
        made[i] = MivoItemRaster::Render(*batch[i].first, batch_bytes[i]);
      });
      size_t once_bytes = 0;
      for (size_t i = 0; i < batch.size(); ++i) {
        if (!made[i]) continue;
        once_bytes += made[i]->bytes();
        once[batch[i].first.get()] = std::move(made[i]);
      }
      peak_raster_bytes_ =
          std::max(peak_raster_bytes_, raster_bytes_ + once_bytes);
    }
    batch.clear();  // the items go before their rasters
    if (end == next) ++end;  // one item alone larger than the batch
    for (; next < end; ++next) AddToTiles(newly_settled_[next], &once);
  }
}

// An item that joins the settled drawing above every settled item it
// touches is painted over the kept tiles as it is: the same blends, in
// the same order, as painting the tiles again would do. Items settled in
// the same frame above it are blended after it (OverlayNewlySettled), or
// make their tiles paint again. Otherwise the tiles under it paint again.
void MivoSettledDrawing::AddToTiles(const MivoGraphicItemBase* key,
                                    const OnceRasters* made_once) {
  Drawn& drawn = drawn_.at(key);
  if (!tiles_.Touches(drawn.box)) return;
  bool on_top = true;
  if (!overlay_on_top_) grid_.Query(drawn.box, &found_);
  for (const void* other : overlay_on_top_ ? no_items_ : found_) {
    if (other == key) continue;
    auto found = drawn_.find(static_cast<const MivoGraphicItemBase*>(other));
    if (found != drawn_.end() && found->second.settled &&
        found->second.rank > drawn.rank &&
        found->second.overlay_frame != frame_) {
      on_top = false;
      break;
    }
  }
  const ItemPtr item = drawn.item.lock();
  MivoItemRaster* raster = on_top && item ? RasterOf(*item, &drawn) : nullptr;
  // Past the budget, a raster for this once rather than painting every
  // item under it again, when it is small: another participant sizes an
  // item, and a large raster would take memory the budget does not have.
  std::unique_ptr<MivoItemRaster> once;
  if (raster == nullptr && on_top && item && made_once != nullptr) {
    auto found = made_once->find(key);
    if (found != made_once->end()) raster = found->second.get();
  }
  if (raster == nullptr && on_top && item) {
    once = MivoItemRaster::Render(*item, kOnceBytes);
    raster = once.get();
    if (once) {
      peak_raster_bytes_ =
          std::max(peak_raster_bytes_, raster_bytes_ + once->bytes());
    }
  }
  if (raster == nullptr) {
    tiles_.Invalidate(drawn.box);
    return;
  }
  tiles_.Overlay(drawn.box, [raster](uint32_t* pixels, int dx, int dy,
                                     const MivoBox& clip) {
    const int stride = MivoTileCache::kTileSize;
    raster->BlendInto(pixels + clip.top * stride + clip.left, stride,
                      static_cast<int>(clip.right - clip.left),
                      static_cast<int>(clip.bottom - clip.top),
                      dx - static_cast<int>(clip.left),
                      dy - static_cast<int>(clip.top));
  });
}

void MivoSettledDrawing::RankSettled(const MivoBox& region) {
  grid_.Query(region, &found_);
  ranked_.clear();
  for (const void* key : found_) {
    const auto* item = static_cast<const MivoGraphicItemBase*>(key);
    auto drawn = drawn_.find(item);
    if (drawn != drawn_.end() && drawn->second.settled) {
      ranked_.emplace_back(drawn->second.rank, item);
    }
  }
  std::sort(ranked_.begin(), ranked_.end());
}

void MivoSettledDrawing::PaintRegion(mw::HDC target, uint32_t* pixels,
                                     int stride, const MivoBox& region) {
  RankSettled(region);
  // The missing rasters first, drawn side by side.
  wanted_.clear();
  for (const auto& entry : ranked_) {
    Drawn& drawn = drawn_.at(entry.second);
    ItemPtr item = drawn.item.lock();
    if (!item || HasRasterFor(drawn, *item, &region)) continue;
    wanted_.emplace_back(std::move(item), &drawn);
  }
  once_.clear();
  if (wanted_.size() > 1) {
    MakeRasters(wanted_.data(), wanted_.size(), &once_, &region);
  }
  wanted_.clear();
  // Canvas units plus this offset give target pixels.
  const int ox = static_cast<int>(-region.left);
  const int oy = static_cast<int>(-region.top);
  const int width = static_cast<int>(region.right - region.left);
  const int height = static_cast<int>(region.bottom - region.top);
  std::unique_ptr<Gdiplus::Graphics> graphics;
  // Rasters in a row are blended band by band side by side: each band's
  // pixels get every raster of the run in list order, as one pass would.
  // Rasters taken here stay until the frame ends (the budget frees only
  // rasters no frame used since the last one).
  run_.clear();
  auto blend_run = [&] {
    MivoItemRaster::BlendAllInto(run_, pixels, stride, width, height, ox, oy);
    run_.clear();
  };
  for (const auto& entry : ranked_) {
    Drawn& drawn = drawn_.at(entry.second);
    const ItemPtr item = drawn.item.lock();
    if (!item) continue;
    if (MivoItemRaster* raster = RasterOf(*item, &drawn, &region)) {
      run_.push_back(raster);
      continue;
    }
    auto made_once = once_.find(item.get());
    if (made_once != once_.end() && made_once->second->Covers(region)) {
      run_.push_back(made_once->second.get());
      continue;
    }
    blend_run();
    // Past the budget, or too large for a raster: drawn directly, as
    // items were before there were rasters.
    if (!graphics) {
      graphics = std::make_unique<Gdiplus::Graphics>(target);
      graphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    }
    item->Draw(*graphics, ox, oy);
  }
  blend_run();
  // The run blended them: gone before the next region makes its own.
  once_.clear();
}

bool MivoSettledDrawing::PlanRegion(const MivoBox& region,
                                    MivoTileCache::RowPainter* rows) {
  RankSettled(region);
  std::vector<const MivoItemRaster*> run;
  run.reserve(ranked_.size());
  for (const auto& entry : ranked_) {
    Drawn& drawn = drawn_.at(entry.second);
    const ItemPtr item = drawn.item.lock();
    if (!item) continue;
    // An item without a raster is drawn directly, with the window layer,
    // on this thread.
    if (!HasRasterFor(drawn, *item, &region)) return false;
    drawn.raster_used = frame_;
    run.push_back(drawn.raster.get());
  }
  // The rasters stay until the frame ends (the budget frees only rasters
  // no frame used since the last one), and nothing changes them while the
  // rows are painted: the frame waits for them.
  const int ox = static_cast<int>(-region.left);
  const int oy = static_cast<int>(-region.top);
  const int width = static_cast<int>(region.right - region.left);
  *rows = [run = std::move(run), ox, oy, width](uint32_t* pixels, int stride,
                                                int first, int count) {
    uint32_t* band = pixels + static_cast<size_t>(first) * stride;
    for (const MivoItemRaster* raster : run) {
      raster->BlendInto(band, stride, width, count, ox, oy - first);
    }
  };
  return true;
}

void MivoSettledDrawing::Clear() {
  RevokeOrders();
  drawn_.clear();
  retired_.clear();
  ForgetFiling();
  tiles_.Clear();
}

void MivoSettledDrawing::ForgetFiling() {
  filing_ = false;
  with_raster_.clear();
  live_before_zoom_.clear();
  live_before_zoom_known_ = false;
  preview_live_.clear();
  live_.clear();
  newly_settled_.clear();
  touched_.clear();
  selected_seen_.clear();
  scan_all_ = true;
  grid_.Clear();
  raster_bytes_ = 0;
}
