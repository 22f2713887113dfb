// The object table of the 2D layer: DIB sections wrapped by cairo image
// surfaces, memory, window and screen DCs, and blits between them.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "xplatform/mivowin/gdiplus_internal.h"
#include "xplatform/mivowin/mivowin_gdi_internal.h"
#include "xplatform/mivowin/mivowin_state.h"
#include "xplatform/mivowin/mwgdi.h"

namespace mw {
namespace {

// Handles for bitmaps, DCs and regions come from one counter, so a value names one kind of object
// at most. The counter starts at kStockBitmap (0x10) and is raised before use, which makes the
// first handle 0x20 and the next 0x30.
constexpr uintptr_t kHandleStep = 16;
// The bitmap every new memory DC starts with; it has no pixels.
constexpr uintptr_t kStockBitmap = 0x10;

// The pixels belong to the surface once it exists (freed with its last
// reference), so a graphics object holding the surface can outlive the
// bitmap's handle.
cairo_user_data_key_t kPixelsKey;

// Owns its pixels in one of two ways: directly until a surface exists, and through the surface
// afterwards. Both pointers stay set in a finished bitmap, so `surface` decides which one the
// destructor lets go.
struct Bitmap {
  ~Bitmap() {
    if (surface != nullptr) {
      // Dropping the reference is enough: the last one runs std::free on the pixels through
      // kPixelsKey. Freeing them here as well would free them twice, or pull them from under a
      // graphics object that still holds the surface.
      cairo_surface_destroy(surface);
    } else {
      std::free(pixels);
    }
  }
  int width = 0;
  int height = 0;
  unsigned char* pixels = nullptr;
  cairo_surface_t* surface = nullptr;
  uintptr_t selected_in = 0;  // the DC holding it, 0 for none
  // Set by DeleteObject while a DC holds the bitmap. The bitmap then stays in the table and can
  // still be drawn on through that DC, but it can't be selected or deleted again.
  bool delete_pending = false;
};

// The state behind one HDC. A DC with `memory` false and a null `hwnd` is a screen DC.
struct Dc {
  HWND hwnd = nullptr;    // of a window DC
  bool memory = false;    // made by CreateCompatibleDC
  // The stock handle is never a key of Table::bitmaps, so looking it up gives null and drawing
  // through such a DC is refused.
  uintptr_t bitmap = kStockBitmap;
  int bk_mode = OPAQUE;
  int stretch_mode = COLORONCOLOR;
};

// One mutex guards the counter, the three maps and the objects in them. Functions ending in Locked
// expect the caller to hold it; it isn't recursive, so they must not take it themselves.
struct Table {
  std::mutex mutex;
  uintptr_t last = kStockBitmap;
  std::unordered_map<uintptr_t, std::unique_ptr<Bitmap>> bitmaps;
  std::unordered_map<uintptr_t, std::unique_ptr<Dc>> dcs;
  std::unordered_map<uintptr_t, RECT> ellipses;  // regions: bounding boxes
};

// Made on first use and never destroyed, like the window state.
Table& table() {
  static Table* t = new Table;
  return *t;
}

uintptr_t NextHandleLocked() { return table().last += kHandleStep; }

Bitmap* FindBitmapLocked(uintptr_t handle) {
  auto it = table().bitmaps.find(handle);
  return it != table().bitmaps.end() ? it->second.get() : nullptr;
}

Dc* FindDcLocked(uintptr_t handle) {
  auto it = table().dcs.find(handle);
  return it != table().dcs.end() ? it->second.get() : nullptr;
}

uintptr_t Value(const void* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

// Takes the bitmap out of the table. The caller frees it once the table
// is unlocked: freeing the pixels takes a while, and other threads make
// and draw bitmaps meanwhile.
std::unique_ptr<Bitmap> TakeBitmapLocked(uintptr_t handle) {
  auto it = table().bitmaps.find(handle);
  if (it == table().bitmaps.end()) return nullptr;
  std::unique_ptr<Bitmap> taken = std::move(it->second);
  table().bitmaps.erase(it);
  return taken;
}

// Lets the DC's bitmap go; when its deletion was waiting, takes it out of
// the table (TakeBitmapLocked).
std::unique_ptr<Bitmap> ReleaseBitmapLocked(Dc* dc) {
  // The handle is read before the DC is reset to the stock bitmap, because the lookup below still
  // needs it.
  const uintptr_t handle = dc->bitmap;
  dc->bitmap = kStockBitmap;
  Bitmap* bitmap = FindBitmapLocked(handle);
  if (bitmap == nullptr) return nullptr;
  bitmap->selected_in = 0;
  // The result must outlive the caller's lock. Dropping it at once would free the pixels while the
  // table is still locked.
  return bitmap->delete_pending ? TakeBitmapLocked(handle) : nullptr;
}

// The surface drawn on through a DC, null without a bitmap.
Bitmap* DcBitmapLocked(HDC dc) {
  Dc* d = FindDcLocked(Value(dc));
  return d != nullptr ? FindBitmapLocked(d->bitmap) : nullptr;
}

// Takes the lock itself, so it can't be called with the table already locked.
HDC AddDc(std::unique_ptr<Dc> dc) {
  std::lock_guard<std::mutex> hold(table().mutex);
  uintptr_t handle = NextHandleLocked();
  table().dcs[handle] = std::move(dc);
  return reinterpret_cast<HDC>(handle);
}

// Replaces one of the DC's modes; 0 for no DC or an unknown mode.
int SetDcMode(HDC dc, int mode, int first, int last, int Dc::*field) {
  // `first` is above 0 for both modes that use this, so a returned 0 can't be mistaken for a
  // previous mode.
  if (mode < first || mode > last) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(table().mutex);
  Dc* d = FindDcLocked(Value(dc));
  if (d == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  int previous = d->*field;
  d->*field = mode;
  return previous;
}

}  // namespace

namespace internal {

HBITMAP NewDIBSection(const BITMAPINFO* info, UINT usage, void** bits,
                      bool zeroed) {
  // Cleared before any check, so each failure below leaves the caller with null rather than a
  // stale pointer.
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS ||
      info->bmiHeader.biBitCount != 32 ||
      info->bmiHeader.biCompression != BI_RGB) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const long long width = info->bmiHeader.biWidth;
  // Widened to long long before the sign is dropped, so even the lowest 32-bit height has a
  // magnitude. The sign has no other effect: rows are stored top first either way.
  const long long height = std::llabs(info->bmiHeader.biHeight);
  // The sides are checked before the product, so the multiplication is only reached with both of
  // them in range. A 16384 x 8193 bitmap needs 536,936,448 bytes, for example, and is measured
  // against kMaxBitmapBytes.
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide ||
      height > kMaxBitmapSide ||
      static_cast<unsigned long long>(width * height * 4) > kMaxBitmapBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = static_cast<int>(width);
  bitmap->height = static_cast<int>(height);
  const size_t bytes = static_cast<size_t>(width * height) * 4;
  // Both allocators pair with the std::free used by ~Bitmap and by the surface's user data.
  bitmap->pixels = static_cast<unsigned char*>(
      zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
  if (bitmap->pixels == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // ARGB32 takes four bytes a pixel, so width * 4 already meets cairo's stride alignment and rows
  // have no padding. ReadDcPixels and GetObjectW count on this same stride.
  bitmap->surface = cairo_image_surface_create_for_data(
      bitmap->pixels, CAIRO_FORMAT_ARGB32, bitmap->width, bitmap->height,
      bitmap->width * 4);
  // cairo reports a failed creation through the status of the surface it returns, not through
  // null. Attaching the pixels as user data is the step that hands their ownership to the surface.
  if (cairo_surface_status(bitmap->surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(bitmap->surface, &kPixelsKey,
                                  bitmap->pixels,
                                  std::free) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(bitmap->surface);
    // The surface never took the pixels over on this path. With `surface` null again, ~Bitmap
    // frees them directly.
    bitmap->surface = nullptr;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits != nullptr) *bits = bitmap->pixels;
  // The lock covers only the registration. Allocating and zeroing a large bitmap above doesn't
  // hold up other threads.
  std::lock_guard<std::mutex> hold(table().mutex);
  uintptr_t handle = NextHandleLocked();
  table().bitmaps[handle] = std::move(bitmap);
  return reinterpret_cast<HBITMAP>(handle);
}

}  // namespace internal

HBITMAP CreateDIBSection(HDC /*dc*/, const BITMAPINFO* info, UINT usage,
                         void** bits, HANDLE /*section*/, DWORD /*offset*/) {
  return internal::NewDIBSection(info, usage, bits, true);
}

HBITMAP CreateDIBSectionFromPixels(const BITMAPINFO* info, const void* pixels,
                                   size_t length, void** bits) {
  // Needed here as well as in NewDIBSection, because the check for null pixels returns before that
  // call.
  if (bits != nullptr) *bits = nullptr;
  if (pixels == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Every byte is written below, before the handle leaves: no zeroing.
  void* made_bits = nullptr;
  // The address goes to a local first, so `bits` stays null if the length turns out wrong.
  HBITMAP bitmap =
      internal::NewDIBSection(info, DIB_RGB_COLORS, &made_bits, false);
  if (bitmap == nullptr) return nullptr;
  // Made, so both sides lie within kMaxBitmapSide.
  const size_t bytes = static_cast<size_t>(info->bmiHeader.biWidth) *
                       static_cast<size_t>(std::llabs(info->bmiHeader.biHeight)) *
                       4;
  // The length must match exactly: 64 x 32 takes 8192 bytes, and both 8191 and 8193 are refused.
  // The test comes after the making so that the sides are already known to be valid.
  if (bytes != length) {
    DeleteObject(bitmap);
    // Set after DeleteObject, so that nothing the deletion does to the last error can replace it.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Copied without the lock, since no one else has the new handle yet.
  std::memcpy(made_bits, pixels, length);
  if (bits != nullptr) *bits = made_bits;
  return bitmap;
}

HDC CreateCompatibleDC(HDC /*dc*/) {
  auto dc = std::make_unique<Dc>();
  dc->memory = true;
  return AddDc(std::move(dc));
}

HDC GetDC(HWND hwnd) {
  // A null window asks for a screen DC and skips the window check.
  if (hwnd != nullptr && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto dc = std::make_unique<Dc>();
  dc->hwnd = hwnd;
  return AddDc(std::move(dc));
}

int ReleaseDC(HWND hwnd, HDC dc) {
  // Locals are destroyed in reverse order, so declaring this before `hold` makes the unlock come
  // first and the freeing second. Swapping the two lines would free the pixels under the lock.
  std::unique_ptr<Bitmap> freed;  // after the lock
  std::lock_guard<std::mutex> hold(table().mutex);
  Dc* d = FindDcLocked(Value(dc));
  // A memory DC is refused here, as DeleteDC refuses a window or screen DC. The window must be the
  // one given to GetDC. This failure sets no last error.
  if (d == nullptr || d->memory || d->hwnd != hwnd) return 0;
  freed = ReleaseBitmapLocked(d);
  table().dcs.erase(Value(dc));
  return 1;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::unique_ptr<Bitmap> freed;  // after the lock
  std::lock_guard<std::mutex> hold(table().mutex);
  Dc* d = FindDcLocked(Value(dc));
  const uintptr_t handle = Value(object);
  Bitmap* bitmap = FindBitmapLocked(handle);
  // Besides unknown handles, this refuses a bitmap that awaits deletion or sits in another DC. One
  // bitmap in two DCs would break `selected_in`, which has room for a single holder.
  if (d == nullptr || (bitmap == nullptr && handle != kStockBitmap) ||
      (bitmap != nullptr &&
       (bitmap->delete_pending ||
        (bitmap->selected_in != 0 && bitmap->selected_in != Value(dc))))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uintptr_t previous = d->bitmap;
  if (previous == handle) return object;
  // If the old bitmap was waiting for deletion, it leaves the table here, and the handle returned
  // below no longer names an object. `bitmap` stays valid, because it is known to differ from the
  // old one.
  freed = ReleaseBitmapLocked(d);
  d->bitmap = handle;
  if (bitmap != nullptr) bitmap->selected_in = Value(dc);
  return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL DeleteDC(HDC dc) {
  std::unique_ptr<Bitmap> freed;  // after the lock
  std::lock_guard<std::mutex> hold(table().mutex);
  Dc* d = FindDcLocked(Value(dc));
  if (d == nullptr || !d->memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  freed = ReleaseBitmapLocked(d);
  table().dcs.erase(Value(dc));
  return TRUE;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::unique_ptr<Bitmap> freed;  // after the lock
  std::lock_guard<std::mutex> hold(table().mutex);
  const uintptr_t handle = Value(object);
  // The stock bitmap counts as deleted without anything happening, so callers may pass back
  // whatever SelectObject gave them.
  if (handle == kStockBitmap) return TRUE;
  if (table().ellipses.erase(handle) != 0) return TRUE;
  Bitmap* bitmap = FindBitmapLocked(handle);
  // A second deletion fails even while the first is still waiting for the DC.
  if (bitmap == nullptr || bitmap->delete_pending) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Removal is left to ReleaseBitmapLocked, which runs when the DC selects something else or goes
  // away itself.
  if (bitmap->selected_in != 0) {
    bitmap->delete_pending = true;
  } else {
    freed = TakeBitmapLocked(handle);
  }
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
  std::lock_guard<std::mutex> hold(table().mutex);
  Bitmap* bitmap = FindBitmapLocked(Value(object));
  if (bitmap == nullptr || out == nullptr ||
      size < static_cast<int>(sizeof(BITMAP))) {
    // An unknown handle is reported ahead of a bad buffer when both are wrong.
    SetLastError(bitmap == nullptr ? ERROR_INVALID_HANDLE
                                   : ERROR_INVALID_PARAMETER);
    return 0;
  }
  *static_cast<BITMAP*>(out) =
      BITMAP{0, bitmap->width, bitmap->height, bitmap->width * 4, 1, 32,
             bitmap->pixels};
  return static_cast<int>(sizeof(BITMAP));
}

int SetBkMode(HDC dc, int mode) {
  return SetDcMode(dc, mode, TRANSPARENT, OPAQUE, &Dc::bk_mode);
}

int SetStretchBltMode(HDC dc, int mode) {
  // Of these modes only HALFTONE changes the drawing; Blit treats the others alike, as
  // nearest-pixel scaling.
  return SetDcMode(dc, mode, 1, HALFTONE, &Dc::stretch_mode);
}

namespace {

// Paints the source rectangle onto the destination rectangle with
// `op`, scaled, at `alpha` (0..1). Callers check the arguments.
BOOL Blit(HDC dest, int x, int y, int width, int height, HDC source,
          int source_x, int source_y, int source_width, int source_height,
          cairo_operator_t op, double alpha) {
  // Held for the whole draw, so neither bitmap can be freed or drawn on by another blit meanwhile.
  // Other table operations wait for it.
  std::lock_guard<std::mutex> hold(table().mutex);
  Bitmap* to = DcBitmapLocked(dest);
  Bitmap* from = DcBitmapLocked(source);
  if (to == nullptr || from == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The mode comes from the destination DC. The lookup can't be null here, because `to` was found
  // through the same DC.
  const bool filtered =
      FindDcLocked(Value(dest))->stretch_mode == HALFTONE;
  // Pixels may have been written directly since the last draw.
  cairo_surface_mark_dirty(from->surface);
  cairo_surface_mark_dirty(to->surface);
  cairo_t* cr = cairo_create(to->surface);
  // In double: the far edge and the extent of a mirrored rectangle may pass
  // the int range.
  const double far_x = static_cast<double>(x) + width;
  const double far_y = static_cast<double>(y) + height;
  // The clip keeps the paint inside the destination, whichever way the rectangle runs. With x 3
  // and width -2, far_x is 1 and the clip covers pixels 1 and 2.
  cairo_rectangle(cr, std::min<double>(x, far_x), std::min<double>(y, far_y),
                  std::fabs(static_cast<double>(width)),
                  std::fabs(static_cast<double>(height)));
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // A source offset s lands at x + s * width / source_width. With x 3, width -2 and source width 2
  // the factor is -1, so source pixel 0 fills pixel 2 and source pixel 1 fills pixel 1: a mirror
  // image.
  cairo_scale(cr, static_cast<double>(width) / source_width,
              static_cast<double>(height) / source_height);
  // The pattern is fixed to the transform in force at this call, so the translate and scale must
  // come first. After them the offsets count in source pixels.
  cairo_set_source_surface(cr, from->surface, -static_cast<double>(source_x),
                           -static_cast<double>(source_y));
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_filter(pattern,
                           filtered ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  // Samples past the bitmap's edge repeat the edge pixel. Otherwise smooth scaling would mix
  // transparent black into the border.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, op);
  cairo_paint_with_alpha(cr, alpha);
  // A cairo context keeps its first error, so one check covers all the calls above. It must be
  // read before the context is destroyed.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // Finishes pending drawing, so code that reads the pixels directly sees the result.
  cairo_surface_flush(to->surface);
  return ok ? TRUE : FALSE;
}

}  // namespace

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source,
                int source_x, int source_y, int source_width,
                int source_height, DWORD rop) {
  // Only the byte in bits 16 to 23 is compared, so 0x00CC0020 and 0x00CC0024 both copy while
  // 0x00EE0086 is refused. Negative sizes pass and mirror; zero sizes would divide by zero in
  // Blit.
  if (((rop >> 16) & 0xFF) != 0xCC || width == 0 || height == 0 ||
      source_width == 0 || source_height == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(dest, x, y, width, height, source, source_x, source_y,
              source_width, source_height, CAIRO_OPERATOR_SOURCE, 1.0);
}

BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source,
                int source_x, int source_y, int source_width,
                int source_height, BLENDFUNCTION blend) {
  // Unlike StretchBlt this takes no negative sizes, so it can't mirror. Only per-pixel alpha is
  // accepted, with source colours already multiplied by it, as OVER on ARGB32 expects.
  if (blend.BlendOp != AC_SRC_OVER || blend.BlendFlags != 0 ||
      blend.AlphaFormat != AC_SRC_ALPHA || width <= 0 || height <= 0 ||
      source_width <= 0 || source_height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(dest, x, y, width, height, source, source_x, source_y,
              source_width, source_height, CAIRO_OPERATOR_OVER,
              blend.SourceConstantAlpha / 255.0);
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> hold(table().mutex);
  uintptr_t handle = NextHandleLocked();
  // The edges are sorted, so PtInRegion may rely on left <= right and top <= bottom.
  table().ellipses[handle] = RECT{std::min(left, right), std::min(top, bottom),
                                  std::max(left, right), std::max(top, bottom)};
  return reinterpret_cast<HRGN>(handle);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  std::lock_guard<std::mutex> hold(table().mutex);
  auto it = table().ellipses.find(Value(region));
  if (it == table().ellipses.end()) return FALSE;
  const RECT& box = it->second;
  // In double: the extent of a region may pass the int range.
  const double rx = (static_cast<double>(box.right) - box.left) / 2.0;
  const double ry = (static_cast<double>(box.bottom) - box.top) / 2.0;
  // An ellipse without width or height holds no point, and the divisions below need radii above 0.
  if (rx <= 0 || ry <= 0) return FALSE;
  // Tests the pixel's centre, scaled to a unit circle. In the box (10, 20, 20, 30), pixel (10, 24)
  // gives -0.9 and -0.1, a sum of squares of 0.82, and lies inside; pixel (10, 22) gives 0.81 +
  // 0.25 = 1.06 and lies outside.
  const double dx = (x + 0.5 - box.left - rx) / rx;
  const double dy = (y + 0.5 - box.top - ry) / ry;
  return dx * dx + dy * dy <= 1.0 ? TRUE : FALSE;
}

namespace internal {

bool ReadDcPixels(HDC dc, int x, int y, int width, int height,
                  uint32_t* out) {
  std::lock_guard<std::mutex> hold(table().mutex);
  Bitmap* bitmap = DcBitmapLocked(dc);
  // Written as subtractions because x + width could overflow. An x beyond the bitmap makes the
  // difference negative, which refuses any width. A failure leaves `out` untouched and sets no
  // last error.
  if (bitmap == nullptr || x < 0 || y < 0 || width < 0 || height < 0 ||
      width > bitmap->width - x || height > bitmap->height - y) {
    return false;
  }
  for (int row = 0; row < height; ++row) {
    // `out` is packed, with `width` pixels to a row, while the source steps by the bitmap's own
    // width.
    std::memcpy(out + static_cast<size_t>(row) * width,
                bitmap->pixels + (static_cast<size_t>(y + row) * bitmap->width + x) * 4,
                static_cast<size_t>(width) * 4);
  }
  return true;
}

// The caller owns the returned reference and must destroy it. Until then the pixels live on, even
// if the bitmap is deleted.
cairo_surface_t* DcSurfaceReference(HDC dc) {
  std::lock_guard<std::mutex> hold(table().mutex);
  Bitmap* bitmap = DcBitmapLocked(dc);
  return bitmap != nullptr ? cairo_surface_reference(bitmap->surface)
                           : nullptr;
}

}  // namespace internal
}  // namespace mw

int mwhost_gdi_object_count(void) {
  std::lock_guard<std::mutex> hold(mw::table().mutex);
  // Bitmaps waiting for deletion still count; the stock bitmap never does.
  return static_cast<int>(mw::table().bitmaps.size() + mw::table().dcs.size() +
                          mw::table().ellipses.size());
}
