// Bitmap making shared by the 2D layer's own units.
#ifndef MIVO_XPLATFORM_MIVOWIN_MIVOWIN_GDI_INTERNAL_H_
#define MIVO_XPLATFORM_MIVOWIN_MIVOWIN_GDI_INTERNAL_H_

#include "xplatform/mivowin/mwgdi.h"

namespace mw {
namespace internal {

// A DIB section with CreateDIBSection's checks and errors. Its pixels are
// zeroed when `zeroed` is true, and otherwise left as the allocator gives
// them: only for a caller that writes every pixel before the handle leaves
// its hands.
HBITMAP NewDIBSection(const BITMAPINFO* info, UINT usage, void** bits,
                      bool zeroed);

}  // namespace internal
}  // namespace mw

#endif  // MIVO_XPLATFORM_MIVOWIN_MIVOWIN_GDI_INTERNAL_H_
