/*
 * Each sequence number becomes an offset from base by unsigned subtraction, and Input then picks
 * one path: drop a straggler, reset on a far jump, hand a late number to FillHole, or advance last
 * and open a gap over whatever was skipped. Snapshot and the reset share TakeSnapshot, which
 * leaves moving base and last to its caller.
 */
#include "xplatform/common/mivopktflowstat.h"

#include "xplatform/common/mivolog.h"

namespace {

const char kModule[] = "PktFlowStat";

// Relative numbers above this lie 1 to 199 before the base.
const u32 kStraggler = 0xFFFFFF38u;
// Relative numbers above this start over.
const u32 kResetDistance = 2000;

}  // namespace

PktFlowStat::PktFlowStat() { mivolock_init(&lock); }

PktFlowStat::~PktFlowStat() { mivolock_destroy(&lock); }

void PktFlowStat::Restart() { first = true; }

void PktFlowStat::TakeSnapshot() {
  snapshot_gaps = static_cast<u32>(gaps.size());
  snapshot_received = received;
  snapshot_last = last;
  gaps.clear();
  received = 0;
}

void PktFlowStat::Snapshot() {
  mivolock_guard hold(&lock);
  TakeSnapshot();
  // With base 0 and last 5 the new base is 5: packet 6 becomes 1, and a late 3 wraps into the
  // straggler range.
  base += last;
  last = 0;
}

void PktFlowStat::FillHole(u32 r) {
  // The range with the greatest start not above r.
  mivo::map<u32, u32>::position range = gaps.end();
  for (mivo::map<u32, u32>::position p = gaps.begin();
       p != gaps.end() && p->key <= r; p = gaps.next(p)) {
    range = p;
  }
  if (range == gaps.end()) return;
  const u32 start = range->key;
  const u32 end = range->value;
  if (r >= end) return;  // a duplicate of a number already counted
  // Number 5 in [2, 10) leaves [2, 5) and adds [6, 10); number 9 has no tail to add.
  if (end - r != 1) gaps.insert(r + 1, end);
  if (r == start) {
    gaps.erase(start);
  } else {
    gaps.set(start, r);
  }
  ++received;
}

void PktFlowStat::Input(u32 seq) {
  if (first) {
    first = false;
    base = seq - 1;
    last = 0;
  }
  u32 r = seq - base;
  if (r > kStraggler) return;
  if (r > kResetDistance) {
    {
      // The scope ends before the report, so logging runs without the lock.
      mivolock_guard hold(&lock);
      TakeSnapshot();
    }
    base = seq - 1;
    last = 0;
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                   "Reset PkgSeq(%u), delta(%u), base(%d) (%u|%u|%u)", seq, 1u,
                   static_cast<int>(base), snapshot_received, snapshot_last,
                   snapshot_gaps);
    r = 1;
  }
  mivolock_guard hold(&lock);
  const u32 d = last;
  if (r < d) {
    FillHole(r);
    return;
  }
  if (r != d && r != d + 1) gaps.insert(d + 1, r);
  last = r;
  ++received;
}
