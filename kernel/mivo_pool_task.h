// Worker threads of the network library's thread pools.
//
// A worker is a task thread and a CPoolTaskBase in one object. It reports
// its start, its stop and every idle moment (about every 10 ms while its
// queues are empty) to the pool that made it; the pool decides when it is
// idle, when it ends and when it is destroyed.
#ifndef MIVO_KERNEL_MIVO_POOL_TASK_H_
#define MIVO_KERNEL_MIVO_POOL_TASK_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace CONNECTION {

class CPoolTaskBase;

// What a pool learns from its workers, each on the worker's own thread.
class ICPoolTaskEvent {
 public:
  virtual ~ICPoolTaskEvent() = default;
  virtual void OnPoolTaskStart(CPoolTaskBase* task) = 0;
  virtual void OnPoolTaskStop(CPoolTaskBase* task) = 0;
  virtual void OnPoolTaskIdle(CPoolTaskBase* task) = 0;
};

// The pool's view of one worker thread. The bookkeeping fields belong to
// the pool and change only under its lock.
class CPoolTaskBase {
 public:
  CPoolTaskBase(int type, ICPoolTaskEvent* pool) : pool_(pool), type_(type) {}
  virtual ~CPoolTaskBase() = default;

  CPoolTaskBase(const CPoolTaskBase&) = delete;
  CPoolTaskBase& operator=(const CPoolTaskBase&) = delete;

  // Asks the thread to end (the task thread's Stop).
  virtual bool Stop() = 0;
  // No stop requested and both queues of the task thread empty.
  virtual bool IsIdle() const = 0;
  // The task thread this worker is.
  virtual CMIVOTaskBase* task() = 0;

  // 1 normal, 2 I/O (kPoolTask* of mivo_thread_pool.h).
  int type() const { return type_; }
  ICPoolTaskEvent* pool() const { return pool_; }

  // Tick (ms) when the default pool last picked the thread.
  u64 last_use = 0;
  // Tick (ms) when the thread became idle; 0 while it counts as busy.
  u64 idle_start = 0;
  // 1 while a caller holds the thread from the exclusive pool.
  u32 owned = 0;

 private:
  ICPoolTaskEvent* const pool_;
  const int type_;
};

// A normal worker, "base_%d".
class CThreadPoolTaskBase final : public CMIVOTaskBase, public CPoolTaskBase {
 public:
  CThreadPoolTaskBase(const char* name, ICPoolTaskEvent* pool);
  ~CThreadPoolTaskBase() override;

  bool Stop() override;
  bool IsIdle() const override;
  CMIVOTaskBase* task() override { return this; }

  void OnStart() override;
  // Reports to the pool instead of the task thread's own stop line.
  void OnStop() override;
  void OnIdle() override;
};

// An I/O worker with a socket event table, "io_%d"; exclusive pool only.
class CThreadPoolIOTask final : public CMIVOTaskIO, public CPoolTaskBase {
 public:
  CThreadPoolIOTask(const char* name, ICPoolTaskEvent* pool);
  ~CThreadPoolIOTask() override;

  bool Stop() override;
  bool IsIdle() const override;
  CMIVOTaskBase* task() override { return this; }

  void OnStart() override;
  void OnStop() override;
  void OnIdle() override;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_POOL_TASK_H_
