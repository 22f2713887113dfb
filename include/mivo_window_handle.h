/*
 * The window handle the public C headers carry (mivo_slate.h,
 * mivo_window.h). Only this prefixed name is declared, so an application
 * includes the headers beside its own platform headers, whose BOOL, RECT
 * and the like are declared otherwise.
 *
 * A handle is opaque: a number that the window layer never hands out twice,
 * so a stale or random value is safe to pass to any function.
 */
#ifndef MIVO_WINDOW_HANDLE_H_
#define MIVO_WINDOW_HANDLE_H_

typedef struct mw_window_s* mivo_window_handle;

#endif /* MIVO_WINDOW_HANDLE_H_ */
