/*
 * Implements the owning byte buffer and the two text types, which keep one malloc'd buffer or,
 * when empty, a null pointer and length 0. New text content arrives through replace, which copies,
 * or adopt, which takes over a buffer already built by Join or the UTF codec; both free the old
 * buffer after the new one exists. That order lets a result go into one of its own inputs. The
 * template bodies serve both text widths, so a change there affects 8-bit and 16-bit text alike.
 */
#include "xplatform/common/mivobibuf.h"

#include <stdlib.h>
#include <string.h>

#include "xplatform/common/mivobiblock.h"
#include "xplatform/common/mivonumber.h"
#include "xplatform/common/mivoutf.h"

namespace {

// Longest text a join may produce.
const u64 kMaxJoinedLength = 0x7FFFFFFE;

// A malloc'd copy of n units at p followed by a 0 unit, or null.
template <typename T>
T* CopyTerminated(const T* p, u32 n) {
  T* copy = static_cast<T*>(malloc((size_t{n} + 1) * sizeof(T)));
  if (copy == nullptr) return nullptr;
  if (n > 0) memcpy(copy, p, size_t{n} * sizeof(T));
  copy[n] = 0;
  return copy;
}

// Joins a and b into a new terminated buffer, with `middle` (if any)
// between them, skipping the first `skip` units of b. Null when memory is
// short or the result would be too long.
template <typename T>
T* Join(const T* a, u32 a_len, T middle, const T* b, u32 b_len, u32 skip,
        u32* out_len) {
  // Summed in 64 bits, as two u32 lengths can overflow 32. skip must not exceed b_len. For "a/"
  // and "/b" with skip 1 this is 2 + 0 + 2 - 1 = 3, the length of "a/b".
  const u64 total = u64{a_len} + (middle ? 1 : 0) + b_len - skip;
  if (total > kMaxJoinedLength) return nullptr;
  T* joined = static_cast<T*>(malloc((total + 1) * sizeof(T)));
  if (joined == nullptr) return nullptr;
  T* cursor = joined;
  if (a_len > 0) cursor = static_cast<T*>(memcpy(cursor, a, size_t{a_len} * sizeof(T))) + a_len;
  if (middle) *cursor++ = middle;
  if (b_len > skip) memcpy(cursor, b + skip, size_t{b_len - skip} * sizeof(T));
  joined[total] = 0;
  *out_len = static_cast<u32>(total);
  return joined;
}

// The path join shared by both text widths. Returns null when nothing is
// to change (too long, or out of memory).
template <typename T>
T* JoinPath(const T* a, u32 a_len, const T* b, u32 b_len, u32* out_len) {
  // An empty side counts as having no slash, so "" and "b" give "/b", and two empty texts give
  // "/".
  const bool tail = a_len > 0 && a[a_len - 1] == '/';
  const bool head = b_len > 0 && b[0] == '/';
  if (tail && head) return Join<T>(a, a_len, 0, b, b_len, 1, out_len);
  if (!tail && !head) return Join<T>(a, a_len, '/', b, b_len, 0, out_len);
  return Join<T>(a, a_len, 0, b, b_len, 0, out_len);
}

// Orders by length before content, so "b" comes before "aa". The unsigned difference turns
// negative through the cast: 2 - 3 wraps to 0xFFFFFFFF, which becomes -1.
template <typename T>
int CompareUnits(const T* a, u32 a_len, const T* b, u32 b_len) {
  if (a_len != b_len) return static_cast<int>(a_len - b_len);
  return a_len == 0 ? 0 : memcmp(a, b, size_t{a_len} * sizeof(T));
}

}  // namespace

// ---- tag_bi_buf ------------------------------------------------------------

tag_bi_buf& tag_bi_buf::operator=(const tag_bi_buf& other) {
  if (this != &other) assign(other);
  return *this;
}

tag_bi_buf::~tag_bi_buf() { free(data_); }

void tag_bi_buf::assign(const tag_bi_buf& other) {
  if (this == &other) return;
  clear();
  if (other.size_ > 0) set(other.data_, other.size_);
}

// The old buffer is freed before the copy, so p must not point into this value; set(p, len) allows
// that.
void tag_bi_buf::assign(const void* p, int len) {
  clear();
  if (p == nullptr || len <= 0) return;
  u8* copy = static_cast<u8*>(malloc(size_t(len) + 2));
  if (copy == nullptr) return;
  memcpy(copy, p, len);
  data_ = copy;
  size_ = static_cast<u32>(len);
}

// The length is tested before the pointer, so null with len 0 succeeds, while null with a length
// empties the value and fails.
bool tag_bi_buf::set(const void* p, u32 len) {
  if (len == 0) {
    clear();
    return true;
  }
  if (p == nullptr) {
    clear();
    return false;
  }
  u8* copy = static_cast<u8*>(malloc(len));
  if (copy != nullptr) memcpy(copy, p, len);  // p may be this value's bytes
  clear();
  if (copy == nullptr) return false;
  data_ = copy;
  size_ = len;
  return true;
}

bool tag_bi_buf::set(const tag_bi_buf& other) {
  if (other.empty()) return true;
  return set(other.data_, other.size_);
}

// A block of length 0 empties this value, unlike the overload for an empty tag_bi_buf.
bool tag_bi_buf::set(const tag_bi_block& block) {
  return set(block.bi_block_data(), block.bi_block_length());
}

bool tag_bi_buf::copy_to(void* p) const {
  if (p == nullptr || empty()) return false;
  memcpy(p, data_, size_);
  return true;
}

bool tag_bi_buf::dup(void** out) const {
  if (out == nullptr || empty()) return false;
  void* copy = malloc(size_);
  if (copy == nullptr) return false;
  memcpy(copy, data_, size_);
  *out = copy;
  return true;
}

// An empty value returns before the resize, so the block keeps its old bytes.
bool tag_bi_buf::copy_to_block(tag_bi_block& block) const {
  if (empty()) return false;
  void* target = block.bi_block_resize(size_);
  if (target == nullptr || block.bi_block_length() != size_) return false;
  memcpy(target, data_, size_);
  return true;
}

bool tag_bi_buf::take(tag_bi_buf& other) {
  // Without this test a self-take would free the buffer and lose the content.
  if (this == &other) return true;
  free(data_);
  data_ = other.data_;
  size_ = other.size_;
  other.data_ = nullptr;
  other.size_ = 0;
  return true;
}

bool tag_bi_buf::equals(const tag_bi_buf& other) const {
  return compare(other) == 0;
}

int tag_bi_buf::compare(const tag_bi_buf& other) const {
  return CompareUnits(data_, size_, other.data_, other.size_);
}

void tag_bi_buf::clear() {
  free(data_);
  data_ = nullptr;
  size_ = 0;
}

// ---- bi_text ---------------------------------------------------------------

namespace mivo {
namespace internal {

template <typename T>
bi_text<T>::~bi_text() {
  free(data_);
}

template <typename T>
bool bi_text<T>::take(bi_text& other) {
  if (this == &other) return true;
  free(data_);
  data_ = other.data_;
  length_ = other.length_;
  other.data_ = nullptr;
  other.length_ = 0;
  return true;
}

template <typename T>
bool bi_text<T>::equals(const bi_text& other) const {
  return compare(other) == 0;
}

template <typename T>
int bi_text<T>::compare(const bi_text& other) const {
  return CompareUnits(data_, length_, other.data_, other.length_);
}

template <typename T>
void bi_text<T>::clear() {
  free(data_);
  data_ = nullptr;
  length_ = 0;
}

template <typename T>
void bi_text<T>::copy_from(const bi_text& other) {
  if (this == &other) return;
  if (other.empty()) {
    clear();
  } else {
    replace(other.data_, other.length_);
  }
}

template <typename T>
bool bi_text<T>::set_from(const bi_text& other) {
  if (other.empty()) return false;
  return this == &other || replace(other.data_, other.length_);
}

// n must not be 0: that would leave a one-unit buffer where the empty value needs null, so callers
// clear instead or refuse. On short memory the old content is lost as well.
template <typename T>
bool bi_text<T>::replace(const T* p, u32 n) {
  T* copy = CopyTerminated(p, n);
  free(data_);
  data_ = copy;
  length_ = copy ? n : 0;
  return copy != nullptr;
}

// p becomes this value's to free, and a length of 0 frees it at once, which keeps the rule that
// empty means null. The old buffer goes first, so p must not be that buffer.
template <typename T>
void bi_text<T>::adopt(T* p, u32 n) {
  free(data_);
  if (n == 0) {
    free(p);
    p = nullptr;
  }
  data_ = p;
  length_ = n;
}

// When Join fails, out keeps its old text. Two empty texts give a buffer with just the terminator,
// which adopt frees.
template <typename T>
void bi_text<T>::concat_to(const bi_text& b, bi_text& out) const {
  u32 n = 0;
  T* joined = Join<T>(data_, length_, 0, b.data_, b.length_, 0, &n);
  if (joined != nullptr) out.adopt(joined, n);
}

template <typename T>
void bi_text<T>::join_path_to(const bi_text& b, bi_text& out) const {
  u32 n = 0;
  T* joined = JoinPath<T>(data_, length_, b.data_, b.length_, &n);
  if (joined != nullptr) out.adopt(joined, n);
}

template <typename T>
void bi_text<T>::replace_backslashes() {
  // Bounded by the length, not the terminator, so 0 units inside the text do not stop it.
  for (u32 i = 0; i < length_; ++i) {
    if (data_[i] == '\\') data_[i] = '/';
  }
}

// The header declares these two instantiations extern, so their code must be generated here or
// users fail to link.
template class bi_text<char>;
template class bi_text<char16_t>;

}  // namespace internal
}  // namespace mivo

// ---- tag_bi_str ------------------------------------------------------------

tag_bi_str& tag_bi_str::operator=(const tag_bi_str& other) {
  assign(other);
  return *this;
}

void tag_bi_str::assign(const tag_bi_stru16& text) {
  char* encoded = nullptr;
  const u32 n = mivo_utf16_to_utf8_buf(text.c_str(), text.length(), &encoded);
  adopt(encoded, n);
}

void tag_bi_str::assign(const char* s) {
  if (s == nullptr || *s == 0) {
    clear();
  } else {
    replace(s, static_cast<u32>(strlen(s)));
  }
}

bool tag_bi_str::set(const char* s, int len) {
  if (s == nullptr) return false;
  const size_t n = len == -1 ? strlen(s) : static_cast<size_t>(len);
  // A len below -1 turned into a huge size_t above and is refused here before any change.
  if (len < -1 || n == 0 || n > 0x7FFFFFFF) return false;
  return replace(s, static_cast<u32>(n));
}

void bi_str_utf8::assign(const char* p, u32 len) {
  if (p == nullptr || len == 0) {
    clear();
  } else {
    replace(p, len);
  }
}

// ---- tag_bi_stru16 ---------------------------------------------------------

tag_bi_stru16::tag_bi_stru16(const char* utf8, int len) {
  if (utf8 != nullptr && len != 0) set_utf8(utf8, len);
}

tag_bi_stru16::tag_bi_stru16(const char16_t* p, int len) {
  if (p != nullptr && len != 0) set(p, len);
}

tag_bi_stru16& tag_bi_stru16::operator=(const tag_bi_stru16& other) {
  assign(other);
  return *this;
}

// Emptied first, so text that fails to decode leaves the empty value, whereas set_utf8 alone keeps
// the old text.
void tag_bi_stru16::assign(const char* utf8) {
  clear();
  if (utf8 != nullptr && *utf8 != 0) set_utf8(utf8, -1);
}

bool tag_bi_stru16::set(const char16_t* p, int len) {
  if (p == nullptr) return false;
  const int64 n = len == -1 ? mivo_wcslen(p) : len;
  if (len < -1 || n == 0 || n > 0x3FFFFFFF) return false;
  return replace(p, static_cast<u32>(n));
}

bool tag_bi_stru16::set_utf8(const char* p, int len) {
  if (p == nullptr) return false;
  const size_t n = len == -1 ? strlen(p) : static_cast<size_t>(len);
  if (len < -1 || n == 0 || n > 0x7FFFFFFF) return false;
  char16_t* decoded = nullptr;
  const int units = mivo_utf8_to_utf16_buf(p, static_cast<int>(n), &decoded);
  if (units <= 0) {
    free(decoded);
    return false;
  }
  adopt(decoded, static_cast<u32>(units));
  return true;
}

std::string tag_bi_stru16::to_std_string() const {
  char* encoded = nullptr;
  const u32 n = mivo_utf16_to_utf8_buf(data_, length_, &encoded);
  std::string text;
  // A 0 unit arrives as C0 80, so the search for a 0 byte does not cut the text there; n bounds
  // the search.
  if (encoded != nullptr) text.assign(encoded, strnlen(encoded, n));
  free(encoded);
  return text;
}

void bi_str_utf16::assign(const char16_t* p) {
  clear();
  if (p != nullptr) set(p, -1);
}

u32 bi_str_utf16::assign_utf8(const char* p, int len) {
  clear();
  if (p != nullptr && len != 0) set_utf8(p, len);
  return length();
}

// p must lie outside this value, since clear() runs first. More than 0x3FFFFFFF units give the
// empty value and 0.
u32 bi_str_utf16::assign(const char16_t* p, u32 units) {
  clear();
  if (p != nullptr && units > 0 && units <= 0x3FFFFFFF) replace(p, units);
  return length();
}
