// PagePicture: one page drawn whole at one size, kept so that the areas a
// page is cut into (its strips, asked for one request at a time) are copied
// out of one drawing. pdfium walks every object of a page for every area it
// draws, whatever part of the page lands in the bitmap: a page cut into n
// strips and drawn strip by strip costs n walks, and every strip's extra
// frame beyond its seams besides. Copied out of the page drawn whole, the
// strips join into exactly that drawing.
//
// The pixel memory stays from one picture to the next and only grows, up to
// kPagePictureLimit: memory taken anew for every page would be faulted in
// anew for every page. It is mapped apart from the heap, so that it never
// takes the room of the renders' own memory in the rendering thread's heap
// (see mivo_render_memory.h).
//
// Thread rules: not thread-safe; the PDF layer uses it with its mutex held.
// Ownership: owns its pixel memory; Release (or the destructor) frees it.
#ifndef MIVO_DOCS_CONTENT_MIVO_PAGE_PICTURE_H_
#define MIVO_DOCS_CONTENT_MIVO_PAGE_PICTURE_H_

#include <stddef.h>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// Largest picture in bytes: the largest page image the library hands out
// (36 MiB). A page drawn larger is drawn area by area.
constexpr size_t kPagePictureLimit = 37748736;

// What a picture shows: page `page_index` of the opened document
// `document` (an id that no other open of any document shares) drawn at
// width x height pixels.
struct PictureSubject {
  u64 document = 0;
  int page_index = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PictureSubject& other) const {
    return document == other.document && page_index == other.page_index &&
           width == other.width && height == other.height;
  }
};

class PagePicture {
 public:
  PagePicture() = default;
  ~PagePicture();

  PagePicture(const PagePicture&) = delete;
  PagePicture& operator=(const PagePicture&) = delete;

  // True when the kept picture shows `subject`.
  bool Holds(const PictureSubject& subject) const {
    return held_ && subject_ == subject;
  }
  // Pixel memory for a picture of `subject` (rows of width x 4 bytes), to
  // be drawn and then kept with Keep; the picture held so far is forgotten.
  // Null when the picture would be larger than kPagePictureLimit or the
  // memory cannot be had.
  unsigned char* Prepare(const PictureSubject& subject);
  // The memory Prepare gave now holds its subject.
  void Keep() { held_ = true; }
  void Forget() { held_ = false; }
  // Copies the bw x bh area whose top-left pixel is (x, y) of the kept
  // picture into `to` (rows of bw x 4 bytes). The area lies inside it.
  void CopyArea(unsigned char* to, int bw, int bh, int x, int y) const;
  // Frees the memory.
  void Release();

  size_t capacity() const { return capacity_; }

 private:
  unsigned char* pixels_ = nullptr;  // mapped, capacity_ bytes
  size_t capacity_ = 0;
  PictureSubject subject_;
  bool held_ = false;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PAGE_PICTURE_H_
