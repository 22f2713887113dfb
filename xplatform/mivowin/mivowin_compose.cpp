// The host's picture of the screen: window content set directly and the
// composition of every visible window, bottom to top.
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "xplatform/mivowin/mivowin_state.h"
#include "xplatform/mivowin/mwgdi.h"

using mw::internal::AddClamped;
using mw::internal::FindWindowLocked;
using mw::internal::StackLocked;
using mw::internal::state;
using mw::internal::Window;

namespace {

// Draws the window's content at (x, y) within `clip`, then its children
// within the window's area.
void DrawLocked(cairo_t* cr, Window* w, int x, int y, const mw::RECT& clip) {
  // Returning here also skips the children, so a hidden window hides its whole subtree.
  if ((w->style & mw::WS_VISIBLE) == 0) return;
  // The far edges are held at the int limit; a wrapped sum would put right below left and make the
  // window vanish.
  const mw::RECT area{x, y, AddClamped(x, w->width), AddClamped(y, w->height)};
  mw::RECT visible;
  if (!mw::IntersectRect(&visible, &area, &clip)) return;
  if (!w->surface.empty()) {
    // Cairo borrows the window's pixels here instead of copying them, so the mutex must stay held
    // and the vector unchanged until the surface is destroyed.
    cairo_surface_t* content = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(w->surface.data()),
        CAIRO_FORMAT_ARGB32, w->surface_width, w->surface_height,
        w->surface_width * 4);
    cairo_save(cr);
    cairo_rectangle(cr, visible.left, visible.top,
                    visible.right - visible.left,
                    visible.bottom - visible.top);
    cairo_clip(cr);
    if ((w->ex_style & mw::WS_EX_LAYERED) != 0) {
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    } else {
      // Content beyond the surface keeps what lies below.
      cairo_rectangle(cr, x, y, w->surface_width, w->surface_height);
      // A SOURCE paint writes transparent pixels wherever its source has none, so the clip is
      // narrowed to the surface. With a surface 4 wide in a window 8 wide, only the left 4 columns
      // are written.
      cairo_clip(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    }
    cairo_set_source_surface(cr, content, x, y);
    cairo_paint(cr);
    // This drops the clip and the operator, so the children and later windows start from the
    // context as it was.
    cairo_restore(cr);
    cairo_surface_destroy(content);
  }
  // Child positions are relative to the parent, and passing on the visible part cuts each level to
  // all its ancestors. A child at 6 in a parent at 1 is drawn from 7.
  for (Window* child : StackLocked(w->handle)) {
    DrawLocked(cr, child, AddClamped(x, child->x), AddClamped(y, child->y),
               visible);
  }
}

}  // namespace

void mwhost_set_screen_size(int width, int height) {
  std::lock_guard<std::mutex> hold(state().mutex);
  // Within a bitmap's sides: the screen is drawn into one.
  state().screen_width = std::clamp<int>(width, 1, mw::kMaxBitmapSide);
  state().screen_height = std::clamp<int>(height, 1, mw::kMaxBitmapSide);
}

int mwhost_set_window_content(HWND hwnd, const uint32_t* pixels, int width,
                              int height) {
  // The limits of a bitmap: nothing larger could have been drawn.
  if (width < 0 || height < 0 || width > mw::kMaxBitmapSide ||
      height > mw::kMaxBitmapSide ||
      static_cast<unsigned long long>(width) * height * 4 > mw::kMaxBitmapBytes ||
      (pixels == nullptr && width > 0 && height > 0)) {
    return 0;
  }
  // The copy is made before the mutex is taken, so the lock covers only the swap; the old pixels
  // are freed after it is released. A zero side gives an empty vector, which DrawLocked skips.
  std::vector<uint32_t> content(pixels,
                                pixels + static_cast<size_t>(width) * height);
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) return 0;
    w->surface.swap(content);
    w->surface_width = width;
    w->surface_height = height;
    w->frames++;
  }
  state().frame_added.notify_all();
  return 1;
}

// Null pixels make this a query for the size. A buffer that is too small returns 0 with the size
// already reported and no pixel written.
int mwhost_compose(uint32_t* pixels, size_t max_pixels, int* width,
                   int* height) {
  std::lock_guard<std::mutex> hold(state().mutex);
  const int w = state().screen_width;
  const int h = state().screen_height;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (pixels == nullptr) return 1;
  if (max_pixels < static_cast<size_t>(w) * h) return 0;
  // Pixels that no window covers would otherwise keep what the caller's buffer held.
  std::memset(pixels, 0, static_cast<size_t>(w) * h * 4);
  cairo_surface_t* screen = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, w, h,
      w * 4);
  cairo_t* cr = cairo_create(screen);
  const mw::RECT whole{0, 0, w, h};
  for (Window* top : StackLocked(nullptr)) {
    DrawLocked(cr, top, top->x, top->y, whole);
  }
  // A cairo context keeps its first error, so one check covers all the drawing, but it has to be
  // read before the context is destroyed.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(screen);
  cairo_surface_destroy(screen);
  return ok ? 1 : 0;
}
