// Exact-size value buffers and texts of the tagged serialisation code:
//   tag_bi_buf     bytes
//   tag_bi_str     8-bit text (UTF-8 by convention), 0 byte after the text
//   tag_bi_stru16  UTF-16 text (char16_t units), 0 unit after the text
// and bi_str_utf8 / bi_str_utf16, which only add constructors.
//
// Unlike mivo::strutf8 these keep no spare capacity and never share: every
// value owns exactly one malloc'd buffer, or none when it is empty (length
// 0, data null). Operations that empty a value free its buffer. Allocation
// failures leave the target empty (or unchanged where stated) and make the
// bool forms return false. Values are used by one thread at a time.
//
// UTF-8 is decoded and encoded with the base codec (mivoutf.h): a 0 unit
// becomes the bytes C0 80, invalid input becomes U+FFFD.
#ifndef MIVO_XPLATFORM_COMMON_MIVOBIBUF_H_
#define MIVO_XPLATFORM_COMMON_MIVOBIBUF_H_

#include <string>

#include "xplatform/common/mivodefs.h"

class tag_bi_block;
class tag_bi_stru16;

class tag_bi_buf {
 public:
  tag_bi_buf() = default;
  tag_bi_buf(const void* p, int len) { assign(p, len); }
  tag_bi_buf(const tag_bi_buf& other) { assign(other); }
  tag_bi_buf(tag_bi_buf&& other) noexcept { take(other); }
  tag_bi_buf& operator=(const tag_bi_buf& other);
  virtual ~tag_bi_buf();

  // Exact copy; an empty source gives the empty value.
  void assign(const tag_bi_buf& other);
  // Empties, then copies len bytes when p is set and len > 0 (the buffer has
  // two spare bytes after them).
  void assign(const void* p, int len);
  // Empties; len 0 gives true and the empty value; else a copy of len bytes.
  bool set(const void* p, u32 len);
  // An empty source gives true and leaves this value unchanged.
  bool set(const tag_bi_buf& other);
  bool set(const tag_bi_block& block);

  // Copies the bytes to p (room for size() bytes). False when p is null or
  // the value is empty.
  bool copy_to(void* p) const;
  // *out = a malloc'd copy the caller frees. False when out is null, the
  // value is empty or memory is short.
  bool dup(void** out) const;
  // The block is resized to size() and receives the bytes; false when the
  // value is empty or the resize fails.
  bool copy_to_block(tag_bi_block& block) const;
  // Takes other's buffer (freeing its own); other becomes empty.
  bool take(tag_bi_buf& other);
  bool equals(const tag_bi_buf& other) const;
  // Equal sizes: the memcmp result; else size() - other.size().
  int compare(const tag_bi_buf& other) const;
  void clear();

  // Upper-case hex text of the bytes into out (an empty value leaves out
  // unchanged); see bi_hex_encode.
  bool to_hex(tag_bi_stru16& out) const;

  u32 size() const { return size_; }
  const u8* data() const { return data_; }
  u8* data() { return data_; }
  bool empty() const { return size_ == 0; }

 private:
  u32 size_ = 0;
  u8* data_ = nullptr;
};

namespace mivo {
namespace internal {

// What the two texts share: a length in units of T and a malloc'd buffer
// of length + 1 units ending in a 0 unit, or null when empty.
template <typename T>
class bi_text {
 public:
  virtual ~bi_text();

  // Null for the empty value.
  const T* c_str() const { return data_; }
  T* data() { return data_; }
  u32 length() const { return length_; }
  bool empty() const { return length_ == 0; }

  // Takes other's buffer (freeing its own); other becomes empty.
  bool take(bi_text& other);
  bool equals(const bi_text& other) const;
  // Equal lengths: memcmp over the units' bytes; else the length
  // difference (length() - other.length()).
  int compare(const bi_text& other) const;
  void clear();

 protected:
  bi_text() = default;
  bi_text(const bi_text&) = delete;
  bi_text& operator=(const bi_text&) = delete;

  // Exact copy; an empty source gives the empty value.
  void copy_from(const bi_text& other);
  // An empty source gives false and leaves the value unchanged.
  bool set_from(const bi_text& other);
  // Replaces the content by n units at p (p may point into this value);
  // false, empty, when memory is short.
  bool replace(const T* p, u32 n);
  // Takes ownership of a malloc'd, 0-terminated buffer of n units (n 0
  // frees it and gives the empty value).
  void adopt(T* p, u32 n);
  // out = this followed by b (out may be this or b).
  void concat_to(const bi_text& b, bi_text& out) const;
  // out = this and b joined by exactly one '/': a trailing '/' of this and
  // a leading '/' of b count, '\' does not. Nothing happens when the
  // result would pass 0x7FFFFFFE units. out may be this or b.
  void join_path_to(const bi_text& b, bi_text& out) const;
  // Every '\' becomes '/'.
  void replace_backslashes();

  u32 length_ = 0;
  T* data_ = nullptr;
};

extern template class bi_text<char>;
extern template class bi_text<char16_t>;

}  // namespace internal
}  // namespace mivo

class tag_bi_str : public mivo::internal::bi_text<char> {
 public:
  tag_bi_str() = default;
  // A copy of s; null or "" gives the empty value.
  explicit tag_bi_str(const char* s) { assign(s); }
  tag_bi_str(const tag_bi_str& other) { assign(other); }
  tag_bi_str(tag_bi_str&& other) noexcept { take(other); }
  // The UTF-8 encoding of text.
  explicit tag_bi_str(const tag_bi_stru16& text) { assign(text); }
  tag_bi_str& operator=(const tag_bi_str& other);

  void assign(const tag_bi_str& other) { copy_from(other); }
  void assign(const tag_bi_stru16& text);
  void assign(const char* s);
  // len -1 means strlen(s). len 0 (or a null s) gives false and leaves the
  // value unchanged; else the content becomes len bytes of s.
  bool set(const char* s, int len);
  bool set(const tag_bi_str& other) { return set_from(other); }

  void concat(const tag_bi_str& b, tag_bi_str& out) const { concat_to(b, out); }
  void join_path(const tag_bi_str& b, tag_bi_str& out) const { join_path_to(b, out); }
  // Every '\' becomes '/'; returns the length.
  u32 to_slashes() {
    replace_backslashes();
    return length_;
  }
};

class tag_bi_stru16 : public mivo::internal::bi_text<char16_t> {
 public:
  tag_bi_stru16() = default;
  // UTF-8 text (len -1: strlen) decoded; null or len 0 gives empty.
  tag_bi_stru16(const char* utf8, int len);
  // len -1: the C length; null or 0 gives empty.
  tag_bi_stru16(const char16_t* p, int len);
  tag_bi_stru16(const tag_bi_stru16& other) { assign(other); }
  tag_bi_stru16(tag_bi_stru16&& other) noexcept { take(other); }
  tag_bi_stru16& operator=(const tag_bi_stru16& other);

  void assign(const tag_bi_stru16& other) { copy_from(other); }
  // Empties, then decodes the NUL-terminated UTF-8 text.
  void assign(const char* utf8);
  // len -1: the C length. Null or length 0 gives false, value unchanged.
  bool set(const char16_t* p, int len);
  // Null or length 0 gives false; so does a decode that gives no units.
  bool set_utf8(const char* p, int len);
  bool set(const tag_bi_stru16& other) { return set_from(other); }

  void concat(const tag_bi_stru16& b, tag_bi_stru16& out) const { concat_to(b, out); }
  void join_path(const tag_bi_stru16& b, tag_bi_stru16& out) const { join_path_to(b, out); }
  // The UTF-8 encoding of the text.
  std::string to_std_string() const;
  // Every '\' becomes '/'; other units are kept exactly as they are.
  void to_slashes() { replace_backslashes(); }
};

class bi_str_utf8 : public tag_bi_str {
 public:
  using tag_bi_str::assign;

  bi_str_utf8() = default;
  explicit bi_str_utf8(const char* s) : tag_bi_str(s) {}
  explicit bi_str_utf8(const tag_bi_stru16& text) : tag_bi_str(text) {}
  // Exactly len bytes at p, then a terminator (p null or len 0: empty).
  void assign(const char* p, u32 len);
};

class bi_str_utf16 : public tag_bi_stru16 {
 public:
  using tag_bi_stru16::assign;

  bi_str_utf16() = default;
  // Null gives empty.
  explicit bi_str_utf16(const char* utf8) : tag_bi_stru16(utf8, -1) {}
  bi_str_utf16(const char16_t* p, int units) : tag_bi_stru16(p, units) {}
  // The C length of p; null gives empty.
  void assign(const char16_t* p);
  // The decoded units; null p or len 0 gives empty and 0.
  u32 assign_utf8(const char* p, int len);
  // Exactly units units at p; null p or 0 gives empty and 0.
  u32 assign(const char16_t* p, u32 units);
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOBIBUF_H_
