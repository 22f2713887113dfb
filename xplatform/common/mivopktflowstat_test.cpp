/*
 * Feeds short runs of sequence numbers to a PktFlowStat and compares its public fields and gap
 * ranges with values worked out by hand. GapsOf flattens the map into start and end pairs, so one
 * comparison covers both the ranges and their order. Expected gaps are relative to the base, not
 * raw sequence numbers.
 */
#include "xplatform/common/mivopktflowstat.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "testing/mivolog_capture.h"

namespace {

using mivo_testing::LogCapture;
using Gaps = std::vector<std::pair<u32, u32>>;

Gaps GapsOf(const PktFlowStat& stat) {
  Gaps out;
  for (mivo::map<u32, u32>::position p = stat.gaps.begin();
       p != stat.gaps.end(); p = stat.gaps.next(p)) {
    out.emplace_back(p->key, p->value);
  }
  return out;
}

TEST(PktFlowStat, LatePacketsFillTheirGaps) {
  PktFlowStat stat;
  // The first number, 10, sets base 9, so 14 is relative 5 and the skipped 12 and 13 are [3, 5).
  for (u32 seq : {10u, 11u, 14u}) stat.Input(seq);
  EXPECT_EQ(9u, stat.base);
  EXPECT_EQ((Gaps{{3, 5}}), GapsOf(stat));
  stat.Input(12);
  EXPECT_EQ((Gaps{{4, 5}}), GapsOf(stat));
  stat.Input(13);
  EXPECT_TRUE(GapsOf(stat).empty());
  EXPECT_EQ(5u, stat.received);
  EXPECT_EQ(5u, stat.last);
}

TEST(PktFlowStat, HoleInTheMiddleSplitsTheRangeAndDuplicatesCountNothing) {
  PktFlowStat stat;
  stat.Input(1);   // base 0
  stat.Input(10);  // gap [2, 10)
  stat.Input(5);
  EXPECT_EQ((Gaps{{2, 5}, {6, 10}}), GapsOf(stat));
  // The last number of [6, 10) only shortens that range; no tail is inserted.
  stat.Input(9);
  EXPECT_EQ((Gaps{{2, 5}, {6, 9}}), GapsOf(stat));
  const u32 received = stat.received;
  stat.Input(5);  // duplicate inside the old hole
  stat.Input(1);  // duplicate below every range
  EXPECT_EQ(received, stat.received);
  stat.Input(10);  // a repeat of the last number counts again
  EXPECT_EQ(received + 1, stat.received);
}

TEST(PktFlowStat, FarJumpResetsWithAReportAndStragglersAreIgnored) {
  LogCapture capture;
  PktFlowStat stat;
  stat.Input(10);
  stat.Input(13);  // gap [2, 4)
  // 3000 - 9 = 2991 is beyond 2000, so the old period (2 received, last 4, 1 gap) is reported and
  // 3000 becomes relative 1.
  stat.Input(3000);
  EXPECT_TRUE(capture.has_report("PktFlowStat",
                                 "Reset PkgSeq(3000), delta(1), base(2999) "
                                 "(2|4|1)"));
  EXPECT_EQ(2999u, stat.base);
  EXPECT_EQ(1u, stat.last);
  EXPECT_EQ(1u, stat.received);
  EXPECT_TRUE(GapsOf(stat).empty());

  PktFlowStat late;
  late.Input(101);  // base 100
  // 5 - 100 wraps to 95 below zero, inside the straggler range.
  late.Input(5);
  late.Input(1);  // 99 before the base: also ignored
  EXPECT_EQ(1u, late.received);
  EXPECT_EQ(100u, late.base);
  // The reset publishes the old count, which shows that neither straggler was counted.
  late.Input(50000);
  EXPECT_EQ(49999u, late.base);
  EXPECT_EQ(1u, late.snapshot_received);
}

TEST(PktFlowStat, SnapshotStartsANewPeriodAfterTheLastNumber) {
  PktFlowStat stat;
  for (u32 seq : {1u, 2u, 5u}) stat.Input(seq);
  stat.Snapshot();
  EXPECT_EQ(1u, stat.snapshot_gaps);
  EXPECT_EQ(3u, stat.snapshot_received);
  EXPECT_EQ(5u, stat.snapshot_last);
  EXPECT_EQ(5u, stat.base);
  stat.Input(6);
  EXPECT_EQ(1u, stat.last);
  EXPECT_TRUE(GapsOf(stat).empty());
  // Without this, 100 would be relative 95 to base 5 and open the gap [2, 95).
  stat.Restart();
  stat.Input(100);
  EXPECT_EQ(99u, stat.base);
}

}  // namespace
