// The room's latest word on each item of one board that reached the UI
// thread lately (an update, a finished one, a delete or a change of its
// place in the stacking order) and the room thread that carried it, and
// the board's clears, so that the next word on an item can be told to
// follow it in the room's order or not.
//
// A room thread hands its words over in the order the room made them, so a
// word that came on the thread of the item's word before it is the newer.
// One that came on the other thread may be older: it can have waited on
// its thread while the other handed over newer ones (an undo's delete
// overtaken by its redo, an update by a later one or by a raise). A room
// thread holds one word at a time, so with at most two room threads only
// the item's word before it is in doubt: everything the other thread hands
// over next is newer than both.
//
// A clear is a word on every item of the board. Of the words before it,
// those of its own thread are older; one of the other thread may be newer
// (it overtook the clear, which then takes an item the room holds). After
// it, its own thread's words are newer; the other thread's first word on
// the board may be older (it waited there while the clear went by), the
// ones after that are newer.
//
// The caller settles a doubt by asking the room for the board again. That
// reload reports every item the room holds, and the renderer lets go of
// what it does not report, so a doubtful delete or clear is applied (the
// reload brings back what the room holds) and a doubtful report after a
// delete or clear is not. From the moment the room is asked, its answer
// settles every item it held: the next word on one follows, whatever its
// thread, save one the room had deleted, whose old reports still mean
// nothing.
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
    kDelete,
    kRestack  // a new place in the stacking order
  };
  // How a word stands to the words before it.
  enum class Order {
    kInOrder,        // none lately, or on the same room thread: newer
    kAfterUnderWay,  // on another thread than an under-way report
    kAfterFinished,  // on another thread than a finished report
    kAfterDelete,    // on another thread than a delete, or a clear
    kAfterRestack,   // on another thread than a restack
    kAfterClear      // the other thread's first word since a clear
  };

  explicit ItemReportOrder(size_t capacity) : capacity_(capacity) {}

  // `word` on item `id` came on room thread `thread` (a number of that
  // thread's own): how it stands to the words before it. It takes the
  // place of the item's word before it.
  Order Note(uint64_t id, Word word, uint64_t thread) {
    const bool after_clear = clear_open_ && thread != clear_thread_;
    if (after_clear) clear_open_ = false;
    heard_ = true;
    last_thread_ = thread;
    const Order order = NoteItem(id, word, thread);
    return after_clear ? Order::kAfterClear : order;
  }

  // A clear of the board came on `thread`: the items heard of on it (and
  // those the room's answer settled) count as deleted there. True when a
  // word of the other thread came since the last one of this thread: that
  // one may be newer than the clear, whose answer is then in doubt.
  bool NoteClear(uint64_t thread) {
    const bool doubtful = heard_ && last_thread_ != thread;
    for (Last& last : lately_) {
      if (last.thread == thread || last.settled) {
        last = Last{last.id, thread, Word::kDelete, false};
      }
    }
    heard_ = true;
    last_thread_ = thread;
    clear_open_ = true;
    clear_thread_ = thread;
    return doubtful;
  }

  // The room was asked for the board again: its answer settles every item
  // it holds, so the next word on one follows, on either thread. Deletes
  // stay: the room holds no such item, and a report of it that is still on
  // its way is older.
  void Reloaded() {
    for (Last& last : lately_) {
      if (last.word != Word::kDelete) last.settled = true;
    }
  }

  // Whether the room's latest word on item `id` told of it (not a delete)
  // on `thread`, and its answer to a load has not come since.
  bool LastToldOn(uint64_t id, uint64_t thread) const {
    auto known = by_id_.find(id);
    if (known == by_id_.end()) return false;
    const Last& last = *known->second;
    return !last.settled && last.word != Word::kDelete &&
           last.thread == thread;
  }

  bool Contains(uint64_t id) const { return by_id_.count(id) != 0; }
  size_t size() const { return by_id_.size(); }

 private:
  struct Last {
    uint64_t id;
    uint64_t thread;
    Word word;
    bool settled;  // a load asked for since: its answer follows
  };

  Order NoteItem(uint64_t id, Word word, uint64_t thread) {
    if (capacity_ == 0) return Order::kInOrder;
    auto known = by_id_.find(id);
    if (known == by_id_.end()) {
      if (by_id_.size() == capacity_) {
        // The item heard of least lately makes room, its node reused.
        by_id_.erase(lately_.front().id);
        lately_.splice(lately_.end(), lately_, lately_.begin());
        lately_.back() = Last{id, thread, word, false};
      } else {
        lately_.push_back(Last{id, thread, word, false});
      }
      by_id_.emplace(id, std::prev(lately_.end()));
      return Order::kInOrder;
    }
    Last& last = *known->second;
    const Order order = last.settled || last.thread == thread
                            ? Order::kInOrder
                            : OrderAfter(last.word);
    last = Last{id, thread, word, false};
    lately_.splice(lately_.end(), lately_, known->second);
    return order;
  }

  static Order OrderAfter(Word word) {
    switch (word) {
      case Word::kUnderWay:
        return Order::kAfterUnderWay;
      case Word::kFinished:
        return Order::kAfterFinished;
      case Word::kDelete:
        return Order::kAfterDelete;
      case Word::kRestack:
        return Order::kAfterRestack;
    }
    return Order::kAfterFinished;
  }

  const size_t capacity_;
  std::list<Last> lately_;  // heard of least lately first
  std::unordered_map<uint64_t, std::list<Last>::iterator> by_id_;
  // The board's words: whether one came yet, and the thread of the latest.
  bool heard_ = false;
  uint64_t last_thread_ = 0;
  // A clear came on `clear_thread_`, and no word of another thread since.
  bool clear_open_ = false;
  uint64_t clear_thread_ = 0;
};

#endif  // MIVO_WHITEBOARD_API_MIVO_ITEM_REPORT_ORDER_H_
