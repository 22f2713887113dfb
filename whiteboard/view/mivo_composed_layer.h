// The settled bottom of a whiteboard, kept as pixels: what the target held
// before those items were painted ("under") and after ("over"). While the
// items (pointers and change counts), the paint offset and the target's
// pixels under them stay the same, the next frame copies "over" in instead
// of painting the items again, so the pixels are exactly the ones painting
// would give. A change of the target underneath (a page image, a new
// background) is noticed by comparing it with "under".
//
// Threads: the UI thread only.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_COMPOSED_LAYER_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_COMPOSED_LAYER_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "whiteboard/view/mivo_dib.h"
#include "xplatform/mivowin/mwgdi.h"

class MivoComposedLayer {
 public:
  using Key = std::vector<std::pair<const void*, uint64_t>>;

  MivoComposedLayer() = default;
  MivoComposedLayer(const MivoComposedLayer&) = delete;
  MivoComposedLayer& operator=(const MivoComposedLayer&) = delete;

  // Copies the kept pixels into the width x height top-left of `target`
  // when `key` and (dx, dy) match the kept ones and the target's pixels
  // equal "under"; true when it did. Otherwise keeps the target's pixels as
  // the new "under" and returns false, the target unchanged: the caller
  // paints the items and then calls Keep. A target whose bitmap is a
  // 32-bpp DIB is read and written in place, row by row; others through
  // a copy.
  bool Restore(mw::HDC target, int width, int height, const Key& key, int dx,
               int dy);
  // Keeps the target's pixels as "over" for `key` and (dx, dy).
  void Keep(mw::HDC target, Key key, int dx, int dy);
  void Forget() { valid_ = false; }
  // How many frames were copied in so far.
  uint64_t restores() const { return restores_; }

 private:
  bool Resize(int width, int height);
  // Restore on the target's own pixels, rows `stride_bytes` apart.
  bool RestoreInPlace(uint32_t* bits, int stride_bytes, const Key& key,
                      int dx, int dy);

  int width_ = 0;
  int height_ = 0;
  MivoDib under_;
  MivoDib over_;
  MivoDib scratch_;
  Key key_;
  int dx_ = 0;
  int dy_ = 0;
  bool valid_ = false;
  uint64_t restores_ = 0;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_COMPOSED_LAYER_H_
