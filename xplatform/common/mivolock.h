// Critical-section locks: recursive for the thread that holds them.
// Null locks are reported under the module word "lock" and answered with
// 9 (errno 9).
#ifndef MIVO_XPLATFORM_COMMON_MIVOLOCK_H_
#define MIVO_XPLATFORM_COMMON_MIVOLOCK_H_

#include <pthread.h>

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

typedef struct mivolock_s {
  pthread_mutex_t mutex;
} mivolock_t;

void mivolock_init(mivolock_t* lock);
int mivolock_destroy(mivolock_t* lock);
int mivolock_lock(mivolock_t* lock);
int mivolock_unlock(mivolock_t* lock);
// 0 when entered (also by the thread that already holds it), 1 when another
// thread holds it, 9 for null.
int mivolock_trylock(mivolock_t* lock);
// Destroys a lock that was allocated with malloc and initialised with
// mivolock_init, then frees it.
int mivolock_free(mivolock_t* lock);

MIVO_END_C

#if defined(__cplusplus)
// Holds a lock for its scope.
class mivolock_guard {
 public:
  explicit mivolock_guard(mivolock_t* lock);
  ~mivolock_guard();
  mivolock_guard(const mivolock_guard&) = delete;
  mivolock_guard& operator=(const mivolock_guard&) = delete;

  // Enters the lock again after leave().
  void relock();
  // Leaves the lock when this guard holds it; reports nothing.
  void leave();

 private:
  mivolock_t* lock_;
  bool held_;
};
#endif

#endif  // MIVO_XPLATFORM_COMMON_MIVOLOCK_H_
