// Start-up, graphics objects and the helpers the other files of the vector
// layer share.
#include <atomic>
#include <mutex>
#include <new>

#include "xplatform/mivowin/gdiplus_internal.h"

namespace Gdiplus {
namespace {

// The mutex is allocated once and never deleted, so a start-up or shutdown that runs during static
// destruction still finds it alive.
std::mutex& StartupMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
int g_startups = 0;  // guarded by StartupMutex()
// Written under the mutex in step with g_startups, but read without it by internal::Started(),
// hence atomic.
std::atomic<bool> g_started{false};
std::atomic<ULONG_PTR> g_last_token{0};

}  // namespace

namespace internal {

bool Started() { return g_started.load(std::memory_order_acquire); }

// cairo takes straight, not premultiplied, components from 0 to 1: 0x80FF0000 becomes red 1.0 with
// alpha 128/255, about 0.5.
void SetSourceArgb(cairo_t* cr, ARGB color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0,
                        ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        (color >> 24) / 255.0);
}

// A negative length means the text ends at its first zero unit; otherwise exactly length units are
// converted, zeros included. Null text gives an empty string.
std::string Utf16ToUtf8(const WCHAR* text, INT length) {
  std::string out;
  if (text == nullptr) return out;
  size_t n = 0;
  if (length < 0) {
    while (text[n] != 0) ++n;
  } else {
    n = static_cast<size_t>(length);
  }
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    // The bound on i + 1 keeps a high surrogate at the very end from reading past the text. A pair
    // joins into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // UTF-8 cannot carry a lone surrogate, so the replacement character stands in for it.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes hold 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace internal

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output) {
  // Both refusals come before the count changes, so a failed start-up needs no shutdown.
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (output != nullptr) *output = GdiplusStartupOutput();
  std::lock_guard<std::mutex> hold(StartupMutex());
  ++g_startups;
  g_started.store(true, std::memory_order_release);
  // Tokens are only told apart for the caller's sake; any live one ends a
  // start-up.
  *token = g_last_token.fetch_add(1) + 1;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  if (token == 0) return;
  std::lock_guard<std::mutex> hold(StartupMutex());
  // A surplus shutdown is ignored; a negative count would make the next start-up's shutdown miss
  // zero.
  if (g_startups == 0) return;
  if (--g_startups == 0) {
    g_started.store(false, std::memory_order_release);
    // Runs only when the last nested start-up ends, with the mutex still held, so no new start-up
    // can slip in between.
    internal::ForgetFontFamilies();
  }
}

Status GdipCreateFromHDC(HDC dc, GpGraphics** graphics) {
  if (graphics == nullptr) return InvalidParameter;
  *graphics = nullptr;
  if (!internal::Started()) return GdiplusNotInitialized;
  // This reference belongs to the function until g takes it over, so each failure below must
  // release it. It also lets the graphics outlive the DC and its bitmap.
  cairo_surface_t* surface = mw::internal::DcSurfaceReference(dc);
  if (surface == nullptr) return InvalidParameter;
  cairo_t* cr = cairo_create(surface);
  // cairo_create reports failure through the status rather than a null pointer, and even a failed
  // context has to be destroyed.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return OutOfMemory;
  }
  auto* g = new (std::nothrow) GpGraphics;
  if (g == nullptr) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return OutOfMemory;
  }
  // Integer coordinates are pixel centres.
  cairo_translate(cr, 0.5, 0.5);
  // Matches what GdipSetSmoothingMode sets for SmoothingModeDefault.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  g->surface = surface;
  g->cr = cr;
  *graphics = g;
  return Ok;
}

Status GdipDeleteGraphics(GpGraphics* graphics) {
  if (graphics == nullptr) return InvalidParameter;
  // Pending drawing must reach the pixels before the context and surface are let go, as the bitmap
  // may be read directly afterwards.
  cairo_surface_flush(graphics->surface);
  cairo_destroy(graphics->cr);
  cairo_surface_destroy(graphics->surface);
  delete graphics;
  return Ok;
}

Status GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode) {
  if (graphics == nullptr) return InvalidParameter;
  cairo_antialias_t antialias;
  switch (mode) {
    case SmoothingModeDefault:
    case SmoothingModeHighSpeed:
    case SmoothingModeNone:
      antialias = CAIRO_ANTIALIAS_NONE;
      break;
    case SmoothingModeHighQuality:
    case SmoothingModeAntiAlias:
    case SmoothingModeAntiAlias8x4:
      antialias = CAIRO_ANTIALIAS_GRAY;
      break;
    default:
      // Returns before cairo is touched, so the previous mode stays in force.
      return graphics->Keep(InvalidParameter);
  }
  cairo_set_antialias(graphics->cr, antialias);
  return Ok;
}

Status GdipSetTextRenderingHint(GpGraphics* graphics,
                                TextRenderingHint hint) {
  if (graphics == nullptr) return InvalidParameter;
  if (hint < TextRenderingHintSystemDefault ||
      hint > TextRenderingHintClearTypeGridFit) {
    return graphics->Keep(InvalidParameter);
  }
  graphics->text_hint = hint;
  return Ok;
}

// On failure native_ stays null and last_ holds the reason; the other methods test native_ before
// using it.
Graphics::Graphics(HDC dc) { last_ = GdipCreateFromHDC(dc, &native_); }

Graphics::~Graphics() {
  if (native_ != nullptr) GdipDeleteGraphics(native_);
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  return SetStatus(native_ != nullptr ? GdipSetSmoothingMode(native_, mode)
                                      : InvalidParameter);
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint) {
  return SetStatus(native_ != nullptr
                       ? GdipSetTextRenderingHint(native_, hint)
                       : InvalidParameter);
}

// Reading clears both stored statuses, and a failure kept in the native object wins over last_.
// After a refused curve and a good line, the first call returns InvalidParameter and the second
// Ok.
Status Graphics::GetLastStatus() {
  Status status = last_;
  last_ = Ok;
  if (native_ != nullptr) {
    if (native_->last_failure != Ok) status = native_->last_failure;
    native_->last_failure = Ok;
  }
  return status;
}

Status Graphics::SetStatus(Status status) {
  // Success is not recorded, so it cannot wipe out an earlier failure that nobody has read yet.
  if (status == Ok) return status;
  if (native_ != nullptr) {
    native_->Keep(status);
  } else {
    last_ = status;
  }
  return status;
}

}  // namespace Gdiplus
