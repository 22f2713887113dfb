#include "logger/mivo_log_line.h"

#include <pthread.h>
#include <stdio.h>

#include <atomic>

#include "xplatform/common/mivothread.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace LOGGER {
namespace {

// Bumped in the child after fork(): the child's thread has a new id.
std::atomic<u32> g_fork_generation{0};
void OnForkChild() { g_fork_generation.fetch_add(1); }

// The OS id of the calling thread, asked of the system once per thread (a
// system call costs more than the rest of the prefix together).
u32 CallingThreadId() {
  static const int registered = pthread_atfork(nullptr, nullptr, OnForkChild);
  (void)registered;
  thread_local u32 id = 0;
  thread_local u32 generation = ~0u;
  const u32 now = g_fork_generation.load(std::memory_order_relaxed);
  if (generation != now) {
    id = mivothread_self();
    generation = now;
  }
  return id;
}

}  // namespace

const char* LogLevelTag(int level) {
  static const char* const kTags[] = {"[panic]", "[error]", "[warn]",
                                      "[notice]", "[debug]"};
  if (level < kMivoLogPanic) level = kMivoLogPanic;
  if (level > kMivoLogDebug) level = kMivoLogDebug;
  return kTags[level];
}

void AppendLogPrefixFrom(std::string* out, const struct tm& localTime,
                         u32 tick, int level, const char* threadName,
                         u32 threadId) {
  char stamp[64];
  const size_t stampLength =
      strftime(stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S,", &localTime);
  out->append(stamp, stampLength);

  char number[16];
  int numberLength = snprintf(number, sizeof(number), "%u", tick % 1000u);
  out->append(number, static_cast<size_t>(numberLength));
  out->push_back(']');
  out->append(LogLevelTag(level));

  out->push_back('[');
  out->append(threadName != nullptr ? threadName : "thread");
  numberLength = snprintf(number, sizeof(number), ":%d",
                          static_cast<int>(threadId));
  out->append(number, static_cast<size_t>(numberLength));
  out->push_back(']');
}

void AppendLogPrefix(std::string* out, int level) {
  const int64 now = mivo_time();
  const u32 tick = mivo_tick32();
  // mivo_localtime hands back this thread's own buffer.
  const struct tm* local = mivo_localtime(&now);
  struct tm localTime = {};
  if (local != nullptr) localTime = *local;
  AppendLogPrefixFrom(out, localTime, tick, level, mivothread_getname(),
                      CallingThreadId());
}

std::string LogHeaderLine(const std::string& headText) {
  return "[*** " + headText + " ***]\n";
}

std::string LogOpenErrorLine(const std::string& path) {
  return "*** open log file error:" + path + "\n";
}

}  // namespace LOGGER
}  // namespace MIVO
