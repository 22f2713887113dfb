// Window classes, creation and destruction, window data and procedures.
#include <algorithm>
#include <cstring>

#include "xplatform/mivowin/mivowin_state.h"

namespace mw {
namespace internal {

// Runs the CBT hooks of the calling thread, newest first (defined with the
// hooks).
LRESULT RunCbtHooks(int code, WPARAM wparam, LPARAM lparam);

namespace {

// Handles are multiples of this step added to a counter that only grows, so the handle of a
// destroyed window is not given out again.
constexpr uintptr_t kWindowHandleStep = 16;

// Only A to Z change, so u'Q' becomes u'q' and letters outside ASCII compare exactly.
char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The test for b[i] == 0 ends the loop before it can read past the terminator of b. The final test
// rejects a longer b, so "ab" does not match "abc".
bool SameClassName(const std::u16string& a, const WCHAR* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == 0 || AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return b[i] == 0;
}

// A class name may also be an atom in the low 16 bits of the pointer.
bool IsAtom(const WCHAR* name) {
  return reinterpret_cast<uintptr_t>(name) <= 0xFFFF;
}

// The caller holds the state mutex, and the iterator is good only while the class list is
// unchanged.
std::vector<std::shared_ptr<WindowClass>>::iterator FindClassLocked(
    const WCHAR* name) {
  auto& classes = state().classes;
  return std::find_if(classes.begin(), classes.end(), [&](const auto& c) {
    return IsAtom(name) ? c->atom == reinterpret_cast<uintptr_t>(name)
                        : SameClassName(c->name, name);
  });
}

WNDPROC ProcOf(HWND hwnd) {
  std::lock_guard<std::mutex> hold(state().mutex);
  Window* window = FindWindowLocked(hwnd);
  return window != nullptr ? window->proc : nullptr;
}

// Calls the window's current procedure; false when the window is gone.
bool CallProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
              LRESULT* result) {
  // The procedure is copied under the lock but called without it, since procedures call back into
  // functions that take the same mutex. It is looked up for every message, so a procedure set
  // through GWLP_WNDPROC gets the next one.
  WNDPROC proc = ProcOf(hwnd);
  if (proc == nullptr) return false;
  *result = proc(hwnd, message, wparam, lparam);
  return true;
}

// Forgets a window: its handle, timers, paint request and queued messages,
// which are returned for their cleanups.
std::vector<PostedMessage> RemoveWindowLocked(HWND hwnd) {
  std::vector<PostedMessage> flushed;
  auto& windows = state().windows;
  auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == windows.end()) return flushed;
  // This reference keeps the window alive after its table entry is erased, because its class and
  // queue are still needed below.
  std::shared_ptr<Window> window = it->second;
  ForgetInputWindowLocked(window.get());
  windows.erase(it);
  // UnregisterClassW refuses a class until this count is back at 0.
  window->window_class->windows--;
  Queue* queue = window->queue.get();
  auto& timers = queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.hwnd == hwnd; }),
               timers.end());
  auto& paint = queue->paint;
  paint.erase(std::remove(paint.begin(), paint.end(), hwnd), paint.end());
  auto& posted = queue->posted;
  for (auto p = posted.begin(); p != posted.end();) {
    if (p->hwnd == hwnd) {
      flushed.push_back(*p);
      p = posted.erase(p);
    } else {
      ++p;
    }
  }
  return flushed;
}

void RemoveWindow(HWND hwnd) {
  std::vector<PostedMessage> flushed;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    flushed = RemoveWindowLocked(hwnd);
  }
  // The cleanups run once the mutex is released, so they are free to call functions that lock it.
  RunCleanups(flushed);
}

// Reads or writes one datum of a window; `bytes` is 4 for the 32-bit forms.
bool AccessLongLocked(Window* w, int index, size_t bytes, bool write,
                      LONG_PTR value, LONG_PTR* previous) {
  // The 32-bit form keeps the low 32 bits and extends their sign, so 0xFFFFFFFF is stored and read
  // as -1.
  auto narrow = [&](LONG_PTR v) {
    return bytes == 4 ? static_cast<LONG_PTR>(static_cast<LONG>(v)) : v;
  };
  switch (index) {
    case GWLP_WNDPROC:
      // The 32-bit form is refused for entries that hold a pointer or handle, which it would cut
      // in half where LONG_PTR has 64 bits.
      if (bytes != sizeof(LONG_PTR)) return false;
      *previous = reinterpret_cast<LONG_PTR>(w->proc);
      if (write) w->proc = reinterpret_cast<WNDPROC>(value);
      return true;
    case GWLP_HINSTANCE:
      if (bytes != sizeof(LONG_PTR)) return false;
      *previous = reinterpret_cast<LONG_PTR>(w->instance);
      if (write) w->instance = reinterpret_cast<HINSTANCE>(value);
      return true;
    case GWLP_HWNDPARENT:
      if (bytes != sizeof(LONG_PTR)) return false;
      *previous = reinterpret_cast<LONG_PTR>(w->parent);
      if (write) w->parent = reinterpret_cast<HWND>(value);
      return true;
    case GWLP_ID:
      *previous = narrow(w->id);
      if (write) w->id = narrow(value);
      return true;
    // Styles hold 32 bits whichever form is used. Reading goes through LONG, so a style with its
    // top bit set comes back negative.
    case GWL_STYLE:
      *previous = static_cast<LONG>(w->style);
      if (write) w->style = static_cast<DWORD>(value);
      return true;
    case GWL_EXSTYLE:
      *previous = static_cast<LONG>(w->ex_style);
      if (write) w->ex_style = static_cast<DWORD>(value);
      return true;
    case GWLP_USERDATA:
      *previous = narrow(w->user_data);
      if (write) w->user_data = narrow(value);
      return true;
    default:
      break;
  }
  // The whole datum must lie inside the extra bytes. With 16 of them, an 8-byte access at index 8
  // ends at 16 and fits, while index 9 would end at 17 and fails. Negative indices are ruled out
  // first because the cast would turn them into huge values.
  if (index < 0 || static_cast<size_t>(index) + bytes > w->extra.size()) {
    return false;
  }
  // The index need not be aligned for the type, so the data is moved with memcpy and not through a
  // typed pointer.
  unsigned char* at = w->extra.data() + index;
  if (bytes == 4) {
    LONG old;
    std::memcpy(&old, at, 4);
    *previous = old;
    LONG next = static_cast<LONG>(value);
    if (write) std::memcpy(at, &next, 4);
  } else {
    std::memcpy(previous, at, sizeof(LONG_PTR));
    if (write) std::memcpy(at, &value, sizeof(LONG_PTR));
  }
  return true;
}

LONG_PTR AccessLong(HWND hwnd, int index, size_t bytes, bool write,
                    LONG_PTR value) {
  std::lock_guard<std::mutex> hold(state().mutex);
  Window* window = FindWindowLocked(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  if (!AccessLongLocked(window, index, bytes, write, value, &previous)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // A stored value of 0 looks like a failure, so success clears the last error and the caller can
  // tell the two apart.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

}  // namespace
}  // namespace internal

using internal::FindWindowLocked;
using internal::state;
using internal::Window;
using internal::WindowClass;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // A name in the atom range is refused because the name is copied as a string further down.
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) ||
      wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr ||
      internal::IsAtom(wc->lpszClassName) || wc->cbWndExtra < 0 ||
      wc->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(state().mutex);
  // The instance plays no part in the lookup: a name that differs only in ASCII case, or comes
  // from another instance, is still a duplicate.
  if (internal::FindClassLocked(wc->lpszClassName) != state().classes.end()) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->atom = ++state().last_atom;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->window_extra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  state().classes.push_back(c);
  return c->atom;
}

BOOL UnregisterClassW(const WCHAR* class_name, HINSTANCE instance) {
  if (class_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(state().mutex);
  auto it = internal::FindClassLocked(class_name);
  if (it == state().classes.end()) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  if ((*it)->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  state().classes.erase(it);
  return TRUE;
}

// The window is built and entered in the table under the lock. Then, without the lock, the CBT
// hooks, WM_NCCREATE and WM_CREATE run in that order. Each of them can abort the creation, and how
// much has to be undone depends on how far it got.
HWND CreateWindowExW(DWORD ex_style, const WCHAR* class_name,
                     const WCHAR* window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
  if (class_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto queue = internal::CurrentQueue(true);
  HWND hwnd;
  CREATESTRUCTW create{};
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    auto c = internal::FindClassLocked(class_name);
    if (c == state().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent != nullptr && FindWindowLocked(parent) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) != 0 && parent == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // A top-level window is owned by the top-level window of the one given.
    if ((style & WS_CHILD) == 0) parent = internal::TopLevelLocked(parent);
    auto w = std::make_shared<Window>();
    state().last_window += internal::kWindowHandleStep;
    w->handle = hwnd = reinterpret_cast<HWND>(state().last_window);
    w->queue = queue->shared_from_this();
    w->window_class = *c;
    w->proc = (*c)->proc;
    w->style = style;
    w->ex_style = ex_style;
    w->parent = parent;
    w->instance = instance;
    // For a child window the menu argument carries the child's id, and other windows start with id
    // 0.
    w->id = (style & WS_CHILD) != 0 ? reinterpret_cast<LONG_PTR>(menu) : 0;
    w->extra.assign(static_cast<size_t>((*c)->window_extra), 0);
    w->x = x == CW_USEDEFAULT ? 0 : x;
    w->y = y == CW_USEDEFAULT ? 0 : y;
    // Negative sizes become 0, so the client rectangle used for invalidation cannot be inverted.
    w->width = width == CW_USEDEFAULT ? 0 : std::max(width, 0);
    w->height = height == CW_USEDEFAULT ? 0 : std::max(height, 0);
    w->z = ++state().last_z;
    (*c)->windows++;
    // The handle has to be in the table before the hooks and the procedure run, since both may
    // already use it in calls such as SetWindowLongPtrW.
    state().windows[state().last_window] = w;
    // The fields are filled by position, with height before width and y before x. They carry the
    // adjusted parent and sizes, and an atom is replaced by the class's name so that receivers can
    // read lpszClass as a string.
    create = CREATESTRUCTW{param,
                           instance,
                           menu,
                           parent,
                           w->height,
                           w->width,
                           w->y,
                           w->x,
                           static_cast<LONG>(style),
                           window_name,
                           internal::IsAtom(class_name) ? (*c)->name.c_str()
                                              : class_name,
                           ex_style};
  }
  CBT_CREATEWNDW cbt{&create, nullptr};
  // The procedure has seen no message yet, so an abort by a hook removes the window without
  // WM_DESTROY or WM_NCDESTROY.
  if (internal::RunCbtHooks(HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd),
                            reinterpret_cast<LPARAM>(&cbt)) != 0) {
    internal::RemoveWindow(hwnd);
    return nullptr;
  }
  LRESULT result = 0;
  const LPARAM create_arg = reinterpret_cast<LPARAM>(&create);
  // False means that the window was destroyed during the hooks, so nothing is left to remove.
  if (!internal::CallProc(hwnd, WM_NCCREATE, 0, create_arg, &result)) {
    return nullptr;
  }
  // A window refused at this stage gets WM_NCDESTROY but no WM_DESTROY, as WM_CREATE never reached
  // it.
  if (result == 0) {
    internal::CallProc(hwnd, WM_NCDESTROY, 0, 0, &result);
    internal::RemoveWindow(hwnd);
    return nullptr;
  }
  if (!internal::CallProc(hwnd, WM_CREATE, 0, create_arg, &result)) {
    return nullptr;
  }
  if (result == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The procedure may have destroyed the window during WM_CREATE and still returned success.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// The window gets WM_DESTROY first, then its children and owned windows are destroyed completely,
// and WM_NCDESTROY comes last. The handle stays valid until that last message has returned.
BOOL DestroyWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    Window* window = FindWindowLocked(hwnd);
    if (window == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (window->queue->thread_id != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A second call from inside the destruction has nothing left to do.
    if (window->destroying) return TRUE;
    // Set under the lock and before any message, so a nested call returns at once and the search
    // for descendants passes over this window.
    window->destroying = true;
  }
  LRESULT ignored;
  internal::CallProc(hwnd, WM_DESTROY, 0, 0, &ignored);
  // The table is searched again after each descendant, because the procedures that run in between
  // can create or destroy windows. The lowest handle is the oldest window, so descendants go in
  // order of creation. Children and owned windows both refer to this window through parent.
  for (;;) {
    HWND descendant = nullptr;
    {
      std::lock_guard<std::mutex> hold(state().mutex);
      uintptr_t lowest = 0;
      for (const auto& entry : state().windows) {
        if (entry.second->parent == hwnd && !entry.second->destroying &&
            (descendant == nullptr || entry.first < lowest)) {
          descendant = entry.second->handle;
          lowest = entry.first;
        }
      }
    }
    // A failed call has to end the loop, since the search would find the same window again and
    // never finish.
    if (descendant == nullptr || !DestroyWindow(descendant)) break;
  }
  internal::CallProc(hwnd, WM_NCDESTROY, 0, 0, &ignored);
  internal::RemoveWindow(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> hold(state().mutex);
  return FindWindowLocked(hwnd) != nullptr ? TRUE : FALSE;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  return internal::AccessLong(hwnd, index, sizeof(LONG_PTR), false, 0);
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  return internal::AccessLong(hwnd, index, sizeof(LONG_PTR), true, value);
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(internal::AccessLong(hwnd, index, 4, true, value));
}

HINSTANCE GetModuleHandleW(const WCHAR* module_name) {
  // Only the executable itself, asked for with a null name, is known here.
  if (module_name != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Any fixed address serves as the executable's instance.
  static char executable;
  return reinterpret_cast<HINSTANCE>(&executable);
}

HCURSOR LoadCursorW(HINSTANCE instance, const WCHAR* name) {
  if (instance != nullptr || name != IDC_ARROW) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The address of a static object serves as a handle that is not null and is the same on every
  // call.
  static char arrow;
  return &arrow;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam,
                        LPARAM lparam) {
  return proc != nullptr ? proc(hwnd, message, wparam, lparam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam,
                       LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      // CreateWindowExW takes 0 as a refusal, so a procedure that passes WM_NCCREATE on depends on
      // this value.
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The pair draws nothing but validates the window. Without it the paint request would stay
      // in the queue and WM_PAINT would be retrieved over and over.
      if (BeginPaint(hwnd, &paint) != nullptr) EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

}  // namespace mw
