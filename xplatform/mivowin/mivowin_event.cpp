// Waitable events, and the wait on an event or the caller's own input.
#include <algorithm>

#include "xplatform/mivowin/mivowin_state.h"

namespace mw {

using internal::Clock;
using internal::Event;
using internal::state;

namespace {

// Returns a shared pointer, so the event outlives a CloseHandle that removes it from the table.
std::shared_ptr<Event> FindEventLocked(HANDLE handle) {
  auto it = state().events.find(reinterpret_cast<uintptr_t>(handle));
  return it == state().events.end() ? nullptr : it->second;
}

// Takes the event's signal when it is set; an auto-reset event is reset.
bool TakeSignalLocked(Event* event) {
  if (!event->signalled) return false;
  // The test and the reset happen under one lock, so a single waiter gets each signal of an
  // auto-reset event.
  if (!event->manual_reset) event->signalled = false;
  return true;
}

Clock::time_point DeadlineOf(DWORD timeout_ms) {
  return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

HANDLE CreateEventW(void* security, BOOL manual_reset, BOOL initial_state,
                    const WCHAR* name) {
  auto event = std::make_shared<Event>();
  event->manual_reset = manual_reset != FALSE;
  event->signalled = initial_state != FALSE;
  std::lock_guard<std::mutex> hold(state().mutex);
  const uintptr_t key = ++state().last_event;
  state().events[key] = event;
  // The handle is a counter value used as the table's key, not an address, and must not be
  // dereferenced.
  return reinterpret_cast<HANDLE>(key);
}

BOOL SetEvent(HANDLE handle) {
  std::shared_ptr<Event> event;
  std::vector<std::shared_ptr<internal::Queue>> waiters;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    event = FindEventLocked(handle);
    if (!event) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    event->signalled = true;
    // Threads in MsgWaitForEvent sleep on their queue's condition and not on the event's, so they
    // have to be woken separately.
    for (internal::Queue* waiter : event->queue_waiters) {
      waiter->idle = false;
      // The list holds plain pointers; the shared one keeps the queue alive once the lock is
      // released.
      waiters.push_back(waiter->shared_from_this());
    }
  }
  // Woken after the lock is free, so that they need not wait for it.
  event->changed.notify_all();
  for (const auto& waiter : waiters) waiter->wake.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  std::lock_guard<std::mutex> hold(state().mutex);
  std::shared_ptr<Event> event = FindEventLocked(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->signalled = false;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  std::lock_guard<std::mutex> hold(state().mutex);
  if (state().events.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(state().mutex);
  // The waiter keeps the event alive even if it is closed meanwhile.
  std::shared_ptr<Event> event = FindEventLocked(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // The predicate consumes the signal as it tests it, and it runs before the first sleep. An event
  // that is already set therefore succeeds even with a timeout of 0.
  auto taken = [&] { return TakeSignalLocked(event.get()); };
  // Handled apart because INFINITE is the largest DWORD, which as milliseconds would end after
  // about 49.7 days.
  if (timeout_ms == INFINITE) {
    event->changed.wait(lock, taken);
    return WAIT_OBJECT_0;
  }
  return event->changed.wait_until(lock, DeadlineOf(timeout_ms), taken)
             ? WAIT_OBJECT_0
             : WAIT_TIMEOUT;
}

// Returns WAIT_OBJECT_0 for the event and one more for input. The event is tested first, so it
// wins when both are ready; a null handle waits for input alone.
DWORD MsgWaitForEvent(HANDLE handle, DWORD timeout_ms) {
  internal::Queue* queue = internal::CurrentQueue(true);
  std::unique_lock<std::mutex> lock(state().mutex);
  std::shared_ptr<Event> event;
  if (handle != nullptr) {
    event = FindEventLocked(handle);
    if (!event) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Registered under the same lock as the first test below, so a SetEvent cannot fall between
    // the two unnoticed.
    event->queue_waiters.push_back(queue);
  }
  const bool limited = timeout_ms != INFINITE;
  const Clock::time_point deadline = DeadlineOf(limited ? timeout_ms : 0);
  DWORD result;
  for (;;) {
    if (event && TakeSignalLocked(event.get())) {
      result = WAIT_OBJECT_0;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (internal::HasInputLocked(queue, now)) {
      result = WAIT_OBJECT_0 + 1;
      break;
    }
    // Tested after the signal and the input, so a timeout of 0 still polls both once.
    if (limited && now >= deadline) {
      result = WAIT_TIMEOUT;
      break;
    }
    // A wake does not say what caused it, so the loop tests everything again.
    internal::IdleWaitLocked(lock, queue, now, limited ? &deadline : nullptr);
  }
  if (event) {
    auto& waiters = event->queue_waiters;
    // Every way out of the loop passes here, so the event is not left with a pointer to a queue
    // that has stopped waiting.
    waiters.erase(std::find(waiters.begin(), waiters.end(), queue));
  }
  return result;
}

}  // namespace mw
