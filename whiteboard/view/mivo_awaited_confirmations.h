// What a web board asked its page for and the page has not confirmed yet:
// pages it sent the page to, or the steps its step calls lead to, oldest
// first.
//
// The page runs the board's calls at once, in order, and confirms them
// later in the same order. It may run a call without confirming it (a page
// or step it does not have, or a confirmation lost on the way), so a
// confirmation stands for the requests before it as well. A confirmation
// that matches no request is the page's own move (its start, or the user's
// action in it): the requests before it are not waited for any more.
//
// Holds at most kMaxAwaited requests; beyond that the oldest is forgotten,
// and its confirmation then reads as the page's own move.
//
// Threads: no locking; the board's UI thread only.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_AWAITED_CONFIRMATIONS_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_AWAITED_CONFIRMATIONS_H_

#include <cstddef>
#include <cstdint>
#include <deque>

class MivoAwaitedConfirmations {
 public:
  static constexpr size_t kMaxAwaited = 64;

  enum class Confirmed {
    kLatest,   // the last request: the page is where the board sent it
    kEarlier,  // an earlier request: a later one is still on its way
    kUnasked,  // no request: the page moved by itself
  };

  void Add(int32_t value);
  // The page confirmed `value`: that request and every earlier one are
  // done; an unasked value drops them all.
  Confirmed Confirm(int32_t value);
  // The page refused the request for `value` (the latest one for it): it
  // confirms nothing.
  void Withdraw(int32_t value);
  void Clear() { awaited_.clear(); }
  bool empty() const { return awaited_.empty(); }
  // The latest request, or `otherwise` when none is awaited.
  int32_t LatestOr(int32_t otherwise) const {
    return awaited_.empty() ? otherwise : awaited_.back();
  }

 private:
  std::deque<int32_t> awaited_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_AWAITED_CONFIRMATIONS_H_
