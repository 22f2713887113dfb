// Font families, fonts and strings, laid out with pango over fontconfig.
// First: glib defines TRUE and FALSE as macros, which must come after the
// layer's own names.
#include "xplatform/mivowin/gdiplus_internal.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace Gdiplus {
namespace {

// Family names that documents and whiteboards ask for and that a Linux
// machine seldom has, each with installed families that stand in for it,
// best first. The system's font configuration is not touched.
struct Alias {
  const char* name;
  // Fill both places in each entry: Resolve turns them into std::string, which cannot be made from
  // a null pointer.
  const char* stand_ins[2];
};
constexpr Alias kAliases[] = {
    {"Microsoft YaHei", {"WenQuanYi Micro Hei", "DejaVu Sans"}},
};

// Look-ups already made: asked name to installed family ("" for none).
std::mutex& FamiliesMutex() {
  // Allocated on first use and kept until the process ends, so it can still be locked while static
  // objects are being destroyed. The map below is kept the same way.
  static std::mutex* m = new std::mutex;
  return *m;
}
// Hold FamiliesMutex for as long as the returned reference, or an iterator from it, is in use.
std::map<std::string, std::string>& Families() {
  static auto* families = new std::map<std::string, std::string>;
  return *families;
}

// Whether some installed font carries exactly this family name (fontconfig
// compares without case and blanks). Unlike a match, a listing applies no
// substitution, so a missing family is not replaced by the nearest one.
bool Installed(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  bool found = false;
  // If an allocation fails, the answer is false, the same as for a family that is not installed.
  if (pattern != nullptr && objects != nullptr &&
      FcPatternAddString(pattern, FC_FAMILY,
                         reinterpret_cast<const FcChar8*>(family.c_str()))) {
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    found = fonts != nullptr && fonts->nfont > 0;
    if (fonts != nullptr) FcFontSetDestroy(fonts);
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  return found;
}

// Family names compare without case and blanks, as fontconfig's do.
std::string Folded(const std::string& name) {
  // Folds ASCII letters and drops the space character; other bytes, such as those of UTF-8 names,
  // stay as they are. "Microsoft YaHei" becomes "microsoftyahei".
  std::string out;
  for (char c : name) {
    if (c == ' ') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool SameName(const std::string& a, const char* b) {
  return Folded(a) == Folded(b);
}

std::string Resolve(const std::string& name) {
  if (Installed(name)) return name;
  for (const Alias& alias : kAliases) {
    if (!SameName(name, alias.name)) continue;
    for (const char* stand_in : alias.stand_ins) {
      if (Installed(stand_in)) return stand_in;
    }
  }
  return std::string();
}

// A layout of the text in the font, for drawing on `cr` with the hint.
PangoLayout* MakeLayout(cairo_t* cr, TextRenderingHint hint,
                        const GpFont* font, const std::string& text,
                        const RectF& layout, double padding) {
  // The caller owns the layout returned and drops it with g_object_unref. Drawing and measuring
  // both come through here with the same padding, so they break lines alike.
  PangoContext* context = pango_cairo_create_context(cr);
  cairo_font_options_t* options = cairo_font_options_create();
  switch (hint) {
    case TextRenderingHintSingleBitPerPixelGridFit:
    case TextRenderingHintSingleBitPerPixel:
      cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
      break;
    case TextRenderingHintAntiAlias:
      cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
      cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
      cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
      break;
    case TextRenderingHintAntiAliasGridFit:
    // ClearType is drawn with grey anti-aliasing, the same as AntiAliasGridFit, with no subpixel
    // colours.
    case TextRenderingHintClearTypeGridFit:
      cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
      cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
      cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
      break;
    // The options stay unset, so those of the surface behind `cr` apply.
    default:
      break;
  }
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);

  PangoLayout* pango_layout = pango_layout_new(context);
  // The layout holds its own reference to the context, so this one can go at once.
  g_object_unref(context);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, font->family.c_str());
  // An absolute size is in device units and is not scaled by the resolution, so a size of 12 means
  // 12 pixels, given to pango as 12 * 1024.
  pango_font_description_set_absolute_size(description,
                                           font->size * PANGO_SCALE);
  pango_font_description_set_weight(description,
                                    (font->style & FontStyleBold)
                                        ? PANGO_WEIGHT_BOLD
                                        : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description,
                                   (font->style & FontStyleItalic)
                                       ? PANGO_STYLE_ITALIC
                                       : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(pango_layout, description);
  pango_font_description_free(description);
  // A width of zero or less sets no limit, so lines then end just where the text itself breaks
  // them.
  if (layout.Width > 0) {
    // Padding comes off both sides: a width of 100 at size 12 has padding 2 and leaves 96. The
    // lower bound of 1 matters in narrow boxes, where 3 - 4 = -1 would read as no width and turn
    // wrapping off.
    const double width = std::max(1.0, layout.Width - 2 * padding);
    pango_layout_set_width(pango_layout,
                           static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(pango_layout, PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_text(pango_layout, text.data(),
                        static_cast<int>(text.size()));
  return pango_layout;
}

// Common checks of drawing and measuring; Ok when the call can go on.
Status CheckText(GpGraphics* graphics, const WCHAR* text, const GpFont* font,
                 const RectF* layout, const GpStringFormat* format) {
  // Without a graphics object there is nowhere to keep the failure, so it is just returned. The
  // failures below are also recorded in the graphics object.
  if (graphics == nullptr) return InvalidParameter;
  // A string format is refused, not ignored. The height has to be finite but is otherwise unused,
  // since text is not cut off at the bottom of the box.
  if (text == nullptr || font == nullptr || layout == nullptr ||
      format != nullptr || !std::isfinite(layout->X) ||
      !std::isfinite(layout->Y) || !std::isfinite(layout->Width) ||
      !std::isfinite(layout->Height)) {
    return graphics->Keep(InvalidParameter);
  }
  // This has to follow the finite checks: a NaN compares false with any limit and would slip
  // through here.
  if (std::fabs(layout->X) > 4.0e6 || std::fabs(layout->Y) > 4.0e6 ||
      layout->Width > 4.0e6) {
    return graphics->Keep(ValueOverflow);
  }
  return Ok;
}

}  // namespace

namespace internal {

void ForgetFontFamilies() {
  std::lock_guard<std::mutex> hold(FamiliesMutex());
  Families().clear();
}

}  // namespace internal

Status GdipCreateFontFamilyFromName(const WCHAR* name,
                                    GpFontCollection* collection,
                                    GpFontFamily** family) {
  // The output is cleared before the remaining checks, so a later failure leaves the caller with
  // null and not a stale pointer.
  if (family == nullptr) return InvalidParameter;
  *family = nullptr;
  if (!internal::Started()) return GdiplusNotInitialized;
  if (name == nullptr || collection != nullptr) return InvalidParameter;
  const std::string asked = internal::Utf16ToUtf8(name, -1);
  if (asked.empty()) return InvalidParameter;
  std::string found;
  {
    // The lock is held through Resolve, so threads asking for the same new name make one look-up
    // between them, while other callers wait.
    std::lock_guard<std::mutex> hold(FamiliesMutex());
    auto it = Families().find(asked);
    if (it != Families().end()) {
      found = it->second;
    } else {
      found = Resolve(asked);
      // Misses are stored too, as "", so a family installed later is not noticed until
      // ForgetFontFamilies clears the map. The key is the spelling as asked, so "Arial" and
      // "arial" take an entry each.
      Families()[asked] = found;
    }
  }
  if (found.empty()) return FontFamilyNotFound;
  GpFontFamily* made = new (std::nothrow) GpFontFamily;
  if (made == nullptr) return OutOfMemory;
  made->name = found;
  *family = made;
  return Ok;
}

Status GdipDeleteFontFamily(GpFontFamily* family) {
  if (family == nullptr) return InvalidParameter;
  delete family;
  return Ok;
}

Status GdipCreateFont(const GpFontFamily* family, REAL size, INT style,
                      GpUnit unit, GpFont** font) {
  if (font == nullptr) return InvalidParameter;
  *font = nullptr;
  if (!internal::Started()) return GdiplusNotInitialized;
  // The size is stored as pixels without conversion, which is why units other than world and pixel
  // are refused.
  if (family == nullptr || !std::isfinite(size) || size <= 0 ||
      size > 100000 || style < FontStyleRegular ||
      style > FontStyleBoldItalic ||
      (unit != UnitWorld && unit != UnitPixel)) {
    return InvalidParameter;
  }
  GpFont* made = new (std::nothrow) GpFont;
  if (made == nullptr) return OutOfMemory;
  // The name is copied, so the family may be deleted before the fonts made from it.
  made->family = family->name;
  made->size = size;
  made->style = style;
  *font = made;
  return Ok;
}

Status GdipDeleteFont(GpFont* font) {
  if (font == nullptr) return InvalidParameter;
  delete font;
  return Ok;
}

Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length,
                      const GpFont* font, const RectF* layout,
                      const GpStringFormat* format, const GpBrush* brush) {
  // This form relies on Ok being zero. CheckText has already recorded the failure where it could.
  if (Status s = CheckText(graphics, text, font, layout, format)) return s;
  if (brush == nullptr) return graphics->Keep(InvalidParameter);
  const std::string utf8 = internal::Utf16ToUtf8(text, length);
  if (utf8.empty()) return Ok;
  // The bitmap's pixels may have been changed other than through this surface, and cairo must be
  // told so before it draws on them again.
  cairo_surface_mark_dirty(graphics->surface);
  cairo_t* cr = graphics->cr;
  // Blank space of a sixth of the size on each side. With X = 10 and size 12 the text starts at 10
  // - 0.5 + 2 = 11.5, which the shift of `cr` turns into pixel 12.
  const double padding = font->size / 6;
  PangoLayout* pango_layout =
      MakeLayout(cr, graphics->text_hint, font, utf8, *layout, padding);
  // The cast is unchecked, so the brush has to be a SolidFill; another kind of brush would need a
  // test here first.
  internal::SetSourceArgb(cr, static_cast<const SolidFill*>(brush)->color);
  // The half-pixel shift of shapes does not apply to text boxes.
  cairo_move_to(cr, layout->X - 0.5 + padding, layout->Y - 0.5);
  pango_cairo_show_layout(cr, pango_layout);
  g_object_unref(pango_layout);
  // Showing the layout leaves a current point behind, which the next shape's path could otherwise
  // start from.
  cairo_new_path(cr);
  // A cairo context keeps its first error and ignores later drawing, so one check at the end
  // covers all the calls above. The same error then comes back for later strings on this graphics
  // object.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    return graphics->Keep(OutOfMemory);
  }
  return Ok;
}

Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length,
                         const GpFont* font, const RectF* layout,
                         const GpStringFormat* format, RectF* box,
                         INT* codepoints_fitted, INT* lines_filled) {
  if (Status s = CheckText(graphics, text, font, layout, format)) return s;
  if (box == nullptr) return graphics->Keep(InvalidParameter);
  const std::string utf8 = internal::Utf16ToUtf8(text, length);
  // Counts UTF-16 units, so a surrogate pair counts as two. The whole text is reported as fitted,
  // whatever the height of the box.
  INT units = 0;
  if (length < 0) {
    while (text[units] != 0) ++units;
  } else {
    units = length;
  }
  *box = RectF(layout->X, layout->Y, 0, 0);
  // Empty text succeeds with no lines and a box of zero size at the layout's corner.
  INT lines = 0;
  if (!utf8.empty()) {
    const double padding = font->size / 6;
    PangoLayout* pango_layout =
        MakeLayout(graphics->cr, graphics->text_hint, font, utf8, *layout,
                   padding);
    PangoRectangle logical;
    pango_layout_get_extents(pango_layout, nullptr, &logical);
    lines = pango_layout_get_line_count(pango_layout);
    g_object_unref(pango_layout);
    // Puts back the padding that MakeLayout took off: a logical width of 61440 units is 60 pixels,
    // and at size 12 the box is 64 wide. The division is in double to keep fractions of a pixel.
    // Height gets no padding, just as drawing adds none to Y.
    box->Width = static_cast<REAL>(logical.width / double{PANGO_SCALE} +
                                   2 * padding);
    box->Height = static_cast<REAL>(logical.height / double{PANGO_SCALE});
  }
  if (codepoints_fitted != nullptr) *codepoints_fitted = units;
  if (lines_filled != nullptr) *lines_filled = lines;
  return Ok;
}

}  // namespace Gdiplus
