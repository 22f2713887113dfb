/*
 * Fills, hands over, compares and bit-edits the content of a byte buffer. The constructors and
 * assign overloads reduce each source to a pointer and a byte count for assign_units; detach and
 * attach move the heap block itself without copying. The comparison and the bit operations work in
 * place on data_ within length_. set_bit and or_with grow through resize and depend on the zeros
 * it adds.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "xplatform/common/mivostream.h"

namespace mivo {

stream::stream(const void* p, int len) {
  if (len > 0) assign(p, static_cast<u32>(len));
}

stream::stream(const char* p, int len) {
  if (p == nullptr) return;
  // A len of 0 or less means measure up to the terminator, so stream("abc", 0) holds 3 bytes, not
  // none.
  assign_units(p, len > 0 ? static_cast<u64>(len) : strlen(p));
}

stream::stream(const char16_t* p, int len) {
  if (p == nullptr) return;
  // len counts UTF-16 units, not bytes: u"ab" with len 1 stores 2 bytes.
  u64 units = len > 0 ? static_cast<u64>(len) : std::char_traits<char16_t>::length(p);
  assign_units(reinterpret_cast<const char*>(p), units * sizeof(char16_t));
}

stream& stream::operator=(const stream& other) {
  assign(other);
  return *this;
}

stream& stream::operator=(stream&& other) noexcept {
  if (this != &other) {
    // Emptied before the swap, so other ends up with the cleared state and not with this stream's
    // old content.
    clear();
    swap(other);
  }
  return *this;
}

void stream::assign(const void* p, u32 len) { assign_units(static_cast<const char*>(p), len); }

void stream::assign(const char* p) { assign_units(p, p ? strlen(p) : 0); }

void stream::assign(const strutf8& text) { assign_units(text.data(), text.length()); }

void stream::assign(const strutf16& text) {
  // Widened to 64 bits before the multiplication, which could wrap in 32.
  assign_units(reinterpret_cast<const char*>(text.data()), u64{text.length()} * sizeof(char16_t));
}

void stream::assign(const stream& other) {
  if (this != &other) assign_units(other.data_, other.length_);
}

void stream::append(const void* p, u32 len) { append_units(static_cast<const char*>(p), len); }

void* stream::detach() {
  void* buffer = data_;
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  return buffer;
}

void stream::attach(void* buffer, int len) {
  clear();
  if (buffer == nullptr) return;
  if (len <= 0) {
    // Ownership passes with the call even when there is nothing to hold, so the block is freed
    // here.
    free(buffer);
    return;
  }
  data_ = static_cast<char*>(buffer);
  capacity_ = static_cast<u32>(len);
  length_ = static_cast<u32>(len);
}

u32 stream::resize(u32 n) {
  u32 old_length = length_;
  set_length(n);
  // Measured by length_ as set_length left it, not by n, so the fill stays within the actual
  // content.
  if (length_ > old_length) memset(data_ + old_length, 0, length_ - old_length);
  return length_;
}

void stream::replace(u32 pos, u32 count, const void* p, u32 len) {
  replace_units(pos, count, static_cast<const char*>(p), len);
}

int stream::compare(int pos, int count, const strutf8& s) const {
  // The sum is taken in 64 bits because two large ints would overflow. A range outside the content
  // gives -1, the same result as "less".
  if (pos < 0 || count < 0 || static_cast<u64>(pos) + static_cast<u64>(count) > length_) return -1;
  const u8* a = reinterpret_cast<const u8*>(data_) + pos;
  const u8* b = reinterpret_cast<const u8*>(s.c_str());
  // The text at pos ends at its first 0 byte, after count bytes when count
  // is set, and at the end of the content in any case.
  u32 limit = count > 0 ? static_cast<u32>(count) : length_ - static_cast<u32>(pos);
  for (u32 i = 0;; ++i) {
    // Past the limit the text reads as 0, which lines up with the terminator of s: "ab" against
    // "abc" compares 0 with 'c' and gives -1.
    u8 ca = i < limit ? a[i] : 0;
    if (ca != b[i]) return ca < b[i] ? -1 : 1;
    if (ca == 0) return 0;
  }
}

bool stream::get_bit(u32 i) const {
  if (u64{i} >= u64{length_} * 8) return false;
  // Bit 0 is the top bit of byte 0; bit 9 is mask 0x40 of byte 1.
  return (static_cast<u8>(data_[i / 8]) & (0x80u >> (i % 8))) != 0;
}

void stream::set_bit(u32 i, bool value) {
  // Clearing a bit beyond the end grows the content too.
  if (u64{i} >= u64{length_} * 8) resize(i / 8 + 1);
  u8 mask = static_cast<u8>(0x80u >> (i % 8));
  u8& byte = reinterpret_cast<u8&>(data_[i / 8]);
  byte = value ? static_cast<u8>(byte | mask) : static_cast<u8>(byte & ~mask);
}

void stream::or_with(const stream& other) {
  if (length_ < other.length_) resize(other.length_);
  // Bytes added by resize are 0, so the OR copies the tail of other into them.
  for (u32 i = 0; i < other.length_; ++i) data_[i] |= other.data_[i];
}

void stream::and_with(const stream& other) {
  // Only the common bytes are masked; a longer stream keeps its tail unchanged.
  u32 n = length_ < other.length_ ? length_ : other.length_;
  for (u32 i = 0; i < n; ++i) data_[i] &= other.data_[i];
}

}  // namespace mivo
