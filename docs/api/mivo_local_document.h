// Documents served from the local cache alone: the history record of a file
// id names the document's file hash and its page files, and the page files
// themselves give the pages and their sizes.
#ifndef MIVO_DOCS_API_MIVO_LOCAL_DOCUMENT_H_
#define MIVO_DOCS_API_MIVO_LOCAL_DOCUMENT_H_

#include <string>
#include <vector>

#include "docs/content/mivo_pdf_page.h"

namespace MIVO {

// A history record: the file hash, ":", then each page file name followed
// by ";". False (outputs unspecified) for anything else: no ":", an empty
// hash, no name, an empty name, or a name without its ";".
bool ParseHistoryRecord(const std::string& record, std::string* hash,
                        std::vector<std::string>* names);

// The pages of the page files `names` of document `hash`, numbered on
// across the files in order, sizes in whole page units (0 for a side beyond
// the int32 range, which no split can cut). False when a file is missing
// from the cache or cannot be opened, when one holds no page, or when the
// files hold more than kMaxAccessPages pages in all.
bool LoadLocalPages(const std::string& hash,
                    const std::vector<std::string>& names,
                    std::vector<PdfPage>* pages);

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_LOCAL_DOCUMENT_H_
