// First: glib defines TRUE and FALSE as macros.
#include "xplatform/mivowin/gdiplus.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

using namespace Gdiplus;  // NOLINT: the layer's names read as the platform's
using gdiplus_testing::Started;

// Widens each byte to one UTF-16 unit, which gives the right text for ASCII alone. The temporary
// directory's path goes through here too, so it has to be ASCII as well.
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// Gives each test a started layer and an empty directory of its own. The layer starts when the
// fixture is constructed, before SetUp, and shuts down when it is destroyed, after TearDown, so it
// is up for the whole test body.
class GdiplusImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on against a
    // layer that did not start.
    ASSERT_EQ(Ok, started_.status());
    // The process id keeps test programs that run at the same time apart. Tests within one process
    // share the name, which works because TearDown removes the directory after each.
    dir_ = std::filesystem::temp_directory_path() /
           ("gdiplus_image_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  void WriteBytes(const std::string& name,
                  const std::vector<unsigned char>& bytes) {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<unsigned char> ReadBytes(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    // The stream-buffer iterator hands over raw bytes, whitespace included, where a plain
    // istream_iterator would skip some. A file that cannot be opened gives an empty vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }

  // Saves straight RGBA pixels (row by row) with gdk-pixbuf.
  void Save(const std::string& name, const char* type, int width,
            int height, const std::vector<uint32_t>& rgba) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guchar* data = gdk_pixbuf_get_pixels(pixbuf);
    // A row may end in padding, so rows are found by this stride and not by width * 4.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Pixels come in as 0xRRGGBBAA, so 0xC01010FF is written as the bytes C0, 10, 10, FF. Load
        // gives them back as 0xAARRGGBB, and the expected values in the tests are written in that
        // order.
        const uint32_t p = rgba[static_cast<size_t>(y) * width + x];
        guchar* out = data + y * stride + x * 4;
        out[0] = p >> 24;
        out[1] = (p >> 16) & 0xFF;
        out[2] = (p >> 8) & 0xFF;
        out[3] = p & 0xFF;
      }
    }
    if (std::string(type) == "jpeg") {
      // JPEG holds no alpha, so the picture is first laid over a checkerboard whose two colours
      // are both white. Opaque pixels pass through unchanged, and quality 100 keeps the loss small
      // enough for the tests to compare colours.
      GdkPixbuf* opaque = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width,
                                         height);
      gdk_pixbuf_composite_color(pixbuf, opaque, 0, 0, width, height, 0, 0,
                                 1, 1, GDK_INTERP_NEAREST, 255, 0, 0, 16,
                                 0xFFFFFFFF, 0xFFFFFFFF);
      ASSERT_TRUE(gdk_pixbuf_save(opaque, Path(name).c_str(), type, nullptr,
                                  "quality", "100", nullptr));
      g_object_unref(opaque);
    } else {
      ASSERT_TRUE(gdk_pixbuf_save(pixbuf, Path(name).c_str(), type, nullptr,
                                  nullptr));
    }
    g_object_unref(pixbuf);
  }

  // Loads the file and returns its pixels drawn over `background`.
  Status Load(const std::string& name, ARGB background, UINT* width,
              UINT* height, std::vector<uint32_t>* pixels) {
    const std::u16string path = Wide(Path(name));
    // A non-null value that points at no object. If the call fails, the check for null below then
    // proves that the call itself cleared the output.
    GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(16);
    const Status status = GdipCreateBitmapFromFile(path.c_str(), &bitmap);
    if (status != Ok) {
      EXPECT_EQ(nullptr, bitmap);
      return status;
    }
    EXPECT_EQ(Ok, GdipGetImageWidth(bitmap, width));
    EXPECT_EQ(Ok, GdipGetImageHeight(bitmap, height));
    HBITMAP dib = nullptr;
    EXPECT_EQ(Ok, GdipCreateHBITMAPFromBitmap(bitmap, &dib, background));
    // The image is disposed of before the DIB is read, so the pixels compared by the tests must
    // live in the DIB by themselves.
    EXPECT_EQ(Ok, GdipDisposeImage(bitmap));
    mw::BITMAP info{};
    EXPECT_NE(0, mw::GetObjectW(dib, sizeof(info), &info));
    EXPECT_EQ(static_cast<mw::LONG>(*width), info.bmWidth);
    EXPECT_EQ(static_cast<mw::LONG>(*height), info.bmHeight);
    const uint32_t* bits = static_cast<const uint32_t*>(info.bmBits);
    // Rows of 32-bit pixels need no padding, so width * height values can be copied in one run.
    // The copy has to come before DeleteObject, because bmBits belongs to the DIB.
    pixels->assign(bits, bits + static_cast<size_t>(*width) * *height);
    mw::DeleteObject(dib);
    return Ok;
  }

  Started started_;
  std::filesystem::path dir_;
};

TEST_F(GdiplusImage, PngKeepsColoursAndAlphaOverTheBackground) {
  // Opaque red, green, blue; half-transparent white; transparent; grey.
  Save("six.png", "png", 3, 2,
       {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFF80, 0x12345600,
        0x808080FF});
  UINT width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_EQ(Ok, Load("six.png", 0, &width, &height, &pixels));
  EXPECT_EQ(3u, width);
  EXPECT_EQ(2u, height);
  // With background 0 the alpha stays and the colours come back multiplied by it: white at alpha
  // 0x80 gives 255 * 128 / 255 = 128, so all four bytes are 0x80. The fully transparent pixel
  // loses its 0x123456 and becomes 0.
  const std::vector<uint32_t> premultiplied = {
      0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80808080, 0x00000000, 0xFF808080};
  EXPECT_EQ(premultiplied, pixels);
  ASSERT_EQ(Ok, Load("six.png", 0xFF000000, &width, &height, &pixels));
  EXPECT_EQ(0xFF808080u, pixels[3]);  // half white over black
  // Where the picture is fully transparent the background shows unchanged, and where it is opaque
  // the background has no effect.
  EXPECT_EQ(0xFF000000u, pixels[4]);
  EXPECT_EQ(0xFFFF0000u, pixels[0]);
}

TEST_F(GdiplusImage, JpegBmpAndGifLoadWithTheirSizesAndColours) {
  // Red on the left and blue on the right, meeting at x = 8, which is a border of JPEG's 8 x 8
  // blocks. The pixels probed below, at x = 2 and x = 13, keep well away from that edge.
  std::vector<uint32_t> blocks(16 * 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      blocks[y * 16 + x] = x < 8 ? 0xC01010FF : 0x1010C0FF;
    }
  }
  Save("blocks.jpg", "jpeg", 16, 8, blocks);
  UINT width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_EQ(Ok, Load("blocks.jpg", 0, &width, &height, &pixels));
  EXPECT_EQ(16u, width);
  EXPECT_EQ(8u, height);
  // JPEG is lossy, so each of the four channels may be off by up to 12: a wanted 0xC0 (192)
  // accepts 180 to 204.
  auto near = [](uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int a = (got >> shift) & 0xFF, b = (want >> shift) & 0xFF;
      if (std::abs(a - b) > 12) return false;
    }
    return true;
  };
  EXPECT_TRUE(near(pixels[2 * 16 + 2], 0xFFC01010)) << std::hex << pixels[34];
  EXPECT_TRUE(near(pixels[5 * 16 + 13], 0xFF1010C0));

  // A 2 x 2 24-bit BMP, rows stored bottom-up and padded to 4 bytes.
  std::vector<unsigned char> bmp = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
      16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // bottom row: blue, white; then top row: red, green (B, G, R)
      0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0};
  // The file is 70 bytes long: 54 of headers and two rows of 8, each made of 6 bytes of colour and
  // 2 of padding.
  WriteBytes("four.bmp", bmp);
  ASSERT_EQ(Ok, Load("four.bmp", 0, &width, &height, &pixels));
  EXPECT_EQ(2u, width);
  EXPECT_EQ(2u, height);
  // The top row comes first here although the file stores it last, so a loader that forgot to flip
  // the rows would fail.
  EXPECT_EQ((std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                   0xFFFFFFFF}),
            pixels);

  // A 1 x 1 GIF whose one pixel is palette entry 0, red.
  WriteBytes("dot.gif",
             {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0,
              0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0,
              0x3B});
  ASSERT_EQ(Ok, Load("dot.gif", 0, &width, &height, &pixels));
  EXPECT_EQ(1u, width);
  EXPECT_EQ((std::vector<uint32_t>{0xFFFF0000}), pixels);
}

// Builds one damaged file per kind of fault, then runs them all through Load, which also checks
// that the bitmap pointer is null after a failure. The undamaged files are loaded at the end, to
// show that the damage was what made the others fail.
TEST_F(GdiplusImage, BadFilesGiveTheirStatus) {
  Save("good.png", "png", 40, 30, std::vector<uint32_t>(40 * 30, 0x336699FF));
  std::vector<unsigned char> png = ReadBytes("good.png");
  // More than 60 bytes means that half the file still holds at least 30, so the truncated copy
  // keeps the width and height at bytes 16 to 23. The header edits further down rely on those
  // bytes too.
  ASSERT_GT(png.size(), 60u);
  WriteBytes("truncated.png",
             std::vector<unsigned char>(png.begin(), png.begin() + png.size() / 2));
  Save("good.jpg", "jpeg", 40, 30, std::vector<uint32_t>(40 * 30, 0x336699FF));
  std::vector<unsigned char> jpeg = ReadBytes("good.jpg");
  WriteBytes("truncated.jpg", std::vector<unsigned char>(
                                  jpeg.begin(), jpeg.end() - 40));
  // The bytes of the good one-pixel GIF above without their last three.
  std::vector<unsigned char> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0,
                                    0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0x2C, 0,
                                    0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44};
  WriteBytes("truncated.gif", gif);
  // A 1 x 1 GIF whose frame claims 20000 x 1 pixels.
  WriteBytes("wide_frame.gif",
             {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0,
              0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 0x20, 0x4E, 1, 0, 0, 2, 2, 0x44,
              1, 0, 0x3B});
  // A 4 x 4 24-bit BMP missing its last row.
  std::vector<unsigned char> short_bmp = {
      'B', 'M', 102, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
      40, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
      48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A row is 4 * 3 = 12 bytes and needs no padding, so 36 bytes make three rows where the header
  // promises 48 bytes, or four rows.
  short_bmp.resize(54 + 36, 0x7F);
  WriteBytes("truncated.bmp", short_bmp);
  WriteBytes("text.png", std::vector<unsigned char>(
                             {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r',
                              'l', 'd', '\n'}));
  WriteBytes("empty.png", {});
  // The same PNG with its header claiming a picture too wide, and one too
  // large in all (10000 x 10000), each with the header's checksum left as
  // is: the size is refused before the checksum is ever read.
  std::vector<unsigned char> wide = png;
  wide[16] = 0;
  wide[17] = 0;
  wide[18] = 0x4E;  // 20000
  wide[19] = 0x20;
  WriteBytes("wide.png", wide);
  std::vector<unsigned char> large = png;
  // In a PNG the width starts at byte 16 and the height at byte 20, both with the high byte first.
  for (int at : {16, 20}) {
    large[at] = 0;
    large[at + 1] = 0;
    large[at + 2] = 0x27;  // 10000
    large[at + 3] = 0x10;
  }
  WriteBytes("large.png", large);
  // A BMP whose height is the most negative int.
  std::vector<unsigned char> bmp(64, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  bmp[18] = 1;
  // The height is the four bytes from 22, low byte first, so 0x80 in the last one makes
  // -2147483648. A negative height means rows stored top-down, and this one has no positive
  // counterpart in an int.
  bmp[25] = 0x80;
  WriteBytes("tall.bmp", bmp);

  // A path that leads to no file gives FileNotFound, whether the file or its directory is missing.
  // Something that exists but cannot be decoded gives InvalidParameter, and that includes the
  // directory itself, ".".
  struct Case {
    std::string name;
    Status expected;
  } cases[] = {{"missing.png", FileNotFound},
               {"no/such/dir/a.png", FileNotFound},
               {"truncated.png", InvalidParameter},
               {"truncated.jpg", InvalidParameter},
               {"truncated.gif", InvalidParameter},
               {"wide_frame.gif", InvalidParameter},
               {"truncated.bmp", InvalidParameter},
               {"text.png", InvalidParameter},
               {"empty.png", InvalidParameter},
               {"wide.png", InvalidParameter},
               {"large.png", InvalidParameter},
               {"tall.bmp", InvalidParameter},
               {".", InvalidParameter}};
  for (const Case& c : cases) {
    UINT width = 0, height = 0;
    std::vector<uint32_t> pixels;
    EXPECT_EQ(c.expected, Load(c.name, 0, &width, &height, &pixels))
        << c.name;
  }
  UINT width = 0, height = 0;
  std::vector<uint32_t> pixels;
  EXPECT_EQ(Ok, Load("good.png", 0, &width, &height, &pixels));
  EXPECT_EQ(0xFF336699u, pixels[0]);
  EXPECT_EQ(Ok, Load("good.jpg", 0, &width, &height, &pixels));
  // Adds the 12 bytes of the missing row to the 90 already there, and the same headers now load.
  // Each colour byte is 0x7F and a 24-bit pixel counts as opaque, hence 0xFF7F7F7F.
  short_bmp.resize(54 + 48, 0x7F);
  WriteBytes("whole.bmp", short_bmp);
  EXPECT_EQ(Ok, Load("whole.bmp", 0, &width, &height, &pixels));
  EXPECT_EQ(0xFF7F7F7Fu, pixels[0]);
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(InvalidParameter, GdipCreateBitmapFromFile(nullptr, &bitmap));
  EXPECT_EQ(InvalidParameter, GdipDisposeImage(nullptr));
}

}  // namespace
