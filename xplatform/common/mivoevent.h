// Waitable events over a mutex and a condition variable on the monotonic
// clock. An auto-reset event releases one waiter per signal; a signal that
// finds no waiter stays latched until the next wait takes it. A manual-reset
// event stays signalled until reset.
//
// Results: 0 on success, 9 (EBADF) for a null handle, ETIMEDOUT when a timed
// wait runs out. Misuse is reported under the module word "event".
#ifndef MIVO_XPLATFORM_COMMON_MIVOEVENT_H_
#define MIVO_XPLATFORM_COMMON_MIVOEVENT_H_

#include "xplatform/common/mivodefs.h"

#if !defined(__cplusplus)
#include <stdbool.h>
#endif

MIVO_BEGIN_C

typedef struct mivoevent_s* mivoevent_t;

// Null when the event cannot be allocated.
mivoevent_t mivoevent_create(bool manual_reset, bool initial_state);
int mivoevent_destroy(mivoevent_t event);
int mivoevent_signal(mivoevent_t event);
int mivoevent_reset(mivoevent_t event);
// True when the event is signalled now (consumes an auto-reset signal).
bool mivoevent_trywait(mivoevent_t event);
// Waits without limit: 0, or 9 with errno 9.
int mivoevent_wait(mivoevent_t event);
// 0 when signalled within `ms` milliseconds, ETIMEDOUT when the time ran out,
// 9 with errno 9 for a bad handle.
int mivoevent_timedwait(mivoevent_t event, int ms);

MIVO_END_C

#if defined(__cplusplus)
// Owning object form of an event; the handle is closed on destruction.
class CMIVOEvent {
 public:
  CMIVOEvent(bool manual_reset, bool initial_state)
      : handle_(mivoevent_create(manual_reset, initial_state)) {}
  virtual ~CMIVOEvent() {
    if (handle_ != nullptr) mivoevent_destroy(handle_);
  }
  CMIVOEvent(const CMIVOEvent&) = delete;
  CMIVOEvent& operator=(const CMIVOEvent&) = delete;

  mivoevent_t handle() const { return handle_; }

 private:
  mivoevent_t handle_;
};
#endif

#endif  // MIVO_XPLATFORM_COMMON_MIVOEVENT_H_
