// Writer-preferring reader/writer lock. A thread may read recursively; a new
// reader waits behind a pending writer, but a thread that already reads is
// only counted. Null handles are reported under "lock" and answered with 9.
#ifndef MIVO_XPLATFORM_COMMON_MIVORWLOCK_H_
#define MIVO_XPLATFORM_COMMON_MIVORWLOCK_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

typedef struct mivorwlock_s mivorwlock_t;

// Null with "out of memory!" when it cannot be made.
mivorwlock_t* mivorwlock_create(void);
int mivorwlock_destroy(mivorwlock_t* lock);
int mivorwlock_rdlock(mivorwlock_t* lock);
int mivorwlock_tryrdlock(mivorwlock_t* lock);  // 0 or 16 (errno 16)
int mivorwlock_wrlock(mivorwlock_t* lock);     // 0, or 9 when the wait failed
int mivorwlock_trywrlock(mivorwlock_t* lock);  // 0 or 16
// Releases the calling thread's write hold or one of its read holds.
int mivorwlock_unlock(mivorwlock_t* lock);

// Recursive read holder: counts holds per thread; only a thread's first hold
// takes a read lock of `lock`, and its last release gives it back.
typedef struct mivorwlock_recursive_s mivorwlock_recursive_t;

// `lock` may be null: every hold then reports "rdlock illegal argument!".
mivorwlock_recursive_t* mivorwlock_recursive_create(mivorwlock_t* lock);
void mivorwlock_recursive_destroy(mivorwlock_recursive_t* holder);
// The reader/writer lock the holder reads; null for a null holder.
mivorwlock_t* mivorwlock_recursive_lock(mivorwlock_recursive_t* holder);
int mivorwlock_rdlock_recursive(mivorwlock_recursive_t* holder);
int mivorwlock_unlock_recursive(mivorwlock_recursive_t* holder);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVORWLOCK_H_
