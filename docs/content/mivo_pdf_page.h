// The records of a converted document's pages: PdfPage (one real page as
// the document service describes it) and VirtualPage (one strip of a real
// page, cut so that its area does not exceed a split threshold), and the
// split itself.
//
// Thread rules: plain values and a pure function; no state.
#ifndef MIVO_DOCS_CONTENT_MIVO_PDF_PAGE_H_
#define MIVO_DOCS_CONTENT_MIVO_PDF_PAGE_H_

#include <map>
#include <string>
#include <vector>

#include "docs/content/mivo_shared_text.h"
#include "docs/content/mivo_url_list.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

struct PdfPage {
  int32_t page_num = 0;  // 1-based position of the real page
  int32_t width = 0;     // page units
  int32_t height = 0;
  // Both shared by the pages of one page file or split file.
  SharedText file_name;   // page file holding the page
  SharedText sheet_name;  // split file (sheet) without extension
  UrlList file_urls;  // shared by the pages of one page file
  int32_t content_size = 1024;  // encrypted head of the page file
  int32_t encrypt_method = 1;
  // The size of the file as the service stated it (an image document's
  // image); 0 where it stated none.
  u64 file_size = 0;
  std::string notes;
  std::string thumbnail_url;
};

// The fixed head of a virtual page: eight int32 values in this order, as the
// render cache stores them and the load result reports them.
struct VirtualPageHead {
  int32_t real_page = 0;
  int32_t virtual_page = 0;
  int32_t page_index = 0;  // index of the real page inside its page file
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t split_axis = 0;  // 1: strips side by side; 0: stacked
};
static_assert(sizeof(VirtualPageHead) == 32, "eight int32 values");

struct VirtualPage {
  VirtualPageHead head;
  SharedText file_name;  // shared with the real page
  UrlList file_urls;  // shared with the real page
  int32_t page_width = 0;
  int32_t page_height = 0;
};

// Most strips one real page may be cut into. Page sizes and the threshold
// come from the service (the threshold is fitted to the widest page), so a
// page one unit wide and millions high must not become millions of strips.
constexpr u32 kMaxStripsPerPage = 256;
// Most virtual pages of one document.
constexpr u32 kMaxVirtualPagesPerDocument = 65536;

// The area of a width x height split size, the largest u32 when it is
// larger: an application may ask for any size, and a product that wrapped
// around would give a tiny threshold, or 0, under which no page is drawn.
u32 SplitThreshold(u32 width, u32 height);

// A side in whole page units as a page file or a service reply gives it,
// truncated toward zero; 0 (a page that cannot be cut) for a side that is
// not a number or lies beyond the int32 range, such as a page box of 1e12
// points in a hostile file.
int32_t PageSideUnits(double side);

// `units` x `rate` in single precision, truncated toward zero: a side or
// offset drawn at a rate. A product beyond the int32 range gives the
// nearest int32 (a page at a large rate is then refused as too large
// rather than wrapped into a small or negative size); not a number gives 0.
int32_t ScaledUnits(int32_t units, float rate);

// The number of strips VirtualPageSplit cuts a width x height page into
// under `threshold`; 0 for a page that cannot be cut: zero width or height,
// a shorter side larger than the threshold (no strip size), or more than
// kMaxStripsPerPage strips.
u32 VirtualStripCount(u32 width, u32 height, u32 threshold);

// Cuts real page `pageNum` (width x height page units) into strips of at
// most `threshold` square units each, numbered from `firstVirtual` + 1, and
// stores them in `pages` under their numbers. A landscape page is cut across
// its width, any other across its height; the remainder of the division goes
// one unit at a time to the first strips. Returns the number of strips; 0
// (nothing stored) for a page VirtualStripCount refuses.
u32 VirtualPageSplit(int32_t pageNum, u32 width, u32 height, u32 firstVirtual,
                     u32 threshold, const SharedText& fileName,
                     const UrlList& fileUrls,
                     int32_t pageIndex, std::map<int32_t, VirtualPage>& pages);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PDF_PAGE_H_
