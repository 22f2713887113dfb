// OS threads. The record is shared by the creating side and the thread
// itself: each holds one reference, so detaching or terminating never frees
// it under a running thread.
#include "xplatform/common/mivothread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "xplatform/common/mivolog.h"

struct mivothread_s {
  std::atomic<int> refs{2};      // the creator's and the thread's
  std::atomic<int> stopped{0};   // stop requested, or the entry returned
  mivothread_entry_fn entry = nullptr;
  void* argument = nullptr;
  int priority = MIVOTHREAD_PRIORITY_NORMAL;
  pthread_t handle{};
  pthread_mutex_t join_lock = PTHREAD_MUTEX_INITIALIZER;
  bool joined = false;    // guarded by join_lock
  bool detached = false;  // guarded by join_lock
};

namespace {

const char kModule[] = "thread";
const int kNiceLowest = 19;
const int kNiceHighest = -20;

void Release(mivothread_t thread) {
  if (thread->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    pthread_mutex_destroy(&thread->join_lock);
    delete thread;
  }
}

bool IsCallingThread(mivothread_t thread) {
  return mivothread_getspecific(MIVOTHREAD_KEY_RECORD) == thread;
}

// Waits for the thread once; later calls find it joined. 0 or an errno.
int Join(mivothread_t thread) {
  int result = 0;
  pthread_mutex_lock(&thread->join_lock);
  if (!thread->joined && !thread->detached) {
    result = pthread_join(thread->handle, nullptr);
    if (result == 0) thread->joined = true;
  }
  pthread_mutex_unlock(&thread->join_lock);
  return result;
}

void Detach(mivothread_t thread) {
  pthread_mutex_lock(&thread->join_lock);
  if (!thread->joined && !thread->detached) {
    pthread_detach(thread->handle);
    thread->detached = true;
  }
  pthread_mutex_unlock(&thread->join_lock);
}

// Linux keeps a nice value per thread. Code 1 keeps the inherited one, 0
// lowers the thread's priority one step, anything else asks for the highest
// priority, which needs privileges.
void ApplyPriority(int priority) {
  if (priority == MIVOTHREAD_PRIORITY_NORMAL) return;
  const id_t tid = static_cast<id_t>(mivothread_self());
  int nice = kNiceHighest;
  if (priority == MIVOTHREAD_PRIORITY_BELOW_NORMAL) {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    nice = current < kNiceLowest ? current + 1 : kNiceLowest;
  }
  if (setpriority(PRIO_PROCESS, tid, nice) != 0) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                   "failed to config priority for new thread!");
  }
}

void* ThreadMain(void* argument) {
  mivothread_t thread = static_cast<mivothread_t>(argument);
  if (mivothread_registry_slot(MIVOTHREAD_KEY_RECORD) < 0) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "out of memory!");
    errno = ENOMEM;
  } else if (mivothread_setspecific_any(MIVOTHREAD_KEY_RECORD, thread) == 0) {
    ApplyPriority(thread->priority);
    thread->entry(thread->argument);
    mivothread_setspecific_any(MIVOTHREAD_KEY_RECORD, nullptr);
    mivothread_release_values();
  }
  thread->stopped.store(1, std::memory_order_release);
  Release(thread);
  return nullptr;
}

}  // namespace

mivothread_t mivothread_create(mivothread_entry_fn entry, void* argument,
                               int priority) {
  if (entry == nullptr) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                   "thread create illegal argument!");
    errno = EINVAL;
    return nullptr;
  }
  mivothread_t thread = new (std::nothrow) mivothread_s;
  if (thread == nullptr) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "out of memory!");
    errno = ENOMEM;
    return nullptr;
  }
  thread->entry = entry;
  thread->argument = argument;
  thread->priority = priority;
  // The thread may detach itself at once; holding join_lock until the
  // handle is stored makes it wait for the handle.
  pthread_mutex_lock(&thread->join_lock);
  const int result =
      pthread_create(&thread->handle, nullptr, ThreadMain, thread);
  pthread_mutex_unlock(&thread->join_lock);
  if (result != 0) {
    Release(thread);  // the thread's share
    Release(thread);  // the creator's share
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "out of memory!");
    errno = ENOMEM;
    return nullptr;
  }
  return thread;
}

int mivothread_terminate(mivothread_t thread) {
  if (thread == nullptr) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                   "thread terminate illegal argument!");
    errno = EINVAL;
    return EINVAL;
  }
  thread->stopped.store(1, std::memory_order_release);
  if (IsCallingThread(thread)) {
    Detach(thread);  // a thread cannot wait for its own end
  } else {
    Join(thread);
  }
  Release(thread);
  return 0;
}

int mivothread_waitfor(mivothread_t thread) {
  if (thread == nullptr) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                   "thread waitfor illegal argument!");
    errno = EINVAL;
    return EINVAL;
  }
  const int result = IsCallingThread(thread) ? EDEADLK : Join(thread);
  if (result != 0) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                   "something wrong with thread you are waiting for!");
    errno = result;
  }
  return result;
}

void mivothread_detach(mivothread_t thread) {
  if (thread == nullptr) return;
  Detach(thread);
  Release(thread);
}

bool mivothread_should_stop(void) {
  mivothread_t thread =
      static_cast<mivothread_t>(mivothread_getspecific(MIVOTHREAD_KEY_RECORD));
  return thread == nullptr ||
         thread->stopped.load(std::memory_order_acquire) != 0;
}

int mivothread_is_stopped(mivothread_t thread) {
  if (thread == nullptr) {
    errno = EINVAL;
    return EINVAL;
  }
  return thread->stopped.load(std::memory_order_acquire);
}

u32 mivothread_self(void) { return static_cast<u32>(gettid()); }

int mivothread_processors(void) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
  return CPU_COUNT(&allowed);
}
