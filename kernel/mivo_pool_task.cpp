/*
 * Ties two kinds of task thread, plain and I/O, to the pool that made them. The thread runs the
 * OnStart, OnIdle and OnStop hooks, and each hands the worker to the pool as a CPoolTaskBase. Stop
 * only forwards the request to end; the destructor is what waits for the thread.
 */
#include "kernel/mivo_pool_task.h"

#include "kernel/mivo_thread_pool.h"

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivothread.h"

namespace MIVO {
namespace CONNECTION {
namespace {

const char kModule[] = "threadpool";
const int kWorkerIdleMs = 10;

}  // namespace

// ---- CThreadPoolTaskBase ----

CThreadPoolTaskBase::CThreadPoolTaskBase(const char* name,
                                         ICPoolTaskEvent* pool)
    : CMIVOTaskBase(name, kWorkerIdleMs, MIVOTHREAD_PRIORITY_NORMAL),
      CPoolTaskBase(kPoolTaskNormal, pool) {}

CThreadPoolTaskBase::~CThreadPoolTaskBase() {
  // The hooks below must not run once this part is gone.
  JoinThread();
  mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__,
                "[CThreadPoolTaskBase::~CThreadPoolTaskBase]");
}

// Answers the pool's call through CPoolTaskBase. The qualified name reaches the task thread's
// version; a plain Stop() would call this override again without end.
bool CThreadPoolTaskBase::Stop() { return CMIVOTaskBase::Stop(); }

bool CThreadPoolTaskBase::IsIdle() const { return CMIVOTaskBase::IsIdle(); }

void CThreadPoolTaskBase::OnStart() {
  CMIVOTaskBase::OnStart();
  pool()->OnPoolTaskStart(this);
}

void CThreadPoolTaskBase::OnStop() {
  mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__,
                "[CThreadPoolTaskBase::OnStop]");
  pool()->OnPoolTaskStop(this);
}

void CThreadPoolTaskBase::OnIdle() { pool()->OnPoolTaskIdle(this); }

// ---- CThreadPoolIOTask ----

CThreadPoolIOTask::CThreadPoolIOTask(const char* name, ICPoolTaskEvent* pool)
    : CMIVOTaskIO(name, kWorkerIdleMs, MIVOTHREAD_PRIORITY_NORMAL),
      CPoolTaskBase(kPoolTaskIO, pool) {}

CThreadPoolIOTask::~CThreadPoolIOTask() {
  // Joined first, while the overrides and the pool pointer still exist, because the thread may
  // still be inside OnIdle or OnStop.
  JoinThread();
  mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__,
                "[CThreadPoolIOTask::~CThreadPoolIOTask]");
}

bool CThreadPoolIOTask::Stop() { return CMIVOTaskIO::Stop(); }

bool CThreadPoolIOTask::IsIdle() const { return CMIVOTaskIO::IsIdle(); }

void CThreadPoolIOTask::OnStart() {
  CMIVOTaskIO::OnStart();
  pool()->OnPoolTaskStart(this);
}

// Unlike OnStart, this does not call the base class hook.
void CThreadPoolIOTask::OnStop() {
  mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__,
                "[CThreadPoolIOTask::OnStop]");
  pool()->OnPoolTaskStop(this);
}

void CThreadPoolIOTask::OnIdle() { pool()->OnPoolTaskIdle(this); }

}  // namespace CONNECTION
}  // namespace MIVO
