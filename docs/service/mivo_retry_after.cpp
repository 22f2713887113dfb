/*
 * Finds the "Retry-After" value that counts in a block of raw header lines and turns it into a
 * wait in milliseconds. RetryAfterMs walks the lines and keeps one candidate; WaitOf then takes it
 * as a number of seconds, or hands it to ParseHttpDate and measures the date from the caller's
 * clock. A value that fits neither form gives 0, the same as no header. The wait is capped at
 * kMaxRetryAfterMs on both roads.
 */
#include "docs/service/mivo_retry_after.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>

namespace MIVO {
namespace {

constexpr char kHeaderName[] = "retry-after";

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  // "\r" counts as blank at the end because lines are cut at "\n" alone. For a text of just "\r"
  // `end` is npos, and npos + 1 wraps to 0, so the result is empty.
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

u64 CappedMs(u64 seconds) {
  // The cap comes before the multiplication, so the product cannot overflow: 999999 becomes 86400
  // and then 86400000.
  return std::min<u64>(seconds, kMaxRetryAfterMs / 1000u) * 1000u;
}

// Seconds since 1970 of an IMF-fixdate; false for any other text. Read by
// hand rather than through strptime, whose day and month names follow the
// application's locale.
bool ParseHttpDate(const std::string& text, u64* seconds) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {0};
  char month[4] = {0};
  char zone[4] = {0};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // The widths keep each name to three letters plus the closing zero of its array. %n is not
  // counted in the result, so 8 means that every field was read, and `used` must reach the end of
  // the text, which refuses anything after the zone.
  if (sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3s%n",
             weekday, &day, month, &year, &hour, &minute, &second, zone,
             &used) != 8 ||
      static_cast<size_t>(used) != text.size() || strcmp(zone, "GMT") != 0) {
    return false;
  }
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i) {
    if (strcmp(month, kMonths[i]) == 0) monthIndex = i;
  }
  // Second 60 is let through for leap seconds.
  if (monthIndex < 0 || day < 1 || day > 31 || year < 1970 || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  struct tm parts;
  memset(&parts, 0, sizeof(parts));
  parts.tm_year = year - 1900;
  parts.tm_mon = monthIndex;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC; mktime would shift them by the device's time zone.
  const time_t when = timegm(&parts);
  if (when < 0) return false;
  *seconds = static_cast<u64>(when);
  return true;
}

u64 WaitOf(const std::string& value, u64 nowSeconds) {
  if (value.empty()) return 0;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    // Digits past what a day needs say "a long time" all the same.
    if (value.size() > 9) return kMaxRetryAfterMs;
    // At most nine digits are left here, so stoull cannot go out of range and throw.
    return CappedMs(std::stoull(value));
  }
  u64 when = 0;
  // A date at or before the clock must leave here, since the unsigned subtraction below would wrap
  // to a huge wait.
  if (!ParseHttpDate(value, &when) || when <= nowSeconds) return 0;
  return CappedMs(when - nowSeconds);
}

}  // namespace

u32 RetryAfterMs(const std::string& headers, u64 nowSeconds) {
  std::string value;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find('\n', start);
    // The last line may lack its "\n"; it is then read up to the end of the text.
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    start = end + 1;
    // Each response's lines begin with its status line: only the last
    // response's header counts.
    if (line.compare(0, 5, "HTTP/") == 0) {
      value.clear();
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Trimmed(line.substr(0, colon));
    // The whole name is compared, so "X-Retry-After" does not match. If a response repeats the
    // header, the later value replaces the earlier one.
    if (strcasecmp(name.c_str(), kHeaderName) == 0) {
      value = Trimmed(line.substr(colon + 1));
    }
  }
  // The cap of 86400000 fits in 32 bits, so the cast loses nothing.
  return static_cast<u32>(WaitOf(value, nowSeconds));
}

}  // namespace MIVO
