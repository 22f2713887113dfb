#include "utils/mivo_queue_runner.h"

#include <assert.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivotask.h"

namespace MIVO {
namespace UTILS {
namespace {

// Whether the caller runs on `task`'s thread. A thread-local look-up: cheaper
// than asking the system for the thread id, and never fooled by an id that
// a stopped task's thread left behind for reuse.
bool OnTaskThread(CMIVOTaskBase* task) {
  return CMIVOTaskBase::GetCurrentTask() == task;
}

}  // namespace

struct CMivoQueueRunner::RunState {
  std::mutex lock;
  std::condition_variable call_returned;
  int running = 0;
  bool closed = false;
};

namespace {

// The runner whose call this thread runs now, and how many of its calls
// are nested here.
struct RunningFrame {
  const void* runner = nullptr;
  int depth = 0;
};
thread_local RunningFrame t_frame;

}  // namespace

class CMivoQueueRunner::mivo_functor_task : public mivo_task_call_base {
 public:
  mivo_functor_task(std::function<void()>&& function, CMIVOEvent* event)
      : event_(event), function_(std::move(function)) {}

  void Run() {
    if (function_) function_();
    if (event_ != nullptr) mivoevent_signal(event_->handle());
  }

 private:
  CMIVOEvent* const event_;
  std::function<void()> function_;
};

CMivoQueueRunner::CMivoQueueRunner()
    : guard_(new Guard(this)), state_(std::make_shared<RunState>()) {}

CMivoQueueRunner::~CMivoQueueRunner() {
  guard_->ClearTarget();
  guard_->Release();
}

bool CMivoQueueRunner::Close(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(state_->lock);
  state_->closed = true;
  // Calls running now have passed the check in RunStep; later ones are
  // skipped there. The caller's own calls return only after this one.
  const int mine = t_frame.runner == state_.get() ? t_frame.depth : 0;
  return state_->call_returned.wait_for(
      hold, bound, [&] { return state_->running <= mine; });
}

u32 CMivoQueueRunner::Post(std::function<void()>& function,
                           CMIVOTaskBase* task, int64 delayMs,
                           CMIVOEvent* event) {
  // Waiting for the event on the task's own thread could never end.
  assert(event == nullptr || task == nullptr || !OnTaskThread(task));
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->closed) {
      function = nullptr;
      return 0;
    }
  }

  std::function<void()> moved(std::move(function));
  function = nullptr;  // a moved-from std::function need not be empty
  tagCallTaskArg* argument =
      new tagCallTaskArg(new mivo_functor_task(std::move(moved), event));
  u32 id;
  {
    // The record takes its own references on the guard and the argument,
    // and the queue takes them over from it.
    tagCallTask call(guard_, this, &CMivoQueueRunner::RunStep, argument,
                     nullptr);
    id = delayMs <= 0 ? CMIVOTaskBase::PushTask(task, std::move(call))
                      : CMIVOTaskBase::PushDelayTask(
                            task, std::move(call), static_cast<u64>(delayMs), 0);
  }
  // Drops the creation reference: a refused call's function goes here.
  argument->Release();
  return id;
}

u32 CMivoQueueRunner::RunOrPost(std::function<void()>& function,
                                CMIVOTaskBase* task) {
  if (task == nullptr || OnTaskThread(task)) {
    std::function<void()> run(std::move(function));
    function = nullptr;
    if (run) run();
    return 0;
  }
  return Post(function, task, 0, nullptr);
}

int CMivoQueueRunner::RunStep(void* object, CRefCount* argument) {
  CMivoQueueRunner* runner = static_cast<CMivoQueueRunner*>(object);
  tagCallTaskArg* call = static_cast<tagCallTaskArg*>(argument);
  const std::shared_ptr<RunState> state = runner->state_;
  {
    std::lock_guard<std::mutex> hold(state->lock);
    if (state->closed) return 0;
    ++state->running;
  }
  const RunningFrame outer = t_frame;
  t_frame = {state.get(), outer.runner == state.get() ? outer.depth + 1 : 1};
  static_cast<mivo_functor_task*>(call->call())->Run();
  t_frame = outer;
  std::lock_guard<std::mutex> hold(state->lock);
  --state->running;
  state->call_returned.notify_all();
  return 0;
}

}  // namespace UTILS
}  // namespace MIVO
