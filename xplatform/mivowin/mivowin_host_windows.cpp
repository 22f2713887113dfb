// Host windows: stand-ins for application windows, the list of windows on
// the screen and the caret read-back.
#include <algorithm>
#include <vector>

#include "xplatform/mivowin/mivowin_state.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

constexpr const char16_t* kAppWindowClass = u"MivoHostAppWindow";

// The static initialiser runs once even when several threads arrive together. Its result is kept,
// so a failed first registration makes later calls fail too.
bool RegisterAppWindowClass() {
  static const bool registered = [] {
    mw::WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = mw::DefWindowProcW;
    wc.lpszClassName = kAppWindowClass;
    return mw::RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

using mw::internal::FindWindowLocked;
using mw::internal::state;
using mw::internal::Window;

HWND mwhost_create_app_window(int x, int y, int width, int height,
                              uint32_t colour) {
  // Sizes are checked first because the pixel count below converts them to an unsigned type.
  if (width <= 0 || height <= 0 || !RegisterAppWindowClass()) return nullptr;
  std::vector<uint32_t> content(static_cast<size_t>(width) * height, colour);
  HWND hwnd = mw::CreateWindowExW(0, kAppWindowClass, u"",
                                  mw::WS_POPUP | mw::WS_VISIBLE, x, y, width,
                                  height, nullptr, nullptr,
                                  mw::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    // The lock was not held since creation, so the window is looked up again and may already be
    // gone.
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) return nullptr;
    // InjectPointer reports such a window as reached but posts no mouse event to it.
    w->host_app = true;
    // Swapping keeps the time under the lock short: the pixels were filled before it, and the
    // former surface is freed when content goes out of scope.
    w->surface.swap(content);
    w->surface_width = width;
    w->surface_height = height;
    w->frames++;
  }
  state().frame_added.notify_all();
  return hwnd;
}

// Lists from the topmost window down and returns the full count even when the array is smaller:
// two windows with max_windows 1 write one handle and return 2. A null array just counts.
size_t mwhost_enum_windows(HWND parent, HWND* windows, size_t max_windows) {
  std::lock_guard<std::mutex> hold(state().mutex);
  if (parent != nullptr && FindWindowLocked(parent) == nullptr) return 0;
  std::vector<Window*> stack = mw::internal::StackLocked(parent);
  size_t count = 0;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if ((*it)->destroying) continue;
    if (windows != nullptr && count < max_windows) windows[count] = (*it)->handle;
    ++count;
  }
  return count;
}

// Returns 0 when the thread has no queue or no caret, leaving the output untouched. The caret
// counts as visible only at a hide count of 0.
int mwhost_get_caret(DWORD thread_id, mwhost_caret* caret) {
  std::lock_guard<std::mutex> hold(state().mutex);
  auto it = state().queues.find(thread_id);
  if (it == state().queues.end() || it->second->caret.hwnd == nullptr) {
    return 0;
  }
  const mw::internal::Caret& c = it->second->caret;
  if (caret != nullptr) {
    *caret = mwhost_caret{c.hwnd,     c.position.x,
                          c.position.y, c.width,
                          c.height,   c.hide_count == 0 ? 1 : 0,
                          state().caret_blink_ms};
  }
  return 1;
}
