// Posting, retrieval, dispatch and cross-thread sending.
#include <algorithm>

#include "xplatform/mivowin/mivowin_state.h"

namespace mw {
namespace internal {
namespace {

bool InRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

bool MatchesWindow(HWND hwnd, HWND filter) {
  return filter == nullptr || hwnd == filter;
}

// The timer of `queue` matching the filter that fell due first, or null.
Timer* DueTimerLocked(Queue* queue, HWND filter, Clock::time_point now) {
  Timer* due = nullptr;
  for (Timer& t : queue->timers) {
    if (t.due > now || !MatchesWindow(t.hwnd, filter)) continue;
    if (due == nullptr || t.due < due->due) due = &t;
  }
  return due;
}

// Takes (or, without `remove`, looks at) the next message in retrieval
// order after sent messages: FIFO, quit, paint, timer.
bool RetrieveLocked(Queue* queue, MSG* msg, HWND filter, UINT first,
                    UINT last, bool remove, Clock::time_point now) {
  for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
    if (!MatchesWindow(it->hwnd, filter) ||
        !InRange(it->message, first, last)) {
      continue;
    }
    *msg = MSG{it->hwnd, it->message, it->wparam, it->lparam, it->time, {}};
    if (remove) queue->posted.erase(it);
    return true;
  }
  if (queue->quit_pending && filter == nullptr &&
      InRange(WM_QUIT, first, last)) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quit_code), 0,
               MessageTime(), {}};
    if (remove) queue->quit_pending = false;
    return true;
  }
  if (InRange(WM_PAINT, first, last)) {
    for (HWND hwnd : queue->paint) {
      if (!MatchesWindow(hwnd, filter)) continue;
      // Stays requested until BeginPaint validates the window.
      *msg = MSG{hwnd, WM_PAINT, 0, 0, MessageTime(), {}};
      return true;
    }
  }
  if (InRange(WM_TIMER, first, last)) {
    if (Timer* t = DueTimerLocked(queue, filter, now)) {
      *msg = MSG{t->hwnd, WM_TIMER, t->id,
                 reinterpret_cast<LPARAM>(t->proc), MessageTime(), {}};
      // One tick at a time: the next is due a full period after this one.
      if (remove) t->due = now + std::chrono::milliseconds(t->period_ms);
      return true;
    }
  }
  return false;
}

bool ValidFilterLocked(HWND filter) {
  return filter == nullptr || FindWindowLocked(filter) != nullptr;
}

// Blocks the owner of `queue` until it is woken or `until` passes (when
// set); marks it idle meanwhile.
void WaitLocked(std::unique_lock<std::mutex>& lock, Queue* queue,
                const Clock::time_point* until) {
  queue->idle = true;
  state().idle_changed.notify_all();
  if (until != nullptr) {
    queue->wake.wait_until(lock, *until);
  } else {
    queue->wake.wait(lock);
  }
  queue->idle = false;
}

}  // namespace

bool HasInputLocked(Queue* queue, Clock::time_point now) {
  return !queue->sent.empty() || !queue->posted.empty() ||
         queue->quit_pending || !queue->paint.empty() ||
         DueTimerLocked(queue, nullptr, now) != nullptr;
}

// The earliest due time still ahead. Timers already due were either taken
// or are outside the caller's filter; neither should wake the caller again.
bool NextTimerDueLocked(Queue* queue, Clock::time_point now,
                        Clock::time_point* due) {
  bool any = false;
  for (const Timer& t : queue->timers) {
    if (t.due <= now) continue;
    if (!any || t.due < *due) *due = t.due;
    any = true;
  }
  return any;
}

void IdleWaitLocked(std::unique_lock<std::mutex>& lock, Queue* queue,
                    Clock::time_point now, const Clock::time_point* until) {
  Clock::time_point timer_due;
  if (NextTimerDueLocked(queue, now, &timer_due) &&
      (until == nullptr || timer_due < *until)) {
    WaitLocked(lock, queue, &timer_due);
  } else {
    WaitLocked(lock, queue, until);
  }
}

}  // namespace internal

using internal::Clock;
using internal::CurrentQueue;
using internal::FindWindowLocked;
using internal::MessageTime;
using internal::PostedMessage;
using internal::Queue;
using internal::SentMessage;
using internal::state;

namespace {

// Posts to the owner of `queue` (held through `lock`), then wakes the owner
// once the lock is released; `queue` is a copy so it outlives the lock.
BOOL PostAndWake(std::unique_lock<std::mutex>& lock,
                 std::shared_ptr<Queue> queue,
                 const PostedMessage& message) {
  if (!internal::PostLocked(queue.get(), message)) return FALSE;
  lock.unlock();
  queue->wake.notify_all();
  return TRUE;
}

}  // namespace

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam,
                        LPARAM lparam) {
  std::unique_lock<std::mutex> lock(state().mutex);
  auto it = state().queues.find(thread_id);
  if (it == state().queues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostAndWake(lock, it->second, PostedMessage{nullptr, message, wparam,
                                                     lparam, MessageTime()});
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == nullptr) {
    return PostThreadMessageW(GetCurrentThreadId(), message, wparam, lparam);
  }
  std::unique_lock<std::mutex> lock(state().mutex);
  internal::Window* window = FindWindowLocked(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostAndWake(lock, window->queue, PostedMessage{hwnd, message, wparam,
                                                        lparam, MessageTime()});
}

void PostQuitMessage(int exit_code) {
  Queue* queue = CurrentQueue(true);
  std::lock_guard<std::mutex> hold(state().mutex);
  queue->quit_pending = true;
  queue->quit_code = exit_code;
  internal::WakeLocked(queue);
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Queue* queue = CurrentQueue(true);
  std::unique_lock<std::mutex> lock(state().mutex);
  for (;;) {
    if (!queue->sent.empty()) {
      internal::RunOneSentLocked(lock, queue);
      continue;
    }
    if (!internal::ValidFilterLocked(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    // One instant for both: a timer that falls due after the look is
    // still ahead of it, so the wait ends when it does.
    const Clock::time_point now = Clock::now();
    if (internal::RetrieveLocked(queue, msg, hwnd, first, last, true, now)) {
      return msg->message == WM_QUIT ? 0 : 1;
    }
    internal::IdleWaitLocked(lock, queue, now, nullptr);
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue* queue = CurrentQueue(true);
  std::unique_lock<std::mutex> lock(state().mutex);
  while (!queue->sent.empty()) internal::RunOneSentLocked(lock, queue);
  if (!internal::ValidFilterLocked(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return internal::RetrieveLocked(queue, msg, hwnd, first, last,
                                  (remove & PM_REMOVE) != 0, Clock::now())
             ? TRUE
             : FALSE;
}

BOOL TranslateMessage(const MSG* msg) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // Only a live timer's own procedure is called: lParam of a posted
    // WM_TIMER could be anything.
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    bool live = false;
    if (Queue* queue = CurrentQueue(false)) {
      std::lock_guard<std::mutex> hold(state().mutex);
      for (const internal::Timer& t : queue->timers) {
        live = live || (t.hwnd == msg->hwnd && t.id == msg->wParam &&
                        t.proc == proc);
      }
    }
    if (live) proc(msg->hwnd, WM_TIMER, msg->wParam, MessageTime());
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    internal::Window* window = FindWindowLocked(msg->hwnd);
    if (window == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (window->queue->thread_id != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    proc = window->proc;
  }
  return proc != nullptr
             ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam)
             : 0;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Queue> target;
  WNDPROC own_proc = nullptr;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    internal::Window* window = FindWindowLocked(hwnd);
    if (window == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (window->queue->thread_id == GetCurrentThreadId()) {
      own_proc = window->proc;
    } else {
      target = window->queue;
    }
  }
  if (!target) {
    // The caller owns the window: a plain call.
    return own_proc != nullptr ? own_proc(hwnd, message, wparam, lparam) : 0;
  }
  Queue* self = CurrentQueue(true);
  SentMessage sent{hwnd, message, wparam, lparam, self};
  std::unique_lock<std::mutex> lock(state().mutex);
  if (target->dead) return 0;
  target->sent.push_back(&sent);
  internal::WakeLocked(target.get());
  while (!sent.done) {
    // Messages sent to this thread meanwhile run here, so that two threads
    // sending to each other both make progress.
    if (!self->sent.empty()) {
      internal::RunOneSentLocked(lock, self);
      continue;
    }
    self->wake.wait(lock);
  }
  return sent.result;
}

}  // namespace mw
