#include "xplatform/common/mivotaskio.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "xplatform/common/mivolog.h"

namespace {

void FreeTable(void* table) {
  mivofe_destroy(static_cast<mivofe_table*>(table));
}

}  // namespace

CMIVOTaskIO::CMIVOTaskIO(const char* name, int idle_ms, int priority)
    : CMIVOTaskBase(name, idle_ms, priority),
      table_(mivofe_create()),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CMIVOTaskIO::~CMIVOTaskIO() {
  if (IsCurrentThread()) {
    // Destroyed from a callback of its own thread: the dispatch pass that
    // called us may still walk the table, so it goes once the pass is over.
    DeferCleanup(&FreeTable, table_);
  } else {
    JoinThread();
    mivofe_destroy(table_);
  }
  table_ = nullptr;
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool CMIVOTaskIO::ProcessOne() {
  const bool took = CMIVOTaskBase::ProcessOne();
  if (DestroyedOnThisThread()) return true;
  // A dispatch pass waits a little for its sockets. Ask first, without
  // waiting, whether any socket is ready or due: when none is, the pass
  // would deliver nothing, and the idle wait watches the sockets anyway.
  // Right after a wait that found them all quiet the question is skipped:
  // the answer is the same but for an event of the last microseconds, which
  // the next wait returns at once. An idle thread then costs one poll per
  // idle interval instead of three system calls.
  const bool quiet = quiet_after_wait_;
  quiet_after_wait_ = false;
  if (table_ == nullptr || mivofe_count(table_) == 0 || quiet ||
      mivofe_wait(table_, -1, 0) == 0) {
    return took;
  }
  const int fired = mivofe_dispatch(table_);
  return took || fired > 0;
}

mivofe_table* CMIVOTaskIO::GetCurrentFE() {
  CMIVOTaskBase* task = GetCurrentTask();
  if (task == nullptr) {
    mivolog_report(MIVOLOG_NOTICE, "task", __LINE__, "get task error");
    return nullptr;
  }
  CMIVOTaskIO* io_task = dynamic_cast<CMIVOTaskIO*>(task);
  return io_task ? io_task->table_ : nullptr;
}

void CMIVOTaskIO::WakeThread() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can fail here.
  ssize_t written = write(wake_fd_, &one, sizeof(one));
  (void)written;
}

// Without its wake descriptor the thread waits on the plain event and
// cannot watch its sockets meanwhile: it must come back every idle interval.
bool CMIVOTaskIO::WaitWatchesAllWork() const { return wake_fd_ >= 0; }

void CMIVOTaskIO::WaitForWork(int ms) {
  if (wake_fd_ < 0) {
    CMIVOTaskBase::WaitForWork(ms);
    return;
  }
  const int ready = mivofe_wait(table_, wake_fd_, ms);
  quiet_after_wait_ = ready == 0;
  // Nothing ready, the wake descriptor included: nothing to drain. (After an
  // interrupted wait a pending wake-up stays readable and ends the next
  // wait at once.)
  if (ready == 0) return;
  uint64_t count = 0;
  ssize_t drained = read(wake_fd_, &count, sizeof(count));
  (void)drained;
}
