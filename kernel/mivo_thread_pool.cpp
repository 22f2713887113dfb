/*
 * Forwards the public facade's calls to one CThreadPoolImpl, which does the locking and owns the
 * pools.
 */
#include "kernel/mivo_thread_pool.h"

#include <utility>

#include "kernel/mivo_thread_pool_impl.h"

namespace MIVO {
namespace CONNECTION {

std::shared_ptr<MivoConnectionThreadPool>
MivoConnectionThreadPool::GetInstance() {
  // The constructor is private, so std::make_shared could not call it and the object is created
  // with new.
  static const std::shared_ptr<MivoConnectionThreadPool> instance(
      new MivoConnectionThreadPool());
  return instance;
}

MivoConnectionThreadPool::MivoConnectionThreadPool()
    : impl_(new CThreadPoolImpl()) {}

// Defined here because the unique_ptr member needs the complete CThreadPoolImpl to delete it.
MivoConnectionThreadPool::~MivoConnectionThreadPool() = default;

int MivoConnectionThreadPool::Init(int max_threads, int auto_exit_ms) {
  return impl_->Init(max_threads, auto_exit_ms);
}

void MivoConnectionThreadPool::UnInit() { impl_->UnInit(); }

u32 MivoConnectionThreadPool::PostTask(std::function<void()> function) {
  // `function` is this method's own copy, so the implementation may empty it without touching the
  // caller's.
  return impl_->PostTask(function);
}

CMIVOTaskBase* MivoConnectionThreadPool::GetTaskBase(int type) {
  return impl_->GetTaskBase(type);
}

bool MivoConnectionThreadPool::DetachTaskBase(CMIVOTaskBase* task) {
  return impl_->DetachTaskBase(task);
}

bool MivoConnectionThreadPool::SendTaskAndWait(std::function<void()> function,
                                               int timeout_ms) {
  return impl_->SendTaskAndWait(function, timeout_ms);
}

}  // namespace CONNECTION
}  // namespace MIVO
