// Socket readiness pump: a fixed table of up to 64 sockets, each registered
// with the events it wants and a callback, polled one short pass at a time by
// the single thread that owns the table (an I/O task thread).
//
// Event bits handed to callbacks:
//   MIVOFE_TIMEOUT (1)  the entry's deadline passed
//   MIVOFE_READ    (2)  readable (or the peer hung up while reading is wanted)
//   MIVOFE_WRITE   (4)  writable
//   MIVOFE_ERROR   (8)  error on the socket; always watched
//
// Threading: a table has no lock. Every call on it, and every callback, runs
// on the thread that dispatches it. Callbacks may add, change and remove any
// registration of their own table, their own included, during a pass.
//
// Results of the int functions: 0, or an errno-style number that is also
// stored in errno (9 not registered, 12 table full, 17 already registered,
// 22 invalid argument).
#ifndef MIVO_XPLATFORM_COMMON_MIVOFEVENT_H_
#define MIVO_XPLATFORM_COMMON_MIVOFEVENT_H_

#include "xplatform/common/mivodefs.h"

#define MIVOFE_TIMEOUT 1
#define MIVOFE_READ 2
#define MIVOFE_WRITE 4
#define MIVOFE_ERROR 8
// Passed to mivofe_unset to drop a registration whatever it wants.
#define MIVOFE_ALL 255

// Most registrations one table holds.
#define MIVOFE_CAPACITY 64

typedef struct mivofe_table mivofe_table;

// `events` is a combination of the bits above; `data` is the pointer given at
// registration.
typedef void (*mivofe_event_cb)(mivofe_table* table, int socket, int events,
                                void* data);
// Runs once after the entry has left the table (never when the table itself
// is cleared or destroyed).
typedef void (*mivofe_remove_cb)(mivofe_table* table, int socket, void* data);

MIVO_BEGIN_C

// An empty table; null when memory runs out. Destroying it (or clearing it)
// drops the entries without running their removal callbacks.
mivofe_table* mivofe_create(void);
void mivofe_destroy(mivofe_table* table);
void mivofe_clear(mivofe_table* table);
int mivofe_count(const mivofe_table* table);

// Registers `socket` for `interest` (2 and/or 4, not 0). Bits of `persistent`
// stay wanted after they fire; the other bits are one-shot. No deadline.
int mivofe_add(mivofe_table* table, int socket, int interest, int persistent,
               mivofe_event_cb callback, void* data,
               mivofe_remove_cb on_remove);

// Registers with every bit one-shot and, when `ms` is not 0, a deadline `ms`
// milliseconds from now on the monotonic clock: once it has passed (never
// earlier), a pass in which the socket is not ready delivers MIVOFE_TIMEOUT
// and removes the entry.
int mivofe_addonce(mivofe_table* table, int socket, int interest,
                   mivofe_event_cb callback, void* data, unsigned ms,
                   mivofe_remove_cb on_remove);

bool mivofe_isset(const mivofe_table* table, int socket);

// Adds `bits` to what the entry wants (its persistent bits are unchanged);
// bits outside MIVOFE_ALL are ignored, as by mivofe_add.
int mivofe_set(mivofe_table* table, int socket, int bits);

// Removes `bits` from what the entry wants; when nothing remains the entry
// leaves the table and then its removal callback runs.
int mivofe_unset(mivofe_table* table, int socket, int bits);

// One pass: polls every registered socket for at most 1 ms, then delivers the
// fired events in ascending socket order. Returns how many entries fired; an
// empty table returns 0 at once.
int mivofe_dispatch(mivofe_table* table);

// Idle wait of the owning thread between passes: blocks until a registered
// socket is ready for what it wants (or failed), `wake_fd` is readable, the
// earliest deadline of the table is reached, or `timeout_ms` has passed
// (a negative `timeout_ms` sets no limit besides the deadlines).
// Delivers nothing and reads nothing from `wake_fd` (the next mivofe_dispatch
// delivers; the caller drains its wake descriptor). `wake_fd` < 0 means none.
// Returns 1 when something is ready or due, 0 otherwise (time-out,
// interruption or failure).
int mivofe_wait(mivofe_table* table, int wake_fd, int timeout_ms);

MIVO_END_C

#if defined(__cplusplus)

class CRefCount;

// Owns one table and registers handler objects instead of C callbacks. Each
// registration holds a reference on its target until the entry is removed.
class CFEventPump {
 public:
  typedef void (*HandlerFn)(CRefCount* target, mivofe_table* table,
                            int socket, int events);
  struct Handler {
    HandlerFn function;
    CRefCount* target;
  };

  CFEventPump();
  virtual ~CFEventPump();  // drops entries without their removal callbacks

  bool Add(int socket, int interest, int persistent, const Handler& handler);
  bool AddOnce(int socket, int interest, const Handler& handler, unsigned ms);
  bool Set(int socket, int bits);
  bool Unset(int socket, int bits);

  mivofe_table* table() const { return table_; }

 private:
  CFEventPump(const CFEventPump&) = delete;
  CFEventPump& operator=(const CFEventPump&) = delete;

  mivofe_table* table_;
};

#endif  // __cplusplus

#endif  // MIVO_XPLATFORM_COMMON_MIVOFEVENT_H_
