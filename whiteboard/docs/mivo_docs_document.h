// The whiteboard's own picture of one loaded document: pages, virtual pages
// (the strips the document library cuts a page into), sheets, notes,
// thumbnails and the dynamic presentation's address, built once from the
// file records of the document library's load callback, which are valid
// only during that callback.
//
// Pages are addressed two ways: by page number (the library's, shared by
// every sheet) and by index (1-based position in the current sheet's page
// list). An index outside the current sheet maps to page number 0.
//
// Threads: built on one thread before it is published; afterwards read on
// the UI thread only. SelectSheet and the accessors documented as adding
// empty entries write to the model.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_DOCS_DOCUMENT_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_DOCS_DOCUMENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/mivo_folio.h"

// One sheet: the pages of one file record.
struct DocsFileInfo {
  std::string name;
  std::vector<int32_t> pages;  // page numbers in record order
  float width = 0;             // widest page
  float height = 0;            // sum of the page heights
};

class MivoDocsDocument {
 public:
  // Records null or `count` not above 0 give an empty model of type 0.
  MivoDocsDocument(int32_t type, const char* name,
                   const MivoDocsSplitFile* records, int32_t count);
  // Copies every field; the copy shares the sheets.
  MivoDocsDocument(const MivoDocsDocument&) = default;
  MivoDocsDocument& operator=(const MivoDocsDocument&) = default;

  int32_t GetType() const { return type_; }
  int32_t GetFileType() const { return type_; }
  // Pages of the current sheet; 0 without one.
  int32_t GetPageCount() const;
  const std::string& GetCurrentSheetName() const;
  std::pair<float, float> GetCurrentSheetPageSize() const;
  std::vector<std::string> GetSheetNames() const;
  // Makes the first sheet of exactly that name current; no match: nothing.
  void SelectSheet(std::string name);
  std::string GetH5Url() const;
  std::string GetPptNotes() const;
  std::string GetThumbnailUrls() const;

  // Size of page `index` of the current sheet; (0, 0) when there is none.
  std::pair<float, float> GetPageSize(int32_t index) const;
  // These three look the page up by keyed access, adding an empty entry
  // for a missing key.
  uint32_t IsPageSplitAcross(int32_t index);
  std::vector<int32_t> GetVirtualPages(int32_t index);
  int32_t GetPageOfVirtualPage(int32_t virtual_page);
  // (0, 0) for an unknown virtual page.
  std::pair<float, float> GetVirtualPageSize(int32_t virtual_page) const;

 private:
  struct VirtualPage {
    int32_t page = 0;
    float width = 0;
    float height = 0;
  };
  struct Page {
    float width = 0;
    float height = 0;
    uint32_t split_across = 0;
    std::vector<int32_t> virtual_pages;
  };

  void Build(int32_t type, const char* name, const MivoDocsSplitFile* records,
             int32_t count);
  int32_t PageNumberOf(int32_t index) const;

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
