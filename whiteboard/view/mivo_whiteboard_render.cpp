#include "whiteboard/view/mivo_whiteboard_render.h"

#include <algorithm>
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

RectF Unscaled(const RectF& r, float s) {
  return RectF(r.X / s, r.Y / s, r.Width / s, r.Height / s);
}

bool SameWholeSizes(const RectF& a, const RectF& b) {
  return SaturatedTrunc(a.Width) == SaturatedTrunc(b.Width) &&
         SaturatedTrunc(a.Height) == SaturatedTrunc(b.Height);
}

bool IsAnimating(const MivoGraphicItemBase& item) {
  const int state = item.GetState();
  return state == MIVO_ITEM_POINTS_ANIMATING || state == MIVO_ITEM_MOVING;
}

// What the room reports of an item, for a renderer whose content is
// `ratio` times as wide as the one the room reported it to.
GraphicParam ScaledParam(const GraphicParam& param, double ratio) {
  GraphicParam scaled = param;
  auto scale = [ratio](float v) {
    return static_cast<float>(static_cast<double>(v) * ratio);
  };
  for (PointF& point : scaled.points) {
    point = PointF(scale(point.X), scale(point.Y));
  }
  scaled.pos = PointF(scale(param.pos.X), scale(param.pos.Y));
  return scaled;
}

// Content widths as the room hears them: whole units.
double WidthRatio(const RectF& to, const RectF& from) {
  const int to_width = SaturatedTrunc(to.Width);
  const int from_width = SaturatedTrunc(from.Width);
  if (to_width <= 0 || from_width <= 0) return 0;
  return static_cast<double>(to_width) / from_width;
}

}  // namespace

MivoWhiteboardRender::MivoWhiteboardRender(uint64_t whiteboard_id)
    : settled_(items_,
               [this](const MivoGraphicItemBase* key) -> const ItemPtr* {
                 auto node = nodes_.find(key);
                 return node == nodes_.end() ? nullptr : &*node->second.it;
               }),
      laser_(MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_LASER, 0, 0)),
      whiteboard_id_(whiteboard_id) {
  // The room's delay is the room's: every board of it samples and reads
  // one.
  own_changes_.ShareDelay(&MivoGetWhiteboardManager().RoomDelay());
}

MivoWhiteboardRender::~MivoWhiteboardRender() = default;

void MivoWhiteboardRender::Follow(
    const std::shared_ptr<MivoWhiteboardRender>& lead) {
  lead_ = lead;
  lead->followers_.push_back(weak_from_this());
  background_ = lead->background_;
  enabled_ = lead->enabled_;
  // Nothing is held or laid out yet: the board's zoom and scroll position
  // are taken as they are, and the first layout and load follow them.
  scale_ = lead->scale_;
  h_percent_ = lead->h_percent_;
  v_percent_ = lead->v_percent_;
}

template <typename Apply>
void MivoWhiteboardRender::ForEachFollower(Apply apply) {
  for (auto it = followers_.begin(); it != followers_.end();) {
    const std::shared_ptr<MivoWhiteboardRender> follower = it->lock();
    if (!follower) {
      it = followers_.erase(it);
      continue;
    }
    apply(*follower, WidthRatio(follower->content_, content_));
    ++it;
  }
}

PointF MivoWhiteboardRender::ToRoomUnits(const PointF& canvas) const {
  const std::shared_ptr<MivoWhiteboardRender> lead = lead_.lock();
  const double ratio = lead ? WidthRatio(lead->content_, content_) : 0;
  if (ratio == 0) return canvas;
  return PointF(static_cast<float>(canvas.X * ratio),
                static_cast<float>(canvas.Y * ratio));
}

void MivoWhiteboardRender::SetBackgroundColor(uint32_t color) {
  background_ = color;
  ForEachFollower([color](MivoWhiteboardRender& f, double) {
    f.background_ = color;
  });
}

void MivoWhiteboardRender::SetEnabled(bool enabled) {
  enabled_ = enabled;
  ForEachFollower([enabled](MivoWhiteboardRender& f, double) {
    f.enabled_ = enabled;
  });
}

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
  unscaled_viewport_ = already_scaled ? Unscaled(viewport, scale_) : viewport;
  unscaled_content_ = already_scaled ? Unscaled(content, scale_) : content;
  if (!lead_.expired()) return;
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  manager.SetSize(whiteboard_id_, content_.Width, content_.Height);
  manager.SetViewportSize(whiteboard_id_, viewport_.Width, viewport_.Height);
}

void MivoWhiteboardRender::SetScale(float scale) {
  if (scale == scale_ || !std::isfinite(scale) || scale <= 0) return;
  // Between the far ends of the float range the ratio is no float.
  const float ratio = scale / scale_;
  const bool items_follow = std::isfinite(ratio) && ratio > 0;
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  // A stroke or text under way ends here, as at a scroll: its points are
  // in the old scale.
  if (current_) {
    manager.CanvasEndDraw(whiteboard_id_);
    FinishCurrentItem();
  }
  if (moving_selection_) manager.CanvasEndUpdate(whiteboard_id_);
  moving_selection_ = 0;
  scale_ = scale;
  pan_ = PointF();
  SignalViewOffset(0, 0);
  // From the view's own sizes rather than the last scale's: sizes that no
  // float held at one end of the range come back whole.
  viewport_ = Scaled(unscaled_viewport_, scale_);
  content_ = Scaled(unscaled_content_, scale_);
  if (items_follow) {
    // The held items take the new scale here rather than waiting for the
    // room to deliver them again. An item unchanged since its last update
    // stays so: the room's answer in the new sizes is then that same
    // update.
    SyncIndex();
    ScaleListedItems(ratio);
    laser_->ScaleBy(ratio);
    // The room reports in the units of the sizes told last; a follower
    // keeps its places in its lead's.
    if (lead_.expired()) own_changes_.Rescale(ratio);
    press_point_ = PointF(press_point_.X * ratio, press_point_.Y * ratio);
    text_origin_ = PointF(text_origin_.X * ratio, text_origin_.Y * ratio);
    // The drawing of the old scale stays as the preview.
    settled_.Rescale(ratio);
  } else {
    // The items cannot follow: they go, and come back with the room's
    // answer.
    Clear();
  }
  if (lead_.expired()) {
    manager.SetSize(whiteboard_id_, content_.Width, content_.Height);
    manager.SetViewportSize(whiteboard_id_, viewport_.Width, viewport_.Height);
  }
  LoadCurrentGraphics();
}

void MivoWhiteboardRender::ScaleListedItems(float ratio) {
  // Its width as the update gives it at the new viewport (a thin stroke
  // stays at least 1 wide rather than scaling from 1).
  const double view_width = viewport_.Width;
  auto scale = [ratio, view_width](MivoGraphicItemBase* item, ListNode* node) {
    const bool clean =
        node != nullptr && node->change_count == item->GetChangeCount();
    item->ScaleBy(ratio);
    if (clean) {
      item->SetWidth(ItemWidthAt(view_width, node->size));
      node->change_count = item->GetChangeCount();
    }
  };
  MivoWorkerPool& pool = MivoWorkerPool::Shared();
  if (items_.size() < kItemsScaledSideBySide || pool.helpers() == 0 ||
      nodes_.size() != items_.size()) {
    for (const ItemPtr& item : items_) {
      auto node = nodes_.find(item.get());
      scale(item.get(), node != nodes_.end() ? &node->second : nullptr);
    }
    return;
  }
  // Every listed item has its node: the helpers take the index's buckets
  // a range each (reading the index, each changing only its own items and
  // nodes) while this thread, their owner, waits.
  const size_t buckets = nodes_.bucket_count();
  constexpr size_t kBucketsPerJob = 2048;
  pool.ParallelFor((buckets + kBucketsPerJob - 1) / kBucketsPerJob,
                   [&](size_t job) {
                     const size_t end =
                         std::min(buckets, (job + 1) * kBucketsPerJob);
                     for (size_t b = job * kBucketsPerJob; b < end; ++b) {
                       for (auto it = nodes_.begin(b); it != nodes_.end(b);
                            ++it) {
                         scale(it->second.it->get(), &it->second);
                       }
                     }
                   });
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
  LoadCurrentGraphicsAt(h_percent_, v_percent_);
}

void MivoWhiteboardRender::LoadCurrentGraphicsAt(float h, float v) {
  // The frame is asked for first: the room's answer may begin to arrive
  // before the request returns, and the frame (a zoom's preview) must not
  // queue behind it.
  SignalRedraw(whiteboard_id_);
  if (const std::shared_ptr<MivoWhiteboardRender> lead = lead_.lock()) {
    lead->LoadCurrentGraphicsAt(h, v);
    return;
  }
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  if (!manager.LoadCurrentGraphics(whiteboard_id_, h, v)) return;
  // Every item listed now waits for the answer to tell of it, in every
  // view: the answer comes to the followers through this renderer. What
  // it left out goes once it is over (MivoLoadAnswer); an item it tells of
  // late comes back with that report.
  ForEachFollower([](MivoWhiteboardRender& f, double) { f.answer_.Asked(); });
  answer_.Asked();
  // A request queued is counted when it goes: the asks it answers are one
  // load.
  if (!manager.QueuesLoads()) LoadSent();
  // Its answer settles every doubt raised so far.
  load_after_gesture_ = false;
}

void MivoWhiteboardRender::LoadSent() {
  // The followers' answer comes through this renderer, sent with its load.
  ForEachFollower([](MivoWhiteboardRender& f, double) { f.LoadSent(); });
  // The changes sent before it are judged by its answer, once per load.
  if (!answer_.Sent()) return;
  own_changes_.Reloaded();
  if (!lead_.expired()) return;
  // The answer to a request the room takes after the load tells that the
  // load's answer came, however far off the room is now.
  const uint64_t mark = answer_.mark();
  std::weak_ptr<MivoWhiteboardRender> self = weak_from_this();
  const bool probed = MivoGetWhiteboardManager().AskAfterLoads(
      whiteboard_id_, [self, mark] {
        if (auto render = self.lock()) render->LoadAnswered(mark);
      });
  if (!probed) return;
  answer_.Probed();
  ForEachFollower([](MivoWhiteboardRender& f, double) { f.answer_.Probed(); });
}

void MivoWhiteboardRender::LoadAnswered(uint64_t mark) {
  // An earlier load's: the later one's probe tells of its answer.
  if (answer_.mark() != mark) return;
  answer_.SurelyAfter();
  ForEachFollower(
      [](MivoWhiteboardRender& f, double) { f.answer_.SurelyAfter(); });
}

bool MivoWhiteboardRender::GestureUnderWayInAnyView() {
  bool any = GestureUnderWay();
  ForEachFollower([&any](MivoWhiteboardRender& f, double) {
    any = any || f.GestureUnderWay();
  });
  return any;
}

void MivoWhiteboardRender::LoadForDoubt() {
  // The answer would put back the room's older state of what the user
  // moves or draws, or take it away.
  if (GestureUnderWayInAnyView()) {
    load_after_gesture_ = true;
    return;
  }
  load_after_gesture_ = false;
  LoadCurrentGraphics();
}

bool MivoWhiteboardRender::AwaitsEndEcho(const GraphicParam& param) const {
  return param.operate_finished &&
         own_changes_.AwaitsEndEcho(param.graphic_id);
}

bool MivoWhiteboardRender::IsOwnEcho(const GraphicParam& param) const {
  // A follower gets the room's report scaled to its own units; the places
  // it sent are kept as the room took them.
  return !own_changes_.empty() &&
         own_changes_.IsOwnEcho(param, ToRoomUnits(param.pos));
}

void MivoWhiteboardRender::RoomWordCame() {
  answer_.WordCame(MivoGetWhiteboardManager().RoomDelay().HandedNs(0));
}

int64_t MivoWhiteboardRender::RoomDelayNs() {
  // One room answers every board and view: what any of them timed counts.
  const int64_t delay =
      MivoGetWhiteboardManager().RoomDelay().Longest(own_changes_.NowNs());
  return delay == MivoRoomDelay::kUnknown ? MivoLoadAnswer::kUnknownDelay
                                          : delay;
}

void MivoWhiteboardRender::DropUnreported() {
  // The changes made here before the load that the answer did not echo
  // were lost: the room's word on their items shows now.
  ApplyReports(own_changes_.AnswerEnded());
  answer_.Ended();
  SyncIndex();
  std::vector<uint64_t> gone;
  for (const auto& entry : nodes_) {
    if (answer_.LetsGo(entry.second.reported_at)) {
      gone.push_back(entry.second.id);
    }
  }
  for (uint64_t id : gone) {
    RemoveFromSelection(id);
    UnlistId(id);
  }
  if (!gone.empty()) SignalRedraw(whiteboard_id_);
}

float MivoWhiteboardRender::ItemWidth(double size) const {
  return ItemWidthAt(viewport_.Width, size);
}

float MivoWhiteboardRender::ItemWidthAt(double view_width, double size) {
  return static_cast<float>(
      std::max(1.0, static_cast<double>(static_cast<float>(view_width)) /
                        kReferenceWidth * size));
}

bool MivoWhiteboardRender::UpdateItem(const GraphicParam& param) {
  ForEachFollower([&param](MivoWhiteboardRender& f, double ratio) {
    // One not laid out yet takes the board with its first load.
    if (ratio != 0) f.UpdateItem(ScaledParam(param, ratio));
  });
  const bool changed = ApplyReport(param);
  // After the report is applied: an echo it is times the room's round
  // trip, by which the word is judged.
  RoomWordCame();
  return changed;
}

void MivoWhiteboardRender::ReportDropped(uint64_t graphic_id) {
  // The room holds the item: the end of a load's answer must not take it
  // away because its report was older than a change made here.
  if (!answer_.coming()) return;
  SyncIndex();
  auto ids = by_id_.equal_range(graphic_id);
  for (auto it = ids.first; it != ids.second; ++it) {
    auto node = nodes_.find(it->second);
    if (node != nodes_.end()) node->second.reported_at = answer_.mark();
  }
}

bool MivoWhiteboardRender::ApplyReports(std::vector<GraphicParam> reports) {
  bool changed = false;
  for (const GraphicParam& report : reports) {
    changed = ApplyReport(report) || changed;
  }
  return changed;
}

bool MivoWhiteboardRender::ApplyReport(const GraphicParam& param) {
  // A position that is not finite would corrupt bounds and paint offsets.
  if (!std::isfinite(param.pos.X) || !std::isfinite(param.pos.Y)) {
    return false;
  }
  ItemPtr item = FindItem(param.graphic_id);
  if (item && item == current_) {
    // The item typed, edited or drawn here is ahead of the room: the echo
    // of its own updates would put back an older text and reset the caret.
    // Only its place in the z-order is the room's. Its echoes still count
    // as the echoes of the edit's texts.
    if (!own_changes_.empty()) {
      own_changes_.Take(param, ToRoomUnits(param.pos));
    }
    current_->SetZOrder(param.zorder);
    return false;
  }
  // The echo of an earlier change made here (an item drawn, moved, edited
  // or erased) would show the item as it was before the latest one.
  if (!own_changes_.empty() &&
      !own_changes_.Take(param, ToRoomUnits(param.pos))) {
    ReportDropped(param.graphic_id);
    return false;
  }
  // A room that gives the id of a listed item to a new item of another
  // kind: the id now names the new item. Updated in place, the old item
  // would keep its kind and draw the new item's points as that kind, at
  // every load again. The laser's id given to another kind of item: the
  // laser no longer has it (it starts again at its next move), and the
  // item is listed, not drawn as the laser.
  if (item && item == laser_ && param.type != MIVO_GRAPHIC_LASER) {
    laser_->SetId(0);
    item = nullptr;
  } else if (item && item != laser_ &&
             item->GetType() != MivoGraphicItemBase::TypeMadeFor(param.type)) {
    RemoveFromSelection(param.graphic_id);
    Unlist(item.get());
    item = nullptr;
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
  // (applying it again would give the same item and the same pixels), and
  // no frame is asked for it. After a zoom the very update is the one in
  // the new sizes.
  if (node != nullptr && param.operate_finished &&
      node->change_count == item->GetChangeCount() &&
      item->GetState() == MIVO_ITEM_IDLE &&
      (node->digest_scale == scale_ ? node->update_digest == digest
                                    : IsRescaledEcho(param, *node, *item))) {
    node->update_digest = digest;
    node->digest_scale = scale_;
    node->digest_view_width = viewport_.Width;
    node->reported_at = answer_.mark();
    return false;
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
  if (IsAnimating(*item)) animating_.emplace(item.get(), item);
  if (!param.operate_finished) RemoveFromSelection(param.graphic_id);
  if (fresh) {
    // Appended, then moved where a stable sort puts it: after every item
    // of the same or a lower z-order.
    List(item);
    node = &nodes_.at(item.get());
  } else if (listed && old_zorder != param.zorder) {
    Restack(item.get(), old_zorder);
  } else if (listed) {
    settled_.Touched(item.get());
  }
  if (node != nullptr) {
    node->update_digest = digest;
    node->change_count = item->GetChangeCount();
    node->size = param.size;
    node->digest_scale = scale_;
    node->digest_view_width = viewport_.Width;
    node->reported_at = answer_.mark();
  }
  SignalRedraw(whiteboard_id_);
  return true;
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
  settled_.ScanAll();
  nodes_.clear();
  by_id_.clear();
  zruns_.clear();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    const MivoGraphicItemBase* item = it->get();
    const uint64_t z = item->GetZOrder();
    ListNode& node = nodes_[item] = ListNode{it, z, item->GetId()};
    node.reported_at = answer_.mark();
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
  ListNode& node = nodes_[item.get()] = ListNode{it, z, item->GetId()};
  // Listed now, it is not one that a load asked for before left out.
  node.reported_at = answer_.mark();
  by_id_.emplace(item->GetId(), item.get());
  // At the end it is above everything the frames know; elsewhere every
  // place after it moves.
  if (std::next(it) == items_.end()) {
    settled_.Touched(item.get());
  } else {
    settled_.ScanAll();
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
  settled_.Unlisted(item);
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
  settled_.Restacked(item);
}

void MivoWhiteboardRender::RemoveItem(uint64_t graphic_id) {
  ForEachFollower([graphic_id](MivoWhiteboardRender& f, double) {
    f.RemoveItem(graphic_id);
  });
  RoomWordCame();
  own_changes_.Removed(graphic_id);
  if (laser_->GetId() == graphic_id) laser_->SetId(0);
  // Nothing may stay selected, moved or edited once the room has no item.
  RemoveFromSelection(graphic_id);
  if (current_ && current_->GetId() == graphic_id) DropCurrentItem();
  UnlistId(graphic_id);
  SignalRedraw(whiteboard_id_);
}

bool MivoWhiteboardRender::SetItemZOrder(uint64_t graphic_id,
                                         uint64_t zorder) {
  ForEachFollower([graphic_id, zorder](MivoWhiteboardRender& f, double) {
    f.SetItemZOrder(graphic_id, zorder);
  });
  RoomWordCame();
  bool changed = false;
  if (current_ && current_->GetId() == graphic_id &&
      current_->GetZOrder() != zorder) {
    current_->SetZOrder(zorder);
    changed = true;
  }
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
    changed = true;
  }
  SignalRedraw(whiteboard_id_);
  return changed;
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
  animating_.clear();
  // A stroke or text under way goes with the rest, and ends in the room
  // too, where it would otherwise stay open.
  if (current_) DropCurrentItem();
  items_.clear();
  nodes_.clear();
  by_id_.clear();
  zruns_.clear();
  settled_.Clear();
  own_changes_.Clear();
  laser_->SetId(0);
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::ClearForRoom(
    bool current_cleared, const std::function<bool(uint64_t)>& told_before) {
  // Whether the room told of an item under way before the clear is known
  // only of this renderer's own: a follower's stays, and a load checks it
  // once it ends.
  ForEachFollower([](MivoWhiteboardRender& f, double) {
    f.ClearForRoom(false);
  });
  RoomWordCame();
  // A stroke or new text that began after the clear was made is not the
  // clear's: it goes on, and reaches the room whole.
  ItemPtr kept;
  if (current_ && !current_cleared &&
      current_->GetState() != MIVO_ITEM_EDITING) {
    kept = std::move(current_);
  }
  // So does one drawn here and ended since, whose drawing the room did not
  // tell of before the clear: the room holds it, and its reports to come
  // are the echoes of its drawing (dropped but the last, as before).
  std::vector<ItemPtr> drawn_after;
  if (told_before && !own_changes_.empty()) {
    for (const ItemPtr& item : items_) {
      const uint64_t id = item->GetId();
      if (id != 0 && own_changes_.AwaitsEndEcho(id) && !told_before(id)) {
        drawn_after.push_back(item);
      }
    }
  }
  Clear();
  for (const ItemPtr& item : drawn_after) {
    List(item);
    own_changes_.Drew(item->GetId());
  }
  if (!drawn_after.empty()) WatchLostChanges();
  if (kept) {
    current_ = std::move(kept);
    // The room did not tell of it before the clear: maybe it had not yet
    // (it began after the clear), maybe its report is still on the other
    // thread (the clear took it there). Once it ends, the room's answer to
    // a load says which.
    reload_after_current_ = current_->GetId() != 0;
  }
}

void MivoWhiteboardRender::EndDraw() {
  if (current_ && current_->GetType() == MIVO_GRAPHIC_TEXT) {
    // A text ends as a finished text or edit, and stays.
    FinishCurrentItem();
  } else if (current_) {
    MivoGetWhiteboardManager().CanvasEndDraw(whiteboard_id_);
    current_.reset();
    reload_after_current_ = false;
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
  // Drawn or typed here, not an edit of a text the board held.
  const bool drawn_here = current_->GetState() == MIVO_ITEM_NEW;
  if (auto* text = dynamic_cast<MivoGraphicText*>(current_.get())) {
    MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
    if (text->GetState() == MIVO_ITEM_NEW) {
      manager.CanvasDrawText(whiteboard_id_, text->GetTextUtf8());
      manager.CanvasEndDraw(whiteboard_id_);
    } else if (text->GetState() == MIVO_ITEM_EDITING) {
      SendEditText(text->GetId(), MIVO_GRAPHIC_TEXT, text->GetTextUtf8());
      manager.CanvasEndUpdate(whiteboard_id_);
    }
    text->SetState(MIVO_ITEM_IDLE);
    mw::DestroyCaret();
  }
  if (current_->IsValid()) {
    List(current_);
    // A new item the room knows of: its echoes under way may still come,
    // older than this end, and its finished echo ends them.
    if (drawn_here && current_->GetId() != 0) {
      own_changes_.Drew(current_->GetId());
      WatchLostChanges();
    }
  }
  current_.reset();
  if (reload_after_current_) {
    reload_after_current_ = false;
    LoadCurrentGraphics();
  }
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
  reload_after_current_ = false;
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
  settled_.ScanAll();
  for (const ItemPtr& item : selection_) item->SetState(MIVO_ITEM_IDLE);
  selection_.clear();
}

void MivoWhiteboardRender::RemoveFromSelection(uint64_t graphic_id) {
  auto it = std::find_if(
      selection_.begin(), selection_.end(),
      [graphic_id](const ItemPtr& item) { return item->GetId() == graphic_id; });
  if (it == selection_.end()) return;
  // Only an item that leaves the selection changes how it is drawn.
  settled_.ScanAll();
  selection_.erase(it);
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
  settled_.BeginFrame();
  const PointF offset = PaintOffset();
  const int dx = SaturatedTrunc(offset.X);
  const int dy = SaturatedTrunc(offset.Y);
  // The view, not the canvas: zoomed out, the canvas is smaller than the
  // view and shows in its middle.
  const int surface_width = SaturatedTrunc(unscaled_viewport_.Width);
  const int surface_height = SaturatedTrunc(unscaled_viewport_.Height);
  auto paint = [&](const ItemPtr& item) {
    if (!item->IsValid()) return;
    const int state = item->GetState();
    if (state == MIVO_ITEM_IDLE && dc != nullptr && rasters_enabled_ &&
        settled_.PaintFromRaster(item, dc, dx, dy, surface_width,
                                 surface_height)) {
      return;
    }
    if (MivoSettledDrawing::IsSurelyOutside(*item, dx, dy, surface_width,
                                            surface_height)) {
      return;
    }
    item->Draw(graphics, dx, dy);
  };
  bool tiled = false;
  bool preview_only = false;
  if (dc != nullptr && rasters_enabled_) {
    // Right after a zoom only the preview shows; the items are filed at
    // the new scale from the next frame on, and the preview shows alone
    // until they all are.
    bool settled_below = true;
    if (!settled_.ShowsPreviewOnly()) {
      SyncIndex();
      settled_below = settled_.Scan(selection_);
    }
    preview_only = settled_.ShowsPreviewOnly();
    mw::BITMAP info{};
    uint32_t* bits = MivoSelectedDibBits(dc, &info);
    // Settled items paint no further than the view, or the bitmap while
    // there is no view.
    const int width = std::min(surface_width > 0 ? surface_width : INT32_MAX,
                               static_cast<int>(info.bmWidth));
    const int height =
        std::min(surface_height > 0 ? surface_height : INT32_MAX,
                 std::abs(static_cast<int>(info.bmHeight)));
    if (settled_below && bits != nullptr) {
      tiled = settled_.Compose(bits, info.bmWidthBytes, width, height, dx,
                               dy);
    }
  } else {
    settled_.Clear();
  }
  settled_.EndFrame();
  if (tiled && preview_only) {
    // Over the preview, the items it may lack; every item when they are
    // not known.
    const std::vector<ItemPtr>* few = settled_.PreviewLive(selection_);
    if (few != nullptr) {
      for (const ItemPtr& item : *few) {
        if (item->GetState() != MIVO_ITEM_IDLE) paint(item);
      }
    } else {
      for (const ItemPtr& item : items_) {
        if (item->GetState() != MIVO_ITEM_IDLE) paint(item);
      }
    }
  } else if (tiled) {
    for (const ItemPtr& item : settled_.live()) paint(item);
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

void MivoWhiteboardRender::EndLostChanges() {
  if (own_changes_.empty()) return;
  // Changes of this view whose echo did not come in time were lost: the
  // room's word on their items shows, and the board is asked for what the
  // room holds of those it said nothing of (an erase it never carried
  // out). The items the gesture under way holds stay the user's; every
  // other item shows the room's word on time.
  std::vector<uint64_t> held;
  if (current_) held.push_back(current_->GetId());
  if (moving_selection_ != 0) {
    for (const ItemPtr& item : selection_) held.push_back(item->GetId());
  }
  bool lost = false;
  ApplyReports(own_changes_.EndLost(&lost, held));
  if (lost) LoadForDoubt();
}

void MivoWhiteboardRender::WatchLostChanges() {
  if (own_changes_.empty() || lost_watch_.pending()) return;
  lost_watch_.Start(kLostWatchMs, [this] {
    EndLostChanges();
    WatchLostChanges();
  });
}

void MivoWhiteboardRender::DrawingRefused() {
  if (current_ && current_->GetType() == MIVO_GRAPHIC_TEXT) {
    mw::DestroyCaret();
  }
  current_.reset();
  SignalRedraw(whiteboard_id_);
  MivoGetWhiteboardController().OnDrawingRefused(whiteboard_id_);
}

void MivoWhiteboardRender::ChangesRefused(const std::vector<uint64_t>& ids,
                                          bool reload) {
  for (uint64_t id : ids) ApplyReports(own_changes_.Refused(id));
  if (reload) LoadForDoubt();
}

void MivoWhiteboardRender::OnTimer() {
  // What the selection moves stays until the move ends: the room's answer
  // may not have told of it yet.
  if (answer_.coming() && moving_selection_ == 0 &&
      answer_.Over(RoomDelayNs())) {
    DropUnreported();
  }
  EndLostChanges();
  if (load_after_gesture_ && !GestureUnderWayInAnyView()) LoadForDoubt();
  // Tiles are left to paint: the next frame goes on with them.
  if (settled_.tiles().pending()) {
    SignalAnimationFrame(whiteboard_id_);
    return;
  }
  // Only the items an update set animating: a tick comes every
  // millisecond, and a look at every item of a large board would keep the
  // UI thread busy for good. Those no longer listed, or done, drop out.
  SyncIndex();
  for (auto it = animating_.begin(); it != animating_.end();) {
    if (nodes_.count(it->first) == 0 || !IsAnimating(*it->second)) {
      it = animating_.erase(it);
      continue;
    }
    SignalAnimationFrame(whiteboard_id_);
    return;
  }
}
