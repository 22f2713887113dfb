// The queue record of a task thread: immediate and delayed calls, pending
// cancels and the id map. Internal to the task implementation; the owning
// task serialises every access with its lock.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTASKQUEUES_H_
#define MIVO_XPLATFORM_COMMON_MIVOTASKQUEUES_H_

#include <atomic>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivolist.h"
#include "xplatform/common/mivomap.h"
#include "xplatform/common/mivostream.h"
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

typedef mivo::list<TaskNode> TaskList;

struct tagTaskQueues {
  // Where the call with an id sits.
  struct Slot {
    TaskList* list = nullptr;
    TaskList::position pos = nullptr;
  };

  // Most calls queued at once.
  static const size_t kMaxCalls = 0x7FFFFFFF;

  explicit tagTaskQueues(const char* task_name);

  // A free id (never 0), or 0 when the queues are full.
  u32 TakeId();
  // Links the node into its list (immediate at the tail, delayed by due
  // tick after every node due no later) and records its id.
  void Insert(TaskNode* node, bool delayed);
  // Unlinks every call whose id waits in the cancel set and empties the set.
  // The cancelled calls are moved into `out` so that their references are
  // released after the lock is left.
  void ApplyCancels(mivo::list<tagCallTask>* out);
  // Moves the head of the immediate list into `out` and forgets its id.
  bool TakeImmediate(TaskNode* out);
  // Moves the head of the delayed list into `out` when it is due at `now`.
  // The id of a repeating call stays recorded while it runs.
  bool TakeDueDelayed(u64 now, TaskNode* out);
  // Time until the delayed head is due (0 when due); false when no call is
  // delayed.
  bool NextDueIn(u64 now, u64* ms) const;

  TaskList immediate;
  TaskList delayed;
  mivo::set<u32> cancels;
  mivo::map<u32, Slot> ids;
  u32 next_id = 1;
  bool has_name;
  mivo::strutf8 name;
  std::atomic<mivotask_monitor_cb> monitor{nullptr};
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTASKQUEUES_H_
