/*
 * Runs the list through inserts, erases and unlinks, comparing its contents with plain vectors
 * after the changes. Reading it both from the head and from the tail shows that the next and prev
 * links agree. The last test mixes caller-made nodes with list-owned ones to check who frees what.
 */
#include "xplatform/common/mivolist.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<int> values(const mivo::list<int>& l) {
  std::vector<int> out;
  for (auto* n = l.begin(); n != l.end(); n = n->next()) out.push_back(n->value);
  return out;
}

std::vector<int> values_backwards(const mivo::list<int>& l) {
  std::vector<int> out;
  for (auto* n = l.last(); n; n = n->prev()) out.push_back(n->value);
  return out;
}

TEST(ListTest, InsertLinksBeforePositionOrAtTheEnd) {
  mivo::list<int> l;
  // The four inserts cover the cases of linking in turn: into an empty list, before the head, in
  // the middle and after the tail.
  auto* three = l.insert(l.end(), 3);
  l.insert(l.begin(), 1);
  l.insert(three, 2);
  l.insert(l.end(), 4);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), values(l));
  EXPECT_EQ((std::vector<int>{4, 3, 2, 1}), values_backwards(l));
  EXPECT_EQ(4u, l.size());
  EXPECT_EQ(1, l.front());
  EXPECT_EQ(4, l.last()->value);
}

TEST(ListTest, EraseReturnsFollowingPosition) {
  mivo::list<int> l;
  for (int i = 1; i <= 4; ++i) l.push_back(i);
  auto* second = l.begin()->next();
  auto* after = l.erase(second);
  ASSERT_NE(nullptr, after);
  EXPECT_EQ(3, after->value);
  // Erasing the tail leaves no following node, so the result is null, which is what end() returns.
  EXPECT_EQ(l.end(), l.erase(l.last()));
  EXPECT_EQ((std::vector<int>{1, 3}), values(l));
  EXPECT_EQ((std::vector<int>{3, 1}), values_backwards(l));
  // Removing the last two nodes must reset head and tail as well as the count.
  l.erase(l.begin());
  l.erase(l.begin());
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(nullptr, l.begin());
  EXPECT_EQ(nullptr, l.last());
}

TEST(ListTest, PopFront) {
  mivo::list<int> l;
  l.pop_front();  // nothing to do
  l.push_back(1);
  l.push_back(2);
  l.pop_front();
  EXPECT_EQ((std::vector<int>{2}), values(l));
}

TEST(ListTest, CallerNodesAreLinkedButNeverFreed) {
  typedef mivo::list<int>::node Node;
  // The caller owns these; a list that freed one would be caught by the
  // double free when they go.
  std::unique_ptr<Node> a(new Node(1)), b(new Node(2)), c(new Node(3));
  {
    mivo::list<int> l;
    l.push_back(a.get());
    l.push_back(b.get());
    l.push_back(c.get());
    l.insert(c.get(), 5);  // an owned node among caller nodes
    l.unlink(b.get());
    EXPECT_EQ((std::vector<int>{1, 5, 3}), values(l));
    EXPECT_EQ(nullptr, b->next());
    // The result is the node after `a`, the owned 5; `a` itself stays alive for its unique_ptr.
    EXPECT_EQ(5, l.erase(a.get())->value);  // unlinked only
    EXPECT_EQ((std::vector<int>{5, 3}), values(l));
    // The destructor frees the owned node only.
  }
  // `c` was still linked when the list went away: its value survives and its links were reset.
  EXPECT_EQ(3, c->value);
  EXPECT_EQ(nullptr, c->prev());
}

}  // namespace
