#include "whiteboard/api/mivo_deleted_items.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Report = DeletedItems::Report;

std::thread::id OtherThread() {
  std::thread::id id;
  std::thread([&id] { id = std::this_thread::get_id(); }).join();
  return id;
}

// A report after the delete on the delete's own room thread is newer (a
// redo); one on another thread is unsure; either way the item is
// forgotten, and an item never deleted is applied as it comes.
TEST(DeletedItemsTest, SortsReportsByTheThreadOfTheDelete) {
  const std::thread::id here = std::this_thread::get_id();
  const std::thread::id other = OtherThread();
  DeletedItems deleted(8);
  deleted.Add(1, here);
  deleted.Add(2, here);
  EXPECT_EQ(Report::kNotDeleted, deleted.Take(3, here));
  EXPECT_EQ(Report::kNewer, deleted.Take(1, here));
  EXPECT_EQ(Report::kNotDeleted, deleted.Take(1, here));
  EXPECT_EQ(Report::kUnsure, deleted.Take(2, other));
  EXPECT_EQ(0u, deleted.size());
  // The newest delete of an item counts.
  deleted.Add(4, here);
  deleted.Add(4, other);
  EXPECT_EQ(Report::kNewer, deleted.Take(4, other));
}

// Bounded: the oldest delete goes first, and an item deleted again is kept
// from its newest delete on.
TEST(DeletedItemsTest, KeepsTheNewestDeletesUpToItsCapacity) {
  const std::thread::id here = std::this_thread::get_id();
  DeletedItems deleted(3);
  for (uint64_t id : {1, 2, 3, 1, 4}) deleted.Add(id, here);
  EXPECT_FALSE(deleted.Contains(2));  // the oldest kept entry went
  EXPECT_TRUE(deleted.Contains(1));   // deleted again since
  EXPECT_TRUE(deleted.Contains(3));
  EXPECT_TRUE(deleted.Contains(4));
  deleted.Add(5, here);  // 3's entry is the oldest now
  EXPECT_FALSE(deleted.Contains(3));
  EXPECT_LE(deleted.size(), 3u);
  DeletedItems none(0);
  none.Add(1, here);
  EXPECT_EQ(Report::kNotDeleted, none.Take(1, here));
}

}  // namespace
