#include "docs/content/mivo_render_memory.h"

#include <stdlib.h>
#include <sys/resource.h>

#include <vector>

namespace MIVO {

namespace {

constexpr size_t kPageBytes = 4096;

}  // namespace

int64_t ThreadPageFaults() {
  struct rusage usage {};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<int64_t>(usage.ru_minflt) +
         static_cast<int64_t>(usage.ru_majflt);
}

void RenderMemoryReserve::BeforeRender() {
  const std::thread::id self = std::this_thread::get_id();
  if (block_ == nullptr || owner_ != self) {
    if (owner_ != self) Release();  // its memory serves another thread
    owner_ = self;
    cold_renders_ = 0;
    Make(false);
  } else if (cold_renders_ == 2) {
    // Two cold renders in a row: the first after a make may fault the new
    // pages in once, a second means the renders' memory is not below the
    // block. Made once more, not again while renders stay cold: memory
    // they map on their own, or more than the reserve, no remake helps.
    Make(false);
  }
  faults_before_ = ThreadPageFaults();
}

void RenderMemoryReserve::AfterRender() {
  if (owner_ != std::this_thread::get_id()) return;
  const int64_t faults = ThreadPageFaults() - faults_before_;
  cold_renders_ = faults > kColdRenderFaults ? cold_renders_ + 1 : 0;
  if (faults > kFreshRenderFaults) took_fresh_memory_ = true;
}

void RenderMemoryReserve::Warm() {
  if (block_ == nullptr || owner_ != std::this_thread::get_id() ||
      !took_fresh_memory_) {
    return;
  }
  took_fresh_memory_ = false;
  Make(true);
}

void RenderMemoryReserve::Make(bool touch) {
  constexpr size_t kPieces = kRenderReserveBytes / kRenderReservePiece;
  std::vector<void*> pieces;
  pieces.reserve(kPieces);
  for (size_t i = 0; i < kPieces; ++i) {
    void* piece = malloc(kRenderReservePiece);
    if (piece == nullptr) break;
    pieces.push_back(piece);
    if (!touch) continue;
    // One write per page makes it resident; a page that is resident
    // already costs no fault.
    volatile unsigned char* bytes = static_cast<unsigned char*>(piece);
    for (size_t at = 0; at < kRenderReservePiece; at += kPageBytes) {
      bytes[at] = 0;
    }
  }
  ++made_;
  if (pieces.empty()) return;  // no memory now: renders go without
  // The last piece came from the top of the heap once the free memory below
  // was used up: kept, it holds everything below in place.
  void* block = pieces.back();
  pieces.pop_back();
  for (void* piece : pieces) free(piece);
  // The earlier block goes only now: freed first, it could have left the
  // free memory below it at the top of the heap, to be given back at once.
  free(block_);
  block_ = block;
}

void RenderMemoryReserve::Release() {
  free(block_);
  block_ = nullptr;
  owner_ = std::thread::id();
  cold_renders_ = 0;
  took_fresh_memory_ = false;
}

}  // namespace MIVO
