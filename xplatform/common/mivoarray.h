// mivo::array<T>: a growable array of values kept in insertion order.
//
// Growth reports allocation failure through its result (0 or -1) instead of
// throwing, and leaves the array untouched when it fails. The first
// allocation takes array_first_capacity<T>::value slots; every later one
// doubles the capacity (or takes exactly what was asked when that is more).
// Not thread-safe: the owner serialises access.
#ifndef MIVO_XPLATFORM_COMMON_MIVOARRAY_H_
#define MIVO_XPLATFORM_COMMON_MIVOARRAY_H_

#include <new>
#include <utility>

#include "xplatform/common/mivodefs.h"

namespace mivo {

class strutf8;

// Slots taken by an array's first allocation. Address lists are short, so
// string arrays start small; everything else starts at 32.
template <typename T>
struct array_first_capacity {
  static constexpr u32 value = 32;
};
template <>
struct array_first_capacity<strutf8> {
  static constexpr u32 value = 5;
};

template <typename T>
class array {
 public:
  static constexpr int kFailed = -1;

  array() = default;
  array(const array& other) { copy_from(other); }
  array& operator=(const array& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }
  ~array() { clear(); }

  // Appends a copy of `value`. Returns 0, or -1 (array unchanged) when the
  // slots cannot grow.
  int push_back(const T& value) {
    if (count_ + 1 > capacity_ && grow(count_ + 1) != 0) return kFailed;
    new (items_ + count_) T(value);
    ++count_;
    return 0;
  }

  // Makes room for at least `n` elements. Returns 0, or -1 (array unchanged)
  // when the allocation fails.
  int reserve(u32 n) {
    if (capacity_ >= n) return 0;
    return grow(n);
  }

  // Both null while the array is empty.
  T* begin() { return count_ ? items_ : nullptr; }
  T* end() { return count_ ? items_ + count_ : nullptr; }
  const T* begin() const { return count_ ? items_ : nullptr; }
  const T* end() const { return count_ ? items_ + count_ : nullptr; }

  T& operator[](u32 i) { return items_[i]; }
  const T& operator[](u32 i) const { return items_[i]; }

  u32 size() const { return count_; }
  u32 capacity() const { return capacity_; }
  bool empty() const { return count_ == 0; }

  // Destroys the elements and frees the slots.
  void clear() {
    for (u32 i = 0; i < count_; ++i) items_[i].~T();
    ::operator delete(items_);
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

 private:
  int grow(u32 required) {
    u32 wanted = capacity_ ? capacity_ * 2 : array_first_capacity<T>::value;
    if (wanted < capacity_ || wanted < required) wanted = required;
    void* raw = ::operator new(sizeof(T) * static_cast<size_t>(wanted),
                               std::nothrow);
    if (!raw) return kFailed;
    T* slots = static_cast<T*>(raw);
    for (u32 i = 0; i < count_; ++i) {
      new (slots + i) T(items_[i]);
      items_[i].~T();
    }
    ::operator delete(items_);
    items_ = slots;
    capacity_ = wanted;
    return 0;
  }

  void copy_from(const array& other) {
    if (other.count_ == 0 || reserve(other.count_) != 0) return;
    for (u32 i = 0; i < other.count_; ++i) new (items_ + i) T(other.items_[i]);
    count_ = other.count_;
  }

  T* items_ = nullptr;
  u32 count_ = 0;
  u32 capacity_ = 0;
};

}  // namespace mivo

#endif  // MIVO_XPLATFORM_COMMON_MIVOARRAY_H_
