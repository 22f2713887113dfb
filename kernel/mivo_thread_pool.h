// Process-wide thread pools of the network library.
//
// Two pools of task threads:
//   - the exclusive pool hands a whole task thread, normal ("base_%d") or
//     I/O ("io_%d"), to one caller, who runs its own work on it and gives it
//     back with DetachTaskBase;
//   - the default pool runs posted functions on shared "base_%d" workers.
// Both grow on demand up to their maximum, let threads that stay idle longer
// than the auto-exit time end, and release ended threads on the task thread
// that called Init.
//
// Before Init, PostTask returns 0, GetTaskBase null, DetachTaskBase and
// SendTaskAndWait false.
#ifndef MIVO_KERNEL_MIVO_THREAD_POOL_H_
#define MIVO_KERNEL_MIVO_THREAD_POOL_H_

#include <functional>
#include <memory>

#include "xplatform/common/mivodefs.h"

class CMIVOTaskBase;

namespace MIVO {
namespace CONNECTION {

class CThreadPoolImpl;

// Thread types of GetTaskBase.
enum {
  kPoolTaskNormal = 1,
  kPoolTaskIO = 2,
};

class MivoConnectionThreadPool {
 public:
  // The process's one pool facade, created on the first call (thread-safe)
  // and kept until the library unloads.
  static std::shared_ptr<MivoConnectionThreadPool> GetInstance();

  virtual ~MivoConnectionThreadPool();

  MivoConnectionThreadPool(const MivoConnectionThreadPool&) = delete;
  MivoConnectionThreadPool& operator=(const MivoConnectionThreadPool&) = delete;

  // Sets the exclusive pool's maximum to `max_threads`, the default pool's
  // to 5, both pools' auto-exit time, and records the calling task thread as
  // the owner that releases ended threads. Creates the pools on the first
  // call; later calls apply new settings. Returns 0.
  int Init(int max_threads, int auto_exit_ms);
  // Only logs: the pools keep working.
  void UnInit();

  // Runs `function` once on a default-pool thread. The task id, 0 when not
  // posted.
  u32 PostTask(std::function<void()> function);
  // Hands out a started exclusive-pool thread of `type` (kPoolTask*), or
  // null. The caller holds no reference: it must not use the thread after
  // DetachTaskBase.
  CMIVOTaskBase* GetTaskBase(int type);
  // Gives a thread of GetTaskBase back; false when it is not handed out.
  bool DetachTaskBase(CMIVOTaskBase* task);
  // Runs `function` on a default-pool thread and waits up to `timeout_ms`;
  // true when it ran within that time. The pool is not locked while waiting,
  // so the function may post to the pool itself.
  bool SendTaskAndWait(std::function<void()> function, int timeout_ms);

 private:
  MivoConnectionThreadPool();

  const std::unique_ptr<CThreadPoolImpl> impl_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_THREAD_POOL_H_
