#include "whiteboard/api/mivo_room_report_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Key = RoomReportQueue::Key;

class RoomReportQueueTest : public ::testing::Test {
 protected:
  // Queues a report that records `name` when it runs; whether a slice has
  // to be asked for.
  bool Push(const Key& key, const std::string& name) {
    return queue_.Push(key, [this, name] { ran_.push_back(name); });
  }
  RoomReportQueue queue_;
  std::vector<std::string> ran_;
};

// Reports run in their order; a newer report of a key replaces the waiting
// one and takes its turn at the end.
TEST_F(RoomReportQueueTest, RunsInOrderAndANewerReportOfAKeyTakesTheLastTurn) {
  EXPECT_TRUE(Push({0, 1, 1}, "a"));
  EXPECT_FALSE(Push({0, 1, 2}, "b"));
  EXPECT_FALSE(Push({0, 1, 1}, "a2"));
  EXPECT_FALSE(Push({2, 1, 0}, "clear"));
  EXPECT_EQ(3u, queue_.size());
  EXPECT_FALSE(queue_.RunSlice(queue_.LastNumber()));
  EXPECT_EQ((std::vector<std::string>{"b", "a2", "clear"}), ran_);
  // Ran dry: the next report asks for a slice again.
  EXPECT_TRUE(Push({0, 1, 1}, "a3"));
}

// A slice runs only the reports queued before it was asked for, and at most
// kSliceReports of them; the rest wait for the next slice.
TEST_F(RoomReportQueueTest, ASliceRunsOnlyOlderReportsAndABoundedNumber) {
  const size_t count = RoomReportQueue::kSliceReports + 10;
  for (size_t i = 0; i < count; ++i) Push({0, 1, i}, std::to_string(i));
  const uint64_t bound = queue_.LastNumber();
  EXPECT_FALSE(Push({0, 1, count}, "newer"));
  EXPECT_TRUE(queue_.RunSlice(bound));
  EXPECT_GE(RoomReportQueue::kSliceReports, ran_.size());
  EXPECT_LT(0u, ran_.size());
  EXPECT_EQ(count + 1 - ran_.size(), queue_.size());
  while (queue_.RunSlice(bound) && ran_.size() < count) {
  }
  EXPECT_EQ(count, ran_.size());
  EXPECT_EQ("0", ran_.front());
  EXPECT_EQ(std::to_string(count - 1), ran_.back());
  // The newer one waits for a slice asked for after it.
  EXPECT_TRUE(queue_.RunSlice(bound));
  EXPECT_FALSE(queue_.RunSlice(queue_.LastNumber()));
  EXPECT_EQ("newer", ran_.back());
}

// Cleared reports never run; a refused slice leaves the next report free
// to ask again, while an asked slice that finds nothing ends the asking.
TEST_F(RoomReportQueueTest, ClearedReportsNeverRunAndARefusedSliceIsAskedAgain) {
  EXPECT_TRUE(Push({0, 1, 1}, "a"));
  queue_.Clear();
  EXPECT_FALSE(Push({0, 1, 2}, "b"));  // the asked slice is still to come
  queue_.SliceRefused();
  EXPECT_EQ(0u, queue_.size());
  EXPECT_TRUE(Push({0, 1, 3}, "c"));
  queue_.Clear();
  EXPECT_FALSE(queue_.RunSlice(queue_.LastNumber()));
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(Push({0, 1, 4}, "d"));
}

// A report may queue another while it runs (the lock is not held).
TEST_F(RoomReportQueueTest, AReportMayQueueAnother) {
  queue_.Push({0, 1, 1}, [this] {
    ran_.push_back("first");
    Push({0, 1, 2}, "second");
  });
  const uint64_t bound = queue_.LastNumber();
  EXPECT_TRUE(queue_.RunSlice(bound));
  EXPECT_FALSE(queue_.RunSlice(queue_.LastNumber()));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), ran_);
}

}  // namespace
