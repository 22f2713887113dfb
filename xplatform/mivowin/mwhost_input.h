// Host and test interface of the window layer, in C: the host plays the
// process's one mouse and keyboard, stands in for application windows and
// reads back focus, caret and the windows on the screen. The injectors and
// the application window are declared in the installed
// include/mivo_window.h, which this header includes; the rules below are
// theirs in full.
//
// Mouse events: one reaches the topmost visible window under the point,
// children before their parent and only within it. A layered window is
// passed over where it has WS_EX_TRANSPARENT, has no content yet, or its
// content has alpha 0 under the point (or does not reach it). lParam holds
// the client coordinates, x in the low and y in the high 16 bits; wParam
// the MK_ flags of the buttons and keys down after the event. A press
// activates the top-level window of the window it reaches when that one is
// not active (WA_CLICKACTIVE), before the press arrives. A window that asked
// for TrackMouseEvent(TME_LEAVE) and is no longer under the pointer gets
// WM_MOUSELEAVE first. A double click is press, release, then
// WM_LBUTTONDBLCLK when the window's class has CS_DBLCLKS (else a second
// press), release; double clicks come only from mwhost_double_click. The
// wheel's wParam carries the delta in its high 16 bits and the MK_ flags in
// its low 16 bits, its lParam the screen point. Keys go to the focus window
// as WM_KEYDOWN or WM_KEYUP, lParam repeat count 1 with bits 30 and 31 set
// for a release; the key state changes also without a focus window. Text
// goes as WM_CHAR per UTF-16 unit, with no key messages and no key state.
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

#include "include/mivo_window.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/mivowin/mwtypes.h"

MIVO_BEGIN_C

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
