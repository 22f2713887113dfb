/*
 * Turns a page reply of the document library into a bitmap by two independent routes: pixels in
 * memory are copied into a new 32-bit section, and an image file named by the reply is decoded
 * through GDI+. Both test their input before they create anything and release what they opened on
 * failure. Neither keeps a handle to the bitmap it returns, so the caller has to delete it.
 */
#include "whiteboard/docs/mivo_docs_page_bitmap.h"

#include <cstring>
#include <string>

#include "whiteboard/view/mivo_text_convert.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwgdi.h"

#define PAGE_LOG(...) \
  mivolog_write(1, MIVOLOG_WARN, "MivoDocsManager", __LINE__, __VA_ARGS__)

HBITMAP MakePageBitmap(const MivoDocsPageReply& reply) {
  // A negative side counts as 0 here, since cast to unsigned it would become a huge number. The
  // width matters too: 40000 x 40000 x 4 is 6400000000, which in 32 bits would wrap to 2105032704
  // and could match a far shorter buffer.
  const uint64_t bytes = static_cast<uint64_t>(reply.width > 0 ? reply.width : 0) *
                         static_cast<uint64_t>(reply.height > 0 ? reply.height : 0) *
                         4u;
  // The exact match also rules out padded rows; at 4 bytes a pixel a row needs no padding, so the
  // block has the section's own layout.
  if (reply.width <= 0 || reply.height <= 0 || reply.pixels == nullptr ||
      bytes != reply.data_length || bytes > mw::kMaxBitmapBytes) {
    PAGE_LOG("%s, page %u dropped: width %d, height %d, data length %u, "
             "pixels %s",
             "OnGetPageImageNotify", reply.virtual_page, reply.width,
             reply.height, reply.data_length,
             reply.pixels != nullptr ? "set" : "null");
    return nullptr;
  }
  mw::BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = reply.width;
  info.bmiHeader.biHeight = -reply.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = mw::BI_RGB;
  // Made with the reply's pixels in one copy (a plain new section would be
  // zeroed first, only to be overwritten at once).
  HBITMAP bitmap = mw::CreateDIBSectionFromPixels(
      &info, reply.pixels, static_cast<size_t>(bytes), nullptr);
  if (bitmap == nullptr) {
    PAGE_LOG("%s, page %u dropped: no bitmap of %d x %d",
             "OnGetPageImageNotify", reply.virtual_page, reply.width,
             reply.height);
    return nullptr;
  }
  return bitmap;
}

HBITMAP LoadPageImageFile(const MivoDocsPageReply& reply, int32_t* width,
                          int32_t* height) {
  const std::string utf8(reply.image_path,
                         strnlen(reply.image_path, sizeof reply.image_path));
  const std::u16string path = WideToUtf16(Utf8ToWide(utf8));
  Gdiplus::GpBitmap* image = nullptr;
  if (path.empty() ||
      Gdiplus::GdipCreateBitmapFromFile(path.c_str(), &image) != Gdiplus::Ok) {
    PAGE_LOG("%s, page %u dropped: image file not read", "OnGetPageImageNotify",
             reply.virtual_page);
    return nullptr;
  }
  HBITMAP bitmap = nullptr;
  Gdiplus::UINT image_width = 0;
  Gdiplus::UINT image_height = 0;
  // The new bitmap holds its own copy of the pixels, so the image can be disposed of on both ways
  // out.
  if (Gdiplus::GdipCreateHBITMAPFromBitmap(image, &bitmap, 0) != Gdiplus::Ok ||
      bitmap == nullptr) {
    Gdiplus::GdipDisposeImage(image);
    PAGE_LOG("%s, page %u dropped: no bitmap of the image file",
             "OnGetPageImageNotify", reply.virtual_page);
    return nullptr;
  }
  // The size has to be asked before the image is disposed of. The caller's width and height are
  // written only on success.
  Gdiplus::GdipGetImageWidth(image, &image_width);
  Gdiplus::GdipGetImageHeight(image, &image_height);
  Gdiplus::GdipDisposeImage(image);
  *width = static_cast<int32_t>(image_width);
  *height = static_cast<int32_t>(image_height);
  return bitmap;
}
