#include "whiteboard/view/mivo_load_answer.h"

#include <algorithm>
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
  probed_ = false;
  surely_after_ = false;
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

void MivoLoadAnswer::Probed() {
  if (coming_ && sent_) probed_ = true;
}

void MivoLoadAnswer::WordCame(int64_t handed_ns) {
  if (!coming_ || !sent_) return;
  word_came_ = true;
  last_word_ns_ = clock_();
  last_word_handed_ns_ = handed_ns != 0 ? handed_ns : last_word_ns_;
}

void MivoLoadAnswer::SurelyAfter() {
  if (!coming_ || !sent_) return;
  surely_after_ = true;
  word_came_ = true;
  last_word_ns_ = clock_();
  last_word_handed_ns_ = last_word_ns_;
}

bool MivoLoadAnswer::Over(int64_t delay_ns) const {
  if (!coming_ || !word_came_) return false;
  // The last word is the only one that matters: the quiet counts from it,
  // and one that came after the load is after every word before it.
  if (!surely_after_) {
    if (probed_) return false;
    const int64_t after_load = std::max<int64_t>(0, delay_ns) -
                               int64_t{kRoundTripSlackMs} * 1000000;
    if (last_word_handed_ns_ - sent_ns_ < after_load) return false;
  }
  return clock_() - last_word_ns_ >= int64_t{kQuietMs} * 1000000;
}
