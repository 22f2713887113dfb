// Input injection: the host's pointer is hit-tested against the visible
// windows, and mouse, wheel and key events are posted to the queues of the
// windows they reach.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xplatform/common/mivoutf.h"
#include "xplatform/mivowin/mivowin_state.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace mw {
namespace internal {
namespace {

// WM_LBUTTONDBLCLK is not accepted from callers; it arises only inside InjectPointer, from a
// second press.
bool IsPointerMessage(UINT message) {
  switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
      return true;
    default:
      return false;
  }
}

// Alpha of the window's content at client point (x, y); 0 where the
// content does not reach.
unsigned AlphaAtLocked(const Window* w, int x, int y) {
  // The surface can be smaller than the window, or empty before any content is set, so its own
  // size is the bound here.
  if (x < 0 || y < 0 || x >= w->surface_width || y >= w->surface_height ||
      w->surface.empty()) {
    return 0;
  }
  // Pixels lie row by row with alpha in the top byte: 0x40102030 gives 0x40.
  return w->surface[static_cast<size_t>(y) * w->surface_width + x] >> 24;
}

// The topmost window under screen point `p` among the windows stacked in
// `parent` (null: the top-level windows), whose client origin on the screen
// is `origin`; children win over their parent and only count within it.
Window* HitLocked(HWND parent, POINT origin, POINT p) {
  std::vector<Window*> stack = StackLocked(parent);
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    Window* w = *it;
    // Skipping here also skips the children, so a visible child of a hidden parent is not hit.
    if ((w->style & WS_VISIBLE) == 0 || w->destroying) continue;
    const POINT at{AddClamped(origin.x, w->x), AddClamped(origin.y, w->y)};
    // The far edges are exclusive: a window at x 50 with width 100 covers 50 to 149.
    if (p.x < at.x || p.y < at.y || p.x >= AddClamped(at.x, w->width) ||
        p.y >= AddClamped(at.y, w->height)) {
      continue;
    }
    const bool layered = (w->ex_style & WS_EX_LAYERED) != 0;
    // This comes before the recursion, so the pointer passes through the children as well.
    // WS_EX_TRANSPARENT without WS_EX_LAYERED has no such effect.
    if (layered && (w->ex_style & WS_EX_TRANSPARENT) != 0) continue;
    // Children are tried before the window's own alpha, so a child lying on a clear part of a
    // layered parent can still be hit.
    if (Window* child = HitLocked(w->handle, at, p)) return child;
    // p lies within the window here, so these differences are no more
    // than its size.
    if (layered && AlphaAtLocked(w, p.x - at.x, p.y - at.y) == 0) continue;
    return w;
  }
  return nullptr;
}

// The pressed bit is 0x8000, the sign bit of the 16-bit result, so a pressed key reads as
// negative.
bool IsDown(int virtual_key) { return GetAsyncKeyState(virtual_key) < 0; }

// InjectPointer calls this while holding state().mutex, which is not recursive, so nothing called
// from here may lock it.
WPARAM MouseKeyFlags() {
  WPARAM flags = 0;
  if (IsDown(VK_LBUTTON)) flags |= MK_LBUTTON;
  if (IsDown(VK_RBUTTON)) flags |= MK_RBUTTON;
  if (IsDown(VK_SHIFT)) flags |= MK_SHIFT;
  if (IsDown(VK_CONTROL)) flags |= MK_CONTROL;
  return flags;
}

void UpdateButtonState(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
      mwhost_set_async_key_state(VK_LBUTTON, TRUE);
      break;
    case WM_LBUTTONUP:
      mwhost_set_async_key_state(VK_LBUTTON, FALSE);
      break;
    case WM_RBUTTONDOWN:
      mwhost_set_async_key_state(VK_RBUTTON, TRUE);
      break;
    case WM_RBUTTONUP:
      mwhost_set_async_key_state(VK_RBUTTON, FALSE);
      break;
    default:
      break;
  }
}

struct PointerEvent {
  UINT message;
  POINT point;   // screen coordinates, or client ones of `target`
  HWND target;   // null: hit-test the screen point
  bool second_press = false;  // may become WM_LBUTTONDBLCLK
  int wheel_delta = 0;
};

// Moves the pointer, changes the button state and posts the event (after
// the leave and activation messages it causes). The window reached, or
// null; `*posted` tells whether the event itself was posted.
HWND InjectPointer(const PointerEvent& event, std::vector<DWORD>* posted_to,
                   bool* posted) {
  *posted = false;
  // Returns before anything changes, with *posted already false.
  if (!IsPointerMessage(event.message)) return nullptr;
  // Must come before MouseKeyFlags below: a press then carries its own button in wparam and a
  // release no longer does. The state changes even if no window is reached.
  UpdateButtonState(event.message);
  std::vector<Delivery> deliveries;  // what the event causes first
  Delivery event_message{};
  HWND target = nullptr;
  bool host_app = false;
  DWORD owner = 0;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    State& s = state();
    Window* w;
    POINT screen = event.point;
    if (event.target != nullptr) {
      // A named target skips the hit test, so the event can reach a hidden or covered window.
      w = FindWindowLocked(event.target);
      if (w == nullptr) return nullptr;
      const POINT origin = ScreenOriginLocked(w);
      screen = POINT{AddClamped(origin.x, event.point.x),
                     AddClamped(origin.y, event.point.y)};
    } else {
      w = HitLocked(nullptr, POINT{0, 0}, screen);
    }
    target = w != nullptr ? w->handle : nullptr;
    if (s.pointer_window != target) {
      Window* left = FindWindowLocked(s.pointer_window);
      if (left != nullptr && left->track_leave) {
        // A leave request serves once. Clearing it keeps further moves outside from posting the
        // message again; the window has to ask anew.
        left->track_leave = false;
        deliveries.push_back({left->handle, WM_MOUSELEAVE, 0, 0, true});
      }
    }
    // Null when the pointer is over no window.
    s.pointer_window = target;
    if (w != nullptr) {
      UINT message = event.message;
      if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
        // Pressing on a child activates its top-level window. The comparison keeps a click in the
        // active window from causing activation messages again.
        HWND top = TopLevelLocked(target);
        if (s.active != top) ActivateLocked(top, WA_CLICKACTIVE, &deliveries);
      }
      // A class without CS_DBLCLKS gets the second press as an ordinary WM_LBUTTONDOWN.
      if (event.second_press && message == WM_LBUTTONDOWN &&
          (w->window_class->style & CS_DBLCLKS) != 0) {
        message = WM_LBUTTONDBLCLK;
      }
      WPARAM wparam = MouseKeyFlags();
      LPARAM lparam;
      if (message == WM_MOUSEWHEEL) {
        // The delta goes into the high word and the key flags stay in the low one. Going through
        // WORD keeps a negative delta to 16 bits: -240 becomes 0xFF10.
        wparam |= static_cast<WPARAM>(static_cast<WORD>(event.wheel_delta))
                  << 16;
        // The wheel message carries screen coordinates, the others client ones: screen 60,10 over
        // a window at 50,0 is packed as 10,10.
        lparam = PackPair(screen.x, screen.y);
      } else {
        const POINT origin = ScreenOriginLocked(w);
        lparam = PackPair(screen.x - origin.x, screen.y - origin.y);
      }
      event_message = Delivery{target, message, wparam, lparam, true};
      // Copied while the lock is held, because w may not be used after it is released.
      host_app = w->host_app;
      owner = w->queue->thread_id;
    }
  }
  // Runs after the lock is released and before the event is posted, so leave and activation
  // messages come first.
  Deliver(deliveries, posted_to);
  if (target != nullptr && !host_app) {
    *posted = PostMessageW(target, event_message.message,
                           event_message.wparam, event_message.lparam) != 0;
    // Each thread is listed once, so that it is waited for once.
    if (*posted && std::find(posted_to->begin(), posted_to->end(), owner) ==
                       posted_to->end()) {
      posted_to->push_back(owner);
    }
  }
  return target;
}

// Waits for every thread but the caller's to go idle.
void WaitForThreads(const std::vector<DWORD>& threads, int wait_ms) {
  // Zero or less means post and return. Otherwise wait_ms is handed to each thread in turn, not
  // shared among them.
  if (wait_ms <= 0) return;
  const DWORD self = CurrentThreadId();
  for (DWORD thread : threads) {
    // The caller cannot empty its own queue while it blocks here, so waiting for itself would be
    // pointless.
    if (thread != self) mwhost_wait_idle(thread, wait_ms);
  }
}

// Returns the window reached, even when nothing was posted to it, as with a host application
// window.
HWND InjectAndWait(const PointerEvent& event, int wait_ms) {
  std::vector<DWORD> posted_to;
  bool posted;
  HWND target = InjectPointer(event, &posted_to, &posted);
  WaitForThreads(posted_to, wait_ms);
  return target;
}

// Posts key or character messages to the focus window.
HWND PostToFocus(UINT message, const std::vector<WPARAM>& wparams,
                 LPARAM lparam, int wait_ms) {
  HWND focus;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    // Copied so that the lock is free again before Deliver runs.
    focus = state().focus;
  }
  if (focus == nullptr) return nullptr;
  std::vector<Delivery> deliveries;
  // One message for each value, in the given order, with the same lparam for all.
  for (WPARAM w : wparams) deliveries.push_back({focus, message, w, lparam, true});
  std::vector<DWORD> posted_to;
  Deliver(deliveries, &posted_to);
  WaitForThreads(posted_to, wait_ms);
  return focus;
}

}  // namespace
}  // namespace internal
}  // namespace mw

using mw::internal::InjectAndWait;
using mw::internal::PointerEvent;

// Wheel events are refused because this call has no delta to give them; mwhost_inject_wheel does.
HWND mwhost_inject_mouse(UINT message, int x, int y, int wait_ms) {
  if (message == mw::WM_MOUSEWHEEL) return nullptr;
  return InjectAndWait(PointerEvent{message, POINT{x, y}, nullptr}, wait_ms);
}

// Returns 1 only if the event itself was posted, so a host application window or a dead handle
// gives 0.
int mwhost_post_mouse(HWND hwnd, UINT message, int x, int y, int wait_ms) {
  if (hwnd == nullptr || message == mw::WM_MOUSEWHEEL) return 0;
  std::vector<DWORD> posted_to;
  bool posted;
  mw::internal::InjectPointer(PointerEvent{message, POINT{x, y}, hwnd},
                              &posted_to, &posted);
  mw::internal::WaitForThreads(posted_to, wait_ms);
  return posted ? 1 : 0;
}

// Press and release are both posted before any waiting. The result is the window the press
// reached; the release is hit-tested on its own.
HWND mwhost_click(int x, int y, int wait_ms) {
  std::vector<DWORD> posted_to;
  bool posted;
  HWND target = mw::internal::InjectPointer(
      PointerEvent{mw::WM_LBUTTONDOWN, POINT{x, y}, nullptr}, &posted_to,
      &posted);
  mw::internal::InjectPointer(
      PointerEvent{mw::WM_LBUTTONUP, POINT{x, y}, nullptr}, &posted_to,
      &posted);
  mw::internal::WaitForThreads(posted_to, wait_ms);
  return target;
}

// Injects press, release, press, release; only the second press may turn into a double click. The
// result is the window the first press reached.
HWND mwhost_double_click(int x, int y, int wait_ms) {
  std::vector<DWORD> posted_to;
  bool posted;
  HWND target = nullptr;
  for (bool second : {false, true}) {
    PointerEvent press{mw::WM_LBUTTONDOWN, POINT{x, y}, nullptr};
    press.second_press = second;
    HWND reached =
        mw::internal::InjectPointer(press, &posted_to, &posted);
    if (!second) target = reached;
    mw::internal::InjectPointer(
        PointerEvent{mw::WM_LBUTTONUP, POINT{x, y}, nullptr}, &posted_to,
        &posted);
  }
  mw::internal::WaitForThreads(posted_to, wait_ms);
  return target;
}

HWND mwhost_inject_wheel(int x, int y, int delta, int wait_ms) {
  PointerEvent event{mw::WM_MOUSEWHEEL, POINT{x, y}, nullptr};
  event.wheel_delta = delta;
  return InjectAndWait(event, wait_ms);
}

HWND mwhost_inject_key(int virtual_key, BOOL down, int wait_ms) {
  if (virtual_key < 0 || virtual_key > 255) return nullptr;
  // Recorded before the focus is looked up, so the key state changes even when null is returned.
  mwhost_set_async_key_state(virtual_key, down);
  // The low bits hold a repeat count of 1. For a release, bits 30 and 31 are set as well: the key
  // was down before and is now going up.
  const LPARAM lparam = down ? 1 : static_cast<LPARAM>(0xC0000001u);
  return mw::internal::PostToFocus(down ? mw::WM_KEYDOWN : mw::WM_KEYUP,
                                   {static_cast<WPARAM>(virtual_key)}, lparam,
                                   wait_ms);
}

HWND mwhost_type_text(const char* utf8, int wait_ms) {
  if (utf8 == nullptr || *utf8 == 0) return nullptr;
  char16_t* units = nullptr;
  const int count = mivo_utf8_to_utf16_buf(
      utf8, static_cast<int>(std::strlen(utf8)), &units);
  // Copied first, because the converter's buffer is released with free on the next line.
  std::vector<WPARAM> chars(units, units + count);
  std::free(units);
  // Each UTF-16 unit becomes its own WM_CHAR, so a character beyond the basic plane arrives as two
  // messages.
  return mw::internal::PostToFocus(mw::WM_CHAR, chars, 1, wait_ms);
}

// Given a child, it activates the top-level window above it. An unknown handle returns 0 and
// changes nothing.
int mwhost_activate(HWND hwnd, int wait_ms) {
  std::vector<mw::internal::Delivery> deliveries;
  {
    std::lock_guard<std::mutex> hold(mw::internal::state().mutex);
    if (mw::internal::FindWindowLocked(hwnd) == nullptr) return 0;
    mw::internal::ActivateLocked(mw::internal::TopLevelLocked(hwnd),
                                 mw::WA_ACTIVE, &deliveries);
  }
  std::vector<DWORD> posted_to;
  mw::internal::Deliver(deliveries, &posted_to);
  mw::internal::WaitForThreads(posted_to, wait_ms);
  return 1;
}
