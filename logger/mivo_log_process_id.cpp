#include "logger/mivo_log_process_id.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace MIVO {
namespace LOGGER {
namespace {

std::atomic<pid_t> g_process_id{0};

void OnForkChild() {
  g_process_id.store(getpid(), std::memory_order_relaxed);
}

}  // namespace

pid_t LogProcessId() {
  // Once, before any caller could have forked with a writer started.
  static const bool registered = [] {
    g_process_id.store(getpid(), std::memory_order_relaxed);
    return pthread_atfork(nullptr, nullptr, OnForkChild) == 0;
  }();
  // Without the handler a child could not be told apart otherwise.
  if (!registered) return getpid();
  return g_process_id.load(std::memory_order_relaxed);
}

}  // namespace LOGGER
}  // namespace MIVO
