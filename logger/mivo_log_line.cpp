#include "logger/mivo_log_line.h"

#include <stdio.h>
#include <time.h>

#include "logger/mivo_log_process_id.h"
#include "xplatform/common/mivothread.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace LOGGER {
namespace {

// The OS id of the calling thread, asked of the system once per thread (a
// system call costs more than the rest of the prefix together), and again
// in a forked child, whose thread has a new id.
u32 CallingThreadId() {
  thread_local u32 id = 0;
  thread_local pid_t process = 0;
  const pid_t now = LogProcessId();
  if (process != now) {
    id = mivothread_self();
    process = now;
  }
  return id;
}

// Appends the decimal digits of `value`.
void AppendUnsigned(std::string* out, u32 value) {
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out->push_back(digits[--n]);
}

// "[%Y-%m-%d %H:%M:%S," of `localTime`. Lines come many per second, so each
// thread keeps the text of the last second it formatted.
void AppendStamp(std::string* out, const struct tm& localTime) {
  thread_local struct tm cachedTime = {};
  thread_local char cachedStamp[64];
  thread_local size_t cachedLength = 0;
  if (cachedLength == 0 || localTime.tm_sec != cachedTime.tm_sec ||
      localTime.tm_min != cachedTime.tm_min ||
      localTime.tm_hour != cachedTime.tm_hour ||
      localTime.tm_mday != cachedTime.tm_mday ||
      localTime.tm_mon != cachedTime.tm_mon ||
      localTime.tm_year != cachedTime.tm_year) {
    cachedLength = strftime(cachedStamp, sizeof(cachedStamp),
                            "[%Y-%m-%d %H:%M:%S,", &localTime);
    cachedTime = localTime;
  }
  out->append(cachedStamp, cachedLength);
}

// The broken-down local time of second `now`, as mivo_localtime gives it.
// That asks the C library, which takes its time-zone lock and works the
// calendar out on every call, and lines come many per second: each thread
// keeps the answer for the last second it asked, together with the zone it
// was asked in. tzset() sets the zone's offset and names, so a change of
// zone shows at once, as before. Leaves `out` alone when the library cannot
// tell.
void LocalTimeOf(int64 now, struct tm* out) {
  struct Zone {
    long offset;
    int daylight;
    const char* names[2];
    bool operator==(const Zone& other) const {
      return offset == other.offset && daylight == other.daylight &&
             names[0] == other.names[0] && names[1] == other.names[1];
    }
  };
  thread_local bool cached = false;
  thread_local int64 cachedSecond = 0;
  thread_local Zone cachedZone = {};
  thread_local struct tm cachedTime = {};
  const Zone zone = {timezone, daylight, {tzname[0], tzname[1]}};
  if (cached && now == cachedSecond && zone == cachedZone) {
    *out = cachedTime;
    return;
  }
  const struct tm* local = mivo_localtime(&now);
  if (local == nullptr) {
    cached = false;
    return;
  }
  cachedTime = *local;
  cachedSecond = now;
  // Read after the call: its first call sets the zone up.
  cachedZone = {timezone, daylight, {tzname[0], tzname[1]}};
  cached = true;
  *out = cachedTime;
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
  AppendStamp(out, localTime);
  AppendUnsigned(out, tick % 1000u);
  out->push_back(']');
  out->append(LogLevelTag(level));

  out->push_back('[');
  out->append(threadName != nullptr ? threadName : "thread");
  out->push_back(':');
  // The id prints as a signed int, as it always has.
  const int id = static_cast<int>(threadId);
  if (id < 0) out->push_back('-');
  AppendUnsigned(out, id < 0 ? 0u - threadId : threadId);
  out->push_back(']');
}

void AppendLogPrefix(std::string* out, int level) {
  const int64 now = mivo_time();
  const u32 tick = mivo_tick32();
  struct tm localTime = {};  // left zeroed when the library cannot tell
  LocalTimeOf(now, &localTime);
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
