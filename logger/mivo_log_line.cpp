#include "logger/mivo_log_line.h"

#include <stdio.h>

#include "xplatform/common/mivothread.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace LOGGER {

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
                      mivothread_self());
}

std::string LogHeaderLine(const std::string& headText) {
  return "[*** " + headText + " ***]\n";
}

std::string LogOpenErrorLine(const std::string& path) {
  return "*** open log file error:" + path + "\n";
}

}  // namespace LOGGER
}  // namespace MIVO
