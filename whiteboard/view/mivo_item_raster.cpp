#include "whiteboard/view/mivo_item_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_worker_pool.h"

namespace {

bool SameRect(const Gdiplus::RectF& a, const Gdiplus::RectF& b) {
  return a.X == b.X && a.Y == b.Y && a.Width == b.Width &&
         a.Height == b.Height;
}

}  // namespace

std::unique_ptr<MivoItemRaster> MivoItemRaster::Render(
    MivoGraphicItemBase& item, size_t max_bytes, const MivoBox* within) {
  // Bounds follow the displayed position, which drawing settles first; a
  // text learns its bounds only by drawing, so a raster drawn around stale
  // bounds is drawn once more around the fresh ones.
  item.StepPositionAnimation();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Gdiplus::RectF before = item.GetBounds();
    std::unique_ptr<MivoItemRaster> raster =
        DrawAround(item, before, max_bytes, within);
    if (!raster) return nullptr;
    if (SameRect(before, item.GetBounds())) return raster;
  }
  return nullptr;
}

bool MivoItemRaster::Place(const MivoGraphicItemBase& item,
                           const Gdiplus::RectF& b, const MivoBox* within,
                           MivoItemRaster* raster) {
  if (!(b.Width > 0) || !(b.Height > 0)) return false;
  // A curve turns outside its points' bounds at sharp turns; strokes, end
  // caps and glyphs reach past what they follow by up to the width.
  const OuterEdges e =
      OuterEdgesOf(b, item.GetDrawnBounds(),
                   std::ceil(std::max(0.0f, item.GetWidth())) + 4);
  if (!std::isfinite(e.left) || !std::isfinite(e.top) ||
      !std::isfinite(e.right) || !std::isfinite(e.bottom) ||
      e.right - e.left > kMaxSide || e.bottom - e.top > kMaxSide ||
      std::fabs(e.left) > 1e9 || std::fabs(e.top) > 1e9) {
    return false;
  }
  raster->whole_ = MivoBox{static_cast<int64_t>(e.left),
                           static_cast<int64_t>(e.top),
                           static_cast<int64_t>(e.right),
                           static_cast<int64_t>(e.bottom)};
  // Only rows are left out: the coverage of a row does not depend on the
  // rows around it, so the rows kept have the whole raster's pixels, while
  // cutting columns would change how the rows the cut crosses round. An
  // item whose drawing depends on the target's rows is drawn whole.
  MivoBox part = raster->whole_;
  if (within != nullptr && item.PaintsRowsAlikeOnAnyTarget()) {
    const int64_t top = std::max(part.top, within->top);
    const int64_t bottom = std::min(part.bottom, within->bottom);
    if (top < bottom && within->left < part.right &&
        part.left < within->right) {
      part.top = top;
      part.bottom = bottom;
    }
  }
  raster->x_ = static_cast<int>(part.left);
  raster->y_ = static_cast<int>(part.top);
  raster->width_ = static_cast<int>(part.right - part.left);
  raster->height_ = static_cast<int>(part.bottom - part.top);
  return true;
}

bool MivoItemRaster::Covers(const MivoBox& region) const {
  const MivoBox needed = region.Intersect(whole_);
  return needed.Empty() ||
         (needed.left >= x_ && needed.top >= y_ && needed.right <= right() &&
          needed.bottom <= bottom());
}

size_t MivoItemRaster::BytesFor(MivoGraphicItemBase& item,
                                const MivoBox* within) {
  item.StepPositionAnimation();
  MivoItemRaster placed;
  return Place(item, item.GetBounds(), within, &placed) ? placed.bytes() : 0;
}

std::unique_ptr<MivoItemRaster> MivoItemRaster::DrawAround(
    MivoGraphicItemBase& item, const Gdiplus::RectF& b, size_t max_bytes,
    const MivoBox* within) {
  std::unique_ptr<MivoItemRaster> raster(new MivoItemRaster());
  if (!Place(item, b, within, raster.get())) return nullptr;
  if (raster->bytes() > max_bytes) return nullptr;
  if (!raster->pixels_.Create(raster->width_, raster->height_)) return nullptr;
  {
    Gdiplus::Graphics graphics(raster->pixels_.dc());
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    item.Draw(graphics, -raster->x_, -raster->y_);
  }
  raster->FindRowSpans();
  raster->change_count_ = item.GetChangeCount();
  return raster;
}

void MivoItemRaster::FindRowSpans() {
  static_assert(kMaxSide <= UINT16_MAX, "row spans hold a side");
  const uint32_t* bits = pixels_.bits();
  const size_t width = static_cast<size_t>(width_);
  spans_.assign(static_cast<size_t>(height_), RowSpan{0, 0});
  for (size_t y = 0; y < spans_.size(); ++y) {
    const uint32_t* row = bits + y * width;
    size_t begin = 0;
    // Four clear pixels at a time from the left, then one by one.
    for (uint64_t pair[2]; begin + 4 <= width; begin += 4) {
      std::memcpy(pair, row + begin, sizeof(pair));
      if ((pair[0] | pair[1]) != 0) break;
    }
    while (begin < width && row[begin] == 0) ++begin;
    if (begin == width) continue;
    // The same from the right; the pixel at `begin` stops it.
    size_t end = width;
    for (uint64_t pair[2]; end >= begin + 4; end -= 4) {
      std::memcpy(pair, row + end - 4, sizeof(pair));
      if ((pair[0] | pair[1]) != 0) break;
    }
    while (row[end - 1] == 0) --end;
    spans_[y] = RowSpan{static_cast<uint16_t>(begin),
                        static_cast<uint16_t>(end)};
  }
}

MivoItemRaster::Cover MivoItemRaster::CoverIn(int64_t width, int64_t height,
                                              int dx, int dy) const {
  // In 64 bits: origins and offsets may each be near the int range.
  return Cover{std::max<int64_t>(0, int64_t{x_} + dx),
               std::max<int64_t>(0, int64_t{y_} + dy),
               std::min<int64_t>(width, int64_t{x_} + dx + width_),
               std::min<int64_t>(height, int64_t{y_} + dy + height_)};
}

void MivoItemRaster::Paint(mw::HDC target, int dx, int dy, int width,
                           int height) const {
  const Cover c = CoverIn(width > 0 ? width : INT32_MAX,
                          height > 0 ? height : INT32_MAX, dx, dy);
  if (c.Empty()) return;
  const mw::BLENDFUNCTION over{mw::AC_SRC_OVER, 0, 255, mw::AC_SRC_ALPHA};
  const int w = static_cast<int>(c.right - c.left);
  const int h = static_cast<int>(c.bottom - c.top);
  mw::AlphaBlend(target, static_cast<int>(c.left), static_cast<int>(c.top), w,
                 h, pixels_.dc(), static_cast<int>(c.left - (int64_t{x_} + dx)),
                 static_cast<int>(c.top - (int64_t{y_} + dy)), w, h, over);
}

namespace {

// Premultiplied source over destination, rounded per channel exactly as
// the window layer's compositing does: d * (255 - a) / 255 rounded, plus
// the source, saturated.
inline uint32_t Over(uint32_t src, uint32_t dst) {
  const uint32_t a = src >> 24;
  if (a == 0xff) return src;
  if (src == 0) return dst;
  const uint32_t ia = 0xff - a;
  uint32_t rb = (dst & 0x00ff00ffu) * ia + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  uint32_t ag = ((dst >> 8) & 0x00ff00ffu) * ia + 0x00800080u;
  ag = ((ag + ((ag >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  // Saturating add of the source, two channels at a time.
  rb += src & 0x00ff00ffu;
  ag += (src >> 8) & 0x00ff00ffu;
  rb |= 0x01000100u - ((rb >> 8) & 0x00010001u);
  ag |= 0x01000100u - ((ag >> 8) & 0x00010001u);
  return (rb & 0x00ff00ffu) | ((ag & 0x00ff00ffu) << 8);
}

#if defined(__SSE2__)
// Over for four pixels at once, rounded exactly as Over: per channel
// d * (255 - a) + 128, plus its own high byte, over 256, in 16-bit lanes
// (at most 65407, so nothing carries), then the source added saturated.
inline __m128i OverFour(__m128i src, __m128i dst) {
  const __m128i zero = _mm_setzero_si128();
  __m128i alpha = _mm_srli_epi32(src, 24);
  alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 8));
  alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
  const __m128i inverse = _mm_xor_si128(alpha, _mm_set1_epi8(-1));
  const __m128i half = _mm_set1_epi16(0x80);
  auto scale = [&](__m128i d, __m128i ia) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, ia), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  const __m128i low = scale(_mm_unpacklo_epi8(dst, zero),
                            _mm_unpacklo_epi8(inverse, zero));
  const __m128i high = scale(_mm_unpackhi_epi8(dst, zero),
                             _mm_unpackhi_epi8(inverse, zero));
  return _mm_adds_epu8(_mm_packus_epi16(low, high), src);
}
#endif

}  // namespace

void MivoItemRaster::BlendInto(uint32_t* pixels, int stride, int width,
                               int height, int dx, int dy) const {
  const Cover c = CoverIn(width, height, dx, dy);
  if (c.Empty()) return;
  const int64_t left = c.left;
  const int64_t top = c.top;
  const uint32_t* source = pixels_.bits();
  const int64_t sx = left - (int64_t{x_} + dx);
  const int64_t sy = top - (int64_t{y_} + dy);
  const int64_t columns = c.right - left;
  for (int64_t y = top; y < c.bottom; ++y) {
    const size_t source_row = static_cast<size_t>(sy + (y - top));
    // The row's pixels that are not clear, within the columns covered.
    const RowSpan span = spans_[source_row];
    const int64_t first = std::max<int64_t>(0, span.begin - sx);
    const int64_t last = std::min<int64_t>(columns, span.end - sx);
    if (first >= last) continue;
    const uint32_t* from = source + source_row * width_ +
                           static_cast<size_t>(sx + first);
    uint32_t* to = pixels + static_cast<size_t>(y) * stride +
                   static_cast<size_t>(left + first);
    const size_t count = static_cast<size_t>(last - first);
    // Clear pixels remain within the span: four are skipped at a time,
    // and clear ones are not stored.
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
      const __m128i src =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(src, _mm_setzero_si128())) ==
          0xffff) {
        continue;
      }
      __m128i* at = reinterpret_cast<__m128i*>(to + i);
      _mm_storeu_si128(at, OverFour(src, _mm_loadu_si128(at)));
    }
#endif
    while (i < count) {
      if (i + 4 <= count) {
        uint64_t pair[2];
        std::memcpy(pair, from + i, sizeof(pair));
        if ((pair[0] | pair[1]) == 0) {
          i += 4;
          continue;
        }
      }
      if (from[i] != 0) to[i] = Over(from[i], to[i]);
      ++i;
    }
  }
}

void MivoItemRaster::BlendAllInto(const std::vector<const MivoItemRaster*>& run,
                                  uint32_t* pixels, int stride, int width,
                                  int height, int dx, int dy) {
  MivoWorkerPool& pool = MivoWorkerPool::Shared();
  // Waking the helpers costs about what blending a million pixels does:
  // smaller runs (a frame's few changed items) are blended here.
  constexpr int64_t kMinPixels = int64_t{1} << 20;
  constexpr int kMinBand = 16;
  int64_t pixels_blended = 0;
  for (const MivoItemRaster* raster : run) {
    const Cover c = raster->CoverIn(width, height, dx, dy);
    if (!c.Empty()) pixels_blended += (c.right - c.left) * (c.bottom - c.top);
  }
  const int bands = pixels_blended < kMinPixels
                        ? 1
                        : std::min(pool.helpers() + 1, height / kMinBand);
  if (bands <= 1) {
    for (const MivoItemRaster* raster : run) {
      raster->BlendInto(pixels, stride, width, height, dx, dy);
    }
    return;
  }
  const int band_height = (height + bands - 1) / bands;
  pool.ParallelFor(static_cast<size_t>(bands), [&](size_t band) {
    const int top = static_cast<int>(band) * band_height;
    const int rows = std::min(band_height, height - top);
    if (rows <= 0) return;
    uint32_t* band_pixels = pixels + static_cast<size_t>(top) * stride;
    for (const MivoItemRaster* raster : run) {
      raster->BlendInto(band_pixels, stride, width, rows, dx, dy - top);
    }
  });
}
