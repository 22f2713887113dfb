// CBT hooks: a chain per process, newest first; each hook applies to one
// thread or to every thread and passes on with CallNextHookEx. The chain's
// position is kept per thread while a hook runs, so CallNextHookEx finds the
// next hook whatever handle it is given (null included).
#include <algorithm>

#include "xplatform/mivowin/mivowin_state.h"

namespace mw {
namespace internal {
namespace {

// The hook running on this thread, null outside hook calls.
thread_local HHOOK t_running_hook = nullptr;

// Calls `proc` as hook `handle`, keeping the chain's position meanwhile.
LRESULT CallHook(HOOKPROC proc, HHOOK handle, int code, WPARAM wparam,
                 LPARAM lparam) {
  HHOOK outer = t_running_hook;
  t_running_hook = handle;
  LRESULT result = proc(code, wparam, lparam);
  t_running_hook = outer;
  return result;
}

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
  HHOOK handle = nullptr;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    proc = NextProcLocked(0, &handle);
  }
  return proc != nullptr ? CallHook(proc, handle, code, wparam, lparam) : 0;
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
  if (internal::t_running_hook != nullptr) hook = internal::t_running_hook;
  HOOKPROC proc = nullptr;
  HHOOK next = nullptr;
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    const auto& hooks = state().hooks;
    auto it = std::find_if(hooks.begin(), hooks.end(),
                           [&](const internal::Hook& h) { return h.handle == hook; });
    if (it != hooks.end()) {
      proc = internal::NextProcLocked(
          static_cast<size_t>(it - hooks.begin()) + 1, &next);
    }
  }
  return proc != nullptr ? internal::CallHook(proc, next, code, wparam, lparam)
                         : 0;
}

}  // namespace mw
