/*
 * Turns the library's file records into an in-memory model in one pass, then answers lookups from
 * it. Building makes one sheet per record and fills two maps shared by the whole document, keyed
 * by page number and by virtual page number. An index lookup goes through the current sheet's list
 * to a page number and from there into the page map, so the selected sheet decides what an index
 * means. Texts and numbers are copied, so no pointer into the records is kept.
 */
#include "whiteboard/docs/mivo_docs_document.h"

#include <cstring>

#include "xplatform/mivowin/mivowin.h"

namespace {

constexpr int32_t kSpreadsheet = 4;
constexpr int32_t kImage = 16;
constexpr int32_t kDynamicPresentation = 512;
constexpr int32_t kSlides = 1;

// A text field ends at its first zero or at its end, whichever comes first.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Slide-like pages: height / width (in single precision) strictly between
// 0.48 and 1.0. A ratio that is not a number decides nothing.
bool OutsideSlideRatio(float width, float height) {
  // 480 / 1000 rounds to the same float as 0.48f and so lies outside, while 720 / 1280 = 0.5625
  // lies inside. A zero width with height 10 gives infinity, which the second comparison catches.
  const float ratio = height / width;
  return static_cast<double>(ratio) <= static_cast<double>(0.48f) ||
         ratio >= 1.0f;
}

// An empty text still gets its bar, so positions keep matching pages: "x", "" and "z" give
// "x||z|".
std::string JoinWithBars(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    joined += text;
    joined += '|';
  }
  return joined;
}

}  // namespace

MivoDocsDocument::MivoDocsDocument(int32_t type, const char* name,
                                   const MivoDocsSplitFile* records,
                                   int32_t count) {
  Build(type, records, count);
  name_ = name != nullptr ? name : "";
}

void MivoDocsDocument::Build(int32_t type, const MivoDocsSplitFile* records,
                             int32_t count) {
  if (records == nullptr || count <= 0) return;
  h5_url_list_ = FieldText(records[0].url_list);
  mw::OutputDebugStringA(h5_url_list_.c_str());
  type_ = type;

  bool uniform = true;
  Size reference(0, 0);
  for (int32_t r = 0; r < count; ++r) {
    const MivoDocsSplitFile& record = records[r];
    auto sheet = std::make_shared<DocsFileInfo>();
    sheet->name = FieldText(record.name);
    // A null array means no pages whatever its count says, and a negative count never enters the
    // loop; the record still becomes a sheet.
    const int32_t page_count = record.pages != nullptr ? record.page_count : 0;
    for (int32_t p = 0; p < page_count; ++p) {
      const MivoDocsPageInfo& info = record.pages[p];
      const float width = static_cast<float>(info.width);
      const float height = static_cast<float>(info.height);
      notes_.push_back(FieldText(info.notes));
      thumbnail_urls_.push_back(FieldText(info.thumbnail_url));
      sheet->pages.push_back(info.page_number);

      // A repeated page number overwrites the size and direction and
      // collects the virtual pages of both.
      Page& page = pages_[info.page_number];
      page.width = width;
      page.height = height;
      page.split_across = static_cast<uint32_t>(info.split_value);

      if (uniform) {
        // The first page of each record sets a new reference, so sizes are compared only within a
        // record: 1280x721 after 1280x720 ends uniformity, but the next record may start at
        // 1000x700.
        if (p != 0 && Size(width, height) != reference) {
          uniform = false;
        } else {
          reference = Size(width, height);
        }
        if (OutsideSlideRatio(width, height)) uniform = false;
      }
      // The sheet is measured as one column of stacked pages: 300x200 and 100x50 give 300x250.
      if (width > sheet->width) sheet->width = width;
      sheet->height += height;

      if (info.virtual_pages == nullptr) continue;
      for (int32_t v = 0; v < info.virtual_page_count; ++v) {
        const MivoDocsVirtualPage& entry = info.virtual_pages[v];
        // Assignment replaces an earlier entry, so a virtual page number listed under two pages
        // belongs to the later one.
        virtual_pages_[entry.virtual_page] = {
            info.page_number, static_cast<float>(entry.width),
            static_cast<float>(entry.height)};
        page.virtual_pages.push_back(entry.virtual_page);
      }
    }
    sheets_.push_back(std::move(sheet));
  }
  // These three types are kept whatever their pages look like; a document of type 8 with only
  // 1280x720 pages becomes type 1.
  if (uniform && type_ != kSpreadsheet && type_ != kImage &&
      type_ != kDynamicPresentation) {
    type_ = kSlides;
  }
  if (!sheets_.empty()) current_sheet_ = sheets_.front();
}

int32_t MivoDocsDocument::GetPageCount() const {
  return current_sheet_ ? static_cast<int32_t>(current_sheet_->pages.size())
                        : 0;
}

const std::string& MivoDocsDocument::GetCurrentSheetName() const {
  if (type_ == kSpreadsheet && current_sheet_) return current_sheet_->name;
  return name_;
}

MivoDocsDocument::Size MivoDocsDocument::GetCurrentSheetPageSize() const {
  if (!current_sheet_) return Size(0, 0);
  return Size(current_sheet_->width, current_sheet_->height);
}

std::vector<std::string> MivoDocsDocument::GetSheetNames() const {
  std::vector<std::string> names;
  if (type_ != kSpreadsheet) return names;
  for (const auto& sheet : sheets_) names.push_back(sheet->name);
  return names;
}

void MivoDocsDocument::SelectSheet(std::string name) {
  for (const auto& sheet : sheets_) {
    if (sheet->name == name) {
      current_sheet_ = sheet;
      return;
    }
  }
}

std::string MivoDocsDocument::GetH5Url() const {
  const size_t end = h5_url_list_.find(';');
  return end == std::string::npos ? h5_url_list_ : h5_url_list_.substr(0, end);
}

std::string MivoDocsDocument::GetPptNotes() const { return JoinWithBars(notes_); }

std::string MivoDocsDocument::GetThumbnailUrls() const {
  return JoinWithBars(thumbnail_urls_);
}

int32_t MivoDocsDocument::PageNumberAt(int32_t index) const {
  if (!current_sheet_ || index < 1 ||
      static_cast<size_t>(index) > current_sheet_->pages.size()) {
    return 0;
  }
  return current_sheet_->pages[static_cast<size_t>(index) - 1];
}

MivoDocsDocument::Size MivoDocsDocument::GetPageSize(int32_t index) const {
  // PageNumberAt would answer 0 for an outside index, and that could match a real page numbered 0,
  // so the range is checked here first.
  if (!current_sheet_ || index < 1 ||
      static_cast<size_t>(index) > current_sheet_->pages.size()) {
    return Size(0, 0);
  }
  auto it = pages_.find(PageNumberAt(index));
  if (it == pages_.end()) return Size(0, 0);
  return Size(it->second.width, it->second.height);
}

// The lookup adds an empty page when the number is missing, which reads as 0. GetPageCount is not
// affected, since it counts the sheet's list and not this map.
uint32_t MivoDocsDocument::IsPageSplitAcross(int32_t index) {
  return pages_[PageNumberAt(index)].split_across;
}

std::vector<int32_t> MivoDocsDocument::GetVirtualPages(int32_t index) {
  return pages_[PageNumberAt(index)].virtual_pages;
}

// An unknown number is added with page 0 and a zero size, so GetVirtualPageSize still answers (0,
// 0) for it afterwards.
int32_t MivoDocsDocument::GetPageOfVirtualPage(int32_t virtual_page) {
  return virtual_pages_[virtual_page].page;
}

MivoDocsDocument::Size MivoDocsDocument::GetVirtualPageSize(
    int32_t virtual_page) const {
  auto it = virtual_pages_.find(virtual_page);
  if (it == virtual_pages_.end()) return Size(0, 0);
  return Size(it->second.width, it->second.height);
}
