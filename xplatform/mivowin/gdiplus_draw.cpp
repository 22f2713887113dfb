// Pens, brushes, lines, rectangles, ellipses and cardinal curves.
#include <cmath>
#include <new>
#include <vector>

#include "xplatform/mivowin/gdiplus_internal.h"

namespace Gdiplus {
namespace {

// cairo keeps coordinates in 24.8 fixed point; values beyond this would
// wrap around, so they are refused as ValueOverflow.
constexpr double kMaxCoordinate = 4.0e6;
// Segments of a cardinal curve stroked together (see GdipDrawCurve).
constexpr INT kSegmentsPerStroke = 256;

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
  cairo_new_path(cr);
  cairo_move_to(cr, points[0].X, points[0].Y);
  for (INT i = 0; i + 1 < count; ++i) {
    const GpPointF& p0 = points[i == 0 ? 0 : i - 1];
    const GpPointF& p1 = points[i];
    const GpPointF& p2 = points[i + 1];
    const GpPointF& p3 = points[i + 2 < count ? i + 2 : count - 1];
    cairo_curve_to(cr, p1.X + kArm * (static_cast<double>(p2.X) - p0.X),
                   p1.Y + kArm * (static_cast<double>(p2.Y) - p0.Y),
                   p2.X - kArm * (static_cast<double>(p3.X) - p1.X),
                   p2.Y - kArm * (static_cast<double>(p3.Y) - p1.Y), p2.X,
                   p2.Y);
    if ((i + 1) % kSegmentsPerStroke == 0 && i + 2 < count) {
      cairo_stroke(cr);
      cairo_move_to(cr, p2.X, p2.Y);
    }
  }
  cairo_stroke(cr);
  if (in_runs && translucent) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, (pen->color >> 24) / 255.0);
  }
  return Finish(graphics);
}

}  // namespace Gdiplus
