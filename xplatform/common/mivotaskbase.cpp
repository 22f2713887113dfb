#include <errno.h>

#include <chrono>
#include <utility>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotaskqueues.h"
#include "xplatform/common/mivotime.h"

namespace {

const char kModule[] = "task";

#define TASK_REPORT(level, ...) \
  mivolog_report((level), kModule, __LINE__, __VA_ARGS__)

u64 WallMs() { return static_cast<u64>(mivo_now_ms()); }

// What the running thread body knows about its task. It lives on the
// thread's stack, so it outlives a task destroyed on its own thread.
struct RunState {
  bool destroyed = false;
  void (*cleanup)(void*) = nullptr;
  void* cleanup_argument = nullptr;
};

thread_local RunState* t_run_state = nullptr;

// Installs the run state for the thread body and, when the task was
// destroyed on this thread, runs its deferred clean-up on the way out.
class RunStateScope {
 public:
  RunStateScope() { t_run_state = &state_; }
  ~RunStateScope() {
    t_run_state = nullptr;
    if (state_.cleanup) state_.cleanup(state_.cleanup_argument);
  }
  RunStateScope(const RunStateScope&) = delete;
  RunStateScope& operator=(const RunStateScope&) = delete;

  bool destroyed() const { return state_.destroyed; }

 private:
  RunState state_;
};

// A pause for spin loops: lets the other hyper-thread run and saves power.
void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Rounds of CpuRelax (a few microseconds in all) that the thread looks for a
// new post before it sleeps after a pass that ran a call; a longer linger
// set by SetLinger goes on after them.
const int kLingerSpins = 200;
// Rounds between two looks at the clock during a longer linger: a clock
// read costs about as much as a few rounds.
const int kLingerClockSpins = 32;

// Letting a stream of posts gather (LetStreamGather). A thread that takes
// each post as it comes chases the poster: it claims one or two calls at a
// time, and every claim and every call pulls the queue's cache lines (lock,
// counts, ring, slot, owner) to its core just before the poster writes them
// again, which made a post cost several times what it costs alone. Calls
// claimed in batches leave the poster writing to lines the thread does not
// touch meanwhile.
//
// Rounds of CpuRelax between two looks at the count: each look moves the
// line that every post writes.
const int kGatherPollSpins = 4;
// A stream: the next post comes within this of the previous one. The thread
// looks once for a second post before it claims, and waits this long only
// after the last post that ended a linger did open a stream: a caller who
// waits for each answer before it posts again costs one look per call.
const std::chrono::nanoseconds kStreamGap(400);
// A gather ends at the latest after this long or with this many calls
// waiting: a slow stream must not hold back its first call.
const std::chrono::microseconds kGatherLongest(10);
const size_t kGatherMost = 256;

// Longest single wait for a delayed call that is due far ahead; the thread
// simply waits again when it wakes before the call is due.
const int kLongestWaitMs = 24 * 60 * 60 * 1000;

// Holds the queue lock for its scope. The lock is held for a few dozen
// nanoseconds at a time, so a poster and the task thread that meet at it
// spin briefly before they sleep: a sleep and its wake-up cost two system
// calls, far longer than the wait, and under a stream of posts they would
// follow each other on every call.
class QueueLockGuard {
 public:
  explicit QueueLockGuard(mivolock_t* lock) : lock_(lock) {
    for (int i = 0; i < kSpins; ++i) {
      if (mivolock_trylock(lock_) == 0) return;
      CpuRelax();
    }
    mivolock_lock(lock_);
  }
  ~QueueLockGuard() { mivolock_unlock(lock_); }
  QueueLockGuard(const QueueLockGuard&) = delete;
  QueueLockGuard& operator=(const QueueLockGuard&) = delete;

 private:
  static const int kSpins = 64;

  mivolock_t* lock_;
};

}  // namespace

CMIVOTaskBase::CMIVOTaskBase(const char* name, int idle_ms, int priority)
    : priority_(priority),
      idle_ms_(idle_ms),
      queues_(new tagTaskQueues(name)) {
  mivolock_init(&lock_);
  mivolock_init(&control_lock_);
  if (name != nullptr) {
    TASK_REPORT(MIVOLOG_NOTICE, "create a Task[%s]", name);
  } else {
    TASK_REPORT(MIVOLOG_NOTICE, "create a Task[unname]");
  }
}

CMIVOTaskBase::~CMIVOTaskBase() {
  if (IsCurrentThread()) {
    // The thread body is below us on this very stack: it must not wait for
    // itself, and it must not touch this object once the current call
    // returns.
    if (t_run_state) t_run_state->destroyed = true;
    stop_requested_.store(true);
    mivothread_setspecific_any(MIVOTHREAD_KEY_TASK, nullptr);
    mivothread_t thread = thread_.exchange(nullptr);
    if (thread) mivothread_detach(thread);
  } else {
    JoinThread();
  }
  if (queues_->has_name) {
    TASK_REPORT(MIVOLOG_NOTICE, "delete a Task[%s][%d]", queues_->name.c_str(),
                static_cast<int>(thread_id_.load()));
  } else {
    TASK_REPORT(MIVOLOG_NOTICE, "delete a Task[unname][%d]",
                static_cast<int>(thread_id_.load()));
  }
  delete queues_;  // releases every call still queued
  mivolock_destroy(&control_lock_);
  mivolock_destroy(&lock_);
}

// ---- Thread lifecycle ----

int CMIVOTaskBase::ThreadEntry(void* task) {
  static_cast<CMIVOTaskBase*>(task)->Runloop();
  return 0;
}

bool CMIVOTaskBase::Start() {
  if (IsCurrentThread()) {
    TASK_REPORT(MIVOLOG_WARN, "thread[%d] aready started!",
                static_cast<int>(mivothread_self()));
    return false;
  }
  mivolock_guard guard(&control_lock_);
  if (thread_.load() != nullptr) {
    TASK_REPORT(MIVOLOG_WARN, "thread[%d] aready started!",
                static_cast<int>(mivothread_self()));
    return false;
  }
  stop_requested_.store(false);
  mivoevent_reset(attached_.handle());
  mivothread_t thread = mivothread_create(&ThreadEntry, this, priority_);
  if (thread == nullptr) return false;
  thread_.store(thread);
  mivoevent_signal(attached_.handle());
  return true;
}

bool CMIVOTaskBase::IsStarted() const {
  return thread_.load() != nullptr && !stop_requested_.load();
}

bool CMIVOTaskBase::Stop() {
  if (IsCurrentThread()) {
    // Never joins: the thread ends after the current pass, and its record
    // stays attached until another thread stops or destroys the task.
    RequestStopAndWake();
    return true;
  }
  mivolock_guard guard(&control_lock_);
  mivothread_t thread = thread_.load();
  if (thread == nullptr) {
    TASK_REPORT(MIVOLOG_WARN, "thread[%d] has not started yet!",
                static_cast<int>(mivothread_self()));
    return false;
  }
  RequestStopAndWake();
  mivothread_terminate(thread);
  thread_.store(nullptr);
  return true;
}

void CMIVOTaskBase::JoinThread() {
  if (IsCurrentThread()) return;
  mivolock_guard guard(&control_lock_);
  mivothread_t thread = thread_.load();
  if (thread == nullptr) return;
  RequestStopAndWake();
  mivothread_terminate(thread);
  thread_.store(nullptr);
}

void CMIVOTaskBase::RequestStopAndWake() {
  stop_requested_.store(true);
  WakeThread();
}

bool CMIVOTaskBase::IsCurrentThread() const {
  return GetCurrentTask() == this;
}

bool CMIVOTaskBase::DestroyedOnThisThread() {
  return t_run_state != nullptr && t_run_state->destroyed;
}

void CMIVOTaskBase::DeferCleanup(void (*cleanup)(void*), void* argument) {
  if (t_run_state == nullptr) {
    cleanup(argument);
    return;
  }
  t_run_state->cleanup = cleanup;
  t_run_state->cleanup_argument = argument;
}

void CMIVOTaskBase::Runloop() {
  TASK_REPORT(MIVOLOG_NOTICE, "enter Runloop");
  mivoevent_wait(attached_.handle());

  RunStateScope run_state;
  const u32 self = mivothread_self();
  const int stored = mivothread_setspecific_any(MIVOTHREAD_KEY_TASK, this);
  if (stored == ENOMEM) {
    mivolog_report(MIVOLOG_ERROR, "thread", __LINE__, "out of memory!");
  }
  bool ready = stored == 0;
  if (ready && !queues_->name.empty()) {
    ready = mivothread_setname(queues_->name.c_str()) == 0;
  }
  if (!ready) {
    TASK_REPORT(MIVOLOG_ERROR, "thread[%d] stop exceptly!",
                static_cast<int>(self));
    return;
  }

  thread_id_.store(self);
  // One processor only: a linger would keep the poster from running. An
  // unknown count (0) lingers.
  may_linger_ = mivothread_processors() != 1;
  OnStart();
  if (run_state.destroyed()) return;

  bool busy = false;  // the previous pass took a call
  for (;;) {
    if (IsIdle()) {
      OnIdle();
      if (run_state.destroyed()) return;
    }
    if (stop_requested_.load() && ImmediateEmpty()) break;
    const bool took = ProcessOne();
    if (run_state.destroyed()) return;
    if (took) {
      busy = true;
      continue;
    }
    // Under a stream of posts the thread often runs out of calls just before
    // the next one arrives; sleeping then costs a wake-up per call. After a
    // busy pass it therefore watches the queue for a few microseconds first.
    if (busy) {
      busy = false;
      if (may_linger_ && PostArrivesSoon()) continue;
    }

    // Announce the wait before the last look at the queues, so that a post
    // that comes after that look finds the flag and wakes us.
    int wait_ms = 0;
    sleeping_.store(true);
    if (!HasWorkNow(&wait_ms)) WaitForWork(wait_ms);
    sleeping_.store(false);
  }

  const char* thread_name = mivothread_getname();
  TASK_REPORT(MIVOLOG_NOTICE, "thread %s will stop",
              thread_name ? thread_name : "");
  OnStop();
}

// Component runtime set-up has no counterpart here: the hooks keep only
// their reports.
void CMIVOTaskBase::OnStart() {}

void CMIVOTaskBase::OnStop() {
  const char* thread_name = mivothread_getname();
  TASK_REPORT(MIVOLOG_NOTICE, "thread %s stop", thread_name ? thread_name : "");
}

void CMIVOTaskBase::OnIdle() { idle_hook_empty_ = true; }

void CMIVOTaskBase::WakeThread() { wake_.Signal(); }

void CMIVOTaskBase::WaitForWork(int ms) { wake_.Wait(ms); }

bool CMIVOTaskBase::WaitWatchesAllWork() const { return true; }

void CMIVOTaskBase::WakeIfSleeping() {
  if (sleeping_.load()) WakeThread();
}

bool CMIVOTaskBase::HasWorkNow(int* wait_ms) {
  if (stop_requested_.load()) return true;
  const bool watches_all_work = WaitWatchesAllWork();
  const u64 now = mivo_tick64();
  mivolock_guard guard(&lock_);
  if (!queues_->ImmediateEmpty() || !queues_->cancels.empty()) return true;
  u64 due_in = 0;
  const bool has_delayed = queues_->NextDueIn(now, &due_in);
  if (has_delayed && due_in == 0) return true;
  // A pass that finds nothing to run only calls OnIdle, and only while both
  // queues are empty. The thread wakes every idle interval for those passes
  // when its OnIdle does work; otherwise waking would only burn CPU, so it
  // waits for the delayed head, or without a limit, unless its wait cannot
  // watch all its work.
  const bool idle_passes_matter = !has_delayed && !idle_hook_empty_;
  if (!watches_all_work || idle_passes_matter) {
    *wait_ms = has_delayed && due_in < static_cast<u64>(idle_ms_)
                   ? static_cast<int>(due_in)
                   : idle_ms_;
  } else if (has_delayed) {
    *wait_ms = due_in < static_cast<u64>(kLongestWaitMs)
                   ? static_cast<int>(due_in)
                   : kLongestWaitMs;
  } else {
    *wait_ms = -1;
  }
  return false;
}

bool CMIVOTaskBase::ImmediateEmpty() { return queues_->ImmediateEmpty(); }

bool CMIVOTaskBase::PostArrivesSoon() {
  using Clock = std::chrono::steady_clock;
  const int linger_us = linger_us_.load(std::memory_order_relaxed);
  const Clock::time_point until =
      linger_us > 0 ? Clock::now() + std::chrono::microseconds(linger_us)
                    : Clock::time_point();
  int spins = 0;
  for (;;) {
    if (queues_->CancelsPending() ||
        stop_requested_.load(std::memory_order_relaxed)) {
      return true;
    }
    if (!queues_->ImmediateEmpty()) {
      LetStreamGather();
      return true;
    }
    if (++spins >= kLingerSpins) {
      if (linger_us <= 0 || Clock::now() >= until) return false;
      spins -= kLingerClockSpins;
    }
    CpuRelax();
  }
}

void CMIVOTaskBase::LetStreamGather() {
  const size_t first = queues_->UnclaimedCount();
  // One look decides, unless the last post that ended a linger opened a
  // stream: then the thread waits up to a full gap for the next post. The
  // look reads no clock, as it is on the path of every answered request.
  if (!stream_seen_) {
    for (int i = 0; i < kGatherPollSpins; ++i) CpuRelax();
    if (queues_->UnclaimedCount() == first) return;
  }
  using Clock = std::chrono::steady_clock;
  size_t seen = queues_->UnclaimedCount();
  const Clock::time_point start = Clock::now();
  const Clock::time_point latest = start + kGatherLongest;
  Clock::time_point quiet_until = start + kStreamGap;
  while (seen < kGatherMost) {
    for (int i = 0; i < kGatherPollSpins; ++i) CpuRelax();
    if (queues_->CancelsPending() ||
        stop_requested_.load(std::memory_order_relaxed)) {
      break;
    }
    const size_t count = queues_->UnclaimedCount();
    const Clock::time_point now = Clock::now();
    if (now >= latest) break;
    if (count != seen) {
      seen = count;
      quiet_until = now + kStreamGap;
    } else if (now >= quiet_until) {
      break;
    }
  }
  stream_seen_ = seen != first;
}

void CMIVOTaskBase::SetLinger(int microseconds) {
  linger_us_.store(microseconds > 0 ? microseconds : 0,
                   std::memory_order_relaxed);
}

// ---- Queueing ----

u32 CMIVOTaskBase::Enqueue(tagCallTask&& call, bool delayed, u64 delay_ms,
                           int repeat) {
  TaskNode node;
  node.call = std::move(call);  // from now on the queue's references
  if (delayed) {
    node.due = mivo_tick64() + delay_ms;
    node.interval = delay_ms;
    node.repeat = repeat;
  }
  // The queued-at time is read by a monitor only, and the wall clock costs
  // as much as the rest of a post: it is read only while a monitor is set.
  if (queues_->monitor.load(std::memory_order_relaxed)) {
    node.queued_at = WallMs();
  }
  u32 id = 0;
  {
    QueueLockGuard guard(&lock_);
    id = queues_->TakeId();
    if (id == 0) {
      TASK_REPORT(MIVOLOG_ERROR, "not enough space to place more task!");
      return 0;
    }
    node.id = id;
    const mivotask_monitor_cb monitor = queues_->monitor.load();
    // A monitor set since the look above still sees a time.
    if (monitor && node.queued_at == 0) node.queued_at = WallMs();
    const u64 queued_at = node.queued_at;
    queues_->Insert(&node, delayed);
    mivotask_notify_monitor(
        this, monitor, id,
        delayed ? MIVOTASK_KIND_DELAYED : MIVOTASK_KIND_IMMEDIATE,
        MIVOTASK_EVENT_QUEUED, queued_at, 0, 0);
  }
  WakeIfSleeping();
  return id;
}

u32 CMIVOTaskBase::PushTask(CMIVOTaskBase* task, const tagCallTask& call) {
  return PushTask(task, tagCallTask(call));  // the queue's own references
}

u32 CMIVOTaskBase::PushTask(CMIVOTaskBase* task, tagCallTask&& call) {
  if (task == nullptr || call.owner == nullptr || call.function == nullptr) {
    TASK_REPORT(MIVOLOG_ERROR, "push task illegal argument!");
    tagCallTask refused(std::move(call));
    return 0;
  }
  return task->Enqueue(std::move(call), false, 0, 0);
}

u32 CMIVOTaskBase::PushDelayTask(CMIVOTaskBase* task, const tagCallTask& call,
                                 u64 delay_ms, int repeat) {
  return PushDelayTask(task, tagCallTask(call), delay_ms, repeat);
}

u32 CMIVOTaskBase::PushDelayTask(CMIVOTaskBase* task, tagCallTask&& call,
                                 u64 delay_ms, int repeat) {
  if (task == nullptr || call.owner == nullptr || call.function == nullptr) {
    TASK_REPORT(MIVOLOG_ERROR, "push delay illegal argument!");
    tagCallTask refused(std::move(call));
    return 0;
  }
  return task->Enqueue(std::move(call), true, delay_ms, repeat);
}

bool CMIVOTaskBase::CancelTask(CMIVOTaskBase* task, u32 id) {
  if (task == nullptr || id == 0) {
    TASK_REPORT(MIVOLOG_ERROR, "cancel task illegal argument!");
    return false;
  }
  {
    mivolock_guard guard(&task->lock_);
    task->queues_->AddCancel(id);
  }
  task->WakeIfSleeping();
  return true;
}

u32 CMIVOTaskBase::PushCurrentTask(const tagCallTask& call) {
  return PushTask(GetCurrentTask(), call);
}

u32 CMIVOTaskBase::PushCurrentDelayTask(const tagCallTask& call, u64 delay_ms,
                                        int repeat) {
  return PushDelayTask(GetCurrentTask(), call, delay_ms, repeat);
}

bool CMIVOTaskBase::CancelCurrentTask(u32 id) {
  return CancelTask(GetCurrentTask(), id);
}

CMIVOTaskBase* CMIVOTaskBase::GetCurrentTask() {
  return static_cast<CMIVOTaskBase*>(
      mivothread_getspecific(MIVOTHREAD_KEY_TASK));
}

// ---- One pass ----

namespace {

// Runs one taken call between its monitor events; returns the function's
// result, or `skipped_result` when the owner is no longer valid. Leaves at
// once (returning through `destroyed`) when the call destroyed the task.
int RunCall(CMIVOTaskBase* task, mivotask_monitor_cb monitor,
            const TaskNode& node, u32 kind, int skipped_result,
            bool* destroyed) {
  // The clock is read only for a monitor, the one reader of these times.
  const u64 started_at = monitor ? WallMs() : 0;
  mivotask_notify_monitor(task, monitor, node.id, kind, MIVOTASK_EVENT_STARTED,
                          node.queued_at, started_at, 0);
  int result = skipped_result;
  if (node.call.owner->IsValid()) {
    result = node.call.function(node.call.object, node.call.argument);
    if (node.call.result) *node.call.result = result;
  }
  *destroyed = t_run_state != nullptr && t_run_state->destroyed;
  if (*destroyed) return result;
  if (monitor) {
    mivotask_notify_monitor(task, monitor, node.id, kind,
                            MIVOTASK_EVENT_FINISHED, node.queued_at,
                            started_at, WallMs());
  }
  return result;
}

}  // namespace

bool CMIVOTaskBase::ProcessOne() {
  // The flags and the counts read below without the lock were stored under
  // it by every post and cancel that came before this pass, so none of
  // those is missed. Only a delayed call queued before the pass can be due
  // at its start: the clock is read only when there is one.
  const bool delayed_queued = !queues_->DelayedEmpty();
  const u64 now = delayed_queued ? mivo_tick64() : 0;
  TaskNode immediate;
  bool took_immediate = false;
  {
    mivo::list<tagCallTask> cancelled;
    if (queues_->CancelsPending()) {
      QueueLockGuard guard(&lock_);
      queues_->ApplyCancels(&cancelled);
    }
    if (!cancelled.empty()) queues_->ReleaseKeptOwners();
    // The thread claims every waiting immediate call at once, so that it
    // takes the lock once per batch rather than once per call.
    took_immediate = queues_->TakeClaimed(&immediate);
    if (!took_immediate && !queues_->UnclaimedEmpty()) {
      QueueLockGuard guard(&lock_);
      queues_->ClaimImmediate();
      took_immediate = queues_->TakeClaimed(&immediate);
    }
    // `cancelled` releases its calls here, outside the lock.
  }

  bool destroyed = false;
  if (took_immediate) {
    RunCall(this, queues_->monitor.load(), immediate, MIVOTASK_KIND_IMMEDIATE,
            0, &destroyed);
    if (destroyed) return true;
  }

  const bool took_delayed = delayed_queued && RunDueDelayed(now, &destroyed);
  if (destroyed) return true;
  if (took_immediate) queues_->KeepOrReleaseOwner(&immediate.call);
  return took_immediate || took_delayed;
}

bool CMIVOTaskBase::RunDueDelayed(u64 now, bool* destroyed) {
  TaskNode delayed;
  {
    QueueLockGuard guard(&lock_);
    if (!queues_->TakeDueDelayed(now, &delayed)) return false;
  }

  const int result =
      RunCall(this, queues_->monitor.load(), delayed, MIVOTASK_KIND_DELAYED,
              MIVOTASK_RESULT_INVALID, destroyed);
  if (*destroyed || delayed.repeat != 1) return true;

  if (result == MIVOTASK_RESULT_INVALID) {
    TASK_REPORT(MIVOLOG_ERROR,
                "object is not valid anymore for task[%d], just remove it! "
                "please call CancelTask when object destroyed....",
                static_cast<int>(delayed.id));
    mivolock_guard guard(&lock_);
    queues_->ForgetDelayedId(delayed.id);
    return true;
  }
  delayed.due = mivo_tick64() + delayed.interval;
  delayed.queued_at = queues_->monitor.load() ? WallMs() : 0;
  mivolock_guard guard(&lock_);
  queues_->Insert(&delayed, true);
  return true;
}

// ---- Queries ----

const char* CMIVOTaskBase::GetName() const {
  return queues_->has_name ? queues_->name.c_str() : nullptr;
}

u32 CMIVOTaskBase::GetThreadId() const { return thread_id_.load(); }

bool CMIVOTaskBase::IsIdle() const {
  if (stop_requested_.load()) return false;
  return queues_->ImmediateEmpty() && queues_->DelayedEmpty();
}

void CMIVOTaskBase::SetMonitor(mivotask_monitor_cb monitor) {
  queues_->monitor.store(monitor);
}

// ---- CMIVOTaskWin ----

CMIVOTaskWin* CMIVOTaskWin::Create(const char* name, int idle_ms) {
  return new CMIVOTaskWin(name, idle_ms);
}

CMIVOTaskWin::CMIVOTaskWin(const char* name, int idle_ms)
    : CMIVOTaskBase(name, idle_ms, MIVOTHREAD_PRIORITY_NORMAL) {}

CMIVOTaskWin::~CMIVOTaskWin() { JoinThread(); }

void CMIVOTaskWin::OnStart() {}

void CMIVOTaskWin::OnStop() {}
