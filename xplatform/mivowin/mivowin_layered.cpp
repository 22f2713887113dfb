// Content of layered windows and its read-back by hosts and tests.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "xplatform/mivowin/mivowin_state.h"
#include "xplatform/mivowin/mwgdi.h"

namespace mw {

using internal::FindWindowLocked;
using internal::state;
using internal::Window;

namespace {

// Takes the state mutex itself, so a caller must not already hold it. The answer can be stale once
// the lock is released, which is why UpdateLayeredWindow looks the window up again each time it
// needs it.
bool IsLayered(HWND hwnd) {
  std::lock_guard<std::mutex> hold(state().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if ((w->ex_style & WS_EX_LAYERED) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

// Works in three stages: read the source pixels, move or size the window, then publish the frame.
// A failed read therefore leaves the window where it was and its frame count unchanged. With a
// null source or size nothing is published and only the position can change. The unnamed
// parameters have no effect.
BOOL UpdateLayeredWindow(HWND hwnd, HDC /*dest*/, const POINT* dest_point,
                         const SIZE* size, HDC source,
                         const POINT* source_point, COLORREF /*key*/,
                         const BLENDFUNCTION* /*blend*/, DWORD /*flags*/) {
  if (!IsLayered(hwnd)) return FALSE;
  std::vector<uint32_t> pixels;
  const bool has_content = source != nullptr && size != nullptr;
  if (has_content) {
    if (size->cx < 0 || size->cy < 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const POINT from = source_point != nullptr ? *source_point : POINT{0, 0};
    {
      // The buffer of the frame before last, so that a steady stream of
      // frames of one size neither allocates nor clears memory.
      std::lock_guard<std::mutex> hold(state().mutex);
      Window* w = FindWindowLocked(hwnd);
      if (w != nullptr) pixels.swap(w->spare_surface);
    }
    // A reused buffer of the same size keeps its old pixels here until the read below. If that
    // read fails, the buffer is freed on return and the next frame allocates again.
    pixels.resize(static_cast<size_t>(size->cx) * size->cy);
    if (!internal::ReadDcPixels(source, from.x, from.y, size->cx, size->cy,
                                pixels.data())) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (dest_point == nullptr) flags |= SWP_NOMOVE;
  if (size == nullptr) flags |= SWP_NOSIZE;
  // Skipped when there is neither a position nor a size to apply. No lock is held here, because
  // the call can run the window procedure, which may call back into this layer.
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE) &&
      !SetWindowPos(hwnd, nullptr, dest_point != nullptr ? dest_point->x : 0,
                    dest_point != nullptr ? dest_point->y : 0,
                    size != nullptr ? size->cx : 0,
                    size != nullptr ? size->cy : 0, flags)) {
    return FALSE;
  }
  if (!has_content) return TRUE;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    // Looked up afresh, since the window may have been destroyed while the lock was free.
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // With A shown, B just read and no spare, this swap shows B and leaves A in `pixels`; the swap
    // below then stores A as the spare for the next update.
    w->surface.swap(pixels);
    w->surface_width = size->cx;
    w->surface_height = size->cy;
    w->frames++;
    w->spare_surface.swap(pixels);
  }
  // `pixels` now holds a displaced spare, if any, freed outside the lock.
  state().frame_added.notify_all();
  return TRUE;
}

}  // namespace mw

using mw::internal::FindWindowLocked;
using mw::internal::state;
using mw::internal::Window;

// Meant to be called twice: first with null `pixels` for the dimensions, then with a buffer.
// `max_pixels` counts pixels, not bytes. When the buffer is too small the result is 0, yet the
// dimensions and frame count are already filled in; for an unknown window they stay untouched.
int mwhost_read_surface(HWND hwnd, uint32_t* pixels, size_t max_pixels,
                        int* width, int* height,
                        unsigned long long* frames) {
  std::lock_guard<std::mutex> hold(state().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) return 0;
  if (width != nullptr) *width = w->surface_width;
  if (height != nullptr) *height = w->surface_height;
  if (frames != nullptr) *frames = w->frames;
  if (pixels == nullptr) return 1;
  if (max_pixels < w->surface.size()) return 0;
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!w->surface.empty()) {
    std::memcpy(pixels, w->surface.data(), w->surface.size() * 4);
  }
  return 1;
}

// Returns 1 once the window's frame count exceeds `after`, at once if it already does, and 0 on
// timeout or when the window is gone. Passing the last count seen, say 2, waits for frame 3 or
// later.
int mwhost_wait_frame(HWND hwnd, unsigned long long after, int timeout_ms) {
  std::unique_lock<std::mutex> lock(state().mutex);
  // Fixed once, so wake-ups for other windows' frames, which share this condition variable, do not
  // extend the wait.
  auto deadline = mw::internal::Clock::now() +
                  std::chrono::milliseconds(std::max(timeout_ms, 0));
  return state().frame_added.wait_until(lock, deadline, [&] {
    Window* w = FindWindowLocked(hwnd);
    return w == nullptr || w->frames > after;
  }) && FindWindowLocked(hwnd) != nullptr
             ? 1
             : 0;
}

int mwhost_write_png(const char* path, const uint32_t* pixels, int width,
                     int height) {
  if (path == nullptr || pixels == nullptr || width <= 0 || height <= 0) {
    return 0;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // Cairo reports failure through an error surface rather than null, and that surface is
    // released the same way.
    cairo_surface_destroy(surface);
    return 0;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < height; ++row) {
    // Input rows are packed, while cairo chooses its own stride, so rows are copied one by one.
    // Widening to size_t before multiplying keeps large images from overflowing int.
    std::memcpy(data + static_cast<size_t>(row) * stride,
                pixels + static_cast<size_t>(row) * width,
                static_cast<size_t>(width) * 4);
  }
  // Cairo must be told that its pixels were changed directly, just as it was flushed before they
  // were touched.
  cairo_surface_mark_dirty(surface);
  const bool ok =
      cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? 1 : 0;
}
