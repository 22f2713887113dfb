/*
 * Converts text and numbers through the base codecs and stores the results in the value classes. A
 * text conversion lets the codec allocate a buffer, then hands it with its length to TakeUnits or
 * TakeBytes, which check the length, set the output and free the buffer. Because an empty or
 * oversized result never reaches set, the output then keeps its old value. The number functions
 * instead clear or zero their output first.
 */
#include "xplatform/common/mivobitext.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivonumber.h"
#include "xplatform/common/mivoutf.h"

namespace {

// Moves a malloc'd conversion result into out, freeing it.
bool TakeUnits(char16_t* units, u32 n, tag_bi_stru16& out) {
  // 0x3FFFFFFF units are 0x7FFFFFFE bytes, so the byte size still fits a signed 32-bit int. The
  // buffer is freed whether or not set succeeds.
  const bool ok = n > 0 && n <= 0x3FFFFFFF && out.set(units, static_cast<int>(n));
  free(units);
  return ok;
}

bool TakeBytes(char* bytes, u32 n, tag_bi_str& out) {
  // The limit is the largest int, since set takes the length as one.
  const bool ok = n > 0 && n <= 0x7FFFFFFF && out.set(bytes, static_cast<int>(n));
  free(bytes);
  return ok;
}

}  // namespace

// The code page codec copies ASCII one to one and never fails, so the
// converted text is the ASCII prefix followed by the converted rest.
bool bi_ansi_to_utf16(const char* p, u32 n, tag_bi_stru16& out) {
  char16_t* units = nullptr;
  const u32 count = mivo_ansi_to_utf16_buf(p, n, &units);
  return TakeUnits(units, count, out);
}

bool bi_utf8_to_utf16(const char* p, int n, tag_bi_stru16& out) {
  char16_t* units = nullptr;
  const int count = mivo_utf8_to_utf16_buf(p, n, &units);
  // This codec returns a signed count; a negative one becomes 0 here, as the cast alone would turn
  // it into a huge length.
  return TakeUnits(units, count > 0 ? static_cast<u32>(count) : 0, out);
}

bool bi_utf16_to_ansi(const char16_t* p, u32 n, tag_bi_str& out) {
  char* bytes = nullptr;
  const u32 count = mivo_utf16_to_ansi_buf(p, n, &bytes);
  return TakeBytes(bytes, count, out);
}

bool bi_utf16_to_utf8(const char16_t* p, int n, tag_bi_str& out) {
  // Checked before the cast below, which would make a negative length a huge one.
  if (n <= 0) return false;
  char* bytes = nullptr;
  const u32 count = mivo_utf16_to_utf8_buf(p, static_cast<u32>(n), &bytes);
  return TakeBytes(bytes, count, out);
}

bool bi_u64_to_text(u64 v, tag_bi_str& out) {
  out.clear();
  // The largest u64, 18446744073709551615, has 20 digits; one more byte holds the terminator.
  char text[21];
  snprintf(text, sizeof(text), "%" PRIu64, v);
  out.set(text, -1);
  return true;
}

bool bi_u64_to_buf(u64 v, tag_bi_buf& out) {
  out.clear();
  char* text = nullptr;
  u32 length = 0;
  if (!mivo_u64_to_str(v, &text, &length)) return false;
  const bool ok = out.set(text, length);
  free(text);
  return ok;
}

bool bi_text_to_u64(const char* s, u64* out) {
  if (out == nullptr) return false;
  *out = 0;
  // A null s returns false with *out already 0.
  return s != nullptr && mivo_str_to_uint64(s, out);
}

int bi_report_broken_codec() {
  const int kFirstLine = 403;
  for (int i = 0; i < 5; ++i) {
    mivolog_report(MIVOLOG_ERROR, "CFEventProxy", kFirstLine + i,
                   "===== -> BrokenCodec Fail! <- =====");
  }
  return 0;
}

int bi_lazy_flag() {
  static std::atomic<int> flag{-1};
  flag.store(1);
  return 1;
}
