/*
 * Creates and frees pixel bitmaps paired with a memory DC, and finds the pixels behind a DC that
 * belongs to someone else. A MivoDib owns both of its handles, and Free resets them to null, which
 * Create and the move assignment rely on to start from an empty object.
 */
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

namespace {

// A zeroed 32-bpp top-down DIB section, selected nowhere.
mw::HBITMAP CreateTopDownDib(int width, int height, void** bits) {
  mw::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(mw::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  return mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS, bits,
                              nullptr, 0);
}

}  // namespace

uint32_t* MivoSelectedDibBits(mw::HDC dc, mw::BITMAP* out) {
  void* probe_bits = nullptr;
  mw::HBITMAP probe = CreateTopDownDib(1, 1, &probe_bits);
  if (probe == nullptr) return nullptr;
  uint32_t* bits = nullptr;
  mw::HGDIOBJ own = mw::SelectObject(dc, probe);
  if (own != nullptr) {
    mw::BITMAP info{};
    if (mw::GetObjectW(own, sizeof(info), &info) != 0 &&
        info.bmBitsPixel == 32 && info.bmBits != nullptr) {
      *out = info;
      bits = static_cast<uint32_t*>(info.bmBits);
    }
    // The DC's own bitmap goes back before the probe is deleted, since GDI does not delete a
    // bitmap that is still selected into a DC.
    mw::SelectObject(dc, own);
  }
  mw::DeleteObject(probe);
  return bits;
}

bool MivoDib::Create(int width, int height) {
  Free();
  void* bits = nullptr;
  bitmap_ = CreateTopDownDib(width, height, &bits);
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
  // The DC goes first because bitmap_ is selected into it and could not be deleted before.
  if (dc_ != nullptr) mw::DeleteDC(dc_);
  if (bitmap_ != nullptr) mw::DeleteObject(bitmap_);
  bitmap_ = nullptr;
  dc_ = nullptr;
  bits_ = nullptr;
}
