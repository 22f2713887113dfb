// The buffer discipline shared by mivo::strutf8, mivo::strutf16 and
// mivo::stream.
#include <stdlib.h>
#include <string.h>

#include "xplatform/common/mivoassert.h"
#include "xplatform/common/mivostream.h"

namespace mivo {
namespace internal {
namespace {

// Smallest power of two strictly greater than need (need >= 1). Callers
// have already bounded need by 0x7FFFFFFF, so the result fits in 32 bits.
u32 fitting_capacity(u64 need) {
  u64 capacity = 2;
  while (capacity <= need) capacity <<= 1;
  return static_cast<u32>(capacity);
}

// Whether [p, p + n) overlaps the live part of a buffer.
template <typename T>
bool points_into(const T* p, const T* data, u32 capacity) {
  // The end is inclusive because the allocation holds capacity + 1 units.
  return data != nullptr && p >= data && p <= data + capacity;
}

}  // namespace

template <typename T>
buffer<T>::~buffer() {
  free(data_);
}

template <typename T>
buffer<T>::buffer(const buffer& other) {
  // An empty source is skipped, so the copy holds no buffer even when the source still does.
  if (other.length_ != 0) assign_units(other.data_, other.length_);
}

template <typename T>
buffer<T>::buffer(buffer&& other) noexcept
    : capacity_(other.capacity_), length_(other.length_), data_(other.data_) {
  // Without this reset both destructors would free the same buffer.
  other.capacity_ = 0;
  other.length_ = 0;
  other.data_ = nullptr;
}

template <typename T>
void buffer<T>::swap(buffer& other) noexcept {
  u32 capacity = capacity_, length = length_;
  T* data = data_;
  capacity_ = other.capacity_;
  length_ = other.length_;
  data_ = other.data_;
  other.capacity_ = capacity;
  other.length_ = length;
  other.data_ = data;
}

template <typename T>
void buffer<T>::clear() {
  free(data_);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

template <typename T>
void buffer<T>::reallocate(u64 need) {
  u64 _l = need;
  // Must come before fitting_capacity: a need of 0x80000000 would yield 0x100000000, which the
  // cast to u32 turns into 0.
  MIVO_ASSERT(_l <= 0x7FFFFFFF/sizeof(T));
  u32 capacity = fitting_capacity(need);
  // realloc acts as malloc on a null data_ and otherwise keeps the content; the extra unit leaves
  // room for a terminator at index capacity.
  T* data = static_cast<T*>(realloc(data_, (static_cast<size_t>(capacity) + 1) * sizeof(T)));
  MIVO_ASSERT(data);
  data_ = data;
  capacity_ = capacity;
}

template <typename T>
u32 buffer<T>::grow(u32 need) {
  // The fitting capacity is strictly above need.
  if (need != 0 && need >= capacity_) {
    bool fresh = data_ == nullptr;
    reallocate(need);
    // New memory is uninitialised and length_ is still 0, so the terminator has to be written
    // here.
    if (fresh) data_[0] = 0;
  }
  return capacity_;
}

template <typename T>
void buffer<T>::set_length(u64 n) {
  if (n == 0) {
    clear();
    return;
  }
  u64 need = n + 1;
  // With capacity 16, n = 6 needs 7, below 8, so the buffer shrinks to 8; n = 7 needs 8 and keeps
  // it.
  if (need < capacity_ / 2) {
    if (fitting_capacity(need) < capacity_) reallocate(need);
  } else if (n >= capacity_) {
    reallocate(need);
  }
  length_ = static_cast<u32>(n);
  data_[length_] = 0;
}

template <typename T>
void buffer<T>::reserve_length(u64 n) {
  if (n >= capacity_) {
    bool fresh = data_ == nullptr;
    reallocate(n + 1);
    if (fresh) data_[0] = 0;
  }
}

template <typename T>
void buffer<T>::assign_units(const T* p, u64 n) {
  if (p == nullptr || n == 0) {
    clear();
    return;
  }
  if (points_into(p, data_, capacity_)) {
    // Shrinking first could cut the source: move it to the front, then trim.
    memmove(data_, p, n * sizeof(T));
    set_length(n);
    return;
  }
  set_length(n);
  memcpy(data_, p, n * sizeof(T));
}

template <typename T>
void buffer<T>::append_units(const T* p, u64 n) {
  if (p == nullptr || n == 0) return;
  u64 new_length = u64{length_} + n;
  if (points_into(p, data_, capacity_)) {
    // realloc may move the block, so the source is remembered as an offset and turned back into a
    // pointer afterwards.
    size_t offset = p - data_;
    reserve_length(new_length);
    p = data_ + offset;
  } else {
    reserve_length(new_length);
  }
  memmove(data_ + length_, p, n * sizeof(T));
  length_ = static_cast<u32>(new_length);
  data_[length_] = 0;
}

template <typename T>
void buffer<T>::replace_units(u64 pos, u64 count, const T* p, u64 n) {
  if (p == nullptr || pos > length_ || pos + count > length_) return;
  u64 tail = length_ - pos - count;
  if (n == 0) {
    if (count == 0) return;
    memmove(data_ + pos, data_ + pos + count, tail * sizeof(T));
    length_ -= static_cast<u32>(count);
    data_[length_] = 0;
    return;
  }
  T* copy = nullptr;
  if (points_into(p, data_, capacity_)) {
    // The source would move with the tail or with a reallocation.
    copy = static_cast<T*>(malloc(n * sizeof(T)));
    MIVO_ASSERT(copy);
    memcpy(copy, p, n * sizeof(T));
    p = copy;
  }
  u64 new_length = u64{length_} + n - count;
  // When count >= n the result is no longer than the present content and already fits.
  if (count < n) reserve_length(new_length);
  // The tail moves first, or a longer text would overwrite it. Replacing 2 units at 1 in abcdef by
  // XYZ shifts def from 3 to 4 and gives aXYZdef.
  memmove(data_ + pos + n, data_ + pos + count, tail * sizeof(T));
  memcpy(data_ + pos, p, n * sizeof(T));
  length_ = static_cast<u32>(new_length);
  data_[length_] = 0;
  free(copy);
}

// The member bodies are visible only here, so both element types are instantiated here to match
// the extern template declarations in the header.
template class buffer<char>;
template class buffer<char16_t>;

}  // namespace internal
}  // namespace mivo
