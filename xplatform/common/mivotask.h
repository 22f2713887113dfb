// Task threads: named OS threads that run calls posted to them.
//
// Immediate calls run in arrival order; delayed calls run by due time (equal
// due times in arrival order) and may repeat. Every call carries an owner
// guard whose IsValid() is asked right before the call: a call whose owner is
// no longer valid is skipped (a repeating one is dropped with a report).
// Calls can be cancelled by the id their push returned.
//
// One pass of the thread (ProcessOne) first applies the pending cancels, then
// runs at most one immediate call and at most one due delayed call. Between
// empty passes the thread waits for the idle interval; a post, a cancel or
// Stop ends that wait early. After a pass that ran a call the thread first
// watches its queue for a short while (the linger, see SetLinger): a post
// that comes then is taken without the system calls of a sleep and its
// wake-up (not when the thread may run on one processor only, where the
// poster could not run meanwhile). When more posts follow that one at once,
// the thread lets them gather for a moment before it claims them, so that a
// stream of posts is claimed in batches rather than call by call. Only
// passes with both queues empty call OnIdle, so the thread wakes every idle
// interval only for those, and only when its class overrides OnIdle:
// otherwise it waits until the next delayed call is due, or until a post, a
// cancel or Stop.
//
// Guard rule: an object that posts calls guarding itself with a CScopeHolder
// must be destroyed on the task thread that runs those calls. A call that has
// already passed its IsValid() check then cannot race the owner's end.
//
// Lifetime: a task is reference counted. Destroying it from another thread
// stops it and waits for it to drain its immediate calls. Destroying it, or
// calling Stop, on its own thread never waits: the thread ends after the
// current pass. A class that derives from a task and overrides a hook must
// call JoinThread() in its own destructor, so that the thread has ended
// before the derived part goes away.
//
// Reports go to mivolog_report under the module word "task".
#ifndef MIVO_XPLATFORM_COMMON_MIVOTASK_H_
#define MIVO_XPLATFORM_COMMON_MIVOTASK_H_

#include <atomic>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivolock.h"
#include "xplatform/common/mivorefcount.h"
#include "xplatform/common/mivotaskwake.h"
#include "xplatform/common/mivothread.h"

class CMIVOTaskBase;
struct tagTaskQueues;

// The work of a call: function(object, argument). Its result is stored
// through the call's result slot when the call ran.
typedef int (*mivotask_call_fn)(void* object, CRefCount* argument);

// The call record a poster hands to a task thread. The record holds one
// reference on its owner and one on its argument: constructing or copying a
// record takes them, destroying it releases them. A default-made record is
// the empty call.
struct tagCallTask {
  tagCallTask() = default;
  // `owner` is required: it guards the call and must not be null.
  tagCallTask(CRefCount* owner, void* object, mivotask_call_fn function,
              CRefCount* argument, int* result);
  tagCallTask(const tagCallTask& other);
  tagCallTask(tagCallTask&& other) noexcept;
  tagCallTask& operator=(tagCallTask other) noexcept;
  ~tagCallTask();

  void swap(tagCallTask& other) noexcept;

  CRefCount* owner = nullptr;
  void* object = nullptr;
  mivotask_call_fn function = nullptr;
  CRefCount* argument = nullptr;
  int* result = nullptr;
};

// Kinds and events of the monitor.
enum {
  MIVOTASK_KIND_IMMEDIATE = 1,
  MIVOTASK_KIND_DELAYED = 2,
  MIVOTASK_EVENT_QUEUED = 1,
  MIVOTASK_EVENT_STARTED = 2,
  MIVOTASK_EVENT_FINISHED = 3,
};

// Result of a call function that means "my object is gone": a repeating call
// that returns it is dropped.
#define MIVOTASK_RESULT_INVALID 9

// What the monitor learns about one call. Times are wall-clock milliseconds
// since 1970; a time that does not apply yet is 0.
struct tagTaskMonitorInfo {
  u32 id;
  u32 kind;   // MIVOTASK_KIND_*
  u32 event;  // MIVOTASK_EVENT_*
  u64 queued_at;
  u64 started_at;
  u64 finished_at;
};

// Called under the task's lock for MIVOTASK_EVENT_QUEUED (on the posting
// thread) and outside it for the other events (on the task thread).
typedef void (*mivotask_monitor_cb)(CMIVOTaskBase* task,
                                    const tagTaskMonitorInfo* info);

// Calls callback(task, &info) when both are non-null.
void mivotask_notify_monitor(CMIVOTaskBase* task, mivotask_monitor_cb callback,
                             u32 id, u32 kind, u32 event, u64 queued_at,
                             u64 started_at, u64 finished_at);

class CMIVOTaskBase : public CRefCountSafe {
 public:
  // `name` may be null. `idle_ms` is the longest wait between empty passes;
  // `priority` is a mivothread priority code.
  CMIVOTaskBase(const char* name, int idle_ms, int priority);
  ~CMIVOTaskBase() override;

  CMIVOTaskBase(const CMIVOTaskBase&) = delete;
  CMIVOTaskBase& operator=(const CMIVOTaskBase&) = delete;

  // One pass on the task thread; true when a call was taken.
  virtual bool ProcessOne();
  // Hooks run on the task thread when it starts, when it stops, and before a
  // pass while both queues are empty. While idle, a thread whose class
  // overrides OnIdle wakes every idle interval to call it. The empty base
  // OnIdle marks the idle passes as doing nothing (so the thread may sleep
  // until there is work): an override must not call it.
  virtual void OnStart();
  virtual void OnStop();
  virtual void OnIdle();
  // The thread body; the thread entry calls it.
  virtual void Runloop();

  // Starts the thread. False when a thread is already attached or cannot be
  // created.
  bool Start();
  // A thread is attached and no stop has been requested.
  bool IsStarted() const;
  // Requests the stop. From another thread it then waits until the thread has
  // run every immediate call queued and ended; from the task thread itself it
  // returns at once. False when no thread is attached.
  bool Stop();

  // Queue a call; the id (never 0) or 0 when refused.
  static u32 PushTask(CMIVOTaskBase* task, const tagCallTask& call);
  // The same, but the queue takes over the record's references rather than
  // adding its own (the record is left empty, also when refused): a poster
  // that builds a record only to post it saves two reference-count changes
  // on shared objects per call.
  static u32 PushTask(CMIVOTaskBase* task, tagCallTask&& call);
  // Runs the call `delay_ms` after now; `repeat` 1 repeats it every
  // `delay_ms` until cancelled.
  static u32 PushDelayTask(CMIVOTaskBase* task, const tagCallTask& call,
                           u64 delay_ms, int repeat);
  static u32 PushDelayTask(CMIVOTaskBase* task, tagCallTask&& call,
                           u64 delay_ms, int repeat);
  // Cancels a queued call at the start of the thread's next pass. True unless
  // the arguments are illegal (also for an id that already left the queue).
  static bool CancelTask(CMIVOTaskBase* task, u32 id);

  // The same on the task of the calling thread.
  static u32 PushCurrentTask(const tagCallTask& call);
  static u32 PushCurrentDelayTask(const tagCallTask& call, u64 delay_ms,
                                  int repeat);
  static bool CancelCurrentTask(u32 id);

  // The task whose thread is the caller, or null.
  static CMIVOTaskBase* GetCurrentTask();

  // The name, null when none was given.
  const char* GetName() const;
  // OS id of the task thread; 0 before it first ran.
  u32 GetThreadId() const;
  // No stop requested and both queues empty.
  bool IsIdle() const;
  void SetMonitor(mivotask_monitor_cb monitor);
  // How long, at least, the thread watches its queue (spinning) after a
  // pass that ran a call before it goes to sleep; 0 (the default) is a few
  // microseconds. A thread that answers requests of callers who wait for
  // the answer and then ask again does well with about their round trip:
  // the next request then finds it awake. The spin ends on a post (after
  // one more look, or at most 10 us while a stream of posts gathers), a
  // cancel or Stop; an idle thread does not spin. Any thread; the next
  // linger uses it.
  void SetLinger(int microseconds);

 protected:
  // The calling thread runs this task.
  bool IsCurrentThread() const;
  // From another thread: requests the stop and waits for the thread to end
  // when one is attached (silently, unlike Stop). Nothing on the task thread.
  void JoinThread();
  // True on the task thread once this task has been destroyed there: code
  // that runs after a call or hook must then leave without touching `this`.
  static bool DestroyedOnThisThread();
  // Destruction on the task thread: `cleanup(argument)` runs on that thread
  // once the current pass has returned (for resources a pass may still use).
  static void DeferCleanup(void (*cleanup)(void*), void* argument);

  // Wakes the thread from WaitForWork. Called by posters after a change.
  virtual void WakeThread();
  // Waits up to `ms` for a wake-up (or, in derived tasks, other work); a
  // negative `ms` waits without a limit.
  virtual void WaitForWork(int ms);
  // Whether WaitForWork watches everything that can give this task work
  // besides its queues, so that an idle thread may wait without a limit.
  // True for the plain task; a derived task whose wait can miss some of its
  // work returns false and is woken every idle interval.
  virtual bool WaitWatchesAllWork() const;

 private:
  static int ThreadEntry(void* task);
  u32 Enqueue(tagCallTask&& call, bool delayed, u64 delay_ms, int repeat);
  // The delayed step of a pass: runs the delayed head when it is due at
  // `now` (and queues it again when it repeats); true when it ran.
  bool RunDueDelayed(u64 now, bool* destroyed);
  void RequestStopAndWake();
  void WakeIfSleeping();
  // Whether a pass would find something to do now; otherwise the wait that
  // ends at the idle interval or at the next due delayed call.
  bool HasWorkNow(int* wait_ms);
  bool ImmediateEmpty();
  // Watches the queue for the linger (spinning) for an immediate call or a
  // cancel; true when one arrived.
  bool PostArrivesSoon();
  // Called when a post ends the linger: while the poster keeps posting,
  // lets the batch grow for a short while before the thread claims it.
  void LetStreamGather();

  int priority_;
  int idle_ms_;
  std::atomic<u32> thread_id_{0};
  std::atomic<mivothread_t> thread_{nullptr};
  std::atomic<bool> stop_requested_{false};
  tagTaskQueues* queues_;
  // Guards the queue record. On a cache line of its own: every post and
  // every claim writes it, and the fields above are read on every pass.
  alignas(64) mutable mivolock_t lock_;
  // Serialises Start and Stop (and the one join) between other threads.
  mivolock_t control_lock_;
  // Set by Start once the thread record is stored; the thread waits for it.
  CMIVOEvent attached_{true, false};
  // Auto-reset wake-up of the idle wait.
  TaskWakeWord wake_;
  // The thread is between deciding to wait and waking up.
  std::atomic<bool> sleeping_{false};
  std::atomic<int> linger_us_{0};

  // Task thread only, on a cache line of their own: the thread writes them
  // between calls, and the line above holds the flag that every post reads.
  // The base OnIdle has run: idle passes do nothing.
  alignas(64) bool idle_hook_empty_ = false;
  // The last post that ended a linger was followed by more: the poster
  // streams.
  bool stream_seen_ = false;
  // The thread may run on more than one processor. With one, a linger
  // would only keep the poster it waits for from running.
  bool may_linger_ = true;
};

// A plain task thread with priority 1 whose hooks only set up and tear down
// the thread's component runtime, without the stop report.
class CMIVOTaskWin : public CMIVOTaskBase {
 public:
  static CMIVOTaskWin* Create(const char* name, int idle_ms);

  CMIVOTaskWin(const char* name, int idle_ms);
  ~CMIVOTaskWin() override;

  void OnStart() override;
  void OnStop() override;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTASK_H_
