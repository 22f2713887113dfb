/*
 * Keeps the painted bottom of a board between frames. Restore compares the target with the kept
 * "under" and either copies "over" in or records a fresh "under" and returns false, after which
 * the caller paints and calls Keep to fill "over". The flag valid_ ties the two together: a
 * successful Keep sets it, and every path where Restore returns false clears it.
 */
#include "whiteboard/view/mivo_composed_layer.h"

#include <cstring>

bool MivoComposedLayer::Resize(int width, int height) {
  if (width == width_ && height == height_) return true;
  valid_ = false;
  // The size stays zero until all three stores exist, so a failed Create is tried again by the
  // next call even for the same size, and Keep does nothing meanwhile.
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
  mw::BITMAP info{};
  uint32_t* bits = MivoSelectedDibBits(target, &info);
  if (bits != nullptr && info.bmWidth >= width && info.bmHeight >= height) {
    return RestoreInPlace(bits, info.bmWidthBytes, key, dx, dy);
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
  // scratch_ already holds the target's pixels, so the swap makes them the new "under" without a
  // second copy.
  std::swap(scratch_, under_);
  valid_ = false;
  return false;
}

// One pass over the rows: each row that equals "under" takes "over" at
// once, while it is in the cache. A row that differs ends the pass: the
// rows already replaced equalled "under" and get it back, and the target
// becomes the new "under".
bool MivoComposedLayer::RestoreInPlace(uint32_t* bits, int stride_bytes,
                                       const Key& key, int dx, int dy) {
  const size_t row_bytes = static_cast<size_t>(width_) * 4;
  auto target_row = [&](int y) {
    return reinterpret_cast<uint8_t*>(bits) +
           static_cast<size_t>(y) * static_cast<size_t>(stride_bytes);
  };
  auto own_row = [&](const MivoDib& dib, int y) {
    return dib.bits() + static_cast<size_t>(y) * width_;
  };
  int y = 0;
  if (valid_ && dx == dx_ && dy == dy_ && key == key_) {
    for (; y < height_; ++y) {
      uint8_t* row = target_row(y);
      if (std::memcmp(row, own_row(under_, y), row_bytes) != 0) break;
      std::memcpy(row, own_row(over_, y), row_bytes);
    }
    if (y == height_) {
      ++restores_;
      return true;
    }
    for (int back = 0; back < y; ++back) {
      std::memcpy(target_row(back), own_row(under_, back), row_bytes);
    }
  }
  // Rows above y already equal "under", so copying starts at the row that differed: with 100 rows
  // and a mismatch at row 30, rows 0 to 29 are put back and 30 to 99 are copied. When the key or
  // offset differs, y is 0 and the whole target is copied.
  for (; y < height_; ++y) {
    std::memcpy(own_row(under_, y), target_row(y), row_bytes);
  }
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
