// The handlers the whiteboard manager registers with the room library. They
// run on the room library's threads: each enters through a HandlerScope (a
// late call for a manager that is uninitialised or gone is dropped), builds
// what it emits from the room library's arguments and getters, and emits
// one of the manager's signals. Counts, texts, coordinates and sizes are
// checked against the bounds of mivo_room_limits.h before anything is
// copied or looped over; an update beyond them is refused whole.
#include <vector>

#include "whiteboard/api/mivo_library_binding.h"
#include "whiteboard/api/mivo_room_limits.h"
#include "whiteboard/api/mivo_whiteboard_manager.h"
#include "whiteboard/view/mivo_module.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {

namespace {

using Scope = MivoWhiteboardManager::HandlerScope;

// A notification the room library sent with a null array or text.
void LogDropped(const char* handler, const char* what, uint64_t whiteboard_id) {
  mivolog_write(1, MIVOLOG_WARN, "QueueRunner", __LINE__,
                "%s, null %s from the room library, whiteboard %llu dropped",
                handler, what, static_cast<unsigned long long>(whiteboard_id));
}

void OnGetList(uint32_t seq, int error, const mivo_whiteboard_model* models,
               uint32_t count, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  MivoWhiteboardManager::Modules modules;
  // A request that followed a load: only its answer's turn counts.
  if (scope.get()->IsLoadProbe(seq)) {
    scope.get()->SignalWhiteboardGetList(seq, error, modules);
    return;
  }
  if (error == 0 && models == nullptr && count > 0) {
    LogDropped("OnGetList", "model array", 0);
  } else if (error == 0 && count > kMaxRoomBoards) {
    // The request still gets its one answer: a failed list.
    scope.get()->refusals().Refuse(RoomRefusal::kBoardCount, "OnGetList", 0);
    error = kMivoWhiteboardFailed;
  } else if (error == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      std::shared_ptr<MivoModule> module =
          scope.get()->BuildModule(models[i], "OnGetList");
      if (module) modules.push_back(std::move(module));
    }
  }
  scope.get()->SignalWhiteboardGetList(seq, error, modules);
}

void OnCreate(uint32_t seq, int error, mivo_whiteboard_model model, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  uint64_t id = 0;
  if (error == 0 && model != nullptr) {
    id = g_mivo_room.mivo_whiteboard_model_get_id(model);
  }
  scope.get()->SignalWhiteboardCreate(seq, id);
}

void OnAdded(mivo_whiteboard_model model, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  if (model == nullptr) {
    LogDropped("OnAdded", "model", 0);
    return;
  }
  std::shared_ptr<MivoModule> module =
      scope.get()->BuildModule(model, "OnAdded");
  if (!module) return;
  scope.get()->SignalWhiteboardAdded(MivoWhiteboardManager::Modules{module});
}

void OnDestroy(uint32_t seq, int error, uint64_t whiteboard_id, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  scope.get()->SignalWhiteboardDestroy(seq, error == 0 ? whiteboard_id : 0);
}

void OnRemoved(uint64_t whiteboard_id, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  scope.get()->SignalWhiteboardRemoved(whiteboard_id);
}

// A scroll position the room reports; refused (false) when a percent is
// not finite or beyond its bound.
bool ScrollInRange(MivoWhiteboardManager* manager, const char* handler,
                   uint64_t whiteboard_id, float h, float v) {
  if (RoomValueInRange(h, kMaxRoomScrollPercent) &&
      RoomValueInRange(v, kMaxRoomScrollPercent)) {
    return true;
  }
  manager->refusals().Refuse(RoomRefusal::kScrollPercent, handler,
                             whiteboard_id);
  return false;
}

void OnScrollResult(uint32_t seq, int error, uint64_t whiteboard_id, float h,
                    float v, int step, void* ctx) {
  Scope scope(ctx);
  if (!scope || error == 0 || error == MivoWhiteboardManager::kScrollIgnored) {
    return;
  }
  if (!ScrollInRange(scope.get(), "OnScrollResult", whiteboard_id, h, v)) {
    return;
  }
  scope.get()->SignalWhiteboardScrolled(whiteboard_id, h, v, step, false);
}

void OnScrolled(uint64_t whiteboard_id, float h, float v, int step, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  if (!ScrollInRange(scope.get(), "OnScrolled", whiteboard_id, h, v)) return;
  scope.get()->SignalWhiteboardScrolled(whiteboard_id, h, v, step, false);
}

// The results of set-content and append-extra requests: nothing to do.
void OnIgnoredResult(uint32_t, int, uint64_t, void*) {}

void OnContentChanged(uint64_t whiteboard_id, const char* text, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  if (!RoomTextFits(text, kMaxRoomContentBytes)) {
    scope.get()->refusals().Refuse(RoomRefusal::kContentLength,
                                   "OnContentChanged", whiteboard_id);
    return;
  }
  scope.get()->SignalWhiteboardContentChanged(whiteboard_id,
                                              text != nullptr ? text : "");
}

void OnH5ExtraAppended(uint64_t whiteboard_id, const char* text, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  if (!RoomTextFits(text, kMaxRoomExtraBytes)) {
    scope.get()->refusals().Refuse(RoomRefusal::kExtraLength,
                                   "OnH5ExtraAppended", whiteboard_id);
    return;
  }
  scope.get()->SignalWhiteboardH5ExtraChanged(whiteboard_id,
                                              text != nullptr ? text : "");
}

// ---- draw notifications ----

// Refuses (false) an item whose graphic id is 0 (no item has it; local
// items wait under it for the room's id) or whose `count` points are out
// of range; logs the reason once.
bool ItemArgumentsFit(MivoWhiteboardManager* manager, const char* handler,
                      uint64_t whiteboard_id, uint64_t graphic_id,
                      const float* points, size_t count) {
  RoomRefusal reason;
  if (graphic_id == 0) {
    reason = RoomRefusal::kZeroId;
  } else if (!RoomPointsInRange(points, count)) {
    reason = RoomRefusal::kCoordinate;
  } else {
    return true;
  }
  manager->refusals().Refuse(reason, handler, whiteboard_id);
  return false;
}

GraphicParam StartGraphic(MivoGraphicType type, uint64_t graphic_id) {
  GraphicParam param;
  param.operate_finished = true;
  param.type = type;
  param.graphic_id = graphic_id;
  return param;
}

void AddPoint(GraphicParam* param, const float* xy) {
  param->points.emplace_back(xy[0], xy[1]);
}

// Reads the item's style; false (logged once) when its size or position is
// out of range.
bool ReadStyle(MivoWhiteboardManager* manager, const char* handler,
               uint64_t whiteboard_id, mivo_whiteboard_graphic_item item,
               GraphicParam* param) {
  const MivoRoomFunctions& room = g_mivo_room;
  param->size = room.mivo_whiteboard_graphic_item_get_size(item);
  param->color = room.mivo_whiteboard_graphic_item_get_color(item);
  float pos[2] = {0, 0};
  room.mivo_whiteboard_graphic_item_get_pos(item, pos);
  param->pos = Gdiplus::PointF(pos[0], pos[1]);
  param->zorder = room.mivo_whiteboard_graphic_item_get_zorder(item);
  if (param->size < 0 || param->size > kMaxRoomItemSize) {
    manager->refusals().Refuse(RoomRefusal::kItemSize, handler, whiteboard_id);
    return false;
  }
  if (!RoomPointsInRange(pos, 1)) {
    manager->refusals().Refuse(RoomRefusal::kCoordinate, handler,
                               whiteboard_id);
    return false;
  }
  return true;
}

// Reads the item's common fields and emits the record.
void FinishGraphic(MivoWhiteboardManager* manager, uint64_t whiteboard_id,
                   mivo_whiteboard_graphic_item item, GraphicParam* param) {
  const MivoRoomFunctions& room = g_mivo_room;
  param->operate_finished = room.mivo_whiteboard_graphic_item_get_operate_finished(item);
  param->operate_timeout = room.mivo_whiteboard_graphic_item_get_operate_timeout(item);
  manager->SignalWhiteboardGraphic(whiteboard_id, *param);
}

void OnDrawPath(uint64_t whiteboard_id, uint64_t graphic_id,
                mivo_whiteboard_graphic_item item, const float* points,
                uint32_t count, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  if ((points == nullptr && count > 0) || item == nullptr) {
    LogDropped("OnDrawPath", points == nullptr ? "points" : "item",
               whiteboard_id);
    return;
  }
  // The count is checked before it sizes the copy or the loop: a count the
  // room's array does not hold would read past it. Below the bound a
  // stroke is copied whole; boards keep every point of it, this client's
  // own ones included when the room echoes them.
  if (count > kMaxRoomPathPoints) {
    scope.get()->refusals().Refuse(RoomRefusal::kPathPoints, "OnDrawPath",
                                   whiteboard_id);
    return;
  }
  if (!ItemArgumentsFit(scope.get(), "OnDrawPath", whiteboard_id, graphic_id,
                        points, count)) {
    return;
  }
  // Its points in range, a path can still cost minutes to draw when it
  // crosses its own area at every point: its length bounds that.
  if (!RoomPathLengthFits(points, count)) {
    scope.get()->refusals().Refuse(RoomRefusal::kPathLength, "OnDrawPath",
                                   whiteboard_id);
    return;
  }
  GraphicParam param = StartGraphic(MIVO_GRAPHIC_PATH, graphic_id);
  param.points.reserve(count);
  for (uint32_t i = 0; i < count; ++i) AddPoint(&param, points + 2 * i);
  if (!ReadStyle(scope.get(), "OnDrawPath", whiteboard_id, item, &param)) {
    return;
  }
  FinishGraphic(scope.get(), whiteboard_id, item, &param);
}

void OnDrawText(uint64_t whiteboard_id, uint64_t graphic_id,
                mivo_whiteboard_graphic_item item, const float* point,
                const char* text, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  if (point == nullptr || text == nullptr || item == nullptr) {
    LogDropped("OnDrawText",
               point == nullptr ? "point" : text == nullptr ? "text" : "item",
               whiteboard_id);
    return;
  }
  if (!RoomTextFits(text, kMaxRoomTextBytes)) {
    scope.get()->refusals().Refuse(RoomRefusal::kTextLength, "OnDrawText",
                                   whiteboard_id);
    return;
  }
  if (!ItemArgumentsFit(scope.get(), "OnDrawText", whiteboard_id, graphic_id,
                        point, 1)) {
    return;
  }
  GraphicParam param = StartGraphic(MIVO_GRAPHIC_TEXT, graphic_id);
  AddPoint(&param, point);
  if (!ReadStyle(scope.get(), "OnDrawText", whiteboard_id, item, &param)) {
    return;
  }
  param.text = text;
  param.bold = g_mivo_room.mivo_whiteboard_graphic_item_get_bold(item);
  param.italic = g_mivo_room.mivo_whiteboard_graphic_item_get_italic(item);
  FinishGraphic(scope.get(), whiteboard_id, item, &param);
}

// Lines, rectangles and ellipses: two points; lines also name who drew.
void OnDrawShape(MivoGraphicType type, const char* handler,
                 uint64_t whiteboard_id, uint64_t graphic_id,
                 mivo_whiteboard_graphic_item item, const float* start,
                 const float* end, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  if (start == nullptr || end == nullptr || item == nullptr) {
    LogDropped(handler, item == nullptr ? "item" : "point", whiteboard_id);
    return;
  }
  if (!ItemArgumentsFit(scope.get(), handler, whiteboard_id, graphic_id, start,
                        1) ||
      !ItemArgumentsFit(scope.get(), handler, whiteboard_id, graphic_id, end,
                        1)) {
    return;
  }
  GraphicParam param = StartGraphic(type, graphic_id);
  AddPoint(&param, start);
  AddPoint(&param, end);
  if (!ReadStyle(scope.get(), handler, whiteboard_id, item, &param)) return;
  if (type == MIVO_GRAPHIC_LINE) {
    const char* id = g_mivo_room.mivo_whiteboard_graphic_item_get_operator_id(item);
    const char* name =
        g_mivo_room.mivo_whiteboard_graphic_item_get_operator_name(item);
    if (!RoomTextFits(id, kMaxRoomNameBytes) ||
        !RoomTextFits(name, kMaxRoomNameBytes)) {
      scope.get()->refusals().Refuse(RoomRefusal::kNameLength, handler,
                                     whiteboard_id);
      return;
    }
    param.operator_id = id != nullptr ? id : "";
    param.operator_name = name != nullptr ? name : "";
  }
  FinishGraphic(scope.get(), whiteboard_id, item, &param);
}

void OnDrawLine(uint64_t whiteboard_id, uint64_t graphic_id,
                mivo_whiteboard_graphic_item item, const float* start,
                const float* end, void* ctx) {
  OnDrawShape(MIVO_GRAPHIC_LINE, "OnDrawLine", whiteboard_id, graphic_id, item,
              start, end, ctx);
}

void OnDrawRect(uint64_t whiteboard_id, uint64_t graphic_id,
                mivo_whiteboard_graphic_item item, const float* start,
                const float* end, void* ctx) {
  OnDrawShape(MIVO_GRAPHIC_RECT, "OnDrawRect", whiteboard_id, graphic_id, item,
              start, end, ctx);
}

void OnDrawEllipse(uint64_t whiteboard_id, uint64_t graphic_id,
                   mivo_whiteboard_graphic_item item, const float* start,
                   const float* end, void* ctx) {
  OnDrawShape(MIVO_GRAPHIC_ELLIPSE, "OnDrawEllipse", whiteboard_id, graphic_id,
              item, start, end, ctx);
}

void OnDrawLaser(uint64_t whiteboard_id, uint64_t graphic_id,
                 mivo_whiteboard_graphic_item item, const float* point,
                 void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  if (point == nullptr || item == nullptr) {
    LogDropped("OnDrawLaser", point == nullptr ? "point" : "item",
               whiteboard_id);
    return;
  }
  if (!ItemArgumentsFit(scope.get(), "OnDrawLaser", whiteboard_id, graphic_id,
                        point, 1)) {
    return;
  }
  GraphicParam param = StartGraphic(MIVO_GRAPHIC_LASER, graphic_id);
  AddPoint(&param, point);
  if (!ReadStyle(scope.get(), "OnDrawLaser", whiteboard_id, item, &param)) {
    return;
  }
  FinishGraphic(scope.get(), whiteboard_id, item, &param);
}

void OnItemDeleted(uint64_t whiteboard_id, uint64_t graphic_id, const char*,
                   bool, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  scope.get()->SignalWhiteboardItemDeleted(whiteboard_id, graphic_id);
}

void OnCleared(uint64_t whiteboard_id, const char*, bool, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  scope.get()->SignalWhiteboardCleared(whiteboard_id);
}

void OnZOrderChanged(uint64_t whiteboard_id, uint64_t graphic_id,
                     uint64_t zorder, void* ctx) {
  Scope scope(ctx);
  if (!scope) return;
  scope.get()->SignalWhiteboardZOrderChanged(whiteboard_id, graphic_id, zorder);
}

// The handler when registering, null when unregistering.
template <class Handler>
Handler Pick(bool on, Handler handler) {
  return on ? handler : nullptr;
}

}  // namespace

void MivoWhiteboardManager::Register(bool on) {
  const MivoRoomFunctions& room = g_mivo_room;
  void* ctx = on ? this : nullptr;
  room.mivo_whiteboard_reg_get_list_callback(Pick(on, &OnGetList), ctx);
  room.mivo_whiteboard_reg_create_callback(Pick(on, &OnCreate), ctx);
  room.mivo_whiteboard_reg_added_notify(Pick(on, &OnAdded), ctx);
  room.mivo_whiteboard_reg_destroy_callback(Pick(on, &OnDestroy), ctx);
  room.mivo_whiteboard_reg_removed_notify(Pick(on, &OnRemoved), ctx);
  room.mivo_whiteboard_reg_scroll_canvas_callback(Pick(on, &OnScrollResult),
                                                  ctx);
  room.mivo_whiteboard_reg_canvas_scrolled_notify(Pick(on, &OnScrolled), ctx);
  room.mivo_whiteboard_reg_set_content_callback(Pick(on, &OnIgnoredResult),
                                                ctx);
  room.mivo_whiteboard_reg_content_changed_notify(Pick(on, &OnContentChanged),
                                                  ctx);
  room.mivo_whiteboard_reg_append_h5_extra_callback(
      Pick(on, &OnIgnoredResult), ctx);
  room.mivo_whiteboard_reg_h5_extra_appended_notify(
      Pick(on, &OnH5ExtraAppended), ctx);
  room.mivo_whiteboard_canvas_reg_draw_notify(
      Pick(on, &OnDrawPath), Pick(on, &OnDrawText), Pick(on, &OnDrawLine),
      Pick(on, &OnDrawRect), Pick(on, &OnDrawEllipse), Pick(on, &OnDrawLaser),
      ctx);
  room.mivo_whiteboard_canvas_reg_item_deleted_notify(Pick(on, &OnItemDeleted),
                                                      ctx);
  room.mivo_whiteboard_canvas_reg_cleared_notify(Pick(on, &OnCleared), ctx);
  room.mivo_whiteboard_canvas_reg_item_zorder_changed_notify(
      Pick(on, &OnZOrderChanged), ctx);
}

}  // namespace MIVO
