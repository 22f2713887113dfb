// Device contexts and bitmaps of the 2D drawing layer, drawn with cairo.
//
// Objects live in one process-wide table: handles are never reused, every
// function may be called from any thread, and a bitmap made on one thread
// may be selected and drawn on another. A DC and the bitmap selected into
// it must not be drawn by two threads at once; pixels reached through the
// `bits` pointer of CreateDIBSection may be written directly between draws.
//
// Pixels are 32-bit premultiplied BGRA (B in the lowest address), four bytes
// per pixel with no row padding, the top row first whatever the sign of the
// height given.
#ifndef MIVO_XPLATFORM_MIVOWIN_MWGDI_H_
#define MIVO_XPLATFORM_MIVOWIN_MWGDI_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/mivowin/mivowin.h"

namespace mw {

typedef void* HGDIOBJ;
typedef struct mw_region_s* HRGN;

// Bitmap descriptions.
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // rows; the sign is ignored (rows are always top-down)
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct RGBQUAD {
  unsigned char rgbBlue;
  unsigned char rgbGreen;
  unsigned char rgbRed;
  unsigned char rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// What GetObjectW reports of a bitmap.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

// Background modes and stretch modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Raster operations: any value whose bits 16 to 23 are 0xCC copies.
constexpr DWORD SRCCOPY = 0x00CC0020;

// Largest side and pixel size of a DIB section.
constexpr LONG kMaxBitmapSide = 32767;
constexpr unsigned long long kMaxBitmapBytes = 512ull << 20;

// A 32 bpp BI_RGB bitmap of zeroed pixels; `*bits` receives the pixels.
// Null (ERROR_INVALID_PARAMETER, or ERROR_NOT_ENOUGH_MEMORY) for any other
// format, a side of 0 or beyond kMaxBitmapSide, or more than kMaxBitmapBytes
// of pixels. `dc`, `section` and `offset` are not used.
MIVO_EXPORT HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info,
                                     UINT usage, void** bits, HANDLE section,
                                     DWORD offset);
// A bitmap as CreateDIBSection makes it (same formats, limits and errors)
// whose pixels are a copy of the `length` bytes at `pixels`, top row first,
// instead of zeroes: each byte is written once. Also null
// (ERROR_INVALID_PARAMETER) when `pixels` is null or `length` is not
// width x height x 4. `*bits`, when given, receives the bitmap's pixels.
MIVO_EXPORT HBITMAP CreateDIBSectionFromPixels(const BITMAPINFO* info,
                                               const void* pixels,
                                               size_t length, void** bits);
// A memory DC with the stock bitmap (1 x 1, no pixels drawn) selected.
MIVO_EXPORT HDC CreateCompatibleDC(HDC dc);
// A DC for the window, or with null for the screen; give it back with
// ReleaseDC. It has no pixels of its own: only a bitmap selected into it
// is drawn on.
MIVO_EXPORT HDC GetDC(HWND hwnd);
MIVO_EXPORT int ReleaseDC(HWND hwnd, HDC dc);
// Selects a bitmap into a memory DC and returns the one it replaces (the
// stock bitmap at first); null on failure. A bitmap is selected into at
// most one DC.
MIVO_EXPORT HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a memory DC, letting go of its bitmap.
MIVO_EXPORT BOOL DeleteDC(HDC dc);
// Deletes a bitmap or region; a bitmap still selected goes when its DC lets
// it go.
MIVO_EXPORT BOOL DeleteObject(HGDIOBJ object);
// Fills a BITMAP for a bitmap; returns the bytes written, 0 on failure.
MIVO_EXPORT int GetObjectW(HGDIOBJ object, int size, void* out);
// Return the previous mode, 0 on failure.
MIVO_EXPORT int SetBkMode(HDC dc, int mode);
MIVO_EXPORT int SetStretchBltMode(HDC dc, int mode);
// Copies (rop bits 16 to 23 = 0xCC) the source rectangle onto the
// destination rectangle, scaling it: nearest pixel, or filtered when the
// destination's stretch mode is HALFTONE. Negative extents mirror. FALSE for
// other raster operations, DCs without a bitmap, or empty extents.
MIVO_EXPORT BOOL StretchBlt(HDC dest, int x, int y, int width, int height,
                            HDC source, int source_x, int source_y,
                            int source_width, int source_height, DWORD rop);

// Regions: the ellipse inscribed in a rectangle (right and bottom outside).
// A pixel lies in it when its centre does. DeleteObject deletes it.
MIVO_EXPORT HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
MIVO_EXPORT BOOL PtInRegion(HRGN region, int x, int y);

// Layered windows.
typedef DWORD COLORREF;

struct SIZE {
  LONG cx;
  LONG cy;
};

struct BLENDFUNCTION {
  unsigned char BlendOp;
  unsigned char BlendFlags;
  unsigned char SourceConstantAlpha;
  unsigned char AlphaFormat;
};

constexpr unsigned char AC_SRC_OVER = 0x00;
constexpr unsigned char AC_SRC_ALPHA = 0x01;
constexpr DWORD ULW_ALPHA = 0x00000002;

// Per-pixel alpha blending: the source rectangle, premultiplied, painted
// OVER the destination rectangle (scaled as StretchBlt scales, nearest or
// HALFTONE), its alpha multiplied by SourceConstantAlpha / 255. Only
// AC_SRC_OVER with AC_SRC_ALPHA; FALSE for anything else, for extents
// that are not positive and for DCs without a bitmap.
MIVO_EXPORT BOOL AlphaBlend(HDC dest, int x, int y, int width, int height,
                            HDC source, int source_x, int source_y,
                            int source_width, int source_height,
                            BLENDFUNCTION blend);

// Replaces the content of a WS_EX_LAYERED window with `size` pixels of the
// source DC's bitmap from `source_point` (0, 0 when null), moves the window
// to `dest_point` (screen coordinates; it stays when null), gives it that
// size, and raises its frame count by one. Without a source, only moves.
// The pixels are copied as they are (premultiplied alpha). FALSE when the
// window is not layered, or when the rectangle does not lie in the source
// bitmap. `dest`, `key`, `blend` and `flags` are not used.
MIVO_EXPORT BOOL UpdateLayeredWindow(HWND hwnd, HDC dest,
                                     const POINT* dest_point,
                                     const SIZE* size, HDC source,
                                     const POINT* source_point, COLORREF key,
                                     const BLENDFUNCTION* blend, DWORD flags);

}  // namespace mw

MIVO_BEGIN_C
// Bitmaps, DCs and regions alive (the stock bitmap not counted).
MIVO_EXPORT int mwhost_gdi_object_count(void);
MIVO_END_C

#endif  // MIVO_XPLATFORM_MIVOWIN_MWGDI_H_
