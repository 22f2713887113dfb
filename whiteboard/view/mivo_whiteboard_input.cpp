// The renderer's input slots: drawing, typing, the laser, erasing,
// selecting, moving and panning.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "include/mivo_slate.h"
#include "whiteboard/view/mivo_graphic_text.h"
#include "whiteboard/view/mivo_kept_at_exit.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/mivowin.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;

PointF Minus(const PointF& a, const PointF& b) {
  return PointF(a.X - b.X, a.Y - b.Y);
}

MivoGraphicText* AsText(const MivoWhiteboardRender::ItemPtr& item) {
  return item && item->GetType() == MIVO_GRAPHIC_TEXT
             ? static_cast<MivoGraphicText*>(item.get())
             : nullptr;
}

// Where this client last put each item it moves with the selector, so
// that a move goes on from there whatever the room's answers put back
// meanwhile. One move at a time in the library (there is one pointer);
// every press empties it. UI thread only; kept at exit, since the UI thread
// may still run while a process's static objects go.
std::unordered_map<const MivoGraphicItemBase*, PointF>& MovedTo() {
  static MivoKeptAtExit<std::unordered_map<const MivoGraphicItemBase*, PointF>>
      moved;
  return *moved;
}

// A text's origin follows the pointer while the button is held; until the
// room has heard of the text, the place it will hear of follows too, or
// the others (and this board after a reload) would show the text where the
// press was rather than where it stands.
void FollowTextOrigin(const MivoWhiteboardRender::ItemPtr& current,
                      int text_begun, PointF* text_origin) {
  if (text_begun || !AsText(current)) return;
  const std::vector<PointF>& points = current->GetPoints();
  if (!points.empty()) *text_origin = points.front();
}

}  // namespace

MivoWhiteboardRender::InputMode MivoWhiteboardRender::ToolToInputMode(
    int tool) {
  switch (tool) {
    case kMivoWhiteboardToolNone:
      return kDrag;
    case kMivoWhiteboardToolPen:
    case kMivoWhiteboardToolText:
    case kMivoWhiteboardToolLine:
    case kMivoWhiteboardToolEllipse:
    case kMivoWhiteboardToolRectangle:
    case kMivoWhiteboardToolLaser:
      return kDraw;
    case kMivoWhiteboardToolEraser:
      return kEraser;
    default:
      return kSelector;
  }
}

int MivoWhiteboardRender::ToolToGraphicType(int tool) {
  switch (tool) {
    case kMivoWhiteboardToolPen:
      return MIVO_GRAPHIC_PATH;
    case kMivoWhiteboardToolText:
      return MIVO_GRAPHIC_TEXT;
    case kMivoWhiteboardToolLine:
      return MIVO_GRAPHIC_LINE;
    case kMivoWhiteboardToolEllipse:
      return MIVO_GRAPHIC_ELLIPSE;
    case kMivoWhiteboardToolRectangle:
      return MIVO_GRAPHIC_RECT;
    case kMivoWhiteboardToolLaser:
      return MIVO_GRAPHIC_LASER;
    default:
      return 0;
  }
}

uint32_t MivoWhiteboardRender::CurrentBrushColor() {
  return MivoGetWhiteboardController().GetBrushColor();
}

int MivoWhiteboardRender::CurrentBrushSize(int type) {
  MivoWhiteboardController& controller = MivoGetWhiteboardController();
  return type == MIVO_GRAPHIC_TEXT ? controller.GetTextSize()
                                   : controller.GetBrushSize();
}

void MivoWhiteboardRender::OnLButtonDown(PointF point, mw::HWND view) {
  InputArrived();
  if (!enabled_) return;
  input_view_ = view;
  MovedTo().clear();
  const PointF c = ViewToCanvas(point);
  mouse_down_ = 1;
  FinishCurrentItem();
  const int tool = MivoGetWhiteboardController().GetToolType();
  const InputMode mode = ToolToInputMode(tool);
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  if (mode == kDraw) {
    const int type = ToolToGraphicType(tool);
    current_ = MivoGraphicItemBase::CreateItem(
        type, ItemWidth(CurrentBrushSize(type)), CurrentBrushColor());
    current_->AddPoint(Poco::Any(c));
    if (MivoGraphicText* text = AsText(current_)) {
      text->ShowCaret(view);
      MivoWhiteboardController& controller = MivoGetWhiteboardController();
      text->SetBold(controller.GetTextBold());
      text->SetItalic(controller.GetTextItalic());
    }
    if (type == MIVO_GRAPHIC_TEXT) {
      // The room library hears of a text with its first character.
      text_origin_ = c;
      text_begun_ = 0;
    } else {
      current_->SetId(manager.CanvasBeginDraw(
          whiteboard_id_, static_cast<MivoGraphicType>(type), ToRoomUnits(c)));
      // The room did not take it: nothing of it may show as if stored. The
      // laser is never stored.
      if (current_->GetId() == 0 && type != MIVO_GRAPHIC_LASER) {
        DrawingRefused();
      }
    }
    ClearSelection();
  } else if (mode == kEraser || mode == kSelector) {
    press_point_ = c;
    drag_delta_ = PointF();
    if (area_selection_ &&
        RectFIntersect(GetSelectionBounds(), RectF(c.X, c.Y, 0, 0))) {
      moving_selection_ = 1;
      if (mode == kSelector) manager.CanvasBeginUpdate(whiteboard_id_);
    } else if (SelectAt()) {
      moving_selection_ = 1;
      area_selection_ = 0;
      if (mode == kSelector) manager.CanvasBeginUpdate(whiteboard_id_);
    } else {
      moving_selection_ = 0;
      area_selection_ = 1;
    }
  } else {
    drag_start_ = Minus(point, pan_);
  }
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::OnMouseMove(PointF point) {
  OnMouseMove(point, mw::GetAsyncKeyState(mw::VK_LBUTTON) < 0);
}

void MivoWhiteboardRender::OnMouseMove(PointF point, bool left_down) {
  InputArrived();
  if (!enabled_) return;
  if (mouse_down_ && !left_down) {
    // The button came up outside the view.
    OnLButtonUp(last_mouse_);
    return;
  }
  last_mouse_ = point;
  const PointF c = ViewToCanvas(point);
  const int tool = MivoGetWhiteboardController().GetToolType();
  const InputMode mode = ToolToInputMode(tool);
  if (mode == kEraser || mode == kSelector) {
    drag_delta_ = Minus(c, press_point_);
    if (!mouse_down_) {
      press_point_ = c;
      drag_delta_ = PointF();
      if (area_selection_) return;
      SelectAt();  // hover
    } else if (!moving_selection_ || mode == kEraser) {
      SelectAt();
    } else {
      MoveSelectedItems();
      press_point_ = c;  // the next move sends only its own step
    }
  } else if (mode == kDrag) {
    if (!mouse_down_) return;
    pan_ = Minus(point, drag_start_);
    // Within the zoom's margins; a view zoomed out (scale below 1) has
    // none and does not pan.
    const float s = scale_;
    const float reach_x =
        std::max(0.0f, (viewport_.Width - viewport_.Width / s) / 2);
    const float reach_y =
        std::max(0.0f, (viewport_.Height - viewport_.Height / s) / 2);
    pan_.X = std::min(std::max(pan_.X, -reach_x), reach_x);
    pan_.Y = std::min(std::max(pan_.Y, -reach_y), reach_y);
    SignalViewOffset(SaturatedTrunc(pan_.X), SaturatedTrunc(pan_.Y));
  } else {
    const bool laser = tool == kMivoWhiteboardToolLaser;
    if (laser) MoveLaser(c);
    if (current_ && mouse_down_) {
      if (current_->AddPoint(Poco::Any(c)) &&
          current_->GetType() != MIVO_GRAPHIC_TEXT) {
        SendDrawPoint(current_->GetType(), c, std::string());
      }
      FollowTextOrigin(current_, text_begun_, &text_origin_);
    } else if (!laser) {
      return;
    }
  }
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::MoveLaser(const PointF& c) {
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  if (laser_->GetId() != 0) {
    // The laser goes where the pointer is, in whole units from the point it
    // began at; not by the pointer's step since the last move, because the
    // item may have been put elsewhere meanwhile: the room's answers to
    // earlier moves come late and put back older positions, and a zoom
    // scales the item. A step from there would leave the laser off the
    // pointer for every participant.
    const std::vector<PointF>& points = laser_->GetPoints();
    const PointF from = points.empty() ? PointF() : points.front();
    const PointF at = laser_->GetPosition();
    auto step = [](float position, double target) {
      return SaturatedTrunc(std::trunc(target) - std::trunc(position));
    };
    laser_->Move(step(at.X, static_cast<double>(c.X) - from.X),
                 step(at.Y, static_cast<double>(c.Y) - from.Y));
    manager.CanvasMoveItem(whiteboard_id_, laser_->GetId(),
                           ToRoomUnits(laser_->GetPosition()));
  } else {
    // A laser that lost its id starts over: the offsets sent from now on
    // describe the new one, not the old point and position.
    laser_ = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_LASER, 0, 0);
    laser_->SetId(manager.CanvasBeginDraw(whiteboard_id_, MIVO_GRAPHIC_LASER,
                                          ToRoomUnits(c)));
    laser_->SetWidth(ItemWidth(CurrentBrushSize(MIVO_GRAPHIC_LASER)));
    laser_->SetColor(CurrentBrushColor());
    laser_->AddPoint(Poco::Any(c));
    manager.CanvasEndDraw(whiteboard_id_);
  }
}

void MivoWhiteboardRender::OnLButtonUp(PointF point) {
  InputArrived();
  if (!enabled_ || !mouse_down_) return;
  const PointF c = ViewToCanvas(point);
  drag_delta_ = Minus(c, press_point_);
  const InputMode mode =
      ToolToInputMode(MivoGetWhiteboardController().GetToolType());
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  if (mode == kDraw && current_) {
    current_->AddPoint(Poco::Any(c));
    FollowTextOrigin(current_, text_begun_, &text_origin_);
    if (current_->GetType() != MIVO_GRAPHIC_TEXT) {
      SendDrawPoint(current_->GetType(), c, std::string());
      manager.CanvasEndDraw(whiteboard_id_);
      FinishCurrentItem();
    }
  } else if (mode == kEraser) {
    DeleteSelectedItems();
  } else if (mode == kSelector) {
    MivoGraphicText* text = AsText(current_);
    if (!text || text->GetState() != MIVO_ITEM_EDITING) {
      manager.CanvasEndUpdate(whiteboard_id_);
    }
  }
  if (mode != kDraw) {
    if (selection_.empty()) area_selection_ = 0;
    moving_selection_ = 0;
  }
  mouse_down_ = 0;
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::OnRButtonDown(PointF point) {
  InputArrived();
  press_point_ = ViewToCanvas(point);
  drag_delta_ = PointF();
  if (!area_selection_) SelectAt();
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::OnLButtonDblClk(PointF point, mw::HWND view) {
  InputArrived();
  if (!enabled_) return;
  if (ToolToInputMode(MivoGetWhiteboardController().GetToolType()) !=
          kSelector ||
      selection_.size() != 1) {
    return;
  }
  ItemPtr item = selection_.front();
  selection_.clear();
  MivoGraphicText* text = AsText(item);
  // A text that holds only the first part of what the room sent cannot be
  // edited here: the edit would send back that part alone, cutting the
  // text for everyone.
  if (!text || text->IsCut()) {
    // Out of the selection, so out of the selected state too: no frame
    // stays behind.
    item->SetState(MIVO_ITEM_IDLE);
    SignalRedraw(whiteboard_id_);
    return;
  }
  if (item->GetId() == laser_->GetId()) laser_->SetId(0);
  Unlist(item.get());
  SignalRedraw(whiteboard_id_);
  text->SetState(MIVO_ITEM_EDITING);
  text->ShowCaret(view);
  text->SetClickPoint(point);
  current_ = item;
  input_view_ = view;
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  manager.CanvasBeginUpdate(whiteboard_id_);
  // The text as the board shows it, the room's own word on the item: a
  // report equal to it tells nothing of this edit, so none is awaited as
  // its echo (nor timed as one), and a refusal of it changes nothing.
  manager.CanvasEditText(whiteboard_id_, item->GetId(), text->GetTextUtf8());
  text_begun_ = 1;
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::OnChar(wchar_t character) {
  InputArrived();
  if (!enabled_) return;
  if (AsText(current_)) {
    if (!text_begun_) {
      current_->SetId(MivoGetWhiteboardManager().CanvasBeginDraw(
          whiteboard_id_, MIVO_GRAPHIC_TEXT, ToRoomUnits(text_origin_)));
      if (current_->GetId() == 0) {
        DrawingRefused();
        return;
      }
      text_begun_ = 1;
    }
    current_->AddPoint(Poco::Any(character));
    SendCurrentText();
  }
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::OnKeyDown(unsigned long virtual_key) {
  InputArrived();
  if (!enabled_) return;
  if (AsText(current_)) {
    current_->AddPoint(Poco::Any(virtual_key));
    SendCurrentText();
  }
  SignalRedraw(whiteboard_id_);
}

void MivoWhiteboardRender::SendCurrentText() {
  MivoGraphicText* text = AsText(current_);
  const std::string utf8 = text->GetTextUtf8();
  if (text->GetState() == MIVO_ITEM_EDITING) {
    SendEditText(text->GetId(), MIVO_GRAPHIC_TEXT, utf8);
  } else {
    SendDrawPoint(MIVO_GRAPHIC_TEXT, PointF(), utf8);
  }
}

bool MivoWhiteboardRender::SelectAt() {
  ClearSelection();
  const PointF& p = press_point_;
  const PointF& d = drag_delta_;
  const int x = SaturatedTrunc(std::min(p.X, p.X + d.X));
  const int y = SaturatedTrunc(std::min(p.Y, p.Y + d.Y));
  const int64_t right = int64_t{SaturatedTrunc(std::max(p.X, p.X + d.X))} + 1;
  const int64_t bottom =
      int64_t{SaturatedTrunc(std::max(p.Y, p.Y + d.Y))} + 1;
  const RectF area(static_cast<float>(x), static_cast<float>(y),
                   static_cast<float>(right - x),
                   static_cast<float>(bottom - y));
  const bool point_test = std::fabs(d.X) < 1 && std::fabs(d.Y) < 1;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    const ItemPtr& item = *it;
    if (!item->IsFinished() || !item->HitTest(area)) continue;
    item->SetState(MIVO_ITEM_SELECTED);
    selection_.push_back(item);
    if (point_test) break;
  }
  return !selection_.empty();
}

void MivoWhiteboardRender::DeleteSelectedItems() {
  std::vector<uint64_t> ids;
  for (const ItemPtr& item : selection_) {
    ids.push_back(item->GetId());
    own_changes_.Deleted(item->GetId());
  }
  if (!ids.empty() &&
      !MivoGetWhiteboardManager().CanvasDeleteItems(whiteboard_id_, ids)) {
    // The room said no: nothing is erased, for anybody.
    ChangesRefused(ids, false);
    ClearSelection();
    SignalRedraw(whiteboard_id_);
    return;
  }
  for (uint64_t id : ids) {
    if (id == laser_->GetId()) laser_->SetId(0);
    UnlistId(id);
    SignalRedraw(whiteboard_id_);
  }
  WatchLostChanges();
  // Deleted items leave the selection with the list, so no frame of them
  // stays.
  selection_.clear();
}

void MivoWhiteboardRender::MoveSelectedItems() {
  const int dx = SaturatedTrunc(drag_delta_.X);
  const int dy = SaturatedTrunc(drag_delta_.Y);
  std::vector<MivoMoveEntry> entries;
  auto& moved = MovedTo();
  for (const ItemPtr& item : selection_) {
    // The room answers every step, late: an answer to an earlier step puts
    // that step's position back. Going on from there would leave the item
    // behind the pointer, here and for everyone; it goes on from where
    // this client put it, exactly: in a second view the answer to the last
    // step comes scaled from the room's whole units, a fraction of a pixel
    // off, which whole-pixel steps back would leave behind.
    const auto last = moved.find(item.get());
    if (last != moved.end() && !item->GetPosition().Equals(last->second)) {
      item->MoveTo(last->second);
    }
    item->Move(dx, dy);
    moved[item.get()] = item->GetPosition();
    const PointF at = ToRoomUnits(item->GetPosition());
    entries.push_back(MivoMoveEntry{item->GetId(), at.X, at.Y});
  }
  if (entries.empty()) return;  // what was selected has been deleted
  // Kept as the room will hold them, to know its echoes by: a single move
  // reaches it in whole units.
  for (const MivoMoveEntry& entry : entries) {
    PointF held(entry.x, entry.y);
    if (entries.size() == 1) {
      held = PointF(static_cast<float>(SaturatedTrunc(entry.x)),
                    static_cast<float>(SaturatedTrunc(entry.y)));
    }
    own_changes_.Moved(entry.graphic_id, held);
  }
  WatchLostChanges();
  if (!MivoGetWhiteboardManager().CanvasMoveItems(whiteboard_id_, entries)) {
    std::vector<uint64_t> ids;
    for (const MivoMoveEntry& entry : entries) ids.push_back(entry.graphic_id);
    ChangesRefused(ids, true);
  }
}

void MivoWhiteboardRender::SendDrawPoint(int type, const PointF& canvas,
                                         const std::string& text) {
  MivoWhiteboardManager& manager = MivoGetWhiteboardManager();
  const PointF point = ToRoomUnits(canvas);
  switch (type) {
    case MIVO_GRAPHIC_PATH:
      manager.CanvasDrawPath(whiteboard_id_, point);
      break;
    case MIVO_GRAPHIC_LINE:
      manager.CanvasDrawLine(whiteboard_id_, point);
      break;
    case MIVO_GRAPHIC_RECT:
      manager.CanvasDrawRect(whiteboard_id_, point);
      break;
    case MIVO_GRAPHIC_ELLIPSE:
      manager.CanvasDrawEllipse(whiteboard_id_, point);
      break;
    case MIVO_GRAPHIC_TEXT:
      manager.CanvasDrawText(whiteboard_id_, text);
      break;
    default:
      break;
  }
}

void MivoWhiteboardRender::SendEditText(uint64_t graphic_id, int type,
                                        const std::string& text) {
  if (type != MIVO_GRAPHIC_TEXT) return;
  own_changes_.EditedText(graphic_id, text);
  WatchLostChanges();
  if (!MivoGetWhiteboardManager().CanvasEditText(whiteboard_id_, graphic_id,
                                                 text)) {
    ChangesRefused({graphic_id}, true);
  }
}
