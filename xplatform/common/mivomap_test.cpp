/*
 * Exercises the ordered map and set templates through their public calls: insertion, replacement,
 * erasure, ordering, bounds, copying and nodes supplied by the caller. Several tests fill a
 * container and compare its in-order key list with an expected vector. The two larger ones use a
 * subclass that recomputes the red-black rules from the root, so a rebalancing mistake shows up
 * even while the key order is still right.
 */
#include "xplatform/common/mivomap.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "xplatform/common/mivostream.h"

namespace {

// Follows next() from begin() to end(), so the result also shows the iteration order. Maps and
// sets both work because their nodes each have a `key`.
template <typename Tree>
std::vector<u32> keys(const Tree& t) {
  std::vector<u32> out;
  for (auto* n = t.begin(); n != t.end(); n = t.next(n)) out.push_back(n->key);
  return out;
}

// Exposes the root so the red-black rules can be checked after each change.
class CheckedMap : public mivo::map<u32, u32> {
 public:
  // Black height of the tree, or -1 when a rule is broken.
  int black_height() const {
    // The root must be black and have no parent. An empty tree goes on to check() and yields 1, so
    // a valid tree gives a positive number.
    if (root_ && (root_->red || root_->parent)) return -1;
    return check(root_);
  }

 private:
  static int check(const mivo::rbtree::link* n) {
    // A missing child counts as one black level, so a single black node has height 2.
    if (!n) return 1;
    for (const mivo::rbtree::link* child : {n->left, n->right}) {
      if (child && (child->parent != n || (n->red && child->red))) return -1;
    }
    int left = check(n->left);
    int right = check(n->right);
    // One test catches a failure on either side: a broken right half returns -1, which differs
    // from any valid left height.
    if (left < 0 || left != right) return -1;
    return left + (n->red ? 0 : 1);
  }
};

TEST(MapTest, DuplicateInsertKeepsValueSetReplacesIndexCreatesZero) {
  mivo::map<u32, u32> m;
  EXPECT_TRUE(m.insert(5, 50));
  EXPECT_FALSE(m.insert(5, 51));
  EXPECT_EQ(50u, m.find(5)->value);
  m.set(5, 52);
  EXPECT_EQ(52u, m.find(5)->value);
  m.set(6, 60);
  EXPECT_EQ(60u, m.find(6)->value);
  EXPECT_EQ(nullptr, m.find(7));
  // The failed find(7) has to come first, because indexing creates the entry. Keys 5, 6 and 7 then
  // make the size 3.
  EXPECT_EQ(0u, m[7]);
  EXPECT_EQ(3u, m.size());
  m[7] += 2;
  EXPECT_EQ(2u, m.find(7)->value);

  auto present = m.insert_pair(5, 0);
  EXPECT_FALSE(present.second);
  // The node of the present key comes back with the 52 from set(), not the 0 passed in.
  EXPECT_EQ(52u, present.first->value);
  auto added = m.insert_pair(8, 80);
  EXPECT_TRUE(added.second);
  EXPECT_EQ(8u, added.first->key);
}

TEST(MapTest, ProxyWritesThroughSetAndReadsPresentKey) {
  mivo::map<u32, u32> m;
  m.at(3) = 30;
  m.at(3) = 31;
  u32 read = m.at(3);
  EXPECT_EQ(31u, read);
  EXPECT_EQ(1u, m.size());
}

TEST(MapTest, ErasingLowerHalfLeavesUpperHalfInOrder) {
  const u32 n = 500;
  CheckedMap m;
  // Ascending keys would turn an unbalanced tree into a list, and erasing only the lowest ones
  // keeps shrinking one side, so both loops depend on rebalancing.
  for (u32 k = 1; k <= 2 * n; ++k) ASSERT_TRUE(m.insert(k, k * 10));
  for (u32 k = 1; k <= n; ++k) ASSERT_TRUE(m.erase(k));
  EXPECT_FALSE(m.erase(1));
  std::vector<u32> expected;
  for (u32 k = n + 1; k <= 2 * n; ++k) expected.push_back(k);
  EXPECT_EQ(expected, keys(m));
  EXPECT_EQ(n, m.size());
  EXPECT_GT(m.black_height(), 0);
}

TEST(MapTest, RandomChangesKeepOrderAndBalance) {
  // The fixed seed repeats the same sequence on each run, so a failing step number can be
  // reproduced.
  std::mt19937 rng(42);
  CheckedMap m;
  std::set<u32> model;
  for (int step = 0; step < 4000; ++step) {
    // With 300 possible keys over 4000 steps, duplicate inserts and erasures of present keys come
    // up often.
    u32 k = rng() % 300;
    if (rng() % 3 == 0) {
      ASSERT_EQ(model.erase(k) == 1, m.erase(k));
    } else {
      ASSERT_EQ(model.insert(k).second, m.insert(k, k));
    }
    ASSERT_GT(m.black_height(), 0) << "after step " << step;
  }
  EXPECT_EQ(std::vector<u32>(model.begin(), model.end()), keys(m));
}

TEST(MapTest, UnsignedKeysSortUnsigned) {
  mivo::map<u32, u32> m;
  // Read as a signed number this key would be negative and sort before 0.
  m.insert(0x80000000u, 1);
  m.insert(0x7FFFFFFFu, 2);
  m.insert(0, 3);
  EXPECT_EQ((std::vector<u32>{0, 0x7FFFFFFFu, 0x80000000u}), keys(m));
}

TEST(MapTest, BoundsFindFirstNotLessAndFirstGreater) {
  mivo::map<u32, u32> m;
  for (u32 k : {10u, 20u, 30u}) m.insert(k, k);
  EXPECT_EQ(20u, m.lower_bound(20)->key);
  EXPECT_EQ(30u, m.upper_bound(20)->key);
  EXPECT_EQ(20u, m.lower_bound(11)->key);
  EXPECT_EQ(10u, m.lower_bound(0)->key);
  EXPECT_EQ(m.end(), m.lower_bound(31));
  EXPECT_EQ(m.end(), m.upper_bound(30));
}

TEST(MapTest, CopyAndAssignReplaceTheTarget) {
  mivo::map<u32, u32> a;
  for (u32 k = 0; k < 20; ++k) a.insert(k, k + 100);
  mivo::map<u32, u32> b(a);
  mivo::map<u32, u32> c;
  c.insert(999, 1);
  c = a;
  // Clearing the source after both copies shows that they hold their own nodes. The assignment
  // must also have dropped key 999.
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(20u, b.size());
  EXPECT_EQ(keys(b), keys(c));
  EXPECT_EQ(119u, c.find(19)->value);
  EXPECT_EQ(nullptr, c.find(999));
}

TEST(MapTest, TextKeysSortByUnsignedBytesWithBufferlessFirst) {
  mivo::map<mivo::strutf8, u32> m;
  m.insert(mivo::strutf8("b"), 1);
  m.insert(mivo::strutf8("\xC3\xA9"), 2);  // high bytes sort after ASCII
  m.insert(mivo::strutf8("a"), 3);
  m.insert(mivo::strutf8("ab"), 4);
  m.insert(mivo::strutf8(), 5);
  // A separate string object with equal bytes is refused, so keys compare by content.
  EXPECT_FALSE(m.insert(mivo::strutf8("ab"), 6));
  std::vector<std::string> order;
  for (auto* n = m.begin(); n; n = m.next(n)) order.push_back(n->key.c_str());
  EXPECT_EQ((std::vector<std::string>{"", "a", "ab", "b", "\xC3\xA9"}), order);
  EXPECT_EQ(nullptr, m.begin()->key.data());
  EXPECT_EQ(4u, m.find(mivo::strutf8("ab"))->value);
}

TEST(SetTest, InsertFindEraseAndCopy) {
  mivo::set<u32> s;
  EXPECT_TRUE(s.insert(3));
  EXPECT_TRUE(s.insert(1));
  EXPECT_FALSE(s.insert(3));
  EXPECT_TRUE(s.contains(1));
  EXPECT_FALSE(s.contains(2));
  mivo::set<u32> copy(s);
  EXPECT_TRUE(s.erase(1));
  EXPECT_FALSE(s.erase(1));
  EXPECT_EQ((std::vector<u32>{3}), keys(s));
  EXPECT_EQ((std::vector<u32>{1, 3}), keys(copy));
}

TEST(SetTest, CallerNodesArePlacedButNotFreed) {
  // The nodes are declared outside the inner scope so that they outlive the set, and they are on
  // the stack, so the set must not free them.
  mivo::set_node<u32> a(2), b(1), dup(2);
  {
    mivo::set<u32> s;
    EXPECT_TRUE(s.insert_node(&a));
    EXPECT_TRUE(s.insert_node(&b));
    EXPECT_FALSE(s.insert_node(&dup));
    // This node is allocated by the set itself, so both kinds of node share one tree.
    s.insert(3);
    EXPECT_EQ((std::vector<u32>{1, 2, 3}), keys(s));
    EXPECT_TRUE(s.erase(1));  // unlinked, not freed
  }
  // `a` was still linked when the set was destroyed, while `b` had already been erased. Both must
  // remain readable.
  EXPECT_EQ(2u, a.key);
  EXPECT_EQ(1u, b.key);
}

}  // namespace
