#include "xplatform/common/mivotaskqueues.h"

#include <utility>

tagTaskQueues::tagTaskQueues(const char* task_name)
    : has_name(task_name != nullptr),
      name(task_name != nullptr ? task_name : "") {}

u32 tagTaskQueues::TakeId() {
  // The claimed batch counts at its full size: a bound is all that this
  // limit needs, and the batch's own count changes with every call run.
  const size_t queued = immediate.live() + claimed_at_most + delayed_ids.size();
  if (queued >= kMaxCalls) return 0;
  u32 id = next_id;
  // Until the counter first comes round, every id it gives is fresh. After
  // that, ids in use are skipped, and 0 stays reserved for "refused".
  if (ids_wrapped) {
    while (id == 0 || delayed_ids.contains(id) || immediate.Contains(id) ||
           InClaimedRange(id)) {
      ++id;
    }
  }
  next_id = id + 1;
  if (next_id == 0) ids_wrapped = true;
  return id;
}

void tagTaskQueues::Insert(TaskNode* node, bool is_delayed) {
  if (!is_delayed) {
    immediate.Push(node);
    UpdateCounts();
    return;
  }
  TaskList::position before = delayed.end();
  // From the tail back: equal due ticks keep arrival order, and most new
  // calls are due after the ones already queued.
  TaskList::position after = delayed.last();
  while (after != delayed.end() && after->value.due > node->due) {
    before = after;
    after = after->prev();
  }
  TaskList::position pos = delayed.insert(before, TaskNode());
  pos->value = std::move(*node);
  Slot slot;
  slot.list = &delayed;
  slot.pos = pos;
  delayed_ids.set(pos->value.id, slot);
  UpdateCounts();
}

void tagTaskQueues::ApplyCancels(mivo::list<tagCallTask>* out) {
  for (mivo::set<u32>::position c = cancels.begin(); c != cancels.end();
       c = cancels.next(c)) {
    tagCallTask call;
    mivo::map<u32, Slot>::position found = delayed_ids.find(c->key);
    if (found != delayed_ids.end()) {
      Slot slot = found->value;
      call = std::move(slot.pos->value.call);
      slot.list->erase(slot.pos);
      delayed_ids.erase(c->key);
    } else if (!claimed.Cancel(c->key, &call) &&
               !immediate.Cancel(c->key, &call)) {
      continue;  // already left the queue
    }
    out->insert(out->end(), tagCallTask())->value = std::move(call);
  }
  cancels.clear();
  cancels_pending.store(false, std::memory_order_release);
  claimed_count.store(claimed.live(), std::memory_order_release);
  UpdateCounts();
}

void tagTaskQueues::AddCancel(u32 id) {
  cancels.insert(id);
  cancels_pending.store(true, std::memory_order_release);
}

tagTaskQueues::~tagTaskQueues() { ReleaseKeptOwners(); }

void tagTaskQueues::ClaimImmediate() {
  if (immediate.empty() || !claimed.empty()) return;
  if (immediate.ordered()) {
    // Ids increase from the head to the tail: the range covers them all.
    claimed_first = immediate.front_id();
    claimed_last = immediate.back_id();
    claimed.Swap(&immediate);
  } else {
    // Only after the id counter came all the way round: claim the head
    // alone, so that the range is exact.
    TaskNode node;
    immediate.Pop(&node);
    claimed_first = claimed_last = node.id;
    claimed.Push(&node);
  }
  claimed_range_set = true;
  claimed_at_most = claimed.live();
  claimed_count.store(claimed.live(), std::memory_order_release);
  UpdateCounts();
}

void tagTaskQueues::KeepOrReleaseOwner(tagCallTask* ran) {
  if (kept > 0 && kept_owner != ran->owner) ReleaseKeptOwners();
  if (ran->owner != nullptr && ran->owner == claimed.front_owner()) {
    kept_owner = ran->owner;
    ++kept;
    ran->owner = nullptr;
    return;
  }
  ReleaseKeptOwners();
}

void tagTaskQueues::ReleaseKeptOwners() {
  CRefCount* owner = kept_owner;
  size_t count = kept;
  kept_owner = nullptr;
  kept = 0;
  // Only the last of these can be the owner's last reference.
  for (; count > 0; --count) owner->Release();
}

bool tagTaskQueues::TakeClaimed(TaskNode* out) {
  if (!claimed.Pop(out)) return false;
  claimed_count.store(claimed.live(), std::memory_order_release);
  return true;
}

bool tagTaskQueues::TakeDueDelayed(u64 now, TaskNode* out) {
  if (delayed.empty() || delayed.front().due > now) return false;
  *out = std::move(delayed.front());
  delayed.pop_front();
  if (out->repeat != 1) delayed_ids.erase(out->id);
  UpdateCounts();
  return true;
}

void tagTaskQueues::ForgetDelayedId(u32 id) { delayed_ids.erase(id); }

bool tagTaskQueues::NextDueIn(u64 now, u64* ms) const {
  if (delayed.empty()) return false;
  const u64 due = delayed.front().due;
  *ms = due > now ? due - now : 0;
  return true;
}

void tagTaskQueues::UpdateCounts() {
  immediate_count.store(immediate.live(), std::memory_order_release);
  // Stored only when it changed, to leave its cache line clean.
  if (delayed_count.load(std::memory_order_relaxed) != delayed.size()) {
    delayed_count.store(delayed.size(), std::memory_order_release);
  }
}
