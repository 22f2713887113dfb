// Whether a page file holds the pages the service describes for it. A CDN
// may answer a page file's URL with another page file of the document: a
// whole PDF whose head decrypts as every page file's does, so that only its
// pages tell it apart. Where the description gives a page's size, a page
// file whose page is of another size is suspect; the page model fetches it
// once more and keeps what comes again (MivoPdf::JudgeDownloadedPageSizes).
//
// Pure; any thread.
#ifndef MIVO_DOCS_CONTENT_MIVO_PAGE_SIZE_CHECK_H_
#define MIVO_DOCS_CONTENT_MIVO_PAGE_SIZE_CHECK_H_

#include <string>
#include <utility>
#include <vector>

#include "docs/content/mivo_pdf_page.h"

namespace MIVO {

// Sides within this many page units of the description are the described
// size: the service gives whole units, truncated or rounded.
constexpr int32_t kPageSideTolerance = 1;

// The sizes (width, height) of a page file's pages, in page order, as
// pdfium reads them.
using PageFileSizes = std::vector<std::pair<double, double>>;

// How the pages that `pages` (a document's description, in page order)
// put into page file `fileName` differ from that file's pages `sizes`: the
// first described page whose page in the file is missing, or has a side
// more than kPageSideTolerance units from the description, told as text for
// the log ("page 3: 260 x 150, described 200 x 150"). Empty when none
// differs. A page described without a size is not judged. Pages of a file
// count from the first page of their run in `pages`, as the page model
// numbers them.
std::string DescribedPageSizeDifference(const std::vector<PdfPage>& pages,
                                        const std::string& fileName,
                                        const PageFileSizes& sizes);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PAGE_SIZE_CHECK_H_
