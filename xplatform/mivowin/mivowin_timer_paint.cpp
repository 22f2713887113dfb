// Timers and paint requests. Both are kept as state of the owner's queue
// and turned into WM_TIMER and WM_PAINT only when retrieval finds the FIFO
// empty (mivowin_queue.cpp).
#include <algorithm>

#include "xplatform/mivowin/mivowin_state.h"

namespace mw {

using internal::Clock;
using internal::FindWindowLocked;
using internal::Queue;
using internal::state;
using internal::Timer;
using internal::Window;

namespace {

// The queue whose timers belong to `hwnd`: the window's owner (which must
// be the caller when `own_thread_only`), or the caller's for a null window.
Queue* TimerQueueLocked(HWND hwnd, Queue* caller, bool own_thread_only) {
  // For a null window the caller's queue comes back as it is. If that is null too, SetTimer and
  // KillTimer treat it as a failure.
  if (hwnd == nullptr) return caller;
  Window* window = FindWindowLocked(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // SetTimer asks for this check and KillTimer does not, so another thread may end a window's
  // timer but not start one.
  if (own_thread_only && window->queue.get() != caller) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return window->queue.get();
}

std::vector<Timer>::iterator FindTimer(Queue* queue, HWND hwnd, UINT_PTR id) {
  return std::find_if(queue->timers.begin(), queue->timers.end(),
                      [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
}

}  // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  Queue* caller = internal::CurrentQueue(true);
  // The period is clamped from both sides, so an elapse of 0 becomes USER_TIMER_MINIMUM.
  const UINT period =
      std::min(std::max(elapse_ms, USER_TIMER_MINIMUM), USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> hold(state().mutex);
  Queue* queue = TimerQueueLocked(hwnd, caller, true);
  if (queue == nullptr) return 0;
  const Clock::time_point due =
      Clock::now() + std::chrono::milliseconds(period);
  auto it = FindTimer(queue, hwnd, id);
  // Setting a timer that exists restarts it in place with a new period, procedure and due time, so
  // a pair of window and id has one entry.
  if (it != queue->timers.end() && (hwnd != nullptr || id != 0)) {
    it->period_ms = period;
    it->proc = proc;
    it->due = due;
    // A window timer may have id 0, but a return of 0 means failure, so 1 is returned in its
    // place.
    return id != 0 ? id : 1;
  }
  // A thread timer gets an id of its own unless it names an existing one.
  UINT_PTR new_id = hwnd != nullptr ? id : ++state().last_thread_timer;
  // For a null window an unknown id is dropped: asking for 7 when no timer 7 exists stores the
  // next counter value. The caller must use the returned id to kill it.
  queue->timers.push_back(Timer{hwnd, new_id, period, proc, due});
  return new_id != 0 ? new_id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Queue* caller = internal::CurrentQueue(false);
  std::lock_guard<std::mutex> hold(state().mutex);
  Queue* queue = TimerQueueLocked(hwnd, caller, false);
  if (queue == nullptr) return FALSE;
  auto it = FindTimer(queue, hwnd, id);
  if (it == queue->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  queue->timers.erase(it);
  return TRUE;
}

namespace internal {

// The caller holds the state mutex. A null rectangle means the whole client area, and any other is
// clipped to it.
void InvalidateLocked(Window* w, const RECT* rect) {
  RECT area{0, 0, w->width, w->height};
  if (rect != nullptr) {
    area.left = std::max(area.left, rect->left);
    area.top = std::max(area.top, rect->top);
    area.right = std::min(area.right, rect->right);
    area.bottom = std::min(area.bottom, rect->bottom);
  }
  if (area.left >= area.right || area.top >= area.bottom) return;
  // Requests merge into one bounding box: {10,10,20,20} and {50,5,100,15} give {10,5,100,20}. The
  // handle is already in the paint list here, so it must not be added again.
  if (w->has_update) {
    w->update.left = std::min(w->update.left, area.left);
    w->update.top = std::min(w->update.top, area.top);
    w->update.right = std::max(w->update.right, area.right);
    w->update.bottom = std::max(w->update.bottom, area.bottom);
    return;
  }
  w->has_update = true;
  w->update = area;
  w->queue->paint.push_back(w->handle);
  WakeLocked(w->queue.get());
}

}  // namespace internal

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  std::lock_guard<std::mutex> hold(state().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A rectangle that is empty after clipping changes nothing and still returns TRUE. The erase
  // flag has no effect.
  internal::InvalidateLocked(w, rect);
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool pending;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    pending = w->has_update;
  }
  // Sent after the lock is released, because the window procedure will usually call BeginPaint,
  // which locks the same non-recursive mutex.
  if (pending) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (paint == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(state().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  paint->hdc = internal::WindowDc(hwnd);
  // Taking the update area also validates the window and withdraws its paint request. A procedure
  // that handles WM_PAINT without coming here leaves the request pending. With nothing invalid,
  // rcPaint stays all zero.
  if (w->has_update) {
    paint->rcPaint = w->update;
    w->has_update = false;
    w->update = RECT{};
    auto& list = w->queue->paint;
    list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
  }
  return paint->hdc;
}

// BeginPaint has already validated the window, so there is nothing left to finish.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) { return TRUE; }

}  // namespace mw
