/* A source file of an X11 application (check_install.sh compiles it, every
 * warning an error): Xlib with the X protocol and DPMS headers, which
 * declare BOOL and their other names their own way, beside both public
 * headers of the installed tree, in either order (MIVO_HEADERS_FIRST). */
#ifdef MIVO_HEADERS_FIRST
#include <mivo_slate.h>
#include <mivo_window.h>
#endif
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/dpms.h>
#ifndef MIVO_HEADERS_FIRST
#include <mivo_slate.h>
#include <mivo_window.h>
#endif

/* X11's BOOL, one byte, is the one in force. */
typedef char x11_bool_is_one_byte[sizeof(BOOL) == 1 ? 1 : -1];

/* A key the application's X event brings, passed to the focused view. */
int PassKeyToView(uint64_t view_id, BOOL down, int virtual_key) {
  mivo_window_handle view = mivo_whiteboard_get_view_hwnd(view_id);
  return view != NULL && mwhost_inject_key(virtual_key, down, 0) == view;
}
