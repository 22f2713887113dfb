#include "whiteboard/view/mivo_dib.h"

#include <utility>

MivoDib& MivoDib::operator=(MivoDib&& other) noexcept {
  if (this != &other) {
    Free();
    std::swap(bitmap_, other.bitmap_);
    std::swap(dc_, other.dc_);
    std::swap(bits_, other.bits_);
  }
  return *this;
}

bool MivoDib::Create(int width, int height) {
  Free();
  mw::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(mw::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  bitmap_ = mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS, &bits,
                                 nullptr, 0);
  dc_ = bitmap_ != nullptr ? mw::CreateCompatibleDC(nullptr) : nullptr;
  if (dc_ == nullptr) {
    Free();
    return false;
  }
  mw::SelectObject(dc_, bitmap_);
  bits_ = static_cast<uint32_t*>(bits);
  return true;
}

void MivoDib::Free() {
  if (dc_ != nullptr) mw::DeleteDC(dc_);
  if (bitmap_ != nullptr) mw::DeleteObject(bitmap_);
  bitmap_ = nullptr;
  dc_ = nullptr;
  bits_ = nullptr;
}
