// A uniform grid over the canvas that finds the items whose boxes touch a
// rectangle without looking at the others: each item is filed under every
// cell its box covers. Boxes are whole canvas units, [left, right) x
// [top, bottom). A box that would cover more than kMaxCells cells (or has
// no finite extent) is kept in a list that every query tests, so no item
// is ever missed and no box sizes a loop unchecked. Another participant
// may send many such boxes: a query looks at each box once, and a removal
// at a bounded number of entries.
//
// Keys are opaque pointers chosen by the caller (one box per key).
//
// Threads: the owner's thread only.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_ITEM_GRID_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_ITEM_GRID_H_

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct MivoBox {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;

  bool Empty() const { return right <= left || bottom <= top; }
  bool operator==(const MivoBox& o) const {
    return left == o.left && top == o.top && right == o.right &&
           bottom == o.bottom;
  }
  bool Touches(const MivoBox& o) const {
    return left < o.right && o.left < right && top < o.bottom &&
           o.top < bottom;
  }
  MivoBox Intersect(const MivoBox& o) const;
  // The smallest box holding both; an empty box adds nothing.
  MivoBox Union(const MivoBox& o) const;
  // The smallest box holding what this box has outside `o`.
  MivoBox Without(const MivoBox& o) const;
};

// A cell of a square grid, by column and row, and its hash.
struct MivoCell {
  int64_t x;
  int64_t y;
  bool operator==(const MivoCell& o) const { return x == o.x && y == o.y; }
};
struct MivoCellHash {
  size_t operator()(const MivoCell& c) const {
    return static_cast<size_t>(c.x * 0x9E3779B97F4A7C15ull) ^
           static_cast<size_t>(c.y * 0xC2B2AE3D27D4EB4Full);
  }
};

class MivoItemGrid {
 public:
  static constexpr int kCellSize = 256;
  static constexpr int64_t kMaxCells = 4096;

  MivoItemGrid() = default;
  MivoItemGrid(const MivoItemGrid&) = delete;
  MivoItemGrid& operator=(const MivoItemGrid&) = delete;
  MivoItemGrid(MivoItemGrid&&) = default;
  MivoItemGrid& operator=(MivoItemGrid&&) = default;

  // Files `key` under `box`, replacing the box it had.
  void Insert(const void* key, const MivoBox& box);
  void Remove(const void* key);
  void Clear();
  // Room for `count` keys, so that filing that many grows nothing.
  void Reserve(size_t count) { boxes_.reserve(count); }
  // Every key whose box touches `area`, each once, in no order.
  void Query(const MivoBox& area, std::vector<const void*>* out) const;
  size_t size() const { return boxes_.size(); }
  // Boxes and list entries looked at by queries and removals so far.
  uint64_t boxes_looked_at() const { return looked_at_; }

 private:
  using Cell = MivoCell;
  static constexpr size_t kFiled = SIZE_MAX;
  struct Entry {
    MivoBox box;
    // Its place in `everywhere_`, or kFiled when filed by cell.
    size_t everywhere = kFiled;
    // Filed by cell: its place in each cell of its box, row by row, so
    // that a removal from a cell of many stacked boxes finds it at once.
    std::vector<uint32_t> places;
  };
  // The cells of `box`, or false when it covers too many to file.
  static bool CellRange(const MivoBox& box, Cell* first, Cell* last);
  // Where `cell` stands among the cells of `entry`'s box (row by row).
  static size_t PlaceIndex(const Entry& entry, const Cell& cell);

  std::unordered_map<const void*, Entry> boxes_;
  std::unordered_map<Cell, std::vector<const void*>, MivoCellHash> cells_;
  std::vector<const void*> everywhere_;
  mutable uint64_t looked_at_ = 0;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_ITEM_GRID_H_
