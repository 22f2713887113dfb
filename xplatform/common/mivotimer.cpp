/*
 * Maps timer ids to delayed calls on a task and turns each call back into OnTimer. Setting a timer
 * pushes a call that carries a fresh generation number; when it runs, Fire passes it to the sink
 * only if the table still holds that generation, which filters out calls that outlived a kill or
 * restart. The table is reference counted, and the timer objects own one reference and act as its
 * sink. Their destructors clear the sink, kill all timers and then release the table.
 */
#include "xplatform/common/mivotimer.h"

#include <assert.h>
#include <stdlib.h>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivothread.h"

namespace {

const char kModule[] = "Timer";

#define TIMER_REPORT(level, ...) \
  mivolog_report((level), kModule, __LINE__, __VA_ARGS__)

}  // namespace

// ---- CMIVORealTimer ----

CMIVORealTimer::CMIVORealTimer(bool locked) : lock_(nullptr) {
  if (locked) {
    lock_ = static_cast<mivolock_t*>(malloc(sizeof(mivolock_t)));
    // Going on with a null lock_ would turn a locked table into an unlocked one.
    if (lock_ == nullptr) abort();
    mivolock_init(lock_);
  }
}

CMIVORealTimer::~CMIVORealTimer() {
  sink_.store(nullptr);
  if (lock_) mivolock_free(lock_);
  // Entries left here still hold their task references.
  for (mivo::map<u32, Entry>::position e = timers_.begin();
       e != timers_.end(); e = timers_.next(e)) {
    e->value.task->Release();
  }
}

void CMIVORealTimer::Lock() {
  if (lock_) mivolock_lock(lock_);
}

void CMIVORealTimer::Unlock() {
  if (lock_) mivolock_unlock(lock_);
}

// Checks only in builds with assertions; the cast to void keeps the parameter used in the others.
// A locked table or a task that has not started passes from any thread.
void CMIVORealTimer::CheckOwningThread(CMIVOTaskBase* task) const {
  // An unlocked table belongs to its task's thread while that thread runs.
  assert(lock_ != nullptr || !task->IsStarted() ||
         task->GetThreadId() == mivothread_self());
  (void)task;
}

void CMIVORealTimer::SetTimer(CMIVOTaskBase* task, unsigned interval_ms,
                              unsigned id, bool once) {
  if (task == nullptr) return;
  // Tested before the table is touched, because without a lock only the thread rule protects it.
  if (lock_ == nullptr && mivothread_self() != task->GetThreadId()) {
    TIMER_REPORT(MIVOLOG_ERROR,
                 "SetTimer fail, in other thread curthread[%u] != [%u]",
                 mivothread_self(), task->GetThreadId());
    return;
  }
  Lock();
  mivo::map<u32, Entry>::position old = timers_.find(id);
  if (old != timers_.end()) {
    // Cancelled while the entry still holds its task reference, which EraseEntry then gives up.
    CMIVOTaskBase::CancelTask(old->value.task, old->value.call_id);
    EraseEntry(id);
  }
  AddRef();  // for the duration of the operation
  // Counted per table, not per id. If timer 5 is set twice as generations 1 and 2, a late call
  // with 1 no longer matches the entry.
  const u32 generation = ++next_generation_;
  CMIVORealTimerArg* argument = new CMIVORealTimerArg(id, generation);
  {
    tagCallTask call(GetProxy(), this, &CMIVORealTimer::OnTimerTask, argument,
                     nullptr);
    Entry entry;
    // Pushed with the lock held: in a locked table, a call due at once waits in Fire until its
    // entry is inserted.
    entry.call_id =
        CMIVOTaskBase::PushDelayTask(task, call, interval_ms, once ? 0 : 1);
    entry.task = task;
    entry.generation = generation;
    entry.once = once;
    task->AddRef();
    timers_.insert(id, entry);
  }
  Unlock();
  // Both references are dropped after Unlock, and the table's own comes last because it may
  // destroy this object along with its lock.
  argument->Release();
  Release();
}

void CMIVORealTimer::KillTimer(unsigned id) {
  Lock();
  if (id == MIVOTIMER_ALL) {
    // The first pass only cancels and leaves the table unchanged, so its positions stay valid; the
    // entries are then erased from the front.
    for (mivo::map<u32, Entry>::position e = timers_.begin();
         e != timers_.end(); e = timers_.next(e)) {
      CheckOwningThread(e->value.task);
      CMIVOTaskBase::CancelTask(e->value.task, e->value.call_id);
    }
    while (!timers_.empty()) EraseEntry(timers_.begin()->key);
  } else {
    mivo::map<u32, Entry>::position e = timers_.find(id);
    if (e != timers_.end()) {
      CheckOwningThread(e->value.task);
      CMIVOTaskBase::CancelTask(e->value.task, e->value.call_id);
      EraseEntry(id);
    }
  }
  Unlock();
}

// The id must be in the table, as the lookup is not checked, and a locked table must be locked.
// The task pointer is read first because the erase ends the entry.
void CMIVORealTimer::EraseEntry(unsigned id) {
  mivo::map<u32, Entry>::position e = timers_.find(id);
  CMIVOTaskBase* task = e->value.task;
  timers_.erase(id);
  task->Release();
}

void CMIVORealTimer::SetSink(CMIVOTimerBase* sink) { sink_.store(sink); }

// False for a one-shot timer already inside its own OnTimer, since Fire erases the entry first.
bool CMIVORealTimer::HasTimer(unsigned id) {
  Lock();
  const bool armed = timers_.contains(id);
  Unlock();
  return armed;
}

int CMIVORealTimer::OnTimerTask(void* object, CRefCount* argument) {
  CMIVORealTimer* timer = static_cast<CMIVORealTimer*>(object);
  const CMIVORealTimerArg* timer_argument =
      static_cast<CMIVORealTimerArg*>(argument);
  return timer->Fire(timer_argument->id(), timer_argument->generation());
}

int CMIVORealTimer::Fire(u32 id, u32 generation) {
  Lock();
  mivo::map<u32, Entry>::position e = timers_.find(id);
  // A call of a killed or since restarted setting finds no entry of its own.
  if (e == timers_.end() || e->value.generation != generation) {
    TIMER_REPORT(MIVOLOG_NOTICE, "Timer not Exist [%u]", id);
    Unlock();
    return 1;
  }
  // Erased before OnTimer runs, so a handler may set the same id again without losing the new
  // entry.
  if (e->value.once) EraseEntry(id);
  Unlock();
  // Loaded once, so the test and the call use the same pointer. With the lock released, OnTimer
  // can call SetTimer or KillTimer, which take it themselves.
  CMIVOTimerBase* sink = sink_.load();
  if (sink) sink->OnTimer(id);
  return 0;
}

// ---- CMIVOTimer ----

CMIVOTimer::CMIVOTimer(bool locked, CMIVOTaskBase* task)
    : real_(new CMIVORealTimer(locked)), task_(task) {
  if (task) task->AddRef();
  real_->SetSink(this);
}

CMIVOTimer::~CMIVOTimer() {
  real_->SetSink(nullptr);
  // Goes straight to the table, so it does not depend on a bound task.
  real_->KillTimer(MIVOTIMER_ALL);
  real_->Release();
  CMIVOTaskBase* task = task_.exchange(nullptr);
  if (task) task->Release();
}

void CMIVOTimer::SetTimer(unsigned interval_ms, unsigned id, bool once) {
  CMIVOTaskBase* task = task_.load();
  if (task == nullptr) {
    CMIVOTaskBase* current = CMIVOTaskBase::GetCurrentTask();
    if (current == nullptr) {
      TIMER_REPORT(MIVOLOG_ERROR, "SetTimer Fail, Task = NULL");
      return;
    }
    // The reference is taken before the pointer is published, because another thread may exchange
    // and release it from then on.
    current->AddRef();
    // A locked timer may be armed from two threads at once: the first
    // binding wins.
    if (task_.compare_exchange_strong(task, current)) {
      task = current;
    } else {
      current->Release();
    }
  }
  real_->SetTimer(task, interval_ms, id, once);
}

void CMIVOTimer::KillTimer(unsigned id) {
  if (task_.load() != nullptr) real_->KillTimer(id);
}

void CMIVOTimer::SetTask(CMIVOTaskBase* task) {
  // Binding the same task again leaves its timers running.
  if (task == task_.load()) return;
  if (task_.load() != nullptr) real_->KillTimer(MIVOTIMER_ALL);
  if (task) task->AddRef();
  CMIVOTaskBase* old = task_.exchange(task);
  if (old) old->Release();
}

// ---- CMIVOTimer_MultiThread ----

CMIVOTimer_MultiThread::CMIVOTimer_MultiThread()
    : real_(new CMIVORealTimer(true)) {
  real_->SetSink(this);
}

CMIVOTimer_MultiThread::~CMIVOTimer_MultiThread() {
  real_->SetSink(nullptr);
  real_->KillTimer(MIVOTIMER_ALL);
  real_->Release();
}

// No task is bound here; each entry holds its own. Ids are shared across tasks, so setting id 6 on
// a second task replaces timer 6 of the first.
void CMIVOTimer_MultiThread::SetTimer(CMIVOTaskBase* task,
                                      unsigned interval_ms, unsigned id,
                                      bool once) {
  real_->SetTimer(task, interval_ms, id, once);
}

void CMIVOTimer_MultiThread::KillTimer(unsigned id) { real_->KillTimer(id); }
