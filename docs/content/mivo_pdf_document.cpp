#include "docs/content/mivo_pdf_document.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_pdfium_library.h"

namespace MIVO {

namespace {

// Pixels drawn beyond each edge of an area: kPdfSeamMargin, or less where the
// page ends sooner; 0 at an edge of the page.
struct SeamMargins {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool None() const {
    return left == 0 && top == 0 && right == 0 && bottom == 0;
  }
};

int MarginWithin(long long room) {
  return room <= 0 ? 0
                   : (room < kPdfSeamMargin ? int(room) : kPdfSeamMargin);
}

SeamMargins SeamMarginsOf(int bw, int bh, const PdfPageArea& area) {
  SeamMargins margins;
  margins.left = MarginWithin(area.start_x);
  margins.top = MarginWithin(area.start_y);
  margins.right =
      MarginWithin(0LL + area.page_width - area.start_x - bw);
  margins.bottom =
      MarginWithin(0LL + area.page_height - area.start_y - bh);
  return margins;
}

std::atomic<u64> g_page_draws{0};
std::atomic<u64> g_last_open_id{0};

// One page drawn at one size; what each bitmap it goes into shares.
struct PageDrawing {
  FPDF_PAGE page;
  int page_width, page_height;
  int render_flags;
  bool transparent;
};

// Draws the page into `bitmap` (width x height pixels at `buffer`) with the
// page's origin at (originX, originY).
void Draw(const PageDrawing& drawing, FPDF_BITMAP bitmap,
          unsigned char* buffer, int width, int height, int originX,
          int originY) {
  // Rows of width x 4 bytes: clear or opaque white is every byte 0 or
  // 0xFF, which memset writes faster than pdfium's per-row fill.
  memset(buffer, drawing.transparent ? 0x00 : 0xFF,
         size_t(width) * size_t(height) * 4);
  g_page_draws.fetch_add(1, std::memory_order_relaxed);
  Pdfium().FPDF_RenderPageBitmap(bitmap, drawing.page, originX, originY,
                                 drawing.page_width, drawing.page_height, 0,
                                 drawing.render_flags);
}

// Draws the bw x bh area with `margins` around it into a bitmap of its own
// and cuts the area out into `buffer`. False, with nothing drawn, when
// that bitmap cannot be had.
bool DrawThroughMargins(const PageDrawing& drawing, unsigned char* buffer,
                        int bw, int bh, const PdfPageArea& area,
                        const SeamMargins& margins) {
  const int width = bw + margins.left + margins.right;
  const int height = bh + margins.top + margins.bottom;
  const size_t rowBytes = size_t(bw) * 4;
  const size_t scratchRowBytes = size_t(width) * 4;
  std::unique_ptr<unsigned char[]> scratch(
      new (std::nothrow) unsigned char[scratchRowBytes * size_t(height)]);
  if (scratch == nullptr) return false;
  FPDF_BITMAP bitmap = Pdfium().FPDFBitmap_CreateEx(
      width, height, FPDFBitmap_BGRA, scratch.get(), 0);
  if (bitmap == nullptr) return false;
  Draw(drawing, bitmap, scratch.get(), width, height,
       margins.left - area.start_x, margins.top - area.start_y);
  Pdfium().FPDFBitmap_Destroy(bitmap);
  const unsigned char* from = scratch.get() +
                              size_t(margins.top) * scratchRowBytes +
                              size_t(margins.left) * 4;
  for (int y = 0; y < bh; ++y) {
    memcpy(buffer + size_t(y) * rowBytes, from + size_t(y) * scratchRowBytes,
           rowBytes);
  }
  return true;
}

// True when the bw x bh area at (start_x, start_y) lies inside the page.
bool InsidePage(int bw, int bh, const PdfPageArea& area) {
  return bw > 0 && bh > 0 && area.start_x >= 0 && area.start_y >= 0 &&
         0LL + area.start_x + bw <= area.page_width &&
         0LL + area.start_y + bh <= area.page_height;
}

// Copies the area out of `picture`, drawing the page whole into it first
// unless it holds that drawing already. False, with nothing copied, when
// the picture cannot take the page.
bool CutFromPicture(const PageDrawing& drawing, const PictureSubject& subject,
                    PagePicture* picture, unsigned char* buffer, int bw,
                    int bh, const PdfPageArea& area) {
  if (!picture->Holds(subject)) {
    unsigned char* pixels = picture->Prepare(subject);
    if (pixels == nullptr) return false;
    FPDF_BITMAP bitmap = Pdfium().FPDFBitmap_CreateEx(
        subject.width, subject.height, FPDFBitmap_BGRA, pixels, 0);
    if (bitmap == nullptr) return false;
    Draw(drawing, bitmap, pixels, subject.width, subject.height, 0, 0);
    Pdfium().FPDFBitmap_Destroy(bitmap);
    picture->Keep();
  }
  picture->CopyArea(buffer, bw, bh, area.start_x, area.start_y);
  return true;
}

// All bytes are in memory: pdfium never has to ask for more, so the ranges
// it would report are dropped.
void IgnoreSegment(FX_DOWNLOADHINTS*, size_t, size_t) {}

}  // namespace

u64 PdfPageDrawCount() { return g_page_draws.load(); }

PdfDocument::PdfDocument(int renderFlags) : render_flags_(renderFlags) {}

PdfDocument::~PdfDocument() {
  std::lock_guard<std::mutex> hold(mutex_);
  CloseAll();
  // pdfium is done with the bytes only now.
  file_access_.reset();
  content_ = PdfContent();
}

void PdfDocument::ClosePages() {
  std::lock_guard<std::mutex> hold(mutex_);
  ClosePagesLocked();
}

void PdfDocument::ClosePagesLocked() {
  for (auto& entry : pages_) Pdfium().FPDF_ClosePage(entry.second);
  pages_.clear();
}

void PdfDocument::CloseAll() {
  ClosePagesLocked();
  if (document_ != nullptr) Pdfium().FPDF_CloseDocument(document_);
  document_ = nullptr;
  if (avail_ != nullptr) Pdfium().FPDFAvail_Destroy(avail_);
  avail_ = nullptr;
  page_count_ = 0;
  linearized_ = false;
}

int PdfDocument::ReadBlock(void* param, unsigned long position,
                           unsigned char* buffer, unsigned long size) {
  const PdfContent* content = static_cast<const PdfContent*>(param);
  const u64 start = position;
  const u64 end = start + size;
  if (end < start || end > content->length) return 0;
  if (size > 0) memcpy(buffer, content->bytes + start, size);
  return 1;
}

FPDF_BOOL PdfDocument::IsDataAvail(FX_FILEAVAIL*, size_t, size_t) {
  return 1;
}

template <typename Poll>
int PdfDocument::PollAvail(Poll poll) {
  int answer = 0;
  for (int i = 0; i < kPdfAvailPollLimit && answer == 0; ++i) answer = poll();
  return answer;
}

u32 PdfDocument::RenderPdf(PdfContent content) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The earlier document reads through the earlier file access and bytes:
  // close it (and its pages) before either goes.
  CloseAll();
  open_id_ = g_last_open_id.fetch_add(1) + 1;
  content_ = std::move(content);
  file_access_.reset(new FPDF_FILEACCESS());
  file_access_->m_FileLen = static_cast<unsigned long>(content_.length);
  file_access_->m_GetBlock = &PdfDocument::ReadBlock;
  file_access_->m_Param = &content_;
  file_avail_.version = 1;
  file_avail_.IsDataAvail = &PdfDocument::IsDataAvail;
  hints_.version = 1;
  hints_.AddSegment = &IgnoreSegment;

  avail_ = Pdfium().FPDFAvail_Create(&file_avail_, file_access_.get());
  if (avail_ != nullptr &&
      Pdfium().FPDFAvail_IsLinearized(avail_) == PDF_LINEARIZED) {
    const u32 result = OpenLinearized();
    if (result != kPdfOk) {
      CloseAll();  // nothing half-open stays behind
      return result;
    }
  } else {
    document_ = Pdfium().FPDF_LoadCustomDocument(file_access_.get(), nullptr);
  }
  if (document_ == nullptr) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "PDf init failed ");
    return kPdfLoadFailed;
  }
  page_count_ = Pdfium().FPDF_GetPageCount(document_);
  return kPdfOk;
}

u32 PdfDocument::OpenLinearized() {
  document_ = Pdfium().FPDFAvail_GetDocument(avail_, nullptr);
  // Without a document the caller reports a failed load.
  if (document_ == nullptr) return kPdfOk;
  const int docAvail = PollAvail(
      [this] { return Pdfium().FPDFAvail_IsDocAvail(avail_, &hints_); });
  if (docAvail == PDF_DATA_NOTAVAIL || docAvail == PDF_DATA_ERROR) {
    return kPdfDataNotAvail;
  }
  const int formAvail = Pdfium().FPDFAvail_IsFormAvail(avail_, &hints_);
  if (formAvail == PDF_FORM_NOTAVAIL || formAvail == PDF_FORM_ERROR) {
    return kPdfFormNotAvail;
  }
  linearized_ = true;
  return kPdfOk;
}

u32 PdfDocument::GetPdfPage(unsigned char** pixels, int bw, int bh,
                            PdfPageArea area, PagePicture* picture) {
  if (document_ == nullptr) return kPdfNotOpened;
  if (linearized_) {
    int answer;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      answer = PollAvail([this, &area] {
        return Pdfium().FPDFAvail_IsPageAvail(avail_, area.page_index, &hints_);
      });
    }
    if (answer != PDF_DATA_AVAIL) {
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "PDF_DATA_ERROR");
      return kPdfDataNotAvail;
    }
  }
  if (area.page_index < 0 || area.page_index >= page_count_) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "PDF_PAGENUM_NOTAVAIL, page:%d, pageCount:%d",
                  area.page_index, page_count_);
    return kPdfBadPageIndex;
  }
  last_page_ = area.page_index + 1;
  if (area.start_x < 1) area.start_x = 0;
  if (area.start_y < 1) area.start_y = 0;
  return RenderPage(pixels, bw, bh, area, picture);
}

u32 PdfDocument::LoadPage(int pageIndex, FPDF_PAGE* page) {
  auto found = pages_.find(pageIndex);
  if (found != pages_.end()) {
    *page = found->second;
    return kPdfOk;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // The page kept from an earlier render goes before this one is parsed, so
  // that the new page's objects can take the memory the old one's leave
  // rather than be laid out around them.
  ClosePagesLocked();
  *page = Pdfium().FPDF_LoadPage(document_, pageIndex);
  if (*page == nullptr) return kPdfPageLoadFailed;
  pages_[pageIndex] = *page;
  return kPdfOk;
}

u32 PdfDocument::RenderPage(unsigned char** pixels, int bw, int bh,
                            const PdfPageArea& area, PagePicture* picture) {
  FPDF_PAGE page = nullptr;
  const u32 loaded = LoadPage(area.page_index, &page);
  if (loaded != kPdfOk) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "last error:%ld",
                  static_cast<long>(Pdfium().FPDF_GetLastError()));
    return loaded;
  }
  unsigned char* buffer = pixels != nullptr ? *pixels : nullptr;
  std::lock_guard<std::mutex> hold(mutex_);
  if (buffer == nullptr) {
    // Nothing would receive the pixels: pdfium is not asked for a bitmap of
    // its own, whose bw x bh x 4 bytes the caller's sizes alone would set
    // (up to 4 GiB).
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "buf point nullptr , width:%u, height:%u, x:%d, y:%d, "
                  "last error:%ld",
                  static_cast<unsigned>(bw), static_cast<unsigned>(bh),
                  area.start_x, area.start_y,
                  static_cast<long>(Pdfium().FPDF_GetLastError()));
    return kPdfNoPixels;
  }
  const bool transparent = Pdfium().FPDFPage_HasTransparency(page) != 0;
  FPDF_BITMAP bitmap =
      Pdfium().FPDFBitmap_CreateEx(bw, bh, FPDFBitmap_BGRA, buffer, 0);
  if (bitmap == nullptr) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "Render bitmap failed , width:%u, height:%u, last error:%ld",
                  static_cast<unsigned>(bw), static_cast<unsigned>(bh),
                  static_cast<long>(Pdfium().FPDF_GetLastError()));
    return kPdfNoBitmap;
  }
  const PageDrawing drawing{page, area.page_width, area.page_height,
                            render_flags_, transparent};
  const SeamMargins margins = SeamMarginsOf(bw, bh, area);
  const PictureSubject subject{open_id_, area.page_index, area.page_width,
                               area.page_height};
  // A whole page, or an area whose every edge is the page's, has no seam
  // and is drawn straight into the caller's pixels.
  if (margins.None() ||
      !((picture != nullptr && InsidePage(bw, bh, area) &&
         CutFromPicture(drawing, subject, picture, buffer, bw, bh, area)) ||
        DrawThroughMargins(drawing, buffer, bw, bh, area, margins))) {
    Draw(drawing, bitmap, buffer, bw, bh, -area.start_x, -area.start_y);
  }
  // The rendered page stays loaded for its next render (LoadPage closed the
  // others before parsing it).
  Pdfium().FPDFBitmap_Destroy(bitmap);
  return kPdfOk;
}

bool PdfDocument::PageSize(int pageIndex, double* width, double* height) {
  if (document_ == nullptr || pageIndex < 0 || pageIndex >= page_count_) {
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  return Pdfium().FPDF_GetPageSizeByIndex(document_, pageIndex, width,
                                          height) != 0;
}

unsigned long PdfDocument::Permissions() {
  if (document_ == nullptr) return 0;
  std::lock_guard<std::mutex> hold(mutex_);
  return Pdfium().FPDF_GetDocPermissions(document_);
}

}  // namespace MIVO
