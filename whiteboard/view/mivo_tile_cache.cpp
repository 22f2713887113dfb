#include "whiteboard/view/mivo_tile_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "whiteboard/view/mivo_worker_pool.h"

namespace {

constexpr size_t kTilePixels =
    static_cast<size_t>(MivoTileCache::kTileSize) * MivoTileCache::kTileSize;

// The preview's pixel under the centre of pixel `v` of the canvas, along
// one axis. At the far ends of the zoom that lies beyond any tile, and
// beyond what a whole number holds: it is held at a distance no tile
// reaches, which keeps the tile arithmetic within range.
int64_t PreviewPixelOf(double v, double ratio) {
  constexpr double kFarBeyondTiles = 1125899906842624.0;  // 2^50
  const double at = std::floor((v + 0.5) / ratio);
  if (std::isnan(at)) return static_cast<int64_t>(kFarBeyondTiles);
  return static_cast<int64_t>(
      std::clamp(at, -kFarBeyondTiles, kFarBeyondTiles));
}

}  // namespace

MivoBox MivoTileCache::TileBox(const Key& key) {
  return MivoBox{key.x * kTileSize, key.y * kTileSize, (key.x + 1) * kTileSize,
                 (key.y + 1) * kTileSize};
}

size_t MivoTileCache::TileBytes(const Tile& tile) const {
  return (kTilePixels + tile.under.size()) * sizeof(uint32_t);
}

bool MivoTileCache::UnderMatches(const Tile& tile, const Surface& surface,
                                 const Key& key, const MivoBox& visible) {
  const size_t count = static_cast<size_t>(visible.right - visible.left);
  if (tile.uniform) {
    for (int64_t y = visible.top; y < visible.bottom; ++y) {
      const uint32_t* row = surface.Row(y) + (visible.left + surface.dx);
      // A whole row at a time, without a branch per pixel.
      uint32_t differs = 0;
      for (size_t i = 0; i < count; ++i) differs |= row[i] ^ tile.fill;
      if (differs != 0) return false;
    }
    return true;
  }
  const MivoBox& k = tile.known;
  if (visible.left < k.left || visible.top < k.top ||
      visible.right > k.right || visible.bottom > k.bottom) {
    return false;
  }
  const MivoBox box = TileBox(key);
  for (int64_t y = visible.top; y < visible.bottom; ++y) {
    const uint32_t* row = surface.Row(y) + (visible.left + surface.dx);
    const uint32_t* under =
        tile.under.data() + static_cast<size_t>(y - box.top) * kTileSize +
        static_cast<size_t>(visible.left - box.left);
    if (std::memcmp(row, under, count * sizeof(uint32_t)) != 0) return false;
  }
  return true;
}

void MivoTileCache::TakeUnder(Tile* tile, const Surface& surface,
                              const Key& key, const MivoBox& visible) {
  bytes_ -= TileBytes(*tile);
  const size_t count = static_cast<size_t>(visible.right - visible.left);
  const uint32_t first = surface.Row(visible.top)[visible.left + surface.dx];
  tile->uniform = true;
  tile->fill = first;
  for (int64_t y = visible.top; y < visible.bottom && tile->uniform; ++y) {
    const uint32_t* row = surface.Row(y) + (visible.left + surface.dx);
    for (size_t i = 0; i < count; ++i) {
      if (row[i] != first) {
        tile->uniform = false;
        break;
      }
    }
  }
  const MivoBox box = TileBox(key);
  if (tile->uniform) {
    std::vector<uint32_t>().swap(tile->under);
    tile->known = box;
  } else {
    tile->under.resize(kTilePixels);
    for (int64_t y = visible.top; y < visible.bottom; ++y) {
      std::memcpy(tile->under.data() +
                      static_cast<size_t>(y - box.top) * kTileSize +
                      static_cast<size_t>(visible.left - box.left),
                  surface.Row(y) + (visible.left + surface.dx),
                  count * sizeof(uint32_t));
    }
    tile->known = visible;
  }
  tile->dirty = tile->known;
  bytes_ += TileBytes(*tile);
}

void MivoTileCache::FillUnder(const Tile& tile, const Key& key,
                              const MivoBox& d, int first, int rows,
                              uint32_t* out) {
  const MivoBox box = TileBox(key);
  const size_t count = static_cast<size_t>(d.right - d.left);
  for (int64_t y = d.top + first; y < d.top + first + rows; ++y) {
    const size_t at = static_cast<size_t>(y - box.top) * kTileSize +
                      static_cast<size_t>(d.left - box.left);
    uint32_t* row = out + static_cast<size_t>(y - d.top) * kTileSize;
    if (tile.uniform) {
      std::fill_n(row, count, tile.fill);
    } else {
      std::memcpy(row, tile.under.data() + at, count * sizeof(uint32_t));
    }
  }
}

void MivoTileCache::MarkPainted(Tile* tile, const MivoBox& region) {
  tile->dirty = tile->dirty.Without(region);
  tile->unpainted = tile->unpainted.Without(region);
}

uint32_t* MivoTileCache::PixelsAt(const Tile& tile, const Key& key,
                                  const MivoBox& region) {
  const MivoBox box = TileBox(key);
  return tile.pixels.get() +
         static_cast<size_t>(region.top - box.top) * kTileSize +
         static_cast<size_t>(region.left - box.left);
}

void MivoTileCache::RepaintAll(std::vector<Fresh>* fresh,
                               const Painter& painter, const Planner& plan) {
  // Bands of this many rows: a few per tile, so that a frame's few tiles
  // still keep every helper busy.
  constexpr int kBandRows = 32;
  std::vector<std::pair<size_t, int>> bands;  // (tile, first row)
  for (size_t i = 0; i < fresh->size(); ++i) {
    Fresh& f = (*fresh)[i];
    ++painted_;
    if (!plan(f.region, &f.rows)) {
      f.rows = nullptr;
      Repaint(f.tile, f.key, f.region, painter);
      continue;
    }
    const int height = static_cast<int>(f.region.bottom - f.region.top);
    for (int first = 0; first < height; first += kBandRows) {
      bands.emplace_back(i, first);
    }
  }
  if (bands.empty()) return;
  auto paint_band = [&](size_t b) {
    Fresh& f = (*fresh)[bands[b].first];
    const int first = bands[b].second;
    const MivoBox& d = f.region;
    const int rows =
        std::min(kBandRows, static_cast<int>(d.bottom - d.top) - first);
    uint32_t* origin = PixelsAt(*f.tile, f.key, d);
    FillUnder(*f.tile, f.key, d, first, rows, origin);
    f.rows(origin, kTileSize, first, rows);
  };
  if (bands.size() == 1) {
    paint_band(0);
  } else {
    MivoWorkerPool::Shared().ParallelFor(bands.size(), paint_band);
  }
  for (Fresh& f : *fresh) {
    if (f.rows) MarkPainted(f.tile, f.region);
  }
}

MivoBox MivoTileCache::PartToPaint(const MivoBox& dirty,
                                   const MivoBox& visible) {
  const MivoBox now = dirty.Intersect(visible);
  if (now.Empty()) return now;
  // A rest that is no box (the view ends at a corner of the tile) would
  // stay dirty around what was painted. The part in view then grows to
  // the dirty part's whole height or width, whichever paints less, so
  // that the rest is a box; failing both (the view ends inside the tile
  // on three sides), the whole dirty part goes.
  const MivoBox candidates[] = {
      now,
      MivoBox{now.left, dirty.top, now.right, dirty.bottom},
      MivoBox{dirty.left, now.top, dirty.right, now.bottom},
  };
  // Parts of one tile: their areas are small.
  auto area = [](const MivoBox& b) {
    return (b.right - b.left) * (b.bottom - b.top);
  };
  MivoBox best = dirty;
  for (const MivoBox& part : candidates) {
    if (!dirty.Without(part).Touches(part) && area(part) < area(best)) {
      best = part;
    }
  }
  return best;
}

void MivoTileCache::Repaint(Tile* tile, const Key& key, const MivoBox d,
                            const Painter& painter) {
  MarkPainted(tile, d);
  // The region's under goes to the top-left of the scratch canvas, the
  // painter paints over it, and the region comes back into the tile.
  uint32_t* scratch = scratch_.bits();
  const int rows = static_cast<int>(d.bottom - d.top);
  FillUnder(*tile, key, d, 0, rows, scratch);
  painter(scratch_.dc(), scratch, kTileSize, d);
  uint32_t* pixels = PixelsAt(*tile, key, d);
  const size_t count = static_cast<size_t>(d.right - d.left);
  for (int y = 0; y < rows; ++y) {
    std::memcpy(pixels + static_cast<size_t>(y) * kTileSize,
                scratch + static_cast<size_t>(y) * kTileSize,
                count * sizeof(uint32_t));
  }
}

std::unique_ptr<MivoTileCache::Tile> MivoTileCache::NewTile(const Key& key) {
  auto tile = std::make_unique<Tile>();
  tile->pixels.reset(new (std::nothrow) uint32_t[kTilePixels]);
  if (!tile->pixels) return nullptr;
  tile->known = MivoBox();  // no under yet
  tile->unpainted = TileBox(key);
  return tile;
}

void MivoTileCache::CopyOut(const Tile& tile, const Surface& surface,
                            const Key& key, const MivoBox& visible) {
  const MivoBox box = TileBox(key);
  const size_t count = static_cast<size_t>(visible.right - visible.left);
  for (int64_t y = visible.top; y < visible.bottom; ++y) {
    std::memcpy(surface.Row(y) + (visible.left + surface.dx),
                tile.pixels.get() +
                    static_cast<size_t>(y - box.top) * kTileSize +
                    static_cast<size_t>(visible.left - box.left),
                count * sizeof(uint32_t));
  }
}

bool MivoTileCache::Compose(uint32_t* bits, int stride_bytes, int width,
                            int height, int dx, int dy,
                            const Painter& painter, const Planner& plan,
                            const Preparer& prepare) {
  ++frame_;
  pending_ = false;
  if (width <= 0 || height <= 0) return true;
  const Surface surface{bits, stride_bytes, dx, dy};
  // The surface in canvas units.
  const MivoBox view{-int64_t{dx}, -int64_t{dy}, int64_t{width} - dx,
                     int64_t{height} - dy};
  const int64_t tx0 = TileOf(view.left), tx1 = TileOf(view.right - 1);
  const int64_t ty0 = TileOf(view.top), ty1 = TileOf(view.bottom - 1);
  if (scratch_.dc() == nullptr && !scratch_.Create(kTileSize, kTileSize)) {
    return false;
  }
  // While a preview is kept, tiles not painted yet wait their turn.
  const bool deferring = !preview_.empty();
  // Every tile the frame paints at once is made before the surface is
  // written, so a failure leaves the surface as it was.
  for (int64_t ty = ty0; ty <= ty1; ++ty) {
    for (int64_t tx = tx0; tx <= tx1; ++tx) {
      const Key key{tx, ty};
      if (deferring || tiles_.count(key) != 0) continue;
      std::unique_ptr<Tile> tile = NewTile(key);
      if (!tile) return false;
      bytes_ += TileBytes(*tile);
      tiles_.emplace(key, std::move(tile));
    }
  }
  waiting_.clear();
  // Twice the middle of the view, to rank waiting tiles by distance.
  const double mid_x = static_cast<double>(view.left) + view.right;
  const double mid_y = static_cast<double>(view.top) + view.bottom;
  bool plain = true;  // every tile in view lies over one colour
  bool have_fill = false;
  uint32_t fill = 0;
  shown_.clear();
  for (int64_t ty = ty0; ty <= ty1; ++ty) {
    for (int64_t tx = tx0; tx <= tx1; ++tx) {
      const Key key{tx, ty};
      const MivoBox box = TileBox(key);
      auto found = tiles_.find(key);
      if (found == tiles_.end()) {
        const double ex = static_cast<double>(box.left) + box.right - mid_x;
        const double ey = static_cast<double>(box.top) + box.bottom - mid_y;
        waiting_.emplace_back(ex * ex + ey * ey, key);
        continue;
      }
      shown_.push_back(Shown{key, box.Intersect(view), found->second.get()});
    }
  }
  // Each tile's part of the surface is its own, so while a zoom's tiles
  // are painted (frames that keep the helpers busy anyway) the checks of
  // what lies under the tiles, and at the end the copies out and the
  // preview, run side by side; painting the tiles stays on this thread, in
  // between. Other frames are too short to gain from waking the helpers.
  MivoWorkerPool& pool = MivoWorkerPool::Shared();
  auto for_shown = [&](const auto& visit) {
    if (!deferring || shown_.size() < kMinTilesSideBySide) {
      for (Shown& entry : shown_) visit(entry);
    } else {
      pool.ParallelFor(shown_.size(), [&](size_t i) { visit(shown_[i]); });
    }
  };
  for_shown([&](Shown& entry) {
    entry.under_matches =
        !entry.tile->known.Empty() &&
        UnderMatches(*entry.tile, surface, entry.key, entry.visible);
  });
  for (Shown& entry : shown_) {
    Tile* tile = entry.tile;
    if (!entry.under_matches) {
      TakeUnder(tile, surface, entry.key, entry.visible);
    }
    // Only the part in view is painted now; the rest waits until it shows
    // or the ring around the view is painted.
    const MivoBox now = PartToPaint(tile->dirty, entry.visible);
    if (!now.Empty()) {
      Repaint(tile, entry.key, now, painter);
      ++painted_;
    } else {
      ++reused_;
    }
    tile->shown = frame_;
    if (!tile->uniform || (have_fill && tile->fill != fill)) plain = false;
    have_fill = true;
    fill = tile->fill;
  }
  std::sort(waiting_.begin(), waiting_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // The tiles the preparer readies this frame are painted together.
  regions_.clear();
  for (const auto& entry : waiting_) {
    // What the tile will paint if its under is one colour (otherwise it
    // paints less).
    const MivoBox box = TileBox(entry.second);
    regions_.push_back(PartToPaint(box, box.Intersect(view)));
  }
  const size_t ready = waiting_.empty() ? 0 : prepare(regions_, false).ready;
  fresh_.clear();
  for (size_t i = 0; i < waiting_.size(); ++i) {
    const Key& key = waiting_[i].second;
    const MivoBox visible = TileBox(key).Intersect(view);
    std::unique_ptr<Tile> tile;
    if (i < ready) tile = NewTile(key);
    if (!tile) {
      shown_.push_back(Shown{key, visible, nullptr});
      pending_ = true;
      continue;
    }
    Tile* t = tile.get();
    bytes_ += TileBytes(*t);
    tiles_.emplace(key, std::move(tile));
    TakeUnder(t, surface, key, visible);
    fresh_.push_back(Fresh{key, t, PartToPaint(t->dirty, visible), nullptr});
    t->shown = frame_;
    shown_.push_back(Shown{key, visible, t});
    plain = false;  // its under is the surface's, not checked for one colour
  }
  RepaintAll(&fresh_, painter, plan);
  for_shown([&](Shown& entry) {
    if (entry.tile != nullptr) {
      CopyOut(*entry.tile, surface, entry.key, entry.visible);
    } else {
      ShowPreview(surface, entry.visible);
    }
  });
  if (!pending_ && !preview_.empty()) {
    // Every tile in view is sharp: the preview has done its part.
    preview_.clear();
    preview_bytes_ = 0;
  }
  if (!pending_ && plain && have_fill) {
    PaintAhead(view, fill, painter, prepare);
  } else if (!pending_ && !waiting_.empty()) {
    // Tiles of this frame's surface were painted: the next frame finds out
    // whether a ring can follow.
    pending_ = true;
  }
  Evict();
  return true;
}

void MivoTileCache::ShowPreview(const Surface& surface,
                                const MivoBox& visible) const {
  if (preview_.empty() || visible.Empty()) return;
  const double ratio = preview_ratio_;
  // Nearest neighbours: each pixel shows the preview pixel under its
  // centre. Per column, the preview column (tile and place in it).
  const size_t count = static_cast<size_t>(visible.right - visible.left);
  std::vector<int64_t> preview_columns(count);
  for (size_t i = 0; i < count; ++i) {
    preview_columns[i] = PreviewPixelOf(
        static_cast<double>(visible.left) + static_cast<double>(i), ratio);
  }
  int64_t last_sy = 0;
  const uint32_t* last_out = nullptr;  // a row written whole from `last_sy`
  for (int64_t y = visible.top; y < visible.bottom; ++y) {
    const int64_t sy = PreviewPixelOf(static_cast<double>(y), ratio);
    uint32_t* out = surface.Row(y) + (visible.left + surface.dx);
    if (last_out != nullptr && sy == last_sy) {
      // Zoomed in, rows repeat.
      std::memcpy(out, last_out, count * sizeof(uint32_t));
      continue;
    }
    const int64_t ty = TileOf(sy);
    bool whole = true;
    size_t i = 0;
    while (i < count) {
      // The run of columns within one preview tile.
      const int64_t tx = TileOf(preview_columns[i]);
      const int64_t end_x = (tx + 1) * kTileSize;
      size_t run_end = i;
      while (run_end < count && preview_columns[run_end] < end_x) ++run_end;
      auto found = preview_.find(Key{tx, ty});
      const Tile* source =
          found == preview_.end() ? nullptr : found->second.get();
      const MivoBox& k = source != nullptr ? source->known : MivoBox();
      if (source == nullptr || sy < k.top || sy >= k.bottom) {
        whole = false;
        i = run_end;
        continue;
      }
      const MivoBox box = TileBox(Key{tx, ty});
      const uint32_t* row = source->pixels.get() +
                            static_cast<size_t>(sy - box.top) * kTileSize;
      // Pixels never painted (they lay outside the view) hold nothing.
      // Both boxes hold them; each may hold painted ones too, far fewer
      // are in both.
      const MivoBox u = source->dirty.Intersect(source->unpainted);
      const bool unpainted_row = sy >= u.top && sy < u.bottom;
      // The run's preview columns ascend: the known ones are one range of
      // it, which the unpainted ones, if any, split in two.
      const int64_t* columns = preview_columns.data();
      auto first_at = [columns](size_t from, size_t to, int64_t sx) {
        return static_cast<size_t>(
            std::lower_bound(columns + from, columns + to, sx) - columns);
      };
      const size_t known_begin = first_at(i, run_end, k.left);
      const size_t known_end = first_at(known_begin, run_end, k.right);
      size_t gap_begin = known_end, gap_end = known_end;
      if (unpainted_row) {
        gap_begin = first_at(known_begin, known_end, u.left);
        gap_end = first_at(gap_begin, known_end, u.right);
      }
      if (known_begin > i || known_end < run_end || gap_end > gap_begin) {
        whole = false;
      }
      for (size_t j = known_begin; j < gap_begin; ++j) {
        out[j] = row[columns[j] - box.left];
      }
      for (size_t j = gap_end; j < known_end; ++j) {
        out[j] = row[columns[j] - box.left];
      }
      i = run_end;
    }
    last_sy = sy;
    last_out = whole ? out : nullptr;
  }
}

void MivoTileCache::PaintAhead(const MivoBox& view, uint32_t fill,
                               const Painter& painter,
                               const Preparer& prepare) {
  const int64_t tx0 = TileOf(view.left) - 1, tx1 = TileOf(view.right - 1) + 1;
  const int64_t ty0 = TileOf(view.top) - 1, ty1 = TileOf(view.bottom - 1) + 1;
  const double mid_x = static_cast<double>(view.left) + view.right;
  const double mid_y = static_cast<double>(view.top) + view.bottom;
  waiting_.clear();
  for (int64_t ty = ty0; ty <= ty1; ++ty) {
    for (int64_t tx = tx0; tx <= tx1; ++tx) {
      const Key key{tx, ty};
      const MivoBox box = TileBox(key);
      auto found = tiles_.find(key);
      // Tiles in view are made by the frame; their parts outside it wait
      // here.
      if (box.Touches(view) && found == tiles_.end()) continue;
      if (found != tiles_.end() && found->second->dirty.Empty()) continue;
      const double ex = static_cast<double>(box.left) + box.right - mid_x;
      const double ey = static_cast<double>(box.top) + box.bottom - mid_y;
      waiting_.emplace_back(ex * ex + ey * ey, key);
    }
  }
  std::sort(waiting_.begin(), waiting_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : waiting_) {
    const Key& key = entry.second;
    auto found = tiles_.find(key);
    // Tiles ahead never push shown ones out.
    if (found == tiles_.end() &&
        bytes_ + kTilePixels * sizeof(uint32_t) > budget_) {
      return;
    }
    regions_.assign(1, found == tiles_.end() ? TileBox(key)
                                              : found->second->dirty);
    const Prepared prepared = prepare(regions_, true);
    if (prepared.ready == 0) {
      pending_ = prepared.rest == kLater;
      return;
    }
    Tile* tile = nullptr;
    if (found == tiles_.end()) {
      std::unique_ptr<Tile> made = NewTile(key);
      if (!made) return;
      tile = made.get();
      tile->uniform = true;
      tile->fill = fill;
      tile->known = TileBox(key);
      tile->dirty = tile->known;
      bytes_ += TileBytes(*tile);
      tiles_.emplace(key, std::move(made));
    } else {
      tile = found->second.get();
    }
    Repaint(tile, key, tile->dirty, painter);
    ++painted_ahead_;
  }
}

void MivoTileCache::Rescale(double ratio) {
  pending_ = false;
  if (!preview_.empty()) {
    // The preview stays, scaled once more; what was painted at the scale
    // in between goes.
    preview_ratio_ *= ratio;
    tiles_.clear();
    bytes_ = 0;
  } else {
    preview_ = std::move(tiles_);
    tiles_.clear();
    preview_bytes_ = bytes_;
    bytes_ = 0;
    preview_ratio_ = ratio;
  }
  pending_ = !preview_.empty();
}

template <typename Visit>
void MivoTileCache::ForTiles(const MivoBox& box, Visit visit) const {
  if (box.Empty() || tiles_.empty()) return;
  const int64_t x0 = TileOf(box.left), x1 = TileOf(box.right - 1);
  const int64_t y0 = TileOf(box.top), y1 = TileOf(box.bottom - 1);
  // A box wider than the kept tiles walks the tiles instead of its cells.
  const double cells = (static_cast<double>(x1) - x0 + 1) *
                       (static_cast<double>(y1) - y0 + 1);
  if (cells > static_cast<double>(tiles_.size())) {
    for (const auto& entry : tiles_) {
      if (TileBox(entry.first).Touches(box)) {
        if (!visit(entry.first, entry.second.get())) return;
      }
    }
    return;
  }
  for (int64_t y = y0; y <= y1; ++y) {
    for (int64_t x = x0; x <= x1; ++x) {
      auto found = tiles_.find(Key{x, y});
      if (found == tiles_.end()) continue;
      if (!visit(found->first, found->second.get())) return;
    }
  }
}

void MivoTileCache::Invalidate(const MivoBox& box) {
  ForTiles(box, [&box](const Key&, Tile* tile) {
    tile->dirty = tile->dirty.Union(box.Intersect(tile->known));
    return true;
  });
}

bool MivoTileCache::Touches(const MivoBox& box) const {
  bool touches = false;
  ForTiles(box, [&touches](const Key&, Tile*) {
    touches = true;
    return false;
  });
  return touches;
}

void MivoTileCache::Overlay(const MivoBox& box, const OverlayPainter& paint) {
  ForTiles(box, [&box, &paint](const Key& key, Tile* tile) {
    const MivoBox area = box.Intersect(tile->known);
    if (area.Empty()) return true;
    const MivoBox t = TileBox(key);
    paint(tile->pixels.get(), static_cast<int>(-t.left),
          static_cast<int>(-t.top),
          MivoBox{area.left - t.left, area.top - t.top, area.right - t.left,
                  area.bottom - t.top});
    return true;
  });
}

void MivoTileCache::Clear() {
  tiles_.clear();
  bytes_ = 0;
  preview_.clear();
  preview_bytes_ = 0;
  pending_ = false;
}

void MivoTileCache::Evict() {
  if (bytes_ <= budget_) return;
  std::vector<std::pair<uint64_t, Key>> hidden;
  for (const auto& entry : tiles_) {
    if (entry.second->shown != frame_) {
      hidden.emplace_back(entry.second->shown, entry.first);
    }
  }
  std::sort(hidden.begin(), hidden.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : hidden) {
    if (bytes_ <= budget_) break;
    auto found = tiles_.find(entry.second);
    bytes_ -= TileBytes(*found->second);
    tiles_.erase(found);
  }
}
