/*
 * Keeps the geometry of drawn items and animates remote changes to it. MoveTo and SetPoints store
 * the new target and a path of points towards it, UpdateState then chooses which path runs, and an
 * item's Draw advances it through the step methods, which go back to idle at the last point. In
 * any state but its own animation, a step method here jumps straight to the target. Bounds of
 * two-point items add displayed_, the position last drawn, to the relative points, so they follow
 * a running move.
 */
#include "whiteboard/view/mivo_graphic_item.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

using Gdiplus::PointF;

constexpr uint32_t kSelectionFrameColor = 0xffb0b3b8;

// One axis of an integer-step walk: from trunc(start) towards `end` in
// steps of 1 while still short of it.
struct Walk {
  // The end itself is not among the steps: from 2.7 to 5 the walk starts at 2, has a count of 3
  // and visits 2, 3 and 4; from 5.5 down to 2 it visits 5, 4 and 3.
  Walk(double start, double end)
      : first(std::trunc(start)), direction(end > start ? 1 : -1) {
    const double span = direction > 0 ? end - first : first - end;
    // Truncating the start can already carry it past the end, as from 2.7 to 2.2 (first is 2, span
    // is negative); the walk then has no steps.
    count = span > 0 ? std::ceil(span) : 0;
  }
  double At(double j) const { return first + direction * j; }
  double first;
  int direction;
  double count;  // steps taken; may be far beyond any int
};

}  // namespace

MivoGraphicItemBase::MivoGraphicItemBase(int type) : type_(type) {}

MivoGraphicItemBase::~MivoGraphicItemBase() = default;

void MivoGraphicItemBase::Draw(Gdiplus::Graphics& graphics, int dx, int dy) {
  if (state_ != MIVO_ITEM_SELECTED) return;
  Gdiplus::GpPen* pen = nullptr;
  if (graphics.SetStatus(Gdiplus::GdipCreatePen1(
          kSelectionFrameColor, 1, Gdiplus::UnitWorld, &pen)) !=
      Gdiplus::Ok) {
    return;
  }
  graphics.SetStatus(Gdiplus::GdipSetPenDashStyle(pen, Gdiplus::DashStyleDash));
  const Gdiplus::RectF bounds = GetBounds();
  Gdiplus::GdipDrawRectangle(graphics.GetNativeGraphics(), pen,
                             bounds.X + dx, bounds.Y + dy, bounds.Width,
                             bounds.Height);
  Gdiplus::GdipDeletePen(pen);
}

void MivoGraphicItemBase::Move(int dx, int dy) {
  Changed();
  position_.X += static_cast<float>(dx);
  position_.Y += static_cast<float>(dy);
}

namespace {

void ScalePoint(PointF* p, float ratio) {
  p->X *= ratio;
  p->Y *= ratio;
}

}  // namespace

// Scales the animation paths and displayed_ as well, so a running animation goes on at the new
// zoom. The indices and steps count points, not units, and stay as they are.
void MivoGraphicItemBase::ScaleBy(float ratio) {
  Changed();
  for (PointF& p : points_) ScalePoint(&p, ratio);
  for (PointF& p : point_path_) ScalePoint(&p, ratio);
  for (PointF& p : position_path_) ScalePoint(&p, ratio);
  ScalePoint(&position_, ratio);
  ScalePoint(&displayed_, ratio);
  width_ *= ratio;
}

void MivoGraphicItemBase::MoveTo(const PointF& target) {
  Changed();
  if (!IsFinite(target) || target.Equals(position_)) return;
  // The path starts at the displayed position, not at the old target, so a second move that
  // arrives during an animation continues from where the item is seen.
  position_path_ = BuildLinePath(displayed_, target);
  position_ = target;
  position_index_ = 0;
  // A move from (0, 0) to (100, 0) gives 102 points, that is both ends and 100 steps, so it
  // advances 6 points a frame and ends after 17 frames.
  position_step_ = AnimationStep(static_cast<double>(position_path_.size()));
}

void MivoGraphicItemBase::UpdateState() {
  // Animations step only while the item is drawn; one that cannot be drawn
  // yet (a stroke of one point) would otherwise ask for frames for ever.
  if (finished_ || !IsValid()) {
    state_ = MIVO_ITEM_IDLE;
  } else if (position_index_ < static_cast<int>(position_path_.size()) &&
             position_step_ > 0) {
    // An index equal to the path's size means the last point has been shown, and a step of 0 means
    // the step method dropped the animation; neither starts again here.
    state_ = MIVO_ITEM_MOVING;
  } else if (point_index_ < static_cast<int>(point_path_.size()) &&
             point_step_ > 0) {
    state_ = MIVO_ITEM_POINTS_ANIMATING;
  } else {
    state_ = MIVO_ITEM_IDLE;
  }
}

bool MivoGraphicItemBase::IsFinished() const {
  // A failed time() returns -1, which as an unsigned number would lie past every time-out;
  // clamping it to 0 keeps such an item unfinished.
  return finished_ ||
         timeout_ < static_cast<uint64_t>(std::max<time_t>(time(nullptr), 0));
}

void MivoGraphicItemBase::StepPositionAnimation() {
  if (state_ != MIVO_ITEM_MOVING || position_path_.empty()) {
    displayed_ = position_;
    position_path_.clear();
    position_index_ = 0;
    position_step_ = 0;
    if (state_ == MIVO_ITEM_MOVING) state_ = MIVO_ITEM_IDLE;
    return;
  }
  const int length = static_cast<int>(position_path_.size());
  position_index_ = std::min(length, position_index_ + position_step_);
  // Keeps the read below at element 0 or later when the state was set to moving with a step of 0.
  if (position_index_ <= 0) position_index_ = 1;
  displayed_ = position_path_[position_index_ - 1];
  if (position_index_ == length) state_ = MIVO_ITEM_IDLE;
}

// Draws at p exactly as given: the caller adds the item's position and the paint offset first.
void MivoGraphicItemBase::DrawDot(Gdiplus::Graphics& graphics,
                                  const PointF& p) {
  Gdiplus::GpSolidFill* brush = nullptr;
  if (graphics.SetStatus(Gdiplus::GdipCreateSolidFill(color_, &brush)) !=
      Gdiplus::Ok) {
    return;
  }
  const float r = width_ / 2;
  Gdiplus::GdipFillEllipse(graphics.GetNativeGraphics(), brush, p.X - r,
                           p.Y - r, width_, width_);
  Gdiplus::GdipDeleteBrush(brush);
}

// Both points must be finite. From (0, 0) to (4, 2) the slope is 0.5, so the walk runs along x and
// the path is (0, 0), (0, 0), (1, 0.5), (2, 1), (3, 1.5), (4, 2); a start on a whole unit appears
// twice. Equal points give a path of one.
std::vector<PointF> MivoGraphicItemBase::BuildLinePath(const PointF& p,
                                                       const PointF& q) {
  if (p.Equals(q)) return {p};
  // The walk runs along x when the line is horizontal or at most 45
  // degrees steep, else along y; `Other` gives the second coordinate.
  const double px = p.X, py = p.Y, qx = q.X, qy = q.Y;
  bool along_x;
  double slope = 0;
  double base = 0;  // the other axis's coordinate where the walk's is min
  if (px == qx) {
    along_x = false;
  } else if (py == qy) {
    along_x = true;
  } else {
    slope = (qy - py) / (qx - px);
    along_x = std::fabs(slope) <= 1;
    if (along_x) {
      // On a falling line the smallest x has the largest y. From (0, 10) to (10, 5) the base is
      // 10, so x = 4 gives 4 * -0.5 + 10 = 8.
      base = slope >= 0 ? std::min(py, qy) : std::max(py, qy);
    } else {
      base = slope >= 0 ? std::min(px, qx) : std::max(px, qx);
    }
  }
  const Walk walk = along_x ? Walk(px, qx) : Walk(py, qy);
  const double min_axis = along_x ? std::min(px, qx) : std::min(py, qy);
  auto step_point = [&](double j) {
    const double a = walk.At(j);
    if (along_x) {
      const double y = py == qy ? py : (a - min_axis) * slope + base;
      return PointF(static_cast<float>(a), static_cast<float>(y));
    }
    const double x = px == qx ? px : (a - min_axis) / slope + base;
    return PointF(static_cast<float>(x), static_cast<float>(a));
  };
  // Element i of the whole path: p, the steps, q.
  const double total = walk.count + 2;
  // The ends are returned as given, not as walked, so the path begins and finishes on the exact
  // fractional coordinates.
  auto element = [&](double i) {
    if (i <= 0) return p;
    if (i >= total - 1) return q;
    return step_point(i - 1);
  };
  std::vector<PointF> path;
  // The count is compared as a double and converted only once it is known to be small; a far jump
  // could exceed what an integer holds.
  if (total <= static_cast<double>(kMaxPathPoints)) {
    const size_t n = static_cast<size_t>(total);
    path.reserve(n);
    for (size_t i = 0; i < n; ++i) path.push_back(element(static_cast<double>(i)));
    return path;
  }
  // A far jump: sample the walk evenly, keeping both ends.
  path.reserve(kMaxPathPoints);
  const double last = static_cast<double>(kMaxPathPoints - 1);
  for (size_t k = 0; k < kMaxPathPoints; ++k) {
    // Spreads the indices from 0 to total - 1: with 8191 elements, k * 8190 / 4095 picks every
    // second one, and the last k picks q.
    path.push_back(element(std::floor(k * (total - 1) / last)));
  }
  return path;
}

// The result is always more than an eighteenth of the length, which bounds the animation at 18
// frames: 17 points advance 1 a frame, 18 advance 2 and end after 9, and 4096 advance 228 and end
// after 18.
int MivoGraphicItemBase::AnimationStep(double length) {
  return static_cast<int>(std::trunc(length / 18 + 1));
}

bool MivoGraphicItemBase::IsFinite(const PointF& p) {
  return std::isfinite(p.X) && std::isfinite(p.Y);
}

// Returns true for a point that is not finite too, so the caller stops there and the old geometry
// stays.
bool MivoGraphicItemBase::StartOverFromPoint(const Poco::Any& value) {
  const PointF* point = Poco::AnyCast<PointF>(&value);
  if (point == nullptr) return false;
  if (IsFinite(*point)) {
    points_.clear();
    AddPoint(value);
  }
  return true;
}

// The caller owns the pen and deletes it with GdipDeletePen; null means it could not be made.
Gdiplus::GpPen* MivoGraphicItemBase::MakePen(
    Gdiplus::Graphics& graphics) const {
  Gdiplus::GpPen* pen = nullptr;
  graphics.SetStatus(
      Gdiplus::GdipCreatePen1(color_, width_, Gdiplus::UnitWorld, &pen));
  return pen;
}

Gdiplus::GpPen* MivoGraphicItemBase::MakeRoundEndedPen(
    Gdiplus::Graphics& graphics) const {
  Gdiplus::GpPen* pen = MakePen(graphics);
  if (pen != nullptr &&
      graphics.SetStatus(Gdiplus::GdipSetPenLineCap197819(
          pen, Gdiplus::LineCapRound, Gdiplus::LineCapRound,
          Gdiplus::DashCapFlat)) != Gdiplus::Ok) {
    Gdiplus::GdipDeletePen(pen);
    return nullptr;
  }
  return pen;
}

// Two-point items.

bool MivoGraphicDoublePointBase::IsValid() const {
  return points_.size() == 2;
}

bool MivoGraphicDoublePointBase::AddPoint(const Poco::Any& value) {
  Changed();
  const PointF* point = Poco::AnyCast<PointF>(&value);
  if (point == nullptr || !IsFinite(*point)) return false;
  if (points_.empty()) {
    points_.push_back(*point);
    return true;
  }
  // An end equal to the start is dropped, so the pair keeps its last distinct end: after (0, 0),
  // (5, 5) and (8, 8), adding (0, 0) returns false and leaves the end at (8, 8).
  if (point->Equals(points_[0])) return false;
  if (points_.size() == 1) {
    // The point that completes the pair is kept but reported unchanged.
    points_.push_back(*point);
    return false;
  }
  points_[1] = *point;
  return true;
}

void MivoGraphicDoublePointBase::SetPoints(const Poco::Any& value) {
  Changed();
  if (StartOverFromPoint(value)) return;
  const auto* vector = Poco::AnyCast<std::vector<PointF>>(&value);
  if (vector == nullptr || vector->size() < 2 || !IsFinite((*vector)[0]) ||
      !IsFinite((*vector)[1])) {
    return;
  }
  const PointF& start = (*vector)[0];
  const PointF& end = (*vector)[1];
  // Read before the points change below. Without a complete pair there is no old end to start
  // from, so the path is the single target point.
  const PointF from = points_.size() == 2 ? points_[1] : end;
  std::vector<PointF> path = BuildLinePath(from, end);
  if (points_.empty()) {
    for (const PointF& p : *vector) AddPoint(Poco::Any(p));
  } else {
    // The start is the room's as much as the end: one kept from before
    // (scaled here at a zoom, or moved since by its author) would join two
    // geometries in one shape.
    points_[0] = start;
    if (points_.size() == 1) {
      // Our own stroke reported back before its first move: the end
      // arrives as the second point.
      AddPoint(Poco::Any(end));
    }
  }
  target_end_ = end;
  // An update that repeats the target of the kept path leaves index and step alone; otherwise each
  // repeat would start the animation over.
  if (point_path_.empty() || !point_path_.back().Equals(path.back())) {
    point_step_ = AnimationStep(static_cast<double>(path.size()));
    point_path_ = std::move(path);
    point_index_ = 0;
  }
}

// The base does not know target_end_. Left unscaled, it would pull the end point back to the old
// zoom's coordinates at the next StepPointAnimation.
void MivoGraphicDoublePointBase::ScaleBy(float ratio) {
  MivoGraphicItemBase::ScaleBy(ratio);
  target_end_.X *= ratio;
  target_end_.Y *= ratio;
}

// Points (2.7, 3) and (10.2, 3) with no displacement give x = 2, width 10 - 2 + 1 = 9 and height
// 1. A single point gives a 1 x 1 rectangle, and no points give an empty one.
Gdiplus::RectF MivoGraphicDoublePointBase::GetBounds() const {
  if (points_.empty()) return Gdiplus::RectF();
  const PointF& p1 = points_[0];
  const PointF& p2 = points_.size() > 1 ? points_[1] : points_[0];
  const double ax = static_cast<double>(p1.X) + displayed_.X;
  const double bx = static_cast<double>(p2.X) + displayed_.X;
  const double ay = static_cast<double>(p1.Y) + displayed_.Y;
  const double by = static_cast<double>(p2.Y) + displayed_.Y;
  const double x = std::trunc(std::min(ax, bx));
  const double y = std::trunc(std::min(ay, by));
  return Gdiplus::RectF(static_cast<float>(x), static_cast<float>(y),
                        static_cast<float>(std::trunc(std::max(ax, bx)) - x + 1),
                        static_cast<float>(std::trunc(std::max(ay, by)) - y + 1));
}

void MivoGraphicDoublePointBase::StepPointAnimation() {
  if (state_ != MIVO_ITEM_POINTS_ANIMATING || point_path_.empty()) {
    point_step_ = 0;
    // A move counts as another state here, so the end point jumps to its target while the item
    // moves. The zero step set above keeps UpdateState from starting this path again.
    if (!point_path_.empty() && points_.size() == 2) points_[1] = target_end_;
    if (state_ == MIVO_ITEM_POINTS_ANIMATING) state_ = MIVO_ITEM_IDLE;
    return;
  }
  const int length = static_cast<int>(point_path_.size());
  point_index_ = std::min(length, point_index_ + point_step_);
  if (point_index_ <= 0) point_index_ = 1;
  if (points_.size() == 2) points_[1] = point_path_[point_index_ - 1];
  if (point_index_ == length) state_ = MIVO_ITEM_IDLE;
}

// Path items.

bool MivoGraphicMultiplePointBase::IsValid() const {
  return points_.size() >= 2;
}

bool MivoGraphicMultiplePointBase::AddPoint(const Poco::Any& value) {
  Changed();
  const PointF* point = Poco::AnyCast<PointF>(&value);
  if (point == nullptr || !IsFinite(*point)) return false;
  const size_t n = points_.size();
  if (n > 0 && point->Equals(points_[n - 1])) return false;
  if (n >= 2) {
    const PointF& prev = points_[n - 2];
    PointF& last = points_[n - 1];
    const PointF& p = *point;
    // The point must continue in the same direction: (0, 0), (0, 5), (0, 9) becomes (0, 0), (0,
    // 9), while (0, 0), (0, 5), (0, 3) keeps all three, because the stroke turns back.
    const bool vertical_run =
        prev.X == last.X && last.X == p.X &&
        ((last.Y > prev.Y && p.Y > last.Y) || (last.Y < prev.Y && p.Y < last.Y));
    const bool horizontal_run =
        prev.Y == last.Y && last.Y == p.Y &&
        ((last.X > prev.X && p.X > last.X) || (last.X < prev.X && p.X < last.X));
    if (vertical_run || horizontal_run) {
      last = p;
      return true;
    }
  }
  points_.push_back(*point);
  return true;
}

void MivoGraphicMultiplePointBase::SetPoints(const Poco::Any& value) {
  Changed();
  if (StartOverFromPoint(value)) return;
  const auto* vector = Poco::AnyCast<std::vector<PointF>>(&value);
  if (vector == nullptr) return;
  points_.clear();
  for (const PointF& p : *vector) AddPoint(Poco::Any(p));
  // The points animate in only while another participant still draws the
  // stroke (UpdateState); a finished one holds no second copy of them.
  if (finished_) {
    // The swap releases the memory as well, which clear() would not.
    std::vector<PointF>().swap(point_path_);
  } else {
    point_path_ = points_;
  }
  // point_index_ is not reset, so only the points past it count: with 58 points and an index of
  // 40, 18 remain and the step is 2.
  point_step_ = AnimationStep(
      (static_cast<double>(points_.size()) - point_index_));
}
