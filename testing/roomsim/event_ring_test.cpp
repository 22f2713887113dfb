// The delivery queue's ring: first in, first out across growth and
// wrap-around, and what it drops is released.
#include "testing/roomsim/event_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Entry = std::unique_ptr<int>;

std::vector<int> PopAll(roomsim::EventRing<Entry>* ring) {
  std::vector<int> out;
  while (!ring->empty()) out.push_back(*ring->PopFront());
  return out;
}

// Pushes `pushes` entries numbered on, then pops `pops`, which must come
// out in the order they went in.
struct Step {
  int pushes;
  int pops;
};

TEST(RoomsimEventRingTest, KeepsOrderAcrossGrowthAndWrapAround) {
  // Partial pops leave the head mid-ring, so later pushes wrap and growth
  // copies a wrapped ring.
  const Step steps[] = {{10, 7}, {12, 5}, {40, 30}, {100, 1}, {3, 60}};
  roomsim::EventRing<Entry> ring;
  int next = 0, expected = 0;
  for (const Step& step : steps) {
    if (step.pushes > 20) ring.Reserve(static_cast<size_t>(step.pushes));
    for (int i = 0; i < step.pushes; ++i) {
      ring.PushBack(std::make_unique<int>(next++));
    }
    for (int i = 0; i < step.pops; ++i) {
      ASSERT_FALSE(ring.empty());
      EXPECT_EQ(expected++, *ring.PopFront());
    }
    EXPECT_EQ(static_cast<size_t>(next - expected), ring.size());
  }
  std::vector<int> rest = PopAll(&ring);
  ASSERT_EQ(static_cast<size_t>(next - expected), rest.size());
  for (int value : rest) EXPECT_EQ(expected++, value);
}

TEST(RoomsimEventRingTest, MoveAllToAppendsInOrderAndClearReleases) {
  roomsim::EventRing<Entry> queue, held;
  for (int i = 0; i < 3; ++i) queue.PushBack(std::make_unique<int>(i));
  for (int i = 3; i < 40; ++i) held.PushBack(std::make_unique<int>(i));
  held.MoveAllTo(&queue);
  EXPECT_TRUE(held.empty());
  std::vector<int> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(i);
  EXPECT_EQ(expected, PopAll(&queue));

  auto watched = std::make_shared<int>(0);
  roomsim::EventRing<std::shared_ptr<int>> ring;
  for (int i = 0; i < 20; ++i) ring.PushBack(watched);
  ring.PopFront();
  EXPECT_EQ(20, watched.use_count());  // a popped slot holds nothing
  ring.Clear();
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(1, watched.use_count());
  ring.PushBack(watched);
  EXPECT_EQ(1u, ring.size());
}

}  // namespace
