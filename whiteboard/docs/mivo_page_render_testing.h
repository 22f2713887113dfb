// Test helpers of the page renderer: documents built from load records as
// the document library hands them over, a page source installed as the
// controller that logs every page request and numbers it, the controller's
// routing of an answer, and solid page bitmaps.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_PAGE_RENDER_TESTING_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_PAGE_RENDER_TESTING_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/mivo_folio.h"
#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/docs/mivo_page_render.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "xplatform/mivowin/mwgdi.h"

namespace page_testing {

// One page of a record: its size and, when cut, its virtual pages (by
// default one virtual page numbered as the page, of the page's size).
struct PageSpec {
  PageSpec(int32_t w, int32_t h, std::vector<MivoDocsVirtualPage> p = {},
           int32_t split = 0)
      : width(w), height(h), parts(std::move(p)), split_across(split) {}
  int32_t width;
  int32_t height;
  std::vector<MivoDocsVirtualPage> parts;
  int32_t split_across;
};

// Pages numbered 1, 2, ... in one record (one sheet), turned into a model.
inline std::shared_ptr<MivoDocsDocument> MakeDocument(
    int32_t type, const std::vector<PageSpec>& specs) {
  std::vector<std::vector<MivoDocsVirtualPage>> parts(specs.size());
  auto infos = std::make_unique<MivoDocsPageInfo[]>(specs.size() + 1);
  for (size_t i = 0; i < specs.size(); ++i) {
    const int32_t number = static_cast<int32_t>(i) + 1;
    parts[i] = specs[i].parts;
    if (parts[i].empty()) {
      parts[i].push_back({number, specs[i].width, specs[i].height});
    }
    MivoDocsPageInfo& info = infos[i];
    info.page_number = number;
    info.width = specs[i].width;
    info.height = specs[i].height;
    info.split_value = specs[i].split_across;
    info.virtual_page_count = static_cast<int32_t>(parts[i].size());
    info.virtual_pages = parts[i].data();
  }
  auto record = std::make_unique<MivoDocsSplitFile>();
  record->pages = infos.get();
  record->page_count = static_cast<int32_t>(specs.size());
  std::strcpy(record->name, "sheet");
  return std::make_shared<MivoDocsDocument>(type, "doc", record.get(), 1);
}

// `count` pages of one size.
inline std::shared_ptr<MivoDocsDocument> MakeUniform(int32_t type,
                                                     int32_t count,
                                                     int32_t width,
                                                     int32_t height) {
  return MakeDocument(type, std::vector<PageSpec>(count, PageSpec(width, height)));
}

// The controller as the page renderer sees it: every page request is logged
// as "GetPageImage(file page rate)" and gets the next sequence number.
class PageSource : public view_testing::Recorder {
 public:
  uint32_t GetPageImage(const std::string& file_id, int32_t page,
                        float rate) override {
    char line[160];
    snprintf(line, sizeof(line), "GetPageImage(%s %d %g)", file_id.c_str(),
             page, rate);
    requests.push_back(line);
    page_of_seq[next_seq] = page;
    return next_seq++;
  }
  std::vector<std::string> requests;
  std::map<uint32_t, int32_t> page_of_seq;
  uint32_t next_seq = 1;
};

// The controller's routing of one answer: the renderer that holds the
// sequence number takes the bitmap; nobody does: it is deleted. Whether
// the renderer took it.
inline bool Answer(MivoDocsRender& render, uint32_t seq, int32_t page,
                   mw::HBITMAP bitmap) {
  if (!render.TakePendingRequest(seq)) {
    mw::DeleteObject(bitmap);
    return false;
  }
  render.OnPageImage(page, bitmap);
  return true;
}

// A width x height bitmap of one opaque colour (0xAARRGGBB); with `right`
// set, its right half has that colour instead.
inline mw::HBITMAP SolidBitmap(int width, int height, uint32_t colour,
                               uint32_t right = 0) {
  mw::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(mw::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  mw::HBITMAP bitmap = mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS,
                                            &bits, nullptr, 0);
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] =
          right != 0 && x >= width / 2 ? right : colour;
    }
  }
  return bitmap;
}

}  // namespace page_testing

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_PAGE_RENDER_TESTING_H_
