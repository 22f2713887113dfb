#include "xplatform/browser/mivo_browser_png.h"

#include <string.h>

#include <cairo.h>

#include "utils/mivoencode.h"

namespace MIVO {
namespace BROWSER {

namespace {

struct ByteSource {
  const uint8_t* data;
  size_t left;
};

cairo_status_t ReadBytes(void* closure, unsigned char* out,
                         unsigned int length) {
  ByteSource* source = static_cast<ByteSource*>(closure);
  if (length > source->left) return CAIRO_STATUS_READ_ERROR;
  memcpy(out, source->data, length);
  source->data += length;
  source->left -= length;
  return CAIRO_STATUS_SUCCESS;
}

// The image's size as its header states it: the signature, then the IHDR
// chunk (length 13) with width and height, big-endian. False when the bytes
// do not begin so.
bool HeaderSize(const uint8_t* png, size_t size, uint32_t* width,
                uint32_t* height) {
  static const uint8_t kStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                     0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  if (size < 24 || memcmp(png, kStart, sizeof(kStart)) != 0) return false;
  auto be32 = [](const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
           (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  };
  *width = be32(png + 16);
  *height = be32(png + 20);
  return true;
}

}  // namespace

bool DecodeBase64Png(const std::string& base64, size_t max_pixels,
                     std::vector<uint32_t>* pixels, int* width, int* height) {
  if (base64.size() > static_cast<size_t>(INT32_MAX)) return false;
  const int32_t text_length = static_cast<int32_t>(base64.size());
  std::vector<uint8_t> png(
      static_cast<size_t>(UTILS::Base64DecodedLength(base64.data(), text_length)) + 1);
  const int32_t png_length =
      UTILS::Base64Decode(png.data(), base64.data(), text_length);
  // The decoder allocates the whole image as the header states it before it
  // reads a pixel: an image too large is refused by its header.
  uint32_t header_width = 0;
  uint32_t header_height = 0;
  if (!HeaderSize(png.data(), static_cast<size_t>(png_length), &header_width,
                  &header_height) ||
      header_width == 0 || header_height == 0 ||
      uint64_t(header_width) * header_height > max_pixels) {
    return false;
  }
  ByteSource source = {png.data(), static_cast<size_t>(png_length)};
  cairo_surface_t* image =
      cairo_image_surface_create_from_png_stream(ReadBytes, &source);
  bool ok = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
  const cairo_format_t format = cairo_image_surface_get_format(image);
  ok = ok && (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24);
  const int w = ok ? cairo_image_surface_get_width(image) : 0;
  const int h = ok ? cairo_image_surface_get_height(image) : 0;
  ok = ok && w > 0 && h > 0 &&
       static_cast<size_t>(w) * static_cast<size_t>(h) <= max_pixels;
  if (ok) {
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    pixels->resize(static_cast<size_t>(w) * h);
    // Without an alpha channel cairo leaves the top byte undefined.
    const uint32_t alpha = format == CAIRO_FORMAT_RGB24 ? 0xFF000000u : 0u;
    for (int y = 0; y < h; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      uint32_t* out = pixels->data() + static_cast<size_t>(y) * w;
      if (alpha == 0) {
        memcpy(out, row, static_cast<size_t>(w) * 4);
      } else {
        for (int x = 0; x < w; ++x) out[x] = row[x] | alpha;
      }
    }
    *width = w;
    *height = h;
  }
  cairo_surface_destroy(image);
  return ok;
}

}  // namespace BROWSER
}  // namespace MIVO
