/*
 * Checks mivo::sorted_array with gtest, on struct elements ordered by a key member and on plain
 * u32 values. The tests that hold an array fill it through insert, then compare returned element
 * pointers, size and stored order, with end() standing for a refusal or a missing key. The static
 * search is tested directly on a raw array.
 */
#include "xplatform/common/mivosortedarray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Socket {
  int64 key;
  int events;
};

struct KeySlot {
  u32 key;
  u32 slot;
};

template <typename T, int N>
std::vector<int64> keys(mivo::sorted_array<T, N>& a) {
  std::vector<int64> out;
  // Reads in storage order without sorting, so comparing the result with an ascending list also
  // proves the order. Widening to int64 keeps u32 keys from 0x80000000 up positive.
  for (T* e = a.begin(); e != a.end(); ++e) out.push_back(e->key);
  return out;
}

TEST(SortedArrayTest, FullArrayRefusesAndKeepsEntries) {
  mivo::sorted_array<Socket, 64> a;
  EXPECT_EQ(64, a.capacity());
  // Keys arrive as 640, 630, down to 10, so each one belongs before all entries already stored.
  for (int64 k = 64; k >= 1; --k) {
    Socket* s = a.insert(Socket{k * 10, static_cast<int>(k)});
    ASSERT_NE(a.end(), s);
    EXPECT_EQ(k * 10, s->key);
  }
  EXPECT_EQ(64, a.size());
  EXPECT_EQ(a.end(), a.insert(Socket{5, 0}));
  EXPECT_EQ(a.end(), a.insert(int64{1000}));
  EXPECT_EQ(64, a.size());
  // A present key is still answered while full.
  Socket* present = a.insert(int64{320});
  ASSERT_NE(a.end(), present);
  EXPECT_EQ(32, present->events);
  std::vector<int64> expected;
  for (int64 k = 1; k <= 64; ++k) expected.push_back(k * 10);
  EXPECT_EQ(expected, keys(a));
}

TEST(SortedArrayTest, InsertOfPresentKeyKeepsElement) {
  mivo::sorted_array<KeySlot, 8> a;
  a.insert(7u)->slot = 70;
  KeySlot* again = a.insert(KeySlot{7, 99});
  EXPECT_EQ(70u, again->slot);
  EXPECT_EQ(1, a.size());
}

TEST(SortedArrayTest, EraseOnlyEntryReturnsToFirstSlot) {
  mivo::sorted_array<KeySlot, 4> a;
  a.insert(3u);
  // With size 0, begin() and end() coincide, so the returned pointer alone cannot tell a removal
  // from a miss.
  EXPECT_EQ(a.begin(), a.erase(3u));
  EXPECT_EQ(0, a.size());
  EXPECT_EQ(a.begin(), a.end());
}

TEST(SortedArrayTest, EraseMissingKeyChangesNothing) {
  mivo::sorted_array<KeySlot, 4> a;
  a.insert(1u)->slot = 10;
  a.insert(3u)->slot = 30;
  EXPECT_EQ(a.end(), a.erase(2u));
  EXPECT_EQ((std::vector<int64>{1, 3}), keys(a));
  KeySlot* slot = a.erase(1u);
  EXPECT_EQ(a.begin(), slot);
  EXPECT_EQ(3u, slot->key);  // the follower moved down into it
  EXPECT_EQ(30u, a.find(3u)->slot);
}

TEST(SortedArrayTest, KeysCompareAsTheirOwnType) {
  mivo::sorted_array<Socket, 8> handles;
  for (int64 k : {int64{5}, int64{-1}, int64{0x7FFFFFFF}, int64{-0x80000000LL}}) {
    handles.insert(k);
  }
  EXPECT_EQ((std::vector<int64>{-0x80000000LL, -1, 5, 0x7FFFFFFF}), keys(handles));

  mivo::sorted_array<KeySlot, 8> ids;
  // Read as a signed 32-bit value, 0x80000000 would be negative and sort first; as u32 it must
  // come last.
  ids.insert(0x80000000u);
  ids.insert(0x7FFFFFFFu);
  ids.insert(1u);
  EXPECT_EQ((std::vector<int64>{1, 0x7FFFFFFF, 0x80000000LL}), keys(ids));
  EXPECT_NE(ids.end(), ids.find(0x80000000u));
  EXPECT_EQ(ids.end(), ids.find(2u));
}

TEST(SortedArrayTest, SearchGivesIndexOrInsertionPoint) {
  const u32 items[] = {2, 4, 6, 8};
  // A missing key gives the number of smaller items: 5 follows 2 and 4, so index 2; 9 gives 4, one
  // past the last item.
  struct Case {
    u32 key;
    int index;
    bool found;
  } cases[] = {{1, 0, false}, {2, 0, true}, {5, 2, false}, {8, 3, true}, {9, 4, false}};
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so search has to write it on both outcomes.
    bool found = !c.found;
    EXPECT_EQ(c.index, (mivo::sorted_array<u32, 4>::search(items, 4, c.key, &found)))
        << c.key;
    EXPECT_EQ(c.found, found) << c.key;
  }
  bool found = true;
  EXPECT_EQ(0, (mivo::sorted_array<u32, 4>::search(items, 0, 3, &found)));
  EXPECT_FALSE(found);
}

TEST(SortedArrayTest, ResetEmptiesAndKeepsCapacity) {
  mivo::sorted_array<u32, 2> a;
  a.insert(1u);
  a.insert(2u);
  EXPECT_EQ(a.end(), a.insert(3u));
  a.reset();
  EXPECT_EQ(0, a.size());
  EXPECT_EQ(2, a.capacity());
  ASSERT_NE(a.end(), a.insert(3u));
  EXPECT_EQ(3u, *a.begin());
}

}  // namespace
