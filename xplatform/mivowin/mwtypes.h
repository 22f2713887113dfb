// Handle and message types of the window layer, at global scope and
// C-compatible, under their familiar names for the layer's own code and the
// libraries built on it. C++ code also sees them as mw:: aliases
// (mivowin.h). Not installed: the public C headers carry only the prefixed
// window handle (include/mivo_window_handle.h), which HWND is, and plain C
// types, so that an application's own BOOL or RECT does not meet these.
//
// Handles are opaque: a window handle is a number that the layer never hands
// out twice, so a stale or random value is safe to pass to any function.
#ifndef MIVO_XPLATFORM_MIVOWIN_MWTYPES_H_
#define MIVO_XPLATFORM_MIVOWIN_MWTYPES_H_

#include <stdint.h>

#include "include/mivo_window_handle.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint16_t ATOM;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

typedef mivo_window_handle HWND;
typedef struct mw_instance_s* HINSTANCE;
typedef struct mw_dc_s* HDC;
typedef struct mw_bitmap_s* HBITMAP;
typedef struct mw_hook_s* HHOOK;
typedef void* HANDLE;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT;

// One message as GetMessageW and PeekMessageW return it.
typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // milliseconds of the layer's monotonic clock
  POINT pt;
} MSG;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // MIVO_XPLATFORM_MIVOWIN_MWTYPES_H_
