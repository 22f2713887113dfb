#include "docs/content/mivo_page_picture.h"

#include <string.h>

#include <new>

namespace MIVO {

unsigned char* PagePicture::Prepare(const PictureSubject& subject) {
  held_ = false;
  if (subject.width <= 0 || subject.height <= 0) return nullptr;
  const u64 bytes = u64(subject.width) * u64(subject.height) * 4;
  if (bytes > kPagePictureLimit) return nullptr;
  if (bytes > capacity_) {
    // The old memory goes first: both at once could be twice the limit.
    pixels_.reset();
    capacity_ = 0;
    pixels_.reset(new (std::nothrow) unsigned char[size_t(bytes)]);
    if (pixels_ == nullptr) return nullptr;
    capacity_ = size_t(bytes);
  }
  subject_ = subject;
  return pixels_.get();
}

void PagePicture::CopyArea(unsigned char* to, int bw, int bh, int x,
                           int y) const {
  const size_t rowBytes = size_t(bw) * 4;
  const size_t pictureRowBytes = size_t(subject_.width) * 4;
  const unsigned char* from =
      pixels_.get() + size_t(y) * pictureRowBytes + size_t(x) * 4;
  for (int row = 0; row < bh; ++row) {
    memcpy(to + size_t(row) * rowBytes, from + size_t(row) * pictureRowBytes,
           rowBytes);
  }
}

void PagePicture::Release() {
  pixels_.reset();
  capacity_ = 0;
  held_ = false;
}

}  // namespace MIVO
