#include "whiteboard/view/mivo_composed_layer.h"

#include <cstring>

bool MivoComposedLayer::Resize(int width, int height) {
  if (width == width_ && height == height_) return true;
  valid_ = false;
  width_ = height_ = 0;
  if (!under_.Create(width, height) || !over_.Create(width, height) ||
      !scratch_.Create(width, height)) {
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
  if (!mw::StretchBlt(scratch_.dc(), 0, 0, width, height, target, 0, 0, width,
                      height, mw::SRCCOPY)) {
    valid_ = false;
    return false;
  }
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  if (valid_ && dx == dx_ && dy == dy_ && key == key_ &&
      std::memcmp(scratch_.bits(), under_.bits(), bytes) == 0) {
    if (!mw::StretchBlt(target, 0, 0, width, height, over_.dc(), 0, 0, width,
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
  if (width_ <= 0 || under_.dc() == nullptr) return;
  valid_ = mw::StretchBlt(over_.dc(), 0, 0, width_, height_, target, 0, 0,
                          width_, height_, mw::SRCCOPY) != 0;
  key_ = std::move(key);
  dx_ = dx;
  dy_ = dy;
}
