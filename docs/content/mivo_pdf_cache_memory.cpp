/*
 * Keeps page bitmaps in slots of one preallocated block and finds them by virtual page number with
 * a linear scan. RefreshCache has to lay out slots before AcquireSlot can hand one out. Once
 * AcquireSlot has stored a head, GetVirtualPageCache reports that page as cached, whether or not
 * pixels have been written to the slot yet.
 */
#include "docs/content/mivo_pdf_cache_memory.h"

#include <math.h>

#include <new>

#include "docs/api/log/mivo_docs_log.h"

namespace MIVO {

namespace {

bool IsTaken(const VirtualPageHead& head) {
  return head.virtual_page != 0 && head.real_page != 0;
}

}  // namespace

// base_ is declared before total_size_, so it is already set when the size is chosen; a failed
// allocation leaves size 0.
MivoPdfCacheMemory::MivoPdfCacheMemory(u32 totalSize)
    : base_(new (std::nothrow) unsigned char[totalSize]()),
      total_size_(base_ ? totalSize : 0) {}

MivoPdfCacheMemory::~MivoPdfCacheMemory() = default;

size_t MivoPdfCacheMemory::RefreshCache(u32 slotSize, float rate) {
  // A NaN rate counts as changed, so it forces a new layout.
  const bool sameRate = !isnan(rate) && !isnan(rate_) && rate == rate_;
  if (sameRate && slotSize == slot_size_ && !slots_.empty()) {
    return slots_.size();
  }
  rate_ = rate;
  slot_size_ = slotSize;
  // Clearing first makes resize build every slot with an empty head; otherwise old heads would
  // survive.
  slots_.clear();
  if (slotSize == 0 || !base_) return 0;
  // Rounds down: 100 bytes in slots of 30 give 3 slots, with 10 bytes unused.
  const u32 count = total_size_ / slotSize;
  slots_.resize(count);
  for (u32 i = 0; i < count; ++i) slots_[i].data = base_.get() + u64{slotSize} * i;
  FormatDocsLog(kDocsLogNotice, "RefreshCache", __LINE__, kLogLocal,
                "splitMemSize = %d, splitCount = %d, rate = %f",
                static_cast<int>(slotSize), static_cast<int>(count),
                static_cast<double>(rate));
  return slots_.size();
}

bool MivoPdfCacheMemory::GetVirtualPageCache(int32_t virtualPage,
                                             PageBitmap* bitmap) const {
  for (const CacheSlot& slot : slots_) {
    if (slot.head.virtual_page != virtualPage) continue;
    bitmap->width = slot.head.right - slot.head.left;
    bitmap->height = slot.head.bottom - slot.head.top;
    bitmap->pixels = slot.data;
    FormatDocsLog(kDocsLogNotice, "GetVirtualPageCache", __LINE__, kLogLocal,
                  "virtualPageNum = %d, have cache.", virtualPage);
    return true;
  }
  return false;
}

void MivoPdfCacheMemory::SetVirtualPageCacheNum(int32_t virtualPage) {
  FormatDocsLog(kDocsLogNotice, "SetVirtualPageCacheNum", __LINE__, kLogLocal,
                "currentVirtualNum = %d,", virtualPage);
  for (CacheSlot& slot : slots_) {
    // Only the head is reset; the pixel bytes stay in the block.
    if (slot.head.virtual_page != 0) slot.head = VirtualPageHead();
  }
}

CacheSlot* MivoPdfCacheMemory::AcquireSlot(const VirtualPageHead& head) {
  for (CacheSlot& slot : slots_) {
    if (!IsTaken(slot.head)) {
      slot.head = head;
      return &slot;
    }
    // The stored head is kept here, even if the new one has other bounds.
    if (slot.head.virtual_page == head.virtual_page) return &slot;
  }
  return nullptr;
}

}  // namespace MIVO
