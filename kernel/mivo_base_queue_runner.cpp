#include "kernel/mivo_base_queue_runner.h"

#include <limits.h>

#include <utility>

#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivotask.h"

namespace MIVO {
namespace BASE {
namespace {

// Whether the caller runs on `task`'s thread. A thread-local look-up, never
// fooled by an OS thread id that a stopped task's thread left behind for
// reuse.
bool OnTaskThread(CMIVOTaskBase* task) {
  return CMIVOTaskBase::GetCurrentTask() == task;
}

// Moves the function out and leaves the caller's object empty (a moved-from
// std::function need not be).
std::function<void()> TakeFunction(std::function<void()>& function) {
  std::function<void()> taken(std::move(function));
  function = nullptr;
  return taken;
}

}  // namespace

class CMivoQueueRunner::mivo_functor_task : public mivo_task_call_base {
 public:
  mivo_functor_task(std::function<void()>&& function,
                    std::shared_ptr<CMIVOEvent> done)
      : done_(std::move(done)), function_(std::move(function)) {}

  void Run() {
    if (function_) function_();
    if (done_) mivoevent_signal(done_->handle());
  }

 private:
  // Shared with a waiting caller, which may have given up already.
  const std::shared_ptr<CMIVOEvent> done_;
  std::function<void()> function_;
};

CMivoQueueRunner::CMivoQueueRunner() : holder_(new Holder(this)) {}

CMivoQueueRunner::~CMivoQueueRunner() {
  holder_->ClearTarget();
  holder_->Release();
}

u32 CMivoQueueRunner::Queue(std::function<void()>& function,
                            CMIVOTaskBase* task, int64 delay_ms,
                            std::shared_ptr<CMIVOEvent> done) {
  tagCallTaskArg* argument = new tagCallTaskArg(
      new mivo_functor_task(TakeFunction(function), std::move(done)));
  u32 id;
  {
    // The record takes its own references on the holder and the argument,
    // and the queue takes them over from it.
    tagCallTask call(holder_, this, &CMivoQueueRunner::RunStep, argument,
                     nullptr);
    id = delay_ms <= 0 ? CMIVOTaskBase::PushTask(task, std::move(call))
                       : CMIVOTaskBase::PushDelayTask(
                             task, std::move(call), static_cast<u64>(delay_ms),
                             0);
  }
  // Drops the creation reference: a refused call's function goes here.
  argument->Release();
  return id;
}

u32 CMivoQueueRunner::Post(std::function<void()>& function,
                           CMIVOTaskBase* task) {
  return Queue(function, task, 0, nullptr);
}

u32 CMivoQueueRunner::PostDelayed(std::function<void()>& function,
                                  CMIVOTaskBase* task, int64 delay_ms) {
  return Queue(function, task, delay_ms, nullptr);
}

u32 CMivoQueueRunner::RunOrPost(std::function<void()>& function,
                                CMIVOTaskBase* task) {
  if (task == nullptr || OnTaskThread(task)) {
    std::function<void()> run = TakeFunction(function);
    if (run) run();
    return 0;
  }
  return Post(function, task);
}

bool CMivoQueueRunner::SendAndWait(std::function<void()>& function,
                                   CMIVOTaskBase* task, u32 timeout_ms) {
  if (task == nullptr) {
    function = nullptr;
    return false;
  }
  if (OnTaskThread(task)) {
    std::function<void()> run = TakeFunction(function);
    if (run) run();
    return true;
  }
  std::shared_ptr<CMIVOEvent> done = std::make_shared<CMIVOEvent>(true, false);
  if (Queue(function, task, 0, done) == 0) return false;  // nothing to wait for
  const int wait_ms =
      timeout_ms > static_cast<u32>(INT_MAX) ? INT_MAX
                                             : static_cast<int>(timeout_ms);
  return mivoevent_timedwait(done->handle(), wait_ms) == 0;
}

int CMivoQueueRunner::RunStep(void* object, CRefCount* argument) {
  (void)object;
  tagCallTaskArg* call = static_cast<tagCallTaskArg*>(argument);
  static_cast<mivo_functor_task*>(call->call())->Run();
  return 0;
}

}  // namespace BASE
}  // namespace MIVO
