// What the files of the vector layer share: the objects behind the opaque
// pointers of gdiplus.h and a few helpers. Not part of the interface.
#ifndef MIVO_XPLATFORM_MIVOWIN_GDIPLUS_INTERNAL_H_
#define MIVO_XPLATFORM_MIVOWIN_GDIPLUS_INTERNAL_H_

#include <cairo.h>

#include <string>

#include "xplatform/mivowin/gdiplus.h"

namespace mw {
namespace internal {
// The cairo surface of the bitmap selected into `dc`, with a reference
// that the caller drops with cairo_surface_destroy; the surface owns the
// pixels, so they outlive the bitmap's handle. Null without a bitmap.
// Defined with the DCs.
cairo_surface_t* DcSurfaceReference(HDC dc);
}  // namespace internal
}  // namespace mw

namespace Gdiplus {

class GpGraphics {
 public:
  // Keeps a failure for Graphics::GetLastStatus; returns `status`.
  Status Keep(Status status) {
    if (status != Ok) last_failure = status;
    return status;
  }

  cairo_surface_t* surface = nullptr;  // referenced
  cairo_t* cr = nullptr;               // shifted by half a pixel
  TextRenderingHint text_hint = TextRenderingHintSystemDefault;
  Status last_failure = Ok;
};

class GpPen {
 public:
  ARGB color = 0;
  REAL width = 1;
  DashStyle dash = DashStyleSolid;
  LineCap cap = LineCapFlat;
};

class SolidFill : public GpSolidFill {
 public:
  ARGB color = 0;
};

class GpFontFamily {
 public:
  std::string name;  // an installed family, as fontconfig knows it
};

class GpFont {
 public:
  std::string family;
  REAL size = 0;  // pixels
  INT style = FontStyleRegular;
};

namespace internal {

// Whether a GdiplusStartup is in force.
bool Started();
// Sets the colour as the source of `cr`.
void SetSourceArgb(cairo_t* cr, ARGB color);
// UTF-16 (length -1: up to the zero) to UTF-8; unpaired surrogates become
// U+FFFD.
std::string Utf16ToUtf8(const WCHAR* text, INT length);
// Lets the cached family look-ups go (the last GdiplusShutdown).
void ForgetFontFamilies();
// Decodes the bytes of an image file as GdipCreateBitmapFromFile does.
Status DecodeImage(const unsigned char* data, size_t size, GpBitmap** bitmap);

}  // namespace internal
}  // namespace Gdiplus

#endif  // MIVO_XPLATFORM_MIVOWIN_GDIPLUS_INTERNAL_H_
