#include "docs/content/mivo_pdf.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_memory.h"
#include "docs/content/mivo_page_picture.h"
#include "docs/content/mivo_pdfium_library.h"
#include "docs/content/mivo_render_memory.h"

namespace MIVO {

namespace {

// The opened page files and pdfium's lifetime; every member is guarded by
// `mutex` (the PDF mutex).
struct DocumentTable {
  std::mutex mutex;
  std::map<PdfRecordKey, std::unique_ptr<PdfDocument>> documents;
  u64 library_starts = 0;
  // The record whose page was rendered last: its page stays loaded, and at
  // most this record keeps one, so that a document of many page files
  // holds one parsed page in the process, not one per file.
  PdfRecordKey kept_page_key;
  // Keeps the renders' working memory with the rendering thread while
  // pdfium runs.
  RenderMemoryReserve reserve;
  // The page drawn whole that the areas of a page are cut from; its memory
  // stays with the rendering thread while pdfium runs.
  PagePicture picture;
  std::mutex rgba_lock;  // guards rgba_source only
  std::function<bool()> rgba_source;
};

// Lives until the process ends, so handlers destroyed during exit still
// find it.
DocumentTable& Table() {
  static DocumentTable* const table = new DocumentTable();
  return *table;
}

int RenderFlagsNow() {
  DocumentTable& table = Table();
  std::function<bool()> source;
  {
    std::lock_guard<std::mutex> hold(table.rgba_lock);
    source = table.rgba_source;
  }
  const bool rgba = source && source();
  return rgba ? (FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER) : FPDF_ANNOT;
}

// With the PDF mutex held. Starts and stops only the library's own copy of
// pdfium (mivo_pdfium_library.h), whatever pdfium the application uses;
// false when that copy cannot be loaded.
bool StartLibraryIfFirst(DocumentTable& table) {
  if (!table.documents.empty()) return true;
  const PdfiumFunctions* pdfium = LoadPdfium();
  if (pdfium == nullptr) return false;
  FPDF_LIBRARY_CONFIG config{};
  config.version = 2;
  config.m_pUserFontPaths = nullptr;
  config.m_pIsolate = nullptr;
  config.m_v8EmbedderSlot = 0;
  pdfium->FPDF_InitLibraryWithConfig(&config);
  ++table.library_starts;
  return true;
}

void StopLibraryIfLast(DocumentTable& table) {
  if (!table.documents.empty()) return;
  Pdfium().FPDF_DestroyLibrary();
  table.reserve.Release();
  table.picture.Release();
}

// Runs `use` on the record under `key` with the PDF mutex held;
// kPdfNotOpened when there is none.
u32 WithRecord(const PdfRecordKey& key,
               const std::function<u32(PdfDocument&)>& use) {
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  auto found = table.documents.find(key);
  if (found == table.documents.end()) return kPdfNotOpened;
  return use(*found->second);
}

}  // namespace

void SetPdfRgbaOrderSource(std::function<bool()> source) {
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.rgba_lock);
  table.rgba_source = std::move(source);
}

bool IsPdfLibraryRunning() {
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  return !table.documents.empty();
}

u64 PdfLibraryStartCount() {
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  return table.library_starts;
}

PDF::PDF(std::string fileName, std::string fileHash, MivoFileCrypt crypt)
    : file_name_(std::move(fileName)),
      file_hash_(std::move(fileHash)),
      crypt_(crypt) {}

PDF::~PDF() {
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  auto found = table.documents.find(Key());
  if (found == table.documents.end()) return;
  table.documents.erase(found);
  StopLibraryIfLast(table);
}

u32 PDF::Init() {
  if (file_name_.empty()) return kPdfNoFileName;
  const std::string path = GetLocalFilePath(file_hash_, file_name_);
  u64 length = 0;
  // pdfium reads the bytes for as long as the record stays open.
  std::shared_ptr<MivoDocsMemory> block =
      GetFileContents(path, length, &crypt_, FileBytes::kCopied);
  if (!block) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "can not open PDf");
    return kPdfUnreadable;
  }
  PdfContent content;
  content.bytes = block->data();
  content.length = length;
  content.owner = std::move(block);
  return Open(std::move(content));
}

u32 PDF::Open(PdfContent content) {
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  if (!StartLibraryIfFirst(table)) return kPdfNoLibrary;
  u32 result;
  auto found = table.documents.find(Key());
  if (found != table.documents.end()) {
    result = found->second->RenderPdf(std::move(content));
  } else {
    auto document = std::make_unique<PdfDocument>(RenderFlagsNow());
    result = document->RenderPdf(std::move(content));
    if (result == kPdfOk) {
      table.documents.emplace(Key(), std::move(document));
    } else {
      document.reset();  // closes what pdfium opened
      StopLibraryIfLast(table);
    }
  }
  if (result == kPdfOk) initialized_ = true;
  return result;
}

u32 PDF::Render(unsigned char** pixels, int pageIndex, int bw, int bh,
                int pw, int ph, int startX, int startY) {
  // Refused before the record is looked up, whether there is one or not.
  if (ph > kPdfMaxPageSide || pw > kPdfMaxPageSide) {
    if (pixels != nullptr) *pixels = nullptr;
    return kPdfPageTooLarge;
  }
  PdfPageArea area;
  area.page_index = pageIndex;
  area.page_width = pw;
  area.page_height = ph;
  area.start_x = startX;
  area.start_y = startY;
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  auto found = table.documents.find(Key());
  if (found == table.documents.end()) return kPdfNotOpened;
  // Another record's kept page goes first, as another page of a record
  // does (PdfDocument::LoadPage).
  if (table.kept_page_key != found->first) {
    auto previous = table.documents.find(table.kept_page_key);
    if (previous != table.documents.end()) previous->second->ClosePages();
  }
  table.reserve.BeforeRender();
  const u32 result =
      found->second->GetPdfPage(pixels, bw, bh, area, &table.picture);
  table.reserve.AfterRender();
  table.kept_page_key = found->first;
  return result;
}

void PrepareRenderMemory() {
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  if (!table.documents.empty()) table.reserve.Warm();
}

bool RenderMemoryWantsPreparing() {
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  return !table.documents.empty() && table.reserve.wants_warming();
}

size_t LoadedPdfPageCount() {
  DocumentTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  size_t count = 0;
  for (const auto& entry : table.documents) {
    count += entry.second->loaded_page_count();
  }
  return count;
}

u32 PDF::IsLoaded() {
  return WithRecord(Key(), [](PdfDocument&) { return u32{kPdfOk}; });
}

u32 PDF::GetPageCount(int* count) {
  return WithRecord(Key(), [count](PdfDocument& document) {
    *count = document.page_count();
    return u32{kPdfOk};
  });
}

u32 PDF::GetPageSize(int pageIndex, double* width, double* height) {
  return WithRecord(Key(), [&](PdfDocument& document) {
    return document.PageSize(pageIndex, width, height) ? u32{kPdfOk}
                                                       : u32{kPdfBadPageIndex};
  });
}

u32 PDF::GetPermissions(unsigned long* permissions) {
  return WithRecord(Key(), [permissions](PdfDocument& document) {
    *permissions = document.Permissions();
    return u32{kPdfOk};
  });
}

}  // namespace MIVO
