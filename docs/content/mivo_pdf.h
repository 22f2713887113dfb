// PDF: the handler of one page file of a document. Init reads the cached
// file into memory of its own (whatever later happens to the file on disk),
// decrypts it there and opens it with pdfium; Render draws a page, or an area
// of a page, into pixel memory the caller owns (no copy is made).
//
// Opened files live in one process-wide document table keyed by the
// document's file hash and the page file name, held apart (never joined
// into one text: "ab" + "c" and "a" + "bc" are two records whatever
// characters either part may hold); handlers with the same key share one
// record. pdfium is started when the first
// record is added and shut down when the last one goes; it is the library's
// own copy (mivo_pdfium_library.h), so an application's pdfium is neither
// started nor stopped by it. Open answers kPdfNoLibrary when that copy
// cannot be loaded, and kPdfLoadFailed only when pdfium refuses the bytes.
//
// Results are the codes of mivo_pdf_document.h (kPdfOk on success).
//
// Thread rules: one process-wide mutex (the PDF mutex) guards the table and
// pdfium's start and end, and is held for the whole of Render, IsLoaded, the
// queries, the destructor and the table part of Init, so pdfium is never
// entered by two threads at once. The decryption in Init runs before the
// PDF mutex is taken. pdfium keeps per-thread state, so all handlers of a
// process must be used from one thread ("docs_mt" in the library).
// Ownership: held by std::shared_ptr; destroying a handler closes the record
// of its key (also for another handler sharing it).
#ifndef MIVO_DOCS_CONTENT_MIVO_PDF_H_
#define MIVO_DOCS_CONTENT_MIVO_PDF_H_

#include <functional>
#include <string>
#include <utility>

#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf_document.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

// The byte order of documents opened from now on: true gives RGBA pixels,
// false BGRA. The controller points this at its RGBA setting; without a
// source (or with an empty one) pixels are BGRA.
void SetPdfRgbaOrderSource(std::function<bool()> source);

// Whether pdfium is started (some record is open), and how many times it
// has been started in this process.
bool IsPdfLibraryRunning();
u64 PdfLibraryStartCount();
// Pages loaded in every open record: the page rendered last stays loaded
// (one in the process), besides pages whose render failed.
size_t LoadedPdfPageCount();

// Between page requests, on the thread that renders: readies the memory
// of the next renders when the last ones took memory anew (see
// RenderMemoryReserve::Warm), so that its page faults fall between
// requests rather than inside them. Nothing while pdfium is not running.
void PrepareRenderMemory();
// Whether PrepareRenderMemory has anything to do now.
bool RenderMemoryWantsPreparing();

// The document table's key: file hash first, page file name second.
typedef std::pair<std::string, std::string> PdfRecordKey;

class PDF {
 public:
  PDF(std::string fileName, std::string fileHash, MivoFileCrypt crypt);
  ~PDF();  // closes the record of this handler's key, if any

  PDF(const PDF&) = delete;
  PDF& operator=(const PDF&) = delete;

  // Opens the cached file GetLocalFilePath(hash, name): kPdfNoFileName,
  // kPdfUnreadable (missing, not decryptable, or not readable now), or the
  // result of Open.
  u32 Init();
  // Opens bytes that are already decrypted, as Init does after reading the
  // file: re-opens the record of this key when there is one, else adds a
  // new record when the open succeeds. kPdfOk sets initialized().
  u32 Open(PdfContent content);

  // Renders page `pageIndex` into the bw x bh bitmap at *pixels, the page
  // drawn at pw x ph pixels with (startX, startY) at the bitmap's top-left.
  // A page width or height above kPdfMaxPageSide gives kPdfPageTooLarge and
  // sets *pixels to null. The page stays loaded until a page of another
  // page file, or another page of this one, is rendered; it is closed
  // before that page is parsed. Renders keep their working memory with the
  // rendering thread while pdfium runs (mivo_render_memory.h). The areas a
  // page is cut into are copied out of one drawing of the page whole, kept
  // while pdfium runs (mivo_page_picture.h).
  u32 Render(unsigned char** pixels, int pageIndex, int bw, int bh, int pw,
             int ph, int startX, int startY);

  // kPdfOk while the table holds a record under this handler's key, else
  // kPdfNotOpened.
  u32 IsLoaded();
  // Facts of the opened document; kPdfNotOpened without a record, and
  // kPdfBadPageIndex for a page outside it.
  u32 GetPageCount(int* count);
  u32 GetPageSize(int pageIndex, double* width, double* height);
  u32 GetPermissions(unsigned long* permissions);

  bool initialized() const { return initialized_; }
  const std::string& file_name() const { return file_name_; }
  const std::string& file_hash() const { return file_hash_; }
  const MivoFileCrypt& crypt() const { return crypt_; }

 private:
  PdfRecordKey Key() const { return PdfRecordKey(file_hash_, file_name_); }

  const std::string file_name_;
  const std::string file_hash_;
  const MivoFileCrypt crypt_;
  bool initialized_ = false;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PDF_H_
