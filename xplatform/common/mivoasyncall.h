// Guard for calls posted to a task thread on behalf of an object that may
// be gone by the time they run.
//
// An object that posts calls embeds or derives a CAsynCall. Each call is a
// CAsynCallable handed to MakeCallTask; the resulting call record names the
// object's CAsynCallProxy as its owner and object. When the call runs, the
// callable's Run is called only while the CAsynCall still exists; the
// callable is destroyed in every case, also when the call never runs.
//
// Threading: the proxy's target is cleared atomically, but a call that has
// already seen it set then runs Run, so (as for every guarded call, see
// mivotask.h) destroy the CAsynCall on the thread that runs its calls.
#ifndef MIVO_XPLATFORM_COMMON_MIVOASYNCALL_H_
#define MIVO_XPLATFORM_COMMON_MIVOASYNCALL_H_

#include <atomic>

#include "xplatform/common/mivorefcount.h"
#include "xplatform/common/mivotask.h"

class CAsynCall;

// The work of one posted call. Destroyed through its virtual destructor.
class CAsynCallable {
 public:
  virtual ~CAsynCallable() = default;
  virtual void Run() = 0;
};

// The argument of a guarded call: owns one callable.
class CAsynCallArg : public CRefCountSafe {
 public:
  explicit CAsynCallArg(CAsynCallable* callable) : callable_(callable) {}
  ~CAsynCallArg() override { delete callable_; }

  // Runs the callable when `run`, then destroys it. Only the first call does
  // anything.
  void RunOnce(bool run);

 private:
  CAsynCallable* callable_;  // owned; null once run
};

// Weak link from posted calls to their CAsynCall. The CAsynCall holds one
// reference and every queued call holds another.
class CAsynCallProxy : public CRefCountSafe {
 public:
  explicit CAsynCallProxy(CAsynCall* target) : target_(target) {}

  // The guarded object, or null once it is destroyed.
  CAsynCall* target() const { return target_.load(std::memory_order_acquire); }
  void ClearTarget() { target_.store(nullptr, std::memory_order_release); }

  // The function of a guarded call: `object` is the proxy, `argument` a
  // CAsynCallArg. Runs the callable while the target lives, destroys it in
  // every case; returns 0.
  static int Invoke(void* object, CRefCount* argument);

 private:
  std::atomic<CAsynCall*> target_;
};

class CAsynCall {
 public:
  CAsynCall();
  // Clears the proxy's target: calls still queued destroy their callables
  // without running them.
  virtual ~CAsynCall();

  CAsynCall(const CAsynCall&) = delete;
  CAsynCall& operator=(const CAsynCall&) = delete;

  CAsynCallProxy* proxy() const { return proxy_; }

  // The call record of `callable` (taken over), ready for
  // CMIVOTaskBase::PushTask or PushDelayTask.
  tagCallTask MakeCallTask(CAsynCallable* callable) const;

 private:
  CAsynCallProxy* proxy_;  // one reference held
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOASYNCALL_H_
