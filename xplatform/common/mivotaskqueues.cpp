#include "xplatform/common/mivotaskqueues.h"

#include <utility>

tagTaskQueues::tagTaskQueues(const char* task_name)
    : has_name(task_name != nullptr),
      name(task_name != nullptr ? task_name : "") {}

u32 tagTaskQueues::TakeId() {
  if (ids.size() >= kMaxCalls) return 0;
  u32 id = next_id;
  // Ids wrap around; 0 stays reserved for "refused".
  while (id == 0 || ids.contains(id)) ++id;
  next_id = id + 1;
  return id;
}

void tagTaskQueues::Insert(TaskNode* node, bool is_delayed) {
  TaskList* list = is_delayed ? &delayed : &immediate;
  TaskList::position before = list->end();
  if (is_delayed) {
    // From the tail back: equal due ticks keep arrival order, and most new
    // calls are due after the ones already queued.
    TaskList::position after = list->last();
    while (after != list->end() && after->value.due > node->due) {
      before = after;
      after = after->prev();
    }
  }
  TaskList::position pos = list->insert(before, TaskNode());
  pos->value = std::move(*node);
  Slot slot;
  slot.list = list;
  slot.pos = pos;
  ids.set(pos->value.id, slot);
}

void tagTaskQueues::ApplyCancels(mivo::list<tagCallTask>* out) {
  for (mivo::set<u32>::position c = cancels.begin(); c != cancels.end();
       c = cancels.next(c)) {
    mivo::map<u32, Slot>::position found = ids.find(c->key);
    if (found == ids.end()) continue;  // already left the queue
    Slot slot = found->value;
    out->insert(out->end(), tagCallTask())->value =
        std::move(slot.pos->value.call);
    slot.list->erase(slot.pos);
    ids.erase(c->key);
  }
  cancels.clear();
}

bool tagTaskQueues::TakeImmediate(TaskNode* out) {
  if (immediate.empty()) return false;
  *out = std::move(immediate.front());
  immediate.pop_front();
  ids.erase(out->id);
  return true;
}

bool tagTaskQueues::TakeDueDelayed(u64 now, TaskNode* out) {
  if (delayed.empty() || delayed.front().due > now) return false;
  *out = std::move(delayed.front());
  delayed.pop_front();
  if (out->repeat != 1) ids.erase(out->id);
  return true;
}

bool tagTaskQueues::NextDueIn(u64 now, u64* ms) const {
  if (delayed.empty()) return false;
  const u64 due = delayed.front().due;
  *ms = due > now ? due - now : 0;
  return true;
}
