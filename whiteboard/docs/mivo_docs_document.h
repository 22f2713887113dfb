// MivoDocsDocument: the whiteboard's own picture of one loaded document,
// built from the file records that the document library hands to its load
// callback (valid only during that callback). From then on the controller,
// the modules and the page renderer read pages, sizes, virtual pages,
// sheets, notes, thumbnails and the presentation address from here.
//
// Numbering: page and virtual page numbers are the library's keys, shared
// by all records; index-based operations count the current sheet's pages
// from 1 (index 1 is its first page), and an index outside the sheet maps to
// page number 0.
//
// Threads: built on one thread before it is published, then read on the UI
// thread. SelectSheet and the keyed accessors that add an empty entry for a
// missing key (IsPageSplitAcross, GetVirtualPages, GetPageOfVirtualPage)
// write, so they are for the UI thread only. No locks.
//
// Copies share the sheet objects (DocsFileInfo) with their original; the
// controller copies a spreadsheet once per sheet and selects that sheet in
// the copy.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_DOCS_DOCUMENT_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_DOCS_DOCUMENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/mivo_folio.h"

// One sheet: one file record of the document.
struct DocsFileInfo {
  std::string name;
  std::vector<int32_t> pages;  // page numbers, in record order
  float width = 0;             // widest page
  float height = 0;            // sum of the page heights
};

class MivoDocsDocument {
 public:
  using Size = std::pair<float, float>;  // (width, height)

  // Builds the model from `count` records (none for a null array or a count
  // of 0 or below: type 0, no pages). A null name reads as "". Texts are
  // read within their fields, also when a field holds no terminating zero.
  MivoDocsDocument(int32_t type, const char* name,
                   const MivoDocsSplitFile* records, int32_t count);

  int32_t GetType() const { return type_; }
  int32_t GetFileType() const { return type_; }
  // Pages of the current sheet; 0 without one.
  int32_t GetPageCount() const;
  // The current sheet's name for a spreadsheet, else the document's name.
  const std::string& GetCurrentSheetName() const;
  // (widest page, summed heights) of the current sheet; (0, 0) without one.
  Size GetCurrentSheetPageSize() const;
  // Every sheet's name for a spreadsheet, else none.
  std::vector<std::string> GetSheetNames() const;
  // The first sheet named exactly `name` becomes current; no match changes
  // nothing.
  void SelectSheet(std::string name);
  // The first ";"-separated part of the presentation address list.
  std::string GetH5Url() const;
  // Every page's notes (thumbnail address), each followed by "|".
  std::string GetPptNotes() const;
  std::string GetThumbnailUrls() const;

  // By 1-based index into the current sheet.
  Size GetPageSize(int32_t index) const;
  uint32_t IsPageSplitAcross(int32_t index);
  std::vector<int32_t> GetVirtualPages(int32_t index);
  // By virtual page number.
  int32_t GetPageOfVirtualPage(int32_t virtual_page);
  Size GetVirtualPageSize(int32_t virtual_page) const;

 private:
  struct Page {
    float width = 0;
    float height = 0;
    uint32_t split_across = 0;
    std::vector<int32_t> virtual_pages;
  };
  struct VirtualPage {
    int32_t page = 0;
    float width = 0;
    float height = 0;
  };

  void Build(int32_t type, const MivoDocsSplitFile* records, int32_t count);
  // The page number at `index` of the current sheet; 0 outside it.
  int32_t PageNumberAt(int32_t index) const;

  int32_t type_ = 0;
  std::string name_;
  std::string h5_url_list_;
  std::map<int32_t, VirtualPage> virtual_pages_;
  std::map<int32_t, Page> pages_;
  std::vector<std::shared_ptr<DocsFileInfo>> sheets_;
  std::shared_ptr<DocsFileInfo> current_sheet_;
  std::vector<std::string> notes_;
  std::vector<std::string> thumbnail_urls_;
};

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_DOCS_DOCUMENT_H_
