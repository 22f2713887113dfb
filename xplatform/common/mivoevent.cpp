/*
 * Keeps each event as a flag guarded by a mutex, with a condition variable that just wakes
 * sleepers. Signalling sets the flag, and the waits go through TakeSignal, which decides whether
 * the caller may go on. Because the flag and not the wake-up carries the signal, a spurious
 * wake-up simply leads to another wait, and a signal sent before anyone waits is not lost.
 */
#include "xplatform/common/mivoevent.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <new>

#include "xplatform/common/mivolog.h"

struct mivoevent_s {
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // waits on CLOCK_MONOTONIC
  bool manual_reset;
  bool signalled;
};

namespace {

const char kModule[] = "event";

int ReportBadHandle(const char* text) {
  mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "%s", text);
  // Set after the report, so that logging cannot overwrite the value the caller reads.
  errno = EBADF;
  return EBADF;
}

// Takes the signal when it is set; an auto-reset event clears it so that one
// signal releases exactly one waiter. Called with the mutex held.
bool TakeSignal(mivoevent_t event) {
  if (!event->signalled) return false;
  if (!event->manual_reset) event->signalled = false;
  return true;
}

// Gives an absolute time, with a negative ms treated as 0. The nanoseconds must stay below one
// second: 1500 ms added to 0.7 s gives 1 s + 1200000000 ns, which is carried to 2 s + 200000000
// ns.
timespec DeadlineAfter(int ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  if (ms < 0) ms = 0;
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace

mivoevent_t mivoevent_create(bool manual_reset, bool initial_state) {
  mivoevent_t event = new (std::nothrow) mivoevent_s;
  if (event == nullptr) return nullptr;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must match the clock in DeadlineAfter; the default is the wall clock, against which a
  // monotonic deadline would mean nothing.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&event->cond, &attr);
  pthread_condattr_destroy(&attr);
  pthread_mutex_init(&event->mutex, nullptr);
  event->manual_reset = manual_reset;
  event->signalled = initial_state;
  return event;
}

int mivoevent_destroy(mivoevent_t event) {
  if (event == nullptr) return ReportBadHandle("destroy illegal argument!");
  // No thread may still wait on the event or use it, since destroying a condition variable or
  // mutex in use is undefined.
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
  delete event;
  return 0;
}

int mivoevent_signal(mivoevent_t event) {
  if (event == nullptr) return ReportBadHandle("signal illegal argument!");
  pthread_mutex_lock(&event->mutex);
  event->signalled = true;
  // A manual-reset signal lets all waiters pass, so all are woken; an auto-reset signal can be
  // taken by one, so waking more would be wasted.
  if (event->manual_reset) {
    pthread_cond_broadcast(&event->cond);
  } else {
    pthread_cond_signal(&event->cond);
  }
  pthread_mutex_unlock(&event->mutex);
  return 0;
}

int mivoevent_reset(mivoevent_t event) {
  if (event == nullptr) return ReportBadHandle("reset illegal argument!");
  pthread_mutex_lock(&event->mutex);
  event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
  return 0;
}

bool mivoevent_trywait(mivoevent_t event) {
  if (event == nullptr) return false;
  pthread_mutex_lock(&event->mutex);
  bool taken = TakeSignal(event);
  pthread_mutex_unlock(&event->mutex);
  return taken;
}

int mivoevent_wait(mivoevent_t event) {
  if (event == nullptr) {
    errno = EBADF;
    return EBADF;
  }
  pthread_mutex_lock(&event->mutex);
  while (!TakeSignal(event)) pthread_cond_wait(&event->cond, &event->mutex);
  pthread_mutex_unlock(&event->mutex);
  return 0;
}

int mivoevent_timedwait(mivoevent_t event, int ms) {
  if (event == nullptr) {
    errno = EBADF;
    return EBADF;
  }
  // Computed once before the loop, so repeated wake-ups do not lengthen the wait.
  const timespec deadline = DeadlineAfter(ms);
  int result = 0;
  pthread_mutex_lock(&event->mutex);
  while (!TakeSignal(event)) {
    if (pthread_cond_timedwait(&event->cond, &event->mutex, &deadline) ==
        ETIMEDOUT) {
      // A signal that arrived together with the time-out still counts.
      if (!TakeSignal(event)) result = ETIMEDOUT;
      break;
    }
  }
  pthread_mutex_unlock(&event->mutex);
  return result;
}
