// Host and test interface of the window layer, in C: settings that an
// application or a test sets before it starts pumping, and the hooks through
// which it observes the layer. What an application does with the layer (its
// window, the screen, a window's frames, input) is the installed
// include/mivo_window.h, which this header includes; the rest of the input
// and the host's windows are in mwhost_input.h.
#ifndef MIVO_XPLATFORM_MIVOWIN_MWHOST_H_
#define MIVO_XPLATFORM_MIVOWIN_MWHOST_H_

#include <stddef.h>
#include <stdint.h>

#include "include/mivo_window.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/mivowin/mwtypes.h"

MIVO_BEGIN_C

// Largest number of posted messages (thread and window messages together)
// that one thread's queue holds; a post beyond it fails. 10,000 unless set.
// Values below 1 are taken as 1. Applies to posts made after the call.
MIVO_EXPORT void mwhost_set_queue_limit(unsigned limit);

// Receives every OutputDebugStringW/A text as UTF-8, on the calling thread.
// Null restores the default: stderr when MIVO_DEBUG_OUTPUT=1, else nothing.
typedef void (*mwhost_debug_sink)(const char* text, void* context);
MIVO_EXPORT void mwhost_set_debug_sink(mwhost_debug_sink sink, void* context);

// Called for a posted message that will never be retrieved: it was still
// queued when its thread ended, or it was addressed to a window that was
// destroyed first. Runs on the thread that ends or destroys, outside every
// lock of the layer; it must free what the message carries and do nothing
// else with the layer's queues of that thread.
typedef void (*mwhost_message_cleanup)(UINT message, WPARAM wparam,
                                       LPARAM lparam);
// Registers (or, with null, removes) the cleanup for one message value,
// process-wide. A poster that carries records in its parameters registers
// its cleanup before its first post.
MIVO_EXPORT void mwhost_set_message_cleanup(UINT message,
                                            mwhost_message_cleanup cleanup);

// Waits until thread `thread_id` blocks in GetMessageW or MsgWaitForEvent
// with nothing to do (no sent, posted, quit, paint or due timer input), or
// until `timeout_ms` milliseconds passed. TRUE when the thread is idle.
MIVO_EXPORT BOOL mwhost_wait_idle(DWORD thread_id, int timeout_ms);

// Sets whether a key or button (virtual-key code 0..255) is down, as
// GetAsyncKeyState reports it from then on to every thread.
MIVO_EXPORT void mwhost_set_async_key_state(int virtual_key, BOOL down);

// Gives any window (children included) content as UpdateLayeredWindow
// would, without moving or sizing it; raises its frame count. 1 on success;
// 0 for no window, a negative size, or one past a bitmap's limits (mwgdi.h).
MIVO_EXPORT int mwhost_set_window_content(HWND hwnd, const uint32_t* pixels,
                                          int width, int height);
// Bézier pieces the cardinal curves (GdipDrawCurve) have handed to the
// rasterizer so far, process-wide: the work their strokes cost.
MIVO_EXPORT unsigned long long mwhost_curve_pieces_stroked(void);

MIVO_END_C

#endif  // MIVO_XPLATFORM_MIVOWIN_MWHOST_H_
