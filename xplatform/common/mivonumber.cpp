/*
 * Converts text to 32-bit and 64-bit integers and back. The four parsers pass straight to one
 * template, where the type of the output selects the width, the limits and whether a minus sign is
 * accepted. The remaining helpers are independent of it, and no state is kept between calls.
 */
#include "xplatform/common/mivonumber.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <limits>
#include <type_traits>

namespace {

// The -1 ends the caller's digit loop. Letters count only in base 16, so "12ab" stops after 12.
int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

// Parses `text` into `out` by the rules in mivonumber.h. Digits accumulate
// in the unsigned type of the same width, so a too-long number wraps
// without undefined behaviour and the caller still receives the digits read.
template <typename Int>
bool parse_strict(const char* text, Int* out) {
  typedef std::make_unsigned_t<Int> Acc;
  constexpr bool kSigned = std::is_signed<Int>::value;
  constexpr Acc kMax = static_cast<Acc>(std::numeric_limits<Int>::max());

  *out = 0;
  if (!text || !*text) return false;
  const char* p = text;
  while (*p == ' ') ++p;
  // For unsigned types a '-' is not consumed, so "-1" reads no digits and fails at the final
  // end-of-text test.
  bool negative = false;
  if (*p == '+') {
    ++p;
  } else if (kSigned && *p == '-') {
    negative = true;
    ++p;
  }
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // Above this, one more digit cannot fit.
  const Acc limit = kMax / base;
  Acc value = 0;
  bool overflow = false;
  for (int d; (d = digit_value(*p, base)) >= 0; ++p) {
    // Tested before multiplying, because the product may wrap to a value that looks valid.
    if (value > limit) overflow = true;
    Acc next = static_cast<Acc>(value * base + static_cast<Acc>(d));
    // Catches the last digit. For int, 214748364 passes the limit, but a following 8 gives
    // 2147483648, above the maximum. For u32, "4294967296" wraps to 0, which is below the previous
    // value.
    if (kSigned ? next > kMax : next < value) overflow = true;
    value = next;
  }
  if (negative) value = static_cast<Acc>(0 - value);
  *out = static_cast<Int>(value);
  while (*p == ' ') ++p;
  return !overflow && *p == '\0';
}

}  // namespace

bool mivo_str_to_int32(const char* text, int* out) {
  return parse_strict(text, out);
}

bool mivo_str_to_uint32(const char* text, u32* out) {
  return parse_strict(text, out);
}

bool mivo_str_to_int64(const char* text, int64* out) {
  return parse_strict(text, out);
}

bool mivo_str_to_uint64(const char* text, u64* out) {
  return parse_strict(text, out);
}

bool mivo_u64_to_str(u64 value, char** text, u32* length) {
  if (!text || !length) return false;
  // 20 digits of the largest u64 and the terminator.
  const size_t kRoom = 21;
  char* buffer = static_cast<char*>(malloc(kRoom));
  if (!buffer) return false;
  int written = snprintf(buffer, kRoom, "%" PRIu64, value);
  *text = buffer;
  *length = static_cast<u32>(written);
  return true;
}

bool mivo_u64_to_str_int(u64 value, char** text, int* length) {
  // Checked before the conversion allocates, so a refused call leaves no buffer behind.
  if (!text || !length) return false;
  u32 n = 0;
  if (!mivo_u64_to_str(value, text, &n)) return false;
  *length = static_cast<int>(n);
  return true;
}

bool mivo_is_digits(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

int64 mivo_wcslen(const char16_t* text) {
  if (!text) return 0;
  const char16_t* p = text;
  while (*p) ++p;
  // Counts char16_t units, not bytes.
  return p - text;
}
