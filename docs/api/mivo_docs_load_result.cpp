/*
 * Flattens page vectors into fixed-size records linked by raw pointers: file records point at page
 * records, and page records at arrays of virtual pages. Both constructors size and zero a vector
 * before filling it, and take an address only once the vector behind it has stopped growing, since
 * a reallocation would leave the pointer dangling. The first constructor walks the sorted heads
 * twice, to count and then to fill; the second links page records from the first file record
 * alone.
 */
#include "docs/api/mivo_docs_load_result.h"

#include <string.h>

#include <algorithm>
#include <string>

namespace MIVO {

namespace {

// N is deduced from the destination array, so longer text is cut to N - 1 bytes and the terminator
// still fits: a 4-byte field given "abcdef" holds "abc".
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  const size_t length = std::min(text.size(), N - 1);
  memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace

LoadResult::LoadResult(const std::vector<PdfPage>& pages,
                       std::vector<VirtualPageHead> heads) {
  const size_t count = pages.size();
  pages_.resize(count);
  memset(pages_.data(), 0, sizeof(MivoDocsPageInfo) * count);
  virtual_pages_.resize(count);
  // Heads with equal virtual_page keep the order they came in. When several heads name one real
  // page, the last in this order decides its split_value.
  std::stable_sort(heads.begin(), heads.end(),
                   [](const VirtualPageHead& a, const VirtualPageHead& b) {
                     return a.virtual_page < b.virtual_page;
                   });
  auto inRange = [count](const VirtualPageHead& head) {
    return head.real_page >= 1 && static_cast<size_t>(head.real_page) <= count;
  };
  for (const VirtualPageHead& head : heads) {
    if (!inRange(head)) continue;
    MivoDocsPageInfo& page = pages_[static_cast<size_t>(head.real_page - 1)];
    ++page.virtual_page_count;
    page.page_number = head.real_page;
    page.split_value = head.split_axis;
  }
  for (size_t j = 0; j < count; ++j) {
    MivoDocsPageInfo& info = pages_[j];
    info.width = pages[j].width;
    info.height = pages[j].height;
    CopyText(info.notes, pages[j].notes);
    CopyText(info.thumbnail_url, pages[j].thumbnail_url);
    virtual_pages_[j].reserve(static_cast<size_t>(info.virtual_page_count));
    // Only neighbouring pages are compared, so sheets A, A, B, A give three records with page
    // counts 2, 1 and 1. Page 0 opens the first record, which keeps files_.back() valid below.
    if (j == 0 || pages[j].sheet_name != pages[j - 1].sheet_name) {
      MivoDocsSplitFile file;
      memset(&file, 0, sizeof(file));
      CopyText(file.name, pages[j].sheet_name);
      file.pages = &pages_[j];
      files_.push_back(file);
    }
    ++files_.back().page_count;
  }
  for (const VirtualPageHead& head : heads) {
    if (!inRange(head)) continue;
    const size_t j = static_cast<size_t>(head.real_page - 1);
    virtual_pages_[j].push_back({head.virtual_page, head.right - head.left,
                                 head.bottom - head.top});
  }
  // Runs after the last push_back, when the inner arrays no longer move.
  for (size_t j = 0; j < count; ++j) {
    pages_[j].virtual_pages = virtual_pages_[j].data();
  }
}


LoadResult::LoadResult(const std::vector<PdfPage>& pages, int splitFileCount,
                       bool listPages) {
  files_.resize(static_cast<size_t>(std::max(splitFileCount, 1)));
  memset(files_.data(), 0, sizeof(MivoDocsSplitFile) * files_.size());
  if (pages.empty()) return;
  MivoDocsSplitFile& first = files_.front();
  CopyText(first.name, pages.front().sheet_name);
  std::string urls;
  for (const std::string& url : pages.front().file_urls) {
    // The separator depends on the text gathered so far: "a", "b" become "a;b", and an empty
    // leading URL adds none.
    urls += (urls.empty() ? "" : ";") + url;
  }
  CopyText(first.url_list, urls);
  if (!listPages) return;
  pages_.resize(pages.size());
  memset(pages_.data(), 0, sizeof(MivoDocsPageInfo) * pages.size());
  for (size_t j = 0; j < pages.size(); ++j) {
    MivoDocsPageInfo& info = pages_[j];
    info.virtual_page_count = 1;
    info.page_number = static_cast<int32_t>(j + 1);
    info.width = pages[j].width;
    info.height = pages[j].height;
    CopyText(info.notes, pages[j].notes);
    CopyText(info.thumbnail_url, pages[j].thumbnail_url);
  }
  first.pages = pages_.data();
  first.page_count = static_cast<int32_t>(pages.size());
}

}  // namespace MIVO
