// Bitmaps of page images answered by the document library. The reply's
// fields come from another library and are checked before any pixel is
// read; a reply that fails a check gives no bitmap and one log line.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_DOCS_PAGE_BITMAP_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_DOCS_PAGE_BITMAP_H_

#include <cstdint>

#include "include/mivo_folio.h"
#include "xplatform/mivowin/mivowin.h"

// A new top-down 32 bpp bitmap holding the reply's pixels, copied as they
// are (one block). Null unless width and height are above 0, the pixel
// pointer is set, width x height x 4 (in 64 bits) equals the data length,
// and the drawing layer can make a bitmap of that size.
HBITMAP MakePageBitmap(const MivoDocsPageReply& reply);

// A new bitmap of the image file the reply names (UTF-8 path, read within
// its field); `width` and `height` receive the image's size. Null when the
// path is no valid UTF-8 or the file cannot be read as an image.
HBITMAP LoadPageImageFile(const MivoDocsPageReply& reply, int32_t* width,
                          int32_t* height);

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_DOCS_PAGE_BITMAP_H_
