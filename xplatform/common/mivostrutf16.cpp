/*
 * Implements the UTF-16 string on top of the shared buffer, with lengths counted in char16_t
 * units. UTF-16 input passes through units_length and then assign_units or append_units, which
 * handle sources inside the string itself; UTF-8 input goes through mivo_utf8_to_utf16, which
 * receives the target string. Search, case change and trimming work directly on the units.
 */
#include <string.h>

#include <string>

#include "xplatform/common/mivostream.h"

namespace mivo {
namespace {

u64 units_length(const char16_t* p, int len) {
  if (p == nullptr) return 0;
  return len > 0 ? static_cast<u64>(len) : std::char_traits<char16_t>::length(p);
}

}  // namespace

strutf16::strutf16(const char* utf8, int len) {
  if (utf8 == nullptr) return;
  u64 bytes = len > 0 ? static_cast<u64>(len) : strlen(utf8);
  if (bytes != 0 && bytes <= 0x7FFFFFFF) mivo_utf8_to_utf16(utf8, static_cast<int>(bytes), this);
}

strutf16::strutf16(const char16_t* p, int len) { assign(p, len); }

strutf16::strutf16(const strutf8& utf8) { assign(utf8); }

strutf16& strutf16::operator=(const strutf16& other) {
  assign(other);
  return *this;
}

strutf16& strutf16::operator=(strutf16&& other) noexcept {
  // clear() would destroy the content on a self-move; otherwise swap leaves other empty.
  if (this != &other) {
    clear();
    swap(other);
  }
  return *this;
}

void strutf16::assign(const char16_t* p, int len) { assign_units(p, units_length(p, len)); }

void strutf16::assign(const char* utf8) {
  if (utf8 == nullptr || *utf8 == 0) {
    clear();
    return;
  }
  // Decoding into a temporary keeps the old content until the new text is complete.
  strutf16 decoded(utf8);
  *this = static_cast<strutf16&&>(decoded);
}

void strutf16::assign(const strutf8& utf8) {
  if (utf8.empty()) {
    clear();
    return;
  }
  mivo_utf8_to_utf16(utf8.data(), static_cast<int>(utf8.length()), this);
}

void strutf16::assign(const strutf16& other) {
  if (this != &other) assign_units(other.data_, other.length_);
}

void strutf16::append(const char16_t* p, int len) { append_units(p, units_length(p, len)); }

u32 strutf16::resize(u32 n) {
  set_length(n);
  return length_;
}

int strutf16::find(const char16_t* sub, u32 from) const {
  if (sub == nullptr) return -1;
  size_t m = std::char_traits<char16_t>::length(sub);
  // The u64 sum cannot wrap: from 0xFFFFFFFF with one unit gives 0x100000000, above any length.
  if (m == 0 || u64{from} + m > length_) return -1;
  for (u32 i = from; i + m <= length_; ++i) {
    if (memcmp(data_ + i, sub, m * sizeof(char16_t)) == 0) return static_cast<int>(i);
  }
  return -1;
}

void strutf16::to_lower() {
  for (u32 i = 0; i < length_; ++i)
    if (data_[i] >= u'A' && data_[i] <= u'Z') data_[i] += u'a' - u'A';
}

void strutf16::to_upper() {
  for (u32 i = 0; i < length_; ++i)
    if (data_[i] >= u'a' && data_[i] <= u'z') data_[i] -= u'a' - u'A';
}

void strutf16::trim(bool right, bool left) {
  u32 end = length_;
  if (right)
    while (end > 0 && data_[end - 1] == u' ') --end;
  u32 start = 0;
  if (left)
    while (start < end && data_[start] == u' ') ++start;
  // One move covers both ends; for all-space text start equals end and the zero length frees the
  // buffer.
  if (start != 0 || end != length_) assign_units(data_ + start, end - start);
}

}  // namespace mivo
