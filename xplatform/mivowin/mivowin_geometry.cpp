// Window hierarchy, visibility, position and size, and rectangle helpers.
#include <algorithm>
#include <vector>

#include "xplatform/mivowin/mivowin_state.h"

namespace mw {
namespace internal {

// Climbs from child to parent until it meets a window without WS_CHILD. If a parent is gone, the
// last window reached is the answer; an unknown `hwnd` gives null.
HWND TopLevelLocked(HWND hwnd) {
  Window* w = FindWindowLocked(hwnd);
  while (w != nullptr && (w->style & WS_CHILD) != 0) {
    Window* parent = FindWindowLocked(w->parent);
    if (parent == nullptr) break;
    w = parent;
  }
  return w != nullptr ? w->handle : nullptr;
}

// Puts the window on top, then raises the windows it owns so that they stay above it. With last_z
// at 9, a window owning two others at 5 and 7 gets 10, and those get 11 and 12. A child owns
// nothing, so it stops after its own z.
void RaiseLocked(Window* window) {
  window->z = ++state().last_z;
  if ((window->style & WS_CHILD) != 0) return;
  std::vector<Window*> owned;
  for (const auto& entry : state().windows) {
    Window* w = entry.second.get();
    if ((w->style & WS_CHILD) == 0 && w->parent == window->handle) {
      owned.push_back(w);
    }
  }
  // Sorted by the old z before any of them is raised, which keeps their order among themselves.
  std::sort(owned.begin(), owned.end(),
            [](const Window* a, const Window* b) { return a->z < b->z; });
  for (Window* w : owned) RaiseLocked(w);
}

// Returns windows bottom first. A null `parent` selects all windows without WS_CHILD, owned ones
// included; otherwise only direct children are listed.
std::vector<Window*> StackLocked(HWND parent) {
  std::vector<Window*> stack;
  for (const auto& entry : state().windows) {
    Window* w = entry.second.get();
    const bool child = (w->style & mw::WS_CHILD) != 0;
    if (parent == nullptr ? !child : (child && w->parent == parent)) {
      stack.push_back(w);
    }
  }
  std::sort(stack.begin(), stack.end(),
            [](const Window* a, const Window* b) { return a->z < b->z; });
  return stack;
}

namespace {

void ExposeVisibleChildrenLocked(Window* window) {
  for (Window* child : StackLocked(window->handle)) {
    // Skips the whole subtree: children of a hidden window aren't on screen, whatever their own
    // style says.
    if ((child->style & WS_VISIBLE) == 0) continue;
    InvalidateLocked(child, nullptr);
    ExposeVisibleChildrenLocked(child);
  }
}

}  // namespace

void ExposeChildrenLocked(Window* window) {
  // Checks the ancestors up to the top-level window and gives up if one is hidden or gone, since
  // nothing below it shows. The window's own visibility is left to the caller.
  for (Window* w = window; (w->style & WS_CHILD) != 0;) {
    w = FindWindowLocked(w->parent);
    if (w == nullptr || (w->style & WS_VISIBLE) == 0) return;
  }
  ExposeVisibleChildrenLocked(window);
}

// A child's position is relative to its parent, so the positions add up on the way to the top: a
// child at (5, 5) in a window at (100, 200) starts at (105, 205).
POINT ScreenOriginLocked(const Window* w) {
  POINT origin{w->x, w->y};
  while ((w->style & WS_CHILD) != 0) {
    w = FindWindowLocked(w->parent);
    if (w == nullptr) break;
    origin.x = AddClamped(origin.x, w->x);
    origin.y = AddClamped(origin.y, w->y);
  }
  return origin;
}

// Keeps the low 16 bits of each value. The cast to WORD stops a negative `low` from spilling into
// the upper half: (-1, 2) packs to 0x0002FFFF.
LPARAM PackPair(int low, int high) {
  return static_cast<LPARAM>(
      static_cast<DWORD>(static_cast<WORD>(low)) |
      (static_cast<DWORD>(static_cast<WORD>(high)) << 16));
}

namespace {

// Runs `fn` on the live window under the lock; FALSE (with the last error)
// for no window.
template <typename Fn>
BOOL WithWindow(HWND hwnd, Fn fn) {
  // The mutex isn't recursive, so `fn` must not call anything that takes it again, such as the
  // public functions below.
  std::lock_guard<std::mutex> hold(state().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return fn(w);
}

// Adds (sign 1) or subtracts (sign -1) the window's screen origin.
BOOL ShiftByOrigin(HWND hwnd, POINT* point, int sign) {
  if (point == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithWindow(hwnd, [&](Window* w) {
    POINT origin = ScreenOriginLocked(w);
    // Widened before the sign is applied, so negating the lowest int can't overflow.
    point->x = AddClamped(point->x, sign * static_cast<long long>(origin.x));
    point->y = AddClamped(point->y, sign * static_cast<long long>(origin.y));
    return TRUE;
  });
}

}  // namespace
}  // namespace internal

using internal::FindWindowLocked;
using internal::state;
using internal::Window;

HWND GetParent(HWND hwnd) {
  HWND result = nullptr;
  internal::WithWindow(hwnd, [&](Window* w) {
    // `parent` holds the parent of a child and the owner of other windows. A window with neither
    // style yields null here even when it has an owner, which GetWindow can report.
    if ((w->style & (WS_CHILD | WS_POPUP)) != 0) result = w->parent;
    return TRUE;
  });
  return result;
}

HWND GetWindow(HWND hwnd, UINT command) {
  HWND result = nullptr;
  internal::WithWindow(hwnd, [&](Window* w) {
    if (command != GW_OWNER) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if ((w->style & WS_CHILD) == 0) result = w->parent;
    return TRUE;
  });
  return result;
}

BOOL ShowWindow(HWND hwnd, int command) {
  BOOL was_visible = FALSE;
  // An unknown window also returns FALSE, so the result alone can't tell it from one that was
  // hidden.
  internal::WithWindow(hwnd, [&](Window* w) {
    was_visible = (w->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
    if (command == SW_HIDE) {
      w->style &= ~WS_VISIBLE;
    } else {
      w->style |= WS_VISIBLE;
      // Only a change from hidden to visible invalidates the children; showing a visible window
      // again repaints nothing.
      if (!was_visible) internal::ExposeChildrenLocked(w);
    }
    return TRUE;
  });
  return was_visible;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> hold(state().mutex);
  Window* w = FindWindowLocked(hwnd);
  // Every window up to the top-level one must be visible. A child whose parent is gone counts as
  // hidden.
  while (w != nullptr) {
    if ((w->style & WS_VISIBLE) == 0) return FALSE;
    if ((w->style & WS_CHILD) == 0) return TRUE;
    w = FindWindowLocked(w->parent);
  }
  return FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int width,
                  int height, UINT flags) {
  bool moved = false;
  bool sized = false;
  int new_x = 0, new_y = 0, new_width = 0, new_height = 0;
  // All changes happen under the lock, while the messages wait until it is released.
  BOOL found = internal::WithWindow(hwnd, [&](Window* w) {
    if ((flags & SWP_NOMOVE) == 0 && (w->x != x || w->y != y)) {
      w->x = x;
      w->y = y;
      moved = true;
    }
    if ((flags & SWP_NOSIZE) == 0) {
      // Negative sizes become 0 before the comparison, so asking for -5 on a window of width 0
      // isn't a change.
      width = std::max(width, 0);
      height = std::max(height, 0);
      if (w->width != width || w->height != height) {
        w->width = width;
        w->height = height;
        sized = true;
      }
    }
    // Only HWND_TOP restacks; any other `insert_after` leaves the order alone.
    if ((flags & SWP_NOZORDER) == 0 && insert_after == HWND_TOP) {
      internal::RaiseLocked(w);
    }
    if ((flags & SWP_SHOWWINDOW) != 0 && (w->style & WS_VISIBLE) == 0) {
      w->style |= WS_VISIBLE;
      internal::ExposeChildrenLocked(w);
    }
    // Comes after the show step, so hiding wins when both flags are given.
    if ((flags & SWP_HIDEWINDOW) != 0) w->style &= ~WS_VISIBLE;
    // Copied out because `w` may not be used once the lock is gone.
    new_x = w->x;
    new_y = w->y;
    new_width = w->width;
    new_height = w->height;
    return TRUE;
  });
  if (!found) return FALSE;
  // Sent without the lock, because a window procedure may call back into these functions and would
  // deadlock on it. A move is announced before a resize.
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, internal::PackPair(new_x, new_y));
  if (sized) {
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED,
                 internal::PackPair(new_width, new_height));
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height,
                BOOL repaint) {
  if (!SetWindowPos(hwnd, nullptr, x, y, width, height,
                    SWP_NOZORDER | SWP_NOACTIVATE)) {
    return FALSE;
  }
  if (repaint) InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return internal::WithWindow(hwnd, [&](Window* w) {
    // The far edges are clamped as well, so a window near the int limit can't wrap round to a
    // negative edge.
    POINT origin = internal::ScreenOriginLocked(w);
    *rect = RECT{origin.x, origin.y, internal::AddClamped(origin.x, w->width),
                 internal::AddClamped(origin.y, w->height)};
    return TRUE;
  });
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // There is no frame: the client area has the window's full size and starts at (0, 0).
  return internal::WithWindow(hwnd, [&](Window* w) {
    *rect = RECT{0, 0, w->width, w->height};
    return TRUE;
  });
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  return internal::ShiftByOrigin(hwnd, point, 1);
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  return internal::ShiftByOrigin(hwnd, point, -1);
}

BOOL PtInRect(const RECT* rect, POINT point) {
  if (rect == nullptr) return FALSE;
  // The right and bottom edges lie outside: with left 0 and right 10, x 9 is in and 10 is out. An
  // empty rectangle therefore holds no point.
  return point.x >= rect->left && point.x < rect->right &&
                 point.y >= rect->top && point.y < rect->bottom
             ? TRUE
             : FALSE;
}

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
  // Computed in full before `out` is written, so `out` may be the same rectangle as `a` or `b`.
  RECT common{std::max(a->left, b->left), std::max(a->top, b->top),
              std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  // Rectangles that only touch don't intersect: 0 to 10 and 10 to 20 share left 10 and right 10,
  // which is empty.
  if (common.left >= common.right || common.top >= common.bottom) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *out = common;
  return TRUE;
}

}  // namespace mw
