#include "whiteboard/view/mivo_room_delay.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

int64_t Ms(int64_t ms) { return ms * 1000000; }

constexpr int64_t kWindow = MivoRoomDelay::kWindowMs;
constexpr int64_t kUnknown = MivoRoomDelay::kUnknown;

// A sample: sent at `sent_ms`, its answer handed over at `handed_ms`.
struct SampleAt {
  int64_t sent_ms;
  int64_t handed_ms;
};

// A look at `now_ms` (the window before it), expecting `longest_ms`
// (kUnknown: nothing known).
struct LookAt {
  int64_t now_ms;
  int64_t longest_ms;
};

struct DelayCase {
  const char* name;
  std::vector<SampleAt> samples;
  std::vector<LookAt> looks;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class MivoRoomDelayTable : public ::testing::TestWithParam<DelayCase> {};

// The fake clock is the times handed in: the samples up to a look come
// first.
TEST_P(MivoRoomDelayTable, FollowsTheRoomBothWays) {
  const DelayCase& c = GetParam();
  MivoRoomDelay delay;
  size_t next = 0;
  for (const LookAt& look : c.looks) {
    while (next < c.samples.size() && c.samples[next].handed_ms <= look.now_ms) {
      delay.Sample(Ms(c.samples[next].sent_ms), Ms(c.samples[next].handed_ms));
      ++next;
    }
    const int64_t expected =
        look.longest_ms == kUnknown ? kUnknown : Ms(look.longest_ms);
    EXPECT_EQ(expected, delay.Longest(Ms(look.now_ms)))
        << "at " << look.now_ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    MivoRoomDelay, MivoRoomDelayTable,
    ::testing::Values(
        // Control: a near room, steady.
        DelayCase{"SteadyNearRoom",
                  {{1000, 1030}, {1500, 1530}, {2000, 2030}},
                  {{1030, 30}, {2030, 30}, {2030 + kWindow, 30}}},
        DelayCase{"NothingSampledIsUnknown", {}, {{0, kUnknown}, {5000, kUnknown}}},
        // A slow spell counts for the window after its word, then no more:
        // the room is as near as it is since.
        DelayCase{"ASlowSpellPasses",
                  {{1000, 3500}, {4000, 4030}, {5000, 5030}},
                  {{3500, 2500},
                   {4030, 2500},
                   {3500 + kWindow, 2500},
                   {3500 + kWindow + 1, 30},
                   {5030 + kWindow + 1, kUnknown}}},
        // A room that grew slower counts at once.
        DelayCase{"ARoomGrowingSlowerCountsAtOnce",
                  {{1000, 1030}, {2000, 3500}},
                  {{1030, 30}, {3500, 1500}}},
        // Samples close together share a slot: the longest of them stays.
        DelayCase{"AFloodOfSamplesKeepsItsLongest",
                  {{1000, 1200}, {1150, 1210}, {1190, 1220}, {1200, 1250}},
                  {{1250, 200}, {1200 + kWindow, 200}}}),
    [](const ::testing::TestParamInfo<DelayCase>& info) {
      return std::string(info.param.name);
    });

// What has waited since long ago asks for the room's delay since before it
// began.
TEST(MivoRoomDelay, LongestSinceReachesBackBeyondTheWindow) {
  MivoRoomDelay delay;
  delay.Sample(Ms(1000), Ms(5000));  // a 4 s room
  delay.Sample(Ms(5100), Ms(5200));
  EXPECT_EQ(Ms(100), delay.Longest(Ms(5000 + kWindow + 100)));
  EXPECT_EQ(Ms(4000), delay.LongestSince(Ms(4900)));
  EXPECT_EQ(Ms(100), delay.LongestSince(Ms(5100)));
  EXPECT_EQ(kUnknown, delay.LongestSince(Ms(5201)));
  delay.Reset();
  EXPECT_EQ(kUnknown, delay.LongestSince(0));
}

// The word being applied tells when the room handed it over; outside one,
// the caller's own time.
TEST(MivoRoomDelay, HandingTellsWhenTheWordWasHandedOver) {
  MivoRoomDelay delay;
  EXPECT_EQ(Ms(7), delay.HandedNs(Ms(7)));
  {
    MivoRoomDelay::Handing word(delay, Ms(3));
    EXPECT_EQ(Ms(3), delay.HandedNs(Ms(7)));
  }
  EXPECT_EQ(Ms(7), delay.HandedNs(Ms(7)));
}

// A large selection's echoes all come within one slot's time: each costs
// a compare, and the look after them one slot.
TEST(MivoRoomDelay, AFloodOfTwentyThousandEchoesTakesOneSlot) {
  MivoRoomDelay delay;
  for (int i = 0; i < 20000; ++i) {
    delay.Sample(Ms(1000), Ms(1000) + i * 1000 + (i == 777 ? Ms(40) : 0));
  }
  EXPECT_EQ(Ms(40) + 777 * 1000, delay.Longest(Ms(1100)));
}

}  // namespace
