// The pools behind MivoConnectionThreadPool (mivo_thread_pool.h).
//
// Every worker of a pool is in exactly one of three lists: work (busy or
// handed out), idle, or exit (told to end, not yet released). The pool holds
// the only reference to each worker. A worker that stays idle longer than
// the auto-exit time is stopped from its own idle callback; once its loop
// has ended the pool destroys it on the owner thread (the task thread that
// ran Init). Destroying a pool stops and destroys every worker it has.
#ifndef MIVO_KERNEL_MIVO_THREAD_POOL_IMPL_H_
#define MIVO_KERNEL_MIVO_THREAD_POOL_IMPL_H_

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_pool_task.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivotimer.h"

class CMIVOTaskBase;

namespace MIVO {
namespace CONNECTION {

class CThreadPoolBase : public ICPoolTaskEvent,
                        public std::enable_shared_from_this<CThreadPoolBase> {
 public:
  // Pool kinds.
  enum { kExclusivePool = 1, kDefaultPool = 2 };

  CThreadPoolBase(int kind, std::shared_ptr<BaseImpl> base);
  // Stops and destroys every worker, waiting for each thread to end.
  ~CThreadPoolBase() override;

  CThreadPoolBase(const CThreadPoolBase&) = delete;
  CThreadPoolBase& operator=(const CThreadPoolBase&) = delete;

  // Records the calling task thread (or none) as the owner thread.
  void Init();
  // Only logs: the pool keeps working.
  void UnInit();
  void SetMaxBaseTaskCount(int count);
  void SetThreadAutoExit(int ms);

  void OnPoolTaskStart(CPoolTaskBase* task) override;
  // Posts the worker's release to the owner thread.
  void OnPoolTaskStop(CPoolTaskBase* task) override;
  void OnPoolTaskIdle(CPoolTaskBase* task) override;
  // Stops the idle workers whose idle time exceeds the auto-exit time.
  void OnCheckThreadIdle();
  // Destroys a worker of the exit list (on the owner thread).
  void AutoReleasePoolTask(CPoolTaskBase* task);

  // Gives a handed-out worker back; false when `task` is not in the work
  // list.
  bool DetachTaskBase(CMIVOTaskBase* task);

  int kind() const { return kind_; }
  // Sizes of the three lists.
  size_t WorkCount() const;
  size_t IdleCount() const;
  size_t ExitCount() const;

 protected:
  typedef std::vector<CPoolTaskBase*> TaskList;

  // A new worker of `type` named after the next counter value, or null for
  // an unknown type (the counter is then left alone). Lock held.
  CPoolTaskBase* NewTask(int type);
  // Remove the first occurrence of `task` from `from` and append it to `to`
  // unless it is there already. Lock held.
  static void MoveTask(CPoolTaskBase* task, TaskList* from, TaskList* to);
  static bool Contains(const TaskList& list, const CPoolTaskBase* task);
  static void StartIfStopped(CPoolTaskBase* task);
  // Empties the lists and destroys every worker, each after its thread has
  // ended. Called by the most derived destructor, while the workers' hooks
  // still reach the whole object.
  void ReleaseAllTasks();
  // Whether an idle worker has been idle longer than the auto-exit time at
  // `now`. Lock held.
  bool IdleTooLong(const CPoolTaskBase* task, u64 now) const;

  MIVO::BASE::CMivoQueueRunner* runner() const {
    return base_ ? base_->GetQueueRunner() : nullptr;
  }

  // The pool lock: every list change, the counters and the hand-out.
  mutable std::mutex lock_;
  u32 name_counter_ = 0;
  u32 max_count_ = 15;
  u32 auto_exit_ms_ = 60000;
  const std::shared_ptr<BaseImpl> base_;
  CMIVOTaskBase* owner_ = nullptr;  // one reference held, may be null
  TaskList work_;
  TaskList idle_;
  TaskList exit_;
  const int kind_;
};

// Hands whole task threads to callers.
class CThreadPool final : public CThreadPoolBase {
 public:
  explicit CThreadPool(std::shared_ptr<BaseImpl> base);
  ~CThreadPool() override;

  // A started thread of `type` (1 normal, 2 I/O) now owned by the caller:
  // an idle one, an unowned one of the work list, or a new one below the
  // maximum; null otherwise.
  CMIVOTaskBase* GetTaskBase(int type);
};

// Runs posted functions on shared workers.
class CDefaultThreadPool final : public CThreadPoolBase {
 public:
  explicit CDefaultThreadPool(std::shared_ptr<BaseImpl> base);
  ~CDefaultThreadPool() override;

  // The task id of the posted function, 0 when it was not posted.
  u32 PostTask(std::function<void()>& function);
  // Posts `function` and waits up to `timeout_ms` without holding the pool
  // lock; runs it inline when the picked worker is the calling thread.
  bool SendTaskAndWait(std::function<void()>& function, int timeout_ms);

 private:
  // An idle worker, else a new one below the maximum, else the least
  // recently picked busy one; marked busy and started. Lock held.
  CPoolTaskBase* FindAvalibleTaskBase();
};

// Owns both pools. A timer object whose OnTimer runs both pools' idle
// check; nothing arms it, so workers end through their idle callbacks.
class CThreadPoolImpl : public CMIVOTimer {
 public:
  // The default pool's maximum, whatever Init is given.
  static constexpr int kDefaultPoolMax = 5;

  CThreadPoolImpl();
  ~CThreadPoolImpl() override;

  int Init(int max_threads, int auto_exit_ms);
  void UnInit();
  u32 PostTask(std::function<void()>& function);
  CMIVOTaskBase* GetTaskBase(int type);
  bool DetachTaskBase(CMIVOTaskBase* task);
  bool SendTaskAndWait(std::function<void()>& function, int timeout_ms);

  void OnTimer(unsigned id) override;

  // Null before Init.
  std::shared_ptr<CThreadPool> exclusive_pool() const;
  std::shared_ptr<CDefaultThreadPool> default_pool() const;

 private:
  // Guards the two pool pointers, which Init sets while others read them.
  mutable std::mutex pools_lock_;
  std::shared_ptr<CThreadPool> exclusive_;
  std::shared_ptr<CDefaultThreadPool> default_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_THREAD_POOL_IMPL_H_
