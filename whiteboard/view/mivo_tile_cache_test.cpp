#include "whiteboard/view/mivo_tile_cache.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The tile of a coordinate rounds down, on both sides of 0 and at the ends
// of the range.
TEST(MivoTileCache, TileOfRoundsDownForEveryCoordinate) {
  const struct {
    int64_t v;
    int64_t tile;
  } cases[] = {
      {0, 0}, {255, 0}, {256, 1}, {-1, -1}, {-256, -1}, {-257, -2},
      {INT64_MAX, INT64_MAX / 256},
      {INT64_MIN, INT64_MIN / 256},
      {INT64_MIN + 1, INT64_MIN / 256},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tile, MivoTileCache::TileOf(c.v)) << c.v;
  }
}

// A tile's dirty part and the part of it in view: the part painted holds
// what is in view, leaves a rest that is one box (so that nothing painted
// stays dirty and is painted again), and is no larger than it must be.
TEST(MivoTileCache, PartToPaintIsTheViewsPartGrownOnlyAsFarAsTheRestNeeds) {
  const MivoBox dirty{0, 0, 256, 256};
  const struct {
    const char* name;
    MivoBox visible;
    MivoBox painted;
  } cases[] = {
      {"all in view", {-10, -10, 300, 300}, {0, 0, 256, 256}},
      {"out of view", {300, 0, 400, 256}, {}},
      {"the view ends across it", {0, 100, 256, 400}, {0, 100, 256, 256}},
      {"a narrow corner grows to the full height",
       {200, 30, 400, 400}, {200, 0, 256, 256}},
      {"a flat corner grows to the full width",
       {-50, 220, 40, 400}, {0, 220, 256, 256}},
      {"a corner at the top left", {-100, -100, 30, 200}, {0, 0, 30, 256}},
      {"the view ends inside on three sides: the full width",
       {100, 100, 150, 300}, {0, 100, 256, 256}},
      {"a hole: all of it", {100, 100, 150, 150}, {0, 0, 256, 256}},
  };
  auto same = [](const MivoBox& a, const MivoBox& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right &&
           a.bottom == b.bottom;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MivoBox painted = MivoTileCache::PartToPaint(dirty, c.visible);
    EXPECT_TRUE(same(c.painted, painted))
        << painted.left << "," << painted.top << " " << painted.right << ","
        << painted.bottom;
    if (painted.Empty()) continue;
    EXPECT_FALSE(dirty.Without(painted).Touches(painted));
    const MivoBox in_view = dirty.Intersect(c.visible);
    EXPECT_TRUE(same(in_view, painted.Intersect(in_view)));
  }
}

}  // namespace
