// Follows the sequence numbers of received packets and keeps the ranges
// still missing.
//
// Numbers are taken relative to a base (the first number minus 1). A
// number 1 to 199 before the base is a straggler from before a reset and is
// ignored; one more than 2000 after it starts over with a reset (reported).
// Gaps are half-open ranges [start, end) of relative numbers.
//
// Threading: the gaps and counters are guarded by a lock, so Snapshot may
// run on another thread; Input and Restart are called by one thread at a
// time (they write the base outside the lock).
//
// Reports go to mivolog_report under the module word "PktFlowStat".
#ifndef MIVO_XPLATFORM_COMMON_MIVOPKTFLOWSTAT_H_
#define MIVO_XPLATFORM_COMMON_MIVOPKTFLOWSTAT_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivolock.h"
#include "xplatform/common/mivomap.h"

struct PktFlowStat {
  PktFlowStat();
  ~PktFlowStat();

  PktFlowStat(const PktFlowStat&) = delete;
  PktFlowStat& operator=(const PktFlowStat&) = delete;

  // The next packet sets a new base.
  void Restart();
  void Input(u32 seq);
  // Copies the gap count, received and last into the snapshot fields, then
  // starts a new period after the last number seen.
  void Snapshot();

  mivolock_t lock;
  bool first = true;
  mivo::map<u32, u32> gaps;  // start -> end (exclusive)
  u32 base = 0;
  u32 last = 0;      // highest relative number seen
  u32 received = 0;  // packets counted since the last reset
  u32 snapshot_gaps = 0;
  u32 snapshot_last = 0;
  u32 snapshot_received = 0;

 private:
  // Under the lock.
  void TakeSnapshot();
  void FillHole(u32 r);
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOPKTFLOWSTAT_H_
