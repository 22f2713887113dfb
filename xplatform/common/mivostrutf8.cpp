/*
 * Implements the UTF-8 string on the shared buffer, together with C helpers for white space, ASCII
 * case and prefix comparison. Text arguments are measured by text_length and handed to
 * assign_units or append_units, which cope with sources inside the string itself; UTF-16 input
 * goes through mivo_utf16_to_utf8. Formatting builds its result in a second string and swaps it
 * in. Forward search runs Knuth-Morris-Pratt with the table from mivo_kmp_prefix, while backward
 * search compares the whole pattern position by position.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "xplatform/common/mivostream.h"

namespace mivo {
namespace {

// Length of an argument pair where len <= 0 means "up to the terminator".
u64 text_length(const char* p, int len) {
  if (p == nullptr) return 0;
  return len > 0 ? static_cast<u64>(len) : strlen(p);
}

// The u8 cast keeps bytes from 0x80 up non-negative for mivo_toupper_ascii, which returns them
// unchanged.
char fold(char c, bool ignore_case) {
  return ignore_case ? static_cast<char>(mivo_toupper_ascii(static_cast<u8>(c))) : c;
}

bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Patterns shorter than this keep their failure table on the stack.
const size_t kStackTableEntries = 50;

}  // namespace

strutf8::strutf8(const char* p, int len) { assign(p, len); }

strutf8::strutf8(const char16_t* p) {
  if (p != nullptr) mivo_utf16_to_utf8(p, std::char_traits<char16_t>::length(p), this);
}

strutf8::strutf8(const strutf16& text) { assign(text); }

strutf8& strutf8::operator=(const strutf8& other) {
  assign(other);
  return *this;
}

strutf8& strutf8::operator=(strutf8&& other) noexcept {
  if (this != &other) {
    clear();
    swap(other);
  }
  return *this;
}

strutf8& strutf8::operator=(const char* p) {
  assign(p);
  return *this;
}

void strutf8::assign(const void* p, int len) {
  assign_units(static_cast<const char*>(p), text_length(static_cast<const char*>(p), len));
}

void strutf8::assign(const char* p) { assign(p, 0); }

void strutf8::assign(const strutf8& other) {
  if (this != &other) assign_units(other.data_, other.length_);
}

void strutf8::assign(const strutf16& text) {
  if (text.empty()) {
    clear();
    return;
  }
  mivo_utf16_to_utf8(text.data(), text.length(), this);
}

void strutf8::append(const char* p, int len) { append_units(p, text_length(p, len)); }

void strutf8::append(const char* p) { append(p, 0); }

void strutf8::append(const strutf8& other) { append_units(other.data_, other.length_); }

strutf8& strutf8::operator+=(const char* p) {
  append(p);
  return *this;
}

strutf8& strutf8::operator+=(const strutf8& other) {
  append(other);
  return *this;
}

void strutf8::append_sub(const strutf8& other, u32 pos, u32 count) {
  // Summed in u64, since pos + count could wrap in 32 bits and pass the check.
  if (u64{pos} + count > other.length_) return;
  append_units(other.data_ + pos, count);
}

strutf8 strutf8::operator+(const char* p) const {
  strutf8 result(*this);
  result.append(p);
  return result;
}

strutf8 strutf8::operator+(const strutf8& other) const {
  strutf8 result(*this);
  result.append(other);
  return result;
}

u32 strutf8::format(const char* fmt, ...) {
  // Output that does not fit below this size is dropped: at most 524287
  // bytes are produced.
  const u32 kLimit = 0x80000;
  // The text is built in a separate buffer because the arguments may point
  // into this string.
  strutf8 out;
  u32 size = length_ > 1024 ? length_ : 1024;
  int written = -1;
  while (true) {
    out.resize(size);
    va_list args;
    // vsnprintf consumes the argument list, so each retry has to start it again.
    va_start(args, fmt);
    // The buffer holds size + 1 bytes; vsnprintf reports the full length of
    // the output, so a result of size or more means it was cut.
    written = vsnprintf(out.data_, static_cast<size_t>(size) + 1, fmt, args);
    va_end(args);
    if (written >= 0 && static_cast<u32>(written) < size) break;
    if (size > kLimit / 2) {
      clear();
      return 0;
    }
    size *= 2;
  }
  // Sets the real length and gives back excess memory: 5 bytes written into capacity 2048 need 6
  // and leave capacity 8.
  out.resize(static_cast<u32>(written));
  // Emptied only now, after the arguments have been read; the swap then leaves out with no buffer
  // to free.
  clear();
  swap(out);
  return length_;
}

u32 strutf8::resize(u32 n) {
  set_length(n);
  return length_;
}

u32 strutf8::reserve(u32 n) {
  // Capacity equal to n is enough, because the allocation has one more unit for the terminator.
  if (capacity_ >= n) return 0;
  return grow(static_cast<u32>(u64{n} + 1 > 0xFFFFFFFF ? 0xFFFFFFFF : n + 1));
}

void strutf8::replace(u32 pos, u32 count, const char* str) {
  if (str == nullptr) return;
  replace_units(pos, count, str, strlen(str));
}

int strutf8::find(const char* sub, int from, bool ignore_case) const {
  // from must be below length_ before the subtraction further down, or that unsigned result could
  // wrap.
  if (sub == nullptr || from < 0 || static_cast<u32>(from) >= length_) return -1;
  size_t m = strlen(sub);
  if (m == 0 || length_ - static_cast<u32>(from) < m) return -1;

  int stack_table[kStackTableEntries];
  int* table = m <= kStackTableEntries ? stack_table : static_cast<int*>(malloc(m * sizeof(int)));
  if (table == nullptr) return -1;
  mivo_kmp_prefix(sub, static_cast<int>(m), table, ignore_case);

  int result = -1;
  int matched = -1;  // index of the last matched pattern byte
  // For aab in aaab, the third a fails against b with matched 1; table[1] = 0 retries at the
  // second a, and the match ends at index 3, giving result 1.
  for (u32 i = static_cast<u32>(from); i < length_; ++i) {
    char c = fold(data_[i], ignore_case);
    while (matched >= 0 && fold(sub[matched + 1], ignore_case) != c) matched = table[matched];
    if (fold(sub[matched + 1], ignore_case) == c) ++matched;
    if (static_cast<size_t>(matched) + 1 == m) {
      result = static_cast<int>(i + 1 - m);
      break;
    }
  }
  if (table != stack_table) free(table);
  return result;
}

int strutf8::rfind(const char* sub, int from_end, bool ignore_case) const {
  if (sub == nullptr || from_end < 0) return -1;
  size_t m = strlen(sub);
  if (m == 0) return -1;
  // Signed 64-bit arithmetic gives a negative start for a pattern longer than the text, so the
  // loop body is skipped. For bc in abcabc, from_end 0 starts at 4 and finds 4; from_end 1 starts
  // at 3 and finds 1.
  int64_t start = static_cast<int64_t>(length_) - from_end - static_cast<int64_t>(m);
  for (int64_t i = start; i >= 0; --i) {
    size_t k = 0;
    while (k < m && fold(data_[i + k], ignore_case) == fold(sub[k], ignore_case)) ++k;
    if (k == m) return static_cast<int>(i);
  }
  return -1;
}

strutf8 strutf8::substr(u32 pos, u32 count) const {
  strutf8 result;
  // npos is tested first because as an ordinary count it would exceed any length and give the
  // empty value.
  if (count == npos) {
    if (pos <= length_) result.assign_units(data_ + pos, length_ - pos);
  } else if (u64{pos} + count <= length_) {
    result.assign_units(data_ + pos, count);
  }
  return result;
}

// Only ASCII bytes change; bytes of multi-byte sequences are all >= 0x80, so
// no stepping over sequences is needed.
void strutf8::to_lower() {
  for (u32 i = 0; i < length_ && data_[i] != 0; ++i)
    if (data_[i] >= 'A' && data_[i] <= 'Z') data_[i] += 'a' - 'A';
}

void strutf8::to_upper() {
  for (u32 i = 0; i < length_ && data_[i] != 0; ++i)
    if (data_[i] >= 'a' && data_[i] <= 'z') data_[i] -= 'a' - 'A';
}

void strutf8::trim(bool right) {
  if (right) {
    u32 end = length_;
    while (end > 0 && is_trim_space(data_[end - 1])) --end;
    // For all-blank text this frees the buffer, and trim_left then sees length 0.
    if (end != length_) set_length(end);
  }
  trim_left();
}

void strutf8::trim_left() {
  u32 start = 0;
  while (start < length_ && is_trim_space(data_[start])) ++start;
  if (start != 0) assign_units(data_ + start, length_ - start);
}

bool strutf8::operator==(const strutf8& other) const {
  // Empty values may have null data, so memcmp is skipped for them.
  return length_ == other.length_ && (length_ == 0 || memcmp(data_, other.data_, length_) == 0);
}

bool strutf8::operator<(const strutf8& other) const {
  // A 0 byte inside the content ends this comparison, while operator== covers the full length.
  return strcmp(c_str(), other.c_str()) < 0;
}

}  // namespace mivo

bool mivo_is_space(const char* p) { return p != nullptr && mivo::is_trim_space(*p); }

int mivo_toupper_ascii(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

int mivo_str_prefix_compare(const char* s, const char* prefix, bool ignore_case) {
  if (s == nullptr) s = "";
  if (prefix == nullptr) prefix = "";
  for (;; ++s, ++prefix) {
    // The prefix end is tested first, so equal texts and an empty prefix give 1; ab against prefix
    // abc gives -1.
    if (*prefix == 0) return 1;
    if (*s == 0) return -1;
    if (mivo::fold(*s, ignore_case) != mivo::fold(*prefix, ignore_case)) return 0;
  }
}

void mivo_kmp_prefix(const char* pattern, int len, int* table, bool ignore_case) {
  if (table == nullptr) return;
  table[0] = -1;
  if (pattern == nullptr || len < 2) return;
  // k is the last index of the border matched so far, -1 for none. For aab the table becomes -1,
  // 0, -1.
  int k = -1;
  for (int q = 1; q < len; ++q) {
    char c = mivo::fold(pattern[q], ignore_case);
    while (k >= 0 && mivo::fold(pattern[k + 1], ignore_case) != c) k = table[k];
    if (mivo::fold(pattern[k + 1], ignore_case) == c) ++k;
    table[q] = k;
  }
}
