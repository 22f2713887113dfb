// CBT hooks: a chain per process, newest first; each hook applies to one
// thread or to every thread and passes on with CallNextHookEx.
#include <algorithm>

#include "xplatform/mivowin/mivowin_state.h"

namespace mw {
namespace internal {
namespace {

bool AppliesToCaller(const Hook& hook) {
  return hook.thread_id == 0 || hook.thread_id == CurrentThreadId();
}

// The first hook for the caller at or after position `from`.
HOOKPROC NextProcLocked(size_t from, HHOOK* handle) {
  const auto& hooks = state().hooks;
  for (size_t i = from; i < hooks.size(); ++i) {
    if (AppliesToCaller(hooks[i])) {
      *handle = hooks[i].handle;
      return hooks[i].proc;
    }
  }
  return nullptr;
}

}  // namespace

LRESULT RunCbtHooks(int code, WPARAM wparam, LPARAM lparam) {
  HOOKPROC proc;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    HHOOK ignored;
    proc = NextProcLocked(0, &ignored);
  }
  return proc != nullptr ? proc(code, wparam, lparam) : 0;
}

}  // namespace internal

using internal::state;

HHOOK SetWindowsHookExW(int id_hook, HOOKPROC proc, HINSTANCE instance,
                        DWORD thread_id) {
  if (id_hook != WH_CBT) {
    SetLastError(ERROR_INVALID_HOOK_FILTER);
    return nullptr;
  }
  if (proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(state().mutex);
  HHOOK handle = reinterpret_cast<HHOOK>(++state().last_hook);
  state().hooks.insert(state().hooks.begin(),
                       internal::Hook{handle, proc, thread_id});
  return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard<std::mutex> hold(state().mutex);
  auto& hooks = state().hooks;
  auto it = std::find_if(hooks.begin(), hooks.end(),
                         [&](const internal::Hook& h) { return h.handle == hook; });
  if (it == hooks.end()) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  hooks.erase(it);
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam) {
  HOOKPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    const auto& hooks = state().hooks;
    auto it = std::find_if(hooks.begin(), hooks.end(),
                           [&](const internal::Hook& h) { return h.handle == hook; });
    if (it != hooks.end()) {
      HHOOK next;
      proc = internal::NextProcLocked(
          static_cast<size_t>(it - hooks.begin()) + 1, &next);
    }
  }
  return proc != nullptr ? proc(code, wparam, lparam) : 0;
}

}  // namespace mw
