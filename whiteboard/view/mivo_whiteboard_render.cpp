#include "whiteboard/view/mivo_whiteboard_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "whiteboard/view/mivo_graphic_text.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_worker_pool.h"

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
  const float ratio = scale / scale_;
  if (!std::isfinite(ratio) || ratio <= 0) return;
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  // A stroke or text under way ends here, as at a scroll: its points are
  // in the old scale.
  if (current_) {
    manager.CanvasEndDraw(whiteboard_id_);
    FinishCurrentItem();
  }
  if (moving_selection_) manager.CanvasEndUpdate(whiteboard_id_);
  moving_selection_ = 0;
  viewport_ = Scaled(viewport_, 1 / scale_);
  content_ = Scaled(content_, 1 / scale_);
  scale_ = scale;
  pan_ = PointF();
  SignalViewOffset(0, 0);
  viewport_ = Scaled(viewport_, scale_);
  content_ = Scaled(content_, scale_);
  // The held items take the new scale here rather than waiting for the
  // room to deliver them again. An item unchanged since its last update
  // stays so: the room's answer in the new sizes is then that same update.
  SyncIndex();
  for (const ItemPtr& item : items_) {
    auto node = nodes_.find(item.get());
    const bool clean = node != nodes_.end() &&
                       node->second.change_count == item->GetChangeCount();
    item->ScaleBy(ratio);
    if (clean) {
      // Its width as the update gives it at the new viewport (a thin
      // stroke stays at least 1 wide rather than scaling from 1).
      item->SetWidth(ItemWidth(node->second.size));
      node->second.change_count = item->GetChangeCount();
    }
  }
  laser_->ScaleBy(ratio);
  press_point_ = PointF(press_point_.X * ratio, press_point_.Y * ratio);
  text_origin_ = PointF(text_origin_.X * ratio, text_origin_.Y * ratio);
  // The tiles of the old scale stay as the preview; the rasters, the grid
  // and what the frames knew of the items are of the old scale and go,
  // the rasters out of the way of the frames (Retire).
  RevokeOrders();
  std::vector<std::unique_ptr<MivoItemRaster>> old_rasters;
  old_rasters.reserve(drawn_.size());
  for (auto& entry : drawn_) {
    Drawn& drawn = entry.second;
    if (drawn.raster) old_rasters.push_back(std::move(drawn.raster));
    // Known afresh at the next frame, in place (no allocation there).
    drawn = Drawn{};
  }
  Retire(std::move(old_rasters));
  ForgetFiling();
  tiles_.Rescale(ratio);
  rescaled_ = true;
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
  // The frame is asked for first: the room's answer may begin to arrive
  // before the request returns, and the frame (a zoom's preview) must not
  // queue behind it.
  SignalRedraw(whiteboard_id_);
  MivoGetWhiteboardManager().LoadCurrentGraphics(whiteboard_id_, h_percent_,
                                                 v_percent_);
}

float MivoWhiteboardRender::ItemWidth(double size) const {
  return ItemWidthAt(viewport_.Width, size);
}

float MivoWhiteboardRender::ItemWidthAt(double view_width, double size) {
  return static_cast<float>(
      std::max(1.0, static_cast<double>(static_cast<float>(view_width)) /
                        kReferenceWidth * size));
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
  const bool fresh = !item;
  const uint64_t digest = UpdateDigest(param, width);
  ListNode* node = nullptr;
  if (listed) {
    auto found = nodes_.find(item.get());
    if (found != nodes_.end()) node = &found->second;
  }
  // A load delivers every item again: a settled item that gets the very
  // update it was last given, and has not changed since, stays as it is
  // (applying it again would give the same item and the same pixels).
  // After a zoom the very update is the one in the new sizes.
  if (node != nullptr && param.operate_finished &&
      node->change_count == item->GetChangeCount() &&
      item->GetState() == MIVO_ITEM_IDLE &&
      (node->digest_scale == scale_ ? node->update_digest == digest
                                    : IsRescaledEcho(param, *node, *item))) {
    node->update_digest = digest;
    node->digest_scale = scale_;
    node->digest_view_width = viewport_.Width;
    SignalRedraw(whiteboard_id_);
    return;
  }
  if (fresh) item = MivoGraphicItemBase::CreateItem(param.type, width, param.color);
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
  if (fresh) {
    // Appended, then moved where a stable sort puts it: after every item
    // of the same or a lower z-order.
    List(item);
    node = &nodes_.at(item.get());
  } else if (listed && old_zorder != param.zorder) {
    Restack(item.get(), old_zorder);
  } else if (listed) {
    touched_.push_back(item.get());
  }
  if (node != nullptr) {
    node->update_digest = digest;
    node->change_count = item->GetChangeCount();
    node->size = param.size;
    node->digest_scale = scale_;
    node->digest_view_width = viewport_.Width;
  }
  SignalRedraw(whiteboard_id_);
}

namespace {

// Digest of everything an update sets on an item of width `width`, its
// position and points seen through `map`. A word at a time: a load or a
// zoom's answer takes it for every item.
template <typename MapPoint>
uint64_t DigestOf(const GraphicParam& param, float width, MapPoint map) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  };
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return uint64_t{b};
  };
  auto mix_point = [&](const PointF& p) {
    const PointF q = map(p);
    mix(bits(q.X) << 32 | bits(q.Y));
  };
  const uint64_t flags = (param.bold ? 1 : 0) | (param.italic ? 2 : 0) |
                         (param.operate_finished ? 4 : 0);
  mix(static_cast<uint32_t>(param.type) | flags << 32);
  mix(param.zorder);
  mix(bits(width) << 32 | param.color);
  mix(param.operate_timeout);
  mix_point(param.pos);
  mix(param.points.size());
  for (const PointF& p : param.points) mix_point(p);
  mix(param.text.size());
  size_t i = 0;
  for (; i + 8 <= param.text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, param.text.data() + i, sizeof word);
    mix(word);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, param.text.data() + i, param.text.size() - i);
  mix(tail);
  return h;
}

}  // namespace

bool MivoWhiteboardRender::IsRescaledEcho(
    const GraphicParam& param, const ListNode& node,
    const MivoGraphicItemBase& item) const {
  if (!item.GetPosition().Equals(param.pos) ||
      item.GetWidth() != ItemWidth(param.size)) {
    return false;
  }
  // The ratio the item was scaled by, and back.
  const float forward = scale_ / node.digest_scale;
  const float back = node.digest_scale / scale_;
  bool exact = true;
  auto map_back = [forward, back, &exact](const PointF& p) {
    const PointF q(p.X * back, p.Y * back);
    exact = exact && q.X * forward == p.X && q.Y * forward == p.Y;
    return q;
  };
  const uint64_t earlier = DigestOf(
      param, ItemWidthAt(node.digest_view_width, param.size), map_back);
  return exact && earlier == node.update_digest;
}

uint64_t MivoWhiteboardRender::UpdateDigest(const GraphicParam& param,
                                            float width) {
  return DigestOf(param, width, [](const PointF& p) { return p; });
}

// Bookkeeping of the list.

void MivoWhiteboardRender::SyncIndex() {
  if (nodes_.size() != items_.size()) Reindex();
}

void MivoWhiteboardRender::Reindex() {
  scan_all_ = true;
  nodes_.clear();
  by_id_.clear();
  zruns_.clear();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    const MivoGraphicItemBase* item = it->get();
    const uint64_t z = item->GetZOrder();
    nodes_[item] = ListNode{it, z, item->GetId()};
    by_id_.emplace(item->GetId(), item);
    zruns_.try_emplace(z, ZRun{it, 0}).first->second.count++;
  }
}

void MivoWhiteboardRender::AddToRun(ItemList::iterator it, uint64_t zorder,
                                    bool after_equals) {
  auto run = zruns_.try_emplace(zorder, ZRun{it, 0}).first;
  if (!after_equals) run->second.first = it;
  ++run->second.count;
}

void MivoWhiteboardRender::RemoveFromRun(ItemList::iterator it,
                                         uint64_t zorder) {
  auto run = zruns_.find(zorder);
  if (run == zruns_.end()) return;
  if (--run->second.count == 0) {
    zruns_.erase(run);
  } else if (run->second.first == it) {
    run->second.first = std::next(it);
  }
}

void MivoWhiteboardRender::List(const ItemPtr& item) {
  SyncIndex();
  const uint64_t z = item->GetZOrder();
  auto next = zruns_.upper_bound(z);
  auto it = items_.insert(next == zruns_.end() ? items_.end() : next->second.first,
                          item);
  AddToRun(it, z, true);
  nodes_[item.get()] = ListNode{it, z, item->GetId()};
  by_id_.emplace(item->GetId(), item.get());
  // At the end it is above everything the frames know; elsewhere every
  // place after it moves.
  if (std::next(it) == items_.end()) {
    touched_.push_back(item.get());
  } else {
    scan_all_ = true;
  }
}

void MivoWhiteboardRender::Unlist(const MivoGraphicItemBase* item) {
  SyncIndex();
  auto node = nodes_.find(item);
  if (node == nodes_.end()) return;
  const ListNode n = node->second;
  nodes_.erase(node);
  RemoveFromRun(n.it, n.zorder);
  auto ids = by_id_.equal_range(n.id);
  for (auto e = ids.first; e != ids.second; ++e) {
    if (e->second == item) {
      by_id_.erase(e);
      break;
    }
  }
  auto drawn = drawn_.find(item);
  if (drawn != drawn_.end()) {
    Forget(&drawn->second, item);
    drawn_.erase(drawn);
  }
  items_.erase(n.it);
}

// The rest of the list is in order: a higher z-order puts the item before
// the items of its new z-order (all of them were after it), a lower one
// after them (all were before it), as a stable sort would.
void MivoWhiteboardRender::Restack(const MivoGraphicItemBase* item,
                                   uint64_t old_zorder) {
  SyncIndex();
  auto node = nodes_.find(item);
  if (node == nodes_.end()) return;
  ListNode& n = node->second;
  RemoveFromRun(n.it, n.zorder);
  const uint64_t z = item->GetZOrder();
  const bool after_equals = z < old_zorder;
  auto target = after_equals ? zruns_.upper_bound(z) : zruns_.lower_bound(z);
  items_.splice(target == zruns_.end() ? items_.end() : target->second.first,
                items_, n.it);
  AddToRun(n.it, z, after_equals);
  n.zorder = z;
  scan_all_ = true;
  // Only this item moved among the others: its place in the tiles changes.
  auto drawn = drawn_.find(item);
  if (drawn != drawn_.end()) drawn->second.change_count = UINT64_MAX;
}

void MivoWhiteboardRender::RemoveItem(uint64_t graphic_id) {
  if (laser_->GetId() == graphic_id) laser_->SetId(0);
  // Nothing may stay selected, moved or edited once the room has no item.
  RemoveFromSelection(graphic_id);
  if (current_ && current_->GetId() == graphic_id) DropCurrentItem();
  UnlistId(graphic_id);
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::SetItemZOrder(uint64_t graphic_id,
                                         uint64_t zorder) {
  if (current_ && current_->GetId() == graphic_id) current_->SetZOrder(zorder);
  SyncIndex();
  std::vector<const MivoGraphicItemBase*> listed;
  auto ids = by_id_.equal_range(graphic_id);
  for (auto e = ids.first; e != ids.second; ++e) listed.push_back(e->second);
  for (const MivoGraphicItemBase* item : listed) {
    auto node = nodes_.find(item);
    const uint64_t old_zorder = item->GetZOrder();
    if (node == nodes_.end() || old_zorder == zorder) continue;
    (*node->second.it)->SetZOrder(zorder);
    Restack(item, old_zorder);
  }
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::UnlistId(uint64_t graphic_id) {
  SyncIndex();
  std::vector<const MivoGraphicItemBase*> listed;
  auto ids = by_id_.equal_range(graphic_id);
  for (auto e = ids.first; e != ids.second; ++e) listed.push_back(e->second);
  for (const MivoGraphicItemBase* item : listed) Unlist(item);
}

void MivoWhiteboardRender::Clear() {
  selection_.clear();
  // A stroke or text under way goes with the rest, and ends in the room
  // too, where it would otherwise stay open.
  if (current_) DropCurrentItem();
  items_.clear();
  nodes_.clear();
  by_id_.clear();
  zruns_.clear();
  ForgetDrawing();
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
  // A move of the selection ends as its release would end it, or the
  // room's update of the board stays open.
  if (moving_selection_) {
    MivoGetWhiteboardManager().CanvasEndUpdate(whiteboard_id_);
    moving_selection_ = 0;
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
  if (current_->IsValid()) List(current_);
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
  const_cast<MivoWhiteboardRender*>(this)->SyncIndex();
  auto ids = by_id_.equal_range(graphic_id);
  if (ids.first == ids.second) return nullptr;
  if (std::next(ids.first) == ids.second) {
    return *nodes_.at(ids.first->second).it;
  }
  // Several listed items share the id: the first in the list.
  for (const ItemPtr& item : items_) {
    if (item->GetId() == graphic_id) return item;
  }
  return nullptr;
}

void MivoWhiteboardRender::ClearSelection() {
  scan_all_ = true;
  for (const ItemPtr& item : selection_) item->SetState(MIVO_ITEM_IDLE);
  selection_.clear();
}

void MivoWhiteboardRender::RemoveFromSelection(uint64_t graphic_id) {
  scan_all_ = true;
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

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void MivoWhiteboardRender::OnPaint(Gdiplus::Graphics& graphics, mw::HDC dc) {
  frame_start_ns_ = NowNs();
  rasters_made_in_frame_ = 0;
  if (!pending_orders_.empty()) CollectOrders();
  direct_tiles_in_frame_ = 0;
  // The frame right after a zoom shows the preview and does nothing more.
  work_in_frame_ = !rescaled_;
  rescaled_ = false;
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
  bool tiled = false;
  bool preview_only = false;
  if (dc != nullptr && rasters_enabled_) {
    // Right after a zoom only the preview shows; the items are filed at
    // the new scale from the next frame on.
    preview_only = !work_in_frame_ && tiles_.has_preview();
    const bool settled_below = preview_only || ScanItems();
    mw::BITMAP info{};
    uint32_t* bits = MivoSelectedDibBits(dc, &info);
    // Settled items paint no further than the viewport, or the bitmap
    // while there is no viewport.
    const int width = std::min(surface_width > 0 ? surface_width : INT32_MAX,
                               static_cast<int>(info.bmWidth));
    const int height =
        std::min(surface_height > 0 ? surface_height : INT32_MAX,
                 std::abs(static_cast<int>(info.bmHeight)));
    if (settled_below && bits != nullptr) {
      tiled = tiles_.Compose(
          bits, info.bmWidthBytes, width, height, dx, dy,
          [this](mw::HDC target, uint32_t* pixels, int stride,
                 const MivoBox& region) {
            PaintRegion(target, pixels, stride, region);
          },
          [this](const MivoBox& region, MivoTileCache::RowPainter* rows) {
            return PlanRegion(region, rows);
          },
          [this](const std::vector<MivoBox>& regions, bool ahead) {
            return PrepareRegions(regions, ahead);
          });
    }
  } else {
    ForgetDrawing();
  }
  for (size_t i = 0; i < kRetiredPerFrame && work_in_frame_ && !retired_.empty();
       ++i) {
    retired_.pop_back();
  }
  if (tiled && preview_only) {
    for (const ItemPtr& item : items_) {
      if (item->GetState() != MIVO_ITEM_IDLE) paint(item);
    }
  } else if (tiled) {
    for (const ItemPtr& item : live_) paint(item);
  } else {
    for (const ItemPtr& item : items_) paint(item);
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
  auto found = drawn_.find(item.get());
  if (found == drawn_.end()) return false;
  Drawn& drawn = found->second;
  // The viewport in canvas units.
  const MivoBox view{-int64_t{dx}, -int64_t{dy},
                     int64_t{SaturatedTrunc(viewport_.Width)} - dx,
                     int64_t{SaturatedTrunc(viewport_.Height)} - dy};
  if (!HasRasterFor(drawn, *item, &view)) {
    // No raster, and no share of the budget, for what is not seen.
    if (IsSurelyOutside(*item, dx, dy, SaturatedTrunc(viewport_.Width),
                        SaturatedTrunc(viewport_.Height))) {
      return true;
    }
  }
  MivoItemRaster* raster = RasterOf(*item, &drawn, &view);
  if (raster == nullptr) return false;
  raster->Paint(dc, dx, dy, SaturatedTrunc(viewport_.Width),
                SaturatedTrunc(viewport_.Height));
  return true;
}

// The settled drawing.

namespace {

// Far beyond any canvas: a box that every tile and query touches.
constexpr int64_t kEverywhere = int64_t{1} << 50;

}  // namespace

MivoBox MivoWhiteboardRender::SettledBox(MivoGraphicItemBase& item,
                                         Drawn* drawn) {
  const MivoBox everywhere{-kEverywhere, -kEverywhere, kEverywhere,
                           kEverywhere};
  if (item.GetType() == MIVO_GRAPHIC_TEXT) {
    // A text learns its bounds by drawing; its raster covers all it paints.
    MivoItemRaster* raster = RasterOf(item, drawn);
    if (raster == nullptr) return everywhere;
    return MivoBox{raster->left(), raster->top(), raster->right(),
                   raster->bottom()};
  }
  return ShapeBox(item);
}

MivoBox MivoWhiteboardRender::ShapeBox(MivoGraphicItemBase& item) {
  const MivoBox everywhere{-kEverywhere, -kEverywhere, kEverywhere,
                           kEverywhere};
  item.StepPositionAnimation();
  if (auto* two = dynamic_cast<MivoGraphicDoublePointBase*>(&item)) {
    two->StepPointAnimation();
  }
  // What the line may cover (a curve swings past its points) with the
  // raster's margin (the stroke width and 4), which also holds the direct
  // drawing's half width, and a pixel more for rounding.
  const OuterEdges e =
      OuterEdgesOf(item.GetBounds(), item.GetDrawnBounds(),
                   std::ceil(std::max(0.0f, item.GetWidth())) + 6);
  const double limit = static_cast<double>(kEverywhere);
  if (!(e.left > -limit) || !(e.top > -limit) || !(e.right < limit) ||
      !(e.bottom < limit)) {
    return everywhere;
  }
  return MivoBox{static_cast<int64_t>(e.left), static_cast<int64_t>(e.top),
                 static_cast<int64_t>(e.right), static_cast<int64_t>(e.bottom)};
}

MivoItemRaster* MivoWhiteboardRender::RasterOf(MivoGraphicItemBase& item,
                                               Drawn* drawn,
                                               const MivoBox* region) {
  if (HasRasterFor(*drawn, item, region)) {
    drawn->raster_used = frame_;
    return drawn->raster.get();
  }
  if (drawn->raster) {
    raster_bytes_ -= drawn->raster->bytes();
    drawn->raster.reset();
  }
  std::unique_ptr<MivoItemRaster> raster =
      MivoItemRaster::Render(item, raster_budget_ - raster_bytes_);
  if (!raster && MakeRoom()) {
    raster = MivoItemRaster::Render(item, raster_budget_ - raster_bytes_);
  }
  if (!raster) return nullptr;
  return Keep(std::move(raster), drawn);
}

bool MivoWhiteboardRender::MakeRoom() {
  if (raster_bytes_ == 0) return false;
  // While a zoom's tiles are painted the rasters of tiles done go every
  // frame: each tile needs its own, and none needs them again.
  const uint64_t interval = tiles_.has_preview() ? 1 : kEvictionInterval;
  if (frame_ < evicted_frame_ + interval) {
    room_put_off_ = true;
    return false;
  }
  // The budget is spent: the rasters no frame needed since the last one
  // make room. Looking for them visits every item, so not every frame.
  evicted_frame_ = frame_;
  std::vector<std::unique_ptr<MivoItemRaster>> evicted;
  for (auto& entry : drawn_) {
    Drawn& other = entry.second;
    if (other.raster && other.raster_used + 1 < frame_) {
      raster_bytes_ -= other.raster->bytes();
      evicted.push_back(std::move(other.raster));
    }
  }
  Retire(std::move(evicted));
  return true;
}

void MivoWhiteboardRender::Retire(
    std::vector<std::unique_ptr<MivoItemRaster>> rasters) {
  // Freeing thousands of rasters takes milliseconds: a helper frees them
  // while the frames go on, or, without helpers, the frames free a share
  // each.
  if (rasters.size() > kRetiredPerFrame) {
    auto batch = std::make_shared<decltype(rasters)>(std::move(rasters));
    // Ahead of the rasters ordered: memory freed goes before more is taken.
    if (MivoWorkerPool::Shared().Post([batch] { batch->clear(); }, true)) {
      return;
    }
    rasters = std::move(*batch);
  }
  if (retired_.empty()) {
    retired_ = std::move(rasters);
    return;
  }
  for (auto& raster : rasters) retired_.push_back(std::move(raster));
}

MivoItemRaster* MivoWhiteboardRender::Keep(
    std::unique_ptr<MivoItemRaster> raster, Drawn* drawn) {
  raster_bytes_ += raster->bytes();
  peak_raster_bytes_ = std::max(peak_raster_bytes_, raster_bytes_);
  drawn->raster = std::move(raster);
  drawn->raster_used = frame_;
  return drawn->raster.get();
}

void MivoWhiteboardRender::MakeRasters(const WantedRaster* wanted,
                                       size_t count, OnceRasters* once,
                                       const MivoBox* region) {
  // Each job draws one item into a bitmap of its own while this thread,
  // the items' owner, waits: no item is drawn by two threads, and none
  // changes meanwhile. A text lays itself out with the font machinery
  // every text shares, so texts are drawn here, after the batch.
  // Only as many as the budget holds as it stands are drawn side by side,
  // so that none is drawn in vain.
  size_t room = raster_budget_ - raster_bytes_;
  size_t once_room = kOnceBatchBytes;
  std::vector<size_t> planned(count, 0);
  std::vector<uint8_t> for_once(count, 0);
  for (size_t i = 0; i < count; ++i) {
    MivoGraphicItemBase& item = *wanted[i].first;
    if (item.GetType() == MIVO_GRAPHIC_TEXT) continue;
    const size_t bytes = MivoItemRaster::BytesFor(item);
    if (bytes > 0 && bytes <= room) {
      planned[i] = bytes;
      room -= bytes;
      continue;
    }
    if (once == nullptr || bytes == 0) continue;
    const size_t part = MivoItemRaster::BytesFor(item, region);
    if (part == 0 || part > kOnceBytes || part > once_room) continue;
    planned[i] = part;
    for_once[i] = 1;
    once_room -= part;
  }
  std::vector<std::unique_ptr<MivoItemRaster>> made(count);
  auto draw = [&](size_t i) {
    if (planned[i] > 0) {
      made[i] = MivoItemRaster::Render(*wanted[i].first, planned[i],
                                       for_once[i] ? region : nullptr);
    }
  };
  if (count > 1) {
    MivoWorkerPool::Shared().ParallelFor(count, draw);
  } else if (count == 1) {
    draw(0);
  }
  size_t once_bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    if (for_once[i] && made[i]) once_bytes += made[i]->bytes();
  }
  peak_raster_bytes_ =
      std::max(peak_raster_bytes_, raster_bytes_ + once_bytes);
  for (size_t i = 0; i < count; ++i) {
    MivoGraphicItemBase& item = *wanted[i].first;
    Drawn* drawn = wanted[i].second;
    if (for_once[i]) {
      // Bounds that moved while drawing leave it to be drawn directly.
      if (made[i]) (*once)[&item] = std::move(made[i]);
      continue;
    }
    if (made[i] && made[i]->bytes() <= raster_budget_ - raster_bytes_) {
      if (drawn->raster) raster_bytes_ -= drawn->raster->bytes();
      drawn->raster.reset();
      Keep(std::move(made[i]), drawn);
    } else {
      // A text, no room for it in the batch, or bounds that moved while
      // drawing: made here, where the budget can make room.
      RasterOf(item, drawn);
    }
  }
}

void MivoWhiteboardRender::Forget(Drawn* drawn,
                                  const MivoGraphicItemBase* key) {
  if (drawn->settled) {
    tiles_.Invalidate(drawn->box);
    grid_.Remove(key);
    drawn->settled = false;
  }
  if (drawn->raster) {
    raster_bytes_ -= drawn->raster->bytes();
    drawn->raster.reset();
  }
  // A raster on its way is of what the item was: dropped when it comes.
  drawn->order = 0;
}

bool MivoWhiteboardRender::WantsShapeBox(const MivoGraphicItemBase& item,
                                         const Drawn& drawn) {
  const bool known = drawn.seen != 0 && !drawn.item.expired();
  const bool settled = item.IsValid() && item.GetState() == MIVO_ITEM_IDLE;
  return settled && item.GetType() != MIVO_GRAPHIC_TEXT &&
         (!known || drawn.change_count != item.GetChangeCount() ||
          !drawn.settled);
}

void MivoWhiteboardRender::PrepareWholeScan() {
  const size_t count = items_.size();
  scan_drawn_.resize(count);
  boxes_ahead_.resize(count);
  has_box_ahead_.assign(count, 0);
  std::vector<size_t> wanting;
  size_t i = 0;
  for (const ItemPtr& item : items_) {
    Drawn& drawn = drawn_[item.get()];
    scan_drawn_[i] = &drawn;
    if (WantsShapeBox(*item, drawn)) wanting.push_back(i);
    ++i;
  }
  if (wanting.size() < kMinBoxesSideBySide ||
      MivoWorkerPool::Shared().helpers() == 0) {
    return;
  }
  std::vector<MivoGraphicItemBase*> items;
  items.reserve(count);
  for (const ItemPtr& item : items_) items.push_back(item.get());
  // Each job settles and reads only its own items while this thread, the
  // items' owner, waits.
  constexpr size_t kPerJob = 64;
  MivoWorkerPool::Shared().ParallelFor(
      (wanting.size() + kPerJob - 1) / kPerJob, [&](size_t job) {
        const size_t end = std::min(wanting.size(), (job + 1) * kPerJob);
        for (size_t w = job * kPerJob; w < end; ++w) {
          boxes_ahead_[wanting[w]] = ShapeBox(*items[wanting[w]]);
          has_box_ahead_[wanting[w]] = 1;
        }
      });
}

void MivoWhiteboardRender::Examine(const ItemPtr& item, Drawn* drawn,
                                   const MivoBox* box) {
  const bool known = drawn->seen != 0 && !drawn->item.expired();
  const bool settled = item->IsValid() && item->GetState() == MIVO_ITEM_IDLE;
  if (!known || drawn->change_count != item->GetChangeCount() ||
      drawn->settled != settled) {
    // An item that went away may have left its address to this one.
    Forget(drawn, item.get());
    drawn->item = item;
    if (settled) {
      const bool was_in_tiles = drawn->settled_once && known;
      drawn->box = box != nullptr ? *box : SettledBox(*item, drawn);
      grid_.Insert(item.get(), drawn->box);
      if (was_in_tiles) {
        tiles_.Invalidate(drawn->box);
      } else {
        newly_settled_.push_back(item.get());
      }
      drawn->settled = true;
      drawn->settled_once = true;
    }
    // Read after the box: settling the geometry may count as a change.
    drawn->change_count = item->GetChangeCount();
  }
  drawn->seen = frame_;
}

bool MivoWhiteboardRender::ScanItems() {
  SyncIndex();
  newly_settled_.clear();
  uint64_t top_settled = 0;
  uint64_t lowest_live = UINT64_MAX;
  if (scan_all_) {
    scan_all_ = false;
    touched_.clear();
    live_.clear();
    uint64_t rank = 0;
    // With nothing filed (after a zoom, or at the first frame) every item
    // is filed afresh: their boxes are found ahead, side by side. Other
    // whole scans (a change of order) file few, and a pass ahead would
    // only visit every record twice.
    const bool ahead =
        grid_.size() == 0 && items_.size() >= kMinBoxesSideBySide;
    if (ahead) PrepareWholeScan();
    for (const ItemPtr& item : items_) {
      Drawn& drawn = ahead ? *scan_drawn_[rank] : drawn_[item.get()];
      Examine(item, &drawn,
              ahead && has_box_ahead_[rank] ? &boxes_ahead_[rank] : nullptr);
      drawn.rank = ++rank;
      if (drawn.settled) {
        top_settled = rank;
      } else if (item->IsValid()) {
        if (lowest_live == UINT64_MAX) lowest_live = rank;
        live_.push_back(item);
      }
    }
    last_rank_ = rank;
    if (drawn_.size() != rank) {
      for (auto it = drawn_.begin(); it != drawn_.end();) {
        if (it->second.seen != frame_) {
          Forget(&it->second, it->first);
          it = drawn_.erase(it);
        } else {
          ++it;
        }
      }
    }
  } else {
    // Only items that may have changed since the last frame: those the
    // room updated or listed at the end, those drawn live, those selected
    // now or then. Everything else changes only through input, which asks
    // for a whole scan.
    std::vector<const MivoGraphicItemBase*> examine;
    examine.swap(touched_);
    for (const ItemPtr& item : live_) examine.push_back(item.get());
    for (const ItemPtr& item : selection_) examine.push_back(item.get());
    examine.insert(examine.end(), selected_seen_.begin(), selected_seen_.end());
    std::sort(examine.begin(), examine.end());
    examine.erase(std::unique(examine.begin(), examine.end()), examine.end());
    live_.clear();
    for (const MivoGraphicItemBase* key : examine) {
      auto node = nodes_.find(key);
      if (node == nodes_.end()) continue;  // no longer listed
      const ItemPtr& item = *node->second.it;
      Drawn& drawn = drawn_[key];
      // New items here were appended at the end of the list.
      if (drawn.seen == 0) drawn.rank = ++last_rank_;
      Examine(item, &drawn);
      if (!drawn.settled && item->IsValid()) live_.push_back(item);
    }
    std::sort(live_.begin(), live_.end(),
              [this](const ItemPtr& a, const ItemPtr& b) {
                return drawn_.at(a.get()).rank < drawn_.at(b.get()).rank;
              });
    if (!live_.empty()) lowest_live = drawn_.at(live_.front().get()).rank;
    // The topmost settled item lies at the end of the list, under the live
    // items drawn there.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      auto found = drawn_.find(it->get());
      if (found != drawn_.end() && found->second.settled) {
        top_settled = found->second.rank;
        break;
      }
    }
  }
  selected_seen_.clear();
  for (const ItemPtr& item : selection_) selected_seen_.push_back(item.get());
  for (const MivoGraphicItemBase* item : newly_settled_) AddToTiles(item);
  return lowest_live == UINT64_MAX || lowest_live > top_settled;
}

// An item that joins the settled drawing above every settled item it
// touches is painted over the kept tiles as it is: the same blends, in
// the same order, as painting the tiles again would do. Otherwise the
// tiles under it paint again.
void MivoWhiteboardRender::AddToTiles(const MivoGraphicItemBase* key) {
  Drawn& drawn = drawn_.at(key);
  if (!tiles_.Touches(drawn.box)) return;
  grid_.Query(drawn.box, &found_);
  bool on_top = true;
  for (const void* other : found_) {
    if (other == key) continue;
    auto found = drawn_.find(static_cast<const MivoGraphicItemBase*>(other));
    if (found != drawn_.end() && found->second.settled &&
        found->second.rank > drawn.rank) {
      on_top = false;
      break;
    }
  }
  const ItemPtr item = drawn.item.lock();
  MivoItemRaster* raster = on_top && item ? RasterOf(*item, &drawn) : nullptr;
  // Past the budget, a raster for this once rather than painting every
  // item under it again, when it is small: another participant sizes an
  // item, and a large raster would take memory the budget does not have.
  std::unique_ptr<MivoItemRaster> once;
  if (raster == nullptr && on_top && item) {
    once = MivoItemRaster::Render(*item, kOnceBytes);
    raster = once.get();
    if (once) {
      peak_raster_bytes_ =
          std::max(peak_raster_bytes_, raster_bytes_ + once->bytes());
    }
  }
  if (raster == nullptr) {
    tiles_.Invalidate(drawn.box);
    return;
  }
  tiles_.Overlay(drawn.box, [raster](uint32_t* pixels, int dx, int dy,
                                     const MivoBox& clip) {
    const int stride = MivoTileCache::kTileSize;
    raster->BlendInto(pixels + clip.top * stride + clip.left, stride,
                      static_cast<int>(clip.right - clip.left),
                      static_cast<int>(clip.bottom - clip.top),
                      dx - static_cast<int>(clip.left),
                      dy - static_cast<int>(clip.top));
  });
}

void MivoWhiteboardRender::RankSettled(const MivoBox& region) {
  grid_.Query(region, &found_);
  ranked_.clear();
  for (const void* key : found_) {
    const auto* item = static_cast<const MivoGraphicItemBase*>(key);
    auto drawn = drawn_.find(item);
    if (drawn != drawn_.end() && drawn->second.settled) {
      ranked_.emplace_back(drawn->second.rank, item);
    }
  }
  std::sort(ranked_.begin(), ranked_.end());
}

void MivoWhiteboardRender::PaintRegion(mw::HDC target, uint32_t* pixels,
                                       int stride, const MivoBox& region) {
  RankSettled(region);
  // The missing rasters first, drawn side by side.
  wanted_.clear();
  for (const auto& entry : ranked_) {
    Drawn& drawn = drawn_.at(entry.second);
    ItemPtr item = drawn.item.lock();
    if (!item || HasRasterFor(drawn, *item, &region)) continue;
    wanted_.emplace_back(std::move(item), &drawn);
  }
  once_.clear();
  if (wanted_.size() > 1) {
    MakeRasters(wanted_.data(), wanted_.size(), &once_, &region);
  }
  wanted_.clear();
  // Canvas units plus this offset give target pixels.
  const int ox = static_cast<int>(-region.left);
  const int oy = static_cast<int>(-region.top);
  const int width = static_cast<int>(region.right - region.left);
  const int height = static_cast<int>(region.bottom - region.top);
  std::unique_ptr<Gdiplus::Graphics> graphics;
  // Rasters in a row are blended band by band side by side: each band's
  // pixels get every raster of the run in list order, as one pass would.
  // Rasters taken here stay until the frame ends (the budget frees only
  // rasters no frame used since the last one).
  run_.clear();
  auto blend_run = [&] {
    MivoItemRaster::BlendAllInto(run_, pixels, stride, width, height, ox, oy);
    run_.clear();
  };
  for (const auto& entry : ranked_) {
    Drawn& drawn = drawn_.at(entry.second);
    const ItemPtr item = drawn.item.lock();
    if (!item) continue;
    if (MivoItemRaster* raster = RasterOf(*item, &drawn, &region)) {
      run_.push_back(raster);
      continue;
    }
    auto made_once = once_.find(item.get());
    if (made_once != once_.end() && made_once->second->Covers(region)) {
      run_.push_back(made_once->second.get());
      continue;
    }
    blend_run();
    // Past the budget, or too large for a raster: drawn directly, as
    // items were before there were rasters.
    if (!graphics) {
      graphics = std::make_unique<Gdiplus::Graphics>(target);
      graphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    }
    item->Draw(*graphics, ox, oy);
  }
  blend_run();
  // The run blended them: gone before the next region makes its own.
  once_.clear();
}

bool MivoWhiteboardRender::FindMissingRasters(
    const MivoBox& region, bool direct_counts,
    const std::function<void(ItemPtr, Drawn&)>& want, size_t* kept_bytes) {
  grid_.Query(region, &found_);
  bool draws_directly = false;
  for (const void* key : found_) {
    auto found = drawn_.find(static_cast<const MivoGraphicItemBase*>(key));
    if (found == drawn_.end() || !found->second.settled) continue;
    Drawn& drawn = found->second;
    ItemPtr item = drawn.item.lock();
    if (!item) continue;
    if (HasRasterFor(drawn, *item, &region)) {
      // Wanted by a tile to come: the budget keeps it.
      drawn.raster_used = frame_;
      if (kept_bytes != nullptr) *kept_bytes += drawn.raster->bytes();
      continue;
    }
    if (direct_counts && drawn.no_raster_at == item->GetChangeCount()) {
      draws_directly = true;
      continue;
    }
    want(std::move(item), drawn);
  }
  return draws_directly;
}

bool MivoWhiteboardRender::PlanRegion(const MivoBox& region,
                                      MivoTileCache::RowPainter* rows) {
  RankSettled(region);
  std::vector<const MivoItemRaster*> run;
  run.reserve(ranked_.size());
  for (const auto& entry : ranked_) {
    Drawn& drawn = drawn_.at(entry.second);
    const ItemPtr item = drawn.item.lock();
    if (!item) continue;
    // An item without a raster is drawn directly, with the window layer,
    // on this thread.
    if (!HasRasterFor(drawn, *item, &region)) return false;
    drawn.raster_used = frame_;
    run.push_back(drawn.raster.get());
  }
  // The rasters stay until the frame ends (the budget frees only rasters
  // no frame used since the last one), and nothing changes them while the
  // rows are painted: the frame waits for them.
  const int ox = static_cast<int>(-region.left);
  const int oy = static_cast<int>(-region.top);
  const int width = static_cast<int>(region.right - region.left);
  *rows = [run = std::move(run), ox, oy, width](uint32_t* pixels, int stride,
                                                int first, int count) {
    uint32_t* band = pixels + static_cast<size_t>(first) * stride;
    for (const MivoItemRaster* raster : run) {
      raster->BlendInto(band, stride, width, count, ox, oy - first);
    }
  };
  return true;
}

MivoTileCache::Prepared MivoWhiteboardRender::PrepareRegions(
    const std::vector<MivoBox>& regions, bool ahead) {
  auto one_by_one = [&](size_t end) {
    size_t ready = 0;
    for (; ready < end; ++ready) {
      const MivoTileCache::Readiness readiness =
          PrepareRegion(regions[ready], ahead);
      if (readiness != MivoTileCache::kReady) {
        return MivoTileCache::Prepared{ready, readiness};
      }
    }
    return MivoTileCache::Prepared{ready, MivoTileCache::kReady};
  };
  // Ahead of the view, when the frame has no share of work beyond its one
  // raster, and without helpers to draw in the background, tile by tile.
  if (ahead || visible_work_ms_ <= 0 || !work_in_frame_ ||
      !orders_.CanOrder()) {
    return one_by_one(regions.size());
  }
  const int64_t deadline_ns =
      frame_start_ns_ + static_cast<int64_t>(visible_work_ms_ * 1e6);
  if (NowNs() >= deadline_ns &&
      (rasters_made_in_frame_ > 0 || direct_tiles_in_frame_ > 0)) {
    return MivoTileCache::Prepared{0, MivoTileCache::kLater};
  }
  // The missing rasters of the tiles, the most wanted tile first, as far
  // as the budget holds them, are ordered in the background: the helpers
  // draw them between frames too, and this thread helps until the frame's
  // share is spent. A tile is ready when every raster it misses came back
  // (or none could be made, and it draws that item directly). The frame
  // collected what came back when it began.
  ++wanted_mark_;
  wanted_.clear();
  wanted_bytes_.clear();
  wanted_within_.clear();
  region_ends_.clear();
  // While a zoom's tiles in view are painted, an item crossing the top or
  // bottom of the view is drawn only in the rows that the tiles waiting in
  // view reach (those rows have the whole raster's pixels): the view is
  // sharp sooner, and the tiles around it make the whole raster later.
  const bool by_parts = tiles_.has_preview();
  auto part_wanted = [&regions](const MivoBox& box) {
    MivoBox part;
    for (const MivoBox& region : regions) {
      if (region.Touches(box)) part = part.Union(region.Intersect(box));
    }
    return part;
  };
  size_t batch_bytes = 0;  // of the rasters not ordered yet
  size_t batch_copy_bytes = 0;  // of the copies they are drawn from
  bool made_room = false;
  auto room = [this] {
    const size_t used = raster_bytes_ + ordered_bytes_;
    return used < raster_budget_ ? raster_budget_ - used : 0;
  };
  for (const MivoBox& region : regions) {
    const size_t mark = wanted_.size();
    size_t region_bytes = 0;
    size_t region_copy_bytes = 0;
    const bool draws_directly =
        FindMissingRasters(region, true, [&](ItemPtr item, Drawn& drawn) {
          if (drawn.wanted_mark == wanted_mark_) return;
          drawn.wanted_mark = wanted_mark_;
          // The bytes of one on its way are kept already.
          if (IsOrdered(drawn, *item, region)) {
            wanted_bytes_.push_back(kOnItsWay);
            wanted_within_.emplace_back();
          } else {
            const MivoBox part = by_parts ? part_wanted(drawn.box) : MivoBox();
            const size_t bytes =
                MivoItemRaster::BytesFor(*item, by_parts ? &part : nullptr);
            region_bytes += bytes;
            if (bytes > 0) region_copy_bytes += item->CopyBytes();
            wanted_bytes_.push_back(bytes);
            wanted_within_.push_back(part);
          }
          wanted_.emplace_back(std::move(item), &drawn);
        });
    const size_t total = batch_bytes + region_bytes;
    if (total > room() && !made_room) {
      made_room = true;
      MakeRoom();
    }
    // A tile that draws items directly is painted on this thread, and one
    // whose rasters the budget, or whose copies and orders the limits of
    // what is on its way, cannot hold beside the others' waits: the
    // gathering ends before either.
    const size_t copies = batch_copy_bytes + region_copy_bytes;
    if (draws_directly || total > room() ||
        ordered_copy_bytes_ + copies > order_limit_bytes_ ||
        pending_orders_.size() + wanted_.size() > kMostOrders) {
      for (size_t i = mark; i < wanted_.size(); ++i) {
        wanted_[i].second->wanted_mark = 0;
      }
      wanted_.resize(mark);
      wanted_bytes_.resize(mark);
      wanted_within_.resize(mark);
      break;
    }
    batch_bytes = total;
    batch_copy_bytes = copies;
    region_ends_.push_back(wanted_.size());
    // Several frames' worth are on their way: ordering more gains nothing.
    if (ordered_bytes_ + batch_bytes >= order_limit_bytes_ ||
        pending_orders_.size() + wanted_.size() >= kMostOrders) {
      break;
    }
  }
  // The first tile alone draws directly or is more than the budget or the
  // limits hold: tile by tile, the rasters as far as they fit, a few at a
  // time, drawn from the items themselves (no copies).
  if (region_ends_.empty()) return one_by_one(regions.size());
  // Within a tile the largest first, so that the helpers finish it
  // together.
  size_t begin = 0;
  std::vector<size_t> order;
  for (size_t end : region_ends_) {
    order.clear();
    for (size_t i = begin; i < end; ++i) {
      if (wanted_bytes_[i] != kOnItsWay) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
      return wanted_bytes_[a] > wanted_bytes_[b];
    });
    for (size_t i : order) {
      OrderRaster(*wanted_[i].first, wanted_[i].second, wanted_bytes_[i],
                  by_parts ? &wanted_within_[i] : nullptr);
    }
    begin = end;
  }
  orders_.HelpUntil(std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(deadline_ns)));
  rasters_made_in_frame_ += static_cast<int>(CollectOrders());
  // The share is looked at from now on: the helpers go on regardless.
  if (rasters_made_in_frame_ == 0) rasters_made_in_frame_ = 1;
  size_t ready = 0;
  begin = 0;
  for (size_t end : region_ends_) {
    bool all_there = true;
    for (size_t i = begin; i < end && all_there; ++i) {
      const MivoGraphicItemBase& item = *wanted_[i].first;
      const Drawn& drawn = *wanted_[i].second;
      all_there = HasRasterFor(drawn, item, &regions[ready]) ||
                  drawn.no_raster_at == item.GetChangeCount();
    }
    if (!all_there) break;
    ++ready;
    begin = end;
  }
  for (WantedRaster& wanted : wanted_) wanted.second->wanted_mark = 0;
  wanted_.clear();
  return MivoTileCache::Prepared{
      ready, ready < regions.size() ? MivoTileCache::kLater
                                    : MivoTileCache::kReady};
}

bool MivoWhiteboardRender::IsOrdered(const Drawn& drawn,
                                     const MivoGraphicItemBase& item,
                                     const MivoBox& region) const {
  if (drawn.order == 0) return false;
  auto found = pending_orders_.find(drawn.order);
  if (found == pending_orders_.end() ||
      found->second.change_count != item.GetChangeCount()) {
    return false;
  }
  const PendingOrder& order = found->second;
  // The item paints no further than its box, and a part keeps every
  // column: it holds the region when it holds the rows.
  const MivoBox needed = region.Intersect(drawn.box);
  return !order.within || needed.Empty() ||
         (needed.top >= order.within->top &&
          needed.bottom <= order.within->bottom);
}

void MivoWhiteboardRender::OrderRaster(MivoGraphicItemBase& item, Drawn* drawn,
                                       size_t bytes, const MivoBox* within) {
  std::unique_ptr<MivoGraphicItemBase> copy;
  if (bytes > 0) copy = item.CopyForDrawing();
  const uint64_t order =
      copy ? orders_.Order(std::move(copy), bytes, within) : 0;
  if (order == 0) {
    // Made here; RasterOf finds out whether it is drawn directly instead.
    if (!RasterOf(item, drawn)) drawn->no_raster_at = item.GetChangeCount();
    return;
  }
  drawn->order = order;
  const size_t copy_bytes = item.CopyBytes();
  pending_orders_.emplace(
      order, PendingOrder{&item, item.GetChangeCount(), bytes, copy_bytes,
                          within != nullptr ? std::optional<MivoBox>(*within)
                                            : std::nullopt});
  ordered_bytes_ += bytes;
  ordered_copy_bytes_ += copy_bytes;
}

size_t MivoWhiteboardRender::CollectOrders() {
  results_.clear();
  orders_.Collect(&results_);
  for (MivoRasterOrders::Result& result : results_) {
    auto pending = pending_orders_.find(result.order);
    if (pending == pending_orders_.end()) continue;  // revoked
    const PendingOrder order = pending->second;
    pending_orders_.erase(pending);
    ordered_bytes_ -= order.bytes;
    ordered_copy_bytes_ -= order.copy_bytes;
    auto found = drawn_.find(order.key);
    if (found == drawn_.end()) continue;
    Drawn& drawn = found->second;
    // Forgotten or ordered again since (the item changed or went).
    if (drawn.order != result.order) continue;
    drawn.order = 0;
    const ItemPtr item = drawn.item.lock();
    // A part does not replace the whole raster of the item as it is.
    const bool whole_result = result.raster && result.raster->whole();
    if (!item || item->GetChangeCount() != order.change_count ||
        (HasCurrentRaster(drawn, *item) &&
         (drawn.raster->whole() || (result.raster && !whole_result)))) {
      continue;
    }
    if (!result.raster) {
      // Too large for a raster: its tiles draw it directly.
      drawn.no_raster_at = order.change_count;
      continue;
    }
    // The budget kept its bytes, but what this thread made meanwhile may
    // have taken them: then it is ordered again when wanted.
    if (raster_bytes_ + result.raster->bytes() > raster_budget_) continue;
    if (drawn.raster) raster_bytes_ -= drawn.raster->bytes();
    drawn.raster.reset();
    Keep(std::move(result.raster), &drawn);
  }
  const size_t count = results_.size();
  // Rasters not kept are freed here, not held in the scratch.
  results_.clear();
  return count;
}

void MivoWhiteboardRender::RevokeOrders() {
  orders_.Revoke();
  pending_orders_.clear();
  ordered_bytes_ = 0;
  ordered_copy_bytes_ = 0;
}

MivoTileCache::Readiness MivoWhiteboardRender::PrepareRegion(
    const MivoBox& region, bool ahead) {
  if (!work_in_frame_) return MivoTileCache::kLater;
  const double share_ms = ahead ? ahead_work_ms_ : visible_work_ms_;
  auto share_spent = [&] {
    return (rasters_made_in_frame_ > 0 || direct_tiles_in_frame_ > 0) &&
           static_cast<double>(NowNs() - frame_start_ns_) / 1e6 >= share_ms;
  };
  // The tiles still waiting once the share is spent are not looked into.
  if (share_spent()) return MivoTileCache::kLater;
  std::vector<WantedRaster>& wanted = wanted_;
  wanted.clear();
  size_t needed_bytes = 0;  // every raster the region needs, ahead only
  const bool draws_directly = FindMissingRasters(
      region, !ahead,
      [&](ItemPtr item, Drawn& drawn) {
        if (ahead) needed_bytes += MivoItemRaster::BytesFor(*item);
        wanted.emplace_back(std::move(item), &drawn);
      },
      ahead ? &needed_bytes : nullptr);
  // Ahead of the view, a tile whose rasters the whole budget cannot hold
  // at once would wait for room for good.
  if (ahead && needed_bytes > raster_budget_) return MivoTileCache::kNever;
  // A tile that will draw items directly (no raster for them) is work of
  // the frame's share too, done when it is painted.
  if (draws_directly) {
    if (share_spent()) return MivoTileCache::kLater;
    ++direct_tiles_in_frame_;
  }
  // Two items for each helper and the caller at a time (one ahead of the
  // view, whose share is smaller), the frame's time looked at between
  // batches; one item at a time without helpers or when the frame's share
  // is nothing (each frame still makes one).
  const int helpers = MivoWorkerPool::Shared().helpers();
  const size_t batch = share_ms > 0 && helpers > 0
                           ? static_cast<size_t>(helpers + 1) * (ahead ? 1 : 2)
                           : 1;
  room_put_off_ = false;
  for (size_t done = 0; done < wanted.size();) {
    if (share_spent()) return MivoTileCache::kLater;
    const size_t end = std::min(wanted.size(), done + batch);
    MakeRasters(wanted.data() + done, end - done);
    rasters_made_in_frame_ += static_cast<int>(end - done);
    for (; done < end; ++done) {
      MivoGraphicItemBase& item = *wanted[done].first;
      Drawn& drawn = *wanted[done].second;
      if (HasRasterFor(drawn, item, &region)) continue;
      // Past the budget or too large: a tile in view draws it directly,
      // which is no work to do ahead of time, unless the budget makes
      // room in a later frame (it looks for unused rasters only now and
      // then).
      if (ahead) {
        return room_put_off_ ? MivoTileCache::kLater : MivoTileCache::kNever;
      }
      drawn.no_raster_at = item.GetChangeCount();
    }
  }
  return MivoTileCache::kReady;
}

void MivoWhiteboardRender::ForgetDrawing() {
  RevokeOrders();
  drawn_.clear();
  retired_.clear();
  ForgetFiling();
  tiles_.Clear();
}

void MivoWhiteboardRender::ForgetFiling() {
  live_.clear();
  newly_settled_.clear();
  touched_.clear();
  selected_seen_.clear();
  scan_all_ = true;
  grid_.Clear();
  raster_bytes_ = 0;
}

void MivoWhiteboardRender::OnTimer() {
  // Tiles are left to paint: the next frame goes on with them.
  if (tiles_.pending()) {
    SignalAnimationFrame(whiteboard_id_);
    return;
  }
  for (const ItemPtr& item : items_) {
    const int state = item->GetState();
    if (state == MIVO_ITEM_POINTS_ANIMATING || state == MIVO_ITEM_MOVING) {
      SignalAnimationFrame(whiteboard_id_);
      return;
    }
  }
}
