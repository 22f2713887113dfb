// Timers identified by caller-chosen numbers, fired as delayed calls on a
// task thread (mivotask.h).
//
// A class that needs timers derives from CMIVOTimer and implements OnTimer;
// it sets and kills timers by id, and OnTimer(id) arrives on the bound
// task's thread. Any u32 is a timer id except MIVOTIMER_ALL, which the kill
// operations read as "every timer".
//
// Threading: an unlocked CMIVOTimer (the usual kind) is single-threaded:
// SetTimer, KillTimer, OnTimer and the destructor all run on the bound
// task's thread; SetTimer from another thread is reported and ignored. A
// locked CMIVOTimer and CMIVOTimer_MultiThread guard their timer table with a
// lock and may be armed from any thread; OnTimer is always called outside
// that lock.
//
// Reports go to mivolog_report under the module word "Timer".
#ifndef MIVO_XPLATFORM_COMMON_MIVOTIMER_H_
#define MIVO_XPLATFORM_COMMON_MIVOTIMER_H_

#include <atomic>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivolock.h"
#include "xplatform/common/mivomap.h"
#include "xplatform/common/mivorefcount.h"

class CMIVOTaskBase;

#define MIVOTIMER_ALL 0xFFFFFFFFu

class CMIVOTimerBase {
 public:
  virtual void OnTimer(unsigned id) = 0;
  virtual ~CMIVOTimerBase() = default;
};

// The argument of one timer's delayed call: the timer id and the setting
// of that timer it belongs to. Counted atomically because a locked timer
// creates it on one thread and the task thread releases it.
class CMIVORealTimerArg : public CRefCountSafe {
 public:
  CMIVORealTimerArg(u32 id, u32 generation) : id_(id), generation_(generation) {}
  u32 id() const { return id_; }
  u32 generation() const { return generation_; }

 private:
  const u32 id_;
  const u32 generation_;
};

// The timer table behind a timer object. Reference counted: queued timer
// calls keep it alive after the timer object is gone, and the cleared sink
// makes such calls harmless.
class CMIVORealTimer : public CRefCountSafe {
 public:
  explicit CMIVORealTimer(bool locked);
  ~CMIVORealTimer() override;

  // Arms timer `id` on `task` (replacing a timer with that id): OnTimer(id)
  // after `interval_ms`, then every `interval_ms` unless `once`.
  void SetTimer(CMIVOTaskBase* task, unsigned interval_ms, unsigned id,
                bool once);
  // Kills timer `id`, or every timer for MIVOTIMER_ALL.
  void KillTimer(unsigned id);
  void SetSink(CMIVOTimerBase* sink);
  // Whether timer `id` is armed.
  bool HasTimer(unsigned id);

  // The delayed call's function; runs on the task thread.
  static int OnTimerTask(void* object, CRefCount* argument);

 private:
  struct Entry {
    CMIVOTaskBase* task = nullptr;  // one reference held
    u32 call_id = 0;
    // Which SetTimer made the entry. A cancel takes effect only at the task's
    // next pass, so a call of an earlier setting may still run: it carries
    // its own generation and is ignored.
    u32 generation = 0;
    bool once = false;
  };

  void Lock();
  void Unlock();
  void CheckOwningThread(CMIVOTaskBase* task) const;
  void EraseEntry(unsigned id);
  int Fire(u32 id, u32 generation);

  mivolock_t* lock_;  // null for an unlocked timer
  mivo::map<u32, Entry> timers_;
  u32 next_generation_ = 0;  // under the lock (or on the task thread)
  std::atomic<CMIVOTimerBase*> sink_{nullptr};  // not referenced
};

class CMIVOTimer : public CMIVOTimerBase {
 public:
  // Takes a reference on `task` when given. A locked timer may be armed from
  // any thread once a task is bound.
  explicit CMIVOTimer(bool locked = false, CMIVOTaskBase* task = nullptr);
  // Kills every timer; queued timer calls never reach this object.
  ~CMIVOTimer() override;

  CMIVOTimer(const CMIVOTimer&) = delete;
  CMIVOTimer& operator=(const CMIVOTimer&) = delete;

  // Binds the calling thread's task when none is bound, then arms the timer.
  void SetTimer(unsigned interval_ms, unsigned id, bool once);
  // Nothing while no task is bound.
  void KillTimer(unsigned id);
  // Binds another task (null unbinds), killing the timers of the old one.
  void SetTask(CMIVOTaskBase* task);

 protected:
  CMIVORealTimer* real_timer() const { return real_; }

 private:
  CMIVORealTimer* real_;               // one reference held
  std::atomic<CMIVOTaskBase*> task_;   // one reference held, may be null
};

// Timers that may be set from any thread onto an explicitly named task.
class CMIVOTimer_MultiThread : public CMIVOTimerBase {
 public:
  CMIVOTimer_MultiThread();
  ~CMIVOTimer_MultiThread() override;

  CMIVOTimer_MultiThread(const CMIVOTimer_MultiThread&) = delete;
  CMIVOTimer_MultiThread& operator=(const CMIVOTimer_MultiThread&) = delete;

  void SetTimer(CMIVOTaskBase* task, unsigned interval_ms, unsigned id,
                bool once);
  void KillTimer(unsigned id);

 private:
  CMIVORealTimer* real_;  // one reference held
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTIMER_H_
