// Pens, brushes, lines, rectangles, ellipses and cardinal curves.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "xplatform/mivowin/gdiplus_internal.h"
#include "xplatform/mivowin/mwhost.h"

namespace Gdiplus {
namespace {

// cairo keeps coordinates in 24.8 fixed point; values beyond this would
// wrap around, so they are refused as ValueOverflow.
constexpr double kMaxCoordinate = 4.0e6;
// Segments of a cardinal curve stroked together (see GdipDrawCurve); a
// curve of more is culled to the target.
constexpr INT kSegmentsPerStroke = kCurveSegmentsDrawnWhole;

bool Finite(double v) { return std::isfinite(v); }

Status CheckCoordinates(std::initializer_list<double> values) {
  for (double v : values) {
    if (!Finite(v)) return InvalidParameter;
    if (std::fabs(v) > kMaxCoordinate) return ValueOverflow;
  }
  return Ok;
}

// A rectangle given by corner and size: finite, in range, not negative.
Status CheckBox(REAL x, REAL y, REAL width, REAL height) {
  if (Status s = CheckCoordinates({x, y, width, height, x + width,
                                   y + height})) {
    return s;
  }
  return width < 0 || height < 0 ? InvalidParameter : Ok;
}

// Prepares `cr` for stroking with the pen.
void UsePen(cairo_t* cr, const GpPen* pen) {
  const double width = pen->width < 1 ? 1.0 : pen->width;
  internal::SetSourceArgb(cr, pen->color);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, pen->cap == LineCapRound    ? CAIRO_LINE_CAP_ROUND
                         : pen->cap == LineCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  if (pen->dash == DashStyleDash) {
    const double dashes[] = {3 * width, width};
    cairo_set_dash(cr, dashes, 2, 0);
  } else if (pen->dash == DashStyleDot) {
    const double dashes[] = {width, width};
    cairo_set_dash(cr, dashes, 2, 0);
  } else {
    cairo_set_dash(cr, nullptr, 0, 0);
  }
}

Status Finish(GpGraphics* graphics) {
  cairo_t* cr = graphics->cr;
  cairo_new_path(cr);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    return graphics->Keep(OutOfMemory);
  }
  return Ok;
}

Status Stroke(GpGraphics* graphics, const GpPen* pen) {
  cairo_t* cr = graphics->cr;
  UsePen(cr, pen);
  cairo_stroke(cr);
  return Finish(graphics);
}

// Adds the ellipse inscribed in the rectangle as a closed path; a flat one
// becomes the segment it collapses to.
void EllipsePath(cairo_t* cr, double x, double y, double width,
                 double height) {
  cairo_new_path(cr);
  if (width == 0 || height == 0) {
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + width, y + height);
    return;
  }
  cairo_save(cr);
  cairo_translate(cr, x + width / 2, y + height / 2);
  cairo_scale(cr, width / 2, height / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}

Status CheckDraw(GpGraphics* graphics, const void* tool) {
  if (graphics == nullptr) return InvalidParameter;
  if (tool == nullptr) return graphics->Keep(InvalidParameter);
  cairo_surface_mark_dirty(graphics->surface);
  return Ok;
}

// Cubic Bézier pieces handed to cairo by GdipDrawCurve, process-wide.
std::atomic<unsigned long long> g_curve_pieces{0};

struct Point2 {
  double x;
  double y;
};

struct Box {
  double left, top, right, bottom;
};

// The box around the four control points of a Bézier.
Box BoxOf(const Point2 (&c)[4]) {
  Box b{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const Point2& p : c) {
    b.left = std::min(b.left, p.x);
    b.right = std::max(b.right, p.x);
    b.top = std::min(b.top, p.y);
    b.bottom = std::max(b.bottom, p.y);
  }
  return b;
}

// Whether the convex hull of the four control points (which holds the
// curve; `b` is their box) misses `r`: some axis (the box's, or the normal
// of a line through two of the points) on which the two do not overlap.
bool HullMisses(const Point2 (&c)[4], const Box& b, const Box& r) {
  if (b.right < r.left || b.left > r.right || b.bottom < r.top ||
      b.top > r.bottom) {
    return true;
  }
  const Point2 corners[4] = {
      {r.left, r.top}, {r.right, r.top}, {r.left, r.bottom},
      {r.right, r.bottom}};
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      const double nx = c[i].y - c[j].y, ny = c[j].x - c[i].x;
      double lo = HUGE_VAL, hi = -HUGE_VAL;
      for (const Point2& p : c) {
        const double v = p.x * nx + p.y * ny;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      double rlo = HUGE_VAL, rhi = -HUGE_VAL;
      for (const Point2& p : corners) {
        const double v = p.x * nx + p.y * ny;
        rlo = std::min(rlo, v);
        rhi = std::max(rhi, v);
      }
      if (hi < rlo || lo > rhi) return true;
    }
  }
  return false;
}

// Adds the parts of the Bézier `c` that may paint within `r` (the target
// grown by what a stroke reaches past its line) to the path of `cr`: what
// misses it is left out (the path breaks there), and a piece larger than
// `r` that crosses it is halved until its halves are no larger or miss it.
// `joined` says whether the path's current point is c[0].
void AddCurvePieces(cairo_t* cr, const Point2 (&c)[4], const Box& r,
                    int depth, bool* joined, unsigned long long* pieces) {
  const Box b = BoxOf(c);
  if (HullMisses(c, b, r)) {
    *joined = false;
    return;
  }
  const bool inside = b.left >= r.left && b.right <= r.right &&
                      b.top >= r.top && b.bottom <= r.bottom;
  const bool small = b.right - b.left <= r.right - r.left &&
                     b.bottom - b.top <= r.bottom - r.top;
  if (inside || small || depth == 0) {
    if (!*joined) cairo_move_to(cr, c[0].x, c[0].y);
    cairo_curve_to(cr, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y);
    *joined = true;
    ++*pieces;
    return;
  }
  // de Casteljau at t = 1/2: the halves meet at the same point, so the
  // path goes on unbroken where both are kept.
  auto mid = [](const Point2& a, const Point2& b) {
    return Point2{(a.x + b.x) / 2, (a.y + b.y) / 2};
  };
  const Point2 ab = mid(c[0], c[1]), bc = mid(c[1], c[2]), cd = mid(c[2], c[3]);
  const Point2 abc = mid(ab, bc), bcd = mid(bc, cd);
  const Point2 m = mid(abc, bcd);
  const Point2 first[4] = {c[0], ab, abc, m};
  const Point2 second[4] = {m, bcd, cd, c[3]};
  AddCurvePieces(cr, first, r, depth - 1, joined, pieces);
  AddCurvePieces(cr, second, r, depth - 1, joined, pieces);
}

}  // namespace

Status GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
  if (pen == nullptr) return InvalidParameter;
  *pen = nullptr;
  if (!internal::Started()) return GdiplusNotInitialized;
  if ((unit != UnitWorld && unit != UnitPixel) || !Finite(width) ||
      width < 0) {
    return InvalidParameter;
  }
  if (width > kMaxCoordinate) return ValueOverflow;
  GpPen* made = new (std::nothrow) GpPen;
  if (made == nullptr) return OutOfMemory;
  made->color = color;
  made->width = width;
  *pen = made;
  return Ok;
}

Status GdipDeletePen(GpPen* pen) {
  if (pen == nullptr) return InvalidParameter;
  delete pen;
  return Ok;
}

Status GdipSetPenDashStyle(GpPen* pen, GpDashStyle style) {
  if (pen == nullptr || (style != DashStyleSolid && style != DashStyleDash &&
                         style != DashStyleDot)) {
    return InvalidParameter;
  }
  pen->dash = style;
  return Ok;
}

Status GdipSetPenLineCap197819(GpPen* pen, GpLineCap start_cap,
                               GpLineCap end_cap, GpDashCap dash_cap) {
  auto known = [](GpLineCap cap) {
    return cap == LineCapFlat || cap == LineCapSquare || cap == LineCapRound;
  };
  if (pen == nullptr || !known(start_cap) || !known(end_cap) ||
      (dash_cap != DashCapFlat && dash_cap != DashCapRound)) {
    return InvalidParameter;
  }
  // cairo ends every segment alike.
  if (start_cap != end_cap || dash_cap != DashCapFlat) return NotImplemented;
  pen->cap = start_cap;
  return Ok;
}

Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (brush == nullptr) return InvalidParameter;
  *brush = nullptr;
  if (!internal::Started()) return GdiplusNotInitialized;
  SolidFill* made = new (std::nothrow) SolidFill;
  if (made == nullptr) return OutOfMemory;
  made->color = color;
  *brush = made;
  return Ok;
}

Status GdipDeleteBrush(GpBrush* brush) {
  if (brush == nullptr) return InvalidParameter;
  delete static_cast<SolidFill*>(brush);
  return Ok;
}

Status GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1,
                    REAL x2, REAL y2) {
  if (Status s = CheckDraw(graphics, pen)) return s;
  if (Status s = CheckCoordinates({x1, y1, x2, y2})) return graphics->Keep(s);
  cairo_t* cr = graphics->cr;
  cairo_new_path(cr);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  return Stroke(graphics, pen);
}

Status GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y,
                         REAL width, REAL height) {
  if (Status s = CheckDraw(graphics, pen)) return s;
  if (Status s = CheckBox(x, y, width, height)) return graphics->Keep(s);
  cairo_t* cr = graphics->cr;
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, width, height);
  return Stroke(graphics, pen);
}

Status GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y,
                       REAL width, REAL height) {
  if (Status s = CheckDraw(graphics, pen)) return s;
  if (Status s = CheckBox(x, y, width, height)) return graphics->Keep(s);
  EllipsePath(graphics->cr, x, y, width, height);
  return Stroke(graphics, pen);
}

Status GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y,
                       REAL width, REAL height) {
  if (Status s = CheckDraw(graphics, brush)) return s;
  if (Status s = CheckBox(x, y, width, height)) return graphics->Keep(s);
  if (width == 0 || height == 0) return Ok;  // nothing inside
  cairo_t* cr = graphics->cr;
  EllipsePath(cr, x, y, width, height);
  internal::SetSourceArgb(cr, static_cast<SolidFill*>(brush)->color);
  cairo_fill(cr);
  return Finish(graphics);
}

Status GdipDrawCurve(GpGraphics* graphics, GpPen* pen, const GpPointF* points,
                     INT count) {
  if (Status s = CheckDraw(graphics, pen)) return s;
  if (points == nullptr || count < 2) return graphics->Keep(InvalidParameter);
  for (INT i = 0; i < count; ++i) {
    if (Status s = CheckCoordinates({points[i].X, points[i].Y})) {
      return graphics->Keep(s);
    }
  }
  // A cardinal spline as cubic Béziers: the tangent at a point is the
  // tension times the chord between its neighbours (the end points use
  // their one neighbour and themselves), a third of it per control arm.
  constexpr double kArm = 0.5 / 3;
  cairo_t* cr = graphics->cr;
  // cairo sweeps the whole outline of a stroke at once, and a curve that
  // crosses itself at every point costs the square of its length (minutes
  // for a long scribble another participant sends). Longer curves are
  // stroked in runs of kSegmentsPerStroke segments; the curve is smooth at
  // every point, so with round ends (the pen items') the runs meet without
  // a seam. A translucent pen draws the runs opaque into a group that then
  // gets its alpha once, so the joins are not darker.
  const bool in_runs = count - 1 > kSegmentsPerStroke;
  const bool translucent = (pen->color >> 24) != 0xFF;
  if (in_runs && translucent) cairo_push_group(cr);
  UsePen(cr, pen);
  if (in_runs && translucent) {
    internal::SetSourceArgb(cr, pen->color | 0xFF000000u);
  }
  // Of a long curve only what may paint on the target is stroked: another
  // participant's stroke may cross a canvas millions of units wide at every
  // point, and a renderer draws it once per tile. A stroke reaches past its
  // line by half its width, a miter at a cusp by up to the miter limit (10)
  // times that, and anti-aliasing by a pixel. Short curves are stroked
  // whole, as they always were (cairo may rasterize a path that leaves the
  // target a unit differently), and so are dashed ones, their dashes
  // counted from the first point.
  const bool cull = in_runs && pen->dash == DashStyleSolid;
  Box target{};
  if (cull) {
    const double reach = 5 * std::max<double>(1, pen->width) + 2;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    target = Box{x1 - reach, y1 - reach, x2 + reach, y2 + reach};
  }
  // Halving a piece of at most 2 * kMaxCoordinate down to a pixel.
  constexpr int kMostHalvings = 24;
  unsigned long long pieces = 0;
  bool joined = false;
  cairo_new_path(cr);
  for (INT i = 0; i + 1 < count; ++i) {
    const GpPointF& p0 = points[i == 0 ? 0 : i - 1];
    const GpPointF& p1 = points[i];
    const GpPointF& p2 = points[i + 1];
    const GpPointF& p3 = points[i + 2 < count ? i + 2 : count - 1];
    const Point2 segment[4] = {
        {p1.X, p1.Y},
        {p1.X + kArm * (static_cast<double>(p2.X) - p0.X),
         p1.Y + kArm * (static_cast<double>(p2.Y) - p0.Y)},
        {p2.X - kArm * (static_cast<double>(p3.X) - p1.X),
         p2.Y - kArm * (static_cast<double>(p3.Y) - p1.Y)},
        {p2.X, p2.Y}};
    if (cull) {
      AddCurvePieces(cr, segment, target, kMostHalvings, &joined, &pieces);
    } else {
      if (!joined) cairo_move_to(cr, segment[0].x, segment[0].y);
      cairo_curve_to(cr, segment[1].x, segment[1].y, segment[2].x,
                     segment[2].y, segment[3].x, segment[3].y);
      joined = true;
      ++pieces;
    }
    if ((i + 1) % kSegmentsPerStroke == 0 && i + 2 < count) {
      cairo_stroke(cr);
      joined = false;
    }
  }
  cairo_stroke(cr);
  g_curve_pieces.fetch_add(pieces, std::memory_order_relaxed);
  if (in_runs && translucent) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, (pen->color >> 24) / 255.0);
  }
  return Finish(graphics);
}

}  // namespace Gdiplus

unsigned long long mwhost_curve_pieces_stroked(void) {
  return Gdiplus::g_curve_pieces.load(std::memory_order_relaxed);
}
