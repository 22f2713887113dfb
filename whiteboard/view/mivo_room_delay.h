// How far away the room is now: one estimate per room session, shared by
// every board and every view of it.
//
// A sample is the time from something sent to the room (a change made
// here, a late change's first send) to the room's word that answers it,
// timed when the room's thread hands the word over (Handing), not when the
// UI thread gets to it: a UI thread held up by a long frame or the
// application's own callback is no delay of the room. The estimate is the
// longest sample handed over within kWindowMs (Longest), so it follows the
// room both ways: a slow spell counts for kWindowMs after its last word,
// then the room's delay since. A board that judges something that has been
// waiting a while asks for the samples since before it began
// (LongestSince): the room's delay then, and whatever came since.
// Nothing sampled in that time: nothing is known (kUnknown); the callers
// then judge by what needs no delay.
//
// Cost: samples close together in time share one slot (the longest of them
// is kept), so a flood of echoes (a large selection dragged) costs a
// compare each; a look scans at most the kSlots newest slots and stops at
// the first older than it asks for. No allocation, no lock.
//
// Times are nanoseconds of the monotonic clock (NowNs), passed in by the
// callers, whose tests bring their own.
//
// Threads: NowNs on any thread (the room's, when it hands a word over);
// everything else on the UI thread.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_ROOM_DELAY_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_ROOM_DELAY_H_

#include <array>
#include <cstddef>
#include <cstdint>

class MivoRoomDelay {
 public:
  static constexpr int kWindowMs = 2000;
  static constexpr int64_t kUnknown = -1;
  // Samples this close together share a slot.
  static constexpr int kSlotMs = 100;
  static constexpr size_t kSlots = 64;

  // Any thread: the monotonic clock the samples are read on.
  static int64_t NowNs();

  // Something sent at `sent_ns` was answered by a word the room handed
  // over at `handed_ns`.
  void Sample(int64_t sent_ns, int64_t handed_ns);
  // The longest delay of the samples handed over at `since_ns` or later;
  // kUnknown when there is none.
  int64_t LongestSince(int64_t since_ns) const;
  // The longest delay of the window before `now_ns`; kUnknown when nothing
  // was sampled in it.
  int64_t Longest(int64_t now_ns) const {
    return LongestSince(now_ns - int64_t{kWindowMs} * 1000000);
  }
  // A new session: nothing is known.
  void Reset();

  // The room's word being applied now was handed over at `handed_ns`: for
  // the scope's life, HandedNs tells it. Scopes do not nest.
  class Handing {
   public:
    Handing(MivoRoomDelay& delay, int64_t handed_ns) : delay_(delay) {
      delay_.handed_ns_ = handed_ns;
    }
    ~Handing() { delay_.handed_ns_ = 0; }
    Handing(const Handing&) = delete;
    Handing& operator=(const Handing&) = delete;

   private:
    MivoRoomDelay& delay_;
  };
  // When the word being applied was handed over; `otherwise` outside a
  // Handing scope (a word of the board's own timer, a test's).
  int64_t HandedNs(int64_t otherwise) const {
    return handed_ns_ != 0 ? handed_ns_ : otherwise;
  }

 private:
  struct Slot {
    int64_t handed_ns;  // the latest of its samples
    int64_t delay_ns;   // the longest of them
  };
  std::array<Slot, kSlots> slots_{};
  size_t newest_ = 0;  // index of the newest slot
  size_t used_ = 0;
  int64_t handed_ns_ = 0;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_ROOM_DELAY_H_
