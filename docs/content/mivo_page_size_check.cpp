/*
 * Compares a page file's real page sizes with the described ones and reports the first difference
 * as text. One pass over the description works out each page's position within its file, then
 * checks that position in `sizes`.
 */
#include "docs/content/mivo_page_size_check.h"

#include <stdlib.h>

namespace MIVO {
namespace {

// The side is converted to whole units before comparing: 98 against 100 differs by 2 and fails,
// 299 against 300 passes.
bool SideMatches(double side, int32_t described) {
  return llabs(static_cast<long long>(PageSideUnits(side)) - described) <=
         kPageSideTolerance;
}

}  // namespace

std::string DescribedPageSizeDifference(const std::vector<PdfPage>& pages,
                                        const std::string& fileName,
                                        const PageFileSizes& sizes) {
  SharedText previous;
  size_t index = 0;
  for (const PdfPage& page : pages) {
    // Counted before the skip below, so a page without a described size still takes up its
    // position and later pages keep the right index.
    if (!previous.empty() && page.file_name == previous) {
      ++index;
    } else {
      previous = page.file_name;
      index = 0;
    }
    if (!(page.file_name == fileName) || page.width <= 0 ||
        page.height <= 0) {
      continue;
    }
    const std::string described =
        ", described " + std::to_string(page.width) + " x " +
        std::to_string(page.height);
    // Must come before the access to sizes[index], which has no bounds check of its own.
    if (index >= sizes.size()) {
      return "page " + std::to_string(page.page_num) + ": not in the file (" +
             std::to_string(sizes.size()) + " pages)" + described;
    }
    const std::pair<double, double>& size = sizes[index];
    if (!SideMatches(size.first, page.width) ||
        !SideMatches(size.second, page.height)) {
      return "page " + std::to_string(page.page_num) + ": " +
             std::to_string(PageSideUnits(size.first)) + " x " +
             std::to_string(PageSideUnits(size.second)) + described;
    }
  }
  return std::string();
}

}  // namespace MIVO
