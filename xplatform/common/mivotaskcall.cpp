/*
 * Holds a call's pointers, keeping one reference each on a non-null owner and argument, and hands
 * a task's timing figures to a monitor callback.
 */
#include <utility>

#include "xplatform/common/mivotask.h"

tagCallTask::tagCallTask(CRefCount* owner_ref, void* object_ptr,
                         mivotask_call_fn fn, CRefCount* argument_ref,
                         int* result_slot)
    : owner(owner_ref),
      object(object_ptr),
      function(fn),
      argument(argument_ref),
      result(result_slot) {
  // Object and result get no reference here.
  if (owner) owner->AddRef();
  if (argument) argument->AddRef();
}

tagCallTask::tagCallTask(const tagCallTask& other)
    : tagCallTask(other.owner, other.object, other.function, other.argument,
                  other.result) {}

// Other leaves with this object's initial members, so these must start null or its destructor
// would release garbage.
tagCallTask::tagCallTask(tagCallTask&& other) noexcept { swap(other); }

// The by-value parameter carries the old references away and releases them on destruction, so
// self-assignment works too.
tagCallTask& tagCallTask::operator=(tagCallTask other) noexcept {
  swap(other);
  return *this;
}

tagCallTask::~tagCallTask() {
  // Null also after KeepOrReleaseOwner has taken over this reference.
  if (owner) owner->Release();
  if (argument) argument->Release();
}

void tagCallTask::swap(tagCallTask& other) noexcept {
  std::swap(owner, other.owner);
  std::swap(object, other.object);
  std::swap(function, other.function);
  std::swap(argument, other.argument);
  std::swap(result, other.result);
}

void mivotask_notify_monitor(CMIVOTaskBase* task, mivotask_monitor_cb callback,
                             u32 id, u32 kind, u32 event, u64 queued_at,
                             u64 started_at, u64 finished_at) {
  if (task == nullptr || callback == nullptr) return;
  tagTaskMonitorInfo info;
  info.id = id;
  info.kind = kind;
  info.event = event;
  info.queued_at = queued_at;
  info.started_at = started_at;
  info.finished_at = finished_at;
  // The info lives on this stack frame, so its pointer expires on return.
  callback(task, &info);
}
