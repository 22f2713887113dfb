// mivo::sorted_array<T, N>: at most N elements kept inline in ascending key
// order, searched by halving. Needs no allocation.
//
// An element is either a plain key (an arithmetic T) or a struct whose
// public member `key` comes first, e.g. `struct Entry { u32 key; u32 slot; }`.
// Keys compare as their own type, so an int64 handle sorts signed and a u32
// key sorts unsigned. No key is held twice.
//
// A full array answers insert() with end() and changes nothing. There is one
// slot past the last element, so end() is always a valid slot address.
// Not thread-safe: the owner serialises access.
#ifndef MIVO_XPLATFORM_COMMON_MIVOSORTEDARRAY_H_
#define MIVO_XPLATFORM_COMMON_MIVOSORTEDARRAY_H_

#include <string.h>

#include <type_traits>
#include <utility>

#include "xplatform/common/mivodefs.h"

namespace mivo {

namespace sorted_array_detail {

template <typename T, bool = std::is_arithmetic<T>::value>
struct key_of {
  typedef T type;
  static const T& get(const T& element) { return element; }
};
template <typename T>
struct key_of<T, false> {
  typedef std::remove_cv_t<decltype(std::declval<T&>().key)> type;
  static const type& get(const T& element) { return element.key; }
};

}  // namespace sorted_array_detail

template <typename T, int N>
class sorted_array {
  static_assert(N > 0, "a sorted array holds at least one element");
  static_assert(std::is_trivially_copyable<T>::value,
                "elements are moved as bytes");

 public:
  typedef typename sorted_array_detail::key_of<T>::type key_type;

  sorted_array() { init(); }

  void init() { count_ = 0; }
  // Empties the array; the capacity stays N.
  void reset() { count_ = 0; }

  // Halving search over items[0, count). Returns the index of the element
  // with `key`, or the index at which `key` would keep the order; `found`
  // (when not null) tells which.
  static int search(const T* items, int count, const key_type& key,
                    bool* found) {
    int low = 0;
    int high = count - 1;
    while (low <= high) {
      int mid = low + (high - low) / 2;
      const key_type& k = key_of(items[mid]);
      if (k < key) {
        low = mid + 1;
      } else if (key < k) {
        high = mid - 1;
      } else {
        if (found) *found = true;
        return mid;
      }
    }
    if (found) *found = false;
    return low;
  }

  // The element with `key`, or end() when missing.
  T* find(const key_type& key) {
    bool found = false;
    int at = search(slots_, count_, key, &found);
    return found ? slots_ + at : end();
  }
  const T* find(const key_type& key) const {
    bool found = false;
    int at = search(slots_, count_, key, &found);
    return found ? slots_ + at : end();
  }

  // Places `key` in order and returns its element, whose other members are
  // the caller's to fill. A present key returns its element unchanged; a
  // full array returns end().
  T* insert(const key_type& key) {
    bool opened = false;
    T* slot = make_room(key, &opened);
    if (opened) set_key(slot, key);
    return slot;
  }

  // Places a copy of `element` by its key. A present key returns the stored
  // element unchanged; a full array returns end().
  template <typename U = T,
            typename = std::enable_if_t<!std::is_same<U, key_type>::value>>
  T* insert(const T& element) {
    bool opened = false;
    T* slot = make_room(key_of(element), &opened);
    if (opened) *slot = element;
    return slot;
  }

  // Removes the element with `key`. Returns the slot it occupied, or end()
  // when the key is missing.
  T* erase(const key_type& key) {
    bool found = false;
    int at = search(slots_, count_, key, &found);
    if (!found) return end();
    memmove(static_cast<void*>(slots_ + at), slots_ + at + 1,
            sizeof(T) * static_cast<size_t>(count_ - at - 1));
    --count_;
    return slots_ + at;
  }

  T* begin() { return slots_; }
  T* end() { return slots_ + count_; }
  const T* begin() const { return slots_; }
  const T* end() const { return slots_ + count_; }
  int size() const { return count_; }
  int capacity() const { return N; }

 private:
  static const key_type& key_of(const T& element) {
    return sorted_array_detail::key_of<T>::get(element);
  }
  static void set_key(T* slot, const key_type& key) {
    if constexpr (std::is_arithmetic<T>::value) {
      *slot = key;
    } else {
      *slot = T();
      slot->key = key;
    }
  }

  // Finds the slot for `key`, opening it up (and setting `opened`) when the
  // key is new and there is room.
  T* make_room(const key_type& key, bool* opened) {
    bool found = false;
    int at = search(slots_, count_, key, &found);
    if (found) return slots_ + at;
    if (count_ == N) return end();
    memmove(static_cast<void*>(slots_ + at + 1), slots_ + at,
            sizeof(T) * static_cast<size_t>(count_ - at));
    ++count_;
    *opened = true;
    return slots_ + at;
  }

  T slots_[N + 1] = {};
  int count_ = 0;
};

}  // namespace mivo

#endif  // MIVO_XPLATFORM_COMMON_MIVOSORTEDARRAY_H_
