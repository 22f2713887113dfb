// Page images of the document library as PNG files. The library hands out
// straight (not premultiplied) alpha, BGRA; the PNG writer of the window
// layer takes premultiplied pixels, as its own surfaces hold them.
#ifndef MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_PNG_H_
#define MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_PNG_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace mivo_demo {

// Multiplies each pixel's colour by its alpha in place (rounded to nearest),
// turning straight-alpha BGRA into premultiplied BGRA. Opaque and fully
// clear pixels are exact.
void PremultiplyAlpha(std::vector<uint32_t>* pixels);

// Writes a width x height page image of straight-alpha BGRA `pixels` as the
// PNG file `path`; the pixels are premultiplied in place first. False when
// the file cannot be written.
bool WritePageImagePng(const std::string& path, std::vector<uint32_t>* pixels,
                       int width, int height);

}  // namespace mivo_demo

#endif  // MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_PNG_H_
