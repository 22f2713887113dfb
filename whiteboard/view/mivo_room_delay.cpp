#include "whiteboard/view/mivo_room_delay.h"

#include <algorithm>
#include <chrono>

int64_t MivoRoomDelay::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void MivoRoomDelay::Sample(int64_t sent_ns, int64_t handed_ns) {
  // A word handed over before its request went (clocks of two threads read
  // a hair apart) took no time.
  const int64_t delay = std::max<int64_t>(0, handed_ns - sent_ns);
  if (used_ != 0) {
    Slot& newest = slots_[newest_];
    if (handed_ns - newest.handed_ns < int64_t{kSlotMs} * 1000000) {
      newest.delay_ns = std::max(newest.delay_ns, delay);
      newest.handed_ns = std::max(newest.handed_ns, handed_ns);
      return;
    }
    newest_ = (newest_ + 1) % kSlots;
  }
  slots_[newest_] = Slot{handed_ns, delay};
  used_ = std::min(used_ + 1, kSlots);
}

int64_t MivoRoomDelay::LongestSince(int64_t since_ns) const {
  int64_t longest = kUnknown;
  size_t index = newest_;
  for (size_t looked = 0; looked < used_; ++looked) {
    const Slot& slot = slots_[index];
    // Slots are kept in the order the words came: the rest are older.
    if (slot.handed_ns < since_ns) break;
    longest = std::max(longest, slot.delay_ns);
    index = (index + kSlots - 1) % kSlots;
  }
  return longest;
}

void MivoRoomDelay::Reset() {
  used_ = 0;
  newest_ = 0;
  handed_ns_ = 0;
}
