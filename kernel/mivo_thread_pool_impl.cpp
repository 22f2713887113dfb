/*
 * Runs two pools of task threads on one base class: the base keeps the worker lists, times idle
 * workers and releases ended ones, while the derived classes pick a worker for a caller or a
 * posted function. A worker's own hooks drive its way out: the idle hook moves it from work to
 * idle and later to exit, and the stop hook posts AutoReleasePoolTask to the owner thread.
 * CThreadPoolImpl creates both pools on the first Init and copies a pool pointer out of its own
 * lock before using it. Steps that wait for a worker run with the pool lock free, because the
 * worker's hooks take that lock.
 */
#include "kernel/mivo_thread_pool_impl.h"

#include <stdio.h>

#include <algorithm>
#include <utility>

#include "kernel/mivo_thread_pool.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {
namespace {

const char kModule[] = "threadpool";

// A macro, so that __LINE__ is the line of the logging call.
#define POOL_LOG(level, ...) \
  mivolog_write(1, (level), kModule, __LINE__, __VA_ARGS__)

// Gives the %s of the log formats a valid string even for a null task or a null name.
const char* NameOf(CMIVOTaskBase* task) {
  const char* name = task ? task->GetName() : nullptr;
  return name ? name : "";
}

// Clamps before the cast: -1 becomes 0, where a bare cast would give 4294967295. As a maximum, 0
// means that no new worker is created.
u32 NonNegative(int value) { return value < 0 ? 0u : static_cast<u32>(value); }

}  // namespace

// ---- CThreadPoolBase ----

CThreadPoolBase::CThreadPoolBase(int kind, std::shared_ptr<BaseImpl> base)
    : base_(std::move(base)), kind_(kind) {}

// Both derived destructors have already emptied the lists, so for them this call finds nothing
// left to release. The reference that Init took on the owner is given back last.
CThreadPoolBase::~CThreadPoolBase() {
  ReleaseAllTasks();
  if (owner_ != nullptr) owner_->Release();
}

// Takes the workers out of the lists before releasing them, so a second call finds nothing and
// each worker is released once.
void CThreadPoolBase::ReleaseAllTasks() {
  TaskList all;
  {
    std::lock_guard<std::mutex> hold(lock_);
    all.swap(work_);
    all.insert(all.end(), idle_.begin(), idle_.end());
    all.insert(all.end(), exit_.begin(), exit_.end());
    idle_.clear();
    exit_.clear();
  }
  // Outside the lock: each worker ends its loop (its last hooks take the
  // lock) before its destruction returns.
  for (CPoolTaskBase* task : all) task->task()->Release();
}

void CThreadPoolBase::Init() {
  POOL_LOG(MIVOLOG_NOTICE, "[CThreadPoolBase::Init]");
  CMIVOTaskBase* owner = CMIVOTaskBase::GetCurrentTask();
  // Taken before the previous owner's reference is dropped, so a second Init on the same thread
  // never leaves the pool without a reference to it.
  if (owner != nullptr) owner->AddRef();
  CMIVOTaskBase* previous;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous = owner_;
    owner_ = owner;
  }
  // Done after the lock is free, since dropping a reference may destroy the task.
  if (previous != nullptr) previous->Release();
}

void CThreadPoolBase::UnInit() {
  POOL_LOG(MIVOLOG_NOTICE, "[CThreadPoolBase::UnInit]");
}

void CThreadPoolBase::SetMaxBaseTaskCount(int count) {
  POOL_LOG(MIVOLOG_NOTICE,
           "[CThreadPoolBase::SetMaxBaseTaskCount] max thread count = %d",
           count);
  std::lock_guard<std::mutex> hold(lock_);
  // The maximum is read only when a new worker is wanted. Lowering it from 15 to 3 while 5 workers
  // exist ends none of them.
  max_count_ = NonNegative(count);
}

void CThreadPoolBase::SetThreadAutoExit(int ms) {
  POOL_LOG(MIVOLOG_NOTICE,
           "[CThreadPoolBase::SetThreadAutoExit] auto exit ms = %d", ms);
  std::lock_guard<std::mutex> hold(lock_);
  // IdleTooLong reads this at each check, so a new time also applies to workers that are already
  // idle.
  auto_exit_ms_ = NonNegative(ms);
}

// Takes no pool lock: StartIfStopped runs with the lock held, and this hook may run meanwhile on
// the new thread.
void CThreadPoolBase::OnPoolTaskStart(CPoolTaskBase* task) {
  (void)task;
  POOL_LOG(MIVOLOG_NOTICE, "[CThreadPoolBase::OnPoolTaskStart]");
}

void CThreadPoolBase::OnPoolTaskStop(CPoolTaskBase* task) {
  POOL_LOG(MIVOLOG_NOTICE, "[CThreadPoolBase::OnPoolTaskStop]");
  // Expired while the pool itself is being destroyed: it releases the
  // worker on its own.
  std::weak_ptr<CThreadPoolBase> weak = weak_from_this();
  if (weak.expired()) return;
  CMIVOTaskBase* owner;
  {
    std::lock_guard<std::mutex> hold(lock_);
    owner = owner_;
    // The reference is taken under the lock, so an Init on another thread cannot release this
    // owner between the copy and the post below.
    if (owner != nullptr) owner->AddRef();
  }
  MIVO::BASE::CMivoQueueRunner* queue_runner = runner();
  if (queue_runner != nullptr) {
    // Without an owner the post is refused and the worker stays in the
    // exit list until the pool goes.
    queue_runner->Post(
        [weak, task] {
          // Locking the weak pointer keeps the pool alive for the whole call. If the pool is gone,
          // `task` is not touched, as it was destroyed with the pool.
          std::shared_ptr<CThreadPoolBase> pool = weak.lock();
          if (pool) pool->AutoReleasePoolTask(task);
        },
        owner);
  }
  if (owner != nullptr) owner->Release();
}

bool CThreadPoolBase::IdleTooLong(const CPoolTaskBase* task, u64 now) const {
  // The first test keeps the unsigned subtraction from wrapping when `now` is earlier than the
  // start. The limit itself is not yet too long: with 200 ms and a start at 1000, 1200 gives false
  // and 1201 gives true.
  return now >= task->idle_start && now - task->idle_start > auto_exit_ms_;
}

// Works in two steps over several callbacks: the first one that finds the worker free moves it to
// the idle list and stamps the time, and a later one past the auto-exit time moves it to the exit
// list and stops it. A worker therefore ends at an idle callback, not at the exact moment its time
// is up.
void CThreadPoolBase::OnPoolTaskIdle(CPoolTaskBase* task) {
  std::lock_guard<std::mutex> hold(lock_);
  // A handed-out thread may have nothing to do for a while and still belongs to its caller, so it
  // stays in the work list.
  if (kind_ == kExclusivePool && task->owned != 0) return;
  const u64 now = mivo_tick64();
  if (Contains(idle_, task)) {
    if (IdleTooLong(task, now)) {
      POOL_LOG(MIVOLOG_NOTICE,
               "[CThreadPoolBase::OnPoolTaskIdle] thread will auto exit");
      MoveTask(task, &idle_, &exit_);
      // On the worker's own thread: only requests the stop.
      task->Stop();
    } else if (task->idle_start == 0) {
      task->idle_start = now;
    }
    return;
  }
  // A worker already in the exit list gets here too; its stop has been requested and nothing more
  // is to be done.
  if (!Contains(work_, task)) return;
  if (kind_ == kExclusivePool) {
    MoveTask(task, &work_, &idle_);
    // The idle time counts from this callback, not from the DetachTaskBase call that gave the
    // thread back.
    task->idle_start = now;
  } else if (task->IsIdle()) {
    POOL_LOG(MIVOLOG_NOTICE,
             "[CThreadPoolBase::OnPoolTaskIdle] default pool task to idle "
             "list");
    MoveTask(task, &work_, &idle_);
    task->idle_start = now;
  } else {
    POOL_LOG(MIVOLOG_WARN,
             "[CThreadPoolBase::OnPoolTaskIdle] call idle but other thread "
             "push task do nothing");
  }
}

// Chooses and moves the workers under the lock, then stops them after it is released.
void CThreadPoolBase::OnCheckThreadIdle() {
  TaskList stopping;
  {
    std::lock_guard<std::mutex> hold(lock_);
    POOL_LOG(MIVOLOG_NOTICE,
             "[CThreadPoolBase::OnCheckThreadIdle] type = %d "
             "m_vcIdleTaskBase.Size= %d",
             kind_, static_cast<int>(idle_.size()));
    const u64 now = mivo_tick64();
    // A copy is walked because MoveTask erases from idle_, which would invalidate the loop's
    // iterators.
    const TaskList idle = idle_;
    for (CPoolTaskBase* task : idle) {
      if (!IdleTooLong(task, now)) continue;
      POOL_LOG(MIVOLOG_NOTICE,
               "[CThreadPoolBase::OnCheckThreadIdle] find task need exit");
      MoveTask(task, &idle_, &exit_);
      stopping.push_back(task);
    }
  }
  // From this thread Stop waits for the worker to end, and its last hooks
  // take the pool lock.
  for (CPoolTaskBase* task : stopping) task->Stop();
}

// Looks `task` up by address before reading through it, so a pointer that is no longer listed is
// only logged.
void CThreadPoolBase::AutoReleasePoolTask(CPoolTaskBase* task) {
  if (task == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    TaskList::iterator found = std::find(exit_.begin(), exit_.end(), task);
    if (found == exit_.end()) {
      POOL_LOG(MIVOLOG_ERROR, "[CThreadPoolBase::AutoReleasePoolTask] not find ");
      return;
    }
    // Once the worker is off the list, neither a second call nor ReleaseAllTasks can drop the same
    // reference again.
    exit_.erase(found);
    POOL_LOG(MIVOLOG_NOTICE,
             "[CThreadPoolBase::AutoReleasePoolTask] pTask = %p name = %s",
             static_cast<void*>(task->task()), NameOf(task->task()));
  }
  // The worker's loop has ended; destroying it joins its thread, which
  // needs no pool lock any more.
  task->task()->Release();
  POOL_LOG(MIVOLOG_NOTICE, "[CThreadPoolBase::AutoReleasePoolTask] release ok");
}

// Only clears the owner mark; the worker's next idle callback moves it to the idle list. Until
// then GetTaskBase can hand it out again straight from the work list. The name is read for the log
// before the search, so a non-null `task` must still be alive.
bool CThreadPoolBase::DetachTaskBase(CMIVOTaskBase* task) {
  if (task == nullptr) return false;
  POOL_LOG(MIVOLOG_NOTICE,
           "[CThreadPoolTaskMgr::DetachTaskBase] pTask = %p name = %s",
           static_cast<void*>(task), NameOf(task));
  std::lock_guard<std::mutex> hold(lock_);
  // Matched by object: a thread that has not run yet has no OS id to
  // tell it apart from another such thread.
  for (CPoolTaskBase* worker : work_) {
    if (worker->task() == task) {
      // Being in the work list decides the result, whatever `owned` held before.
      worker->owned = 0;
      return true;
    }
  }
  POOL_LOG(MIVOLOG_ERROR,
           "[CThreadPoolTaskMgr::DetachTaskBase] pTask = %p name = %s",
           static_cast<void*>(task), NameOf(task));
  return false;
}

size_t CThreadPoolBase::WorkCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return work_.size();
}

size_t CThreadPoolBase::IdleCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return idle_.size();
}

size_t CThreadPoolBase::ExitCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return exit_.size();
}

CPoolTaskBase* CThreadPoolBase::NewTask(int type) {
  // The longest name needs 16 bytes: "base_", ten digits of a u32 and the terminating null.
  char name[32];
  if (type == kPoolTaskNormal) {
    // Both types draw on one counter that only grows, so a number is not reused when its worker
    // ends.
    snprintf(name, sizeof(name), "base_%u", ++name_counter_);
    return new CThreadPoolTaskBase(name, this);
  }
  if (type == kPoolTaskIO) {
    snprintf(name, sizeof(name), "io_%u", ++name_counter_);
    return new CThreadPoolIOTask(name, this);
  }
  return nullptr;
}

void CThreadPoolBase::MoveTask(CPoolTaskBase* task, TaskList* from,
                               TaskList* to) {
  TaskList::iterator found = std::find(from->begin(), from->end(), task);
  // The erase keeps the order of the rest, and new entries go to the back, so the front of the
  // idle list is the worker that has been idle longest.
  if (found != from->end()) from->erase(found);
  if (!Contains(*to, task)) to->push_back(task);
}

bool CThreadPoolBase::Contains(const TaskList& list,
                               const CPoolTaskBase* task) {
  return std::find(list.begin(), list.end(), task) != list.end();
}

// Callers put a new worker into the work list first and keep the lock, so its first idle callback
// finds it listed.
void CThreadPoolBase::StartIfStopped(CPoolTaskBase* task) {
  if (!task->task()->IsStarted()) task->task()->Start();
}

// ---- CThreadPool ----

CThreadPool::CThreadPool(std::shared_ptr<BaseImpl> base)
    : CThreadPoolBase(kExclusivePool, std::move(base)) {}

CThreadPool::~CThreadPool() {
  // Before this object's type changes under the workers' hooks.
  ReleaseAllTasks();
}

CMIVOTaskBase* CThreadPool::GetTaskBase(int type) {
  POOL_LOG(MIVOLOG_NOTICE,
           "[CThreadPool::GetTaskBase] type = %d(1:normal,2:io)", type);
  std::lock_guard<std::mutex> hold(lock_);
  CPoolTaskBase* chosen = nullptr;
  for (CPoolTaskBase* task : idle_) {
    if (task->type() == type) {
      chosen = task;
      break;
    }
  }
  if (chosen != nullptr) {
    MoveTask(chosen, &idle_, &work_);
    POOL_LOG(MIVOLOG_NOTICE, "[CThreadPool::GetTaskBase] get task in idle");
  } else {
    // These were given back but have had no idle callback yet. Taking one saves a new thread.
    for (CPoolTaskBase* task : work_) {
      if (task->type() == type && task->owned == 0) {
        chosen = task;
        POOL_LOG(MIVOLOG_NOTICE,
                 "[CThreadPool::GetTaskBase] get task in work no owner");
        break;
      }
    }
  }
  if (chosen == nullptr) {
    // Idle threads of the other type count as well: with a maximum of 1 and one idle I/O thread, 0
    // + 1 < 1 fails and a normal request gets null. Workers in the exit list do not count.
    if (work_.size() + idle_.size() < max_count_) {
      chosen = NewTask(type);
      if (chosen != nullptr) {
        work_.push_back(chosen);
        POOL_LOG(MIVOLOG_NOTICE, "[CThreadPool::GetTaskBase] create new pTask");
      }
    } else {
      POOL_LOG(MIVOLOG_ERROR, "[CThreadPool::GetTaskBase] max thread pool");
    }
  }
  if (chosen == nullptr) {
    POOL_LOG(MIVOLOG_NOTICE, "[CThreadPool::GetTaskBase] get task error");
    return nullptr;
  }
  chosen->idle_start = 0;
  // Set before the lock is released, so an idle callback that was waiting for the lock leaves the
  // worker with its new owner.
  chosen->owned = 1;
  StartIfStopped(chosen);
  POOL_LOG(MIVOLOG_NOTICE, "[CThreadPool::GetTaskBase] task = %p  name = %s",
           static_cast<void*>(chosen->task()), NameOf(chosen->task()));
  return chosen->task();
}

// ---- CDefaultThreadPool ----

CDefaultThreadPool::CDefaultThreadPool(std::shared_ptr<BaseImpl> base)
    : CThreadPoolBase(kDefaultPool, std::move(base)) {}

CDefaultThreadPool::~CDefaultThreadPool() { ReleaseAllTasks(); }

CPoolTaskBase* CDefaultThreadPool::FindAvalibleTaskBase() {
  CPoolTaskBase* chosen = nullptr;
  if (!idle_.empty()) {
    chosen = idle_.front();
    MoveTask(chosen, &idle_, &work_);
    POOL_LOG(MIVOLOG_NOTICE,
             "[CDefaultThreadPool::FindAvalibleTaskBase] find in idle");
  } else if (work_.size() < max_count_) {
    chosen = NewTask(kPoolTaskNormal);
    if (chosen != nullptr) {
      POOL_LOG(MIVOLOG_NOTICE,
               "[CDefaultThreadPool::FindAvalibleTaskBase] create a new");
      work_.push_back(chosen);
    }
  } else {
    // The least recently picked; an earlier one wins a tie.
    u64 oldest = 0;
    for (CPoolTaskBase* task : work_) {
      // Zero marks that nothing has been picked yet. With last_use values 120, 100, 100 the second
      // worker is chosen: 100 is below 120, and the third is not below 100.
      if (oldest == 0 || task->last_use < oldest) {
        oldest = task->last_use;
        chosen = task;
      }
    }
    POOL_LOG(MIVOLOG_NOTICE,
             "[CDefaultThreadPool::FindAvalibleTaskBase] get recent work");
  }
  // Reached, for example, with a maximum of 0 and no workers: none may be created and the loop has
  // none to pick.
  if (chosen == nullptr) {
    POOL_LOG(MIVOLOG_ERROR,
             "[CDefaultThreadPool::FindAvalibleTaskBase] no object");
    return nullptr;
  }
  chosen->idle_start = 0;
  // The new stamp sends the next pick of a full pool to another worker, so that posts spread over
  // all of them.
  chosen->last_use = mivo_tick64();
  StartIfStopped(chosen);
  POOL_LOG(MIVOLOG_NOTICE,
           "[CDefaultThreadPool::FindAvalibleTaskBase] task = %p  name = %s",
           static_cast<void*>(chosen->task()), NameOf(chosen->task()));
  return chosen;
}

u32 CDefaultThreadPool::PostTask(std::function<void()>& function) {
  MIVO::BASE::CMivoQueueRunner* queue_runner = runner();
  if (queue_runner == nullptr) return 0;
  // Picking and posting under one lock: the worker's idle callback then
  // sees the posted call and keeps the worker busy.
  std::lock_guard<std::mutex> hold(lock_);
  CPoolTaskBase* worker = FindAvalibleTaskBase();
  if (worker == nullptr) return 0;
  return queue_runner->Post(function, worker->task());
}

// A false result after a successful post does not cancel the function: it may still run later, so
// what it captures by reference must outlive that run and not just this call.
bool CDefaultThreadPool::SendTaskAndWait(std::function<void()>& function,
                                         int timeout_ms) {
  MIVO::BASE::CMivoQueueRunner* queue_runner = runner();
  if (queue_runner == nullptr) return false;
  std::function<void()> work(std::move(function));
  // A moved-from std::function holds an unspecified value, so it is emptied explicitly.
  function = nullptr;
  std::unique_lock<std::mutex> hold(lock_);
  CPoolTaskBase* worker = FindAvalibleTaskBase();
  if (worker == nullptr) return false;
  // Waiting here would block the very thread that has to run the call, so the function runs
  // inline, without regard to `timeout_ms`.
  if (CMIVOTaskBase::GetCurrentTask() == worker->task()) {
    // std::mutex is not recursive: a function that used this pool would lock up if the lock were
    // still held.
    hold.unlock();
    if (work) work();
    return true;
  }
  // The event is shared with the call, which may outlive our wait.
  std::shared_ptr<CMIVOEvent> done = std::make_shared<CMIVOEvent>(true, false);
  std::function<void()> call = [work, done] {
    if (work) work();
    mivoevent_signal(done->handle());
  };
  // Drops this frame's copy, so captures are not kept alive here while waiting.
  work = nullptr;
  const u32 id = queue_runner->Post(call, worker->task());
  // Not held while waiting: the function may post to this pool itself.
  hold.unlock();
  if (id == 0) return false;
  // A negative time is treated as 0, which succeeds only if the call has already signalled.
  return mivoevent_timedwait(done->handle(), timeout_ms < 0 ? 0 : timeout_ms) ==
         0;
}

// ---- CThreadPoolImpl ----

CThreadPoolImpl::CThreadPoolImpl() = default;

CThreadPoolImpl::~CThreadPoolImpl() {
  // The body runs before the members are destroyed, so the timers are stopped while both pools
  // still exist.
  KillTimer(MIVOTIMER_ALL);
}

// Creates missing pools under pools_lock_ and applies the settings after releasing it. The pool
// objects and their workers survive repeated calls.
int CThreadPoolImpl::Init(int max_threads, int auto_exit_ms) {
  std::shared_ptr<CThreadPool> exclusive;
  std::shared_ptr<CDefaultThreadPool> shared;
  {
    std::lock_guard<std::mutex> hold(pools_lock_);
    if (!exclusive_) {
      // The pool must be owned by a shared_ptr: OnPoolTaskStop uses weak_from_this and posts no
      // release when that is expired.
      exclusive_ = std::make_shared<CThreadPool>(BaseImpl::GetInstance());
    }
    if (!default_) {
      default_ = std::make_shared<CDefaultThreadPool>(BaseImpl::GetInstance());
    }
    exclusive = exclusive_;
    shared = default_;
  }
  exclusive->SetMaxBaseTaskCount(max_threads);
  exclusive->SetThreadAutoExit(auto_exit_ms);
  exclusive->Init();
  shared->SetMaxBaseTaskCount(kDefaultPoolMax);
  shared->SetThreadAutoExit(auto_exit_ms);
  shared->Init();
  return 0;
}

void CThreadPoolImpl::UnInit() {
  std::shared_ptr<CThreadPool> exclusive = exclusive_pool();
  std::shared_ptr<CDefaultThreadPool> shared = default_pool();
  if (exclusive) exclusive->UnInit();
  if (shared) shared->UnInit();
}

u32 CThreadPoolImpl::PostTask(std::function<void()>& function) {
  std::shared_ptr<CDefaultThreadPool> shared = default_pool();
  if (!shared) {
    // Frees the captures at once, although the caller's object lives on.
    function = nullptr;
    return 0;
  }
  return shared->PostTask(function);
}

CMIVOTaskBase* CThreadPoolImpl::GetTaskBase(int type) {
  // The local copy keeps the pool alive until the call returns; the other forwarding methods do
  // the same.
  std::shared_ptr<CThreadPool> exclusive = exclusive_pool();
  return exclusive ? exclusive->GetTaskBase(type) : nullptr;
}

bool CThreadPoolImpl::DetachTaskBase(CMIVOTaskBase* task) {
  std::shared_ptr<CThreadPool> exclusive = exclusive_pool();
  return exclusive ? exclusive->DetachTaskBase(task) : false;
}

bool CThreadPoolImpl::SendTaskAndWait(std::function<void()>& function,
                                      int timeout_ms) {
  std::shared_ptr<CDefaultThreadPool> shared = default_pool();
  if (!shared) {
    function = nullptr;
    return false;
  }
  return shared->SendTaskAndWait(function, timeout_ms);
}

// Any timer id leads to the same check of both pools.
void CThreadPoolImpl::OnTimer(unsigned id) {
  (void)id;
  std::shared_ptr<CThreadPool> exclusive = exclusive_pool();
  std::shared_ptr<CDefaultThreadPool> shared = default_pool();
  if (exclusive) exclusive->OnCheckThreadIdle();
  if (shared) shared->OnCheckThreadIdle();
}

std::shared_ptr<CThreadPool> CThreadPoolImpl::exclusive_pool() const {
  std::lock_guard<std::mutex> hold(pools_lock_);
  return exclusive_;
}

std::shared_ptr<CDefaultThreadPool> CThreadPoolImpl::default_pool() const {
  std::lock_guard<std::mutex> hold(pools_lock_);
  return default_;
}

}  // namespace CONNECTION
}  // namespace MIVO
