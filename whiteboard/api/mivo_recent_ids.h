// A bounded set of ids that remembers the newest ones: once full, adding
// forgets the oldest. Used to keep the ids of items the room deleted, so that
// a report that raced the delete does not bring an item back, without
// letting a long session grow the set.
//
// Threads: none of its own; the owner's thread only.
#ifndef MIVO_WHITEBOARD_API_MIVO_RECENT_IDS_H_
#define MIVO_WHITEBOARD_API_MIVO_RECENT_IDS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

class RecentIds {
 public:
  explicit RecentIds(size_t capacity) : capacity_(capacity) {}

  void Add(uint64_t id) {
    if (capacity_ == 0 || !ids_.insert(id).second) return;
    order_.push_back(id);
    if (order_.size() > capacity_) {
      ids_.erase(order_.front());
      order_.pop_front();
    }
  }
  bool Contains(uint64_t id) const { return ids_.count(id) != 0; }
  void Clear() {
    ids_.clear();
    order_.clear();
  }
  size_t size() const { return order_.size(); }

 private:
  const size_t capacity_;
  std::unordered_set<uint64_t> ids_;
  std::deque<uint64_t> order_;  // oldest first
};

#endif  // MIVO_WHITEBOARD_API_MIVO_RECENT_IDS_H_
