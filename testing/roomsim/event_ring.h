// EventRing: a first-in first-out queue over one growable array. Unlike a
// deque it keeps its room once grown, so a burst of thousands of entries
// (a board's load) costs no allocation per entry, and none at all once the
// ring has held as many before.
//
// Not thread-safe: the owner guards it. T must be default-constructible
// and movable; a slot that is not in use holds a default T, so what an
// entry owns is released when it is popped or cleared.
#ifndef MIVO_TESTING_ROOMSIM_EVENT_RING_H_
#define MIVO_TESTING_ROOMSIM_EVENT_RING_H_

#include <cstddef>
#include <utility>
#include <vector>

namespace roomsim {

template <class T>
class EventRing {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  // Makes room for `more` entries beyond those held, so that as many
  // PushBack calls do not grow the ring one by one.
  void Reserve(size_t more) {
    if (size_ + more > slots_.size()) Grow(size_ + more);
  }

  void PushBack(T entry) {
    if (size_ == slots_.size()) Grow(size_ + 1);
    slots_[(head_ + size_) % slots_.size()] = std::move(entry);
    ++size_;
  }

  // The oldest entry, taken out. The ring must not be empty.
  T PopFront() {
    T entry = std::move(slots_[head_]);
    slots_[head_] = T();
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return entry;
  }

  // Drops every entry; the room stays.
  void Clear() {
    while (!empty()) PopFront();
    head_ = 0;
  }

  // Moves every entry, in order, to the back of `to`; this ring ends empty.
  void MoveAllTo(EventRing* to) {
    to->Reserve(size_);
    while (!empty()) to->PushBack(PopFront());
    head_ = 0;
  }

 private:
  // Regrows to at least `needed` slots (doubling), the entries in order
  // from slot 0 on.
  void Grow(size_t needed) {
    size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (capacity < needed) capacity *= 2;
    std::vector<T> grown(capacity);
    for (size_t i = 0; i < size_; ++i) {
      grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    }
    slots_.swap(grown);
    head_ = 0;
  }

  std::vector<T> slots_;
  size_t head_ = 0;  // slot of the oldest entry
  size_t size_ = 0;
};

}  // namespace roomsim

#endif  // MIVO_TESTING_ROOMSIM_EVENT_RING_H_
