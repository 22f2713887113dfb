/*
 * Checks the range and spread of the random numbers, the id block and the serial counter. Their
 * state is process-wide, so the tests assert bounds and differences, not exact values.
 */
#include "xplatform/common/mivorandom.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

namespace {

TEST(RandomTest, ValuesStayInRangeAndVary) {
  std::set<int> seen;
  for (int i = 0; i < 1000; ++i) {
    int v = mivo_rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
    seen.insert(v);
  }
  // Leaves room for repeats among 1000 draws from 32768 values.
  EXPECT_GT(seen.size(), 900u);
}

TEST(RandomTest, RandomIdHoldsFourValues) {
  int* id = mivo_random_id();
  ASSERT_NE(nullptr, id);
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(id[i], 0);
    EXPECT_LE(id[i], 32767);
  }
  free(id);
}

TEST(RandomTest, SerialCountsUp) {
  u64 first = mivo_next_serial();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(first + 1, mivo_next_serial());
}

}  // namespace
