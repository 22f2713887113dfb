#include "xplatform/common/mivorefcount.h"

int CRefCount::AddRef() {
  // A plain increment: CRefCount objects stay on one thread.
  int count = count_.load(std::memory_order_relaxed) + 1;
  count_.store(count, std::memory_order_relaxed);
  return count;
}

bool CRefCount::Release() {
  int count = count_.load(std::memory_order_relaxed) - 1;
  count_.store(count, std::memory_order_relaxed);
  if (count != 0) return false;
  delete this;
  return true;
}

int CRefCountSafe::AddRef() {
  return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool CRefCountSafe::Release() {
  // acq_rel: every write made through other references happens before the
  // destructor that runs on the releasing thread.
  if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  delete this;
  return true;
}

tagRefPair& tagRefPair::operator=(const tagRefPair& other) {
  if (other.reference) other.reference->AddRef();
  if (reference) reference->Release();
  pointer = other.pointer;
  reference = other.reference;
  return *this;
}
