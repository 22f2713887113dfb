#include "whiteboard/view/mivo_awaited_confirmations.h"

#include <gtest/gtest.h>

namespace {

using Confirmed = MivoAwaitedConfirmations::Confirmed;

TEST(AwaitedConfirmationsTest, AConfirmationSettlesItsRequestAndThoseBefore) {
  MivoAwaitedConfirmations awaited;
  EXPECT_EQ(7, awaited.LatestOr(7));
  for (const int32_t value : {1, 2, 1, 3}) awaited.Add(value);
  EXPECT_EQ(3, awaited.LatestOr(7));
  // The first 1 only: the same value asked again later is still awaited.
  EXPECT_EQ(Confirmed::kEarlier, awaited.Confirm(1));
  // 2 is never confirmed; the second 1 stands for it.
  EXPECT_EQ(Confirmed::kEarlier, awaited.Confirm(1));
  EXPECT_EQ(Confirmed::kLatest, awaited.Confirm(3));
  EXPECT_TRUE(awaited.empty());

  // A value never asked for drops everything awaited.
  awaited.Add(4);
  awaited.Add(5);
  EXPECT_EQ(Confirmed::kUnasked, awaited.Confirm(6));
  EXPECT_TRUE(awaited.empty());
  EXPECT_EQ(Confirmed::kUnasked, awaited.Confirm(4));
}

TEST(AwaitedConfirmationsTest, HoldsAtMostItsBoundForgettingTheOldest) {
  MivoAwaitedConfirmations awaited;
  const int32_t count =
      static_cast<int32_t>(MivoAwaitedConfirmations::kMaxAwaited) + 1;
  for (int32_t value = 0; value < count; ++value) awaited.Add(value);
  EXPECT_EQ(Confirmed::kUnasked, awaited.Confirm(0));
  for (int32_t value = 1; value < count; ++value) awaited.Add(value);
  EXPECT_EQ(Confirmed::kEarlier, awaited.Confirm(1));
  EXPECT_EQ(Confirmed::kLatest, awaited.Confirm(count - 1));
}

}  // namespace
