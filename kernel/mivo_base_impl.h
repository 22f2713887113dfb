// The network library's process-wide base object: the one queue runner
// through which the library posts work to task threads, and the shared I/O
// task thread "net".
//
// Users of "net" register with a bit of a users mask (AddUser); the thread
// stops when RemoveUser clears the last bit, and the next GetNetTask starts
// the same thread object again.
//
// Whoever needs the runner or "net" keeps the object alive by holding the
// shared pointer from GetInstance. When it goes, calls of its runner still
// queued anywhere are dropped unrun, and "net" is stopped and released.
#ifndef MIVO_KERNEL_MIVO_BASE_IMPL_H_
#define MIVO_KERNEL_MIVO_BASE_IMPL_H_

#include <memory>

#include "kernel/mivo_base_queue_runner.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivolock.h"

class CMIVOTaskIO;

namespace MIVO {
namespace CONNECTION {

class BaseImpl {
 public:
  // The process's one object, created on the first call (thread-safe) and
  // kept until the library unloads.
  static std::shared_ptr<BaseImpl> GetInstance();

  // The library uses the object of GetInstance; a separate one (own runner,
  // own "net") is for tests.
  BaseImpl();
  ~BaseImpl();

  BaseImpl(const BaseImpl&) = delete;
  BaseImpl& operator=(const BaseImpl&) = delete;

  // The "net" I/O task thread, created on first use and started whenever it
  // is not running. Not referenced for the caller: valid while this object
  // lives.
  CMIVOTaskIO* GetNetTask();
  MIVO::BASE::CMivoQueueRunner* GetQueueRunner() const { return runner_; }

  // Set or clear one bit of the users mask. Clearing the last bit stops a
  // running "net".
  void AddUser(u32 bit);
  void RemoveUser(u32 bit);

  // The network detector's bit.
  static constexpr u32 kUserNetDetector = 2;

 private:
  // Serialises GetNetTask, AddUser and RemoveUser.
  mivolock_t lock_;
  u32 users_ = 0;
  CMIVOTaskIO* net_task_ = nullptr;  // one reference held
  MIVO::BASE::CMivoQueueRunner* const runner_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_BASE_IMPL_H_
