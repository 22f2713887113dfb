// Reference-counted holder of a lock for values shared through the tagged
// serialisation code.
//
// The holder refers to a recursive read holder (mivorwlock.h), which it
// does not own: the holder and its reader/writer lock must outlive it.
// add_ref_read takes a read hold through the recursive holder (a thread
// that already reads only counts one more hold); add_ref_write takes the
// underlying reader/writer lock for writing. release gives back the hold
// the calling thread took: its write hold when it has one, else one of its
// read holds. Each add_ref also adds a reference; the holder deletes itself
// when release drops the last one (the creator's first reference takes no
// hold, so the release that drops it gives none back).
//
// Any thread may call any operation.
#ifndef MIVO_XPLATFORM_COMMON_MIVOBISTOBJ_H_
#define MIVO_XPLATFORM_COMMON_MIVOBISTOBJ_H_

#include <atomic>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivorwlock.h"

class tag_st_obj {
 public:
  tag_st_obj() = default;
  tag_st_obj(const tag_st_obj&) = delete;
  tag_st_obj& operator=(const tag_st_obj&) = delete;

  // Stores the holder (null: the references are counted without holds).
  void set_lock(mivorwlock_recursive_t* lock) { lock_ = lock; }

  // Takes the write lock (when set), then adds a reference; returns the
  // new count.
  u32 add_ref_write();
  // Takes a read hold (when set and the count is at least 1), then adds a
  // reference; returns the new count.
  u32 add_ref_read();
  // Gives back the calling thread's hold (when set and the count is at
  // least 2), then drops a reference. Returns true when this was the last
  // reference: the holder is deleted.
  bool release();

  int ref_count() const { return refs_.load(); }

 protected:
  virtual ~tag_st_obj() = default;

 private:
  mivorwlock_recursive_t* lock_ = nullptr;
  std::atomic<int> refs_{1};
  // The thread that holds the write lock through this holder and how many
  // times; written only by that thread while it holds the lock.
  std::atomic<u32> writer_{0};
  int write_holds_ = 0;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOBISTOBJ_H_
