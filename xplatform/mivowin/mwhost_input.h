// Host and test interface of the window layer, in C: the host plays the
// process's one mouse and keyboard, stands in for application windows and
// reads back focus, caret and the windows on the screen.
//
// Injection: each injected event is posted to the queue of the window it
// reaches, in order with everything else posted there, and is never merged
// with another event (no move coalescing, no double-click detection). The
// key and button state that GetAsyncKeyState reports changes when the
// event is injected, before any thread dispatches it. With `wait_ms` above
// 0 an injector returns only once every other thread it posted to has
// dispatched its messages and gone idle (mwhost_wait_idle, at most wait_ms
// for each thread); with 0 it returns at once. The caller's own thread is
// never waited for: it runs its messages when it next pumps. Injections
// from several threads at once may interleave.
#ifndef MIVO_XPLATFORM_MIVOWIN_MWHOST_INPUT_H_
#define MIVO_XPLATFORM_MIVOWIN_MWHOST_INPUT_H_

#include <stddef.h>
#include <stdint.h>

#include "xplatform/common/mivodefs.h"
#include "xplatform/mivowin/mwtypes.h"

MIVO_BEGIN_C

// A mouse event at screen point (x, y); `message` is WM_MOUSEMOVE,
// WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN or WM_RBUTTONUP.
// - It reaches the topmost visible window under the point, children before
//   their parent and only within it. A layered window is passed over where
//   it has WS_EX_TRANSPARENT, has no content yet, or its content has alpha
//   0 under the point (or does not reach it).
// - lParam: client coordinates, x in the low and y in the high 16 bits;
//   wParam: the MK_ flags of the buttons and keys down after the event.
// - A press activates the top-level window of the window it reaches when
//   that one is not active (WA_CLICKACTIVE), before the press arrives.
// - A window that asked for TrackMouseEvent(TME_LEAVE) and is no longer
//   under the pointer gets WM_MOUSELEAVE first.
// Returns the window reached; null when there is none or the message is
// not one of the five (the button state still changes for a button).
MIVO_EXPORT HWND mwhost_inject_mouse(UINT message, int x, int y,
                                     int wait_ms);
// The same event delivered to `hwnd` at its client point (x, y), without a
// hit test. 1 when it was posted.
MIVO_EXPORT int mwhost_post_mouse(HWND hwnd, UINT message, int x, int y,
                                  int wait_ms);
// A left press and release at a screen point; the window the press reached.
MIVO_EXPORT HWND mwhost_click(int x, int y, int wait_ms);
// Two clicks at a screen point: press, release, then WM_LBUTTONDBLCLK when
// the window's class has CS_DBLCLKS (else a second press), release. Double
// clicks come only from here. The window the first press reached.
MIVO_EXPORT HWND mwhost_double_click(int x, int y, int wait_ms);
// WM_MOUSEWHEEL to the window under a screen point: wParam carries the
// delta (a multiple of 120, positive away from the user) in its high 16
// bits and the MK_ flags in its low 16 bits; lParam the screen point.
MIVO_EXPORT HWND mwhost_inject_wheel(int x, int y, int delta, int wait_ms);
// WM_KEYDOWN (down) or WM_KEYUP with the virtual key (0..255) to the focus
// window; lParam: repeat count 1, with bits 30 and 31 set for a release.
// Returns the focus window; the key state changes also without one.
MIVO_EXPORT HWND mwhost_inject_key(int virtual_key, BOOL down, int wait_ms);
// WM_CHAR with each UTF-16 unit of the UTF-8 text, to the focus window; no
// key messages and no key state. Returns the focus window (null: nothing
// was posted).
MIVO_EXPORT HWND mwhost_type_text(const char* utf8, int wait_ms);
// Activates the top-level window of `hwnd` (WA_ACTIVE) and moves the focus
// there, as a click would without the click. 1 on success.
MIVO_EXPORT int mwhost_activate(HWND hwnd, int wait_ms);

// A stand-in for an application's main window: a visible top-level
// WS_POPUP window of the calling thread at (x, y) with solid content of one
// premultiplied BGRA colour. Injection and activation post and send
// nothing to it, so its thread need not pump; it is destroyed with
// DestroyWindow on that thread or when the thread ends.
MIVO_EXPORT HWND mwhost_create_app_window(int x, int y, int width,
                                          int height, uint32_t colour);

// The children of `parent` (null: the top-level windows), topmost first,
// into `windows` up to `max_windows`; returns how many there are.
MIVO_EXPORT size_t mwhost_enum_windows(HWND parent, HWND* windows,
                                       size_t max_windows);

// The caret of one thread (mivowin.h).
typedef struct mwhost_caret {
  HWND hwnd;
  int x;  // client coordinates of hwnd
  int y;
  int width;
  int height;
  int visible;
  unsigned blink_ms;
} mwhost_caret;
// 1 with the caret of thread `thread_id`, 0 when it has none.
MIVO_EXPORT int mwhost_get_caret(DWORD thread_id, mwhost_caret* caret);

MIVO_END_C

#endif  // MIVO_XPLATFORM_MIVOWIN_MWHOST_INPUT_H_
