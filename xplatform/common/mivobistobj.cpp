/*
 * Couples a reference count with holds on the lock set by set_lock. Both add_ref methods lock
 * first and count afterwards; release unlocks first and then drops the count, deleting the object
 * at zero. The recorded writer id tells release which kind of hold to give back.
 */
#include "xplatform/common/mivobistobj.h"

#include "xplatform/common/mivothread.h"

u32 tag_st_obj::add_ref_write() {
  if (lock_ != nullptr &&
      mivorwlock_wrlock(mivorwlock_recursive_lock(lock_)) == 0) {
    writer_.store(mivothread_self());
    ++write_holds_;
  }
  return static_cast<u32>(refs_.fetch_add(1) + 1);
}

u32 tag_st_obj::add_ref_read() {
  if (lock_ != nullptr && refs_.load() >= 1) mivorwlock_rdlock_recursive(lock_);
  return static_cast<u32>(refs_.fetch_add(1) + 1);
}

bool tag_st_obj::release() {
  if (lock_ != nullptr && refs_.load() >= 2) {
    // Only the writing thread ever finds its own id here.
    if (writer_.load() == mivothread_self() && write_holds_ > 0) {
      // Cleared while the lock is still held; after the unlock another writer may already have
      // stored its id.
      if (--write_holds_ == 0) writer_.store(0);
      mivorwlock_unlock(mivorwlock_recursive_lock(lock_));
    } else {
      mivorwlock_unlock_recursive(lock_);
    }
  }
  if (refs_.fetch_sub(1) != 1) return false;
  delete this;
  return true;
}
