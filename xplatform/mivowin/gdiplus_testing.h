// Test helpers of the vector layer: a started layer and a DIB section in a
// memory DC with a graphics object on it, whose pixels tests probe.
#ifndef MIVO_XPLATFORM_MIVOWIN_GDIPLUS_TESTING_H_
#define MIVO_XPLATFORM_MIVOWIN_GDIPLUS_TESTING_H_

#include <cstdint>
#include <memory>

#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwgdi.h"

namespace gdiplus_testing {

// Holds one GdiplusStartup for its lifetime.
class Started {
 public:
  Started() {
    Gdiplus::GdiplusStartupInput input;
    status_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  ~Started() { Gdiplus::GdiplusShutdown(token_); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  Gdiplus::Status status() const { return status_; }

 private:
  Gdiplus::ULONG_PTR token_ = 0;
  Gdiplus::Status status_;
};

// A zeroed (transparent) width x height DIB in a memory DC, with an
// anti-aliasing graphics object on it.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height) {
    mw::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(mw::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bitmap_ = mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
    pixels_ = static_cast<uint32_t*>(bits);
    dc_ = mw::CreateCompatibleDC(nullptr);
    mw::SelectObject(dc_, bitmap_);
    graphics_ = std::make_unique<Gdiplus::Graphics>(dc_);
    graphics_->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  }
  ~Canvas() {
    graphics_.reset();
    mw::DeleteDC(dc_);
    mw::DeleteObject(bitmap_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  Gdiplus::Graphics& graphics() { return *graphics_; }
  Gdiplus::GpGraphics* native() { return graphics_->GetNativeGraphics(); }
  mw::HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Premultiplied 0xAARRGGBB of a pixel.
  uint32_t at(int x, int y) const {
    return pixels_[static_cast<size_t>(y) * width_ + x];
  }
  uint32_t alpha(int x, int y) const { return at(x, y) >> 24; }
  const uint32_t* pixels() const { return pixels_; }

 private:
  int width_;
  int height_;
  mw::HBITMAP bitmap_ = nullptr;
  mw::HDC dc_ = nullptr;
  uint32_t* pixels_ = nullptr;
  std::unique_ptr<Gdiplus::Graphics> graphics_;
};

}  // namespace gdiplus_testing

#endif  // MIVO_XPLATFORM_MIVOWIN_GDIPLUS_TESTING_H_
