// A task thread that also serves a socket readiness table (mivofevent.h).
//
// Every pass runs the call queue's pass and then one dispatch pass of the
// table, so sockets, posted calls and timers share one thread and need no
// locks. Between empty passes the thread waits on its sockets and on a wake
// descriptor that posts signal, so both socket events and posted calls end
// the wait at once.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTASKIO_H_
#define MIVO_XPLATFORM_COMMON_MIVOTASKIO_H_

#include "xplatform/common/mivofevent.h"
#include "xplatform/common/mivotask.h"

class CMIVOTaskIO : public CMIVOTaskBase {
 public:
  CMIVOTaskIO(const char* name, int idle_ms, int priority);
  // Stops and joins the thread (unless called on it) before freeing the
  // table.
  ~CMIVOTaskIO() override;

  bool ProcessOne() override;

  // The table of the calling thread's I/O task; null (with a report) when
  // the caller runs no task, null when its task is not an I/O task.
  static mivofe_table* GetCurrentFE();

  // The table; use it only on the task thread.
  mivofe_table* table() const { return table_; }

 protected:
  void WakeThread() override;
  void WaitForWork(int ms) override;
  bool WaitWatchesAllWork() const override;

 private:
  mivofe_table* table_;
  int wake_fd_;  // eventfd written by posters, read by the task thread
  // The last wait ended with no socket ready; task thread only.
  bool quiet_after_wait_ = false;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTASKIO_H_
