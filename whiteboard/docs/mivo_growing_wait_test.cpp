/*
 * Checks the computed waits against tables of worked cases, once through the overload that doubles
 * and once through a policy with its own factor.
 */
#include "whiteboard/docs/mivo_growing_wait.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

// Seven failures are six doublings, 250 x 64 = 16000, which lands exactly on the longest wait. The
// row with 70 failures reaches 2^62, which is above half of INT64_MAX, so the next step gives the
// longest instead of overflowing.
TEST(GrowingWaitTest, DoublesFromTheFirstUpToTheLongest) {
  const struct {
    int failures;
    int64_t first;
    int64_t longest;
    int64_t wait;
  } cases[] = {
      {0, 250, 16000, 250},      {1, 250, 16000, 250},
      {2, 250, 16000, 500},      {3, 250, 16000, 1000},
      {7, 250, 16000, 16000},    {8, 250, 16000, 16000},
      {INT_MAX, 250, 16000, 16000},
      {3, 1000, 30000, 4000},    {5, 1000, 30000, 16000},
      {6, 1000, 30000, 30000},   {2, 40000, 30000, 30000},
      {70, 1, INT64_MAX, INT64_MAX},
      {3, 0, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failures << " failures, " << c.first
                                    << " .. " << c.longest);
    EXPECT_EQ(c.wait, MivoGrowingWaitMs(c.failures, c.first, c.longest));
  }
}

// From 2700 the next step would be 8100; as 2700 is above 5000 / 3, the result is 5000.
TEST(GrowingWaitTest, GrowsByThePolicysFactor) {
  const struct {
    int failures;
    int factor;
    int64_t wait;
  } cases[] = {
      {1, 3, 100},  {2, 3, 300},     {3, 3, 900},  {4, 3, 2700},
      {5, 3, 5000}, {INT_MAX, 3, 5000},
      // A factor below 2 keeps the first wait.
      {4, 1, 100},  {4, 0, 100},     {INT_MAX, -5, 100},
  };
  for (const auto& c : cases) {
    // Names the row in a failure's output, as all rows share one expectation.
    SCOPED_TRACE(testing::Message() << c.failures << " failures, factor "
                                    << c.factor);
    MivoGrowingWaitPolicy policy;
    policy.first_wait_ms = 100;
    policy.factor = c.factor;
    policy.longest_wait_ms = 5000;
    EXPECT_EQ(c.wait, MivoGrowingWaitMs(c.failures, policy));
  }
}

}  // namespace
