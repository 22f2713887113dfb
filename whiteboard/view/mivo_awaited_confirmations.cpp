/*
 * Keeps awaited values oldest first, so a confirmation also settles everything added before it.
 */
#include "whiteboard/view/mivo_awaited_confirmations.h"

#include <algorithm>
#include <iterator>

void MivoAwaitedConfirmations::Add(int32_t value) {
  if (awaited_.size() >= kMaxAwaited) awaited_.pop_front();
  awaited_.push_back(value);
}

MivoAwaitedConfirmations::Confirmed MivoAwaitedConfirmations::Confirm(
    int32_t value) {
  const auto found = std::find(awaited_.begin(), awaited_.end(), value);
  if (found == awaited_.end()) {
    awaited_.clear();
    return Confirmed::kUnasked;
  }
  // With 5, 7, 9 awaited, confirming 7 leaves 9 and returns kEarlier.
  awaited_.erase(awaited_.begin(), found + 1);
  return awaited_.empty() ? Confirmed::kLatest : Confirmed::kEarlier;
}

void MivoAwaitedConfirmations::Withdraw(int32_t value) {
  const auto found = std::find(awaited_.rbegin(), awaited_.rend(), value);
  // Of equal values the newest goes; found.base() would point one past it.
  if (found != awaited_.rend()) awaited_.erase(std::next(found).base());
}
