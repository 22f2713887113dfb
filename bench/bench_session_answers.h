// The callbacks a whiteboard bench's session waits on, registered through
// the library's resolved functions: each hands its answer to one waiting
// object, on the library's thread.
#ifndef MIVO_BENCH_BENCH_SESSION_ANSWERS_H_
#define MIVO_BENCH_BENCH_SESSION_ANSWERS_H_

#include <cstdint>

#include "include/mivo_slate.h"

// `answer` (any type with Set(uint64_t)) gets the initialize callback's
// error, the created view's id, and the created board's id (0 when the
// creation failed or made other than one board).
template <typename Answer>
void RegisterSessionAnswers(
    decltype(&::mivo_whiteboard_reg_initialize_callback) reg_initialize,
    decltype(&::mivo_whiteboard_reg_create_view_callback) reg_create_view,
    decltype(&::mivo_whiteboard_reg_create_whiteboard_callback)
        reg_create_whiteboard,
    Answer* answer) {
  reg_initialize(
      [](int error, void* ctx) { static_cast<Answer*>(ctx)->Set(error); },
      answer);
  reg_create_view(
      [](uint32_t, int, uint64_t id, void* ctx) {
        static_cast<Answer*>(ctx)->Set(id);
      },
      answer);
  reg_create_whiteboard(
      [](uint32_t, int error, const uint64_t* ids, uint32_t count, void* ctx) {
        static_cast<Answer*>(ctx)->Set(error == 0 && count == 1 ? ids[0] : 0);
      },
      answer);
}

#endif  // MIVO_BENCH_BENCH_SESSION_ANSWERS_H_
