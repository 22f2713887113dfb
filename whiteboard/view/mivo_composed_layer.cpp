#include "whiteboard/view/mivo_composed_layer.h"

#include <cstring>

MivoComposedLayer::~MivoComposedLayer() {
  Free(&under_);
  Free(&over_);
  Free(&scratch_);
}

bool MivoComposedLayer::Make(Pixels* pixels, int width, int height) {
  mw::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(mw::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  pixels->bitmap = mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS,
                                        &bits, nullptr, 0);
  if (pixels->bitmap == nullptr) return false;
  pixels->bits = static_cast<uint32_t*>(bits);
  pixels->dc = mw::CreateCompatibleDC(nullptr);
  if (pixels->dc == nullptr) return false;
  mw::SelectObject(pixels->dc, pixels->bitmap);
  return true;
}

void MivoComposedLayer::Free(Pixels* pixels) {
  if (pixels->dc != nullptr) mw::DeleteDC(pixels->dc);
  if (pixels->bitmap != nullptr) mw::DeleteObject(pixels->bitmap);
  *pixels = Pixels();
}

bool MivoComposedLayer::Resize(int width, int height) {
  if (width == width_ && height == height_ && under_.dc != nullptr &&
      over_.dc != nullptr && scratch_.dc != nullptr) {
    return true;
  }
  valid_ = false;
  Free(&under_);
  Free(&over_);
  Free(&scratch_);
  width_ = height_ = 0;
  if (!Make(&under_, width, height) || !Make(&over_, width, height) ||
      !Make(&scratch_, width, height)) {
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

bool MivoComposedLayer::Restore(mw::HDC target, int width, int height,
                                const Key& key, int dx, int dy) {
  if (width <= 0 || height <= 0 || !Resize(width, height)) {
    valid_ = false;
    return false;
  }
  if (!mw::StretchBlt(scratch_.dc, 0, 0, width, height, target, 0, 0, width,
                      height, mw::SRCCOPY)) {
    valid_ = false;
    return false;
  }
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  if (valid_ && dx == dx_ && dy == dy_ && key == key_ &&
      std::memcmp(scratch_.bits, under_.bits, bytes) == 0) {
    if (!mw::StretchBlt(target, 0, 0, width, height, over_.dc, 0, 0, width,
                        height, mw::SRCCOPY)) {
      valid_ = false;
      return false;
    }
    ++restores_;
    return true;
  }
  std::swap(scratch_, under_);
  valid_ = false;
  return false;
}

void MivoComposedLayer::Keep(mw::HDC target, Key key, int dx, int dy) {
  if (width_ <= 0 || under_.dc == nullptr) return;
  valid_ = mw::StretchBlt(over_.dc, 0, 0, width_, height_, target, 0, 0,
                          width_, height_, mw::SRCCOPY) != 0;
  key_ = std::move(key);
  dx_ = dx;
  dy_ = dy;
}
