// The window and message layer: thread message queues, window classes and
// procedures, CBT hooks, timers, paint requests, geometry, activation and
// focus, the caret, waitable events and debug output, under their familiar
// names and values in namespace mw. WCHAR is char16_t; wide texts are
// UTF-16.
//
// Threads and queues:
// - A thread gets its queue from its first GetMessageW, PeekMessageW,
//   CreateWindowExW, SetTimer, cross-thread SendMessageW or MsgWaitForEvent;
//   the queue ends with the thread. A thread's windows are destroyed when it
//   ends, and messages still queued go to their cleanups (mwhost.h).
// - Retrieval order: messages sent from other threads (their procedures run
//   inside GetMessageW/PeekMessageW/SendMessageW, never returned), then
//   posted thread and window messages in one FIFO, then WM_QUIT of
//   PostQuitMessage, then WM_PAINT, then WM_TIMER. WM_PAINT and WM_TIMER come
//   only when the FIFO is empty; a timer has at most one tick pending, and a
//   tick is never earlier than one period after the previous one.
// - A window belongs to the thread that created it. Its procedure runs only
//   there: SendMessageW from another thread waits for the owner to run it and
//   meanwhile runs the messages sent to the waiting thread, so two threads
//   sending to each other never deadlock. DestroyWindow works only on the
//   owner thread.
// - Handles are never reused, so IsWindow of a stale value is false.
// - No procedure, hook or cleanup runs while the layer holds a lock.
#ifndef MIVO_XPLATFORM_MIVOWIN_MIVOWIN_H_
#define MIVO_XPLATFORM_MIVOWIN_MIVOWIN_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/mivowin/mwtypes.h"

namespace mw {

using ::ATOM;
using ::BOOL;
using ::DWORD;
using ::HANDLE;
using ::HBITMAP;
using ::HDC;
using ::HHOOK;
using ::HINSTANCE;
using ::HWND;
using ::LONG;
using ::LONG_PTR;
using ::LPARAM;
using ::LRESULT;
using ::MSG;
using ::POINT;
using ::RECT;
using ::UINT;
using ::UINT_PTR;
using ::WNDPROC;
using ::WORD;
using ::WPARAM;

typedef char16_t WCHAR;
typedef void* HMENU;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Class styles. CS_DBLCLKS lets a second click at the same place arrive
// as WM_LBUTTONDBLCLK (mwhost_input.h); the redraw styles are kept only.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Window data indices of Get/SetWindowLongPtrW; 0 and up address the
// class's extra window bytes.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

// SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr HWND HWND_TOP = nullptr;

// WM_SIZE's wParam.
constexpr WPARAM SIZE_RESTORED = 0;

// GetWindow.
constexpr UINT GW_OWNER = 4;

// PeekMessageW.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Hooks: only WH_CBT, of which HCBT_CREATEWND is reported.
constexpr int WH_CBT = 5;
constexpr int HCBT_CREATEWND = 3;

// Timers.
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Waits.
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Error codes of GetLastError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_INVALID_HOOK_FILTER = 1426;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

typedef LRESULT (*HOOKPROC)(int code, WPARAM wparam, LPARAM lparam);
typedef void (*TIMERPROC)(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;  // extra window bytes for index 0 and up
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const WCHAR* lpszMenuName;
  const WCHAR* lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  const WCHAR* lpszName;
  const WCHAR* lpszClass;
  DWORD dwExStyle;
};

struct CBT_CREATEWNDW {
  CREATESTRUCTW* lpcs;
  HWND hwndInsertAfter;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;  // the area that was invalid, in client coordinates
  BOOL fRestore;
  BOOL fIncUpdate;
  unsigned char rgbReserved[32];
};

// Threads and errors. The thread id is the system's (gettid).
MIVO_EXPORT DWORD GetCurrentThreadId();
MIVO_EXPORT DWORD GetLastError();
MIVO_EXPORT void SetLastError(DWORD error);

// Posting. FALSE when the target has no queue (never made one, or ended),
// when the window is no window, or when the queue is full.
MIVO_EXPORT BOOL PostThreadMessageW(DWORD thread_id, UINT message,
                                    WPARAM wparam, LPARAM lparam);
// A null window posts a thread message to the calling thread.
MIVO_EXPORT BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam,
                              LPARAM lparam);
// Makes the calling thread's next retrieval after its FIFO return WM_QUIT.
MIVO_EXPORT void PostQuitMessage(int exit_code);

// Retrieval. `hwnd` null takes every message of the thread; a window takes
// only that window's. `first`..`last` both 0 take every value. GetMessageW
// waits and returns 0 for WM_QUIT, -1 for an invalid window filter, else 1.
MIVO_EXPORT BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last);
MIVO_EXPORT BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last,
                              UINT remove);
// No keyboard translation exists here; returns FALSE.
MIVO_EXPORT BOOL TranslateMessage(const MSG* msg);
// Runs the procedure of msg->hwnd (owner thread only) or, for WM_TIMER with
// a timer procedure in lParam, that procedure. 0 for thread messages.
MIVO_EXPORT LRESULT DispatchMessageW(const MSG* msg);
// Runs the window's procedure on its owner thread and returns its result;
// 0 when the window is no window or is destroyed before the message runs.
MIVO_EXPORT LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam,
                                 LPARAM lparam);

// Classes. Names compare case-insensitively in ASCII. The class style is
// kept; icons, cursors, brushes and menus are accepted and not used.
MIVO_EXPORT ATOM RegisterClassExW(const WNDCLASSEXW* wc);
MIVO_EXPORT BOOL UnregisterClassW(const WCHAR* class_name, HINSTANCE instance);

// Modules and resources. GetModuleHandleW(null) is the executable's
// instance, one fixed non-null value; named modules are not known (null,
// ERROR_MOD_NOT_FOUND). LoadCursorW gives a non-null value for the system
// cursors (null instance, IDC_ARROW) and null otherwise.
constexpr int COLOR_WINDOW = 5;
inline const WCHAR* MAKEINTRESOURCEW(unsigned id) {
  return reinterpret_cast<const WCHAR*>(static_cast<uintptr_t>(id));
}
inline const WCHAR* const IDC_ARROW = MAKEINTRESOURCEW(32512);
MIVO_EXPORT HINSTANCE GetModuleHandleW(const WCHAR* module_name);
MIVO_EXPORT HCURSOR LoadCursorW(HINSTANCE instance, const WCHAR* name);

// Creation: CBT hooks see HCBT_CREATEWND, then the procedure gets
// WM_NCCREATE, then WM_CREATE. A hook returning non-zero, WM_NCCREATE
// returning FALSE or WM_CREATE returning -1 aborts: the window gets
// WM_NCDESTROY (after WM_DESTROY when WM_CREATE failed) and null is
// returned. `parent` is the parent of a WS_CHILD window, else the owner.
MIVO_EXPORT HWND CreateWindowExW(DWORD ex_style, const WCHAR* class_name,
                                 const WCHAR* window_name, DWORD style, int x,
                                 int y, int width, int height, HWND parent,
                                 HMENU menu, HINSTANCE instance, void* param);
// WM_DESTROY, then the windows it parents or owns, then WM_NCDESTROY; its
// timers end and its queued messages go to their cleanups.
MIVO_EXPORT BOOL DestroyWindow(HWND hwnd);
MIVO_EXPORT BOOL IsWindow(HWND hwnd);

// Window data. Setting GWLP_WNDPROC subclasses the window; the previous
// procedure is returned and is called through CallWindowProcW. Style changes
// send no messages. Any thread may read and write.
MIVO_EXPORT LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
MIVO_EXPORT LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
MIVO_EXPORT LONG SetWindowLongW(HWND hwnd, int index, LONG value);
MIVO_EXPORT LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message,
                                    WPARAM wparam, LPARAM lparam);
// TRUE for WM_NCCREATE; validates for WM_PAINT; destroys for WM_CLOSE;
// 0 otherwise.
MIVO_EXPORT LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam,
                                   LPARAM lparam);

// CBT hooks of one thread (thread_id) or of every thread (0); the newest
// runs first and passes on with CallNextHookEx, which continues from the
// running hook whatever handle it is given.
MIVO_EXPORT HHOOK SetWindowsHookExW(int id_hook, HOOKPROC proc,
                                    HINSTANCE instance, DWORD thread_id);
MIVO_EXPORT BOOL UnhookWindowsHookEx(HHOOK hook);
MIVO_EXPORT LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam,
                                   LPARAM lparam);

// Timers tick on the thread that owns `hwnd` (which must be the caller) or,
// for a null window, on the calling thread. Periods below
// USER_TIMER_MINIMUM are raised to it. Setting an existing timer again
// restarts it. Returns the timer id (a new one for a null window and an
// unknown id), 0 on failure.
MIVO_EXPORT UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms,
                              TIMERPROC proc);
MIVO_EXPORT BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Hierarchy. A WS_CHILD window lies in its parent's client area; any other
// window is top-level, and the window given as parent at creation makes its
// top-level window the owner. GetParent: the parent of a child, the owner of
// a WS_POPUP window, else null. GetWindow(GW_OWNER): the owner of a
// top-level window, null for a child.
MIVO_EXPORT HWND GetParent(HWND hwnd);
MIVO_EXPORT HWND GetWindow(HWND hwnd, UINT command);

// Visibility. ShowWindow sets or clears WS_VISIBLE and returns whether the
// window was visible before. A window is visible (IsWindowVisible) when it
// and every parent above it carry WS_VISIBLE. A hidden window made visible
// (ShowWindow, SetWindowPos with SWP_SHOWWINDOW) asks every child that comes
// into view with it to paint its whole client area (WM_PAINT); the window
// itself is painted when its own code asks.
MIVO_EXPORT BOOL ShowWindow(HWND hwnd, int command);
MIVO_EXPORT BOOL IsWindowVisible(HWND hwnd);

// Geometry. Positions are in the parent's client coordinates for a child,
// screen coordinates otherwise; the client area is the whole window. A
// change of position sends WM_MOVE (lParam: the new x and y, 16 bits each),
// a change of size WM_SIZE (SIZE_RESTORED; lParam: width and height); both
// run on the window's owner thread, after the change. Negative sizes are
// taken as 0. HWND_TOP without SWP_NOZORDER puts the window above its
// siblings and the windows it owns above it; other places in the order are
// not kept. A new window starts above its siblings.
MIVO_EXPORT BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y,
                              int width, int height, UINT flags);
MIVO_EXPORT BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height,
                            BOOL repaint);
// The window in screen coordinates.
MIVO_EXPORT BOOL GetWindowRect(HWND hwnd, RECT* rect);
// (0, 0, width, height).
MIVO_EXPORT BOOL GetClientRect(HWND hwnd, RECT* rect);
MIVO_EXPORT BOOL ClientToScreen(HWND hwnd, POINT* point);
MIVO_EXPORT BOOL ScreenToClient(HWND hwnd, POINT* point);

// Rectangles: left and top inside, right and bottom outside.
MIVO_EXPORT BOOL PtInRect(const RECT* rect, POINT point);
// The common part of `a` and `b` into `out`; FALSE with `out` all zero when
// they do not overlap.
MIVO_EXPORT BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);

// Keys and buttons: the high bit is set while the key is down, as the host
// injected it (mwhost.h).
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
MIVO_EXPORT short GetAsyncKeyState(int virtual_key);

// Activation and focus: one active top-level window and one focus window
// for the whole process, whose host plays its one screen and keyboard
// (mwhost_input.h). A change reaches the windows as WM_ACTIVATE (first
// WA_INACTIVE to the window that loses, then WA_ACTIVE or WA_CLICKACTIVE to
// the one that gains; lParam: the other window), then WM_KILLFOCUS and
// WM_SETFOCUS (wParam: the other window). A window of the calling thread
// gets them through its procedure at once, a window of another thread
// through its queue. Activating a window moves the focus to it unless the
// focus already lies in it. A destroyed window stops being active or
// focused without messages.
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;
// Focuses a window of the calling thread (null: no window), activating its
// top-level window first. Returns the previous focus window; null with the
// last error for a window that is gone or belongs to another thread.
MIVO_EXPORT HWND SetFocus(HWND hwnd);
MIVO_EXPORT HWND GetFocus();
// Activates the top-level window of a window of the calling thread (null:
// none is active). Returns the previous active window; null with the last
// error as SetFocus.
MIVO_EXPORT HWND SetActiveWindow(HWND hwnd);
MIVO_EXPORT HWND GetActiveWindow();

// Mouse-leave tracking. TME_LEAVE posts WM_MOUSELEAVE to the window once
// the pointer is no longer over it (at once when it is not over it now),
// and tracking ends with it; TME_LEAVE | TME_CANCEL ends it without a
// message. The pointer is over a window when mwhost_input.h's hit test
// gives that window (a child of it does not count). There is no hover
// tracking: other flags fail.
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
MIVO_EXPORT BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// Mouse message wParam flags: the buttons and keys down.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

// The caret: at most one per thread, on a window of that thread; nothing
// draws it and hosts read it back (mwhost_input.h). CreateCaret replaces
// the thread's caret by a hidden one at (0, 0) (sizes below 1 are taken as
// 1; the bitmap is not used). HideCaret and ShowCaret count: the caret
// shows once ShowCaret has matched its creation and every HideCaret.
// ShowCaret and HideCaret take the caret's window or null. Destroying the
// caret's window destroys the caret. Each fails without a caret.
MIVO_EXPORT BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width,
                             int height);
MIVO_EXPORT BOOL DestroyCaret();
MIVO_EXPORT BOOL ShowCaret(HWND hwnd);
MIVO_EXPORT BOOL HideCaret(HWND hwnd);
// Client coordinates of the caret's window.
MIVO_EXPORT BOOL SetCaretPos(int x, int y);
MIVO_EXPORT BOOL GetCaretPos(POINT* point);
// One blink period for the process, 530 ms unless set; 0 fails.
MIVO_EXPORT BOOL SetCaretBlinkTime(UINT blink_ms);
MIVO_EXPORT UINT GetCaretBlinkTime();

// Paint requests. A null rectangle means the whole client area; an empty
// area requests nothing. UpdateWindow sends a pending WM_PAINT at once; BeginPaint validates and reports the area.
MIVO_EXPORT BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
MIVO_EXPORT BOOL UpdateWindow(HWND hwnd);
MIVO_EXPORT HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
MIVO_EXPORT BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// Debug output to the host's sink (mwhost.h).
MIVO_EXPORT void OutputDebugStringW(const WCHAR* text);
MIVO_EXPORT void OutputDebugStringA(const char* text);

// Waitable events of the layer.
MIVO_EXPORT HANDLE CreateEventW(void* security, BOOL manual_reset,
                                BOOL initial_state, const WCHAR* name);
MIVO_EXPORT BOOL SetEvent(HANDLE event);
MIVO_EXPORT BOOL ResetEvent(HANDLE event);
MIVO_EXPORT BOOL CloseHandle(HANDLE event);
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (not an event).
MIVO_EXPORT DWORD WaitForSingleObject(HANDLE event, DWORD timeout_ms);
// Waits until `event` (may be null) is signalled: WAIT_OBJECT_0 (an
// auto-reset event is taken); or until the calling thread has input that
// GetMessageW would act on: WAIT_OBJECT_0 + 1; or WAIT_TIMEOUT. Runs no
// message itself.
MIVO_EXPORT DWORD MsgWaitForEvent(HANDLE event, DWORD timeout_ms);

}  // namespace mw

#endif  // MIVO_XPLATFORM_MIVOWIN_MIVOWIN_H_
