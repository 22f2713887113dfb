// The queue record of a task thread: immediate and delayed calls, pending
// cancels and the ids of delayed calls. Internal to the task implementation; the owning
// task serialises every access with its lock.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTASKQUEUES_H_
#define MIVO_XPLATFORM_COMMON_MIVOTASKQUEUES_H_

#include <atomic>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivolist.h"
#include "xplatform/common/mivomap.h"
#include "xplatform/common/mivostream.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotaskring.h"

typedef mivo::list<TaskNode> TaskList;

struct tagTaskQueues {
  // Where the delayed call with an id sits.
  struct Slot {
    TaskList* list = nullptr;
    TaskList::position pos = nullptr;
  };

  // Most calls queued at once.
  static const size_t kMaxCalls = 0x7FFFFFFF;

  explicit tagTaskQueues(const char* task_name);
  ~tagTaskQueues();
  tagTaskQueues(const tagTaskQueues&) = delete;
  tagTaskQueues& operator=(const tagTaskQueues&) = delete;

  // A free id (never 0), or 0 when the queues are full.
  u32 TakeId();
  // Queues the node (immediate at the tail, delayed by due tick after every
  // node due no later) and records the id of a delayed one.
  void Insert(TaskNode* node, bool delayed);
  // Unlinks every call whose id waits in the cancel set and empties the set.
  // The cancelled calls are moved into `out` so that their references are
  // released after the lock is left.
  void ApplyCancels(mivo::list<tagCallTask>* out);
  // Task thread, under the lock, once the claimed batch is empty: makes
  // every waiting immediate call the claimed batch (in one exchange of the
  // two rings, so the lock is held only for a moment), which the thread then
  // takes from one by one without the lock (TakeClaimed). Claimed calls are
  // still queued: they run in order before every other immediate call, a
  // cancel still finds them, and their ids stay in use.
  void ClaimImmediate();
  // Task thread, without the lock: the oldest claimed call.
  bool TakeClaimed(TaskNode* out);
  // Task thread, without the lock, once the call `ran` has run: when the
  // next claimed call has the same owner, keeps the owner reference of `ran`
  // (taking it out of the record) to drop it together with the references
  // of the calls that follow; otherwise lets go of every kept one. The owner
  // stays referenced by the next call either way, so it goes at the same
  // point as if each call had released its reference at once, while the
  // thread writes the owner's count once per run of calls instead of
  // once per call (that count is on the line the posting thread writes).
  void KeepOrReleaseOwner(tagCallTask* ran);
  // Task thread: drops every kept owner reference (when a cancel may have
  // removed the call that justified keeping them).
  void ReleaseKeptOwners();
  // Moves the head of the delayed list into `out` when it is due at `now`.
  // The id of a repeating call stays recorded while it runs.
  bool TakeDueDelayed(u64 now, TaskNode* out);
  // Forgets the id of a repeating call that will not be queued again.
  void ForgetDelayedId(u32 id);
  // Time until the delayed head is due (0 when due); false when no call is
  // delayed.
  bool NextDueIn(u64 now, u64* ms) const;

  // Counts kept beside the containers, so that the task thread can ask
  // whether anything waits without taking the lock. Written under it.
  // The claimed count first: while claimed calls wait, the answer needs no
  // look at the count that every post writes.
  bool ImmediateEmpty() const {
    return claimed_count.load(std::memory_order_acquire) == 0 && UnclaimedEmpty();
  }
  bool UnclaimedEmpty() const {
    return immediate_count.load(std::memory_order_acquire) == 0;
  }
  size_t UnclaimedCount() const {
    return immediate_count.load(std::memory_order_acquire);
  }
  bool CancelsPending() const {
    return cancels_pending.load(std::memory_order_acquire);
  }
  // Under the lock: queues a cancel for the next pass.
  void AddCancel(u32 id);
  bool DelayedEmpty() const {
    return delayed_count.load(std::memory_order_acquire) == 0;
  }

  TaskRing immediate;  // unclaimed immediate calls
  TaskList delayed;
  mivo::set<u32> cancels;
  // Ids of delayed calls (queued, or repeating and running); immediate
  // calls are found in their ring.
  mivo::map<u32, Slot> delayed_ids;
  u32 next_id = 1;
  // The counter has passed 0xFFFFFFFF: from then on a new id is checked
  // against the ids in use. (A test that moves next_id back below ids in
  // use must set this too.)
  bool ids_wrapped = false;
  bool has_name;
  mivo::strutf8 name;

 private:
  void UpdateCounts();
  // Whether the id lies in the id range of the latest claimed batch. The
  // range may still cover claimed calls that already ran: their ids are then
  // skipped once more, which only matters after the ids wrapped around.
  bool InClaimedRange(u32 id) const {
    return claimed_range_set && id - claimed_first <= claimed_last - claimed_first;
  }

  std::atomic<size_t> immediate_count{0};
  // Written by the task thread under the lock; read under the lock.
  bool claimed_range_set = false;
  u32 claimed_first = 0;
  u32 claimed_last = 0;
  size_t claimed_at_most = 0;  // size of the latest claimed batch

  // Read by the task thread in every pass and seldom written: on a cache
  // line of their own, away from the fields every post writes.
  alignas(64) std::atomic<size_t> delayed_count{0};
  std::atomic<bool> cancels_pending{false};

 public:
  std::atomic<mivotask_monitor_cb> monitor{nullptr};

  // Immediate calls the task thread has claimed; only that thread touches
  // them. On cache lines of their own: the thread takes from them on every
  // call while posters write the fields above.
  alignas(64) TaskRing claimed;

 private:
  std::atomic<size_t> claimed_count{0};
  // Owner references of calls that ran, kept by KeepOrReleaseOwner: `kept`
  // references on `kept_owner`. Task thread only.
  CRefCount* kept_owner = nullptr;
  size_t kept = 0;
  char pad_[64 - sizeof(std::atomic<size_t>) - sizeof(CRefCount*) -
            sizeof(size_t)];
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTASKQUEUES_H_
