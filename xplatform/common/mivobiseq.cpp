/*
 * Numbers outgoing messages and spots repeated (a, b) pairs with a linear search of a fixed ring.
 */
#include "xplatform/common/mivobiseq.h"

#include <string.h>

#include "xplatform/common/mivorandom.h"

void CBICSSeqMgr::Reset() {
  seq_ = static_cast<u16>(mivo_rand() % 65535);
  memset(ring_, 0, sizeof(ring_));
  next_ = 0;
}

u16 CBICSSeqMgr::NextSeq() { return ++seq_; }

bool CBICSSeqMgr::IsDuplicate(u16 a, u16 b) {
  const u32 key = u32{b} << 16 | a;
  for (u32 seen : ring_) {
    if (seen == key) return true;
  }
  // Only unseen keys are stored, so a repeat does not extend a key's stay.
  ring_[next_] = key;
  next_ = (next_ + 1) % kWindow;
  return false;
}
