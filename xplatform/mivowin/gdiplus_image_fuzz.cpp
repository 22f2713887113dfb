// Feeds arbitrary bytes to the image decoder as if they were a file's.
#include <cstddef>
#include <cstdint>

#include "xplatform/mivowin/gdiplus_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (Gdiplus::internal::DecodeImage(data, size, &bitmap) == Gdiplus::Ok) {
    Gdiplus::UINT width = 0;
    Gdiplus::GdipGetImageWidth(bitmap, &width);
    Gdiplus::GdipDisposeImage(bitmap);
  }
  return 0;
}
