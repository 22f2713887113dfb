#include "whiteboard/view/mivo_item_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

std::vector<const void*> Sorted(std::vector<const void*> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Queries find exactly the boxes a test of every box finds, through
// inserts, moves and removals, for boxes within one cell, across cells,
// at negative coordinates and too large to file by cell.
TEST(MivoItemGrid, FindsWhatTestingEveryBoxFinds) {
  std::mt19937 random(52);
  std::uniform_int_distribution<int64_t> at(-1500, 1500);
  std::uniform_int_distribution<int64_t> size(1, 700);
  std::uniform_int_distribution<int> huge(0, 40);
  MivoItemGrid grid;
  std::map<const void*, MivoBox> boxes;
  std::vector<int> keys(300);
  auto random_box = [&] {
    if (huge(random) == 0) {
      return MivoBox{-(int64_t{1} << 40), -5, int64_t{1} << 40, 5};
    }
    const int64_t x = at(random), y = at(random);
    return MivoBox{x, y, x + size(random), y + size(random)};
  };
  std::vector<const void*> found;
  for (int round = 0; round < 2000; ++round) {
    const void* key = &keys[random() % keys.size()];
    if (random() % 4 == 0) {
      grid.Remove(key);
      boxes.erase(key);
    } else {
      const MivoBox box = random_box();
      grid.Insert(key, box);
      boxes[key] = box;
    }
    ASSERT_EQ(boxes.size(), grid.size());
    const MivoBox area = round % 10 == 0 ? MivoBox{-(int64_t{1} << 45), 0,
                                                   int64_t{1} << 45, 100}
                                         : random_box();
    std::vector<const void*> expected;
    for (const auto& entry : boxes) {
      if (entry.second.Touches(area)) expected.push_back(entry.first);
    }
    grid.Query(area, &found);
    ASSERT_EQ(Sorted(expected), Sorted(found)) << "round " << round;
  }
  grid.Clear();
  grid.Query(MivoBox{0, 0, 10, 10}, &found);
  EXPECT_TRUE(found.empty());
}

// Boxes too large to file by cell come from items another participant
// sizes; however many there are, a query over a large area and the
// removal of each look at every box a bounded number of times, never at
// every such box for each box.
TEST(MivoItemGrid, ManyBoxesTooLargeToFileCostLinearWork) {
  constexpr int kHuge = 2000, kSmall = 2000;
  MivoItemGrid grid;
  std::vector<int> keys(kHuge + kSmall);
  for (int i = 0; i < kHuge; ++i) {
    grid.Insert(&keys[i], MivoBox{-(int64_t{1} << 40), -i, int64_t{1} << 40,
                                  int64_t{1} << 40});
  }
  for (int i = kHuge; i < kHuge + kSmall; ++i) {
    grid.Insert(&keys[i], MivoBox{i, i, i + 10, i + 10});
  }
  std::vector<const void*> found;
  uint64_t looked = grid.boxes_looked_at();
  grid.Query(MivoBox{-(int64_t{1} << 45), -(int64_t{1} << 45),
                     int64_t{1} << 45, int64_t{1} << 45},
             &found);
  EXPECT_EQ(static_cast<size_t>(kHuge + kSmall), found.size());
  EXPECT_LE(grid.boxes_looked_at() - looked, uint64_t{3} * (kHuge + kSmall));
  looked = grid.boxes_looked_at();
  for (int i = 0; i < kHuge; ++i) grid.Remove(&keys[i]);
  EXPECT_LE(grid.boxes_looked_at() - looked, uint64_t{3} * kHuge);
  grid.Query(MivoBox{0, 0, int64_t{1} << 20, int64_t{1} << 20}, &found);
  EXPECT_EQ(static_cast<size_t>(kSmall), found.size());
}

// Boxes stacked in one cell, as many items drawn over one spot: each
// removal, in any order, finds its box at once.
TEST(MivoItemGrid, RemovingBoxesStackedInOneCellCostsLinearWork) {
  constexpr int kStacked = 4000;
  MivoItemGrid grid;
  std::vector<int> keys(kStacked + 1);
  for (int i = 0; i < kStacked; ++i) {
    grid.Insert(&keys[i], MivoBox{i % 7, i % 5, 20 + i % 3, 20});
  }
  // One box over four cells, filed among the stacked ones.
  grid.Insert(&keys[kStacked], MivoBox{200, 200, 300, 300});
  const uint64_t looked = grid.boxes_looked_at();
  // The newer half newest first (each one far down its cell), then every
  // other one of the older half (each removal moves the cell's last key).
  for (int i = kStacked - 1; i >= kStacked / 2; --i) grid.Remove(&keys[i]);
  for (int i = 0; i < kStacked / 2; i += 2) grid.Remove(&keys[i]);
  EXPECT_LE(grid.boxes_looked_at() - looked, uint64_t{4} * kStacked);
  std::vector<const void*> found;
  grid.Query(MivoBox{0, 0, 256, 256}, &found);
  std::sort(found.begin(), found.end());
  std::vector<const void*> expected;
  for (int i = 1; i < kStacked / 2; i += 2) expected.push_back(&keys[i]);
  expected.push_back(&keys[kStacked]);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, found);
  for (int i = 1; i < kStacked / 2; i += 2) grid.Remove(&keys[i]);
  grid.Remove(&keys[kStacked]);
  grid.Query(MivoBox{0, 0, 1024, 1024}, &found);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(0u, grid.size());
}

TEST(MivoItemGrid, BoxArithmetic) {
  const MivoBox a{0, 0, 10, 10};
  const MivoBox b{5, 5, 20, 8};
  EXPECT_TRUE(a.Touches(b));
  EXPECT_FALSE(a.Touches(MivoBox{10, 0, 12, 10}));  // edges are open
  const MivoBox i = a.Intersect(b);
  EXPECT_EQ(5, i.left);
  EXPECT_EQ(8, i.bottom);
  EXPECT_TRUE(a.Intersect(MivoBox{30, 30, 40, 40}).Empty());
  const MivoBox u = a.Union(b);
  EXPECT_EQ(20, u.right);
  EXPECT_EQ(10, u.bottom);
  EXPECT_EQ(10, a.Union(MivoBox()).right);
}

TEST(MivoItemGrid, WithoutLeavesTheSmallestBoxOfTheRest) {
  const MivoBox a{0, 0, 10, 10};
  const struct {
    MivoBox cut;
    MivoBox rest;
  } cases[] = {
      {{0, 0, 10, 10}, {}},               // all of it
      {{-5, -5, 20, 20}, {}},             // more than all
      {{20, 20, 30, 30}, {0, 0, 10, 10}},  // none of it
      {{0, 0, 10, 4}, {0, 4, 10, 10}},     // the top rows
      {{-3, 6, 12, 12}, {0, 0, 10, 6}},    // the bottom rows
      {{0, -1, 3, 11}, {3, 0, 10, 10}},    // the left columns
      {{7, 0, 10, 10}, {0, 0, 7, 10}},     // the right columns
      {{0, 3, 10, 6}, {0, 0, 10, 10}},     // a band in the middle
      {{0, 0, 5, 5}, {0, 0, 10, 10}},      // a corner
      {{2, 2, 4, 4}, {0, 0, 10, 10}},      // a hole
  };
  for (const auto& c : cases) {
    const MivoBox rest = a.Without(c.cut);
    SCOPED_TRACE(testing::Message() << c.cut.left << "," << c.cut.top << ","
                                    << c.cut.right << "," << c.cut.bottom);
    EXPECT_EQ(c.rest.Empty(), rest.Empty());
    if (!c.rest.Empty()) {
      EXPECT_EQ(c.rest.left, rest.left);
      EXPECT_EQ(c.rest.top, rest.top);
      EXPECT_EQ(c.rest.right, rest.right);
      EXPECT_EQ(c.rest.bottom, rest.bottom);
    }
  }
}

}  // namespace
