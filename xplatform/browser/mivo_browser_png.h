// Frames of the browser arrive as base64 PNG images; the window layer takes
// premultiplied BGRA pixels, top row first.
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_PNG_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_PNG_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace MIVO {
namespace BROWSER {

// Decodes with cairo. False for text that is no PNG image, or an image of
// more than `max_pixels` pixels; that one is refused by its header, before
// anything of its size is allocated.
bool DecodeBase64Png(const std::string& base64, size_t max_pixels,
                     std::vector<uint32_t>* pixels, int* width, int* height);

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_PNG_H_
