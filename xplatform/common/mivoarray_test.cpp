/*
 * Checks how mivo::array grows, reserves, copies and clears, using u32 for the 32-slot start and
 * mivo::strutf8 for the 5-slot start. Capacity is read after the calls because it shows when the
 * slots were reallocated.
 */
#include "xplatform/common/mivoarray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xplatform/common/mivostream.h"

namespace {

TEST(ArrayTest, EmptyArrayHasNullBeginAndEnd) {
  mivo::array<u32> a;
  EXPECT_EQ(nullptr, a.begin());
  EXPECT_EQ(nullptr, a.end());
  EXPECT_EQ(0u, a.size());
  EXPECT_EQ(0u, a.capacity());
}

TEST(ArrayTest, U32ArrayStartsAt32AndDoubles) {
  mivo::array<u32> a;
  ASSERT_EQ(0, a.push_back(7));
  EXPECT_EQ(32u, a.capacity());
  // Brings the count to 32, which still fits. The next push needs slot 33 and doubles the capacity
  // to 64.
  for (u32 i = 1; i < 32; ++i) ASSERT_EQ(0, a.push_back(i));
  EXPECT_EQ(32u, a.capacity());
  ASSERT_EQ(0, a.push_back(99));
  EXPECT_EQ(64u, a.capacity());
  ASSERT_EQ(33u, a.size());
  EXPECT_EQ(7u, a[0]);
  EXPECT_EQ(31u, a[31]);
  EXPECT_EQ(99u, a[32]);
  EXPECT_EQ(a.begin() + 33, a.end());
}

TEST(ArrayTest, StringArrayGrowsFiveTenTwentyAndKeepsValues) {
  mivo::array<mivo::strutf8> a;
  std::vector<u32> capacities;
  for (int i = 0; i < 11; ++i) {
    // Eleven pushes reallocate three times: at the first, at the sixth (5 is full) and at the
    // eleventh (10 is full).
    u32 before = a.capacity();
    ASSERT_EQ(0, a.push_back(mivo::strutf8(std::to_string(i).c_str())));
    if (a.capacity() != before) capacities.push_back(a.capacity());
  }
  EXPECT_EQ((std::vector<u32>{5, 10, 20}), capacities);
  for (u32 i = 0; i < a.size(); ++i) EXPECT_STREQ(std::to_string(i).c_str(), a[i].c_str());
}

TEST(ArrayTest, ReserveGrowsOnlyWhenSmaller) {
  mivo::array<u32> a;
  ASSERT_EQ(0, a.reserve(100));
  // A first allocation takes the larger of 32 and the request, so 100 is used exactly.
  EXPECT_EQ(100u, a.capacity());
  ASSERT_EQ(0, a.reserve(10));
  EXPECT_EQ(100u, a.capacity());
  EXPECT_EQ(0u, a.size());
  // Doubling wins over the asked size when it is larger.
  ASSERT_EQ(0, a.reserve(150));
  EXPECT_EQ(200u, a.capacity());
}

TEST(ArrayTest, ClearAndCopy) {
  mivo::array<mivo::strutf8> a;
  a.push_back("x");
  a.push_back("y");
  mivo::array<mivo::strutf8> b(a);
  // Destroys a's strings and slots, so b passes only if it holds its own.
  a.clear();
  EXPECT_EQ(0u, a.size());
  EXPECT_EQ(0u, a.capacity());
  ASSERT_EQ(2u, b.size());
  EXPECT_STREQ("y", b[1].c_str());
}

}  // namespace
