// OS threads with a small shared record, thread names, and thread-local
// values under numeric keys. Misuse is reported under the module word
// "thread".
//
// Thread-local keys come from a registry of this library (at most 1024
// distinct keys per process) rather than one system key per key: system keys
// are shared with other libraries in the process. User keys are 0 to
// 0x7FFFFFFF; the keys above are reserved.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTHREAD_H_
#define MIVO_XPLATFORM_COMMON_MIVOTHREAD_H_

#include "xplatform/common/mivodefs.h"

#if !defined(__cplusplus)
#include <stdbool.h>
#endif

MIVO_BEGIN_C

#define MIVOTHREAD_KEY_MAX 0x7FFFFFFFu
#define MIVOTHREAD_KEY_NAME 0x80000000u    // the thread's name (const char*)
#define MIVOTHREAD_KEY_RECORD 0x80000001u  // the thread's own mivothread_t
#define MIVOTHREAD_KEY_TASK 0x80000002u    // the task running on the thread
#define MIVOTHREAD_REGISTRY_CAPACITY 1024

// Priority codes of mivothread_create.
enum {
  MIVOTHREAD_PRIORITY_BELOW_NORMAL = 0,
  MIVOTHREAD_PRIORITY_NORMAL = 1,
  MIVOTHREAD_PRIORITY_TIME_CRITICAL = 2,  // any value other than 0 and 1
};

typedef struct mivothread_s* mivothread_t;
typedef int (*mivothread_entry_fn)(void* argument);

// Starts `entry(argument)` on a new thread. Null with errno 22 for a null
// entry, null with errno 12 when the thread cannot be made. A priority that
// cannot be applied is reported and the thread keeps running.
mivothread_t mivothread_create(mivothread_entry_fn entry, void* argument,
                               int priority);
// Asks the thread to stop, waits for it and frees the record: 0, or 22 for
// null. Called from the thread itself it does not wait (the thread is
// detached instead).
int mivothread_terminate(mivothread_t thread);
// Waits for the thread to end: 0, or an errno with a report (a thread cannot
// wait for itself); 22 for null.
int mivothread_waitfor(mivothread_t thread);
// Lets the thread run on its own and frees the caller's share of the record.
void mivothread_detach(mivothread_t thread);
// True when the calling thread has no record or was asked to stop.
bool mivothread_should_stop(void);
// The record's flag: stop requested or finished (1), else 0; 22 for null.
int mivothread_is_stopped(mivothread_t thread);
// OS id (gettid) of the calling thread.
u32 mivothread_self(void);
// How many processors the calling thread may run on (its affinity mask;
// threads it starts inherit the mask); 0 when the system does not say.
int mivothread_processors(void);

// Names the calling thread: the full name is kept under MIVOTHREAD_KEY_NAME
// (log lines print it); the system's thread name gets at most 15 bytes.
// 0, 1 when storing fails, 12 when no key slot is left.
int mivothread_setname(const char* name);
// The calling thread's name, null when unset.
const char* mivothread_getname(void);

// 0; 34 (errno 34) for a key above MIVOTHREAD_KEY_MAX; 12 (errno 12) when
// the registry is full; 1 when the value cannot be stored.
int mivothread_setspecific(u32 key, void* value);
// The same without the range check, for the reserved keys.
int mivothread_setspecific_any(u32 key, void* value);
// The calling thread's value; null for a key never set on this thread.
void* mivothread_getspecific(u32 key);
// Frees the calling thread's values now rather than at its end; values it
// stores afterwards are not kept. A thread that nobody joins may still be
// ending when the process exits, after the library has let go of the key
// that frees values at a thread's end: its entry calls this when it returns.
void mivothread_release_values(void);

// Slot of `key`, registering it on first use; -1 when the registry is full.
int mivothread_registry_slot(u32 key);
// Slot of a registered key, 0 when the key is not registered.
int mivothread_registry_lookup(u32 key);
// Explicit entry points of the registry's set-up and exit routine (both run
// on their own at load and exit).
void mivothread_registry_init(void);
void mivothread_registry_cleanup(void);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOTHREAD_H_
