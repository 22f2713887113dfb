#include "xplatform/common/mivotaskring.h"

#include <gtest/gtest.h>

#include <vector>

#include "xplatform/common/mivorefcount.h"

namespace {

int Nothing(void*, CRefCount*) { return 0; }

// Pushes calls with the given ids, each guarded by `owner`.
void PushIds(TaskRing* ring, CRefCount* owner, const std::vector<u32>& ids) {
  for (u32 id : ids) {
    TaskNode node;
    node.call = tagCallTask(owner, nullptr, &Nothing, nullptr, nullptr);
    node.id = id;
    ring->Push(&node);
  }
}

std::vector<u32> PopAll(TaskRing* ring) {
  std::vector<u32> ids;
  TaskNode node;
  while (ring->Pop(&node)) ids.push_back(node.id);
  return ids;
}

// Ids in the order they were handed out (increasing, across the wrap), and
// out of that order: lookups, cancels and pops agree in both.
TEST(TaskRingTest, FindsCancelsAndPopsByIdInAnyIdOrder) {
  struct Case {
    const char* name;
    std::vector<u32> ids;
  };
  std::vector<u32> many;
  for (u32 i = 0; i < 100; ++i) many.push_back(0xFFFFFFC0u + i * 3 + (i > 21));
  const Case cases[] = {
      {"in order", {1, 2, 3, 5, 8, 13}},
      {"across the wrap", {0xFFFFFFFEu, 0xFFFFFFFFu, 1, 2}},
      {"out of order", {7, 3, 9, 1}},
      {"grown past the first capacity", many},
  };
  CRefCountSafe* owner = new CRefCountSafe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskRing ring;
    PushIds(&ring, owner, c.ids);
    EXPECT_EQ(c.ids.size(), ring.live());
    for (u32 id : c.ids) EXPECT_TRUE(ring.Contains(id)) << id;
    EXPECT_FALSE(ring.Contains(4));
    EXPECT_FALSE(ring.Contains(0xFFFFFFFDu));

    // Cancel the second and the last: both leave, the rest keep their order.
    std::vector<u32> expected = c.ids;
    const u32 second = expected[1];
    const u32 last = expected.back();
    expected.erase(expected.begin() + 1);
    expected.pop_back();
    tagCallTask taken;
    EXPECT_TRUE(ring.Cancel(second, &taken));
    EXPECT_EQ(owner, taken.owner);
    EXPECT_TRUE(ring.Cancel(last, &taken));
    EXPECT_FALSE(ring.Cancel(second, &taken));  // already gone
    EXPECT_FALSE(ring.Contains(second));
    EXPECT_EQ(expected.size(), ring.live());
    EXPECT_EQ(expected, PopAll(&ring));
    EXPECT_TRUE(ring.empty());
  }
  // Every reference the rings took has been given back.
  EXPECT_TRUE(owner->Release());
}

TEST(TaskRingTest, CancelOfTheHeadLetsTheNextCallRunFirst) {
  CRefCountSafe* owner = new CRefCountSafe;
  {
    TaskRing ring;
    PushIds(&ring, owner, {10, 11, 12});
    tagCallTask taken;
    ASSERT_TRUE(ring.Cancel(10, &taken));
    ASSERT_TRUE(ring.Cancel(11, &taken));
    PushIds(&ring, owner, {13});
    EXPECT_EQ((std::vector<u32>{12, 13}), PopAll(&ring));
    // A call left queued is released with the ring.
    PushIds(&ring, owner, {14});
  }
  EXPECT_TRUE(owner->Release());
}

}  // namespace
