/*
 * Wraps a callable in a counted argument, and at call time either runs and deletes it or only
 * deletes it, depending on whether the proxy still has a target. Queued calls can keep the proxy
 * alive after its CAsynCall, so the destructor clears the target before releasing its reference.
 */
#include "xplatform/common/mivoasyncall.h"

void CAsynCallArg::RunOnce(bool run) {
  CAsynCallable* callable = callable_;
  // Cleared before Run, so a repeated call finds null and cannot delete the callable twice.
  callable_ = nullptr;
  if (callable == nullptr) return;
  if (run) callable->Run();
  delete callable;
}

int CAsynCallProxy::Invoke(void* object, CRefCount* argument) {
  CAsynCallProxy* proxy = static_cast<CAsynCallProxy*>(object);
  CAsynCallArg* call = static_cast<CAsynCallArg*>(argument);
  if (call) call->RunOnce(proxy != nullptr && proxy->target() != nullptr);
  return 0;
}

CAsynCall::CAsynCall() : proxy_(new CAsynCallProxy(this)) {}

CAsynCall::~CAsynCall() {
  proxy_->ClearTarget();
  proxy_->Release();
  proxy_ = nullptr;
}

tagCallTask CAsynCall::MakeCallTask(CAsynCallable* callable) const {
  CAsynCallArg* argument = new CAsynCallArg(callable);
  tagCallTask call(proxy_, proxy_, &CAsynCallProxy::Invoke, argument,
                   nullptr);
  argument->Release();  // the record holds its own reference
  return call;
}
