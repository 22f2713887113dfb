// Activation, keyboard focus and mouse-leave tracking: the state of the
// process's one screen and keyboard and the messages its changes send.
#include <algorithm>

#include "xplatform/mivowin/mivowin_state.h"

namespace mw {
namespace internal {
namespace {

// Changes the focus at once but only records the messages, because the mutex is held and their
// handlers may call back into this layer. The loser's message comes first, and each names the
// other window in wparam. Setting the same focus again records nothing.
void MoveFocusLocked(HWND to, std::vector<Delivery>* out) {
  State& s = state();
  if (s.focus == to) return;
  HWND from = s.focus;
  s.focus = to;
  if (from != nullptr) {
    out->push_back({from, WM_KILLFOCUS, reinterpret_cast<WPARAM>(to), 0,
                    false});
  }
  if (to != nullptr) {
    out->push_back({to, WM_SETFOCUS, reinterpret_cast<WPARAM>(from), 0,
                    false});
  }
}

// The live window `hwnd` when it belongs to the calling thread; null with
// the last error otherwise.
Window* OwnWindowLocked(HWND hwnd) {
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (w->queue->thread_id != CurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return w;
}

}  // namespace

// The window losing activation is told WA_INACTIVE, while `how` goes to the one gaining it. If
// `top` is already active no WM_ACTIVATE is recorded, but the focus is still checked.
void ActivateLocked(HWND top, WORD how, std::vector<Delivery>* out,
                    HWND focus) {
  State& s = state();
  if (s.active != top) {
    HWND from = s.active;
    s.active = top;
    if (from != nullptr) {
      out->push_back({from, WM_ACTIVATE, WA_INACTIVE,
                      reinterpret_cast<LPARAM>(top), false});
    }
    if (top != nullptr) {
      out->push_back({top, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(from),
                      false});
    }
  }
  // Focus already inside `top`, for instance on one of its children, is left alone. Otherwise it
  // goes to `focus`, or to `top` itself when none is given.
  if (top == nullptr || TopLevelLocked(s.focus) != top) {
    MoveFocusLocked(focus != nullptr ? focus : top, out);
  }
}

// Call this without the state mutex, which it takes anew for each delivery.
void Deliver(const std::vector<Delivery>& deliveries,
             std::vector<DWORD>* posted_to) {
  const DWORD self = CurrentThreadId();
  for (const Delivery& d : deliveries) {
    DWORD owner;
    {
      std::lock_guard<std::mutex> hold(state().mutex);
      // Looked up again each time, because the handler of an earlier message may have destroyed
      // the window.
      Window* w = FindWindowLocked(d.hwnd);
      if (w == nullptr || w->host_app) continue;
      owner = w->queue->thread_id;
    }
    // The caller's own windows get the message before this returns, in list order. Other threads'
    // windows get it posted, so the caller does not wait for them; `post` forces that for its own
    // windows too.
    if (owner == self && !d.post) {
      SendMessageW(d.hwnd, d.message, d.wparam, d.lparam);
      continue;
    }
    // Each thread is listed once, however many messages were posted to it.
    if (PostMessageW(d.hwnd, d.message, d.wparam, d.lparam) &&
        posted_to != nullptr &&
        std::find(posted_to->begin(), posted_to->end(), owner) ==
            posted_to->end()) {
      posted_to->push_back(owner);
    }
  }
}

// The handles are cleared without recording messages, so nothing is sent on behalf of the window
// being forgotten.
void ForgetInputWindowLocked(Window* window) {
  State& s = state();
  const HWND hwnd = window->handle;
  if (s.active == hwnd) s.active = nullptr;
  if (s.focus == hwnd) s.focus = nullptr;
  if (s.pointer_window == hwnd) s.pointer_window = nullptr;
  if (window->queue->caret.hwnd == hwnd) window->queue->caret = Caret{};
}

}  // namespace internal

using internal::Delivery;
using internal::state;

HWND SetFocus(HWND hwnd) {
  std::vector<Delivery> deliveries;
  HWND previous;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    if (hwnd != nullptr && internal::OwnWindowLocked(hwnd) == nullptr) {
      return nullptr;
    }
    // Read before the activation below, which may already move the focus.
    previous = state().focus;
    if (hwnd != nullptr) {
      HWND top = internal::TopLevelLocked(hwnd);
      if (state().active != top) {
        // Passing hwnd sends the focus straight to it, without a stop at the top-level window.
        internal::ActivateLocked(top, WA_ACTIVE, &deliveries, hwnd);
      }
    }
    // Does nothing if the activation has already moved the focus to hwnd. It is needed when that
    // step was skipped or found the focus elsewhere inside the same top-level window, and for a
    // null hwnd, which clears the focus but leaves the active window.
    internal::MoveFocusLocked(hwnd, &deliveries);
  }
  internal::Deliver(deliveries, nullptr);
  return previous;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> hold(state().mutex);
  return state().focus;
}

HWND SetActiveWindow(HWND hwnd) {
  std::vector<Delivery> deliveries;
  HWND previous;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    if (hwnd != nullptr && internal::OwnWindowLocked(hwnd) == nullptr) {
      return nullptr;
    }
    previous = state().active;
    internal::ActivateLocked(internal::TopLevelLocked(hwnd), WA_ACTIVE,
                             &deliveries);
  }
  internal::Deliver(deliveries, nullptr);
  return previous;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> hold(state().mutex);
  return state().active;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  // TME_CANCEL counts only together with TME_LEAVE; alone it is refused.
  if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT) ||
      (track->dwFlags & ~(TME_LEAVE | TME_CANCEL)) != 0 ||
      (track->dwFlags & TME_LEAVE) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<Delivery> deliveries;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    internal::Window* w = internal::FindWindowLocked(track->hwndTrack);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if ((track->dwFlags & TME_CANCEL) != 0) {
      w->track_leave = false;
    } else if (state().pointer_window == w->handle) {
      w->track_leave = true;
    } else {
      w->track_leave = false;
      // The pointer is already elsewhere, so the leave is reported now instead of being armed. It
      // is posted, so the handler does not run inside this call.
      deliveries.push_back({w->handle, WM_MOUSELEAVE, 0, 0, true});
    }
  }
  internal::Deliver(deliveries, nullptr);
  return TRUE;
}

}  // namespace mw
