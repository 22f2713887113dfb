/*
 * The window layer (libmivowin.so) as an application uses it beside the
 * whiteboard library: it makes the application's window, over which
 * mivo_whiteboard_create_view lays its views, shows what the views draw on
 * the application's own screen, and passes the user's mouse and keyboard
 * to them.
 *
 * A whiteboard on screen, in short:
 *   mivo_window_handle app =
 *       mwhost_create_app_window(0, 0, 1280, 720, 0xFF202020);
 *   mivo_whiteboard_create_view(app);        the view id comes back
 *   mivo_whiteboard_set_current_whiteboard(view_id, whiteboard_id);
 *   mwhost_inject_mouse(MIVO_WINDOW_LBUTTONDOWN, x, y, 1000);  and so on
 *   mwhost_compose(screen, w * h, &w, &h);   the screen with the view on it
 *
 * Windows and screen: there is one screen per process, of the size
 * mwhost_set_screen_size gives; windows are placed on it in screen pixels.
 * Pixels are 32-bit premultiplied BGRA (byte order B, G, R, A in memory),
 * the top row first.
 *
 * Input: each event is posted to the queue of the window it reaches, in
 * order with everything else posted there. With wait_ms above 0 a call
 * returns once every other thread it posted to (the whiteboard library's UI
 * thread) has handled its messages and gone idle, waiting at most wait_ms
 * for each; with 0 it returns at once. What a view draws in answer shows in
 * a later frame: mwhost_wait_frame waits for it.
 *
 * Every function may be called from any thread. Window handles are numbers
 * that are never handed out twice, so a stale one is safe to pass.
 */
#ifndef MIVO_WINDOW_H_
#define MIVO_WINDOW_H_

#include <stddef.h>
#include <stdint.h>

#include "mivo_window_handle.h"

#if defined(__GNUC__)
#define MIVO_WINDOW_API __attribute__((visibility("default")))
#else
#define MIVO_WINDOW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Mouse events for mwhost_inject_mouse and mwhost_post_mouse. */
enum {
  MIVO_WINDOW_MOUSEMOVE = 0x0200,
  MIVO_WINDOW_LBUTTONDOWN = 0x0201,
  MIVO_WINDOW_LBUTTONUP = 0x0202,
  MIVO_WINDOW_RBUTTONDOWN = 0x0204,
  MIVO_WINDOW_RBUTTONUP = 0x0205
};

/* ------------------------------------------------ windows and the screen */

/* Size of the screen that mwhost_compose draws; 1920 x 1080 unless set.
 * Each side is held within 1..32767. */
MIVO_WINDOW_API void mwhost_set_screen_size(int width, int height);

/* The application's main window: a visible top-level window of the calling
 * thread at screen point (x, y), filled with one premultiplied BGRA colour.
 * Its handle is the parent that mivo_whiteboard_create_view takes. Input
 * and activation post and send nothing to it, so its thread need not pump
 * messages; it is destroyed when that thread ends. Null when a side is not
 * above 0. */
MIVO_WINDOW_API mivo_window_handle mwhost_create_app_window(int x, int y,
                                                            int width,
                                                            int height,
                                                            uint32_t colour);

/* The screen: every visible window with content, bottom to top, children
 * after their parent and clipped to it; layered windows (the views) are
 * drawn OVER what lies below, others replace it. Starts from transparent
 * black. Reports the screen size into width and height; fills pixels (the
 * top row first) when it is not null and holds max_pixels >= width x
 * height. 1 on success. */
MIVO_WINDOW_API int mwhost_compose(uint32_t* pixels, size_t max_pixels,
                                   int* width, int* height);

/* One window's own content, as it last drew it (a view: its last frame):
 * the size into width and height, the number of frames so far into frames,
 * and, when pixels is not null, width x height pixels, the top row first.
 * 1 on success; 0 for no window, or for a buffer of fewer than width x
 * height pixels (the size and count are still reported). A view's handle
 * comes from mivo_whiteboard_get_view_hwnd. */
MIVO_WINDOW_API int mwhost_read_surface(mivo_window_handle hwnd,
                                        uint32_t* pixels, size_t max_pixels,
                                        int* width, int* height,
                                        unsigned long long* frames);

/* Waits until the window's frame count exceeds after: 1, or 0 when
 * timeout_ms passed or the window was destroyed first. */
MIVO_WINDOW_API int mwhost_wait_frame(mivo_window_handle hwnd,
                                      unsigned long long after, int timeout_ms);

/* Writes pixels (premultiplied BGRA, top row first) to a PNG file. 1 on
 * success. */
MIVO_WINDOW_API int mwhost_write_png(const char* path,
                                     const uint32_t* pixels, int width,
                                     int height);

/* ------------------------------------------------------------- input */

/* A mouse event at screen point (x, y); message is one of the
 * MIVO_WINDOW_ mouse events. It reaches the topmost visible window under
 * the point; a view is passed over where the mouse goes through it (tool
 * kMivoWhiteboardToolMouseThrough) or where it drew nothing at all. A press
 * first activates the window's top-level window. Returns the window
 * reached; null when there is none or the message is not a mouse event
 * (the button state still changes for a button). */
MIVO_WINDOW_API mivo_window_handle mwhost_inject_mouse(unsigned int message,
                                                       int x, int y,
                                                       int wait_ms);
/* The same event delivered to hwnd at its client point (x, y), without
 * looking for the window under it. 1 when it was posted. */
MIVO_WINDOW_API int mwhost_post_mouse(mivo_window_handle hwnd,
                                      unsigned int message, int x, int y,
                                      int wait_ms);
/* A left press and release at a screen point; the window the press
 * reached. */
MIVO_WINDOW_API mivo_window_handle mwhost_click(int x, int y, int wait_ms);
/* Two clicks at a screen point, the second one a double click; the window
 * the first press reached. */
MIVO_WINDOW_API mivo_window_handle mwhost_double_click(int x, int y,
                                                       int wait_ms);
/* The wheel turned at a screen point by delta (a multiple of 120, positive
 * away from the user); the window reached. */
MIVO_WINDOW_API mivo_window_handle mwhost_inject_wheel(int x, int y, int delta,
                                                       int wait_ms);
/* A key (a Windows virtual-key code, 0..255) pressed (down non-zero) or
 * released, sent to the window that has the focus (the view last clicked);
 * returns that window. */
MIVO_WINDOW_API mivo_window_handle mwhost_inject_key(int virtual_key, int down,
                                                     int wait_ms);
/* Typed text (UTF-8), character by character, to the window that has the
 * focus; returns that window, null when nothing was sent. */
MIVO_WINDOW_API mivo_window_handle mwhost_type_text(const char* utf8,
                                                    int wait_ms);
/* Activates the top-level window of hwnd and gives it the focus, as a click
 * would without the click. 1 on success. */
MIVO_WINDOW_API int mwhost_activate(mivo_window_handle hwnd, int wait_ms);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MIVO_WINDOW_H_ */
