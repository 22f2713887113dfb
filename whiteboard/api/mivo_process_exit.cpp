#include "whiteboard/api/mivo_process_exit.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace mivo_process_exit {
namespace {

std::once_flag g_watch_once;
std::atomic<pid_t> g_owner{0};
std::atomic<bool> g_exiting{false};
void (*g_on_exit)() = nullptr;  // written once, before the handler exists

void OnProcessExit() {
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
    // Registered from this library's code, so an unload drops it (after
    // the library's destructors ran).
    atexit(&OnProcessExit);
  });
}

bool ProcessIsExiting() { return g_exiting.load(); }

bool IsForkedChild() {
  const pid_t owner = g_owner.load();
  return owner != 0 && owner != getpid();
}

}  // namespace mivo_process_exit
