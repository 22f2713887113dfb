// The caret of each thread, kept with the thread's queue.
#include <algorithm>

#include "xplatform/mivowin/mivowin_state.h"

namespace mw {

using internal::Caret;
using internal::state;

namespace {

// The calling thread's caret when it has one and `hwnd` is null or its
// window; null with the last error otherwise.
Caret* CaretLocked(internal::Queue* queue, HWND hwnd) {
  // A null queue and a caret with a null hwnd both count as having no caret; the latter is the
  // state DestroyCaret leaves behind.
  if (queue == nullptr || queue->caret.hwnd == nullptr ||
      (hwnd != nullptr && hwnd != queue->caret.hwnd)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The pointer leads into the queue itself, so it may be used only while the caller still holds
  // the state mutex.
  return &queue->caret;
}

}  // namespace

// Replaces whatever caret the queue had, since a queue has room for one. It starts with a hide
// count of 1, so it takes one ShowCaret to bring the count to zero.
BOOL CreateCaret(HWND hwnd, HBITMAP /*bitmap*/, int width, int height) {
  internal::Queue* queue = internal::CurrentQueue(true);
  std::lock_guard<std::mutex> hold(state().mutex);
  internal::Window* w = internal::FindWindowLocked(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Queues are compared by address: a thread can put a caret only on a window that its own queue
  // serves.
  if (w->queue.get() != queue) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Sizes below 1 are raised to 1, so a width of 0 with a height of 16 gives a caret of 1 by 16.
  queue->caret = Caret{hwnd, POINT{0, 0}, std::max(width, 1),
                       std::max(height, 1), 1};
  return TRUE;
}

BOOL DestroyCaret() {
  internal::Queue* queue = internal::CurrentQueue(false);
  std::lock_guard<std::mutex> hold(state().mutex);
  Caret* caret = CaretLocked(queue, nullptr);
  if (caret == nullptr) return FALSE;
  *caret = Caret{};
  return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
  internal::Queue* queue = internal::CurrentQueue(false);
  std::lock_guard<std::mutex> hold(state().mutex);
  Caret* caret = CaretLocked(queue, hwnd);
  if (caret == nullptr) return FALSE;
  // The count stops at zero, so surplus calls are not saved up against later hides. After
  // CreateCaret (1) and HideCaret (2), two calls are needed to reach zero.
  if (caret->hide_count > 0) caret->hide_count--;
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  internal::Queue* queue = internal::CurrentQueue(false);
  std::lock_guard<std::mutex> hold(state().mutex);
  Caret* caret = CaretLocked(queue, hwnd);
  if (caret == nullptr) return FALSE;
  caret->hide_count++;
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  internal::Queue* queue = internal::CurrentQueue(false);
  std::lock_guard<std::mutex> hold(state().mutex);
  Caret* caret = CaretLocked(queue, nullptr);
  if (caret == nullptr) return FALSE;
  caret->position = POINT{x, y};
  return TRUE;
}

BOOL GetCaretPos(POINT* point) {
  if (point == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  internal::Queue* queue = internal::CurrentQueue(false);
  std::lock_guard<std::mutex> hold(state().mutex);
  Caret* caret = CaretLocked(queue, nullptr);
  if (caret == nullptr) return FALSE;
  *point = caret->position;
  return TRUE;
}

BOOL SetCaretBlinkTime(UINT blink_ms) {
  if (blink_ms == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(state().mutex);
  // The blink time is one value in the shared state, not a part of each queue's caret.
  state().caret_blink_ms = blink_ms;
  return TRUE;
}

UINT GetCaretBlinkTime() {
  std::lock_guard<std::mutex> hold(state().mutex);
  return state().caret_blink_ms;
}

}  // namespace mw
