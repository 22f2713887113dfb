// What a look of the bound for lost changes costs while the user drags a
// large selection: every item moved has its changes on their way and is
// held by the gesture. The steps taken telling held items apart, per item,
// stay what they are for a small selection, so that a look costs in
// proportion to the items; and no held item's changes end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "whiteboard/view/mivo_own_changes.h"

namespace {

using Gdiplus::PointF;

int64_t g_now_ns = 0;
int64_t FakeNow() { return g_now_ns; }
constexpr int64_t kMs = 1000000;

// The items of a small selection: the cost per item the others are held to.
constexpr size_t kSmallSelection = 200;
// How much more a larger selection may cost per item than the small one.
constexpr double kMostPerItemGrowth = 2.0;

// Steps per item of one look of the bound with `count` items moved, all
// held by the drag (in an order of their own, as the selection lists
// them); `*ended` whether any record ended.
double StepsPerItemHeld(size_t count, bool* ended) {
  g_now_ns = 1000 * kMs;
  MivoOwnChanges changes;
  changes.UseClock(&FakeNow);
  std::vector<uint64_t> held;
  for (uint64_t id = 1; id <= count; ++id) {
    changes.Moved(id, PointF(static_cast<float>(id), 10));
    held.push_back(id);
  }
  std::shuffle(held.begin(), held.end(), std::mt19937(7));
  g_now_ns += (MivoOwnChanges::kLostFloorMs + 100) * kMs;
  const uint64_t before = changes.HeldLookupSteps();
  changes.EndLost(ended, held);
  return static_cast<double>(changes.HeldLookupSteps() - before) /
         static_cast<double>(count);
}

struct BigCase {
  const char* name;
  size_t items;
};

void PrintTo(const BigCase& c, std::ostream* os) { *os << c.name; }

class OwnChangesBigSelectionTest : public ::testing::TestWithParam<BigCase> {};

TEST_P(OwnChangesBigSelectionTest, ALookCostsInProportionToTheItems) {
  bool small_ended = false;
  const double small = StepsPerItemHeld(kSmallSelection, &small_ended);
  bool ended = false;
  const double per_item = StepsPerItemHeld(GetParam().items, &ended);
  RecordProperty("steps_per_item", std::to_string(per_item));
  RecordProperty("steps_per_item_small", std::to_string(small));
  EXPECT_FALSE(small_ended);
  EXPECT_FALSE(ended) << "a held item's changes ended";
  EXPECT_GT(per_item, 0.0) << "no step counted";
  EXPECT_LE(per_item, small * kMostPerItemGrowth)
      << per_item << " steps per item with " << GetParam().items
      << " items held, " << small << " with " << kSmallSelection;
}

INSTANTIATE_TEST_SUITE_P(
    ItemsHeld, OwnChangesBigSelectionTest,
    ::testing::Values(BigCase{"Items200", kSmallSelection},
                      BigCase{"Items2000", 2000}, BigCase{"Items8000", 8000},
                      BigCase{"Items20000", 20000}),
    [](const ::testing::TestParamInfo<BigCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
