// The vector half of the 2D drawing layer: pens, brushes, lines, shapes,
// curves, text and image files on top of the GDI half (mwgdi.h), drawn with
// cairo, laid out with pango and decoded with gdk-pixbuf, under their
// familiar names and values in namespace Gdiplus.
//
// Contract:
// - GdiplusStartup must have succeeded (and not yet been matched by its
//   GdiplusShutdown) before any Gdip* function is called; otherwise the
//   call returns GdiplusNotInitialized and creates nothing.
// - Every Gdip* call returns a Status. A call on a graphics object also
//   leaves a failure in that object, where Graphics::GetLastStatus finds it;
//   a failure never stops later drawing.
// - Objects (graphics, pens, brushes, families, fonts, images) belong to
//   their creator until given to their Gdip*Delete / GdipDisposeImage. One
//   object is used by one thread at a time; distinct objects may be used on
//   different threads at once.
// - A graphics object draws into the bitmap that was selected into its DC
//   when it was made; the bitmap's pixels stay valid for the graphics object
//   even when the bitmap is deleted first.
// - Coordinates are world units equal to pixels (no world transform). An
//   integer coordinate is the centre of a pixel: pixel (x, y) covers
//   [x - 0.5, x + 0.5] x [y - 0.5, y + 0.5].
// - Colours (ARGB) are straight, not premultiplied: 0xAARRGGBB.
// - Texts are UTF-16 (WCHAR is char16_t); a length of -1 means up to the
//   terminating zero.
#ifndef MIVO_XPLATFORM_MIVOWIN_GDIPLUS_H_
#define MIVO_XPLATFORM_MIVOWIN_GDIPLUS_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/mivowin/mwgdi.h"

namespace Gdiplus {

using mw::BOOL;
using mw::HBITMAP;
using mw::HDC;
using mw::UINT;
using mw::WCHAR;

typedef float REAL;
typedef int INT;
typedef uint32_t ARGB;
typedef uintptr_t ULONG_PTR;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};
typedef Status GpStatus;

// Units of pens and fonts. Without a world transform, world units are
// pixels; the layer takes only these two.
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2 };
typedef Unit GpUnit;

// Dashes as multiples of the pen width: dash 3 on 1 off, dot 1 on 1 off.
enum DashStyle { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2 };
typedef DashStyle GpDashStyle;

// How a stroke ends.
enum LineCap { LineCapFlat = 0, LineCapSquare = 1, LineCapRound = 2 };
typedef LineCap GpLineCap;
enum DashCap { DashCapFlat = 0, DashCapRound = 2 };
typedef DashCap GpDashCap;

// Modes 2, 4 and 5 anti-alias; the others draw whole pixels.
enum SmoothingMode {
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
  SmoothingModeAntiAlias8x4 = 5,
};

// 1 and 2 draw whole pixels; 3, 4 and 5 grey anti-aliasing (4 with metric
// hinting, 3 and 5 with full outline hinting); 0 the font defaults.
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};

enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
};

struct PointF {
  PointF() : X(0), Y(0) {}
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  bool Equals(const PointF& other) const {
    return X == other.X && Y == other.Y;
  }
  REAL X;
  REAL Y;
};
typedef PointF GpPointF;

struct RectF {
  RectF() : X(0), Y(0), Width(0), Height(0) {}
  RectF(REAL x, REAL y, REAL width, REAL height)
      : X(x), Y(y), Width(width), Height(height) {}
  REAL X;
  REAL Y;
  REAL Width;
  REAL Height;
};

// Opaque objects; only pointers to them cross the interface.
class GpGraphics;
class GpPen;
class GpFontFamily;
class GpFontCollection;
class GpFont;
class GpStringFormat;
// A solid fill is a brush.
class GpBrush {
 protected:
  GpBrush() = default;
  ~GpBrush() = default;
};
class GpSolidFill : public GpBrush {
 protected:
  GpSolidFill() = default;
  ~GpSolidFill() = default;
};
// A bitmap is an image.
class GpImage {
 protected:
  GpImage() = default;
  ~GpImage() = default;
};
class GpBitmap : public GpImage {
 protected:
  GpBitmap() = default;
  ~GpBitmap() = default;
};

struct GdiplusStartupInput {
  GdiplusStartupInput() = default;
  UINT GdiplusVersion = 1;  // the only version there is
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = 0;
  BOOL SuppressExternalCodecs = 0;
};

struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

// Start-up and shut-down nest: each successful GdiplusStartup gives a token
// that one GdiplusShutdown takes back; the last one lets cached font data
// go. Version other than 1: UnsupportedGdiplusVersion.
MIVO_EXPORT Status GdiplusStartup(ULONG_PTR* token,
                                  const GdiplusStartupInput* input,
                                  GdiplusStartupOutput* output);
MIVO_EXPORT void GdiplusShutdown(ULONG_PTR token);

// Graphics objects on a DC with a selected bitmap (InvalidParameter for a
// DC without one). They start with smoothing mode 0 and text hint 0.
MIVO_EXPORT Status GdipCreateFromHDC(HDC dc, GpGraphics** graphics);
MIVO_EXPORT Status GdipDeleteGraphics(GpGraphics* graphics);
MIVO_EXPORT Status GdipSetSmoothingMode(GpGraphics* graphics,
                                        SmoothingMode mode);
MIVO_EXPORT Status GdipSetTextRenderingHint(GpGraphics* graphics,
                                            TextRenderingHint hint);

// Pens: a width below 1 (0 included) draws 1 pixel wide; ends are flat.
MIVO_EXPORT Status GdipCreatePen1(ARGB color, REAL width, GpUnit unit,
                                  GpPen** pen);
MIVO_EXPORT Status GdipDeletePen(GpPen* pen);
MIVO_EXPORT Status GdipSetPenDashStyle(GpPen* pen, GpDashStyle style);
// Caps of both ends of a stroke; a round cap covers the stroke's end and
// the half disc beyond it once, so a translucent stroke with round ends
// shows no darker overlap there. Both ends take one cap (NotImplemented
// otherwise), which also ends every dash of a dashed pen; the dash cap
// must be flat.
MIVO_EXPORT Status GdipSetPenLineCap197819(GpPen* pen, GpLineCap start_cap,
                                           GpLineCap end_cap,
                                           GpDashCap dash_cap);

// Brushes.
MIVO_EXPORT Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
MIVO_EXPORT Status GdipDeleteBrush(GpBrush* brush);

// Lines and shapes. Rectangles and ellipses take their top-left corner and
// size; a negative size is InvalidParameter, as is a coordinate that is not
// finite.
MIVO_EXPORT Status GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1,
                                REAL y1, REAL x2, REAL y2);
MIVO_EXPORT Status GdipDrawRectangle(GpGraphics* graphics, GpPen* pen,
                                     REAL x, REAL y, REAL width, REAL height);
MIVO_EXPORT Status GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x,
                                   REAL y, REAL width, REAL height);
MIVO_EXPORT Status GdipFillEllipse(GpGraphics* graphics, GpBrush* brush,
                                   REAL x, REAL y, REAL width, REAL height);
// A cardinal spline of tension 0.5 through every point (at least 2).
// Curves of more than kCurveSegmentsDrawnWhole segments (count - 1) are
// stroked only where they may paint on the target, so their pixels near
// any edge may round a unit differently on a smaller or a larger target;
// shorter curves paint the same pixels on any target.
constexpr INT kCurveSegmentsDrawnWhole = 256;
MIVO_EXPORT Status GdipDrawCurve(GpGraphics* graphics, GpPen* pen,
                                 const GpPointF* points, INT count);

// Font families come from the system's fonts; `collection` must be null.
// Some well-known family names used by documents are served by a local
// equivalent when the system lacks them. A name no installed font carries
// is FontFamilyNotFound: a family is never silently replaced by another.
MIVO_EXPORT Status GdipCreateFontFamilyFromName(const WCHAR* name,
                                                GpFontCollection* collection,
                                                GpFontFamily** family);
MIVO_EXPORT Status GdipDeleteFontFamily(GpFontFamily* family);
// Size in the unit (world or pixel units, size > 0); style 0 to 3.
MIVO_EXPORT Status GdipCreateFont(const GpFontFamily* family, REAL size,
                                  INT style, GpUnit unit, GpFont** font);
MIVO_EXPORT Status GdipDeleteFont(GpFont* font);

// Text at the top-left of `layout`. A zero-size layout rectangle does not
// wrap; a positive width wraps at word boundaries. As the box of a laid-out
// text, the layer reports and leaves 1/6 em of padding left and right of
// the glyphs. `format` must be null. Characters a font lacks come from
// another installed font that has them.
MIVO_EXPORT Status GdipDrawString(GpGraphics* graphics, const WCHAR* text,
                                  INT length, const GpFont* font,
                                  const RectF* layout,
                                  const GpStringFormat* format,
                                  const GpBrush* brush);
// The box the same call of GdipDrawString would fill, in `box`; the
// characters and lines it holds in the optional counters.
MIVO_EXPORT Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text,
                                     INT length, const GpFont* font,
                                     const RectF* layout,
                                     const GpStringFormat* format,
                                     RectF* box, INT* codepoints_fitted,
                                     INT* lines_filled);

// Image files: PNG, JPEG, BMP and GIF (its first frame), recognised by their
// first bytes. FileNotFound for a missing file, InvalidParameter for other
// content, a damaged file, or a picture of more than kMaxImageSide pixels a
// side or kMaxImagePixels in all (refused before any pixel is allocated).
constexpr UINT kMaxImageSide = 16384;
constexpr unsigned long long kMaxImagePixels = 64ull << 20;
MIVO_EXPORT Status GdipCreateBitmapFromFile(const WCHAR* filename,
                                            GpBitmap** bitmap);
MIVO_EXPORT Status GdipGetImageWidth(GpImage* image, UINT* width);
MIVO_EXPORT Status GdipGetImageHeight(GpImage* image, UINT* height);
// A new 32 bpp top-down DIB section (mwgdi.h) of the image's size holding
// the image drawn over `background`, premultiplied. The caller owns it.
MIVO_EXPORT Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap,
                                               HBITMAP* result,
                                               ARGB background);
MIVO_EXPORT Status GdipDisposeImage(GpImage* image);

// A graphics object that keeps the latest failure of the calls made on it
// until GetLastStatus reads it. Drawing goes through the Gdip* functions
// with GetNativeGraphics(); their failures land in the same place.
class MIVO_EXPORT Graphics {
 public:
  explicit Graphics(HDC dc);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status SetSmoothingMode(SmoothingMode mode);
  Status SetTextRenderingHint(TextRenderingHint hint);
  // Returns the latest failure not yet read (Ok for none) and forgets it.
  Status GetLastStatus();
  // Keeps `status` when it is a failure; returns it.
  Status SetStatus(Status status);
  // Null when the DC had no bitmap.
  GpGraphics* GetNativeGraphics() const { return native_; }

 private:
  GpGraphics* native_ = nullptr;
  Status last_ = Ok;
};

}  // namespace Gdiplus

#endif  // MIVO_XPLATFORM_MIVOWIN_GDIPLUS_H_
