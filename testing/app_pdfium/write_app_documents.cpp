// write_app_documents FOLDER: writes the document of the application's
// pdfium test: FOLDER/page.pdf, the file the application's viewer opens,
// and the same file in the document library's cache as a load that reached
// the service leaves it (FOLDER/cache, and the record database in
// FOLDER/app), so that the library loads it without any service.
#include <stdio.h>

#include <string>

#include "testing/app_pdfium/app_pdfium_page.h"
#include "testing/folio_pages/mivo_cached_document_testing.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace {

std::string QuadrantsPdf() {
  const unsigned colors[] = APP_PDFIUM_QUADRANT_COLORS;
  const double half = APP_PDFIUM_PAGE_SIDE / 2.0;
  mivo_testing::TestPdfPage page;
  page.width = APP_PDFIUM_PAGE_SIDE;
  page.height = APP_PDFIUM_PAGE_SIDE;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const unsigned rgb = colors[quadrant];
    page.shapes.push_back(mivo_testing::MakeRect(
        (quadrant % 2) * half, (quadrant / 2) * half, half, half,
        {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)}));
  }
  // Longer than the page file's encrypted head.
  return mivo_testing::MakeTestPdf({page}, nullptr, 2048);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: write_app_documents FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string pdf = QuadrantsPdf();
  FILE* file = fopen((folder + "/page.pdf").c_str(), "wb");
  if (file == nullptr) return 1;
  const bool written = fwrite(pdf.data(), 1, pdf.size(), file) == pdf.size();
  if (fclose(file) != 0 || !written) return 1;
  mivo_folio_testing::CachedDocument doc;
  doc.file_id = APP_PDFIUM_FILE_ID;
  doc.hash = APP_PDFIUM_HASH;
  doc.page_file = APP_PDFIUM_PAGE_FILE;
  doc.name = "viewer.pdf";
  doc.width = APP_PDFIUM_PAGE_SIDE;
  doc.height = APP_PDFIUM_PAGE_SIDE;
  if (!mivo_folio_testing::WriteCachedDocument(folder + "/app",
                                               folder + "/cache", doc, pdf)) {
    fprintf(stderr, "the cached document could not be written\n");
    return 1;
  }
  return 0;
}
