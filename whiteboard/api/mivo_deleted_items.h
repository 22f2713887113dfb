// The items of one board that the room deleted lately, each with the room
// thread that reported its delete, so that a later report of the item can
// be told apart: newer than the delete (a redo brings the item back under
// its old id) or possibly older (it raced the delete on another thread).
//
// A room thread reports its events in the order the room made them, so a
// report that reaches the UI thread after the delete and came on the
// delete's own thread is newer. One that came on another thread may be
// either; the caller asks the room for the board again (a reload reports
// exactly what the room holds) instead of trusting it. With at most two
// room threads, every report older than a delete that reaches the UI
// thread after it has reached it by the time such a report does, so the
// item is forgotten here when the reload is asked for.
//
// Bounded: once full, adding forgets the oldest. Threads: none of its own;
// the owner's thread only.
#ifndef MIVO_WHITEBOARD_API_MIVO_DELETED_ITEMS_H_
#define MIVO_WHITEBOARD_API_MIVO_DELETED_ITEMS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <unordered_map>

class DeletedItems {
 public:
  // What a report of a deleted item is to its delete.
  enum class Report {
    kNotDeleted,  // not deleted lately: apply it
    kNewer,       // after the delete on its thread: apply it
    kUnsure       // on another thread: ask the room again
  };

  explicit DeletedItems(size_t capacity) : capacity_(capacity) {}

  // Item `id` was deleted in a report that came on `thread`.
  void Add(uint64_t id, std::thread::id thread) {
    if (capacity_ == 0) return;
    const uint64_t serial = ++serial_;
    deleted_[id] = Delete{thread, serial};  // the newest delete counts
    order_.push_back({id, serial});
    if (order_.size() > capacity_) {
      auto oldest = deleted_.find(order_.front().id);
      if (oldest != deleted_.end() &&
          oldest->second.serial == order_.front().serial) {
        deleted_.erase(oldest);
      }
      order_.pop_front();
    }
  }

  // Sorts a report of item `id` that came on `thread`. Unless the item was
  // not deleted lately, it is forgotten: the report is newer, or the room
  // is asked what it holds.
  Report Take(uint64_t id, std::thread::id thread) {
    auto it = deleted_.find(id);
    if (it == deleted_.end()) return Report::kNotDeleted;
    const bool same_thread = it->second.thread == thread;
    deleted_.erase(it);
    return same_thread ? Report::kNewer : Report::kUnsure;
  }

  bool Contains(uint64_t id) const { return deleted_.count(id) != 0; }
  size_t size() const { return deleted_.size(); }

 private:
  struct Delete {
    std::thread::id thread;
    uint64_t serial;  // which entry of order_ is this delete's
  };
  struct Entry {
    uint64_t id;
    uint64_t serial;
  };
  const size_t capacity_;
  uint64_t serial_ = 0;
  std::unordered_map<uint64_t, Delete> deleted_;
  // Oldest first, at most capacity_; entries of items taken or deleted
  // again since no longer match their item's serial.
  std::deque<Entry> order_;
};

#endif  // MIVO_WHITEBOARD_API_MIVO_DELETED_ITEMS_H_
