// The records a load callback receives for a paged document: one split-file
// record per run of pages of the same sheet, one page record per real page,
// and per page its virtual pages, all owned by one LoadResult that lives
// until the callback has returned.
#ifndef MIVO_DOCS_API_MIVO_DOCS_LOAD_RESULT_H_
#define MIVO_DOCS_API_MIVO_DOCS_LOAD_RESULT_H_

#include <vector>

#include "docs/content/mivo_pdf_page.h"
#include "include/mivo_folio.h"

namespace MIVO {

class LoadResult {
 public:
  // Records of `pages` cut into the virtual pages `heads` (any order).
  // Heads naming a real page outside the list are ignored. The split-file
  // records follow the sheet names of the pages, however many the service
  // announced.
  LoadResult(const std::vector<PdfPage>& pages,
             std::vector<VirtualPageHead> heads);

  // Records of a document shown without virtual pages (dynamic
  // presentations, other converted files): `splitFileCount` split-file
  // records (at least one), of which the first carries the name and the
  // URLs (joined with ";") of the first page and, with `listPages`, one
  // page record per page.
  LoadResult(const std::vector<PdfPage>& pages, int splitFileCount,
             bool listPages);

  LoadResult(const LoadResult&) = delete;
  LoadResult& operator=(const LoadResult&) = delete;

  const MivoDocsSplitFile* files() const { return files_.data(); }
  int file_count() const { return static_cast<int>(files_.size()); }

 private:
  std::vector<MivoDocsPageInfo> pages_;
  std::vector<std::vector<MivoDocsVirtualPage>> virtual_pages_;
  std::vector<MivoDocsSplitFile> files_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_DOCS_LOAD_RESULT_H_
