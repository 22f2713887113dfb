/*
 * Wraps a recursive pthread mutex in functions that answer a null lock with a report and EBADF
 * instead of crashing. The guard class builds on them and remembers whether it holds the lock, so
 * that leave, relock and the destructor keep entries and exits paired.
 */
#include "xplatform/common/mivolock.h"

#include <errno.h>
#include <stdlib.h>

#include "xplatform/common/mivolog.h"

namespace {

const char kModule[] = "lock";

int ReportBadLock(const char* text) {
  mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "%s", text);
  // Set after the report, because the log callback may change errno on its way.
  errno = EBADF;
  return EBADF;
}

}  // namespace

void mivolock_init(mivolock_t* lock) {
  if (lock == nullptr) return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&lock->mutex, &attr);
  // The mutex keeps no tie to the attributes once initialised, so they can go at once.
  pthread_mutexattr_destroy(&attr);
}

int mivolock_destroy(mivolock_t* lock) {
  if (lock == nullptr) return ReportBadLock("destroy illegal argument!");
  pthread_mutex_destroy(&lock->mutex);
  return 0;
}

int mivolock_lock(mivolock_t* lock) {
  if (lock == nullptr) return ReportBadLock("lock illegal argument!");
  pthread_mutex_lock(&lock->mutex);
  return 0;
}

int mivolock_unlock(mivolock_t* lock) {
  if (lock == nullptr) return ReportBadLock("unlock illegal argument!");
  pthread_mutex_unlock(&lock->mutex);
  return 0;
}

int mivolock_trylock(mivolock_t* lock) {
  if (lock == nullptr) return ReportBadLock("trylock illegal argument!");
  return pthread_mutex_trylock(&lock->mutex) == 0 ? 0 : 1;
}

int mivolock_free(mivolock_t* lock) {
  if (lock == nullptr) return ReportBadLock("destroy illegal argument!");
  pthread_mutex_destroy(&lock->mutex);
  free(lock);
  return 0;
}

mivolock_guard::mivolock_guard(mivolock_t* lock) : lock_(lock), held_(false) {
  // A null lock leaves held_ false.
  held_ = mivolock_lock(lock_) == 0;
}

mivolock_guard::~mivolock_guard() {
  if (lock_ == nullptr) {
    mivolock_unlock(lock_);  // reports the null lock
  } else if (held_) {
    mivolock_unlock(lock_);
  }
}

void mivolock_guard::relock() {
  // The mutex would accept a second entry by the same thread, but the destructor leaves only once,
  // so the lock would stay held.
  if (held_) return;
  held_ = mivolock_lock(lock_) == 0;
}

void mivolock_guard::leave() {
  if (!held_ || lock_ == nullptr) return;
  pthread_mutex_unlock(&lock_->mutex);
  held_ = false;
}
