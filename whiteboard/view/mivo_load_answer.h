// The room's answer to a load of the board (LoadCurrentGraphics): what
// begins it, what ends it and what it lets go.
//
// The room gives no end marker for a load: it tells the items it holds
// through the same reports as every change, and says nothing at all of a
// board it holds nothing of. The board judges from what it knows for
// sure: the order of the room's words on one room thread, the answer to a
// request the room takes after the load and answers in order after it
// (Probed, SurelyAfter), how far off the room is now (MivoRoomDelay, one
// for the room), and the room's next word. Where it knows nothing, it
// keeps what it shows.
//
// - A load counts from when its request goes to the room (Sent), and
//   counts once: asks made while an earlier one still waits to be sent
//   are one load (the request that waits is replaced by the newer one).
// - The answer to a request sent after the load (SurelyAfter) comes after
//   the load's answer: the answer came before it.
// - While such a request is on its way (Probed), no other word tells:
//   another participant's change or an echo sent before the load may come
//   any time later, the room being slower than it was.
// - With none asked: a word that comes sooner than the room's delay after
//   the request may have been on its way before the load, and tells
//   nothing of the answer. A word that comes the delay after the request
//   or later (less kRoundTripSlackMs, the jitter of timing both) came
//   after the room took the load: with one room thread, the answer came
//   before it or is what follows it. A word is timed when the room handed
//   it over, not when the UI thread got to it.
// - Once kQuietMs have passed with no word since such a word (on the UI
//   thread's clock: words still waiting for the UI thread are not
//   quiet), the answer is over (Over), and the items that were not
//   reported since the load was asked go (LetsGo): the room no longer
//   holds them. An older word counted by the slack is followed by the
//   answer within it, well inside the quiet.
// - Silence is no word: an answer of which no such word came is never
//   over by time (a room that keeps the request through a reconnect, or
//   holds nothing of the board); the room's next word, or the answer to
//   the next load, tells.
//
// The caller feeds it every word of the room on the board and looks at it
// on its timer; it forgets the answer once it let go of what the answer
// left out (Ended). The clock is read at each word, at a request's
// sending and at each look while an answer is coming.
//
// Threads: the board's UI thread only.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_LOAD_ANSWER_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_LOAD_ANSWER_H_

#include <cstdint>

class MivoLoadAnswer {
 public:
  static constexpr int kQuietMs = 250;
  static constexpr int kRoundTripSlackMs = 100;
  // How far the room is, when nothing is known of it (MivoRoomDelay).
  static constexpr int64_t kUnknownDelay = -1;

  // A load of the board was asked of the room; its request goes now or on
  // a later turn (Sent). Items reported from now on count as told by its
  // answer (mark).
  void Asked();
  // The request of the load asked last went to the room just now. True
  // for the first request of an ask: the caller counts the load then, and
  // only then.
  bool Sent();
  // A request that the room answers in order after the load went with
  // the load's request: only its answer tells of the answer's end.
  void Probed();
  // A word of the room on the board came: a report of an item, a delete,
  // a change of order, a clear; handed over by the room at `handed_ns`
  // (0: now).
  void WordCame(int64_t handed_ns = 0);
  // The answer to the request Probed tells of came: every word of the
  // room after the load's request and before this came after the load.
  void SurelyAfter();
  // Whether the answer is over now (see above) for a room `delay_ns` away
  // (kUnknownDelay when nothing is known: with no probe, a word is then
  // judged as of a room that answers at once).
  bool Over(int64_t delay_ns) const;
  // The caller let go of what the answer left out: no answer is coming.
  void Ended() { coming_ = false; }

  // Whether an answer is coming (asked, not over).
  bool coming() const { return coming_; }
  // Loads asked so far: an item reported since the last ask carries it.
  uint64_t mark() const { return mark_; }
  // Whether an item last reported at `reported_at` (a mark) goes once the
  // answer is over.
  bool LetsGo(uint64_t reported_at) const { return reported_at < mark_; }

  // Where the time comes from (nanoseconds, monotonic); tests set their
  // own.
  using Clock = int64_t (*)();
  void UseClock(Clock clock) { clock_ = clock; }

 private:
  static int64_t SteadyNowNs();

  Clock clock_ = &SteadyNowNs;
  uint64_t mark_ = 0;
  bool coming_ = false;
  // The request of the last ask went; it was counted (Sent).
  bool sent_ = false;
  int64_t sent_ns_ = 0;
  // A word came since the request went, when the last one came to the UI
  // thread and when the room handed it over.
  bool word_came_ = false;
  int64_t last_word_ns_ = 0;
  int64_t last_word_handed_ns_ = 0;
  // A probe went with the request; its answer came.
  bool probed_ = false;
  bool surely_after_ = false;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_LOAD_ANSWER_H_
