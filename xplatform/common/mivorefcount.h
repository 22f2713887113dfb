// Intrusive reference counting for objects shared between a posting thread
// and a task thread.
//
// A new object starts with a count of 1: its creator holds the first
// reference. The Release that drops the count to 0 deletes the object, on
// whichever thread that happens. Besides counting, the base answers two
// questions a task thread asks before it runs a posted call: which object
// guards calls made for this one (GetProxy), and whether such a call may
// still run (IsValid).
#ifndef MIVO_XPLATFORM_COMMON_MIVOREFCOUNT_H_
#define MIVO_XPLATFORM_COMMON_MIVOREFCOUNT_H_

#include <atomic>

#include "xplatform/common/mivodefs.h"

// Single-threaded counting: the object must stay on one thread, or its
// users must lock around AddRef/Release themselves.
class CRefCount {
 public:
  CRefCount() : count_(1) {}
  virtual ~CRefCount() = default;

  CRefCount(const CRefCount&) = delete;
  CRefCount& operator=(const CRefCount&) = delete;

  // Adds one reference and returns the new count.
  virtual int AddRef();
  // Drops one reference. Deletes the object and returns true when it was
  // the last one; false otherwise.
  virtual bool Release();
  // The object that guards calls made on behalf of this one: itself.
  virtual CRefCount* GetProxy() { return this; }
  // Whether a call guarded by this object may still run.
  virtual bool IsValid() { return true; }

 protected:
  // Atomic storage so that CRefCountSafe can share the field; CRefCount
  // itself only does plain (non read-modify-write) updates on it.
  std::atomic<int> count_;
};

// Counting that may be shared across threads: the thread whose decrement
// moves the count from 1 to 0 deletes the object.
class CRefCountSafe : public CRefCount {
 public:
  int AddRef() override;
  bool Release() override;
};

// Guard whose validity ends when its owner goes. The owner creates one with
// itself as target, names it as the owner of every call it posts, and on
// destruction calls ClearTarget() and releases its reference. Calls still
// queued keep the holder alive but see IsValid() == false and are skipped.
template <typename T, int kTag = 0, typename Base = CRefCountSafe>
class CScopeHolder : public Base {
 public:
  explicit CScopeHolder(T* target) : target_(target) {}

  // The guarded object, or null once the owner has cleared it.
  T* GetTarget() const { return target_.load(std::memory_order_acquire); }
  // Called by the owner when it goes; every later IsValid() is false.
  void ClearTarget() { target_.store(nullptr, std::memory_order_release); }

  CRefCount* GetProxy() override { return nullptr; }
  bool IsValid() override { return GetTarget() != nullptr; }

 private:
  // Cleared by the owner's thread while task threads read it.
  std::atomic<T*> target_;
};

// A pointer travelling together with a counted reference that keeps it
// alive: the pair holds one reference on `reference` for its lifetime.
struct tagRefPair {
  tagRefPair(void* p, CRefCount* ref) : pointer(p), reference(ref) {
    if (reference) reference->AddRef();
  }
  tagRefPair(const tagRefPair& other) : tagRefPair(other.pointer, other.reference) {}
  tagRefPair& operator=(const tagRefPair& other);
  ~tagRefPair() {
    if (reference) reference->Release();
  }

  void* pointer;
  CRefCount* reference;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOREFCOUNT_H_
