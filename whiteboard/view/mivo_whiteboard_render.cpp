#include "whiteboard/view/mivo_whiteboard_render.h"

#include <algorithm>
#include <cmath>

#include "whiteboard/view/mivo_graphic_text.h"
#include "whiteboard/view/mivo_rectf.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;

// Widths of remote and local items are given for a 1280-pixel-wide view.
constexpr double kReferenceWidth = 1280;

bool IsFinite(const RectF& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) &&
         std::isfinite(r.Height);
}

RectF Scaled(const RectF& r, float s) {
  return RectF(r.X * s, r.Y * s, r.Width * s, r.Height * s);
}

bool SameWholeSizes(const RectF& a, const RectF& b) {
  return SaturatedTrunc(a.Width) == SaturatedTrunc(b.Width) &&
         SaturatedTrunc(a.Height) == SaturatedTrunc(b.Height);
}

// Whether an item with these bounds and stroke width may paint into the
// surface [0, width) x [0, height) at offset (dx, dy). Strokes reach half
// their width past the bounds (glyphs less than the font size) and a
// cardinal curve may swing past its points by up to a sixth of their
// spread, so the margin covers all of that; false only for what surely
// paints nothing there.
bool MayReachSurface(const RectF& b, float stroke, int dx, int dy, int width,
                     int height) {
  const double pad = std::max(0.0f, stroke) + 4.0;
  const double x = std::min<double>(b.X, b.X + b.Width) + dx;
  const double y = std::min<double>(b.Y, b.Y + b.Height) + dy;
  const double w = std::fabs(static_cast<double>(b.Width));
  const double h = std::fabs(static_cast<double>(b.Height));
  const double pad_x = pad + w / 6, pad_y = pad + h / 6;
  if (!std::isfinite(x + w + pad_x) || !std::isfinite(y + h + pad_y)) {
    return true;
  }
  return x - pad_x < width && x + w + pad_x > 0 && y - pad_y < height &&
         y + h + pad_y > 0;
}

}  // namespace

MivoWhiteboardRender::MivoWhiteboardRender(uint64_t whiteboard_id)
    : laser_(MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_LASER, 0, 0)),
      whiteboard_id_(whiteboard_id) {}

MivoWhiteboardRender::~MivoWhiteboardRender() = default;

void MivoWhiteboardRender::SetLayout(const RectF& viewport,
                                     const RectF& content,
                                     bool already_scaled) {
  RectF new_viewport = already_scaled ? viewport : Scaled(viewport, scale_);
  RectF new_content = already_scaled ? content : Scaled(content, scale_);
  if (!IsFinite(new_viewport) || !IsFinite(new_content)) return;
  if ((!SameWholeSizes(new_viewport, viewport_) ||
       !SameWholeSizes(new_content, content_)) &&
      viewport_.Width > 0) {
    pan_.X = pan_.X * new_viewport.Width / viewport_.Width;
    // With no old height there is nothing to rescale by.
    if (viewport_.Height > 0) {
      pan_.Y = pan_.Y * new_viewport.Height / viewport_.Height;
    }
    SignalViewOffset(SaturatedTrunc(pan_.X), SaturatedTrunc(pan_.Y));
  }
  viewport_ = new_viewport;
  content_ = new_content;
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  manager.SetSize(whiteboard_id_, content_.Width, content_.Height);
  manager.SetViewportSize(whiteboard_id_, viewport_.Width, viewport_.Height);
}

void MivoWhiteboardRender::SetScale(float scale) {
  if (scale == scale_ || !std::isfinite(scale) || scale <= 0) return;
  viewport_ = Scaled(viewport_, 1 / scale_);
  content_ = Scaled(content_, 1 / scale_);
  scale_ = scale;
  pan_ = PointF();
  SignalViewOffset(0, 0);
  Clear();
  viewport_ = Scaled(viewport_, scale_);
  content_ = Scaled(content_, scale_);
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  manager.SetSize(whiteboard_id_, content_.Width, content_.Height);
  manager.SetViewportSize(whiteboard_id_, viewport_.Width, viewport_.Height);
  LoadCurrentGraphics();
}

void MivoWhiteboardRender::SetScrollPercent(float h, float v) {
  if (!std::isfinite(h) || !std::isfinite(v)) return;
  if (h == h_percent_ && v == v_percent_) return;
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  if (current_) {
    manager.CanvasEndDraw(whiteboard_id_);
    FinishCurrentItem();
  }
  h_percent_ = h;
  v_percent_ = v;
  if (moving_selection_) manager.CanvasEndUpdate(whiteboard_id_);
  moving_selection_ = 0;
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::LoadCurrentGraphics() {
  MivoGetWhiteboardManager().LoadCurrentGraphics(whiteboard_id_, h_percent_,
                                                 v_percent_);
  SignalRedraw(whiteboard_id_);
}

float MivoWhiteboardRender::ItemWidth(double size) const {
  return static_cast<float>(
      std::max(1.0, static_cast<double>(viewport_.Width) / kReferenceWidth *
                        size));
}

void MivoWhiteboardRender::UpdateItem(const GraphicParam& param) {
  // A position that is not finite would corrupt bounds and paint offsets.
  if (!std::isfinite(param.pos.X) || !std::isfinite(param.pos.Y)) return;
  ItemPtr item = FindItem(param.graphic_id);
  if (item && item == current_) {
    // The item typed, edited or drawn here is ahead of the room: the echo
    // of its own updates would put back an older text and reset the caret.
    // Only its place in the z-order is the room's.
    current_->SetZOrder(param.zorder);
    return;
  }
  const float width = ItemWidth(param.size);
  const bool listed = item && item != current_ && item != laser_;
  if (!item) {
    item = MivoGraphicItemBase::CreateItem(param.type, width, param.color);
    items_.push_back(item);
  }
  const uint64_t old_zorder = item->GetZOrder();
  item->SetId(param.graphic_id);
  item->SetZOrder(param.zorder);
  item->SetWidth(width);
  item->SetColor(param.color);
  item->SetFinished(param.operate_finished);
  item->SetTimeout(param.operate_timeout);
  item->SetPoints(Poco::Any(param.points));
  item->SetPoints(Poco::Any(param.text));
  item->MoveTo(param.pos);
  if (auto* text = dynamic_cast<MivoGraphicText*>(item.get())) {
    text->SetBold(param.bold);
    text->SetItalic(param.italic);
  }
  item->UpdateState();
  if (!param.operate_finished) RemoveFromSelection(param.graphic_id);
  if (item != current_ && item != laser_ &&
      (!listed || old_zorder != param.zorder)) {
    Reposition(std::find(items_.begin(), items_.end(), item));
  }
  SignalRedraw(whiteboard_id_);
}

// The rest of the list is in order; only the changed item moves, to the
// place a stable sort would give it, in one pass.
void MivoWhiteboardRender::Reposition(ItemList::iterator it) {
  if (it == items_.end()) return;
  const uint64_t z = (*it)->GetZOrder();
  bool passed = false;
  auto target = items_.end();
  for (auto e = items_.begin(); e != items_.end(); ++e) {
    if (e == it) {
      passed = true;
      continue;
    }
    const uint64_t ez = (*e)->GetZOrder();
    if (ez > z || (ez == z && passed)) {
      target = e;
      break;
    }
  }
  items_.splice(target, items_, it);
}

void MivoWhiteboardRender::RemoveItem(uint64_t graphic_id) {
  if (laser_->GetId() == graphic_id) laser_->SetId(0);
  // Nothing may stay selected, moved or edited once the room has no item.
  RemoveFromSelection(graphic_id);
  if (current_ && current_->GetId() == graphic_id) DropCurrentItem();
  items_.remove_if(
      [graphic_id](const ItemPtr& item) { return item->GetId() == graphic_id; });
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::Clear() {
  selection_.clear();
  current_.reset();
  items_.clear();
  laser_->SetId(0);
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::EndDraw() {
  if (current_ && current_->GetType() == MIVO_GRAPHIC_TEXT) {
    // A text ends as a finished text or edit, and stays.
    FinishCurrentItem();
  } else if (current_) {
    MivoGetWhiteboardManager().CanvasEndDraw(whiteboard_id_);
    current_.reset();
  }
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::FinishCurrentItem() {
  if (!current_) return;
  if (auto* text = dynamic_cast<MivoGraphicText*>(current_.get())) {
    MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
    if (text->GetState() == MIVO_ITEM_NEW) {
      manager.CanvasDrawText(whiteboard_id_, text->GetTextUtf8());
      manager.CanvasEndDraw(whiteboard_id_);
    } else if (text->GetState() == MIVO_ITEM_EDITING) {
      manager.CanvasEditText(whiteboard_id_, text->GetId(),
                             text->GetTextUtf8());
      manager.CanvasEndUpdate(whiteboard_id_);
    }
    text->SetState(MIVO_ITEM_IDLE);
    mw::DestroyCaret();
  }
  if (current_->IsValid()) {
    items_.push_back(current_);
    Reposition(std::prev(items_.end()));
  }
  current_.reset();
}

void MivoWhiteboardRender::DropCurrentItem() {
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  if (current_->GetState() == MIVO_ITEM_EDITING) {
    manager.CanvasEndUpdate(whiteboard_id_);
  } else {
    manager.CanvasEndDraw(whiteboard_id_);
  }
  if (current_->GetType() == MIVO_GRAPHIC_TEXT) mw::DestroyCaret();
  current_.reset();
}

MivoWhiteboardRender::ItemPtr MivoWhiteboardRender::FindItem(
    uint64_t graphic_id) const {
  if (current_ && current_->GetId() == graphic_id) return current_;
  if (laser_->GetId() == graphic_id) return laser_;
  for (const ItemPtr& item : items_) {
    if (item->GetId() == graphic_id) return item;
  }
  return nullptr;
}

void MivoWhiteboardRender::ClearSelection() {
  for (const ItemPtr& item : selection_) item->SetState(MIVO_ITEM_IDLE);
  selection_.clear();
}

void MivoWhiteboardRender::RemoveFromSelection(uint64_t graphic_id) {
  auto it = std::find_if(
      selection_.begin(), selection_.end(),
      [graphic_id](const ItemPtr& item) { return item->GetId() == graphic_id; });
  if (it != selection_.end()) selection_.erase(it);
}

RectF MivoWhiteboardRender::GetSelectionBounds() const {
  if (selection_.empty()) return RectF();
  int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN,
      bottom = INT32_MIN;
  for (const ItemPtr& item : selection_) {
    const RectF b = item->GetBounds();
    left = std::min(left, SaturatedTrunc(std::min(b.X, b.X + b.Width)));
    top = std::min(top, SaturatedTrunc(std::min(b.Y, b.Y + b.Height)));
    right = std::max(right, SaturatedTrunc(std::max(b.X, b.X + b.Width)));
    bottom = std::max(bottom, SaturatedTrunc(std::max(b.Y, b.Y + b.Height)));
  }
  // In 64 bits: saturated edges must not overflow.
  const int64_t r = static_cast<int64_t>(right) + 1;
  const int64_t b = static_cast<int64_t>(bottom) + 1;
  return RectF(static_cast<float>(left), static_cast<float>(top),
               static_cast<float>(r - left), static_cast<float>(b - top));
}

PointF MivoWhiteboardRender::PaintOffset() const {
  const double w = viewport_.Width, h = viewport_.Height, s = scale_;
  const double dx =
      -((w - w / s) * 0.5 - pan_.X + static_cast<double>(h_percent_) *
                                         content_.Width);
  const double dy =
      -((h - h / s) * 0.5 - pan_.Y + static_cast<double>(v_percent_) *
                                         content_.Height);
  return PointF(static_cast<float>(dx), static_cast<float>(dy));
}

PointF MivoWhiteboardRender::ViewToCanvas(const PointF& view) const {
  const PointF offset = PaintOffset();
  return PointF(view.X - offset.X, view.Y - offset.Y);
}

void MivoWhiteboardRender::OnPaint(Gdiplus::Graphics& graphics, mw::HDC dc) {
  const PointF offset = PaintOffset();
  const int dx = SaturatedTrunc(offset.X);
  const int dy = SaturatedTrunc(offset.Y);
  ++frame_;
  const int surface_width = SaturatedTrunc(viewport_.Width);
  const int surface_height = SaturatedTrunc(viewport_.Height);
  auto paint = [&](const ItemPtr& item) {
    if (!item->IsValid()) return;
    const int state = item->GetState();
    if (state == MIVO_ITEM_IDLE && dc != nullptr && rasters_enabled_ &&
        PaintFromRaster(item, dc, dx, dy)) {
      return;
    }
    if (IsSurelyOutside(*item, dx, dy, surface_width, surface_height)) {
      return;
    }
    item->Draw(graphics, dx, dy);
  };
  // The settled items below the lowest one that is not settled.
  auto settled_end = items_.begin();
  MivoComposedLayer::Key key;
  while (settled_end != items_.end() &&
         (*settled_end)->GetState() == MIVO_ITEM_IDLE) {
    key.emplace_back(settled_end->get(), (*settled_end)->GetChangeCount());
    ++settled_end;
  }
  auto rest = items_.begin();
  if (dc != nullptr && rasters_enabled_ && key.size() >= kMinLayerItems) {
    if (layer_.Restore(dc, SaturatedTrunc(viewport_.Width),
                       SaturatedTrunc(viewport_.Height), key, dx, dy)) {
      // Their rasters stay for the frame that will need them again.
      for (auto it = items_.begin(); it != settled_end; ++it) {
        auto found = rasters_.find(it->get());
        if (found != rasters_.end()) found->second.frame = frame_;
      }
    } else {
      for (auto it = items_.begin(); it != settled_end; ++it) paint(*it);
      layer_.Keep(dc, std::move(key), dx, dy);
    }
    rest = settled_end;
  } else {
    layer_.Forget();
  }
  for (auto it = rest; it != items_.end(); ++it) paint(*it);
  // Rasters of items that left the list or stopped being settled go.
  for (auto it = rasters_.begin(); it != rasters_.end();) {
    if (it->second.frame != frame_) {
      raster_bytes_ -= it->second.raster->bytes();
      it = rasters_.erase(it);
    } else {
      ++it;
    }
  }
  if (current_ &&
      (current_->IsValid() || current_->GetType() == MIVO_GRAPHIC_TEXT)) {
    current_->Draw(graphics, dx, dy);
  }
  laser_->Draw(graphics, dx, dy);
  if (selection_.empty()) return;
  Gdiplus::GpPen* pen = nullptr;
  if (graphics.SetStatus(Gdiplus::GdipCreatePen1(
          kSelectionColor, 2, Gdiplus::UnitWorld, &pen)) != Gdiplus::Ok) {
    return;
  }
  const RectF bounds = GetSelectionBounds();
  graphics.SetStatus(Gdiplus::GdipDrawRectangle(
      graphics.GetNativeGraphics(), pen, bounds.X + static_cast<float>(dx),
      bounds.Y + static_cast<float>(dy), bounds.Width, bounds.Height));
  Gdiplus::GdipDeletePen(pen);
}

// Items drawn directly are skipped outside the surface, unless drawing
// moves them on: animations step and texts measure their bounds there.
bool MivoWhiteboardRender::IsSurelyOutside(MivoGraphicItemBase& item, int dx,
                                           int dy, int width, int height) {
  const int state = item.GetState();
  if ((state != MIVO_ITEM_IDLE && state != MIVO_ITEM_SELECTED) ||
      item.GetType() == MIVO_GRAPHIC_TEXT || width <= 0 || height <= 0) {
    return false;
  }
  // Bounds as the draw would see them: a settled item takes its latest
  // position and end point at its next draw, which these steps do first.
  item.StepPositionAnimation();
  if (auto* two = dynamic_cast<MivoGraphicDoublePointBase*>(&item)) {
    two->StepPointAnimation();
  }
  return !MayReachSurface(item.GetBounds(), item.GetWidth(), dx, dy, width,
                          height);
}

bool MivoWhiteboardRender::PaintFromRaster(const ItemPtr& item, mw::HDC dc,
                                           int dx, int dy) {
  auto found = rasters_.find(item.get());
  if (found != rasters_.end() &&
      (found->second.item.lock() != item ||
       found->second.raster->change_count() != item->GetChangeCount())) {
    raster_bytes_ -= found->second.raster->bytes();
    rasters_.erase(found);
    found = rasters_.end();
  }
  if (found == rasters_.end()) {
    // No raster, and no share of the budget, for what is not seen.
    if (IsSurelyOutside(*item, dx, dy, SaturatedTrunc(viewport_.Width),
                        SaturatedTrunc(viewport_.Height))) {
      return true;
    }
    std::unique_ptr<MivoItemRaster> raster =
        MivoItemRaster::Render(*item, kRasterBudget - raster_bytes_);
    if (!raster) return false;
    raster_bytes_ += raster->bytes();
    peak_raster_bytes_ = std::max(peak_raster_bytes_, raster_bytes_);
    found = rasters_.emplace(item.get(), RasterEntry{item, std::move(raster)})
                .first;
  }
  found->second.frame = frame_;
  found->second.raster->Paint(dc, dx, dy, SaturatedTrunc(viewport_.Width),
                              SaturatedTrunc(viewport_.Height));
  return true;
}

void MivoWhiteboardRender::OnTimer() {
  for (const ItemPtr& item : items_) {
    const int state = item->GetState();
    if (state == MIVO_ITEM_POINTS_ANIMATING || state == MIVO_ITEM_MOVING) {
      SignalAnimationFrame(whiteboard_id_);
      return;
    }
  }
}
