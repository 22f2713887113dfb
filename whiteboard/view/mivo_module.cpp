/*
 * Shares one board among several view windows. Outside presentation boards, the first view to ask
 * draws with the board's own renderer, and a later one gets a renderer made for it that follows
 * the first. A layout stores its two origins and then remembers them per view, so that a moved
 * parent can be followed without a new layout. Letting go of a view drops its entries and frees
 * the board's own renderer if that view held it.
 */
#include "whiteboard/view/mivo_module.h"

#include <cstring>

#include "whiteboard/view/mivo_module_docs.h"
#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_module_whiteboard.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_whiteboard_render.h"

MivoModule::MivoModule(uint64_t whiteboard_id,
                       const mivo_whiteboard_view_model& model)
    : render_(std::make_shared<MivoWhiteboardRender>(whiteboard_id)),
      whiteboard_id_(whiteboard_id),
      page_count_(model.page_count) {
  std::memcpy(&model_, &model, sizeof(model_));
}

MivoModule::~MivoModule() = default;

Gdiplus::PointF MivoModule::GetViewPosition(mw::HWND view, mw::HWND parent) {
  const Gdiplus::RectF r = WindowRectF(parent);
  const auto place = view_places_.find(view);
  const Place last = place != view_places_.end()
                         ? place->second
                         : Place{view_origin_, parent_origin_};
  // With the parent at x 100 and the view at 110 when laid out, a parent now at 150 puts the view
  // at 150 - 100 + 110 = 160.
  return Gdiplus::PointF(r.X - last.parent_origin.X + last.view_origin.X,
                         r.Y - last.parent_origin.Y + last.view_origin.Y);
}

void MivoModule::RememberPlace(mw::HWND view) {
  view_places_[view] = Place{view_origin_, parent_origin_};
}

std::shared_ptr<MivoWhiteboardRender> MivoModule::GetViewRender(
    mw::HWND view) {
  if (module_kind_ == MIVO_MODULE_WEB) return render_;
  // A view that already has a renderer in the map keeps it even when the board's own becomes free;
  // otherwise it would switch to the board's own while its old entry stayed in the map and was
  // still served by ForEachRender.
  if ((render_view_ == nullptr || render_view_ == view) &&
      view_renders_.count(view) == 0) {
    render_view_ = view;
    return render_;
  }
  std::shared_ptr<MivoWhiteboardRender>& render = view_renders_[view];
  if (!render) {
    render = std::make_shared<MivoWhiteboardRender>(whiteboard_id_);
    render->Follow(render_);
  }
  return render;
}

void MivoModule::LetGoOfView(mw::HWND view) {
  if (render_view_ == view) render_view_ = nullptr;
  view_renders_.erase(view);
  view_places_.erase(view);
}

void MivoModule::EndDrawing() {
  ForEachRender([](MivoWhiteboardRender& render) { render.EndDraw(); });
}

void MivoModule::ForEachRender(
    const std::function<void(MivoWhiteboardRender&)>& apply) {
  apply(*render_);
  for (const auto& [view, render] : view_renders_) apply(*render);
}

bool MivoModule::IsLoaded() { return true; }

void MivoModule::SetDocument(std::shared_ptr<MivoDocsDocument>) {}

std::shared_ptr<MivoDocsDocument> MivoModule::GetDocument() { return nullptr; }

std::shared_ptr<MivoModule> MivoCreateModule(
    uint64_t whiteboard_id, const mivo_whiteboard_view_model& model) {
  if (model.mode == 0) {
    return std::make_shared<MivoModuleWhiteBoard>(whiteboard_id, model);
  }
  if (model.mode == 1 && model.file_type == kMivoWebFileType) {
    return std::make_shared<MivoModuleWeb>(whiteboard_id, model);
  }
  if (model.mode == 1) {
    return std::make_shared<MivoModuleDocs>(whiteboard_id, model);
  }
  return nullptr;
}
