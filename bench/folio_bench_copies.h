// Documents of many copies of one page, for timing the first view of a page:
// each copy is imported on its own, so that no copy shares an object (an
// image, a font, a content stream) with another and every copy is parsed,
// decoded and drawn afresh the first time it is rendered.
//
// Thread rules: calls pdfium, which the caller has started; pdfium must not
// be entered by another thread meanwhile.
#ifndef MIVO_BENCH_FOLIO_BENCH_COPIES_H_
#define MIVO_BENCH_FOLIO_BENCH_COPIES_H_

#include <stdio.h>

#include <string>

#include "bench/folio_bench_answers.h"
#include "docs/content/mivo_pdfium_api.h"

// The part of pdfium's C interface that builds and saves documents; only
// the benchmarks call it.
extern "C" {
typedef struct FPDF_FILEWRITE_ {
  int version;  // 1
  int (*WriteBlock)(struct FPDF_FILEWRITE_* self, const void* data,
                    unsigned long size);
} FPDF_FILEWRITE;

FPDF_DOCUMENT FPDF_CreateNewDocument(void);
FPDF_BOOL FPDF_ImportPages(FPDF_DOCUMENT dest, FPDF_DOCUMENT src,
                           FPDF_BYTESTRING pagerange, int index);
FPDF_BOOL FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* writer,
                          FPDF_DWORD flags);
}

namespace folio_bench {

// Reads the whole of `path`; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    bytes.append(buffer, got);
  }
  fclose(file);
  return bytes;
}

struct StringWriter : FPDF_FILEWRITE {
  std::string bytes;
  static int Write(FPDF_FILEWRITE* self, const void* data,
                   unsigned long size) {
    static_cast<StringWriter*>(self)->bytes.append(
        static_cast<const char*>(data), size);
    return 1;
  }
};

// A PDF of `copies` copies of the first page of `pdf`; empty when pdfium
// cannot open `pdf` or build the copy.
inline std::string CopiesOfFirstPage(std::string pdf, int copies) {
  FPDF_FILEACCESS access{};
  access.m_FileLen = pdf.size();
  access.m_GetBlock = &ReadStringBlock;
  access.m_Param = &pdf;
  FPDF_DOCUMENT source = FPDF_LoadCustomDocument(&access, nullptr);
  if (source == nullptr) return std::string();
  FPDF_DOCUMENT copy = FPDF_CreateNewDocument();
  bool built = copy != nullptr;
  // One import per copy: an import maps the objects of the pages it takes
  // once, so copies taken in one import would share them.
  for (int i = 0; built && i < copies; ++i) {
    built = FPDF_ImportPages(copy, source, "1", i) != 0;
  }
  StringWriter writer;
  writer.version = 1;
  writer.WriteBlock = &StringWriter::Write;
  built = built && FPDF_SaveAsCopy(copy, &writer, 0) != 0;
  if (copy != nullptr) FPDF_CloseDocument(copy);
  FPDF_CloseDocument(source);
  return built ? writer.bytes : std::string();
}

}  // namespace folio_bench

#endif  // MIVO_BENCH_FOLIO_BENCH_COPIES_H_
