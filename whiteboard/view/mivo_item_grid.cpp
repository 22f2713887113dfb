/*
 * Does half-open box arithmetic and keeps an index from keys to boxes for rectangle queries. A key
 * is listed either in each cell its box covers or, when CellRange refuses the box, in everywhere_.
 * Its entry in boxes_ records its position in those lists, so removal swaps in a list's last key
 * instead of searching. Insert, Remove and PlaceIndex must agree on the row-by-row cell order.
 */
#include "whiteboard/view/mivo_item_grid.h"

#include <algorithm>

MivoBox MivoBox::Intersect(const MivoBox& o) const {
  MivoBox r{std::max(left, o.left), std::max(top, o.top),
            std::min(right, o.right), std::min(bottom, o.bottom)};
  // Disjoint boxes come out inverted, such as left 30 and right 10, and are replaced by the
  // all-zero box.
  if (r.Empty()) return MivoBox();
  return r;
}

MivoBox MivoBox::Union(const MivoBox& o) const {
  // Without these two checks an all-zero box would stretch the result to the origin.
  if (o.Empty()) return *this;
  if (Empty()) return o;
  return MivoBox{std::min(left, o.left), std::min(top, o.top),
                 std::max(right, o.right), std::max(bottom, o.bottom)};
}

MivoBox MivoBox::Without(const MivoBox& o) const {
  const MivoBox common = Intersect(o);
  if (common.Empty()) return *this;
  // At most one edge moves below: cutting rows 0 to 4 off a 10 by 10 box leaves rows 4 to 10.
  const bool full_width = common.left == left && common.right == right;
  const bool full_height = common.top == top && common.bottom == bottom;
  if (full_width && full_height) return MivoBox();
  MivoBox rest = *this;
  // Only a cut across the whole width or height leaves a box; a corner
  // or a hole leaves a shape whose smallest box is this one.
  if (full_width && common.top == top) rest.top = common.bottom;
  if (full_width && common.bottom == bottom) rest.bottom = common.top;
  if (full_height && common.left == left) rest.left = common.right;
  if (full_height && common.right == right) rest.right = common.left;
  return rest;
}

namespace {

// Floor division by the cell size, for negative coordinates too.
int64_t CellOf(int64_t v) {
  // Plain division would put -1 in cell 0; this gives -1 for both -1 and -256, and -2 for -257.
  return v >= 0 ? v / MivoItemGrid::kCellSize
                : -((-v + MivoItemGrid::kCellSize - 1) /
                    MivoItemGrid::kCellSize);
}

}  // namespace

// Right and bottom edges are open, so a box ending at 256 stops in cell 0. An empty box leaves the
// outputs unset.
bool MivoItemGrid::CellRange(const MivoBox& box, Cell* first, Cell* last) {
  if (box.Empty()) return false;
  *first = Cell{CellOf(box.left), CellOf(box.top)};
  *last = Cell{CellOf(box.right - 1), CellOf(box.bottom - 1)};
  const int64_t w = last->x - first->x + 1;
  const int64_t h = last->y - first->y + 1;
  // Each side is bounded before multiplying, so the product cannot overflow.
  return w > 0 && h > 0 && w <= kMaxCells && h <= kMaxCells &&
         w * h <= kMaxCells;
}

// Needs an entry filed by cell. For a box from 200 to 300 both ways, cell (1, 1) gives 1 * 2 + 1 =
// 3.
size_t MivoItemGrid::PlaceIndex(const Entry& entry, const Cell& cell) {
  Cell first, last;
  CellRange(entry.box, &first, &last);
  return static_cast<size_t>((cell.y - first.y) * (last.x - first.x + 1) +
                             (cell.x - first.x));
}

void MivoItemGrid::Insert(const void* key, const MivoBox& box) {
  Remove(key);
  Entry& entry = boxes_[key];
  entry.box = box;
  Cell first, last;
  if (!CellRange(box, &first, &last)) {
    // The size before the push is the key's own index.
    entry.everywhere = everywhere_.size();
    everywhere_.push_back(key);
    return;
  }
  entry.places.reserve(
      static_cast<size_t>((last.x - first.x + 1) * (last.y - first.y + 1)));
  for (int64_t y = first.y; y <= last.y; ++y) {
    for (int64_t x = first.x; x <= last.x; ++x) {
      std::vector<const void*>& keys = cells_[Cell{x, y}];
      entry.places.push_back(static_cast<uint32_t>(keys.size()));
      keys.push_back(key);
    }
  }
}

void MivoItemGrid::Remove(const void* key) {
  auto found = boxes_.find(key);
  if (found == boxes_.end()) return;
  const size_t place = found->second.everywhere;
  Cell first, last;
  if (place != kFiled) {
    // The last entry takes its place.
    ++looked_at_;
    const void* last_key = everywhere_.back();
    everywhere_[place] = last_key;
    boxes_.at(last_key).everywhere = place;
    everywhere_.pop_back();
  } else if (CellRange(found->second.box, &first, &last)) {
    size_t index = 0;
    for (int64_t y = first.y; y <= last.y; ++y) {
      for (int64_t x = first.x; x <= last.x; ++x, ++index) {
        const Cell cell{x, y};
        auto keys = cells_.find(cell);
        if (keys == cells_.end()) continue;
        // The cell's last key takes its place.
        ++looked_at_;
        const uint32_t at = found->second.places[index];
        const void* moved = keys->second.back();
        keys->second[at] = moved;
        // Removing A from [A, B, C] gives [C, B], so C's recorded place becomes 0. The removed
        // key's own places need no update.
        if (moved != key) {
          Entry& other = boxes_.at(moved);
          other.places[PlaceIndex(other, cell)] = at;
        }
        keys->second.pop_back();
        // Dropping emptied cells keeps cells_ from growing as items move.
        if (keys->second.empty()) cells_.erase(keys);
      }
    }
  }
  // Erased last, because the steps above still read this entry.
  boxes_.erase(found);
}

// The looked_at_ count carries on.
void MivoItemGrid::Clear() {
  boxes_.clear();
  cells_.clear();
  everywhere_.clear();
}

void MivoItemGrid::Query(const MivoBox& area,
                         std::vector<const void*>* out) const {
  out->clear();
  if (area.Empty()) return;
  looked_at_ += everywhere_.size();
  for (const void* key : everywhere_) {
    if (boxes_.at(key).box.Touches(area)) out->push_back(key);
  }
  Cell first, last;
  if (!CellRange(area, &first, &last)) {
    // A very large area: every box filed by cell is tested.
    looked_at_ += boxes_.size();
    for (const auto& entry : boxes_) {
      // Keys in everywhere_ were already tested above.
      if (entry.second.everywhere == kFiled &&
          entry.second.box.Touches(area)) {
        out->push_back(entry.first);
      }
    }
    return;
  }
  // Keys before this point are unique and never filed by cell, so only the rest needs
  // deduplicating.
  const size_t shared = out->size();
  for (int64_t y = first.y; y <= last.y; ++y) {
    for (int64_t x = first.x; x <= last.x; ++x) {
      auto cell = cells_.find(Cell{x, y});
      if (cell == cells_.end()) continue;
      looked_at_ += cell->second.size();
      for (const void* key : cell->second) {
        // Sharing a cell does not mean touching, so the box itself is tested.
        if (boxes_.at(key).box.Touches(area)) out->push_back(key);
      }
    }
  }
  // A key filed under several cells was found once per cell.
  std::sort(out->begin() + static_cast<std::ptrdiff_t>(shared), out->end());
  out->erase(std::unique(out->begin() + static_cast<std::ptrdiff_t>(shared),
                         out->end()),
             out->end());
}
