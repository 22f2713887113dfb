#include "whiteboard/api/mivo_process_exit.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

// This copy of the code's handle: a handler registered with it goes at the
// code's unload. atexit is not used: a sanitizer runtime that wraps it
// registers the handler for the whole process, to be called at exit into
// code that may have been unloaded by then.
extern "C" void* __dso_handle;
extern "C" int __cxa_atexit(void (*function)(void*), void* argument,
                            void* dso_handle);

namespace mivo_process_exit {
namespace {

std::once_flag g_watch_once;
std::atomic<pid_t> g_owner{0};
std::atomic<bool> g_exiting{false};
void (*g_on_exit)() = nullptr;  // written once, before the handler exists

void OnProcessExit(void*) {
  // A forked child inherits the handler; what it would reach (locks held
  // by threads of the parent) may be in any state there.
  if (IsForkedChild()) return;
  g_exiting.store(true);
  if (g_on_exit != nullptr) g_on_exit();
}

}  // namespace

void WatchProcessExit(void (*on_exit)()) {
  std::call_once(g_watch_once, [on_exit] {
    g_on_exit = on_exit;
    g_owner.store(getpid());
    // Registered with this library's handle, so an unload drops it (after
    // the library's destructors ran).
    __cxa_atexit(&OnProcessExit, nullptr, &__dso_handle);
  });
}

bool ProcessIsExiting() { return g_exiting.load(); }

bool IsForkedChild() {
  const pid_t owner = g_owner.load();
  return owner != 0 && owner != getpid();
}

}  // namespace mivo_process_exit
