#include "whiteboard/api/mivo_item_report_order.h"

#include <gtest/gtest.h>

namespace {

using Order = ItemReportOrder::Order;
using Word = ItemReportOrder::Word;
constexpr uint64_t kOne = 1, kOther = 2;  // two room threads

// A word on the thread of the item's word before it follows it; one on the
// other thread is in doubt, told by what the word before it was; an item
// never heard of is in order.
TEST(ItemReportOrderTest, TellsAWordFromTheItemsWordBeforeIt) {
  ItemReportOrder order(8);
  EXPECT_EQ(Order::kInOrder, order.Note(7, Word::kUnderWay, kOne));
  EXPECT_EQ(Order::kInOrder, order.Note(7, Word::kFinished, kOne));
  EXPECT_EQ(Order::kAfterFinished, order.Note(7, Word::kDelete, kOther));
  EXPECT_EQ(Order::kAfterDelete, order.Note(7, Word::kFinished, kOne));
  EXPECT_EQ(Order::kAfterFinished, order.Note(7, Word::kUnderWay, kOther));
  EXPECT_EQ(Order::kAfterUnderWay, order.Note(7, Word::kDelete, kOne));
  EXPECT_EQ(Order::kInOrder, order.Note(7, Word::kFinished, kOne));
  // Another item has an order of its own.
  EXPECT_EQ(Order::kInOrder, order.Note(8, Word::kDelete, kOther));
  EXPECT_EQ(2u, order.size());
}

// Bounded: the item heard of least lately is forgotten first, and one
// forgotten counts as never heard of.
TEST(ItemReportOrderTest, KeepsTheItemsHeardOfMostLatelyUpToItsCapacity) {
  ItemReportOrder order(3);
  for (uint64_t id : {1, 2, 3, 1, 4}) order.Note(id, Word::kDelete, kOne);
  EXPECT_FALSE(order.Contains(2));  // heard of least lately
  EXPECT_TRUE(order.Contains(1));   // heard of again since
  EXPECT_TRUE(order.Contains(3));
  EXPECT_TRUE(order.Contains(4));
  EXPECT_EQ(Order::kInOrder, order.Note(2, Word::kFinished, kOther));
  EXPECT_FALSE(order.Contains(3));
  EXPECT_EQ(3u, order.size());
  EXPECT_EQ(Order::kAfterDelete, order.Note(4, Word::kFinished, kOther));
  ItemReportOrder none(0);
  none.Note(1, Word::kDelete, kOne);
  EXPECT_EQ(Order::kInOrder, none.Note(1, Word::kFinished, kOther));
}

}  // namespace
