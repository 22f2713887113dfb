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
// Some finished words end an item's drawing for good (a path's, which is
// never drawn on again, or the echo of the end of an item this client drew
// itself): every report of the item under way is older than such a word,
// whatever its thread, and a report under way that comes after it on the
// other thread is an old one that waited there.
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
// Bounded: it keeps the items it heard of most lately, up to its capacity.
// An item it forgot is one it knows nothing of, but an old word on it may
// still wait on the other thread (a report of an item whose delete it
// forgot): when it forgets an item's word while the other thread has
// handed over nothing since that word, the other thread's next word, if it
// is on an item the record does not know, is in doubt. Threads: none of
// its own; the owner's thread only.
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
    kDrawingEnded,  // a finished report after which none is under way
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
    kAfterClear,     // the other thread's first word since a clear
    kAfterForgotten,  // the other thread's first word since the record
                      // forgot a word it may be older than, on an item
                      // the record does not know
    kStale  // under way, on another thread than the end of its drawing:
            // older, and not noted
  };

  explicit ItemReportOrder(size_t capacity) : capacity_(capacity) {}

  // `word` on item `id` came on room thread `thread` (a number of that
  // thread's own): how it stands to the words before it. It takes the
  // place of the item's word before it.
  Order Note(uint64_t id, Word word, uint64_t thread) {
    const bool after_clear = clear_open_ && thread != clear_thread_;
    if (after_clear) clear_open_ = false;
    const bool after_forgotten = forgot_open_ && thread != forgot_thread_;
    if (after_forgotten) forgot_open_ = false;
    const bool unknown = by_id_.count(id) == 0;
    HeardOn(thread);
    const Order order = NoteItem(id, word, thread);
    if (after_clear) return Order::kAfterClear;
    return after_forgotten && unknown ? Order::kAfterForgotten : order;
  }

  // A clear of the board came on `thread`: the items heard of on it (and
  // those the room's answer settled) count as deleted there. True when a
  // word of the other thread came since the last one of this thread: that
  // one may be newer than the clear, whose answer is then in doubt.
  bool NoteClear(uint64_t thread) {
    const bool doubtful = heard_ && last_thread_ != thread;
    HeardOn(thread);
    for (Last& last : lately_) {
      if (last.thread == thread || last.settled) {
        last = Last{last.id, thread, Word::kDelete, false, words_};
      }
    }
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
    uint64_t at;   // the board's word count when it came
  };
  // A room thread and the board's word count at its latest word.
  struct ThreadHeard {
    uint64_t thread = 0;
    uint64_t at = 0;
  };

  // A word of the board came on `thread`.
  void HeardOn(uint64_t thread) {
    heard_ = true;
    last_thread_ = thread;
    ++words_;
    // The two threads heard of most lately: a room on more is not put in
    // order anyway.
    ThreadHeard& slot = threads_[0].thread == thread ? threads_[0]
                        : threads_[1].thread == thread ? threads_[1]
                        : threads_[0].at < threads_[1].at ? threads_[0]
                                                          : threads_[1];
    slot = ThreadHeard{thread, words_};
  }

  // `last` is forgotten: when a word older than it may still wait on
  // another thread (none of which has handed one over since it came),
  // that thread's next word is in doubt. A settled word is safe: the
  // answer to the load follows it, save a delete's.
  void Forget(const Last& last) {
    if (last.settled && last.word != Word::kDelete) return;
    for (const ThreadHeard& other : threads_) {
      if (other.at != 0 && other.thread != last.thread &&
          other.at > last.at) {
        return;
      }
    }
    forgot_open_ = true;
    forgot_thread_ = last.thread;
  }

  Order NoteItem(uint64_t id, Word word, uint64_t thread) {
    if (capacity_ == 0) return Order::kInOrder;
    auto known = by_id_.find(id);
    if (known == by_id_.end()) {
      if (by_id_.size() == capacity_) {
        // The item heard of least lately makes room, its node reused.
        Forget(lately_.front());
        by_id_.erase(lately_.front().id);
        lately_.splice(lately_.end(), lately_, lately_.begin());
        lately_.back() = Last{id, thread, word, false, words_};
      } else {
        lately_.push_back(Last{id, thread, word, false, words_});
      }
      by_id_.emplace(id, std::prev(lately_.end()));
      return Order::kInOrder;
    }
    Last& last = *known->second;
    // Even once settled: nothing under way follows the end of a drawing.
    if (word == Word::kUnderWay && last.word == Word::kDrawingEnded &&
        last.thread != thread) {
      return Order::kStale;
    }
    Order order = last.settled || last.thread == thread
                      ? Order::kInOrder
                      : OrderAfter(last.word);
    if (word == Word::kDrawingEnded && order == Order::kAfterUnderWay) {
      order = Order::kInOrder;
    }
    last = Last{id, thread, word, false, words_};
    lately_.splice(lately_.end(), lately_, known->second);
    return order;
  }

  static Order OrderAfter(Word word) {
    switch (word) {
      case Word::kUnderWay:
        return Order::kAfterUnderWay;
      case Word::kFinished:
      case Word::kDrawingEnded:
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
  // The board's words: whether one came yet, the thread of the latest, how
  // many came, and the two threads heard of most lately.
  bool heard_ = false;
  uint64_t last_thread_ = 0;
  uint64_t words_ = 0;
  ThreadHeard threads_[2];
  // A word of `forgot_thread_` was forgotten, and no word of another thread
  // came since.
  bool forgot_open_ = false;
  uint64_t forgot_thread_ = 0;
  // A clear came on `clear_thread_`, and no word of another thread since.
  bool clear_open_ = false;
  uint64_t clear_thread_ = 0;
};

#endif  // MIVO_WHITEBOARD_API_MIVO_ITEM_REPORT_ORDER_H_
