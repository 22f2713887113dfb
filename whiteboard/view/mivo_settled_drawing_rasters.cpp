// The rasters of the settled drawing: made on this thread within the
// budget, or ordered from the shared worker pool for the tiles that wait,
// the frame's share of work at a time.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "whiteboard/view/mivo_settled_drawing.h"
#include "whiteboard/view/mivo_worker_pool.h"

int64_t MivoSettledDrawing::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

MivoItemRaster* MivoSettledDrawing::RasterOf(MivoGraphicItemBase& item,
                                             Drawn* drawn,
                                             const MivoBox* region) {
  if (HasRasterFor(*drawn, item, region)) {
    drawn->raster_used = frame_;
    return drawn->raster.get();
  }
  if (drawn->raster) {
    raster_bytes_ -= drawn->raster->bytes();
    drawn->raster.reset();
  }
  std::unique_ptr<MivoItemRaster> raster =
      MivoItemRaster::Render(item, raster_budget_ - raster_bytes_);
  if (!raster && MakeRoom()) {
    raster = MivoItemRaster::Render(item, raster_budget_ - raster_bytes_);
  }
  if (!raster) return nullptr;
  return Keep(std::move(raster), &item, drawn);
}

bool MivoSettledDrawing::MakeRoom() {
  if (raster_bytes_ == 0) return false;
  // While a zoom's tiles are painted the rasters of tiles done go every
  // frame: each tile needs its own, and none needs them again.
  const uint64_t interval = tiles_.has_preview() ? 1 : kEvictionInterval;
  if (frame_ < evicted_frame_ + interval) {
    room_put_off_ = true;
    return false;
  }
  // The budget is spent: the rasters no frame needed since the last one
  // make room. Looking for them visits every item, so not every frame.
  evicted_frame_ = frame_;
  std::vector<std::unique_ptr<MivoItemRaster>> evicted;
  SweepRasterList(true, &evicted);
  Retire(std::move(evicted));
  return true;
}

void MivoSettledDrawing::SweepRasterList(
    bool evict, std::vector<std::unique_ptr<MivoItemRaster>>* evicted) {
  std::vector<Drawn*> still;
  std::vector<const MivoGraphicItemBase*> keys;
  for (const MivoGraphicItemBase* key : with_raster_) {
    auto found = drawn_.find(key);
    if (found == drawn_.end()) continue;
    Drawn& other = found->second;
    // A key listed twice (its record went and came back) counts once.
    if (!other.raster_listed) continue;
    other.raster_listed = false;
    if (!other.raster) continue;
    if (evict && other.raster_used + 1 < frame_) {
      raster_bytes_ -= other.raster->bytes();
      evicted->push_back(std::move(other.raster));
      continue;
    }
    still.push_back(&other);
    keys.push_back(key);
  }
  for (Drawn* drawn : still) drawn->raster_listed = true;
  with_raster_.swap(keys);
}

void MivoSettledDrawing::Retire(
    std::vector<std::unique_ptr<MivoItemRaster>> rasters) {
  // Freeing thousands of rasters takes milliseconds: a helper frees them
  // while the frames go on, or, without helpers, the frames free a share
  // each.
  if (rasters.size() > kRetiredPerFrame) {
    auto batch = std::make_shared<decltype(rasters)>(std::move(rasters));
    // Ahead of the rasters ordered: memory freed goes before more is taken.
    if (MivoWorkerPool::Shared().Post([batch] { batch->clear(); }, true)) {
      return;
    }
    rasters = std::move(*batch);
  }
  if (retired_.empty()) {
    retired_ = std::move(rasters);
    return;
  }
  for (auto& raster : rasters) retired_.push_back(std::move(raster));
}

MivoItemRaster* MivoSettledDrawing::Keep(
    std::unique_ptr<MivoItemRaster> raster, const MivoGraphicItemBase* key,
    Drawn* drawn) {
  raster_bytes_ += raster->bytes();
  peak_raster_bytes_ = std::max(peak_raster_bytes_, raster_bytes_);
  drawn->raster = std::move(raster);
  drawn->raster_used = frame_;
  if (!drawn->raster_listed) {
    drawn->raster_listed = true;
    with_raster_.push_back(key);
    // Keys of records gone pile up only until the list outgrows the
    // records.
    if (with_raster_.size() > 2 * drawn_.size() + 64) {
      SweepRasterList(false, nullptr);
    }
  }
  return drawn->raster.get();
}

void MivoSettledDrawing::MakeRasters(const WantedRaster* wanted,
                                     size_t count, OnceRasters* once,
                                     const MivoBox* region) {
  // Each job draws one item into a bitmap of its own while this thread,
  // the items' owner, waits: no item is drawn by two threads, and none
  // changes meanwhile. A text lays itself out with the font machinery
  // every text shares, so texts are drawn here, after the batch.
  // Only as many as the budget holds as it stands are drawn side by side,
  // so that none is drawn in vain.
  size_t room = raster_budget_ - raster_bytes_;
  size_t once_room = kOnceBatchBytes;
  std::vector<size_t> planned(count, 0);
  std::vector<uint8_t> for_once(count, 0);
  for (size_t i = 0; i < count; ++i) {
    MivoGraphicItemBase& item = *wanted[i].first;
    if (item.GetType() == MIVO_GRAPHIC_TEXT) continue;
    const size_t bytes = MivoItemRaster::BytesFor(item);
    if (bytes > 0 && bytes <= room) {
      planned[i] = bytes;
      room -= bytes;
      continue;
    }
    if (once == nullptr || bytes == 0) continue;
    const size_t part = MivoItemRaster::BytesFor(item, region);
    if (part == 0 || part > kOnceBytes || part > once_room) continue;
    planned[i] = part;
    for_once[i] = 1;
    once_room -= part;
  }
  std::vector<std::unique_ptr<MivoItemRaster>> made(count);
  auto draw = [&](size_t i) {
    if (planned[i] > 0) {
      made[i] = MivoItemRaster::Render(*wanted[i].first, planned[i],
                                       for_once[i] ? region : nullptr);
    }
  };
  if (count > 1) {
    MivoWorkerPool::Shared().ParallelFor(count, draw);
  } else if (count == 1) {
    draw(0);
  }
  size_t once_bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    if (for_once[i] && made[i]) once_bytes += made[i]->bytes();
  }
  peak_raster_bytes_ =
      std::max(peak_raster_bytes_, raster_bytes_ + once_bytes);
  for (size_t i = 0; i < count; ++i) {
    MivoGraphicItemBase& item = *wanted[i].first;
    Drawn* drawn = wanted[i].second;
    if (for_once[i]) {
      // Bounds that moved while drawing leave it to be drawn directly.
      if (made[i]) (*once)[&item] = std::move(made[i]);
      continue;
    }
    if (made[i] && made[i]->bytes() <= raster_budget_ - raster_bytes_) {
      if (drawn->raster) raster_bytes_ -= drawn->raster->bytes();
      drawn->raster.reset();
      Keep(std::move(made[i]), &item, drawn);
    } else {
      // A text, no room for it in the batch, or bounds that moved while
      // drawing: made here, where the budget can make room.
      RasterOf(item, drawn);
    }
  }
}

bool MivoSettledDrawing::FindMissingRasters(
    const MivoBox& region, bool direct_counts,
    const std::function<void(ItemPtr, Drawn&)>& want, size_t* kept_bytes) {
  if (direct_counts) {
    ++look_ups_;
    if (last_look_frame_ == frame_ && last_look_region_ == region) {
      ++repeated_look_ups_;
    }
    last_look_frame_ = frame_;
    last_look_region_ = region;
  }
  grid_.Query(region, &found_);
  bool draws_directly = false;
  for (const void* key : found_) {
    auto found = drawn_.find(static_cast<const MivoGraphicItemBase*>(key));
    if (found == drawn_.end() || !found->second.settled) continue;
    Drawn& drawn = found->second;
    ItemPtr item = drawn.item.lock();
    if (!item) continue;
    if (HasRasterFor(drawn, *item, &region)) {
      // Wanted by a tile to come: the budget keeps it.
      drawn.raster_used = frame_;
      if (kept_bytes != nullptr) *kept_bytes += drawn.raster->bytes();
      continue;
    }
    if (direct_counts && drawn.no_raster_at == item->GetChangeCount()) {
      draws_directly = true;
      continue;
    }
    want(std::move(item), drawn);
  }
  return draws_directly;
}

MivoTileCache::Prepared MivoSettledDrawing::PrepareRegions(
    const std::vector<MivoBox>& regions, bool ahead) {
  auto one_by_one = [&](size_t end, size_t ready = 0) {
    for (; ready < end; ++ready) {
      const MivoTileCache::Readiness readiness =
          PrepareRegion(regions[ready], ahead);
      if (readiness != MivoTileCache::kReady) {
        return MivoTileCache::Prepared{ready, readiness};
      }
    }
    return MivoTileCache::Prepared{ready, MivoTileCache::kReady};
  };
  // Ahead of the view, when the frame has no share of work beyond its one
  // raster, and without helpers to draw in the background, tile by tile.
  if (ahead || visible_work_ms_ <= 0 || !work_in_frame_ ||
      !orders_.CanOrder()) {
    return one_by_one(regions.size());
  }
  const int64_t deadline_ns =
      frame_start_ns_ + static_cast<int64_t>(visible_work_ms_ * 1e6);
  if (NowNs() >= deadline_ns &&
      (rasters_made_in_frame_ > 0 || direct_tiles_in_frame_ > 0)) {
    return MivoTileCache::Prepared{0, MivoTileCache::kLater};
  }
  // The missing rasters of the tiles, the most wanted tile first, as far
  // as the budget holds them, are ordered in the background: the helpers
  // draw them between frames too, and this thread helps until the frame's
  // share is spent. A tile is ready when every raster it misses came back
  // (or none could be made, and it draws that item directly). The frame
  // collected what came back when it began.
  ++wanted_mark_;
  wanted_.clear();
  wanted_bytes_.clear();
  wanted_within_.clear();
  region_ends_.clear();
  // While a zoom's tiles in view are painted, an item crossing the top or
  // bottom of the view is drawn only in the rows that the tiles waiting in
  // view reach (those rows have the whole raster's pixels): the view is
  // sharp sooner, and the tiles around it make the whole raster later.
  const bool by_parts = tiles_.has_preview();
  // Each waiting tile's region lies within its tile: an item looks up the
  // tiles it crosses rather than every region (a large board has thousands
  // of items in each tile).
  std::unordered_map<MivoCell, size_t, MivoCellHash> region_at;
  bool by_tile = by_parts;
  for (size_t i = 0; by_tile && i < regions.size(); ++i) {
    const MivoBox& r = regions[i];
    if (r.Empty()) continue;
    const MivoCell tile{MivoTileCache::TileOf(r.left),
                        MivoTileCache::TileOf(r.top)};
    // Not one tile each after all: every region is looked at.
    by_tile = tile.x == MivoTileCache::TileOf(r.right - 1) &&
              tile.y == MivoTileCache::TileOf(r.bottom - 1) &&
              region_at.emplace(tile, i).second;
  }
  auto part_wanted = [&regions, &region_at, by_tile](const MivoBox& box) {
    MivoBox part;
    const int64_t x0 = MivoTileCache::TileOf(box.left);
    const int64_t x1 = MivoTileCache::TileOf(box.right - 1);
    const int64_t y0 = MivoTileCache::TileOf(box.top);
    const int64_t y1 = MivoTileCache::TileOf(box.bottom - 1);
    const double tiles = (static_cast<double>(x1) - x0 + 1) *
                         (static_cast<double>(y1) - y0 + 1);
    if (!by_tile || box.Empty() ||
        tiles > static_cast<double>(regions.size())) {
      for (const MivoBox& region : regions) {
        if (region.Touches(box)) part = part.Union(region.Intersect(box));
      }
      return part;
    }
    for (int64_t y = y0; y <= y1; ++y) {
      for (int64_t x = x0; x <= x1; ++x) {
        auto found = region_at.find(MivoCell{x, y});
        if (found == region_at.end()) continue;
        const MivoBox& region = regions[found->second];
        if (region.Touches(box)) part = part.Union(region.Intersect(box));
      }
    }
    return part;
  };
  size_t batch_bytes = 0;  // of the rasters not ordered yet
  size_t batch_copy_bytes = 0;  // of the copies they are drawn from
  bool made_room = false;
  auto room = [this] {
    const size_t used = raster_bytes_ + ordered_bytes_;
    return used < raster_budget_ ? raster_budget_ - used : 0;
  };
  bool first_draws_directly = false;  // the first region's look-up
  for (const MivoBox& region : regions) {
    // Looking into the tiles takes time too (a tile in view of a large
    // board holds thousands of items): past the share, the tiles gathered
    // so far go.
    if (!region_ends_.empty() && NowNs() >= deadline_ns) break;
    const size_t mark = wanted_.size();
    size_t region_bytes = 0;
    size_t region_copy_bytes = 0;
    const bool draws_directly =
        FindMissingRasters(region, true, [&](ItemPtr item, Drawn& drawn) {
          if (drawn.wanted_mark == wanted_mark_) return;
          drawn.wanted_mark = wanted_mark_;
          // The bytes of one on its way are kept already. Past the most
          // orders this tile is not ordered (below): weighing the rest of
          // its items, thousands on a large board, would be wasted.
          if (pending_orders_.size() + wanted_.size() >= kMostOrders) {
            wanted_bytes_.push_back(0);
            wanted_within_.emplace_back();
          } else if (IsOrdered(drawn, *item, region)) {
            wanted_bytes_.push_back(kOnItsWay);
            wanted_within_.emplace_back();
          } else {
            const MivoBox part = by_parts ? part_wanted(drawn.box) : MivoBox();
            const size_t bytes =
                MivoItemRaster::BytesFor(*item, by_parts ? &part : nullptr);
            region_bytes += bytes;
            if (bytes > 0) region_copy_bytes += item->CopyBytes();
            wanted_bytes_.push_back(bytes);
            wanted_within_.push_back(part);
          }
          wanted_.emplace_back(std::move(item), &drawn);
        });
    if (mark == 0) first_draws_directly = draws_directly;
    const size_t total = batch_bytes + region_bytes;
    if (total > room() && !made_room) {
      made_room = true;
      MakeRoom();
    }
    // A tile that draws items directly is painted on this thread, and one
    // whose rasters the budget, or whose copies and orders the limits of
    // what is on its way, cannot hold beside the others' waits: the
    // gathering ends before either.
    const size_t copies = batch_copy_bytes + region_copy_bytes;
    if (draws_directly || total > room() ||
        ordered_copy_bytes_ + copies > order_limit_bytes_ ||
        pending_orders_.size() + wanted_.size() > kMostOrders) {
      for (size_t i = mark; i < wanted_.size(); ++i) {
        wanted_[i].second->wanted_mark = 0;
      }
      // The first tile keeps what it found for PrepareRegion below.
      if (mark == 0) break;
      wanted_.resize(mark);
      wanted_bytes_.resize(mark);
      wanted_within_.resize(mark);
      break;
    }
    batch_bytes = total;
    batch_copy_bytes = copies;
    region_ends_.push_back(wanted_.size());
    // Several frames' worth are on their way: ordering more gains nothing.
    if (ordered_bytes_ + batch_bytes >= order_limit_bytes_ ||
        pending_orders_.size() + wanted_.size() >= kMostOrders) {
      break;
    }
  }
  // The first tile alone draws directly or is more than the budget or the
  // limits hold: tile by tile, the rasters as far as they fit, a few at a
  // time, drawn from the items themselves (no copies).
  if (region_ends_.empty()) {
    if (regions.empty()) {
      return MivoTileCache::Prepared{0, MivoTileCache::kReady};
    }
    const MivoTileCache::Readiness readiness =
        PrepareRegion(regions[0], false, &first_draws_directly);
    if (readiness != MivoTileCache::kReady) {
      return MivoTileCache::Prepared{0, readiness};
    }
    return one_by_one(regions.size(), 1);
  }
  // Within a tile the largest first, so that the helpers finish it
  // together.
  // Copying the items for their orders takes time too: past the share
  // (a first few orders always go), the rest are gathered again by a later
  // frame.
  size_t begin = 0;
  size_t placed = 0;
  std::vector<size_t> order;
  for (size_t end : region_ends_) {
    order.clear();
    for (size_t i = begin; i < end; ++i) {
      if (wanted_bytes_[i] != kOnItsWay) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
      return wanted_bytes_[a] > wanted_bytes_[b];
    });
    bool share_spent = false;
    for (size_t i : order) {
      if (++placed % kOrdersBetweenLooks == 0 && NowNs() >= deadline_ns) {
        share_spent = true;
        break;
      }
      OrderRaster(*wanted_[i].first, wanted_[i].second, wanted_bytes_[i],
                  by_parts ? &wanted_within_[i] : nullptr);
    }
    if (share_spent) break;
    begin = end;
  }
  // This thread draws too while the frame's share lasts; the helpers go
  // on with the rest regardless.
  if (NowNs() < deadline_ns) {
    orders_.HelpUntil(std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(deadline_ns)));
  }
  rasters_made_in_frame_ += static_cast<int>(CollectOrders());
  // The share is looked at from now on: the helpers go on regardless.
  if (rasters_made_in_frame_ == 0) rasters_made_in_frame_ = 1;
  size_t ready = 0;
  begin = 0;
  for (size_t end : region_ends_) {
    bool all_there = true;
    for (size_t i = begin; i < end && all_there; ++i) {
      const MivoGraphicItemBase& item = *wanted_[i].first;
      const Drawn& drawn = *wanted_[i].second;
      all_there = HasRasterFor(drawn, item, &regions[ready]) ||
                  drawn.no_raster_at == item.GetChangeCount();
    }
    if (!all_there) break;
    ++ready;
    begin = end;
  }
  for (WantedRaster& wanted : wanted_) wanted.second->wanted_mark = 0;
  wanted_.clear();
  return MivoTileCache::Prepared{
      ready, ready < regions.size() ? MivoTileCache::kLater
                                    : MivoTileCache::kReady};
}

bool MivoSettledDrawing::IsOrdered(const Drawn& drawn,
                                   const MivoGraphicItemBase& item,
                                   const MivoBox& region) const {
  if (drawn.order == 0) return false;
  auto found = pending_orders_.find(drawn.order);
  if (found == pending_orders_.end() ||
      found->second.change_count != item.GetChangeCount()) {
    return false;
  }
  const PendingOrder& order = found->second;
  // The item paints no further than its box, and a part keeps every
  // column: it holds the region when it holds the rows.
  const MivoBox needed = region.Intersect(drawn.box);
  return !order.within || needed.Empty() ||
         (needed.top >= order.within->top &&
          needed.bottom <= order.within->bottom);
}

void MivoSettledDrawing::OrderRaster(MivoGraphicItemBase& item, Drawn* drawn,
                                     size_t bytes, const MivoBox* within) {
  std::unique_ptr<MivoGraphicItemBase> copy;
  if (bytes > 0) copy = item.CopyForDrawing();
  const uint64_t order =
      copy ? orders_.Order(std::move(copy), bytes, within) : 0;
  if (order == 0) {
    // Made here; RasterOf finds out whether it is drawn directly instead.
    if (!RasterOf(item, drawn)) drawn->no_raster_at = item.GetChangeCount();
    return;
  }
  drawn->order = order;
  const size_t copy_bytes = item.CopyBytes();
  pending_orders_.emplace(
      order, PendingOrder{&item, item.GetChangeCount(), bytes, copy_bytes,
                          within != nullptr ? std::optional<MivoBox>(*within)
                                            : std::nullopt});
  ordered_bytes_ += bytes;
  ordered_copy_bytes_ += copy_bytes;
}

size_t MivoSettledDrawing::CollectOrders() {
  results_.clear();
  orders_.Collect(&results_);
  for (MivoRasterOrders::Result& result : results_) {
    auto pending = pending_orders_.find(result.order);
    if (pending == pending_orders_.end()) continue;  // revoked
    const PendingOrder order = pending->second;
    pending_orders_.erase(pending);
    ordered_bytes_ -= order.bytes;
    ordered_copy_bytes_ -= order.copy_bytes;
    auto found = drawn_.find(order.key);
    if (found == drawn_.end()) continue;
    Drawn& drawn = found->second;
    // Forgotten or ordered again since (the item changed or went).
    if (drawn.order != result.order) continue;
    drawn.order = 0;
    const ItemPtr item = drawn.item.lock();
    if (!item || item->GetChangeCount() != order.change_count) continue;
    // A part replaces neither the whole raster of the item as it is nor a
    // part that holds its rows already. It does replace a part without
    // them: it was ordered because the tiles waiting then (the view may
    // have moved since that part was made) need those rows, and until they
    // have them they wait for good.
    if (HasCurrentRaster(drawn, *item) &&
        (drawn.raster->whole() ||
         (result.raster && !result.raster->whole() &&
          drawn.raster->Covers(MivoBox{
              result.raster->left(), result.raster->top(),
              result.raster->right(), result.raster->bottom()})))) {
      continue;
    }
    if (!result.raster) {
      // Too large for a raster: its tiles draw it directly.
      drawn.no_raster_at = order.change_count;
      continue;
    }
    // The budget kept its bytes, but what this thread made meanwhile may
    // have taken them: then it is ordered again when wanted.
    if (raster_bytes_ + result.raster->bytes() > raster_budget_) continue;
    if (drawn.raster) raster_bytes_ -= drawn.raster->bytes();
    drawn.raster.reset();
    Keep(std::move(result.raster), order.key, &drawn);
  }
  const size_t count = results_.size();
  // Rasters not kept are freed here, not held in the scratch.
  results_.clear();
  return count;
}

void MivoSettledDrawing::RevokeOrders() {
  orders_.Revoke();
  pending_orders_.clear();
  ordered_bytes_ = 0;
  ordered_copy_bytes_ = 0;
}

MivoTileCache::Readiness MivoSettledDrawing::PrepareRegion(
    const MivoBox& region, bool ahead, const bool* looked_into_draws_directly) {
  if (!work_in_frame_) return MivoTileCache::kLater;
  const double share_ms = ahead ? ahead_work_ms_ : visible_work_ms_;
  const int64_t share_ns = static_cast<int64_t>(share_ms * 1e6);
  auto share_spent = [&] {
    return (rasters_made_in_frame_ > 0 || direct_tiles_in_frame_ > 0) &&
           NowNs() - frame_start_ns_ >= share_ns;
  };
  // The tiles still waiting once the share is spent are not looked into.
  if (share_spent()) return MivoTileCache::kLater;
  std::vector<WantedRaster>& wanted = wanted_;
  size_t needed_bytes = 0;  // every raster the region needs, ahead only
  bool draws_directly = false;
  // Gathering the orders weighed each item too, and took longer than
  // looking alone: the frame that looked there makes rasters for its share
  // from here, as after a short look, and stays as short as it was with
  // the two looks (a zoom or a call of the application waits behind it).
  int64_t looked_ns = 0;
  if (looked_into_draws_directly != nullptr) {
    draws_directly = *looked_into_draws_directly;
  } else {
    wanted.clear();
    const int64_t look_start_ns = NowNs();
    draws_directly = FindMissingRasters(
        region, !ahead,
        [&](ItemPtr item, Drawn& drawn) {
          if (ahead) needed_bytes += MivoItemRaster::BytesFor(*item);
          wanted.emplace_back(std::move(item), &drawn);
        },
        ahead ? &needed_bytes : nullptr);
    looked_ns = NowNs() - look_start_ns;
  }
  // Ahead of the view, a tile whose rasters the whole budget cannot hold
  // at once would wait for room for good.
  if (ahead && needed_bytes > raster_budget_) return MivoTileCache::kNever;
  // A tile that will draw items directly (no raster for them) is work of
  // the frame's share too, done when it is painted.
  if (draws_directly) {
    if (share_spent()) return MivoTileCache::kLater;
    ++direct_tiles_in_frame_;
  }
  // Rasters are made until the share is spent. Looking into a tile of tens
  // of thousands of items may spend it alone: a frame that made none yet
  // then makes them for as long as the look-up took (its share if that is
  // longer), so that each frame makes some, and looking takes at most half
  // of the frames a large tile needs rather than all but a sliver. Ahead
  // of the view nothing waits for the tile: a frame makes one batch there,
  // and stays as short as it was, which on a large board is most of the
  // frames once the view is sharp (a zoom or a call of the application
  // would wait behind them).
  int64_t make_until_ns = frame_start_ns_ + share_ns;
  if (!ahead && rasters_made_in_frame_ == 0 && share_ns > 0 &&
      NowNs() >= make_until_ns) {
    make_until_ns = NowNs() + std::max(share_ns, looked_ns);
  }
  // Two items for each helper and the caller at a time (one ahead of the
  // view, whose share is smaller), the frame's time looked at between
  // batches; one item at a time without helpers or when the frame's share
  // is nothing (each frame still makes one).
  const int helpers = MivoWorkerPool::Shared().helpers();
  const size_t batch = share_ms > 0 && helpers > 0
                           ? static_cast<size_t>(helpers + 1) * (ahead ? 1 : 2)
                           : 1;
  room_put_off_ = false;
  for (size_t done = 0; done < wanted.size();) {
    if (rasters_made_in_frame_ > 0 && NowNs() >= make_until_ns) {
      return MivoTileCache::kLater;
    }
    const size_t end = std::min(wanted.size(), done + batch);
    MakeRasters(wanted.data() + done, end - done);
    rasters_made_in_frame_ += static_cast<int>(end - done);
    for (; done < end; ++done) {
      MivoGraphicItemBase& item = *wanted[done].first;
      Drawn& drawn = *wanted[done].second;
      if (HasRasterFor(drawn, item, &region)) continue;
      // Past the budget or too large: a tile in view draws it directly,
      // which is no work to do ahead of time, unless the budget makes
      // room in a later frame (it looks for unused rasters only now and
      // then).
      if (ahead) {
        return room_put_off_ ? MivoTileCache::kLater : MivoTileCache::kNever;
      }
      drawn.no_raster_at = item.GetChangeCount();
    }
  }
  return MivoTileCache::kReady;
}
