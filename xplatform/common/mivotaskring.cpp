#include "xplatform/common/mivotaskring.h"

#include <utility>

namespace {

// Slots a ring keeps when it runs empty; a burst may grow it far beyond, and
// that memory is given back once the burst has drained.
const size_t kKeptSlots = 1024;

}  // namespace

void TaskRing::Push(TaskNode* node) {
  if (size_ == slots_.size()) Grow();
  if (size_ > 0 && Rank(node->id) <= Rank(slots_[At(size_ - 1)].id)) {
    ordered_ = false;
  }
  Slot& slot = slots_[At(size_)];
  slot.call = std::move(node->call);
  slot.queued_at = node->queued_at;
  slot.id = node->id;
  slot.waiting = true;
  ++size_;
  ++live_;
}

bool TaskRing::Pop(TaskNode* out) {
  while (size_ > 0 && !slots_[head_].waiting) DropHead();
  if (size_ == 0) return false;
  Slot& slot = slots_[head_];
  out->call = std::move(slot.call);
  out->repeat = 0;
  out->interval = 0;
  out->due = 0;
  out->id = slot.id;
  out->queued_at = slot.queued_at;
  --live_;
  DropHead();
  // Gaps at the head go at once, so an empty ring is a reset ring.
  while (size_ > 0 && !slots_[head_].waiting) DropHead();
  return true;
}

u32 TaskRing::front_id() const { return slots_[At(FirstWaiting())].id; }

u32 TaskRing::back_id() const {
  for (size_t i = size_; i > 0; --i) {
    const Slot& slot = slots_[At(i - 1)];
    if (slot.waiting) return slot.id;
  }
  return 0;
}

CRefCount* TaskRing::front_owner() const {
  const size_t first = FirstWaiting();
  return first == size_ ? nullptr : slots_[At(first)].call.owner;
}

size_t TaskRing::FirstWaiting() const {
  size_t i = 0;
  while (i < size_ && !slots_[At(i)].waiting) ++i;
  return i;
}

void TaskRing::Swap(TaskRing* other) {
  slots_.swap(other->slots_);
  std::swap(head_, other->head_);
  std::swap(size_, other->size_);
  std::swap(live_, other->live_);
  std::swap(ordered_, other->ordered_);
}

bool TaskRing::Contains(u32 id) const { return Find(id) != size_; }

bool TaskRing::Cancel(u32 id, tagCallTask* out) {
  const size_t offset = Find(id);
  if (offset == size_) return false;
  Slot& slot = slots_[At(offset)];
  *out = std::move(slot.call);
  slot.waiting = false;
  --live_;
  // Gaps at the head go at once, so an empty ring is a reset ring.
  while (size_ > 0 && !slots_[head_].waiting) DropHead();
  return true;
}

size_t TaskRing::Find(u32 id) const {
  if (size_ == 0) return size_;
  if (!ordered_) {
    for (size_t i = 0; i < size_; ++i) {
      const Slot& slot = slots_[At(i)];
      if (slot.waiting && slot.id == id) return i;
    }
    return size_;
  }
  const u32 rank = Rank(id);
  // Ids are handed out in order: anything past the tail is not here.
  if (rank > Rank(slots_[At(size_ - 1)].id)) return size_;
  size_t low = 0;
  size_t high = size_;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (Rank(slots_[At(mid)].id) < rank) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < size_ && slots_[At(low)].waiting && slots_[At(low)].id == id) {
    return low;
  }
  return size_;
}

void TaskRing::Grow() {
  std::vector<Slot> bigger(slots_.empty() ? 16 : slots_.size() * 2);
  for (size_t i = 0; i < size_; ++i) bigger[i] = std::move(slots_[At(i)]);
  slots_.swap(bigger);
  head_ = 0;
}

void TaskRing::DropHead() {
  // The slot keeps no references: the popped or cancelled call was moved out.
  slots_[head_].waiting = false;
  head_ = (head_ + 1) & (slots_.size() - 1);
  --size_;
  if (size_ == 0) {
    head_ = 0;
    ordered_ = true;
    if (slots_.size() > kKeptSlots) {
      std::vector<Slot> kept(kKeptSlots);
      slots_.swap(kept);
    }
  }
}
