#include "whiteboard/view/mivo_item_raster.h"

#include <algorithm>
#include <cmath>

namespace {

bool SameRect(const Gdiplus::RectF& a, const Gdiplus::RectF& b) {
  return a.X == b.X && a.Y == b.Y && a.Width == b.Width &&
         a.Height == b.Height;
}

}  // namespace

std::unique_ptr<MivoItemRaster> MivoItemRaster::Render(
    MivoGraphicItemBase& item, size_t max_bytes) {
  // Bounds follow the displayed position, which drawing settles first; a
  // text learns its bounds only by drawing, so a raster drawn around stale
  // bounds is drawn once more around the fresh ones.
  item.StepPositionAnimation();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Gdiplus::RectF before = item.GetBounds();
    std::unique_ptr<MivoItemRaster> raster = DrawAround(item, before, max_bytes);
    if (!raster) return nullptr;
    if (SameRect(before, item.GetBounds())) return raster;
  }
  return nullptr;
}

std::unique_ptr<MivoItemRaster> MivoItemRaster::DrawAround(
    MivoGraphicItemBase& item, const Gdiplus::RectF& b, size_t max_bytes) {
  if (!(b.Width > 0) || !(b.Height > 0)) return nullptr;
  // Strokes, end caps and glyphs reach past the bounds by up to the width.
  const double pad = std::ceil(std::max(0.0f, item.GetWidth())) + 4;
  const double left = std::floor(std::min(b.X, b.X + b.Width) - pad);
  const double top = std::floor(std::min(b.Y, b.Y + b.Height) - pad);
  const double right = std::ceil(std::max(b.X, b.X + b.Width) + pad);
  const double bottom = std::ceil(std::max(b.Y, b.Y + b.Height) + pad);
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
      !std::isfinite(bottom) || right - left > kMaxSide ||
      bottom - top > kMaxSide || std::fabs(left) > 1e9 ||
      std::fabs(top) > 1e9) {
    return nullptr;
  }
  std::unique_ptr<MivoItemRaster> raster(new MivoItemRaster());
  raster->x_ = static_cast<int>(left);
  raster->y_ = static_cast<int>(top);
  raster->width_ = static_cast<int>(right - left);
  raster->height_ = static_cast<int>(bottom - top);
  if (raster->bytes() > max_bytes) return nullptr;
  if (!raster->pixels_.Create(raster->width_, raster->height_)) return nullptr;
  {
    Gdiplus::Graphics graphics(raster->pixels_.dc());
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    item.Draw(graphics, -raster->x_, -raster->y_);
  }
  raster->change_count_ = item.GetChangeCount();
  return raster;
}

void MivoItemRaster::Paint(mw::HDC target, int dx, int dy, int width,
                           int height) const {
  PaintClipped(target, dx, dy, 0, 0, width > 0 ? width : INT32_MAX,
               height > 0 ? height : INT32_MAX);
}

void MivoItemRaster::PaintClipped(mw::HDC target, int dx, int dy,
                                  int64_t clip_left, int64_t clip_top,
                                  int64_t clip_right,
                                  int64_t clip_bottom) const {
  // In 64 bits: origins and offsets may each be near the int range.
  const int64_t left = std::max<int64_t>(clip_left, int64_t{x_} + dx);
  const int64_t top = std::max<int64_t>(clip_top, int64_t{y_} + dy);
  const int64_t right =
      std::min<int64_t>(clip_right, int64_t{x_} + dx + width_);
  const int64_t bottom =
      std::min<int64_t>(clip_bottom, int64_t{y_} + dy + height_);
  if (left >= right || top >= bottom || left < INT32_MIN ||
      top < INT32_MIN || right > INT32_MAX || bottom > INT32_MAX) {
    return;
  }
  const mw::BLENDFUNCTION over{mw::AC_SRC_OVER, 0, 255, mw::AC_SRC_ALPHA};
  const int w = static_cast<int>(right - left);
  const int h = static_cast<int>(bottom - top);
  mw::AlphaBlend(target, static_cast<int>(left), static_cast<int>(top), w, h,
                 pixels_.dc(), static_cast<int>(left - (int64_t{x_} + dx)),
                 static_cast<int>(top - (int64_t{y_} + dy)), w, h, over);
}
