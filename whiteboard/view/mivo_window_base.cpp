/*
 * Ties a native window to a C++ object and sends its messages through the object's map. Create
 * passes the object as the creation parameter; the thread's CBT hook picks it up while
 * CreateWindowExW runs, puts WindowProc in place and stores the object in the window's user data.
 * WindowProc reads it back from there for each message. The destructor undoes both before the
 * window goes.
 */
#include "whiteboard/view/mivo_window_base.h"

#include <atomic>

namespace {

// The creation hook of the creation in progress; set and cleared around
// each CreateWindowExW of Create.
std::atomic<mw::HHOOK> g_creation_hook{nullptr};

}  // namespace

MivoWindowBase::~MivoWindowBase() {
  if (hwnd_ == nullptr) return;
  // The derived part is already gone here, so a dispatch would reach the pure virtual
  // GetMessageMap. Clearing the user data first makes WindowProc fall back to the default
  // procedure until the old procedure is restored.
  mw::SetWindowLongPtrW(hwnd_, mw::GWLP_USERDATA, 0);
  mw::SetWindowLongPtrW(hwnd_, mw::GWLP_WNDPROC,
                        reinterpret_cast<mw::LONG_PTR>(previous_proc_));
  mw::DestroyWindow(hwnd_);
}

bool MivoWindowBase::Create(const mw::WCHAR* class_name,
                            const mw::WCHAR* window_name, mw::DWORD ex_style,
                            mw::DWORD style, int x, int y, int width,
                            int height, mw::HWND parent) {
  // A class registered by an earlier object fails here and serves as is.
  RegisterWindowClass(class_name);
  // Hooks the current thread only; the module is null because the hook procedure belongs to this
  // process.
  g_creation_hook.store(mw::SetWindowsHookExW(mw::WH_CBT, &CbtHookProc,
                                              nullptr,
                                              mw::GetCurrentThreadId()));
  // The hook, WM_NCCREATE and WM_CREATE all run inside this call, so handlers run before Create
  // returns.
  mw::HWND created = mw::CreateWindowExW(
      ex_style, class_name, window_name, style, x, y, width, height, parent,
      nullptr, mw::GetModuleHandleW(nullptr), this);
  mw::UnhookWindowsHookEx(g_creation_hook.exchange(nullptr));
  // A creation that failed after the hook bound the window leaves a stale
  // handle behind; the object stays unbound instead.
  hwnd_ = created;
  return created != nullptr;
}

mw::ATOM MivoWindowBase::RegisterWindowClass(const mw::WCHAR* class_name) {
  mw::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = mw::CS_DBLCLKS | mw::CS_HREDRAW | mw::CS_VREDRAW;
  wc.lpfnWndProc = &mw::DefWindowProcW;
  wc.hInstance = mw::GetModuleHandleW(nullptr);
  wc.hCursor = mw::LoadCursorW(nullptr, mw::IDC_ARROW);
  // Windows takes a system colour index plus one in place of a brush handle.
  wc.hbrBackground = reinterpret_cast<mw::HBRUSH>(
      static_cast<uintptr_t>(mw::COLOR_WINDOW + 1));
  wc.lpszClassName = class_name;
  return mw::RegisterClassExW(&wc);
}

// Needs a created window: on Windows, posting to a null handle puts the message in the calling
// thread's queue instead.
mw::BOOL MivoWindowBase::PostMessage(mw::UINT message, mw::WPARAM wparam,
                                     mw::LPARAM lparam) {
  return mw::PostMessageW(hwnd_, message, wparam, lparam);
}

mw::LRESULT MivoWindowBase::SendMessage(mw::UINT message, mw::WPARAM wparam,
                                        mw::LPARAM lparam) {
  return mw::SendMessageW(hwnd_, message, wparam, lparam);
}

mw::LRESULT MivoWindowBase::CbtHookProc(int code, mw::WPARAM wparam,
                                        mw::LPARAM lparam) {
  if (code == mw::HCBT_CREATEWND) {
    const auto* cbt = reinterpret_cast<const mw::CBT_CREATEWNDW*>(lparam);
    if (cbt != nullptr && cbt->lpcs != nullptr &&
        cbt->lpcs->lpCreateParams != nullptr) {
      // Create passed a MivoWindowBase pointer, so casting back to that same type restores the
      // exact address whatever the derived class looks like.
      auto* object = static_cast<MivoWindowBase*>(cbt->lpcs->lpCreateParams);
      const auto hwnd = reinterpret_cast<mw::HWND>(wparam);
      // Set here rather than after CreateWindowExW, so that handlers running during the creation
      // can already use hwnd().
      object->hwnd_ = hwnd;
      object->previous_proc_ = reinterpret_cast<mw::WNDPROC>(
          mw::SetWindowLongPtrW(hwnd, mw::GWLP_WNDPROC,
                                reinterpret_cast<mw::LONG_PTR>(&WindowProc)));
      mw::SetWindowLongPtrW(hwnd, mw::GWLP_USERDATA,
                            reinterpret_cast<mw::LONG_PTR>(object));
    }
  }
  // A nonzero result would forbid the creation, so that decision is left to the other hooks in the
  // chain.
  return mw::CallNextHookEx(g_creation_hook.load(), code, wparam, lparam);
}

mw::LRESULT MivoWindowBase::WindowProc(mw::HWND hwnd, mw::UINT message,
                                       mw::WPARAM wparam, mw::LPARAM lparam) {
  auto* object = reinterpret_cast<MivoWindowBase*>(
      mw::GetWindowLongPtrW(hwnd, mw::GWLP_USERDATA));
  if (object == nullptr) {
    return mw::DefWindowProcW(hwnd, message, wparam, lparam);
  }
  MessageHandler handler;
  {
    MessageMap& map = object->GetMessageMap();
    auto it = map.find(message);
    if (it != map.end()) handler = it->second;
  }
  // Runs after the map reference and iterator have gone out of scope; nothing of the object is
  // read once the handler returns.
  if (handler) return handler(wparam, lparam);
  // SetWindowLongPtrW may return a special handle instead of a plain function address, which only
  // CallWindowProcW can call.
  return mw::CallWindowProcW(object->previous_proc_, hwnd, message, wparam,
                             lparam);
}
