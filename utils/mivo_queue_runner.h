// Posts std::function<void()> calls to task threads.
//
// A runner turns each function into a reference-counted call argument and
// queues it on a task thread with the runner's scope holder as the call's
// owner. Destroying the runner clears the holder, so calls of this runner
// still waiting in any queue are skipped: their functions are destroyed, with
// everything they captured, without being called.
//
// Both operations may be called on any thread. Calls queued for immediate
// execution on one task thread run there one at a time, in posting order.
//
// A caller that passes an event to Post and then waits on it must not be the
// task thread itself: the call could only run after the wait had ended.
// Debug builds assert that an event is never posted from the task's own
// thread.
#ifndef MIVO_UTILS_MIVO_QUEUE_RUNNER_H_
#define MIVO_UTILS_MIVO_QUEUE_RUNNER_H_

#include <chrono>
#include <functional>
#include <memory>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivorefcount.h"

class CMIVOTaskBase;
class CMIVOEvent;

namespace MIVO {
namespace UTILS {

// Base of the callables that a posted call carries.
class mivo_task_call_base {
 public:
  virtual ~mivo_task_call_base() = default;
};

// Counted argument of one posted call. It owns its callable and deletes it
// when the last reference goes (on the posting or on the task thread).
class tagCallTaskArg : public CRefCountSafe {
 public:
  explicit tagCallTaskArg(mivo_task_call_base* call) : call_(call) {}
  ~tagCallTaskArg() override { delete call_; }

  mivo_task_call_base* call() const { return call_; }

 private:
  mivo_task_call_base* const call_;
};

class CMivoQueueRunner {
 public:
  CMivoQueueRunner();
  // Every call of this runner still queued anywhere is skipped from now on.
  ~CMivoQueueRunner();

  CMivoQueueRunner(const CMivoQueueRunner&) = delete;
  CMivoQueueRunner& operator=(const CMivoQueueRunner&) = delete;

  // Moves `function` out of the caller's object (left empty) and queues it
  // on `task`: for immediate execution when delayMs <= 0, else to run once
  // after delayMs milliseconds. When `event` is not null it is signalled
  // after the function has returned. Returns the id the task thread gave the
  // call, or 0 when it refused it (null task, full id table); a refused
  // function is destroyed unrun. Never runs the function on the caller's
  // thread, even when the caller is `task`'s thread.
  u32 Post(std::function<void()>& function, CMIVOTaskBase* task, int64 delayMs,
           CMIVOEvent* event);

  // Refuses every later Post and skips every call still queued, as the
  // destructor does, while the runner stays for the calls that hold it.
  // Waits up to `bound` for a call of this runner running on another thread
  // to return; false when one still runs. Any thread, also a call's own.
  bool Close(std::chrono::milliseconds bound);

  // Runs `function` at once and returns 0 when `task` is null or the caller
  // is `task`'s thread; otherwise Post(function, task, 0, nullptr).
  u32 RunOrPost(std::function<void()>& function, CMIVOTaskBase* task);

 private:
  class mivo_functor_task;
  using Guard = CScopeHolder<CMivoQueueRunner>;

  // The call's function on the task thread; `argument` is a tagCallTaskArg.
  static int RunStep(void* object, CRefCount* argument);

  // One reference, released on destruction after the target is cleared.
  Guard* guard_;
  // Whether the runner is closed and how many of its calls run now; shared
  // with the running calls, as a call may destroy the runner.
  struct RunState;
  const std::shared_ptr<RunState> state_;
};

}  // namespace UTILS
}  // namespace MIVO

#endif  // MIVO_UTILS_MIVO_QUEUE_RUNNER_H_
