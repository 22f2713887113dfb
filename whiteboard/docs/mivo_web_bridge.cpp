/*
 * Turns page text and script values into ints, flags and log text, with no state kept between
 * calls. Both halves of a sync report go through one bounded integer reader.
 */
#include "whiteboard/docs/mivo_web_bridge.h"

#include <cmath>
#include <limits>

namespace {

// Compared directly, so the locale has no say.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// atoi over [begin, end), saturated instead of undefined on overflow.
int ReadInt(const char* begin, const char* end) {
  const char* p = begin;
  while (p < end && IsCSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // Accumulated as a negative number, whose range holds INT_MIN.
  constexpr long long kMin = std::numeric_limits<int>::min();
  long long value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 - (*p - '0');
    // Clamping at each digit keeps the next step near -21474836490, far inside long long, however
    // many digits follow.
    if (value < kMin) value = kMin - 1;  // stays below the range
  }
  if (negative) return value < kMin ? std::numeric_limits<int>::min()
                                    : static_cast<int>(value);
  // 2147483648 without a minus passes the clamp above but is one over the int maximum.
  if (-value > std::numeric_limits<int>::max()) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(-value);
}

}  // namespace

bool MivoParseSyncText(const std::string& text, int* number, bool* flag) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  const char* data = text.data();
  *number = ReadInt(data, data + comma);
  *flag = ReadInt(data + comma + 1, data + text.size()) != 0;
  return true;
}

int MivoScriptInteger(const MIVO::BROWSER::ScriptValue& value) {
  // NaN must leave here: it fails both range tests below, and casting it is undefined.
  if (value.type != MIVO::BROWSER::ScriptValue::kNumber ||
      std::isnan(value.number)) {
    return -1;
  }
  const double v = std::trunc(value.number);
  // Tested before the cast, which is undefined out of range; infinities saturate too.
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(v);
}

std::string MivoEscapeForLog(const std::string& text) {
  std::string out;
  // Each CR or LF takes one byte more.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}
