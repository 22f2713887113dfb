#include "whiteboard/view/mivo_whiteboard_services.h"

namespace {

MivoWhiteboardManager* g_installed = nullptr;

}  // namespace

uint64_t MivoWhiteboardManager::CanvasBeginDraw(uint64_t, MivoGraphicType,
                                                const Gdiplus::PointF&) {
  return 0;
}
void MivoWhiteboardManager::CanvasDrawText(uint64_t, const std::string&) {}
void MivoWhiteboardManager::CanvasEditText(uint64_t, uint64_t,
                                           const std::string&) {}
void MivoWhiteboardManager::CanvasEndDraw(uint64_t) {}
void MivoWhiteboardManager::CanvasEndUpdate(uint64_t) {}
void MivoWhiteboardManager::LoadCurrentGraphics(uint64_t, float, float) {}
void MivoWhiteboardManager::SetSize(uint64_t, float, float) {}
void MivoWhiteboardManager::SetViewportSize(uint64_t, float, float) {}

void MivoInstallWhiteboardManager(MivoWhiteboardManager* manager) {
  g_installed = manager;
}

MivoWhiteboardManager& MivoGetWhiteboardManager() {
  static MivoWhiteboardManager idle;
  return g_installed != nullptr ? *g_installed : idle;
}
