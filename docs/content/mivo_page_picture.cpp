/*
 * Keeps one drawn page in mapped memory and copies areas out of it. A caller takes memory from
 * Prepare, draws into it, calls Keep, and may then use CopyArea; the mapping is reused while the
 * next picture fits.
 */
#include "docs/content/mivo_page_picture.h"

#include <string.h>
#include <sys/mman.h>

namespace MIVO {

PagePicture::~PagePicture() { Release(); }

unsigned char* PagePicture::Prepare(const PictureSubject& subject) {
  // Cleared before the refusals below, so a null return also leaves no picture held.
  held_ = false;
  if (subject.width <= 0 || subject.height <= 0) return nullptr;
  // Multiplied as u64: even two sides of 2147483647 times 4 stay below 2^64, so the limit test
  // sees the true size.
  const u64 bytes = u64(subject.width) * u64(subject.height) * 4;
  if (bytes > kPagePictureLimit) return nullptr;
  if (bytes > capacity_) {
    // The old memory goes first: both at once could be twice the limit.
    Release();
    void* memory = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    pixels_ = static_cast<unsigned char*>(memory);
    capacity_ = size_t(bytes);
  }
  subject_ = subject;
  return pixels_;
}

void PagePicture::CopyArea(unsigned char* to, int bw, int bh, int x,
                           int y) const {
  const size_t rowBytes = size_t(bw) * 4;
  const size_t pictureRowBytes = size_t(subject_.width) * 4;
  // In a picture 100 wide, area (10, 2) starts at byte 2 * 400 + 40 = 840.
  const unsigned char* from =
      pixels_ + size_t(y) * pictureRowBytes + size_t(x) * 4;
  for (int row = 0; row < bh; ++row) {
    memcpy(to + size_t(row) * rowBytes, from + size_t(row) * pictureRowBytes,
           rowBytes);
  }
}

void PagePicture::Release() {
  if (pixels_ != nullptr) munmap(pixels_, capacity_);
  pixels_ = nullptr;
  capacity_ = 0;
  held_ = false;
}

}  // namespace MIVO
