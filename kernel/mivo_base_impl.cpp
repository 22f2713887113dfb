#include "kernel/mivo_base_impl.h"

#include "xplatform/common/mivotaskio.h"
#include "xplatform/common/mivothread.h"

namespace MIVO {
namespace CONNECTION {
namespace {

const int kNetIdleMs = 10;

}  // namespace

std::shared_ptr<BaseImpl> BaseImpl::GetInstance() {
  static const std::shared_ptr<BaseImpl> instance =
      std::make_shared<BaseImpl>();
  return instance;
}

BaseImpl::BaseImpl() : runner_(new MIVO::BASE::CMivoQueueRunner()) {
  mivolock_init(&lock_);
}

BaseImpl::~BaseImpl() {
  // Calls still queued anywhere are dropped from here on.
  delete runner_;
  if (net_task_ != nullptr) {
    // From another thread this waits for "net" to end.
    net_task_->Stop();
    net_task_->Release();
  }
  mivolock_destroy(&lock_);
}

CMIVOTaskIO* BaseImpl::GetNetTask() {
  mivolock_guard guard(&lock_);
  if (net_task_ == nullptr) {
    net_task_ = new CMIVOTaskIO("net", kNetIdleMs, MIVOTHREAD_PRIORITY_NORMAL);
  }
  if (!net_task_->IsStarted() && !net_task_->Start()) {
    // A stop requested on "net" itself leaves its ended thread attached;
    // collect it so that the thread can start again.
    net_task_->Stop();
    net_task_->Start();
  }
  return net_task_;
}

void BaseImpl::AddUser(u32 bit) {
  mivolock_guard guard(&lock_);
  users_ |= bit;
}

void BaseImpl::RemoveUser(u32 bit) {
  mivolock_guard guard(&lock_);
  users_ &= ~bit;
  if (users_ == 0 && net_task_ != nullptr && net_task_->IsStarted()) {
    net_task_->Stop();
  }
}

}  // namespace CONNECTION
}  // namespace MIVO
