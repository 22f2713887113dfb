// Writer-preferring reader/writer lock over a critical section, a mutex and
// a condition variable.
//
// W (writer section) is held by a writer for its whole hold, also while it
// waits for the readers to drain, so new readers queue behind it. A reader
// that finds W free but writers pending keeps W until it unlocks, which
// holds the pending writers back until it is done. G (guard mutex) guards
// the counters. The writer that holds W waits on the condition variable
// until no reader is counted; the wait re-checks that count every time, so
// a wake-up meant for an earlier writer, or for a writer that read inside
// its own hold, can never let a writer in beside a reader.
#include "xplatform/common/mivorwlock.h"

#include <errno.h>
#include <pthread.h>

#include <new>

#include "xplatform/common/mivolock.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivomap.h"
#include "xplatform/common/mivothread.h"

struct mivorwlock_s {
  mivolock_t writer_section;
  pthread_mutex_t guard_section;
  pthread_cond_t readers_gone;  // under G: signalled when no reader is left
  u32 writer_id = 0;
  int writer_holds = 0;
  u32 reader_with_writer_section = 0;
  int reader_writer_section_holds = 0;
  mivo::map<u32, int> readers;  // thread id -> read holds
  int pending_writers = 0;      // includes the writer that holds W
  int reader_count = 0;
};

struct mivorwlock_recursive_s {
  mivorwlock_t* lock = nullptr;
  mivolock_t holds_lock;
  mivo::map<u32, int> holds;  // thread id -> holds
};

namespace {

const char kModule[] = "lock";

int ReportBadHandle(const char* text) {
  mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "%s", text);
  errno = EBADF;
  return EBADF;
}

// Adds one read hold of `self`. Under G.
void CountReader(mivorwlock_t* lock, u32 self) {
  auto held = lock->readers.find(self);
  if (held != lock->readers.end()) {
    ++held->value;
  } else {
    lock->readers.insert(self, 1);
  }
  ++lock->reader_count;
}

// Registers a reader that holds W: it keeps W while writers are pending,
// otherwise it gives W back at once.
void RegisterWithWriterSection(mivorwlock_t* lock, u32 self) {
  pthread_mutex_lock(&lock->guard_section);
  CountReader(lock, self);
  const bool keep = lock->pending_writers > 0;
  if (keep) {
    lock->reader_with_writer_section = self;
    ++lock->reader_writer_section_holds;
  }
  pthread_mutex_unlock(&lock->guard_section);
  if (!keep) mivolock_unlock(&lock->writer_section);
}

// The write lock once W is held: waits until the counted readers are gone.
int FinishWriteLock(mivorwlock_t* lock, u32 self) {
  pthread_mutex_lock(&lock->guard_section);
  lock->writer_id = self;
  ++lock->writer_holds;
  int failed = 0;
  while (failed == 0 && lock->reader_count > 0) {
    failed = pthread_cond_wait(&lock->readers_gone, &lock->guard_section);
  }
  if (failed == 0) {
    pthread_mutex_unlock(&lock->guard_section);
    return 0;
  }
  if (--lock->writer_holds == 0) lock->writer_id = 0;
  --lock->pending_writers;
  pthread_mutex_unlock(&lock->guard_section);
  mivolock_unlock(&lock->writer_section);
  mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "something wrong with lock!");
  return EBADF;
}

void ReadUnlock(mivorwlock_t* lock, u32 self, mivo::map<u32, int>::position held) {
  if (--held->value == 0) lock->readers.erase(self);
  --lock->reader_count;
  if (lock->pending_writers > 0 && lock->reader_count == 0) {
    pthread_cond_broadcast(&lock->readers_gone);
  }
  bool leave_writer_section = false;
  if (lock->reader_with_writer_section == self &&
      lock->reader_writer_section_holds > 0) {
    leave_writer_section = true;
    if (--lock->reader_writer_section_holds == 0) {
      lock->reader_with_writer_section = 0;
    }
  }
  pthread_mutex_unlock(&lock->guard_section);
  if (leave_writer_section) mivolock_unlock(&lock->writer_section);
}

}  // namespace

mivorwlock_t* mivorwlock_create(void) {
  mivorwlock_t* lock = new (std::nothrow) mivorwlock_s;
  if (lock == nullptr) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "out of memory!");
    return nullptr;
  }
  if (pthread_cond_init(&lock->readers_gone, nullptr) != 0) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                   "failed to create event for new thread!");
    delete lock;
    return nullptr;
  }
  pthread_mutex_init(&lock->guard_section, nullptr);
  mivolock_init(&lock->writer_section);
  return lock;
}

int mivorwlock_destroy(mivorwlock_t* lock) {
  if (lock == nullptr) return ReportBadHandle("destroy illegal argument!");
  pthread_cond_destroy(&lock->readers_gone);
  lock->readers.clear();
  mivolock_destroy(&lock->writer_section);
  pthread_mutex_destroy(&lock->guard_section);
  delete lock;
  return 0;
}

int mivorwlock_rdlock(mivorwlock_t* lock) {
  if (lock == nullptr) return ReportBadHandle("rdlock illegal argument!");
  const u32 self = mivothread_self();
  if (mivolock_trylock(&lock->writer_section) == 0) {
    RegisterWithWriterSection(lock, self);
    return 0;
  }
  pthread_mutex_lock(&lock->guard_section);
  if (lock->readers.find(self) != lock->readers.end()) {
    CountReader(lock, self);  // re-reading never waits behind writers
    pthread_mutex_unlock(&lock->guard_section);
    return 0;
  }
  if (lock->pending_writers > 0) {
    pthread_mutex_unlock(&lock->guard_section);
    mivolock_lock(&lock->writer_section);  // queue behind the writers
    RegisterWithWriterSection(lock, self);
    return 0;
  }
  CountReader(lock, self);
  pthread_mutex_unlock(&lock->guard_section);
  return 0;
}

int mivorwlock_tryrdlock(mivorwlock_t* lock) {
  if (lock == nullptr) return ReportBadHandle("tryrdlock illegal argument!");
  if (mivolock_trylock(&lock->writer_section) != 0) {
    errno = EBUSY;
    return EBUSY;
  }
  RegisterWithWriterSection(lock, mivothread_self());
  return 0;
}

int mivorwlock_wrlock(mivorwlock_t* lock) {
  if (lock == nullptr) return ReportBadHandle("wrlock illegal argument!");
  pthread_mutex_lock(&lock->guard_section);
  ++lock->pending_writers;
  pthread_mutex_unlock(&lock->guard_section);
  mivolock_lock(&lock->writer_section);
  return FinishWriteLock(lock, mivothread_self());
}

int mivorwlock_trywrlock(mivorwlock_t* lock) {
  if (lock == nullptr) return ReportBadHandle("tryrwlock illegal argument!");
  pthread_mutex_lock(&lock->guard_section);
  ++lock->pending_writers;
  pthread_mutex_unlock(&lock->guard_section);
  if (mivolock_trylock(&lock->writer_section) == 0) {
    pthread_mutex_lock(&lock->guard_section);
    const bool readers_counted = lock->reader_count > 0;
    if (!readers_counted) {
      lock->writer_id = mivothread_self();
      ++lock->writer_holds;
    }
    pthread_mutex_unlock(&lock->guard_section);
    if (!readers_counted) return 0;
    // Readers still hold the lock: a try must not wait for them.
    mivolock_unlock(&lock->writer_section);
  }
  pthread_mutex_lock(&lock->guard_section);
  --lock->pending_writers;
  pthread_mutex_unlock(&lock->guard_section);
  errno = EBUSY;
  return EBUSY;
}

int mivorwlock_unlock(mivorwlock_t* lock) {
  if (lock == nullptr) return ReportBadHandle("unlock illegal argument!");
  const u32 self = mivothread_self();
  pthread_mutex_lock(&lock->guard_section);
  auto held = lock->readers.find(self);
  if (held != lock->readers.end()) {
    ReadUnlock(lock, self, held);  // leaves G
    return 0;
  }
  if (lock->writer_id == self && lock->writer_holds > 0) {
    --lock->pending_writers;
    if (--lock->writer_holds == 0) lock->writer_id = 0;
    pthread_mutex_unlock(&lock->guard_section);
    mivolock_unlock(&lock->writer_section);
    return 0;
  }
  pthread_mutex_unlock(&lock->guard_section);
  return 0;  // the thread holds nothing
}

mivorwlock_recursive_t* mivorwlock_recursive_create(mivorwlock_t* lock) {
  mivorwlock_recursive_t* holder = new (std::nothrow) mivorwlock_recursive_s;
  if (holder == nullptr) return nullptr;
  holder->lock = lock;
  mivolock_init(&holder->holds_lock);
  return holder;
}

void mivorwlock_recursive_destroy(mivorwlock_recursive_t* holder) {
  if (holder == nullptr) return;
  mivolock_destroy(&holder->holds_lock);
  delete holder;
}

mivorwlock_t* mivorwlock_recursive_lock(mivorwlock_recursive_t* holder) {
  return holder ? holder->lock : nullptr;
}

int mivorwlock_rdlock_recursive(mivorwlock_recursive_t* holder) {
  if (holder == nullptr || holder->lock == nullptr) {
    return ReportBadHandle("rdlock illegal argument!");
  }
  const u32 self = mivothread_self();
  mivolock_lock(&holder->holds_lock);
  auto held = holder->holds.find(self);
  const bool first = held == holder->holds.end();
  if (first) {
    holder->holds.insert(self, 1);
  } else {
    ++held->value;
  }
  mivolock_unlock(&holder->holds_lock);
  // Taken outside the holder's lock so that a waiting first reader does not
  // stall the other threads' counting.
  return first ? mivorwlock_rdlock(holder->lock) : 0;
}

int mivorwlock_unlock_recursive(mivorwlock_recursive_t* holder) {
  if (holder == nullptr || holder->lock == nullptr) {
    return ReportBadHandle("unlock illegal argument!");
  }
  const u32 self = mivothread_self();
  mivolock_lock(&holder->holds_lock);
  auto held = holder->holds.find(self);
  bool last = false;
  if (held != holder->holds.end() && --held->value == 0) {
    holder->holds.erase(self);
    last = true;
  }
  mivolock_unlock(&holder->holds_lock);
  return last ? mivorwlock_unlock(holder->lock) : 0;
}
