// The room's latest word on each item of one board that reached the UI
// thread lately (an update, a finished one, or a delete) and the room
// thread that carried it, so that the next word on the item can be told to
// follow it in the room's order or not.
//
// A room thread hands its words over in the order the room made them, so a
// word that came on the thread of the item's word before it is the newer.
// One that came on the other thread may be older: it can have waited on
// its thread while the other handed over newer ones (an undo's delete
// overtaken by its redo, an update by a later one). With at most two room
// threads only the item's word before it is in doubt: everything the other
// thread hands over next is newer than both.
//
// The caller settles a doubt by asking the room for the board again. That
// reload reports every item the room holds and cannot take one away, so a
// doubtful delete is applied (the reload brings the item back when the
// room holds it) and a doubtful report after a delete is not.
//
// Bounded: it keeps the items it heard of most lately, up to its capacity;
// an item it forgot counts as one it never heard of. Threads: none of its
// own; the owner's thread only.
#ifndef MIVO_WHITEBOARD_API_MIVO_ITEM_REPORT_ORDER_H_
#define MIVO_WHITEBOARD_API_MIVO_ITEM_REPORT_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <unordered_map>

class ItemReportOrder {
 public:
  // A word of the room on an item.
  enum class Word {
    kUnderWay,  // a report of an item its author is still drawing
    kFinished,  // a report of a finished item
    kDelete
  };
  // How a word stands to the item's word before it.
  enum class Order {
    kInOrder,         // none lately, or on the same room thread: newer
    kAfterUnderWay,   // on another thread than an under-way report
    kAfterFinished,   // on another thread than a finished report
    kAfterDelete      // on another thread than a delete
  };

  explicit ItemReportOrder(size_t capacity) : capacity_(capacity) {}

  // `word` on item `id` came on room thread `thread` (a number of that
  // thread's own): how it stands to the item's word before it, whose place
  // it takes.
  Order Note(uint64_t id, Word word, uint64_t thread) {
    if (capacity_ == 0) return Order::kInOrder;
    auto known = by_id_.find(id);
    if (known == by_id_.end()) {
      if (by_id_.size() == capacity_) {
        // The item heard of least lately makes room, its node reused.
        by_id_.erase(lately_.front().id);
        lately_.splice(lately_.end(), lately_, lately_.begin());
        lately_.back() = Last{id, thread, word};
      } else {
        lately_.push_back(Last{id, thread, word});
      }
      by_id_.emplace(id, std::prev(lately_.end()));
      return Order::kInOrder;
    }
    Last& last = *known->second;
    const Order order = last.thread == thread ? Order::kInOrder
                        : last.word == Word::kDelete ? Order::kAfterDelete
                        : last.word == Word::kFinished
                            ? Order::kAfterFinished
                            : Order::kAfterUnderWay;
    last.thread = thread;
    last.word = word;
    lately_.splice(lately_.end(), lately_, known->second);
    return order;
  }

  bool Contains(uint64_t id) const { return by_id_.count(id) != 0; }
  size_t size() const { return by_id_.size(); }

 private:
  struct Last {
    uint64_t id;
    uint64_t thread;
    Word word;
  };
  const size_t capacity_;
  std::list<Last> lately_;  // heard of least lately first
  std::unordered_map<uint64_t, std::list<Last>::iterator> by_id_;
};

#endif  // MIVO_WHITEBOARD_API_MIVO_ITEM_REPORT_ORDER_H_
