// Posts std::function<void()> calls to task threads for the network library.
//
// A runner turns each function into a reference-counted call argument and
// queues it on a task thread with the runner's scope holder as the call's
// owner. Destroying the runner clears the holder, so calls of this runner
// still waiting in any queue are skipped: their functions are destroyed, with
// everything they captured, without being called.
//
// Every operation takes the caller's function by reference and moves it out,
// leaving the caller's object empty (also when the call is refused). All
// operations may be called on any thread; calls queued for immediate
// execution on one task thread run there one at a time, in posting order.
//
// Unlike the utilities' runner, posting takes no event: only SendAndWait
// waits, on an event it creates itself and shares with the queued call, so a
// caller that gave up after its time-out never leaves the call signalling a
// dead event.
#ifndef MIVO_KERNEL_MIVO_BASE_QUEUE_RUNNER_H_
#define MIVO_KERNEL_MIVO_BASE_QUEUE_RUNNER_H_

#include <functional>
#include <memory>
#include <utility>

#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivorefcount.h"

class CMIVOTaskBase;
class CMIVOEvent;

namespace MIVO {
namespace BASE {

// Posted calls carry the same counted argument as the utilities' runner.
using MIVO::UTILS::mivo_task_call_base;
using MIVO::UTILS::tagCallTaskArg;

class CMivoQueueRunner {
 public:
  CMivoQueueRunner();
  // Every call of this runner still queued anywhere is skipped from now on.
  ~CMivoQueueRunner();

  CMivoQueueRunner(const CMivoQueueRunner&) = delete;
  CMivoQueueRunner& operator=(const CMivoQueueRunner&) = delete;

  // Queues `function` on `task` for immediate execution. Returns the id the
  // task thread gave the call, or 0 when it refused it (null task, full id
  // table); a refused function is destroyed unrun. Never runs the function
  // on the caller's thread.
  u32 Post(std::function<void()>& function, CMIVOTaskBase* task);
  u32 Post(std::function<void()>&& function, CMIVOTaskBase* task) {
    return Post(function, task);
  }

  // Queues `function` to run once `delay_ms` from now; a delay of 0 or less
  // is an immediate post. Same result as Post.
  u32 PostDelayed(std::function<void()>& function, CMIVOTaskBase* task,
                  int64 delay_ms);
  u32 PostDelayed(std::function<void()>&& function, CMIVOTaskBase* task,
                  int64 delay_ms) {
    return PostDelayed(function, task, delay_ms);
  }

  // Runs `function` at once and returns 0 when `task` is null or the caller
  // is `task`'s thread; otherwise Post.
  u32 RunOrPost(std::function<void()>& function, CMIVOTaskBase* task);
  u32 RunOrPost(std::function<void()>&& function, CMIVOTaskBase* task) {
    return RunOrPost(function, task);
  }

  // Runs `function` on `task` and waits at most `timeout_ms` for it to end.
  // On `task`'s own thread the function runs inline (true). Otherwise true
  // when it ran within the time-out; false for a null task, a refused post,
  // a time-out or a failed wait. After a time-out the function still runs
  // to its end on `task`.
  bool SendAndWait(std::function<void()>& function, CMIVOTaskBase* task,
                   u32 timeout_ms);
  bool SendAndWait(std::function<void()>&& function, CMIVOTaskBase* task,
                   u32 timeout_ms) {
    return SendAndWait(function, task, timeout_ms);
  }

 private:
  class mivo_functor_task;
  using Holder = CScopeHolder<CMivoQueueRunner, 0, CRefCountSafe>;

  u32 Queue(std::function<void()>& function, CMIVOTaskBase* task,
            int64 delay_ms, std::shared_ptr<CMIVOEvent> done);
  // The call's function on the task thread; `argument` is a tagCallTaskArg.
  static int RunStep(void* object, CRefCount* argument);

  // One reference, released on destruction after the target is cleared.
  Holder* holder_;
};

}  // namespace BASE
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_BASE_QUEUE_RUNNER_H_
