// Graphic items: the drawn objects of one whiteboard (pen paths, lines,
// rectangles, ellipses, texts). An item holds geometry, style and a small
// state; it draws itself into a graphics object, reports its bounds and
// tells whether a rectangle touches it. It knows nothing of windows, of the
// renderer or of the room library.
//
// Coordinates are canvas units. Points are relative to the item's position;
// moving an item changes the position, never the points. Items that another
// participant is still drawing animate towards their latest geometry and
// position, each animation ending within 18 frames.
//
// Input values (points, point vectors, texts, characters, keys) arrive in a
// Poco::Any; a value of a type an item does not take is ignored, and so are
// points and positions that are not finite (they may come from other
// participants).
//
// Threads: an item is used by one thread (the UI thread) only.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_ITEM_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_ITEM_H_

#include <Poco/Any.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "xplatform/mivowin/gdiplus.h"

// Item kinds, as the room library and the renderer number them.
enum MivoGraphicType {
  MIVO_GRAPHIC_PATH = 1,
  MIVO_GRAPHIC_TEXT = 2,
  MIVO_GRAPHIC_LINE = 4,
  MIVO_GRAPHIC_RECT = 8,
  MIVO_GRAPHIC_ELLIPSE = 16,
  MIVO_GRAPHIC_LASER = 128,
};

// Item states.
enum MivoGraphicState {
  MIVO_ITEM_IDLE = 0,
  MIVO_ITEM_NEW = 1,              // drawn or typed by the local user
  MIVO_ITEM_EDITING = 2,          // a remote text the local user edits
  MIVO_ITEM_POINTS_ANIMATING = 3,  // a remote item still being drawn
  MIVO_ITEM_MOVING = 4,           // a remote move
  MIVO_ITEM_SELECTED = 5,
};

class MivoGraphicItemBase {
 public:
  // Animation paths hold at most this many points.
  static constexpr size_t kMaxPathPoints = 4096;

  // Type 1 makes a pen, 2 a text, 4 a line, 8 a rectangle, 16 an ellipse,
  // any other value (128 included) a pen of type 1; then width and colour
  // are set.
  static std::shared_ptr<MivoGraphicItemBase> CreateItem(int type,
                                                         float width,
                                                         uint32_t color);
  // The type (GetType) of the item CreateItem makes for `type`.
  static int TypeMadeFor(int type);

  virtual ~MivoGraphicItemBase();
  MivoGraphicItemBase& operator=(const MivoGraphicItemBase&) = delete;

  // A copy that draws what this item draws now, for another thread to
  // draw while this one goes on with the item; null for texts, which lay
  // themselves out with the font machinery every text shares.
  virtual std::unique_ptr<MivoGraphicItemBase> CopyForDrawing() const {
    return nullptr;
  }
  // About the memory such a copy holds: the item and its point lists.
  size_t CopyBytes() const {
    return sizeof(*this) + (points_.size() + point_path_.size() +
                            position_path_.size()) *
                               sizeof(Gdiplus::PointF);
  }

  // Enough data to be drawn, kept and selected.
  virtual bool IsValid() const = 0;
  // Feeds one input value; true when the shape changed.
  virtual bool AddPoint(const Poco::Any& value) = 0;
  // Replaces the geometry with data from the room library.
  virtual void SetPoints(const Poco::Any& value) = 0;
  // Paints at canvas coordinates plus (dx, dy). The base draws the
  // selection frame of a selected item.
  virtual void Draw(Gdiplus::Graphics& graphics, int dx, int dy);
  // Bounding rectangle in canvas units, position included.
  virtual Gdiplus::RectF GetBounds() const = 0;
  // What the drawn line may cover before its width is added: the bounds,
  // or more where the drawing swings past the points (a curve).
  virtual Gdiplus::RectF GetDrawnBounds() const { return GetBounds(); }
  // Whether drawing the item gives the same pixels in a row of a target
  // whatever rows the target holds around it: a raster of some of its rows
  // then equals those rows of the whole raster.
  virtual bool PaintsRowsAlikeOnAnyTarget() const { return true; }
  // Multiplies every canvas coordinate (points, position, animation
  // paths) and the width by `ratio`, as a zoom of the canvas does: the
  // item then equals one given its geometry at the new zoom.
  virtual void ScaleBy(float ratio);
  // Whether the area (canvas units) touches the item.
  virtual bool HitTest(const Gdiplus::RectF& area) const = 0;

  uint64_t GetId() const { return id_; }
  void SetId(uint64_t id) { id_ = id; }
  int GetType() const { return type_; }
  int GetState() const { return state_; }
  void SetState(int state) {
    state_ = state;
    Changed();
  }
  // Unsigned; items never given one sort after every other.
  uint64_t GetZOrder() const { return zorder_; }
  void SetZOrder(uint64_t zorder) { zorder_ = zorder; }
  float GetWidth() const { return width_; }
  void SetWidth(float width) {
    width_ = width;
    Changed();
  }
  uint32_t GetColor() const { return color_; }
  void SetColor(uint32_t color) {
    color_ = color;
    Changed();
  }
  void SetFinished(bool finished) { finished_ = finished; }
  // Seconds since 1970 UTC after which an unfinished item counts as done.
  void SetTimeout(uint64_t timeout) { timeout_ = timeout; }
  const std::vector<Gdiplus::PointF>& GetPoints() const { return points_; }
  Gdiplus::PointF GetPosition() const { return position_; }
  // The position drawn at the last frame.
  Gdiplus::PointF GetDisplayedPosition() const { return displayed_; }
  // Raised by every change of geometry, style, position or state made
  // through the item's interface; a drawing of the item made at one count
  // is still right while the count stays (animation steps of states 3 and
  // 4 excepted, which change the drawing at every frame).
  uint64_t GetChangeCount() const { return change_count_; }

  // Adds offsets to the position at once.
  void Move(int dx, int dy);
  // Moves to `target`, animating from the displayed position when the
  // state says so (UpdateState).
  void MoveTo(const Gdiplus::PointF& target);
  // After a remote update: finished items and items that cannot be drawn
  // become idle; otherwise a pending move animates (state 4), else pending
  // points (state 3), else idle.
  void UpdateState();
  // The finished flag is set or the time-out has passed.
  bool IsFinished() const;
  // One frame of the move animation (first step of every Draw).
  void StepPositionAnimation();
  // A filled circle of the item's width at p: how a stroke of one point
  // shows.
  void DrawDot(Gdiplus::Graphics& graphics, const Gdiplus::PointF& p);
  // Integer steps from p to q along the longer axis, p first and q last;
  // longer paths are sampled evenly down to kMaxPathPoints.
  static std::vector<Gdiplus::PointF> BuildLinePath(const Gdiplus::PointF& p,
                                                    const Gdiplus::PointF& q);

 protected:
  explicit MivoGraphicItemBase(int type);
  // Every member is a value: a copy shares nothing with the item.
  MivoGraphicItemBase(const MivoGraphicItemBase&) = default;

  // Frames of `length` path points advance this many points each.
  static int AnimationStep(double length);
  static bool IsFinite(const Gdiplus::PointF& p);
  // SetPoints of a single point: the geometry starts over from it (a point
  // that is not finite is ignored). False when `value` holds no point.
  bool StartOverFromPoint(const Poco::Any& value);
  void Changed() { ++change_count_; }
  // A pen of the item's colour and width, and the status kept.
  Gdiplus::GpPen* MakePen(Gdiplus::Graphics& graphics) const;
  // The same pen with round ends: a disc of the width at each end of the
  // stroke, covered once with it, so a translucent stroke has no darker
  // spots at its ends and paints alike directly and through a raster.
  Gdiplus::GpPen* MakeRoundEndedPen(Gdiplus::Graphics& graphics) const;

  uint64_t id_ = 0;
  int type_;
  std::vector<Gdiplus::PointF> points_;
  Gdiplus::PointF position_;
  float width_ = 0;
  uint32_t color_ = 0xff000000;
  int state_ = MIVO_ITEM_NEW;
  uint64_t zorder_ = UINT64_MAX;
  bool finished_ = true;
  uint64_t timeout_ = 0;
  std::vector<Gdiplus::PointF> point_path_;
  int point_index_ = 0;
  int point_step_ = 0;
  std::vector<Gdiplus::PointF> position_path_;
  Gdiplus::PointF displayed_;
  int position_index_ = 0;
  int position_step_ = 0;
  uint64_t change_count_ = 0;
};

// Items anchored at one origin point (texts).
class MivoGraphicSinglePointBase : public MivoGraphicItemBase {
 protected:
  using MivoGraphicItemBase::MivoGraphicItemBase;
};

// Items spanned by a start and an end point: lines, rectangles, ellipses.
// A remote update animates the end point towards its target.
class MivoGraphicDoublePointBase : public MivoGraphicItemBase {
 public:
  // Exactly two points.
  bool IsValid() const override;
  // The first point, then the second (reported as unchanged), then
  // replacements of the second; points equal to the first are dropped.
  bool AddPoint(const Poco::Any& value) override;
  // A point starts over from it; a vector of start and end sets the start
  // and animates the end point towards the vector's end. Vectors of fewer
  // than two points are ignored.
  void SetPoints(const Poco::Any& value) override;
  // Line, rectangle and ellipse share one bounding rule: whole units, a
  // one-unit-wide shape is 1 wide.
  Gdiplus::RectF GetBounds() const override;
  void ScaleBy(float ratio) override;

  // One frame of the end-point animation (second step of Draw).
  void StepPointAnimation();

 protected:
  using MivoGraphicItemBase::MivoGraphicItemBase;

  Gdiplus::PointF target_end_;
};

// Items made of a path of points (pens). Straight horizontal and vertical
// runs keep only their two ends, and no two neighbours are equal.
class MivoGraphicMultiplePointBase : public MivoGraphicItemBase {
 public:
  // At least two points.
  bool IsValid() const override;
  // Appends the point, or moves the end of a straight run that it extends;
  // false for a repeat of the last point.
  bool AddPoint(const Poco::Any& value) override;
  // A point starts over from it; a vector replaces the path (through
  // AddPoint) and, unless the item is finished (SetFinished first), the
  // points not shown yet animate in.
  void SetPoints(const Poco::Any& value) override;

 protected:
  using MivoGraphicItemBase::MivoGraphicItemBase;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_ITEM_H_
