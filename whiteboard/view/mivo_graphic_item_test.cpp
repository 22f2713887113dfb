/*
 * Exercises the whiteboard's graphic items along the route a stroke takes: points arrive through
 * AddPoint or SetPoints, UpdateState picks the animation state, and repeated Draw calls advance it
 * until the item is idle. The animation cases call UpdateState after the finished flag and the new
 * points or position are set, and before the first counted Draw. Geometry is also checked without
 * drawing: BuildLinePath and RectFIntersect against worked values, HitTest against slower
 * reference scans defined here. Tests that draw create Started before any Canvas, so it outlives
 * them, and most then read pixels back from the canvas.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "whiteboard/view/mivo_graphic_ellipse.h"
#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_graphic_line.h"
#include "whiteboard/view/mivo_graphic_pen.h"
#include "whiteboard/view/mivo_graphic_rect.h"
#include "whiteboard/view/mivo_graphic_text.h"
#include "whiteboard/view/mivo_rectf.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;
using gdiplus_testing::Canvas;
using gdiplus_testing::Started;

// Items with their animation state in view.
struct PenProbe : MivoGraphicPen {
  using MivoGraphicPen::point_index_;
  using MivoGraphicPen::point_step_;
  using MivoGraphicPen::position_path_;
  using MivoGraphicPen::position_step_;
};

// Returns a copy, so a result taken before a later AddPoint or Draw keeps the old points.
std::vector<PointF> Points(const MivoGraphicItemBase& item) {
  return item.GetPoints();
}

// Order and count matter, and coordinates are compared exactly, without a tolerance. The expected
// values in this file are therefore ones a float holds exactly, such as 0.5 and 1.5.
bool Same(const std::vector<PointF>& a, const std::vector<PointF>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].Equals(b[i])) return false;
  }
  return true;
}

// The Any must hold exactly a PointF: the table below expects false for a string or an unsigned
// long. The result is AddPoint's own, and false does not prove that the point was dropped.
bool Feed(MivoGraphicItemBase& item, float x, float y) {
  return item.AddPoint(Poco::Any(PointF(x, y)));
}

// Draws frames until the item settles; the number of frames drawn.
int FramesUntilIdle(MivoGraphicItemBase& item, Canvas& canvas, int limit) {
  int frames = 0;
  // An item that is already idle returns 0 and is not drawn. The limit keeps a stuck animation
  // from hanging the test; callers pass a limit well above the count they expect, so a stuck item
  // fails their comparison.
  while (item.GetState() != MIVO_ITEM_IDLE && frames < limit) {
    item.Draw(canvas.graphics(), 0, 0);
    ++frames;
  }
  return frames;
}

TEST(MivoGraphicItem, EdgeCases) {
  Started started;
  struct Case {
    const char* name;
    // Returns void because the ASSERT macros expand to a plain return. A failed ASSERT thus leaves
    // only its own case, and the loop at the end still runs the others.
    std::function<void()> check;
  };
  const Case cases[] = {
      {"pen merges straight runs and keeps reversals",
       [] {
         MivoGraphicPen pen;
         EXPECT_TRUE(Feed(pen, 0, 0));
         // (0,5) and (0,9) go on in the same direction, so each takes the place of the stroke's
         // last point and two points remain. Turning back to (0,3) is just as collinear but must
         // add a point, or the part of the stroke up to y 9 would be lost.
         EXPECT_TRUE(Feed(pen, 0, 5));
         EXPECT_TRUE(Feed(pen, 0, 9));
         EXPECT_TRUE(Same(Points(pen), {{0, 0}, {0, 9}}));
         EXPECT_FALSE(Feed(pen, 0, 9));
         EXPECT_TRUE(Same(Points(pen), {{0, 0}, {0, 9}}));
         EXPECT_TRUE(Feed(pen, 0, 3));
         EXPECT_TRUE(Same(Points(pen), {{0, 0}, {0, 9}, {0, 3}}));
         EXPECT_TRUE(Feed(pen, 4, 3));
         EXPECT_TRUE(Feed(pen, 8, 3));
         EXPECT_TRUE(Same(Points(pen), {{0, 0}, {0, 9}, {0, 3}, {8, 3}}));
         EXPECT_FALSE(pen.AddPoint(Poco::Any(std::string("x"))));
       }},
      {"line returns and points",
       [] {
         MivoGraphicLine line;
         EXPECT_TRUE(Feed(line, 1, 1));
         EXPECT_FALSE(Feed(line, 1, 1));
         // The second distinct point returns false, yet it is stored: the hit tests below feed a
         // line just two points and find it. Moving that end to (6,7) returns true, and an end
         // equal to the first point returns false again.
         EXPECT_FALSE(Feed(line, 4, 5));
         EXPECT_TRUE(Feed(line, 6, 7));
         EXPECT_TRUE(Same(Points(line), {{1, 1}, {6, 7}}));
         EXPECT_FALSE(Feed(line, 1, 1));
         EXPECT_FALSE(line.AddPoint(Poco::Any(42ul)));
       }},
      {"rectangle bounds in whole units",
       [] {
         MivoGraphicRect rect;
         Feed(rect, 10, 10);
         Feed(rect, 10.5f, 30);
         // The far unit is counted in: y from 10 to 30 is 21 high. x from 10 to 10.5 stays within
         // one unit, so the width is 1 and never 0 for a narrow shape.
         const RectF b = rect.GetBounds();
         EXPECT_EQ(10, b.X);
         EXPECT_EQ(1, b.Width);
         EXPECT_EQ(10, b.Y);
         EXPECT_EQ(21, b.Height);
       }},
      {"remote pen of 37 points animates 3 a frame, done in 13",
       [] {
         std::vector<PointF> zigzag;
         // y alternates between 0 and 5, so no three neighbours lie on a straight line and the
         // merging of straight runs has nothing to remove. The size check below guards this, since
         // the frame counts depend on 37.
         for (int i = 0; i < 37; ++i) zigzag.emplace_back(i * 4, (i % 2) * 5);
         Canvas canvas(200, 20);
         PenProbe pen;
         pen.SetFinished(false);
         pen.SetPoints(Poco::Any(zigzag));
         ASSERT_EQ(37u, pen.GetPoints().size());
         pen.UpdateState();
         ASSERT_EQ(MIVO_ITEM_POINTS_ANIMATING, pen.GetState());
         EXPECT_EQ(3, pen.point_step_);
         for (int frame = 1; frame <= 12; ++frame) {
           pen.Draw(canvas.graphics(), 0, 0);
           EXPECT_EQ(3 * frame, pen.point_index_);
           EXPECT_EQ(MIVO_ITEM_POINTS_ANIMATING, pen.GetState());
         }
         // Twelve frames show 36 points. The thirteenth step would reach 39 but stops at 37, and
         // the same Draw turns the state to idle.
         pen.Draw(canvas.graphics(), 0, 0);
         EXPECT_EQ(37, pen.point_index_);
         EXPECT_EQ(MIVO_ITEM_IDLE, pen.GetState());

         // Without SetFinished(false) the pen counts as finished: UpdateState goes straight to
         // idle, and a single Draw shows all 37 points.
         PenProbe done;
         done.SetPoints(Poco::Any(zigzag));
         done.UpdateState();
         EXPECT_EQ(MIVO_ITEM_IDLE, done.GetState());
         done.Draw(canvas.graphics(), 0, 0);
         EXPECT_EQ(37, done.point_index_);
       }},
      {"MoveTo over 42 path points at 3 a frame",
       [] {
         Canvas canvas(100, 20);
         PenProbe pen;
         Feed(pen, 0, 0);
         Feed(pen, 5, 5);
         pen.MoveTo(PointF(40, 0));
         // The path holds the start and then every whole x from 0 to 40, so 1 + 41 = 42 points.
         // GetPosition gives the target at once, while the displayed position follows frame by
         // frame.
         EXPECT_EQ(42u, pen.position_path_.size());
         EXPECT_EQ(3, pen.position_step_);
         EXPECT_TRUE(pen.GetPosition().Equals(PointF(40, 0)));
         pen.SetFinished(false);
         pen.UpdateState();
         ASSERT_EQ(MIVO_ITEM_MOVING, pen.GetState());
         pen.Draw(canvas.graphics(), 0, 0);
         EXPECT_TRUE(pen.GetDisplayedPosition().Equals(pen.position_path_[2]));
         // The first Draw used path points 0 to 2 and displayed the last of them. At 3 a frame 42
         // points take 14 frames, so 13 are left.
         EXPECT_EQ(13, FramesUntilIdle(pen, canvas, 100));
         EXPECT_TRUE(pen.GetDisplayedPosition().Equals(PointF(40, 0)));
         // Moving to where it is starts nothing.
         pen.MoveTo(PointF(40, 0));
         pen.UpdateState();
         EXPECT_EQ(MIVO_ITEM_IDLE, pen.GetState());
       }},
      {"factory: 128 is a pen, 2 a text",
       [] {
         auto laser = MivoGraphicItemBase::CreateItem(128, 2, 0x80123456);
         ASSERT_NE(nullptr, laser);
         EXPECT_EQ(MIVO_GRAPHIC_PATH, laser->GetType());
         EXPECT_EQ(2, laser->GetWidth());
         EXPECT_EQ(0x80123456u, laser->GetColor());
         EXPECT_NE(nullptr, dynamic_cast<MivoGraphicPen*>(laser.get()));
         // Each pair is the number asked for and the type expected. 7 matches none of the other
         // kinds, and it must give an item of type 1 instead of null.
         const int kinds[][2] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {16, 16}, {7, 1}};
         for (const auto& kind : kinds) {
           auto item = MivoGraphicItemBase::CreateItem(kind[0], 1, 0);
           ASSERT_NE(nullptr, item);
           EXPECT_EQ(kind[1], item->GetType()) << kind[0];
           EXPECT_EQ(MIVO_ITEM_NEW, item->GetState());
         }
         // The type number alone does not prove the class, so the cast checks it. The temporary
         // that owns the item lives until the comparison is done, which keeps the raw pointer
         // valid.
         EXPECT_NE(nullptr, dynamic_cast<MivoGraphicText*>(
                                MivoGraphicItemBase::CreateItem(2, 1, 0).get()));
       }},
      {"line hit tests around a 4-unit horizontal line",
       [] {
         auto line = MivoGraphicItemBase::CreateItem(4, 4, 0xff000000);
         Feed(*line, 0, 10);
         Feed(*line, 100, 10);
         // The bounds grow by trunc(4 * 0.5 + 1) = 3 on each side. y 12 falls inside that margin,
         // while y 20 and x 110 are beyond it.
         EXPECT_TRUE(line->HitTest(RectF(50, 10, 1, 1)));
         EXPECT_TRUE(line->HitTest(RectF(50, 12, 1, 1)));
         EXPECT_FALSE(line->HitTest(RectF(50, 20, 1, 1)));
         EXPECT_FALSE(line->HitTest(RectF(110, 10, 1, 1)));
       }},
      {"unset z-order sorts last",
       [] {
         std::vector<std::shared_ptr<MivoGraphicItemBase>> items;
         for (uint64_t z : {5ull, 0ull, 3ull}) {
           items.push_back(MivoGraphicItemBase::CreateItem(1, 1, 0));
           // The 0 in the list only marks the item whose z-order is left unset. Its default is the
           // largest 64-bit value, so the plain comparison below puts it last without a special
           // case.
           if (z != 0) items.back()->SetZOrder(z);
         }
         std::stable_sort(items.begin(), items.end(),
                          [](const auto& a, const auto& b) {
                            return a->GetZOrder() < b->GetZOrder();
                          });
         EXPECT_EQ(3u, items[0]->GetZOrder());
         EXPECT_EQ(5u, items[1]->GetZOrder());
         EXPECT_EQ(UINT64_MAX, items[2]->GetZOrder());
       }},
      {"two-point vector animates the end point; short vectors ignored",
       [] {
         Canvas canvas(100, 100);
         MivoGraphicLine line;
         line.SetFinished(false);
         line.SetPoints(Poco::Any(std::vector<PointF>{{0, 0}}));
         EXPECT_TRUE(line.GetPoints().empty());
         line.SetPoints(Poco::Any(std::vector<PointF>{{0, 0}, {10, 0}}));
         EXPECT_TRUE(Same(Points(line), {{0, 0}, {10, 0}}));
         line.SetPoints(Poco::Any(std::vector<PointF>{{0, 0}, {46, 0}}));
         // The first vector given to an empty line is taken as it is. Once the line has points, a
         // new end is only a target: the stored end stays at x 10 until Draw moves it towards 46.
         EXPECT_TRUE(Same(Points(line), {{0, 0}, {10, 0}}));
         line.UpdateState();
         ASSERT_EQ(MIVO_ITEM_POINTS_ANIMATING, line.GetState());
         line.Draw(canvas.graphics(), 0, 0);
         EXPECT_LT(line.GetPoints()[1].X, 46);
         EXPECT_GT(line.GetPoints()[1].X, 10);
         // One frame is already drawn, so 17 more keep the whole animation within 18 frames.
         EXPECT_LE(FramesUntilIdle(line, canvas, 100), 17);
         EXPECT_TRUE(Same(Points(line), {{0, 0}, {46, 0}}));
         // A single first point takes the vector's end as its second.
         MivoGraphicRect own;
         Feed(own, 3, 3);
         own.SetPoints(Poco::Any(std::vector<PointF>{{3, 3}, {9, 9}}));
         EXPECT_TRUE(Same(Points(own), {{3, 3}, {9, 9}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// A pen from the room holds its points once when it arrives finished (as
// a load delivers every stroke), and once more only while its points
// animate in: a board of long strokes must not hold each twice.
TEST(MivoGraphicItem, FinishedRemotePensHoldTheirPointsOnce) {
  std::vector<Gdiplus::PointF> points;
  for (int i = 0; i < 10000; ++i) {
    // The points cycle through (0,0), (1,0), (0,1) and (1,1), so no three in a row are on one
    // straight line and all 10000 stay separate.
    points.emplace_back(static_cast<float>(i % 2), static_cast<float>((i / 2) % 2));
  }
  const size_t point_bytes = points.size() * sizeof(Gdiplus::PointF);
  for (bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished" : "being drawn");
    auto pen = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, 2, 0xff000000);
    pen->SetFinished(finished);
    pen->SetPoints(Poco::Any(points));
    pen->UpdateState();
    EXPECT_EQ(finished ? MIVO_ITEM_IDLE : MIVO_ITEM_POINTS_ANIMATING,
              pen->GetState());
    EXPECT_EQ(points.size(), pen->GetPoints().size());
    // At 8 bytes a point the vector takes 80000 bytes. A finished pen must stay below 84096, so a
    // second copy would fail, and an animating one below 164096. The 4096 leaves room for the item
    // itself.
    EXPECT_LT(pen->CopyBytes(), (finished ? 1 : 2) * point_bytes + 4096);
  }
}

TEST(MivoGraphicItem, BuildLinePathWalksWholeUnitsAndSamplesFarJumps) {
  using Path = std::vector<PointF>;
  // The path opens with the exact start and then walks whole units from the truncated start to the
  // end. A start on a whole unit therefore appears twice, and from y 0.5 the second point is y 0,
  // just behind the start. Equal ends give a single point.
  EXPECT_TRUE(Same(MivoGraphicItemBase::BuildLinePath({2, 2}, {2, 2}),
                   Path{{2, 2}}));
  EXPECT_TRUE(Same(MivoGraphicItemBase::BuildLinePath({1, 0.5f}, {1, 3}),
                   Path{{1, 0.5f}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}));
  EXPECT_TRUE(Same(MivoGraphicItemBase::BuildLinePath({3, 7}, {0, 7}),
                   Path{{3, 7}, {3, 7}, {2, 7}, {1, 7}, {0, 7}}));
  // Shallow: y follows x from the lower end of y.
  EXPECT_TRUE(Same(MivoGraphicItemBase::BuildLinePath({0, 0}, {4, 2}),
                   Path{{0, 0}, {0, 0}, {1, 0.5f}, {2, 1}, {3, 1.5f}, {4, 2}}));
  // Steep, falling: x from the higher end of x.
  EXPECT_TRUE(Same(MivoGraphicItemBase::BuildLinePath({0, 0}, {-1, 2}),
                   Path{{0, 0}, {0, 0}, {-0.5f, 1}, {-1, 2}}));

  const PointF far(1e9f, -1e9f);
  const Path path = MivoGraphicItemBase::BuildLinePath({0, 0}, far);
  // A walk by whole units would need about a billion points here, so the path is capped. Both ends
  // must still be exact, and the samples between them may not step backwards on either axis.
  ASSERT_EQ(MivoGraphicItemBase::kMaxPathPoints, path.size());
  EXPECT_TRUE(path.front().Equals(PointF(0, 0)));
  EXPECT_TRUE(path.back().Equals(far));
  for (size_t i = 1; i < path.size(); ++i) {
    ASSERT_GE(path[i].X, path[i - 1].X);
    ASSERT_LE(path[i].Y, path[i - 1].Y);
  }
}

TEST(MivoGraphicItem, RectFIntersectTable) {
  // Edges are truncated toward zero and the far edge is excluded. A start of -3.5 becomes -3 and
  // its end of -1.5 becomes -1, which overlaps -5 to -2 in one unit; a start of -2.5 becomes -2
  // and misses. Negative sizes and NaN never intersect, and huge edges must not overflow.
  struct Case {
    RectF a;
    RectF b;
    bool expected;
    RectF out;  // when expected and b is not a point
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, true, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, false, {}},  // touching edges
      {{0, 0, 10, 10}, {9.9f, 9.9f, 0.5f, 0.5f}, true, {}},  // point 9,9
      {{0, 0, 10, 10}, {10, 5, 0.5f, 0.5f}, false, {}},  // right excluded
      {{0.7f, 0.7f, 9.6f, 9.6f}, {0, 0, 1, 1}, true, {0, 0, 1, 1}},
      {{-5, -5, 3, 3}, {-3.5f, -3.5f, 2, 2}, true, {-3, -3, 1, 1}},  // trunc
      {{-5, -5, 3, 3}, {-2.5f, -2.5f, 2, 2}, false, {}},
      {{0, 0, 10, 10}, {0, 0, -5, 20}, false, {}},
      {{-1e30f, -1e30f, 2e30f, 2e30f}, {1, 1, 2, 2}, true, {1, 1, 2, 2}},
      {{0, 0, 10, 10},
       {std::numeric_limits<float>::quiet_NaN(), 1, 2, 2}, false, {}},
  };
  for (const Case& c : cases) {
    // No row expects -1 as a result, so a value still at -1 shows that the output was left alone.
    RectF out(-1, -1, -1, -1);
    EXPECT_EQ(c.expected, RectFIntersect(c.a, c.b, &out))
        << c.b.X << "," << c.b.Y;
    // Smaller than 1 in both directions makes b a point, tested by its truncated corner alone: 9.9
    // becomes 9 and is inside, 10 is on the excluded edge. For points only the return value
    // counts, and out stays unwritten.
    const bool point = std::fabs(c.b.Width) < 1 && std::fabs(c.b.Height) < 1;
    if (c.expected && !point) {
      EXPECT_EQ(c.out.X, out.X);
      EXPECT_EQ(c.out.Y, out.Y);
      EXPECT_EQ(c.out.Width, out.Width);
      EXPECT_EQ(c.out.Height, out.Height);
    } else if (point) {
      EXPECT_EQ(-1, out.X);  // not written
    }
  }
}

// The pixel scan the ellipse test answers without scanning.
bool ScanEllipse(const RectF& bounds, const RectF& area) {
  mw::HRGN region = mw::CreateEllipticRgn(
      SaturatedTrunc(bounds.X), SaturatedTrunc(bounds.Y),
      SaturatedTrunc(static_cast<double>(bounds.X) + bounds.Width),
      SaturatedTrunc(static_cast<double>(bounds.Y) + bounds.Height));
  bool hit = false;
  // Samples start at the area's own corner and go in steps of 1, so even a width of 0.5 tests one
  // column. The sums are made in double before truncation; from x -0.5, both i = 0 and i = 1 test
  // pixel 0.
  for (int i = 0; i < area.Width && !hit; ++i) {
    for (int j = 0; j < area.Height && !hit; ++j) {
      hit = mw::PtInRegion(region,
                           SaturatedTrunc(static_cast<double>(area.X) + i),
                           SaturatedTrunc(static_cast<double>(area.Y) + j));
    }
  }
  // The loops end through their conditions and not through a return, so the region is released on
  // a hit as well as on a miss.
  mw::DeleteObject(region);
  return hit;
}

// The line test as a walk over the whole line, box by box.
bool WalkLine(const MivoGraphicItemBase& line, const RectF& area) {
  // Width 10 gives c = 6 and h = 3, so a shallow line is covered by boxes 7 long and 12 high.
  const double c = std::trunc(line.GetWidth() * 0.5 + 1);
  const double h = static_cast<int>(c) / 2;
  const PointF a = line.GetPoints()[0], b = line.GetPoints()[1];
  // The two x values must differ. The caller skips vertical and horizontal lines, which HitTest
  // settles by their bounds instead of a walk.
  const double m = (static_cast<double>(b.Y) - a.Y) / (b.X - a.X);
  if (std::fabs(m) > 1) {
    const double lo = std::min(a.Y, b.Y), hi = std::max(a.Y, b.Y);
    // A falling line has its larger x at the lowest y. From (0,10) to (5,0) the slope is -2 and x0
    // is 5, so y 4 gives 4 / -2 + 5 = 3, which is on the line.
    const double x0 = m < 0 ? std::max(a.X, b.X) : std::min(a.X, b.X);
    for (double y = std::trunc(lo); y < hi; ++y) {
      const RectF box(std::trunc((y - lo) / m + x0) - c, y - h, 2 * c,
                      2 * h + 1);
      if (RectFIntersect(area, box)) return true;
    }
    return false;
  }
  const double lo = std::min(a.X, b.X), hi = std::max(a.X, b.X);
  const double y0 = m < 0 ? std::max(a.Y, b.Y) : std::min(a.Y, b.Y);
  for (double x = std::trunc(lo); x < hi; ++x) {
    const RectF box(x - h, std::trunc((x - lo) * m + y0) - c, 2 * h + 1,
                    2 * c);
    if (RectFIntersect(area, box)) return true;
  }
  return false;
}

TEST(MivoGraphicItem, HitTestsAgreeWithFullScansOnRandomAreas) {
  // The fixed seed makes a failure repeatable, and the round number in the message tells which
  // shapes caused it.
  std::mt19937 random(20261213);
  std::uniform_real_distribution<float> pos(-60, 160);
  // Sizes start below 1 so that some areas can take the point branch of RectFIntersect as well as
  // the ordinary overlap.
  std::uniform_real_distribution<float> size(0.5f, 40);
  std::uniform_real_distribution<float> width(1, 12);
  int ellipse_hits = 0, line_hits = 0;
  for (int round = 0; round < 400; ++round) {
    MivoGraphicEllipse ellipse;
    Feed(ellipse, pos(random), pos(random));
    Feed(ellipse, pos(random), pos(random));
    MivoGraphicLine line;
    line.SetWidth(width(random));
    Feed(line, pos(random), pos(random));
    Feed(line, pos(random), pos(random));
    for (int k = 0; k < 10; ++k) {
      const RectF area(pos(random), pos(random), size(random), size(random));
      const bool scanned = ScanEllipse(ellipse.GetBounds(), area);
      ASSERT_EQ(scanned, ellipse.HitTest(area))
          << "ellipse round " << round << " area " << area.X << ","
          << area.Y << " " << area.Width << "x" << area.Height;
      ellipse_hits += scanned;
      const PointF a = line.GetPoints()[0], b = line.GetPoints()[1];
      if (a.X != b.X && a.Y != b.Y) {
        const bool walked = WalkLine(line, area);
        ASSERT_EQ(walked, line.HitTest(area)) << "line round " << round;
        line_hits += walked;
      }
    }
  }
  // Both outcomes occur often enough for the comparison to mean something.
  EXPECT_GT(ellipse_hits, 400);
  EXPECT_LT(ellipse_hits, 3600);
  EXPECT_GT(line_hits, 200);
  // A huge area costs no scan.
  MivoGraphicEllipse big;
  Feed(big, -1e9f, -1e9f);
  Feed(big, 1e9f, 1e9f);
  EXPECT_TRUE(big.HitTest(RectF(-5e8f, -5e8f, 1e9f, 1e9f)));
  // The ellipse does not reach the corner of its bounds, so an area of 1000 units there misses
  // although it lies inside them.
  EXPECT_FALSE(big.HitTest(RectF(-1e9f, -1e9f, 1e3f, 1e3f)));
}

TEST(MivoGraphicItem, RemoteValuesThatAreNotFiniteOrHugeAreHarmless) {
  Started started;
  Canvas canvas(64, 64);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int type : {1, 4, 8, 16}) {
    SCOPED_TRACE(type);
    auto item = MivoGraphicItemBase::CreateItem(type, 3, 0xff0000ff);
    item->SetFinished(false);
    // One bad coordinate in each point is enough, and the vector is refused as a whole: the item
    // stays empty. Large but finite values are accepted below.
    item->SetPoints(Poco::Any(std::vector<PointF>{{nan, 1}, {2, inf}}));
    EXPECT_TRUE(item->GetPoints().empty());
    EXPECT_FALSE(item->AddPoint(Poco::Any(PointF(-inf, 0))));
    item->SetPoints(Poco::Any(std::vector<PointF>{{0, 0}, {1e9f, -1e9f}}));
    ASSERT_TRUE(item->IsValid());
    item->MoveTo(PointF(nan, 0));
    item->MoveTo(PointF(0, inf));
    // Both targets with a NaN or infinite coordinate are ignored, even though the other coordinate
    // is usable.
    EXPECT_TRUE(item->GetPosition().Equals(PointF(0, 0)));
    item->MoveTo(PointF(-1e9f, 1e9f));
    item->UpdateState();
    EXPECT_EQ(MIVO_ITEM_MOVING, item->GetState());
    // Every animation ends within 18 frames, however far it goes.
    EXPECT_LE(FramesUntilIdle(*item, canvas, 100), 18);
    item->SetState(MIVO_ITEM_SELECTED);
    item->Draw(canvas.graphics(), 0, 0);
    (void)item->GetBounds();
    // The answers are dropped on purpose: what counts is that the calls return for huge areas, and
    // below for a NaN or enormous width, where the box sizes are derived from the width.
    item->HitTest(RectF(0, 0, 1, 1));
    item->HitTest(RectF(-1e9f, -1e9f, 2e9f, 2e9f));
    item->SetWidth(nan);
    item->HitTest(RectF(5, 5, 1, 1));
    item->SetWidth(1e30f);
    item->HitTest(RectF(5, 5, 1, 1));
    item->Draw(canvas.graphics(), 0, 0);
  }
  // The huge values were refused by the drawing layer, not drawn.
  EXPECT_NE(Gdiplus::Ok, canvas.graphics().GetLastStatus());
}

void WritePng(const Canvas& canvas, const std::string& name) {
  const std::filesystem::path dir = MIVO_VIEW_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  // The images are for looking at; no test compares them. A failed write is reported without
  // stopping the test, so the remaining shapes are still drawn.
  EXPECT_EQ(1, mwhost_write_png((dir / name).c_str(), canvas.pixels(),
                                canvas.width(), canvas.height()));
}

TEST(MivoGraphicItem, ItemsDrawWhereTheirGeometrySays) {
  Started started;
  {
    // A 4-unit red line: opaque across its width, round caps at its ends,
    // drawn at the offset.
    Canvas canvas(120, 40);
    auto line = MivoGraphicItemBase::CreateItem(4, 4, 0xffff0000);
    Feed(*line, 0, 10);
    Feed(*line, 80, 10);
    line->Draw(canvas.graphics(), 20, 10);
    // With the offset the line runs from x 20 to 100 at y 20 and covers y 18 to 22. Rows 19 to 21
    // are fully inside and rows 17 and 23 fully outside; the half covered rows 18 and 22 are left
    // out.
    for (int x = 22; x <= 98; x += 4) {
      for (int y = 19; y <= 21; ++y) ASSERT_EQ(0xFFFF0000u, canvas.at(x, y));
      EXPECT_EQ(0u, canvas.at(x, 23));
      EXPECT_EQ(0u, canvas.at(x, 17));
    }
    // Past the flat end of the stroke only the round cap reaches.
    EXPECT_GT(canvas.alpha(101, 20), 0u);
    EXPECT_EQ(0u, canvas.alpha(102, 17));
    EXPECT_EQ(0u, canvas.alpha(103, 20));
    EXPECT_EQ(Gdiplus::Ok, canvas.graphics().GetLastStatus());
    WritePng(canvas, "item_line.png");
  }
  {
    // The caps of a 10-unit line are round: full where a disc of radius 5
    // around the end covers the pixel, partial on its rim, empty beyond,
    // where a square cap would still be full.
    Canvas canvas(60, 40);
    auto line = MivoGraphicItemBase::CreateItem(4, 10, 0xff000000);
    Feed(*line, 10, 20);
    Feed(*line, 40, 20);
    line->Draw(canvas.graphics(), 0, 0);
    // A pixel reaches half a unit to each side of its coordinate. The far corner of (43,23) is 3.5
    // off on both axes, about 4.95 from the end and within the radius of 5. (44,24) has only its
    // near corner at that distance, so it is partly covered.
    EXPECT_EQ(255u, canvas.alpha(44, 20));
    EXPECT_EQ(255u, canvas.alpha(43, 23));
    EXPECT_GT(canvas.alpha(44, 24), 0u);
    EXPECT_LT(canvas.alpha(44, 24), 255u);
    EXPECT_EQ(0u, canvas.alpha(45, 24));
    EXPECT_EQ(0u, canvas.alpha(5, 16));
    EXPECT_EQ(255u, canvas.alpha(6, 20));
  }
  {
    // A selected rectangle: its outline and a dashed grey frame on the
    // bounds.
    Canvas canvas(120, 80);
    auto rect = MivoGraphicItemBase::CreateItem(8, 1, 0xff0000ff);
    Feed(*rect, 10, 10);
    Feed(*rect, 100, 60);
    rect->SetState(MIVO_ITEM_SELECTED);
    // Smoothing would blend the two colours at the edges, and the exact comparisons below would
    // then count nothing.
    canvas.graphics().SetSmoothingMode(Gdiplus::SmoothingModeNone);
    rect->Draw(canvas.graphics(), 5, 5);
    // The frame (bounds 10..101 moved by 5) lies over the outline: grey
    // dashes with blue showing between them.
    int grey = 0, blue = 0;
    // The 80 pixels hold 20 dash periods of 4, each with 3 grey and 1 blue, hence 60 and 20.
    // Looking 4 pixels ahead ends at x 103, still on the top edge, which runs to 106.
    for (int x = 20; x < 100; ++x) {
      const uint32_t p = canvas.at(x, 15);
      grey += p == 0xFFB0B3B8u;
      blue += p == 0xFF0000FFu;
      if (p == 0xFFB0B3B8u) {
        EXPECT_EQ(0xFFB0B3B8u, canvas.at(x + 4, 15)) << x;
      }
    }
    EXPECT_EQ(60, grey);
    EXPECT_EQ(20, blue);
    EXPECT_EQ(0u, canvas.alpha(60, 40));
    WritePng(canvas, "item_rect.png");
  }
  {
    Canvas canvas(120, 80);
    auto ellipse = MivoGraphicItemBase::CreateItem(16, 2, 0xff008000);
    Feed(*ellipse, 10, 10);
    Feed(*ellipse, 110, 70);
    ellipse->Draw(canvas.graphics(), 0, 0);
    // The stroke is 2 wide and centred on the outline, so the leftmost and topmost points are well
    // covered. The centre and the corner of the bounds stay empty, which shows that the shape is
    // neither filled nor drawn as a rectangle.
    EXPECT_GT(canvas.alpha(10, 40), 128u);
    EXPECT_GT(canvas.alpha(60, 10), 128u);
    EXPECT_EQ(0u, canvas.alpha(60, 40));
    EXPECT_EQ(0u, canvas.alpha(12, 12));
    WritePng(canvas, "item_ellipse.png");
  }
  {
    // A pen curve through its points, with caps at both ends.
    Canvas canvas(200, 120);
    auto pen = MivoGraphicItemBase::CreateItem(1, 5, 0xff202020);
    const PointF points[] = {{10, 100}, {50, 20}, {100, 90}, {150, 10},
                             {190, 60}};
    for (const PointF& p : points) Feed(*pen, p.X, p.Y);
    pen->Draw(canvas.graphics(), 0, 0);
    // The curve has to pass through the points it was fed and not just near them, so each must be
    // opaque, the two ends included.
    for (const PointF& p : points) {
      EXPECT_EQ(255u, canvas.alpha(static_cast<int>(p.X),
                                   static_cast<int>(p.Y)))
          << p.X << "," << p.Y;
    }
    WritePng(canvas, "item_pen.png");
  }
}

}  // namespace
