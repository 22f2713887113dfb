// Image files: recognised by their first bytes, measured from their headers
// before anything is allocated, then decoded by gdk-pixbuf's loader of that
// one format. Files come from outside, so nothing else is tried.
//
// First: glib defines TRUE and FALSE as macros, which must come after the
// layer's own names.
#include "xplatform/mivowin/gdiplus_internal.h"
#include "xplatform/mivowin/mivowin_gdi_internal.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace Gdiplus {
namespace {

// Larger files are refused before they are read.
constexpr off_t kMaxFileBytes = 512 << 20;

class Bitmap : public GpBitmap {
 public:
  ~Bitmap() { std::free(pixels); }
  UINT width = 0;
  UINT height = 0;
  uint32_t* pixels = nullptr;  // premultiplied ARGB, top row first
};

struct Header {
  const char* loader = nullptr;  // gdk-pixbuf's name of the format
  unsigned long long width = 0;
  unsigned long long height = 0;
  size_t gif_first_frame_end = 0;  // bytes up to the end of the first frame
};

unsigned Be16(const unsigned char* p) { return p[0] << 8 | p[1]; }
unsigned Le16(const unsigned char* p) { return p[0] | p[1] << 8; }
unsigned long Be32(const unsigned char* p) {
  return static_cast<unsigned long>(p[0]) << 24 | p[1] << 16 | p[2] << 8 |
         p[3];
}
unsigned long Le32(const unsigned char* p) {
  return static_cast<unsigned long>(p[3]) << 24 | p[2] << 16 | p[1] << 8 |
         p[0];
}

// The size a JPEG declares in its first start-of-frame segment.
bool JpegSize(const unsigned char* data, size_t size, Header* header) {
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) return false;
    const unsigned marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // no frame first
    const size_t length = Be16(data + pos + 2);
    if (length < 2) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                       marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || pos + 9 > size) return false;
      header->height = Be16(data + pos + 5);
      header->width = Be16(data + pos + 7);
      return true;
    }
    pos += 2 + length;
  }
  return false;
}

bool SizeAllowed(unsigned long long width, unsigned long long height) {
  return width > 0 && height > 0 && width <= kMaxImageSide &&
         height <= kMaxImageSide && width * height <= kMaxImagePixels;
}

// Skips a chain of GIF sub-blocks (length byte, data) up to its empty one.
bool SkipSubBlocks(const unsigned char* data, size_t size, size_t* pos) {
  while (*pos < size) {
    const size_t length = data[(*pos)++];
    if (length == 0) return true;
    if (length > size - *pos) return false;
    *pos += length;
  }
  return false;
}

// Finds the end of a GIF's first frame, whose own size must be within the
// limits too: the loader decodes every frame it is given at the frame's
// size, so only the first frame is ever handed over.
bool GifFirstFrame(const unsigned char* data, size_t size, Header* header) {
  size_t pos = 13;
  if (data[10] & 0x80) pos += 3u << ((data[10] & 7) + 1);  // colour table
  while (pos < size) {
    const unsigned char block = data[pos];
    if (block == 0x21) {  // extension: label, then sub-blocks
      pos += 2;
      if (!SkipSubBlocks(data, size, &pos)) return false;
      continue;
    }
    if (block != 0x2C || size - pos < 11) return false;
    if (!SizeAllowed(Le16(data + pos + 5), Le16(data + pos + 7))) {
      return false;
    }
    const unsigned char flags = data[pos + 9];
    pos += 10;
    if (flags & 0x80) pos += 3u << ((flags & 7) + 1);  // local colour table
    pos += 1;  // code size
    if (pos > size || !SkipSubBlocks(data, size, &pos)) return false;
    header->gif_first_frame_end = pos;
    return true;
  }
  return false;
}

// The BMP loader sizes its buffers from the header's own fields (header
// length, palette entries), so only the known header lengths, pixel depths
// and palettes of at most 256 colours are let through.
bool BmpHeaderSane(const unsigned char* data, size_t size) {
  const unsigned long header_size = Le32(data + 14);
  if (Le32(data + 10) > size) return false;  // where the pixels start
  if (header_size == 12) {
    const unsigned bits = Le16(data + 24);
    return bits == 1 || bits == 4 || bits == 8 || bits == 24;
  }
  switch (header_size) {
    case 16: case 40: case 52: case 56: case 64: case 108: case 124:
      break;
    default:
      return false;
  }
  if (size < 54) return false;
  const unsigned bits = Le16(data + 28);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
      bits != 32) {
    return false;
  }
  return header_size < 40 || Le32(data + 46) <= 256;  // palette entries
}

// Recognises the format and reads the picture's size; false for anything
// that is none of the four formats or whose header is cut short.
bool ReadHeader(const unsigned char* data, size_t size, Header* header) {
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A,
                                       '\n'};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    header->loader = "png";
    header->width = Be32(data + 16);
    header->height = Be32(data + 20);
    return true;
  }
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    header->loader = "jpeg";
    return JpegSize(data, size, header);
  }
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 ||
                    std::memcmp(data, "GIF89a", 6) == 0)) {
    if (size < 13) return false;
    header->loader = "gif";
    header->width = Le16(data + 6);
    header->height = Le16(data + 8);
    return GifFirstFrame(data, size, header);
  }
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    if (size < 26 || !BmpHeaderSane(data, size)) return false;
    header->loader = "bmp";
    if (Le32(data + 14) == 12) {  // the old core header
      header->width = Le16(data + 18);
      header->height = Le16(data + 20);
      return true;
    }
    const long long width = static_cast<int32_t>(Le32(data + 18));
    const long long height = static_cast<int32_t>(Le32(data + 22));
    header->width = static_cast<unsigned long long>(width < 0 ? -width : width);
    header->height =
        static_cast<unsigned long long>(height < 0 ? -height : height);
    return true;
  }
  return false;
}

// Whether the file holds all its picture: some loaders show a file cut
// short as far as it goes and report no error.
bool Whole(const Header& header, const unsigned char* data, size_t size) {
  const std::string loader = header.loader;
  if (loader == "png") {
    // Chunks (length, type, data, checksum) up to the closing IEND.
    size_t pos = 8;
    while (size - pos >= 12) {
      const unsigned long length = Be32(data + pos);
      if (length > size - pos - 12) return false;
      if (std::memcmp(data + pos + 4, "IEND", 4) == 0) return true;
      pos += 12 + length;
    }
    return false;
  }
  if (loader == "jpeg") {
    // The end-of-image marker; entropy-coded data never holds FF D9.
    for (size_t pos = size; pos >= 2 + 2; --pos) {
      if (data[pos - 2] == 0xFF && data[pos - 1] == 0xD9) return true;
    }
    return false;
  }
  if (loader == "bmp") {
    unsigned bits;
    unsigned long compression = 0;
    if (Le32(data + 14) == 12) {
      bits = Le16(data + 24);
    } else {
      if (size < 34) return false;
      bits = Le16(data + 28);
      compression = Le32(data + 30);
    }
    if (compression != 0 && compression != 3) return true;  // run lengths
    const unsigned long long row = (header.width * bits + 31) / 32 * 4;
    return Le32(data + 10) + row * header.height <= size;
  }
  return true;  // a GIF's first frame was found whole
}

struct LoaderCheck {
  Header header;
  bool refused = false;
};

// Called before the loader allocates its pixels: a size other than the
// header's (or beyond the limits) makes the result void, and the loader is
// asked for the smallest picture meanwhile.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height,
                    gpointer data) {
  auto* check = static_cast<LoaderCheck*>(data);
  if (width <= 0 || height <= 0 ||
      static_cast<unsigned long long>(width) != check->header.width ||
      static_cast<unsigned long long>(height) != check->header.height ||
      !SizeAllowed(width, height)) {
    check->refused = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

// Copies the loader's picture as premultiplied ARGB.
Status TakePixels(GdkPixbuf* pixbuf, Bitmap* bitmap) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      channels != (alpha ? 4 : 3) ||
      static_cast<unsigned long long>(width) != bitmap->width ||
      static_cast<unsigned long long>(height) != bitmap->height) {
    return InvalidParameter;
  }
  bitmap->pixels = static_cast<uint32_t*>(
      std::malloc(static_cast<size_t>(width) * height * 4));
  if (bitmap->pixels == nullptr) return OutOfMemory;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    const guchar* p = rows + static_cast<size_t>(y) * stride;
    uint32_t* out = bitmap->pixels + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x, p += channels) {
      const uint32_t a = alpha ? p[3] : 255;
      auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
      out[x] = a << 24 | mul(p[0]) << 16 | mul(p[1]) << 8 | mul(p[2]);
    }
  }
  return Ok;
}

}  // namespace

namespace internal {

Status DecodeImage(const unsigned char* data, size_t size,
                   GpBitmap** result) {
  *result = nullptr;
  LoaderCheck check;
  if (data == nullptr || !ReadHeader(data, size, &check.header) ||
      !SizeAllowed(check.header.width, check.header.height) ||
      !Whole(check.header, data, size)) {
    return InvalidParameter;
  }
  GdkPixbufLoader* loader =
      gdk_pixbuf_loader_new_with_type(check.header.loader, nullptr);
  if (loader == nullptr) return InvalidParameter;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared),
                   &check);
  bool ok;
  if (check.header.gif_first_frame_end != 0) {
    std::vector<unsigned char> first(data,
                                     data + check.header.gif_first_frame_end);
    first.push_back(0x3B);  // the trailer right after it
    ok = gdk_pixbuf_loader_write(loader, first.data(), first.size(), nullptr);
  } else {
    ok = gdk_pixbuf_loader_write(loader, data, size, nullptr);
  }
  // Closing also reports a picture cut short.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok && !check.refused
                          ? gdk_pixbuf_loader_get_pixbuf(loader)
                          : nullptr;
  Status status = InvalidParameter;
  if (pixbuf != nullptr) {
    auto* bitmap = new (std::nothrow) Bitmap;
    if (bitmap == nullptr) {
      status = OutOfMemory;
    } else {
      bitmap->width = static_cast<UINT>(check.header.width);
      bitmap->height = static_cast<UINT>(check.header.height);
      status = TakePixels(pixbuf, bitmap);
      if (status == Ok) {
        *result = bitmap;
      } else {
        delete bitmap;
      }
    }
  }
  g_object_unref(loader);
  return status;
}

}  // namespace internal

Status GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap) {
  if (bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  if (!internal::Started()) return GdiplusNotInitialized;
  if (filename == nullptr) return InvalidParameter;
  const std::string path = internal::Utf16ToUtf8(filename, -1);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileNotFound;
    return errno == EACCES ? AccessDenied : Win32Error;
  }
  struct stat info;
  Status status = Ok;
  std::vector<unsigned char> bytes;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    status = InvalidParameter;
  } else if (info.st_size > kMaxFileBytes) {
    status = OutOfMemory;
  } else {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
  }
  close(fd);
  if (status != Ok) return status;
  return internal::DecodeImage(bytes.data(), bytes.size(), bitmap);
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
  if (image == nullptr || width == nullptr) return InvalidParameter;
  *width = static_cast<Bitmap*>(image)->width;
  return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
  if (image == nullptr || height == nullptr) return InvalidParameter;
  *height = static_cast<Bitmap*>(image)->height;
  return Ok;
}

Status GdipCreateHBITMAPFromBitmap(GpBitmap* image, HBITMAP* result,
                                   ARGB background) {
  if (result == nullptr) return InvalidParameter;
  *result = nullptr;
  if (image == nullptr) return InvalidParameter;
  const Bitmap* bitmap = static_cast<Bitmap*>(image);
  mw::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(mw::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<mw::LONG>(bitmap->width);
  info.bmiHeader.biHeight = -static_cast<mw::LONG>(bitmap->height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = mw::BI_RGB;
  void* bits = nullptr;
  // The loop below writes every pixel: the section needs no zeroing first.
  HBITMAP made =
      mw::internal::NewDIBSection(&info, mw::DIB_RGB_COLORS, &bits, false);
  if (made == nullptr) return OutOfMemory;
  // The image over the background, both premultiplied.
  const uint32_t ba = background >> 24;
  uint32_t back[4];
  for (int shift = 0, i = 0; shift < 24; shift += 8, ++i) {
    back[i] = (((background >> shift) & 0xFF) * ba + 127) / 255;
  }
  back[3] = ba;
  auto* out = static_cast<uint32_t*>(bits);
  const size_t count = static_cast<size_t>(bitmap->width) * bitmap->height;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = bitmap->pixels[i];
    const uint32_t keep = 255 - (p >> 24);
    uint32_t value = 0;
    for (int shift = 0, c = 0; shift < 32; shift += 8, ++c) {
      const uint32_t mixed =
          ((p >> shift) & 0xFF) + (back[c] * keep + 127) / 255;
      value |= (mixed > 255 ? 255 : mixed) << shift;
    }
    out[i] = value;
  }
  *result = made;
  return Ok;
}

Status GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return InvalidParameter;
  delete static_cast<Bitmap*>(image);
  return Ok;
}

}  // namespace Gdiplus
