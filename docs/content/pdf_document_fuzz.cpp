// libFuzzer entry: a downloaded page file after its head was decrypted, as
// the PDF layer opens it. Every opened document has its facts read and up to
// three pages rendered into a small caller-owned bitmap, both byte orders.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool rgba = (data[0] & 1) != 0;
  MIVO::SetPdfRgbaOrderSource([rgba] { return rgba; });
  MIVO::PDF pdf("fuzz.pdf", "fuzzhash", MIVO::MivoFileCrypt());
  if (pdf.Open(MIVO::testing::ContentOf(std::string(
          reinterpret_cast<const char*>(data) + 1, size - 1))) !=
      MIVO::kPdfOk) {
    return 0;
  }
  int count = 0;
  pdf.GetPageCount(&count);
  unsigned long permissions = 0;
  pdf.GetPermissions(&permissions);
  constexpr int kSide = 24;
  std::vector<unsigned char> pixels(kSide * kSide * 4);
  for (int page = -1; page < count && page < 3; ++page) {
    double width = 0, height = 0;
    pdf.GetPageSize(page, &width, &height);
    unsigned char* out = pixels.data();
    pdf.Render(&out, page, kSide, kSide, kSide * 2, kSide * 2, kSide / 2,
               kSide / 2);
  }
  return 0;
}
