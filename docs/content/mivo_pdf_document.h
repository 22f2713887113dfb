// PdfDocument: the pdfium state of one opened page file. It reads the
// decrypted bytes straight from memory through pdfium's custom file access,
// opens linearized files through pdfium's availability interface, and
// renders a page, or an area of a page, into a bitmap whose pixel memory
// the caller owns.
//
// Results are the PDF layer's codes (kPdf* below); nothing throws.
//
// Thread rules: pdfium must never be entered by two threads at once. Every
// method is called with the PDF layer's process-wide mutex held (mivo_pdf.h);
// the document's own mutex is taken inside it around each pdfium call.
// Ownership: owned by the PDF layer's document table; the destructor closes
// every pdfium object and then releases the bytes.
#ifndef MIVO_DOCS_CONTENT_MIVO_PDF_DOCUMENT_H_
#define MIVO_DOCS_CONTENT_MIVO_PDF_DOCUMENT_H_

#include <map>
#include <memory>
#include <mutex>

#include "docs/content/mivo_page_picture.h"
#include "docs/content/mivo_pdfium_api.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

// Result codes of the PDF layer (callers log them as "%u").
enum PdfResult : u32 {
  kPdfNoFileName = 0,       // Init of a handler without a file name
  kPdfUnreadable = 3,       // file missing, unreadable or not decryptable
  kPdfBadPageIndex = 4,     // page index outside 0 .. page count - 1
  kPdfPageTooLarge = 5,     // page width or height above kPdfMaxPageSide
  kPdfDataNotAvail = 6,     // linearized file: data missing or damaged
  kPdfFormNotAvail = 8,     // linearized file: form data missing or damaged
  kPdfLoadFailed = 10,      // pdfium cannot load the document
  kPdfPageLoadFailed = 11,  // pdfium cannot load the page
  kPdfNoBitmap = 12,        // the bitmap cannot be created
  kPdfNoPixels = 13,        // no pixel buffer was given
  kPdfNotOpened = 16,       // no opened document for this handler
  kPdfOk = 17,
  kPdfNoLibrary = 18,       // the library's pdfium cannot be loaded: nothing
                            // is known of the document's bytes
};

// Largest page width or height, in pixels, that a render may ask for.
constexpr int kPdfMaxPageSide = 50000;
// How far beyond a seam (an edge of the area inside the page) an area is
// drawn before it is cut to size. pdfium draws a glyph that the bitmap's
// edge cuts a little differently near that edge; drawn this far past the
// seam, the cut lies outside what the caller receives. Small and fixed:
// the extra memory is a frame this wide around the area.
constexpr int kPdfSeamMargin = 48;
// Availability polls per open and per page render of a linearized file.
// All bytes are in memory, so a well-formed file needs a handful at most;
// a damaged one must not keep the caller's thread spinning.
constexpr int kPdfAvailPollLimit = 51;

// How many times pdfium has been asked to draw a page (whole or an area) in
// this process, for tests.
u64 PdfPageDrawCount();

// Decrypted bytes of a page file. `owner` keeps `bytes` alive.
struct PdfContent {
  std::shared_ptr<const void> owner;
  const unsigned char* bytes = nullptr;
  u64 length = 0;
};

// Where a page is drawn: the whole page scaled to page_width x page_height
// pixels, moved so that (start_x, start_y) is the bitmap's top-left pixel.
struct PdfPageArea {
  int page_index = 0;
  int page_width = 0;
  int page_height = 0;
  int start_x = 0;
  int start_y = 0;
};

class PdfDocument {
 public:
  // `renderFlags`: FPDF_ANNOT, with FPDF_REVERSE_BYTE_ORDER for RGBA pixels.
  explicit PdfDocument(int renderFlags);
  ~PdfDocument();

  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Opens `content`, closing what an earlier open left. kPdfOk, or
  // kPdfDataNotAvail / kPdfFormNotAvail / kPdfLoadFailed.
  u32 RenderPdf(PdfContent content);

  // Renders page `area.page_index` into a bw x bh bitmap at *pixels (BGRA,
  // or RGBA with the reverse flag; rows of bw x 4 bytes, top row first).
  // Start coordinates below 1 count as 0. A null *pixels gives kPdfNoPixels
  // with the page loaded and nothing drawn: no bitmap is made for a render
  // whose pixels nobody receives.
  // An area with an edge inside the page (a seam) that lies wholly inside
  // it is copied out of `picture`, which then holds the page drawn whole at
  // that size (drawn now unless it held it already), so that the areas a
  // page is cut into cost one drawing of it and join into exactly that
  // drawing. Without a picture, or for a page larger than a picture may be,
  // such an area is drawn with up to kPdfSeamMargin pixels more beyond each
  // seam into a bitmap of the library's own, freed before the call returns,
  // and cut to size into *pixels: areas side by side then join into the
  // page drawn whole as well. A whole page is drawn straight into *pixels,
  // as is an area whose extra bitmap cannot be allocated.
  // The page stays loaded after the render, and every other page of the
  // document is closed before it is parsed: the next render of the same
  // page (another strip, or the same request again) reuses its parsed
  // content and decoded images instead of building and freeing them anew
  // every time, and a new page's objects take the memory the old page's
  // leave.
  u32 GetPdfPage(unsigned char** pixels, int bw, int bh, PdfPageArea area,
                 PagePicture* picture = nullptr);

  int page_count() const { return page_count_; }
  int last_page() const { return last_page_; }
  bool linearized() const { return linearized_; }
  int render_flags() const { return render_flags_; }
  // Size of a page in points; false for an index outside the document.
  bool PageSize(int pageIndex, double* width, double* height);
  // The document's permission bits (all set for an unencrypted file).
  unsigned long Permissions();
  // Pages loaded: the page rendered last stays loaded (see GetPdfPage), as
  // does a page whose render failed, for the next try; at most one.
  size_t loaded_page_count() const { return pages_.size(); }
  // Closes every loaded page; the document stays open.
  void ClosePages();

 private:
  u32 OpenLinearized();
  u32 RenderPage(unsigned char** pixels, int bw, int bh,
                 const PdfPageArea& area, PagePicture* picture);
  u32 LoadPage(int pageIndex, FPDF_PAGE* page);
  // Polls `poll` until it answers non-zero, at most kPdfAvailPollLimit
  // times; gives the last answer.
  template <typename Poll>
  static int PollAvail(Poll poll);
  // Closes pages, document and availability provider, in that order; with
  // mutex_ held, as is ClosePagesLocked.
  void CloseAll();
  void ClosePagesLocked();

  static int ReadBlock(void* param, unsigned long position,
                       unsigned char* buffer, unsigned long size);
  static FPDF_BOOL IsDataAvail(FX_FILEAVAIL* self, size_t offset,
                               size_t size);

  int page_count_ = 0;
  int last_page_ = 0;
  // Names this open in pictures of its pages: every open takes a new one,
  // so a picture of an earlier open (or of a closed document) never
  // passes for one of this.
  u64 open_id_ = 0;
  bool linearized_ = false;
  const int render_flags_;
  std::mutex mutex_;
  std::unique_ptr<FPDF_FILEACCESS> file_access_;
  PdfContent content_;
  FPDF_DOCUMENT document_ = nullptr;
  std::map<int, FPDF_PAGE> pages_;
  FX_DOWNLOADHINTS hints_{};
  FX_FILEAVAIL file_avail_{};
  FPDF_AVAIL avail_ = nullptr;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PDF_DOCUMENT_H_
