/*
 * Cuts a page into strips whose area stays within a threshold and stores each strip as a virtual
 * page. VirtualPageSplit takes the number of strips from VirtualStripCount, then shares the cut
 * side out among them. Both pick the cut side by the same width > height test, so the two must
 * change together. The remaining functions bring sizes and scaled sides into integer range,
 * without wrapping.
 */
#include "docs/content/mivo_pdf_page.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"

namespace MIVO {

u32 SplitThreshold(u32 width, u32 height) {
  const u64 area = u64{width} * u64{height};
  return area > UINT32_MAX ? UINT32_MAX : static_cast<u32>(area);
}

int32_t PageSideUnits(double side) {
  // Written as a negation so that NaN, which fails both comparisons, is refused before the cast,
  // where it would be undefined.
  if (!(side > -2147483648.0 && side < 2147483648.0)) return 0;
  return static_cast<int32_t>(side);
}

int32_t ScaledUnits(int32_t units, float rate) {
  const float product = static_cast<float>(units) * rate;
  // Zero units at an infinite rate end here; NaN would pass both range checks below.
  if (std::isnan(product)) return 0;
  // 2^31 is exact in float; every float below it converts.
  if (product >= 2147483648.0f) return INT32_MAX;
  if (product <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(product);
}

u32 VirtualStripCount(u32 width, u32 height, u32 threshold) {
  const bool acrossWidth = width > height;
  const u32 cutSide = acrossWidth ? width : height;
  const u32 keptSide = acrossWidth ? height : width;
  if (cutSide == 0 || keptSide == 0) return 0;
  // The longest strip that fits: 595 x 842 under 200000 gives 336, hence 3 strips.
  const u32 largest = threshold / keptSide;
  if (largest == 0) return 0;
  // The sum is done in 64 bits: a side near 2^32 must not wrap.
  const u64 count = (u64{cutSide} + largest - 1) / largest;
  return count > kMaxStripsPerPage ? 0 : static_cast<u32>(count);
}

u32 VirtualPageSplit(int32_t pageNum, u32 width, u32 height, u32 firstVirtual,
                     u32 threshold, const SharedText& fileName,
                     const UrlList& fileUrls,
                     int32_t pageIndex, std::map<int32_t, VirtualPage>& pages) {
  const u32 count = VirtualStripCount(width, height, threshold);
  if (count == 0) return 0;
  const bool acrossWidth = width > height;
  const u32 cutSide = acrossWidth ? width : height;
  // The count is rounded up, so base + 1 still fits the threshold whenever a remainder exists: 842
  // in 3 gives 281, 281, 280.
  const u32 base = cutSide / count;
  u32 remainder = cutSide - base * count;
  u32 at = 0;
  for (u32 j = 0; j < count; ++j) {
    u32 size = base;
    if (remainder > 0) {
      ++size;
      --remainder;
    }
    VirtualPage page;
    page.head.real_page = pageNum;
    page.head.virtual_page = static_cast<int32_t>(firstVirtual + j + 1);
    page.head.page_index = pageIndex;
    if (acrossWidth) {
      page.head.left = static_cast<int32_t>(at);
      // The right edge is exclusive and equals the next strip's left.
      page.head.right = static_cast<int32_t>(at + size);
      page.head.bottom = static_cast<int32_t>(height);
      page.head.split_axis = 1;
    } else {
      page.head.top = static_cast<int32_t>(at);
      page.head.bottom = static_cast<int32_t>(at + size);
      page.head.right = static_cast<int32_t>(width);
    }
    at += size;
    page.file_name = fileName;
    page.file_urls = fileUrls;
    page.page_width = static_cast<int32_t>(width);
    page.page_height = static_cast<int32_t>(height);
    FormatDocsLog(kDocsLogNotice, "VirtualPageSplit", __LINE__, kLogLocal,
                  "virtualNum = %d, oriPageNum = %d, realPageNum = %d, "
                  "rect = %f : %f : %f : %f",
                  page.head.virtual_page, pageNum, pageIndex,
                  static_cast<double>(page.head.left),
                  static_cast<double>(page.head.right),
                  static_cast<double>(page.head.top),
                  static_cast<double>(page.head.bottom));
    // An entry already stored under this number is replaced.
    pages[page.head.virtual_page] = std::move(page);
  }
  return count;
}

}  // namespace MIVO
