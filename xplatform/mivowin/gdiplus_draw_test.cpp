#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using namespace Gdiplus;  // NOLINT: the layer's names read as the platform's
using gdiplus_testing::Canvas;
using gdiplus_testing::Started;

constexpr ARGB kRed = 0xFFFF0000;

GpPen* MakePen(ARGB color, REAL width, DashStyle dash = DashStyleSolid) {
  GpPen* pen = nullptr;
  EXPECT_EQ(Ok, GdipCreatePen1(color, width, UnitWorld, &pen));
  EXPECT_EQ(Ok, GdipSetPenDashStyle(pen, dash));
  return pen;
}

TEST(GdiplusDraw, NothingWorksBeforeStartupAndStartupsNest) {
  GpPen* pen = reinterpret_cast<GpPen*>(1);
  EXPECT_EQ(GdiplusNotInitialized, GdipCreatePen1(kRed, 1, UnitWorld, &pen));
  EXPECT_EQ(nullptr, pen);
  GdiplusStartupInput wrong;
  wrong.GdiplusVersion = 2;
  ULONG_PTR token = 0;
  EXPECT_EQ(UnsupportedGdiplusVersion, GdiplusStartup(&token, &wrong, nullptr));
  {
    Started outer;
    ASSERT_EQ(Ok, outer.status());
    {
      Started inner;
      ASSERT_EQ(Ok, inner.status());
    }
    // The outer start-up still holds.
    ASSERT_EQ(Ok, GdipCreatePen1(kRed, 1, UnitWorld, &pen));
    EXPECT_EQ(Ok, GdipDeletePen(pen));
  }
  EXPECT_EQ(GdiplusNotInitialized, GdipCreatePen1(kRed, 1, UnitWorld, &pen));
}

TEST(GdiplusDraw, WideLineIsOpaqueAcrossItsWidthAndNothingBeyond) {
  Started started;
  Canvas canvas(100, 40);
  GpPen* pen = MakePen(kRed, 4);
  ASSERT_EQ(Ok, GdipDrawLine(canvas.native(), pen, 10, 20, 90, 20));
  GdipDeletePen(pen);
  // The pen covers y 18 to 22 around the pixel centre 20.
  for (int x = 12; x <= 88; x += 4) {
    for (int y = 19; y <= 21; ++y) {
      EXPECT_EQ(0xFFFF0000u, canvas.at(x, y)) << x << "," << y;
    }
    EXPECT_GT(canvas.alpha(x, 18), 0u);
    EXPECT_EQ(0u, canvas.at(x, 16)) << x;
    EXPECT_EQ(0u, canvas.at(x, 24)) << x;
  }
  // Flat ends: nothing left of the start.
  EXPECT_EQ(0u, canvas.at(8, 20));
  EXPECT_EQ(Ok, canvas.graphics().GetLastStatus());
}

// A round-capped translucent stroke reaches half its width past each end
// and covers the cap once: the cap's inside is as dark as the stroke's.
TEST(GdiplusDraw, RoundCapsReachPastTheEndsAndCoverThemOnce) {
  Started started;
  Canvas canvas(100, 40);
  GpPen* pen = MakePen(0x80FF0000, 8);
  EXPECT_EQ(InvalidParameter,
            GdipSetPenLineCap197819(pen, LineCap(7), LineCapRound,
                                    DashCapFlat));
  EXPECT_EQ(NotImplemented, GdipSetPenLineCap197819(pen, LineCapFlat,
                                                    LineCapRound, DashCapFlat));
  EXPECT_EQ(NotImplemented, GdipSetPenLineCap197819(
                                pen, LineCapRound, LineCapRound, DashCapRound));
  ASSERT_EQ(Ok, GdipSetPenLineCap197819(pen, LineCapRound, LineCapRound,
                                        DashCapFlat));
  ASSERT_EQ(Ok, GdipDrawLine(canvas.native(), pen, 20, 20, 80, 20));
  GdipDeletePen(pen);
  const uint32_t inside = canvas.at(50, 20);
  EXPECT_EQ(0x80u, inside >> 24);
  EXPECT_EQ(inside, canvas.at(20, 20));  // on the end point
  EXPECT_EQ(inside, canvas.at(17, 20));  // in the cap beyond it
  EXPECT_EQ(inside, canvas.at(83, 20));
  EXPECT_EQ(0u, canvas.at(15, 20));  // past the cap's radius
  EXPECT_EQ(0u, canvas.at(16, 16));  // round: a square cap reaches here
}

TEST(GdiplusDraw, DashAndDotPatternsRepeatAlongTheLine) {
  Started started;
  struct Case {
    DashStyle dash;
    int period;
    int on;
  } cases[] = {{DashStyleDash, 4, 3}, {DashStyleDot, 2, 1}};
  for (const Case& c : cases) {
    Canvas canvas(120, 10);
    canvas.graphics().SetSmoothingMode(SmoothingModeNone);
    GpPen* pen = MakePen(0xFFB0B3B8, 1, c.dash);
    ASSERT_EQ(Ok, GdipDrawLine(canvas.native(), pen, 0, 5, 119, 5));
    GdipDeletePen(pen);
    int on = 0;
    for (int x = 0; x < 100; ++x) {
      const bool drawn = canvas.alpha(x, 5) == 255;
      EXPECT_EQ(drawn, canvas.alpha(x + c.period, 5) == 255) << x;
      on += drawn;
      EXPECT_EQ(0u, canvas.at(x, 4));
    }
    EXPECT_EQ(100 / c.period * c.on, on) << c.dash;
  }
}

// Another participant decides how many points a stroke has and where they
// lie, so long curves are stroked in runs (bench/gdiplus_curve_bench times a
// long scribble). The runs must not show: a translucent stroke that winds
// over itself across many runs still gets its colour's alpha once wherever
// it covers, at the knot and along the tail.
TEST(GdiplusDraw, LongTranslucentCurvesGetTheirAlphaOnceAcrossRuns) {
  Started started;
  constexpr int kPoints = 2000;
  std::vector<PointF> points;
  points.reserve(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    points.emplace_back(static_cast<REAL>(10 + i % 2),
                        static_cast<REAL>(10 + (i / 2) % 2));
  }
  points.back() = PointF(30, 10);  // a tail past the knot
  Canvas canvas(40, 24);
  GpPen* pen = MakePen(0x800000FF, 4);
  EXPECT_EQ(Ok, GdipDrawCurve(canvas.native(), pen, points.data(), kPoints));
  GdipDeletePen(pen);
  // Premultiplied: the alpha of the knot and of the tail, once.
  EXPECT_EQ(0x80u, canvas.alpha(11, 11));
  EXPECT_EQ(0x80u, canvas.alpha(20, 10));
  EXPECT_EQ(0u, canvas.alpha(20, 20));
}

// Another participant may send a stroke whose every segment crosses a
// canvas millions of units wide; a renderer draws it once per small tile.
// Only the pieces that may paint on the target are stroked: the work
// follows what crosses the target, not the stroke's length, and the pixels
// are those of the whole stroke drawn over a larger target (within the
// anti-aliasing of a curve flattened in other pieces).
TEST(GdiplusDraw, CurvesStrokeOnlyThePiecesThatMayPaintOnTheTarget) {
  Started started;
  constexpr int kPoints = 2000;
  std::mt19937 random(5);
  std::uniform_real_distribution<REAL> far(-3.0e6f, 3.0e6f);
  std::vector<PointF> points;
  for (int i = 0; i < kPoints; ++i) {
    // Every fiftieth point near the small target, the rest anywhere.
    if (i % 50 == 0) {
      points.emplace_back(static_cast<REAL>(i % 60), static_cast<REAL>(i % 40));
    } else {
      points.emplace_back(far(random), far(random));
    }
  }
  GpPen* pen = MakePen(0xFF0000FF, 3);
  Canvas small(64, 64);
  const unsigned long long before = mwhost_curve_pieces_stroked();
  EXPECT_EQ(Ok, GdipDrawCurve(small.native(), pen, points.data(), kPoints));
  EXPECT_LT(mwhost_curve_pieces_stroked() - before,
            static_cast<unsigned long long>(kPoints / 4));
  // The same stroke over a target 64 times larger, seen at its middle.
  Canvas large(512, 512);
  std::vector<PointF> shifted = points;
  for (PointF& p : shifted) p = PointF(p.X + 224, p.Y + 224);
  EXPECT_EQ(Ok, GdipDrawCurve(large.native(), pen, shifted.data(), kPoints));
  GdipDeletePen(pen);
  int drawn = 0, largest = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      drawn += small.alpha(x, y) != 0;
      largest = std::max(largest, std::abs(static_cast<int>(small.alpha(x, y)) -
                                           static_cast<int>(large.alpha(x + 224, y + 224))));
    }
  }
  EXPECT_GT(drawn, 100);
  EXPECT_LE(largest, 32);
}

TEST(GdiplusDraw, CurvePassesThroughItsPoints) {
  Started started;
  Canvas canvas(200, 120);
  const PointF points[] = {{10, 100}, {50, 20}, {100, 90}, {150, 10},
                           {190, 60}};
  GpPen* pen = MakePen(0xFF0000FF, 3);
  ASSERT_EQ(Ok, GdipDrawCurve(canvas.native(), pen, points, 5));
  for (int i = 0; i < 5; ++i) {
    const PointF& p = points[i];
    // The flat ends cover half of the end pixels.
    const uint32_t alpha =
        canvas.alpha(static_cast<int>(p.X), static_cast<int>(p.Y));
    EXPECT_GE(alpha, i == 0 || i == 4 ? 100u : 255u) << p.X << "," << p.Y;
  }
  // Smooth at an apex: level beside its top, where a polyline is not.
  Canvas apex(100, 60);
  const PointF peak[] = {{10, 50}, {50, 10}, {90, 50}};
  ASSERT_EQ(Ok, GdipDrawCurve(apex.native(), pen, peak, 3));
  EXPECT_GT(apex.alpha(45, 10), 128u);
  EXPECT_GT(apex.alpha(55, 10), 128u);
  EXPECT_EQ(0u, apex.alpha(45, 15));
  // Fewer than two points is refused and kept; drawing goes on.
  EXPECT_EQ(InvalidParameter, GdipDrawCurve(canvas.native(), pen, points, 1));
  EXPECT_EQ(Ok, GdipDrawLine(canvas.native(), pen, 5, 5, 20, 5));
  EXPECT_EQ(InvalidParameter, canvas.graphics().GetLastStatus());
  EXPECT_EQ(Ok, canvas.graphics().GetLastStatus());
  EXPECT_EQ(255u, canvas.alpha(10, 5));
  GdipDeletePen(pen);
}

TEST(GdiplusDraw, FilledCircleIsRoundAndShapesFollowTheirRectangles) {
  Started started;
  Canvas canvas(100, 100);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(Ok, GdipCreateSolidFill(0xFF00FF00, &brush));
  ASSERT_EQ(Ok, GdipFillEllipse(canvas.native(), brush, 10, 10, 20, 20));
  EXPECT_EQ(0xFF00FF00u, canvas.at(20, 20));
  EXPECT_EQ(0xFF00FF00u, canvas.at(12, 20));
  EXPECT_EQ(0u, canvas.at(11, 11));  // outside the circle, inside its box
  EXPECT_EQ(0u, canvas.at(20, 32));
  EXPECT_EQ(Ok, GdipDeleteBrush(brush));

  GpPen* pen = MakePen(kRed, 1);
  ASSERT_EQ(Ok, GdipDrawRectangle(canvas.native(), pen, 50, 50, 30, 20));
  EXPECT_EQ(255u, canvas.alpha(50, 60));
  EXPECT_EQ(255u, canvas.alpha(80, 60));
  EXPECT_EQ(255u, canvas.alpha(65, 70));
  EXPECT_EQ(0u, canvas.alpha(65, 60));
  ASSERT_EQ(Ok, GdipDrawEllipse(canvas.native(), pen, 50, 10, 40, 20));
  EXPECT_GT(canvas.alpha(50, 20), 0u);
  EXPECT_GT(canvas.alpha(70, 10), 0u);
  EXPECT_EQ(0u, canvas.alpha(70, 20));
  EXPECT_EQ(0u, canvas.alpha(51, 11));
  // Flat ellipses collapse to a segment; nothing to fill.
  EXPECT_EQ(Ok, GdipDrawEllipse(canvas.native(), pen, 5, 90, 0, 5));
  GdipDeletePen(pen);
}

TEST(GdiplusDraw, BadValuesAreRefusedAndKept) {
  Started started;
  Canvas canvas(50, 50);
  GpPen* pen = MakePen(kRed, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    float y;
    Status expected;
  } cases[] = {{nan, 1, InvalidParameter},
               {1, inf, InvalidParameter},
               {-inf, 1, InvalidParameter},
               {1e9f, 1, ValueOverflow},
               {1, -1e9f, ValueOverflow}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, GdipDrawLine(canvas.native(), pen, c.x, c.y, 5, 5));
    EXPECT_EQ(c.expected, canvas.graphics().GetLastStatus());
    const PointF points[] = {{0, 0}, {c.x, c.y}, {10, 10}};
    EXPECT_EQ(c.expected, GdipDrawCurve(canvas.native(), pen, points, 3));
    EXPECT_EQ(c.expected,
              GdipDrawRectangle(canvas.native(), pen, c.x, c.y, 3, 3));
  }
  EXPECT_EQ(InvalidParameter,
            GdipDrawRectangle(canvas.native(), pen, 1, 1, -3, 3));
  EXPECT_EQ(InvalidParameter,
            GdipDrawLine(canvas.native(), nullptr, 1, 1, 3, 3));
  EXPECT_EQ(InvalidParameter, GdipSetPenDashStyle(pen, DashStyle(5)));
  GpPen* bad = nullptr;
  EXPECT_EQ(InvalidParameter, GdipCreatePen1(kRed, -1, UnitWorld, &bad));
  EXPECT_EQ(InvalidParameter, GdipCreatePen1(kRed, nan, UnitWorld, &bad));
  EXPECT_EQ(InvalidParameter, GdipCreatePen1(kRed, 1, Unit(3), &bad));
  EXPECT_EQ(nullptr, bad);
  EXPECT_EQ(InvalidParameter,
            canvas.graphics().SetSmoothingMode(SmoothingMode(9)));
  // Nothing of that reached the pixels, and the graphics still draws.
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 50; ++x) ASSERT_EQ(0u, canvas.at(x, y));
  }
  EXPECT_EQ(Ok, GdipDrawLine(canvas.native(), pen, 0, 25, 49, 25));
  EXPECT_EQ(255u, canvas.alpha(25, 25));
  GdipDeletePen(pen);
}

TEST(GdiplusDraw, GraphicsNeedsABitmapAndOutlivesIt) {
  Started started;
  mw::HDC empty = mw::CreateCompatibleDC(nullptr);
  {
    Graphics graphics(empty);
    EXPECT_EQ(nullptr, graphics.GetNativeGraphics());
    EXPECT_EQ(InvalidParameter, graphics.GetLastStatus());
    EXPECT_EQ(InvalidParameter,
              graphics.SetSmoothingMode(SmoothingModeAntiAlias));
  }
  mw::DeleteDC(empty);

  // The bitmap and its DC go first; the graphics object still draws
  // safely into the pixels it holds.
  const int objects = mwhost_gdi_object_count();
  mw::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(mw::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 10;
  info.bmiHeader.biHeight = 10;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  mw::HBITMAP bitmap =
      mw::CreateDIBSection(nullptr, &info, mw::DIB_RGB_COLORS, &bits,
                           nullptr, 0);
  mw::HDC dc = mw::CreateCompatibleDC(nullptr);
  mw::SelectObject(dc, bitmap);
  auto graphics = std::make_unique<Graphics>(dc);
  mw::DeleteObject(bitmap);
  mw::DeleteDC(dc);
  EXPECT_EQ(objects, mwhost_gdi_object_count());
  GpPen* pen = MakePen(kRed, 3);
  EXPECT_EQ(Ok, GdipDrawLine(graphics->GetNativeGraphics(), pen, 0, 5, 9, 5));
  GdipDeletePen(pen);
  graphics.reset();
}

}  // namespace
