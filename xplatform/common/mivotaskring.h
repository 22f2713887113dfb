// The immediate calls of a task thread: a ring of reused slots in arrival
// order. Internal to the task implementation; the owning task serialises
// every access with its lock.
//
// Posting an immediate call costs no allocation once the ring has grown to
// the queue's usual depth, and no id bookkeeping: ids are handed out in
// increasing order (modulo 2^32), so the ring is sorted by the distance of
// each id from the head's id and an id is found by binary search. Should the
// order ever break (only when the id counter has come all the way round to
// an id before the tail), lookups fall back to a scan until the ring empties.
// A cancelled call leaves a gap that the head skips.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTASKRING_H_
#define MIVO_XPLATFORM_COMMON_MIVOTASKRING_H_

#include <stddef.h>

#include <vector>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivotask.h"

// One queued call.
struct TaskNode {
  tagCallTask call;
  int repeat = 0;     // exactly 1 means repeating
  u64 interval = 0;   // ms between runs of a repeating call
  u64 due = 0;        // monotonic tick (ms) at which a delayed call is due
  u32 id = 0;
  u64 queued_at = 0;  // wall-clock ms
};

class TaskRing {
 public:
  TaskRing() = default;
  TaskRing(const TaskRing&) = delete;
  TaskRing& operator=(const TaskRing&) = delete;

  // Calls waiting to run (gaps of cancelled calls not counted).
  size_t live() const { return live_; }
  bool empty() const { return live_ == 0; }
  // Whether the ids run in the order they were handed out (see above).
  bool ordered() const { return ordered_; }
  // Ids of the oldest and the newest waiting call; the ring must not be
  // empty.
  u32 front_id() const;
  u32 back_id() const;
  // The owner of the oldest waiting call, or null when none waits.
  CRefCount* front_owner() const;

  // Appends at the tail, taking the node's call, id and queued-at time (an
  // immediate call has no other fields).
  void Push(TaskNode* node);
  // Moves the oldest waiting call into `out`; false when none waits.
  bool Pop(TaskNode* out);
  // Whether a waiting call has this id.
  bool Contains(u32 id) const;
  // Moves the call with this id into `out` and leaves a gap; false when no
  // waiting call has the id.
  bool Cancel(u32 id, tagCallTask* out);
  // Exchanges the contents of two rings.
  void Swap(TaskRing* other);

 private:
  // What an immediate call needs of a TaskNode, on one cache line: the
  // posting thread writes a slot that the task thread then reads, so every
  // line a slot spans moves between the two once per call.
  struct alignas(64) Slot {
    tagCallTask call;
    u64 queued_at = 0;
    u32 id = 0;
    bool waiting = false;  // false: the gap of a cancelled call
  };

  // Ring index of the i-th slot from the head.
  size_t At(size_t i) const { return (head_ + i) & (slots_.size() - 1); }
  // Distance of `id` from the head's id, the sort key of the ring.
  u32 Rank(u32 id) const { return id - slots_[head_].id; }
  // Offset from the head of the slot with this id (gaps included), or
  // `size_` when there is none.
  size_t Find(u32 id) const;
  // Offset from the head of the oldest waiting slot, or `size_`.
  size_t FirstWaiting() const;
  void Grow();
  void DropHead();

  std::vector<Slot> slots_;  // capacity a power of two, or empty
  size_t head_ = 0;
  size_t size_ = 0;   // slots in use from the head, gaps included
  size_t live_ = 0;   // slots holding a waiting call
  bool ordered_ = true;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTASKRING_H_
