// MivoPdfCacheMemory: the pixel memory page images are rendered into: one
// zero-filled heap block cut into equal slots, each holding the bitmap of
// one virtual page together with the head of the page it holds.
//
// Thread rules: none of its own; the cache manager uses it under its mutex.
// Ownership: held by std::shared_ptr; the block is freed with the object,
// which invalidates every pixel pointer handed out from it.
#ifndef MIVO_DOCS_CONTENT_MIVO_PDF_CACHE_MEMORY_H_
#define MIVO_DOCS_CONTENT_MIVO_PDF_CACHE_MEMORY_H_

#include <memory>
#include <vector>

#include "docs/content/mivo_pdf_page.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

// A page image: width x height pixels of 4 bytes, rows top first.
struct PageBitmap {
  int32_t width = 0;
  int32_t height = 0;
  unsigned char* pixels = nullptr;
};

struct CacheSlot {
  unsigned char* data = nullptr;
  VirtualPageHead head;  // empty (free) unless virtual_page and real_page
};

class MivoPdfCacheMemory {
 public:
  // A block of `totalSize` bytes; base() is null when it cannot be had.
  explicit MivoPdfCacheMemory(u32 totalSize);
  ~MivoPdfCacheMemory();

  MivoPdfCacheMemory(const MivoPdfCacheMemory&) = delete;
  MivoPdfCacheMemory& operator=(const MivoPdfCacheMemory&) = delete;

  // Lays out totalSize / slotSize free slots when the rate or the slot size
  // changed or there are no slots; keeps the slots otherwise. A slot size of
  // 0 or a missing block gives no slots. Returns the number of slots.
  size_t RefreshCache(u32 slotSize, float rate);
  // The slot holding virtual page `virtualPage`: its bitmap (size from the
  // stored head) in `bitmap`; false when no slot holds it.
  bool GetVirtualPageCache(int32_t virtualPage, PageBitmap* bitmap) const;
  // Empties every slot (the number is only logged).
  void SetVirtualPageCacheNum(int32_t virtualPage);
  // Drops the slots; the block stays.
  void ClearSlots() { slots_.clear(); }
  // In slot order, the first slot that is free (it gets a copy of `head`)
  // or already holds head's page; null when every slot holds another page.
  CacheSlot* AcquireSlot(const VirtualPageHead& head);

  unsigned char* base() const { return base_.get(); }
  u32 total_size() const { return total_size_; }
  u32 slot_size() const { return slot_size_; }
  size_t slot_count() const { return slots_.size(); }

 private:
  std::unique_ptr<unsigned char[]> base_;
  const u32 total_size_;
  std::vector<CacheSlot> slots_;
  u32 slot_size_ = 0;
  float rate_ = 0;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PDF_CACHE_MEMORY_H_
