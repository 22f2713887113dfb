#include "whiteboard/docs/mivo_docs_document.h"

#include <cstring>

#include "xplatform/mivowin/mivowin.h"

namespace {

// A text field read up to its terminating zero, or to its end when it has
// none.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  const void* zero = std::memchr(field, 0, N);
  const size_t length =
      zero == nullptr ? N : static_cast<const char*>(zero) - field;
  return std::string(field, length);
}

}  // namespace

MivoDocsDocument::MivoDocsDocument(int32_t type, const char* name,
                                   const MivoDocsSplitFile* records,
                                   int32_t count) {
  Build(type, name, records, count);
  name_ = name == nullptr ? "" : name;
}

void MivoDocsDocument::Build(int32_t type, const char* name,
                             const MivoDocsSplitFile* records,
                             int32_t count) {
  if (records == nullptr || count <= 0) return;
  h5_url_list_ = FieldText(records[0].url_list);
  mw::OutputDebugStringA(h5_url_list_.c_str());
  type_ = type;
  name_ = name == nullptr ? "" : name;
  bool uniform = true;
  float reference_width = 0;
  float reference_height = 0;
  for (int32_t r = 0; r < count; ++r) {
    const MivoDocsSplitFile& record = records[r];
    auto sheet = std::make_shared<DocsFileInfo>();
    sheet->name = FieldText(record.name);
    for (int32_t i = 0; record.pages != nullptr && i < record.page_count;
         ++i) {
      const MivoDocsPageInfo& info = record.pages[i];
      notes_.push_back(FieldText(info.notes));
      thumbnail_urls_.push_back(FieldText(info.thumbnail_url));
      sheet->pages.push_back(info.page_number);
      const float width = static_cast<float>(info.width);
      const float height = static_cast<float>(info.height);
      Page& page = pages_[info.page_number];
      page.width = width;
      page.height = height;
      page.split_across = static_cast<uint32_t>(info.split_value);
      if (uniform) {
        if (i > 0 &&
            (width != reference_width || height != reference_height)) {
          uniform = false;
        } else {
          reference_width = width;
          reference_height = height;
        }
        // Slides are wider than tall, but not by more than about 2:1.
        const float ratio = height / width;
        if (ratio <= static_cast<double>(0.48f) || ratio >= 1.0) {
          uniform = false;
        }
      }
      if (sheet->width < width) sheet->width = width;
      sheet->height += height;
      for (int32_t v = 0;
           info.virtual_pages != nullptr && v < info.virtual_page_count; ++v) {
        const MivoDocsVirtualPage& entry = info.virtual_pages[v];
        virtual_pages_[entry.virtual_page] = {
            info.page_number, static_cast<float>(entry.width),
            static_cast<float>(entry.height)};
        page.virtual_pages.push_back(entry.virtual_page);
      }
    }
    sheets_.push_back(sheet);
  }
  if (uniform && type_ != 4 && type_ != 16 && type_ != 512) type_ = 1;
  if (!sheets_.empty()) current_sheet_ = sheets_.front();
}

int32_t MivoDocsDocument::GetPageCount() const {
  return current_sheet_ ? static_cast<int32_t>(current_sheet_->pages.size())
                        : 0;
}

const std::string& MivoDocsDocument::GetCurrentSheetName() const {
  if (type_ == 4 && current_sheet_) return current_sheet_->name;
  return name_;
}

std::pair<float, float> MivoDocsDocument::GetCurrentSheetPageSize() const {
  if (!current_sheet_) return {0.0f, 0.0f};
  return {current_sheet_->width, current_sheet_->height};
}

std::vector<std::string> MivoDocsDocument::GetSheetNames() const {
  std::vector<std::string> names;
  if (type_ != 4) return names;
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

std::string MivoDocsDocument::GetPptNotes() const {
  std::string out;
  for (const std::string& n : notes_) out += n + "|";
  return out;
}

std::string MivoDocsDocument::GetThumbnailUrls() const {
  std::string out;
  for (const std::string& t : thumbnail_urls_) out += t + "|";
  return out;
}

int32_t MivoDocsDocument::PageNumberOf(int32_t index) const {
  if (!current_sheet_ || index < 1 ||
      static_cast<size_t>(index) > current_sheet_->pages.size()) {
    return 0;
  }
  return current_sheet_->pages[static_cast<size_t>(index) - 1];
}

std::pair<float, float> MivoDocsDocument::GetPageSize(int32_t index) const {
  // Out of range is (0, 0) even once a keyed lookup has added page 0.
  if (!current_sheet_ || index < 1 ||
      static_cast<size_t>(index) > current_sheet_->pages.size()) {
    return {0.0f, 0.0f};
  }
  const auto it = pages_.find(PageNumberOf(index));
  if (it == pages_.end()) return {0.0f, 0.0f};
  return {it->second.width, it->second.height};
}

uint32_t MivoDocsDocument::IsPageSplitAcross(int32_t index) {
  return pages_[PageNumberOf(index)].split_across;
}

std::vector<int32_t> MivoDocsDocument::GetVirtualPages(int32_t index) {
  return pages_[PageNumberOf(index)].virtual_pages;
}

int32_t MivoDocsDocument::GetPageOfVirtualPage(int32_t virtual_page) {
  return virtual_pages_[virtual_page].page;
}

std::pair<float, float> MivoDocsDocument::GetVirtualPageSize(
    int32_t virtual_page) const {
  const auto it = virtual_pages_.find(virtual_page);
  if (it == virtual_pages_.end()) return {0.0f, 0.0f};
  return {it->second.width, it->second.height};
}
