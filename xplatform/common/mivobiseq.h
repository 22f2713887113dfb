// Sequence numbers of a client/server exchange with a small filter of
// recently seen (sequence, session) pairs.
//
// Not synchronised: one owner uses a manager.
#ifndef MIVO_XPLATFORM_COMMON_MIVOBISEQ_H_
#define MIVO_XPLATFORM_COMMON_MIVOBISEQ_H_

#include "xplatform/common/mivodefs.h"

class CBICSSeqMgr {
 public:
  static const int kWindow = 100;

  CBICSSeqMgr() { Reset(); }
  virtual ~CBICSSeqMgr() = default;

  // A random starting sequence in 0..32767 and an empty (all-zero) filter.
  void Reset();
  // The next sequence number; 65535 is followed by 0.
  u16 NextSeq();
  // True when the key b * 65536 + a is among the last kWindow keys stored.
  // Otherwise stores it, evicting the oldest, and returns false. The filter
  // starts filled with zeros, so (0, 0) reads as seen until evicted.
  bool IsDuplicate(u16 a, u16 b);

 private:
  u16 seq_ = 0;
  u32 ring_[kWindow] = {};
  int next_ = 0;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOBISEQ_H_
