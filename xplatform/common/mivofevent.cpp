#include "xplatform/common/mivofevent.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>

#include <atomic>
#include <new>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivorefcount.h"
#include "xplatform/common/mivosortedarray.h"
#include "xplatform/common/mivotime.h"

namespace {

const char kModule[] = "fevent";

// Wait of one dispatch pass; bounds the latency a pass adds to its thread.
const int kPassWaitMs = 1;
// Pause after a poll failure that is not an interruption, so that a
// persistent failure does not spin the thread.
const int kFailurePauseMs = 10;

struct mivofe_entry {
  int key;  // the socket
  u32 interest;
  u32 persistent;
  mivofe_event_cb callback;
  mivofe_remove_cb on_remove;
  void* data;
  // Monotonic tick (ms) from which the time-out may fire; 0 means none.
  u64 due_ms;
  // Tells a new registration of a socket from an older one within a pass.
  int64 serial;
};

// Registration numbers shared by every table of the process; the first is 1.
std::atomic<int64> g_serial{0};

int Fail(int error) {
  errno = error;
  return error;
}

}  // namespace

struct mivofe_table {
  mivo::sorted_array<mivofe_entry, MIVOFE_CAPACITY> entries;
};

namespace {

typedef mivo::sorted_array<mivofe_entry, MIVOFE_CAPACITY> EntryArray;

mivofe_entry* Find(mivofe_table* table, int socket) {
  mivofe_entry* entry = table->entries.find(socket);
  return entry == table->entries.end() ? nullptr : entry;
}

int Register(mivofe_table* table, int socket, u32 interest, u32 persistent,
             mivofe_event_cb callback, void* data, u64 due_ms,
             mivofe_remove_cb on_remove, const char* refusal) {
  if (!table || socket < 0 || !callback || (interest & 0xFF) == 0) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "%s", refusal);
    return Fail(EINVAL);
  }
  if (Find(table, socket)) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "file aready existed!");
    return Fail(EEXIST);
  }
  mivofe_entry* entry = table->entries.insert(socket);
  if (entry == table->entries.end()) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "out of memory!");
    return Fail(ENOMEM);
  }
  entry->interest = interest & MIVOFE_ALL;
  entry->persistent = persistent & MIVOFE_ALL;
  entry->callback = callback;
  entry->on_remove = on_remove;
  entry->data = data;
  entry->due_ms = due_ms;
  entry->serial = g_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  return 0;
}

short PollEvents(u32 interest) {
  short events = 0;
  if (interest & MIVOFE_READ) events |= POLLIN;
  if (interest & MIVOFE_WRITE) events |= POLLOUT;
  return events;
}

// Fills `fds` from the table in table order; returns how many.
int BuildPollSet(const mivofe_table* table, struct pollfd* fds) {
  int n = 0;
  for (const mivofe_entry* e = table->entries.begin();
       e != table->entries.end(); ++e, ++n) {
    fds[n].fd = e->key;
    fds[n].events = PollEvents(e->interest);  // errors are always reported
    fds[n].revents = 0;
  }
  return n;
}

bool DeadlinePassed(const mivofe_entry& entry, u64 now) {
  return entry.due_ms != 0 && now >= entry.due_ms;
}

// Translates what poll reported for one entry into event bits.
u32 FiredBits(const mivofe_entry& entry, short revents, u64 now) {
  u32 bits = 0;
  if ((revents & POLLIN) && (entry.interest & MIVOFE_READ)) bits |= MIVOFE_READ;
  if ((revents & POLLOUT) && (entry.interest & MIVOFE_WRITE))
    bits |= MIVOFE_WRITE;
  if (revents & (POLLERR | POLLNVAL)) bits |= MIVOFE_ERROR;
  if (revents & POLLHUP) {
    // A hang-up reads as end of stream when the owner is reading, so its
    // usual "readable but nothing arrives" path closes the socket.
    bits |= (entry.interest & MIVOFE_READ) ? MIVOFE_READ : MIVOFE_ERROR;
  }
  if (bits == 0 && DeadlinePassed(entry, now)) bits |= MIVOFE_TIMEOUT;
  return bits;
}

// Runs the fired copies in ascending socket order; see mivofe_dispatch.
void Deliver(mivofe_table* table, const mivofe_entry* fired, const u32* bits,
             int count) {
  for (int i = 0; i < count; ++i) {
    const mivofe_entry& copy = fired[i];
    const int socket = copy.key;
    mivofe_entry* entry = Find(table, socket);
    // Dropped, or dropped and registered anew, by an earlier callback.
    if (!entry || entry->serial != copy.serial) continue;

    const u32 events = bits[i] & (entry->interest | MIVOFE_TIMEOUT | MIVOFE_ERROR);
    if (bits[i] & (MIVOFE_TIMEOUT | MIVOFE_ERROR)) {
      entry->interest = 0;
    } else {
      if ((events & MIVOFE_READ) && !(entry->persistent & MIVOFE_READ))
        entry->interest &= ~static_cast<u32>(MIVOFE_READ);
      if ((events & MIVOFE_WRITE) && !(entry->persistent & MIVOFE_WRITE))
        entry->interest &= ~static_cast<u32>(MIVOFE_WRITE);
    }

    // The callback may reshape the table: `entry` is not used past here.
    copy.callback(table, socket, static_cast<int>(events), copy.data);

    entry = Find(table, socket);
    if (entry && entry->interest == 0) {
      table->entries.erase(socket);
      if (copy.on_remove) copy.on_remove(table, socket, copy.data);
    }
  }
}

}  // namespace

mivofe_table* mivofe_create(void) {
  return new (std::nothrow) mivofe_table();
}

void mivofe_destroy(mivofe_table* table) { delete table; }

void mivofe_clear(mivofe_table* table) {
  if (table) table->entries.reset();
}

int mivofe_count(const mivofe_table* table) {
  return table ? table->entries.size() : 0;
}

int mivofe_add(mivofe_table* table, int socket, int interest, int persistent,
               mivofe_event_cb callback, void* data,
               mivofe_remove_cb on_remove) {
  return Register(table, socket, static_cast<u32>(interest),
                  static_cast<u32>(persistent), callback, data, 0, on_remove,
                  "add illegal argument!");
}

int mivofe_addonce(mivofe_table* table, int socket, int interest,
                   mivofe_event_cb callback, void* data, unsigned ms,
                   mivofe_remove_cb on_remove) {
  // The tick counts whole milliseconds; one more keeps the time-out from
  // firing before `ms` have really passed.
  const u64 due_ms = ms ? mivo_tick64() + ms + 1 : 0;
  return Register(table, socket, static_cast<u32>(interest), 0, callback, data,
                  due_ms, on_remove, "addonce illegal argument!");
}

bool mivofe_isset(const mivofe_table* table, int socket) {
  if (!table) return false;
  mivofe_table* mutable_table = const_cast<mivofe_table*>(table);
  return Find(mutable_table, socket) != nullptr;
}

int mivofe_set(mivofe_table* table, int socket, int bits) {
  mivofe_entry* entry = table ? Find(table, socket) : nullptr;
  if (!entry) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "file not found!");
    return Fail(EBADF);
  }
  // Only the mask's bits mean anything; a bit above it could never be
  // unset, and the entry would stay registered for ever.
  entry->interest |= static_cast<u32>(bits) & MIVOFE_ALL;
  return 0;
}

int mivofe_unset(mivofe_table* table, int socket, int bits) {
  mivofe_entry* entry = table ? Find(table, socket) : nullptr;
  if (!entry) return Fail(EBADF);
  entry->interest &= ~static_cast<u32>(bits);
  if (entry->interest != 0) return 0;
  const mivofe_entry gone = *entry;
  table->entries.erase(socket);
  if (gone.on_remove) gone.on_remove(table, socket, gone.data);
  return 0;
}

int mivofe_dispatch(mivofe_table* table) {
  if (!table || table->entries.size() == 0) return 0;

  struct pollfd fds[MIVOFE_CAPACITY + 1];
  const int n = BuildPollSet(table, fds);
  const u64 now = mivo_tick64();
  const int ready = poll(fds, static_cast<nfds_t>(n), kPassWaitMs);
  if (ready < 0) {
    if (errno != EINTR) mivo_sleep(kFailurePauseMs);
    return 0;
  }

  // Copies of the entries that fired, in table (socket) order; fixed size so
  // that a pass allocates nothing.
  mivofe_entry fired[MIVOFE_CAPACITY + 1];
  u32 bits[MIVOFE_CAPACITY + 1];
  int fired_count = 0;
  int i = 0;
  for (const mivofe_entry* e = table->entries.begin();
       e != table->entries.end(); ++e, ++i) {
    const u32 b = ready == 0 ? (DeadlinePassed(*e, now) ? MIVOFE_TIMEOUT : 0u)
                             : FiredBits(*e, fds[i].revents, now);
    if (b == 0) continue;
    fired[fired_count] = *e;
    bits[fired_count] = b;
    ++fired_count;
  }
  Deliver(table, fired, bits, fired_count);
  return fired_count;
}

int mivofe_wait(mivofe_table* table, int wake_fd, int timeout_ms) {
  struct pollfd fds[MIVOFE_CAPACITY + 2];
  int n = table ? BuildPollSet(table, fds) : 0;
  if (wake_fd >= 0) {
    fds[n].fd = wake_fd;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    ++n;
  }

  int wait_ms = timeout_ms;  // negative: no limit
  u64 earliest_due = 0;
  if (table) {
    for (const mivofe_entry* e = table->entries.begin();
         e != table->entries.end(); ++e) {
      if (e->due_ms != 0 && (earliest_due == 0 || e->due_ms < earliest_due))
        earliest_due = e->due_ms;
    }
  }
  if (earliest_due != 0) {
    const u64 now = mivo_tick64();
    if (now >= earliest_due) return 1;
    const u64 due_in = earliest_due - now;
    if (wait_ms < 0 || due_in < static_cast<u64>(wait_ms)) {
      wait_ms = due_in < static_cast<u64>(INT_MAX) ? static_cast<int>(due_in)
                                                    : INT_MAX;
    }
  }

  int ready = 0;
  if (n > 0) {
    ready = poll(fds, static_cast<nfds_t>(n), wait_ms);
  } else if (wait_ms > 0) {
    // Nothing to watch: only a limit ends the wait, so without one (a
    // negative wait_ms) it returns at once rather than hang.
    mivo_sleep(wait_ms);
  }
  if (ready > 0) return 1;
  return earliest_due != 0 && mivo_tick64() >= earliest_due ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CFEventPump

namespace {

// What a pump registers as callback data: the handler plus the reference it
// holds on its target.
struct HandlerRecord {
  CFEventPump::Handler handler;
};

void HandlerEvent(mivofe_table* table, int socket, int events, void* data) {
  HandlerRecord* record = static_cast<HandlerRecord*>(data);
  record->handler.function(record->handler.target, table, socket, events);
}

void HandlerRemoved(mivofe_table*, int, void* data) {
  HandlerRecord* record = static_cast<HandlerRecord*>(data);
  if (record->handler.target) record->handler.target->Release();
  delete record;
}

HandlerRecord* NewRecord(const CFEventPump::Handler& handler) {
  if (!handler.function) return nullptr;
  HandlerRecord* record = new (std::nothrow) HandlerRecord{handler};
  if (record && handler.target) handler.target->AddRef();
  return record;
}

}  // namespace

CFEventPump::CFEventPump() : table_(mivofe_create()) {}

CFEventPump::~CFEventPump() {
  if (!table_) return;
  // Entries left behind are dropped without their removal callbacks running,
  // but the references and records this pump made are still returned.
  for (mivofe_entry* e = table_->entries.begin(); e != table_->entries.end();
       ++e) {
    if (e->on_remove == HandlerRemoved) HandlerRemoved(nullptr, e->key, e->data);
  }
  mivofe_destroy(table_);
}

bool CFEventPump::Add(int socket, int interest, int persistent,
                      const Handler& handler) {
  HandlerRecord* record = NewRecord(handler);
  if (!record || !table_) {
    if (record) HandlerRemoved(nullptr, socket, record);
    return false;
  }
  if (mivofe_add(table_, socket, interest, persistent, HandlerEvent, record,
                 HandlerRemoved) != 0) {
    HandlerRemoved(nullptr, socket, record);
    return false;
  }
  return true;
}

bool CFEventPump::AddOnce(int socket, int interest, const Handler& handler,
                          unsigned ms) {
  HandlerRecord* record = NewRecord(handler);
  if (!record || !table_) {
    if (record) HandlerRemoved(nullptr, socket, record);
    return false;
  }
  if (mivofe_addonce(table_, socket, interest, HandlerEvent, record, ms,
                     HandlerRemoved) != 0) {
    HandlerRemoved(nullptr, socket, record);
    return false;
  }
  return true;
}

bool CFEventPump::Set(int socket, int bits) {
  return table_ && mivofe_set(table_, socket, bits) == 0;
}

bool CFEventPump::Unset(int socket, int bits) {
  return table_ && mivofe_unset(table_, socket, bits) == 0;
}
