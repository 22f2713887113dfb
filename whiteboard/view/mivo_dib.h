// A zeroed 32-bpp top-down DIB section selected into a memory DC of its
// own: the pixel stores of the renderer's rasters and layers. Movable, not
// copyable; frees both handles when destroyed.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_DIB_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_DIB_H_

#include <cstdint>

#include "xplatform/mivowin/mwgdi.h"

class MivoDib {
 public:
  MivoDib() = default;
  ~MivoDib() { Free(); }
  MivoDib(const MivoDib&) = delete;
  MivoDib& operator=(const MivoDib&) = delete;
  MivoDib(MivoDib&& other) noexcept { *this = static_cast<MivoDib&&>(other); }
  MivoDib& operator=(MivoDib&& other) noexcept;

  // Replaces the pixels with new zeroed ones; false (and empty) on failure.
  bool Create(int width, int height);
  void Free();

  mw::HDC dc() const { return dc_; }
  uint32_t* bits() const { return bits_; }

 private:
  mw::HBITMAP bitmap_ = nullptr;
  mw::HDC dc_ = nullptr;
  uint32_t* bits_ = nullptr;
};

// The pixels of the 32-bpp bitmap selected into `dc` (as GetObjectW
// describes it, into `out`), or null when it has none. Found by selecting
// a one-pixel bitmap for a moment: SelectObject hands back the DC's own
// bitmap, which goes straight back in. Rows are top first.
uint32_t* MivoSelectedDibBits(mw::HDC dc, mw::BITMAP* out);

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_DIB_H_
