// The controller's operations on one whiteboard (pages, scrolling, scale,
// drawing state, undo, redo, clear), the scroll a module reports, and the
// drawing settings that the room library keeps.
#include <algorithm>
#include <cmath>
#include <utility>

#include "whiteboard/api/mivo_controller_log.h"
#include "whiteboard/api/mivo_whiteboard_impl.h"
#include "whiteboard/view/mivo_module.h"
#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_view_window.h"
#include "whiteboard/view/mivo_whiteboard_render.h"

namespace {

constexpr int kMouseThrough = 256;  // the tool that lets the mouse through

// The largest pixel coordinate a zoom may give the board. The renderer
// turns pixel coordinates into 64-bit tile and pixel numbers through
// doubles (the old drawing shown scaled while the new one is made): below
// 2^53 every such number is exact and far from the ends of the range.
constexpr float kMaxZoomedCoordinate = 9007199254740992.0f;  // 2^53

// Whether zooming the board of `render` to `factor` keeps its viewport and
// content finite and within the pixel range, there and on the way back
// (the renderer divides by the scale to undo it). A zoom that is not would
// blank the board for good, or overflow its pixel arithmetic.
bool ScaleKeepsViewFinite(const MivoWhiteboardRender& render, float factor) {
  if (!std::isfinite(factor) || !(factor > 0)) return false;
  const float back = 1 / factor;
  if (!std::isfinite(back)) return false;
  const float unscale = 1 / render.GetScale();
  const Gdiplus::RectF viewport = render.GetViewport();
  const Gdiplus::RectF content = render.GetContent();
  for (float length : {viewport.X, viewport.Y, viewport.Width, viewport.Height,
                       content.X, content.Y, content.Width, content.Height}) {
    const float zoomed = length * unscale * factor;
    if (!std::isfinite(zoomed) || !std::isfinite(zoomed * back) ||
        std::fabs(zoomed) > kMaxZoomedCoordinate) {
      return false;
    }
  }
  return true;
}

}  // namespace

void MivoWhiteboardImpl::WithModule(
    uint64_t id, std::function<void(MivoModule& module)> step) {
  RunOnUiThread([this, id, step = std::move(step)] {
    if (auto module = FindModule(id)) step(*module);
  });
}

void MivoWhiteboardImpl::SyncWithModule(
    uint64_t id, std::function<void(MivoModule&)> found,
    std::function<void()> missing) {
  SyncOnUiThread([&] {
    if (auto module = FindModule(id)) {
      found(*module);
    } else if (missing) {
      missing();
    }
  });
}

// ---- pages and scrolling ----

void MivoWhiteboardImpl::FlipPage(uint64_t id, uint32_t page) {
  WithModule(id, [page](MivoModule& module) {
    module.FlipToPage(static_cast<int32_t>(page - 1));
  });
}

void MivoWhiteboardImpl::NextPage(uint64_t id) {
  WithModule(id, [](MivoModule& module) { module.NextPage(); });
}

void MivoWhiteboardImpl::PreviousPage(uint64_t id) {
  WithModule(id, [](MivoModule& module) { module.PreviousPage(); });
}

uint32_t MivoWhiteboardImpl::GetCurrentPage(uint64_t id) {
  uint32_t page = 1;
  SyncWithModule(
      id,
      [&](MivoModule& module) {
        // A presentation board whose deck has told no page yet answers the
        // last page known to it, not "no page".
        auto* web = dynamic_cast<MivoModuleWeb*>(&module);
        page = static_cast<uint32_t>(web != nullptr ? web->GetReportedPage()
                                                    : module.GetCurrentPage()) +
               1;
      },
      nullptr);
  return page;
}

uint32_t MivoWhiteboardImpl::GetPageCount(uint64_t id) {
  uint32_t count = 0;
  SyncWithModule(
      id,
      [&](MivoModule& module) {
        count = static_cast<uint32_t>(module.GetViewModel()->page_count);
      },
      [this] { OnErrorNotify(kMivoWhiteboardNoSuchWhiteboard); });
  return count;
}

void MivoWhiteboardImpl::Scroll(uint64_t id, float horizontal,
                                float vertical) {
  // Fractions of the content; a value that is not a number stays one and
  // the module refuses it.
  auto fraction = [](float f) {
    return std::isnan(f) ? f : std::clamp(f, 0.0f, 1.0f);
  };
  horizontal = fraction(horizontal);
  vertical = fraction(vertical);
  WithModule(id, [horizontal, vertical](MivoModule& module) {
    module.Scroll(horizontal, vertical, 0, true);
  });
}

void MivoWhiteboardImpl::GetCurrentScrollPercent(uint64_t id,
                                                 float* horizontal,
                                                 float* vertical) {
  SyncWithModule(
      id,
      [&](MivoModule& module) {
        float h = 0, v = 0;
        module.GetScrollPercent(&h, &v);
        if (horizontal != nullptr) *horizontal = h;
        if (vertical != nullptr) *vertical = v;
      },
      nullptr);
}

void MivoWhiteboardImpl::SetScaleFactor(uint64_t id, float factor) {
  WithModule(id, [factor](MivoModule& module) {
    if (!ScaleKeepsViewFinite(*module.GetWhiteboardRender(), factor)) return;
    module.SetScaleFactor(factor);
  });
}

float MivoWhiteboardImpl::GetScaleFactor(uint64_t id) {
  float factor = 1.0f;
  SyncWithModule(
      id, [&](MivoModule& module) { factor = module.GetScaleFactor(); },
      [this] { OnErrorNotify(kMivoWhiteboardNoSuchWhiteboard); });
  return factor;
}

void MivoWhiteboardImpl::OnModuleScrolled(uint64_t id, bool notify) {
  auto module = FindModule(id);
  if (!module) return;
  float h = 0, v = 0;
  module->GetScrollPercent(&h, &v);
  const uint64_t generation = generation_;
  const int step = ReportScroll(*module, h, v);
  // The application's callback may have uninitialized: the room library
  // is stopped then and hears nothing more of the old session.
  if (generation != generation_) return;
  if (notify) {
    manager_->ScrollCanvas(id, h, v, step);
    // Room scrolls of this board handed over before this one are older:
    // drop them. Other boards keep theirs.
    SetRoomScrollNewer(id, false);
  }
  // Through the board's renderer: its answer is the room's newest word on
  // every item, which ends what this view still awaits of the changes it
  // made before (MivoOwnChanges).
  module->GetWhiteboardRender()->LoadCurrentGraphicsAt(h, v);
}

// ---- drawing state ----

void MivoWhiteboardImpl::Enable(uint64_t id, bool enable) {
  WithModule(id, [enable](MivoModule& module) {
    module.GetWhiteboardRender()->SetEnabled(enable);
  });
}

bool MivoWhiteboardImpl::IsEnable(uint64_t id) {
  bool enabled = true;
  SyncWithModule(
      id,
      [&](MivoModule& module) {
        enabled = module.GetWhiteboardRender()->IsEnabled();
      },
      nullptr);
  return enabled;
}

void MivoWhiteboardImpl::SetBackgroundColor(uint64_t id, uint32_t argb) {
  WithModule(id, [argb](MivoModule& module) {
    module.GetWhiteboardRender()->SetBackgroundColor(argb);
  });
}

uint32_t MivoWhiteboardImpl::GetBackgroundColor(uint64_t id) {
  uint32_t argb = 0;
  SyncWithModule(
      id,
      [&](MivoModule& module) {
        argb = module.GetWhiteboardRender()->GetBackgroundColor();
      },
      nullptr);
  return argb;
}

void MivoWhiteboardImpl::EndStrokeThen(
    uint64_t id, void (MIVO::MivoWhiteboardManager::*room_call)(uint64_t)) {
  RunOnUiThread([this, id, room_call] {
    auto module = FindModule(id);
    if (!module) return OnErrorNotify(kMivoWhiteboardNoSuchWhiteboard);
    // A stroke in progress ends before the room acts on the board.
    module->EndDrawing();
    (manager_.get()->*room_call)(id);
  });
}

void MivoWhiteboardImpl::Undo(uint64_t id) {
  EndStrokeThen(id, &MIVO::MivoWhiteboardManager::CanvasUndo);
}

void MivoWhiteboardImpl::Redo(uint64_t id) {
  // The item comes back under its old id; the report of it is taken as
  // any report of a deleted item is (OnWhiteboardGraphicUpdated).
  EndStrokeThen(id, &MIVO::MivoWhiteboardManager::CanvasRedo);
}

void MivoWhiteboardImpl::Clear(uint64_t id) {
  EndStrokeThen(id, &MIVO::MivoWhiteboardManager::CanvasClear);
}

// ---- drawing settings ----

void MivoWhiteboardImpl::SetToolType(int type) {
  tool_type_ = type;
  RunOnUiThread([this, type] {
    for (const auto& view : views_) {
      view.second->SetMouseTransparent(type == kMouseThrough);
    }
  });
}

void MivoWhiteboardImpl::SetBrushColor(uint32_t color) {
  for (int tool : {1, 2, 4, 8, 16, 128}) {
    manager_->SettingsSetGraphicColor(tool, color);
  }
}

void MivoWhiteboardImpl::SetBrushSize(uint32_t size) {
  // Texts keep their own size.
  for (int tool : {1, 4, 8, 16, 128}) {
    manager_->SettingsSetGraphicSize(tool, size);
  }
}

void MivoWhiteboardImpl::SetTextSize(uint32_t size) {
  manager_->SettingsSetGraphicSize(2, size);
}

void MivoWhiteboardImpl::SetTextBold(bool bold) {
  manager_->SettingsSetGraphicBold(bold);
}

void MivoWhiteboardImpl::SetTextItalic(bool italic) {
  manager_->SettingsSetGraphicItalic(italic);
}

uint32_t MivoWhiteboardImpl::GetBrushColor() {
  return manager_->SettingsGetGraphicColor(1);
}

int MivoWhiteboardImpl::GetBrushSize() {
  return static_cast<int>(manager_->SettingsGetGraphicSize(1));
}

int MivoWhiteboardImpl::GetTextSize() {
  return static_cast<int>(manager_->SettingsGetGraphicSize(2));
}

bool MivoWhiteboardImpl::GetTextBold() {
  return manager_->SettingsGetGraphicBold();
}

bool MivoWhiteboardImpl::GetTextItalic() {
  return manager_->SettingsGetGraphicItalic();
}
