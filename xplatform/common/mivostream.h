// Value classes that carry text and bytes through the base library:
//   mivo::strutf8   UTF-8 text
//   mivo::strutf16  UTF-16 text (char16_t units)
//   mivo::stream    growable byte buffer
//
// Shared buffer discipline:
// - An empty value may hold no buffer at all; every operation treats a null
//   buffer as the empty value. Operations that empty a value free the buffer.
// - While a buffer exists, data[length] is 0, so the content can always be
//   read as C text (only mivo::stream::attach relaxes this until the next
//   growth).
// - Capacity is the smallest power of two strictly greater than the need
//   (length + 1); the allocation is capacity + 1 units. Setting operations
//   (assign, resize, format) shrink a buffer whose need fell below half its
//   capacity; adding operations (append, operator+, replace, reserve) only
//   grow.
// - A need above 0x7FFFFFFF bytes (0x3FFFFFFF units for strutf16) or a failed
//   allocation is fatal (MIVO_ASSERT): strings never report out-of-memory.
//
// Positions and counts that fall outside the content never fail loudly: they
// give the empty value, leave the value unchanged, or return -1 / false.
// A value is used by one thread at a time.
//
// The UTF-8 / UTF-16 / code page 936 conversions live in mivoutf.h, which
// this header includes.
#ifndef MIVO_XPLATFORM_COMMON_MIVOSTREAM_H_
#define MIVO_XPLATFORM_COMMON_MIVOSTREAM_H_

#include "xplatform/common/mivodefs.h"

namespace mivo {

class strutf8;
class strutf16;
class stream;

namespace internal {

// The buffer shared by the three value classes: capacity and length in
// units of T, and a malloc'd buffer of capacity + 1 units (or null).
template <typename T>
class buffer {
 public:
  virtual ~buffer();

  u32 length() const { return length_; }
  u32 capacity() const { return capacity_; }
  bool empty() const { return length_ == 0; }

  // Grows the buffer to the fitting capacity of `need` (which counts the
  // terminator); never shrinks. Returns the capacity.
  u32 grow(u32 need);

 protected:
  buffer() = default;
  buffer(const buffer& other);
  buffer(buffer&& other) noexcept;
  void swap(buffer& other) noexcept;

  // Frees the buffer; the value becomes empty.
  void clear();
  // Setting rule: capacity for length n (shrinking when n + 1 falls below
  // half the capacity), length = n, terminator at n. n == 0 frees.
  void set_length(u64 n);
  // Adding rule: grows for length n when needed, never shrinks; length and
  // content are left alone.
  void reserve_length(u64 n);
  // Replaces the content by n units at p (p may point into this buffer).
  void assign_units(const T* p, u64 n);
  // Adds n units at p (p may point into this buffer).
  void append_units(const T* p, u64 n);
  // Replaces count units at pos by n units at p; unchanged when the range is
  // outside the content or p is null. n == 0 deletes the range.
  void replace_units(u64 pos, u64 count, const T* p, u64 n);

  u32 capacity_ = 0;
  u32 length_ = 0;
  T* data_ = nullptr;

 private:
  void reallocate(u64 need);
};

extern template class buffer<char>;
extern template class buffer<char16_t>;

}  // namespace internal

// UTF-8 text. Lengths and positions are in bytes. "len 0" arguments mean the
// C length of the text (negative lengths are treated the same way).
class strutf8 : public internal::buffer<char> {
 public:
  static const u32 npos = 0xFFFFFFFF;

  strutf8() = default;
  strutf8(const char* p, int len = 0);  // NOLINT: implicit from C text
  strutf8(const strutf8& other) = default;
  strutf8(strutf8&& other) noexcept = default;
  // UTF-16 text, encoded with mivo_utf16_to_utf8.
  explicit strutf8(const char16_t* p);
  explicit strutf8(const strutf16& text);
  ~strutf8() override = default;

  strutf8& operator=(const strutf8& other);
  strutf8& operator=(strutf8&& other) noexcept;
  strutf8& operator=(const char* p);

  // null p or a resulting length of 0 frees the buffer.
  void assign(const void* p, int len);
  void assign(const char* p);
  void assign(const strutf8& other);
  void assign(const strutf16& text);

  // Nothing happens for null or empty input; never shrinks.
  void append(const char* p, int len);
  void append(const char* p);
  void append(const strutf8& other);
  strutf8& operator+=(const char* p);
  strutf8& operator+=(const strutf8& other);
  // Appends other.substr(pos, count) only when pos + count <= other.length().
  void append_sub(const strutf8& other, u32 pos, u32 count);

  strutf8 operator+(const char* p) const;
  strutf8 operator+(const strutf8& other) const;

  // printf-style formatting that replaces the content. Output of 524288
  // bytes or more does not fit: the string is emptied. Returns the length.
  u32 format(const char* fmt, ...) MIVO_PRINTF_FORMAT(2, 3);

  // 0 frees the buffer and returns 0; else length = n (bytes beyond the old
  // length are not cleared) and returns n.
  u32 resize(u32 n);
  // Grows to hold n bytes when capacity < n and returns the new capacity;
  // returns 0 when nothing had to change.
  u32 reserve(u32 n);

  // Replaces count bytes at pos by str (deletes them when str is empty).
  // Unchanged when pos / pos + count lie beyond the length or str is null.
  void replace(u32 pos, u32 count, const char* str);

  // First position >= from where sub occurs, or -1 (also for a null or empty
  // sub or a negative from). ignore_case folds ASCII letters only.
  int find(const char* sub, int from = 0, bool ignore_case = false) const;
  // Last position at or before length - from_end - strlen(sub) where sub
  // occurs, or -1.
  int rfind(const char* sub, int from_end = 0, bool ignore_case = false) const;
  // count npos means up to the end. Empty when the range is not inside.
  strutf8 substr(u32 pos, u32 count = npos) const;

  // In place; ASCII letters only, every other byte is left as it is.
  void to_lower();
  void to_upper();
  // Removes trailing white space when `right`, then leading white space.
  // White space is space, tab, LF and CR.
  void trim(bool right = true);
  void trim_left();

  // Never null: "" for the empty value.
  const char* c_str() const { return data_ ? data_ : ""; }
  // May be null for the empty value.
  char* data() { return data_; }
  const char* data() const { return data_; }
  // data() + i.
  char* ptr(u32 i) { return data_ + i; }
  const char* ptr(u32 i) const { return data_ + i; }

  bool operator==(const strutf8& other) const;
  bool operator!=(const strutf8& other) const { return !(*this == other); }
  // Unsigned byte order up to the first difference or terminator.
  bool operator<(const strutf8& other) const;
};

// UTF-16 text in char16_t units. "len 0" means the C length of the text.
class strutf16 : public internal::buffer<char16_t> {
 public:
  strutf16() = default;
  // UTF-8 text decoded with mivo_utf8_to_utf16.
  explicit strutf16(const char* utf8, int len = 0);
  strutf16(const char16_t* p, int len = 0);  // NOLINT: implicit from text
  explicit strutf16(const strutf8& utf8);
  strutf16(const strutf16& other) = default;
  strutf16(strutf16&& other) noexcept = default;
  ~strutf16() override = default;

  strutf16& operator=(const strutf16& other);
  strutf16& operator=(strutf16&& other) noexcept;

  // null or empty input frees the buffer.
  void assign(const char16_t* p, int len = 0);
  void assign(const char* utf8);
  void assign(const strutf8& utf8);
  void assign(const strutf16& other);

  // Never shrinks.
  void append(const char16_t* p, int len = 0);

  // 0 frees; else length = n (units beyond the old length are not cleared).
  u32 resize(u32 n);

  // First index >= from where sub occurs; -1 for a null or empty sub or when
  // from + its length exceeds the length.
  int find(const char16_t* sub, u32 from = 0) const;

  // Units 'A'-'Z' / 'a'-'z' change case; all others stay.
  void to_lower();
  void to_upper();
  // Removes U+0020 only, from the end (right) and/or the start (left).
  void trim(bool right = true, bool left = true);

  // Never null: u"" for the empty value.
  const char16_t* c_str() const { return data_ ? data_ : u""; }
  char16_t* data() { return data_; }
  const char16_t* data() const { return data_; }
};

// Growable byte buffer. The content may contain 0 bytes; a 0 byte still
// follows it.
class stream : public internal::buffer<char> {
 public:
  stream() = default;
  // Raw copy of len bytes.
  stream(const void* p, int len);
  // len 0 = strlen.
  stream(const char* p, int len = 0);
  // len 0 = C length; copies len x 2 bytes.
  stream(const char16_t* p, int len = 0);
  stream(const stream& other) = default;
  stream(stream&& other) noexcept = default;
  ~stream() override = default;

  stream& operator=(const stream& other);
  stream& operator=(stream&& other) noexcept;

  // null p or len 0 frees the buffer.
  void assign(const void* p, u32 len);
  void assign(const char* p);
  void assign(const strutf8& text);
  // The units as bytes (length x 2).
  void assign(const strutf16& text);
  void assign(const stream& other);

  // Never shrinks; a 0 byte follows the bytes.
  void append(const void* p, u32 len);

  // Hands the buffer to the caller (who frees it with free()) and leaves the
  // stream empty.
  void* detach();
  // Frees the current buffer and takes ownership of `buffer` (malloc'd, len
  // bytes): capacity = length = len. A null buffer or len <= 0 leaves the
  // stream empty (the buffer is freed).
  void attach(void* buffer, int len);

  // 0 frees and returns 0; else length = n and returns n. Bytes added beyond
  // the old length are zero.
  u32 resize(u32 n);

  // Replaces count bytes at pos by len bytes at p (deletes them for len 0).
  // Unchanged when the range lies beyond the length or p is null.
  void replace(u32 pos, u32 count, const void* p, u32 len);

  // -1 when pos + count > length (or either is negative); else compares the
  // text at pos (count bytes; count 0 = up to the next 0 byte) with s as
  // strcmp does.
  int compare(int pos, int count, const strutf8& s) const;

  // Bits are numbered most significant first within each byte.
  bool get_bit(u32 i) const;
  // Grows to i / 8 + 1 bytes (new bytes zero) when i is beyond the content.
  void set_bit(u32 i, bool value);
  // Extends this to other's length when shorter, then ORs other into it.
  void or_with(const stream& other);
  // ANDs other into this over the shorter length; the rest is unchanged.
  void and_with(const stream& other);

  char* data() { return data_; }
  const char* data() const { return data_; }
};

}  // namespace mivo

MIVO_BEGIN_C

// True when p is not null and *p is space, tab, LF or CR.
bool mivo_is_space(const char* p);
// 'a'-'z' -> 'A'-'Z'; every other value unchanged.
int mivo_toupper_ascii(int c);
// 1 when `prefix` is a prefix of s (or equal to it), 0 when they differ at a
// position where both have characters, -1 when s ends first. Null is "".
int mivo_str_prefix_compare(const char* s, const char* prefix,
                            bool ignore_case);
// Fills the failure table of the first len bytes of pattern for the
// Knuth-Morris-Pratt search: table[0] = -1 and table[k] is the length - 1 of
// the longest proper border of pattern[0..k]. Only table[0] is written when
// len < 2.
void mivo_kmp_prefix(const char* pattern, int len, int* table,
                     bool ignore_case);

MIVO_END_C

#include "xplatform/common/mivoutf.h"

#endif  // MIVO_XPLATFORM_COMMON_MIVOSTREAM_H_
