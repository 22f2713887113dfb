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

Gdiplus::PointF MivoModule::GetViewPosition(mw::HWND, mw::HWND parent) {
  const Gdiplus::RectF r = WindowRectF(parent);
  return Gdiplus::PointF(r.X - parent_origin_.X + view_origin_.X,
                         r.Y - parent_origin_.Y + view_origin_.Y);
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
