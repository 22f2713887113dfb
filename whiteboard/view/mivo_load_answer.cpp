#include "whiteboard/view/mivo_load_answer.h"

#include <chrono>

int64_t MivoLoadAnswer::SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void MivoLoadAnswer::Asked() {
  ++mark_;
  coming_ = true;
  // An ask while an earlier request waits to be sent replaces it: the
  // load is counted when the request goes, once.
  sent_ = false;
  word_came_ = false;
}

bool MivoLoadAnswer::Sent() {
  if (!coming_) return false;
  // Told twice of one request, the later time holds: the answer is not
  // taken to begin sooner than it can.
  const bool first = !sent_;
  sent_ = true;
  sent_ns_ = clock_();
  // What came before the request is older than the load.
  word_came_ = false;
  return first;
}

void MivoLoadAnswer::WordCame() {
  if (!coming_ || !sent_) return;
  word_came_ = true;
  last_word_ns_ = clock_();
}

bool MivoLoadAnswer::Over(int64_t round_trip_ns) const {
  if (!coming_ || !word_came_) return false;
  // The last word is the only one that matters: the quiet counts from it,
  // and one that came after the round trip is after every word before it.
  const int64_t after_load =
      round_trip_ns - int64_t{kRoundTripSlackMs} * 1000000;
  if (last_word_ns_ - sent_ns_ < after_load) return false;
  return clock_() - last_word_ns_ >= int64_t{kQuietMs} * 1000000;
}
