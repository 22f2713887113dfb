// What a page looks like when pdfium draws it without this library: the
// reference that tests compare the library's page images against.
// pdfium must already be started in the process (the library starts it, or
// the test calls FPDF_InitLibraryWithConfig).
#ifndef MIVO_DOCS_CONTENT_MIVO_BARE_RENDER_TESTING_H_
#define MIVO_DOCS_CONTENT_MIVO_BARE_RENDER_TESTING_H_

#include <string>

#include "docs/content/mivo_pdfium_api.h"

extern "C" FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data, int size,
                                              FPDF_BYTESTRING password);

namespace MIVO {
namespace testing {

// Page `index` of `pdf` drawn into a width x height BGRA bitmap (RGBA with
// `reverseBytes`), annotations included; "" when the file does not open.
inline std::string BareRender(const std::string& pdf, int index, int width,
                              int height, bool reverseBytes = false) {
  const int flags =
      reverseBytes ? FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER : FPDF_ANNOT;
  std::string pixels(static_cast<size_t>(width) * height * 4, '\0');
  FPDF_DOCUMENT doc = FPDF_LoadMemDocument(pdf.data(),
                                           static_cast<int>(pdf.size()), "");
  if (doc == nullptr) return "";
  FPDF_PAGE page = FPDF_LoadPage(doc, index);
  FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA,
                                           &pixels[0], width * 4);
  // Pages drawn through transparency start from clear pixels.
  FPDFBitmap_FillRect(bitmap, 0, 0, width, height,
                      FPDFPage_HasTransparency(page) ? 0u : 0xFFFFFFFFu);
  FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, flags);
  FPDFBitmap_Destroy(bitmap);
  FPDF_ClosePage(page);
  FPDF_CloseDocument(doc);
  return pixels;
}

}  // namespace testing
}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_BARE_RENDER_TESTING_H_
