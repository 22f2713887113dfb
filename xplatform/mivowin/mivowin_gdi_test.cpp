/*
 * Exercises the 2D layer through its public calls, comparing pixels read straight from DIB section
 * memory with exact expected values. Most drawing tests use Canvas, which pairs a bitmap with a
 * memory DC and removes both at scope end. Tests about object lifetime take
 * mwhost_gdi_object_count() at the start and compare against it later, so they don't assume an
 * empty table, only that nothing else changes it meanwhile. The last test runs the same calls from
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "xplatform/mivowin/mwgdi.h"

namespace {

using namespace mw;  // NOLINT: the layer's names read as the platform's

// The defaults describe a bitmap the layer accepts, so a test names only the field it wants to get
// wrong.
BITMAPINFO Info(LONG width, LONG height, WORD bit_count = 32,
                DWORD compression = BI_RGB) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bit_count;
  info.bmiHeader.biCompression = compression;
  return info;
}

// A DIB section selected into its own memory DC; both go at the end.
struct Canvas {
  Canvas(int width, int height) : width(width), height(height) {
    // A negative height asks for top-down rows, which matches the indexing in at() and row().
    BITMAPINFO info = Info(width, -height);
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr,
                              0);
    pixels = static_cast<uint32_t*>(bits);
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
  }
  ~Canvas() {
    // The DC goes first and lets the bitmap go, so the deletion that follows takes effect at once
    // instead of being deferred.
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // Rows are packed without padding, so width is also the step between them. The coordinates
  // aren't checked.
  uint32_t& at(int x, int y) { return pixels[y * width + x]; }
  std::vector<uint32_t> row(int y) {
    return std::vector<uint32_t>(pixels + y * width, pixels + (y + 1) * width);
  }

  int width;
  int height;
  HBITMAP bitmap;
  HDC dc;
  uint32_t* pixels;
};

// Each case is tried on its own, and the final count shows that neither refused nor deleted
// bitmaps stay in the table.
TEST(MivowinGdi, DibSectionsAreThirtyTwoBitWithinTheLimits) {
  struct Case {
    LONG width;
    LONG height;
    WORD bits;
    DWORD compression;
    bool made;
  };
  const std::vector<Case> cases = {
      {3, 2, 32, BI_RGB, true},
      {3, -2, 32, BI_RGB, true},
      {kMaxBitmapSide, 1, 32, BI_RGB, true},
      {3, 2, 24, BI_RGB, false},
      {3, 2, 32, 3 /* bit fields */, false},
      {0, 2, 32, BI_RGB, false},
      {3, 0, 32, BI_RGB, false},
      {-3, 2, 32, BI_RGB, false},
      {kMaxBitmapSide + 1, 1, 32, BI_RGB, false},
      {1, -(kMaxBitmapSide + 1), 32, BI_RGB, false},
      {16384, 8193, 32, BI_RGB, false},  // one row beyond 512 MiB
      {kMaxBitmapSide, kMaxBitmapSide, 32, BI_RGB, false},
  };
  const int start = mwhost_gdi_object_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " "
                                    << c.bits << " " << c.compression);
    BITMAPINFO info = Info(c.width, c.height, c.bits, c.compression);
    // Starts as a non-null marker, so a null afterwards proves that the refused call cleared it.
    void* bits = reinterpret_cast<void*>(1);
    HBITMAP bitmap =
        CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_EQ(c.made, bitmap != nullptr);
    EXPECT_EQ(c.made, bits != nullptr);
    if (bitmap == nullptr) continue;
    BITMAP described{};
    ASSERT_EQ(static_cast<int>(sizeof(BITMAP)),
              GetObjectW(bitmap, sizeof(described), &described));
    EXPECT_EQ(c.width, described.bmWidth);
    // The described height is the magnitude, also for a top-down bitmap.
    EXPECT_EQ(std::abs(c.height), described.bmHeight);
    EXPECT_EQ(c.width * 4, described.bmWidthBytes);
    EXPECT_EQ(32, described.bmBitsPixel);
    EXPECT_EQ(bits, described.bmBits);
    EXPECT_EQ(0u, static_cast<uint32_t*>(bits)[0]);
    EXPECT_TRUE(DeleteObject(bitmap));
  }
  EXPECT_EQ(start, mwhost_gdi_object_count());
}

// A section made from given pixels holds exactly them (top row first, the
// height's sign aside) and checks its arguments as CreateDIBSection does,
// plus the pixels' length; a plain section made next, over memory the
// first one may have left behind, is still all zeroes.
TEST(MivowinGdi, DibSectionsFromPixelsHoldThemAndPlainOnesStayZeroed) {
  const int start = mwhost_gdi_object_count();
  std::vector<uint32_t> pixels(64 * 32);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Gives every pixel its own non-zero value, so a swapped row or a skipped copy shows up in the
    // comparison.
    pixels[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
  }
  const size_t length = pixels.size() * 4;
  // Both signs must give the same memory: the pixels are copied in the order given and never
  // flipped.
  for (LONG height : {32, -32}) {
    BITMAPINFO info = Info(64, height);
    void* bits = nullptr;
    HBITMAP bitmap =
        CreateDIBSectionFromPixels(&info, pixels.data(), length, &bits);
    ASSERT_NE(nullptr, bitmap);
    BITMAP described{};
    ASSERT_NE(0, GetObjectW(bitmap, sizeof(described), &described));
    EXPECT_EQ(bits, described.bmBits);
    EXPECT_EQ(64, described.bmWidth);
    EXPECT_EQ(32, described.bmHeight);
    EXPECT_EQ(0, std::memcmp(pixels.data(), bits, length));
    EXPECT_TRUE(DeleteObject(bitmap));

    void* zeroed = nullptr;
    HBITMAP plain =
        CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &zeroed, nullptr, 0);
    ASSERT_NE(nullptr, plain);
    const std::vector<uint32_t> none(pixels.size(), 0);
    EXPECT_EQ(0, std::memcmp(none.data(), zeroed, length));
    EXPECT_TRUE(DeleteObject(plain));
  }
  struct Case {
    const char* what;
    BITMAPINFO info;
    const void* pixels;
    size_t length;
  };
  // Each entry breaks one rule. The first is stopped by the null check, and the 24 bpp, width and
  // side cases by NewDIBSection. The two with a wrong length fail only after a bitmap was made: 64
  // x 33 needs 8448 bytes but gets 8192.
  const Case refused[] = {
      {"no pixels", Info(64, 32), nullptr, length},
      {"one byte short", Info(64, 32), pixels.data(), length - 1},
      {"one row too many", Info(64, 33), pixels.data(), length},
      {"24 bpp", Info(64, 32, 24), pixels.data(), length},
      {"no width", Info(0, 32), pixels.data(), 0},
      {"beyond the side limit", Info(kMaxBitmapSide + 1, 1), pixels.data(),
       (kMaxBitmapSide + 1) * 4u},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    void* bits = reinterpret_cast<void*>(1);
    // Clears what the previous case left, so the error seen below comes from this call.
    SetLastError(0);
    EXPECT_EQ(nullptr,
              CreateDIBSectionFromPixels(&c.info, c.pixels, c.length, &bits));
    EXPECT_EQ(nullptr, bits);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
  // Covers a missing header together with a missing `bits` pointer, which is optional.
  EXPECT_EQ(nullptr, CreateDIBSectionFromPixels(nullptr, pixels.data(),
                                                length, nullptr));
  // The bitmaps made and then dropped for a wrong length must be gone as well.
  EXPECT_EQ(start, mwhost_gdi_object_count());
}

// A bitmap sits in one DC at a time; deleting it while selected defers the
// deletion to the moment its DC lets go, and every object is counted until
// then.
TEST(MivowinGdi, SelectionAndDeletionKeepTheObjectCount) {
  const int start = mwhost_gdi_object_count();
  BITMAPINFO info = Info(4, 4);
  HBITMAP first = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr,
                                   nullptr, 0);
  HBITMAP second = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr,
                                    nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HDC other = CreateCompatibleDC(dc);
  HDC screen = GetDC(nullptr);
  ASSERT_NE(nullptr, screen);
  // Two bitmaps and three DCs. The stock bitmap inside each new DC isn't counted.
  EXPECT_EQ(start + 5, mwhost_gdi_object_count());

  // Keeps the stock handle, which is needed further down to make the DC let go of `first`.
  HGDIOBJ stock = SelectObject(dc, first);
  ASSERT_NE(nullptr, stock);
  EXPECT_EQ(nullptr, SelectObject(other, first));  // already in `dc`
  EXPECT_EQ(first, SelectObject(dc, second));
  // Puts `first` back and so frees `second` for the other DC on the next line.
  EXPECT_EQ(second, SelectObject(dc, first));
  EXPECT_NE(nullptr, SelectObject(other, second));

  EXPECT_TRUE(DeleteObject(first));  // still selected: deferred
  EXPECT_EQ(start + 5, mwhost_gdi_object_count());
  // The first deletion is still waiting, so a second one is an error.
  EXPECT_FALSE(DeleteObject(first));
  EXPECT_EQ(nullptr, SelectObject(other, first));
  // The call still returns the old handle, although that bitmap has left the table by now. What
  // remains is `second` and the three DCs.
  EXPECT_EQ(first, SelectObject(dc, stock));  // lets it go
  EXPECT_EQ(start + 4, mwhost_gdi_object_count());

  // `second` sits in `other`, so this deletion is deferred too. Deleting that DC then removes two
  // objects, which takes the count from 4 to 2.
  EXPECT_TRUE(DeleteObject(second));
  EXPECT_TRUE(DeleteDC(other));  // takes the deferred bitmap with it
  EXPECT_EQ(start + 2, mwhost_gdi_object_count());
  EXPECT_FALSE(DeleteDC(screen));  // a screen DC is released, not deleted
  // A memory DC can't be released, the reverse of the line above. Both refusals leave their DC
  // alive for the correct call below.
  EXPECT_EQ(0, ReleaseDC(nullptr, dc));
  EXPECT_EQ(1, ReleaseDC(nullptr, screen));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(start, mwhost_gdi_object_count());
}

TEST(MivowinGdi, ModesReturnTheirPreviousValue) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The first call returns the mode a new DC starts with, so this also pins the default.
  EXPECT_EQ(OPAQUE, SetBkMode(dc, TRANSPARENT));
  EXPECT_EQ(TRANSPARENT, SetBkMode(dc, OPAQUE));
  EXPECT_EQ(0, SetBkMode(dc, 7));
  EXPECT_EQ(COLORONCOLOR, SetStretchBltMode(dc, HALFTONE));
  EXPECT_EQ(HALFTONE, SetStretchBltMode(dc, COLORONCOLOR));
  DeleteDC(dc);
  // The handle is stale by now, and handles aren't reused, so the lookup fails.
  EXPECT_EQ(0, SetBkMode(dc, OPAQUE));
}

TEST(MivowinGdi, StretchBltCopiesWithEitherCopyRopAndRefusesOthers) {
  Canvas source(3, 2);
  // The largest product, 5 * 0x112233 = 0x55AAFF, stays below the alpha byte, so all six pixels
  // are opaque and distinct.
  for (int i = 0; i < 6; ++i) source.pixels[i] = 0xFF000000u | (i * 0x112233);
  // The two codes differ only in the low word, which the check ignores.
  for (DWORD rop : {SRCCOPY, static_cast<DWORD>(0x00CC0024)}) {
    Canvas target(3, 2);
    ASSERT_TRUE(StretchBlt(target.dc, 0, 0, 3, 2, source.dc, 0, 0, 3, 2, rop));
    EXPECT_EQ(0, std::memcmp(source.pixels, target.pixels, 3 * 2 * 4));
  }
  Canvas untouched(3, 2);
  for (DWORD rop : {static_cast<DWORD>(0x00EE0086), static_cast<DWORD>(0)}) {
    EXPECT_FALSE(
        StretchBlt(untouched.dc, 0, 0, 3, 2, source.dc, 0, 0, 3, 2, rop));
  }
  // The row is still zero, so the refused calls drew nothing.
  EXPECT_EQ(std::vector<uint32_t>(3, 0), untouched.row(0));
  // Holds only the stock bitmap, which has no pixels, so it can serve neither as destination nor
  // as source.
  HDC empty = CreateCompatibleDC(nullptr);
  EXPECT_FALSE(StretchBlt(empty, 0, 0, 3, 2, source.dc, 0, 0, 3, 2, SRCCOPY));
  EXPECT_FALSE(StretchBlt(untouched.dc, 0, 0, 3, 2, empty, 0, 0, 3, 2,
                          SRCCOPY));
  EXPECT_FALSE(
      StretchBlt(untouched.dc, 0, 0, 0, 2, source.dc, 0, 0, 3, 2, SRCCOPY));
  DeleteDC(empty);
}

// Premultiplied source OVER the destination: d' = s + d * (1 - as).
TEST(MivowinGdi, AlphaBlendPaintsPremultipliedPixelsOver) {
  Canvas source(2, 1);
  source.at(0, 0) = 0x80400000u;  // half-transparent red, premultiplied
  source.at(1, 0) = 0x00000000u;  // transparent
  Canvas target(4, 1);
  for (int x = 0; x < 4; ++x) target.at(x, 0) = 0xFF0000FFu;
  const BLENDFUNCTION over{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Writes pixels 1 and 2 only; pixels 0 and 3 show that the clip holds.
  ASSERT_TRUE(AlphaBlend(target.dc, 1, 0, 2, 1, source.dc, 0, 0, 2, 1, over));
  EXPECT_EQ(0xFF0000FFu, target.at(0, 0));
  const uint32_t blended = target.at(1, 0);
  // With source alpha 128, alpha becomes 128 + 255 * 127/255 = 255, red stays 64 (0x40) over none,
  // and blue becomes 255 * 127/255 = 127 (0x7F). Blue may be off by one from rounding.
  EXPECT_EQ(0xFFu, blended >> 24);
  EXPECT_EQ(0x40u, (blended >> 16) & 0xFF);
  EXPECT_NEAR(0x7F, blended & 0xFF, 1);
  // This pixel lies under the fully transparent source pixel, which leaves it as it was.
  EXPECT_EQ(0xFF0000FFu, target.at(2, 0));
  EXPECT_EQ(0xFF0000FFu, target.at(3, 0));

  // In turn: an operation other than AC_SRC_OVER, non-zero flags, and a format without per-pixel
  // alpha.
  const BLENDFUNCTION bad[] = {{1, 0, 255, AC_SRC_ALPHA},
                               {AC_SRC_OVER, 1, 255, AC_SRC_ALPHA},
                               {AC_SRC_OVER, 0, 255, 0}};
  for (const BLENDFUNCTION& blend : bad) {
    EXPECT_FALSE(
        AlphaBlend(target.dc, 0, 0, 1, 1, source.dc, 0, 0, 1, 1, blend));
  }
  EXPECT_FALSE(AlphaBlend(target.dc, 0, 0, 0, 1, source.dc, 0, 0, 1, 1, over));
  HDC empty = CreateCompatibleDC(nullptr);
  EXPECT_FALSE(AlphaBlend(empty, 0, 0, 1, 1, source.dc, 0, 0, 1, 1, over));
  DeleteDC(empty);
  EXPECT_EQ(0xFF0000FFu, target.at(0, 0));
}

TEST(MivowinGdi, StretchBltScalesMirrorsAndFiltersOnHalftone) {
  const uint32_t a = 0xFF000000u, b = 0xFFFFFFFFu, c = 0xFF0000FFu;
  Canvas source(2, 1);
  source.at(0, 0) = a;
  source.at(1, 0) = b;

  Canvas doubled(4, 2);
  ASSERT_TRUE(StretchBlt(doubled.dc, 0, 0, 4, 2, source.dc, 0, 0, 2, 1,
                         SRCCOPY));
  // Each source pixel covers two columns and both rows, with no blended value between them.
  EXPECT_EQ((std::vector<uint32_t>{a, a, b, b}), doubled.row(0));
  EXPECT_EQ((std::vector<uint32_t>{a, a, b, b}), doubled.row(1));

  // Part of the source into part of the destination, mirrored.
  Canvas mirrored(4, 1);
  for (int x = 0; x < 4; ++x) mirrored.at(x, 0) = c;
  // The rectangle starts at 3 and runs left to 1, so it covers pixels 1 and 2 in reverse order.
  // The outer two keep c.
  ASSERT_TRUE(StretchBlt(mirrored.dc, 3, 0, -2, 1, source.dc, 0, 0, 2, 1,
                         SRCCOPY));
  EXPECT_EQ((std::vector<uint32_t>{c, b, a, c}), mirrored.row(0));

  // Nearest-pixel scaling only repeats source values; HALFTONE blends them.
  Canvas smooth(8, 1);
  SetStretchBltMode(smooth.dc, HALFTONE);
  ASSERT_TRUE(StretchBlt(smooth.dc, 0, 0, 8, 1, source.dc, 0, 0, 2, 1,
                         SRCCOPY));
  int blended = 0;
  // Counts pixels that are neither source value, which only filtering can produce.
  for (uint32_t p : smooth.row(0)) blended += (p != a && p != b);
  EXPECT_GT(blended, 0);
  // The ends stay pure because samples beyond the source repeat its edge pixels.
  EXPECT_EQ(a, smooth.at(0, 0));
  EXPECT_EQ(b, smooth.at(7, 0));
}

TEST(MivowinGdi, EllipticRegionsHoldThePixelsWhoseCentreLiesInside) {
  const int start = mwhost_gdi_object_count();
  HRGN disc = CreateEllipticRgn(10, 20, 20, 30);  // centre (15, 25), r 5
  // Has no height, so no point may lie in it, and the test on it must not divide by zero.
  HRGN flat = CreateEllipticRgn(0, 0, 10, 0);
  struct Case {
    int x;
    int y;
    BOOL inside;
  };
  // The close calls, worked out: (11, 21) gives 0.49 + 0.49 = 0.98 and is inside, (10, 22) gives
  // 0.81 + 0.25 = 1.06 and is outside. At (20, 25) the centre is 20.5, or 1.1 radii from the
  // middle.
  for (const Case& c : std::vector<Case>{{14, 24, TRUE},
                                         {10, 24, TRUE},   // centre 10.5
                                         {19, 25, TRUE},   // centre 19.5
                                         {20, 25, FALSE},  // right edge
                                         {9, 24, FALSE},
                                         {10, 20, FALSE},  // corner
                                         {10, 22, FALSE},  // just outside the curve
                                         {11, 21, TRUE},   // just inside
                                         {12, 21, TRUE}}) {
    EXPECT_EQ(c.inside, PtInRegion(disc, c.x, c.y)) << c.x << "," << c.y;
  }
  EXPECT_FALSE(PtInRegion(flat, 5, 0));
  EXPECT_EQ(start + 2, mwhost_gdi_object_count());
  EXPECT_TRUE(DeleteObject(disc));
  EXPECT_TRUE(DeleteObject(flat));
  // A deleted region answers FALSE like one that never existed.
  EXPECT_FALSE(PtInRegion(disc, 14, 24));
  EXPECT_EQ(start, mwhost_gdi_object_count());
}

// Bitmaps and DCs cross threads; the table stays consistent when several
// threads make, draw and delete at once.
TEST(MivowinGdi, ThreadsShareTheObjectTable) {
  const int start = mwhost_gdi_object_count();
  // Lives through the whole test; its bitmap and its DC are the 2 in the final count.
  Canvas shared(16, 16);
  for (int i = 0; i < 256; ++i) shared.pixels[i] = 0xFF000000u | i;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int round = 0; round < 50; ++round) {
        // Each round makes and drops a bitmap and a DC of its own, so handles come and go while
        // other threads are blitting. The shared canvas is only a source.
        Canvas copy(16, 16);
        StretchBlt(copy.dc, 0, 0, 16, 16, shared.dc, 0, 0, 16, 16, SRCCOPY);
        EXPECT_EQ(0, std::memcmp(shared.pixels, copy.pixels, 16 * 16 * 4));
      }
    });
  }
  // All threads must be done before the count, or their canvases would still be in it.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(start + 2, mwhost_gdi_object_count());
}

}  // namespace
