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
  // A restack is a word like the others.
  EXPECT_EQ(Order::kAfterFinished, order.Note(7, Word::kRestack, kOther));
  EXPECT_EQ(Order::kAfterRestack, order.Note(7, Word::kFinished, kOne));
}

// A clear is in doubt when the other thread spoke since its own thread did;
// after it, the other thread's first word is in doubt and its later ones
// are not, and the items last heard of on the clear's thread count as
// deleted there.
TEST(ItemReportOrderTest, TellsWordsFromAClear) {
  ItemReportOrder order(8);
  EXPECT_FALSE(order.NoteClear(kOne));  // nothing heard of yet
  order.Note(1, Word::kFinished, kOne);
  EXPECT_FALSE(order.NoteClear(kOne));
  EXPECT_EQ(Order::kInOrder, order.Note(2, Word::kFinished, kOne));
  EXPECT_EQ(Order::kAfterClear, order.Note(3, Word::kFinished, kOther));
  EXPECT_EQ(Order::kInOrder, order.Note(4, Word::kFinished, kOther));
  EXPECT_TRUE(order.NoteClear(kOne));  // 3 and 4 may be newer
  EXPECT_TRUE(order.NoteClear(kOther));  // so may the clear of kOne
  EXPECT_EQ(Order::kInOrder, order.Note(5, Word::kFinished, kOther));
  EXPECT_EQ(Order::kAfterClear, order.Note(6, Word::kFinished, kOne));
  EXPECT_EQ(Order::kInOrder, order.Note(7, Word::kFinished, kOne));
  // 1 and 2 were last heard of on kOne, whose clear took them; 3 was
  // heard of on kOther, where a clear came since too.
  EXPECT_EQ(Order::kAfterDelete, order.Note(1, Word::kFinished, kOther));
  EXPECT_EQ(Order::kInOrder, order.Note(2, Word::kFinished, kOne));
  EXPECT_EQ(Order::kAfterDelete, order.Note(3, Word::kRestack, kOne));
}

// Once the room is asked for the board again, the next word on an item it
// held follows, on either thread, but a deleted item stays deleted. The
// item under way here was told of on a thread only until then.
TEST(ItemReportOrderTest, AReloadSettlesAllButDeletes) {
  ItemReportOrder order(8);
  order.Note(1, Word::kFinished, kOne);
  order.Note(2, Word::kDelete, kOne);
  order.Note(3, Word::kRestack, kOne);
  EXPECT_TRUE(order.LastToldOn(1, kOne));
  EXPECT_FALSE(order.LastToldOn(1, kOther));
  EXPECT_FALSE(order.LastToldOn(2, kOne));  // a delete tells of no item
  EXPECT_FALSE(order.LastToldOn(9, kOne));
  order.Reloaded();
  EXPECT_FALSE(order.LastToldOn(1, kOne));
  EXPECT_EQ(Order::kInOrder, order.Note(1, Word::kFinished, kOther));
  EXPECT_EQ(Order::kAfterDelete, order.Note(2, Word::kFinished, kOther));
  EXPECT_EQ(Order::kInOrder, order.Note(3, Word::kFinished, kOther));
  // Settled ones count as deleted on a clear's thread.
  order.Note(4, Word::kFinished, kOther);
  order.Reloaded();
  order.NoteClear(kOne);
  EXPECT_EQ(Order::kAfterClear, order.Note(5, Word::kFinished, kOther));
  EXPECT_EQ(Order::kAfterDelete, order.Note(4, Word::kFinished, kOther));
}

// Bounded: the item heard of least lately is forgotten first. The other
// thread, which handed nothing over since, may still hold an old word on
// it: its next word on an item not known is in doubt.
TEST(ItemReportOrderTest, KeepsTheItemsHeardOfMostLatelyUpToItsCapacity) {
  ItemReportOrder order(3);
  for (uint64_t id : {1, 2, 3, 1, 4}) order.Note(id, Word::kDelete, kOne);
  EXPECT_FALSE(order.Contains(2));  // heard of least lately
  EXPECT_TRUE(order.Contains(1));   // heard of again since
  EXPECT_TRUE(order.Contains(3));
  EXPECT_TRUE(order.Contains(4));
  EXPECT_EQ(Order::kAfterForgotten, order.Note(2, Word::kFinished, kOther));
  EXPECT_FALSE(order.Contains(3));
  EXPECT_EQ(3u, order.size());
  EXPECT_EQ(Order::kAfterDelete, order.Note(4, Word::kFinished, kOther));
  ItemReportOrder none(0);
  none.Note(1, Word::kDelete, kOne);
  EXPECT_EQ(Order::kInOrder, none.Note(1, Word::kFinished, kOther));
}

// Only a word the other thread may have held since the forgotten one
// came is in doubt: its first word after that, on an item not known (a
// report of a deleted item, or a new one). One the other thread handed
// over since, a settled word, or a word of the same thread, leaves no
// doubt.
TEST(ItemReportOrderTest, TheOtherThreadsWordAfterAForgottenOneIsInDoubt) {
  ItemReportOrder order(3);
  order.Note(10, Word::kFinished, kOther);
  order.Note(1, Word::kDelete, kOne);
  for (uint64_t id : {2, 3, 4}) order.Note(id, Word::kFinished, kOne);
  EXPECT_FALSE(order.Contains(1));
  EXPECT_EQ(Order::kInOrder, order.Note(5, Word::kFinished, kOne));
  EXPECT_EQ(Order::kAfterForgotten, order.Note(1, Word::kFinished, kOther));
  EXPECT_EQ(Order::kInOrder, order.Note(6, Word::kFinished, kOther));

  ItemReportOrder spoke(3);
  spoke.Note(1, Word::kDelete, kOne);
  spoke.Note(10, Word::kFinished, kOther);  // after the delete
  for (uint64_t id : {2, 3}) spoke.Note(id, Word::kFinished, kOne);
  EXPECT_FALSE(spoke.Contains(1));
  EXPECT_EQ(Order::kInOrder, spoke.Note(1, Word::kFinished, kOther));

  ItemReportOrder settled(2);
  settled.Note(1, Word::kFinished, kOne);
  settled.Reloaded();
  for (uint64_t id : {2, 3}) settled.Note(id, Word::kFinished, kOne);
  EXPECT_FALSE(settled.Contains(1));
  EXPECT_EQ(Order::kInOrder, settled.Note(4, Word::kFinished, kOther));
}

// The end of an item's drawing (a path's finished report, the echo of the
// end of an item drawn here) follows its reports under way on either
// thread; one under way on the other thread after it is stale and changes
// nothing, even after a reload. Two finished words still cross.
TEST(ItemReportOrderTest, TheEndOfADrawingFollowsItsReportsUnderWay) {
  ItemReportOrder order(8);
  order.Note(1, Word::kUnderWay, kOne);
  EXPECT_EQ(Order::kInOrder, order.Note(1, Word::kDrawingEnded, kOther));
  EXPECT_EQ(Order::kStale, order.Note(1, Word::kUnderWay, kOne));
  order.Reloaded();
  EXPECT_EQ(Order::kStale, order.Note(1, Word::kUnderWay, kOne));
  EXPECT_EQ(Order::kInOrder, order.Note(1, Word::kUnderWay, kOther));
  order.Note(2, Word::kDrawingEnded, kOne);
  EXPECT_EQ(Order::kAfterFinished, order.Note(2, Word::kDrawingEnded, kOther));
  EXPECT_EQ(Order::kAfterFinished, order.Note(2, Word::kFinished, kOne));
}

}  // namespace
