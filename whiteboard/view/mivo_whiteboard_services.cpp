/*
 * Holds the default bodies of the manager and controller classes and the two process-wide pointers
 * through which callers reach the installed objects. Each getter returns the installed object, or
 * a function-local static default while its pointer is null, so a caller can use the reference
 * unchecked. The pointers are plain variables that the install functions overwrite, and nothing
 * here deletes what they point to. An installed object must therefore be replaced, or null put
 * back, before it is destroyed.
 */
#include "whiteboard/view/mivo_whiteboard_services.h"

namespace {

MivoWhiteboardManager* g_installed = nullptr;
MivoWhiteboardController* g_controller = nullptr;

}  // namespace

uint64_t MivoWhiteboardManager::CanvasBeginDraw(uint64_t, MivoGraphicType,
                                                const Gdiplus::PointF&) {
  return 0;
}
void MivoWhiteboardManager::CanvasDrawPath(uint64_t, const Gdiplus::PointF&) {}
void MivoWhiteboardManager::CanvasDrawLine(uint64_t, const Gdiplus::PointF&) {}
void MivoWhiteboardManager::CanvasDrawRect(uint64_t, const Gdiplus::PointF&) {}
void MivoWhiteboardManager::CanvasDrawEllipse(uint64_t,
                                              const Gdiplus::PointF&) {}
void MivoWhiteboardManager::CanvasBeginUpdate(uint64_t) {}
bool MivoWhiteboardManager::CanvasMoveItem(uint64_t, uint64_t,
                                           const Gdiplus::PointF&) {
  // Answers true because false would tell the caller that the room refused the change.
  return true;
}
bool MivoWhiteboardManager::CanvasMoveItems(uint64_t,
                                            const std::vector<MivoMoveEntry>&) {
  return true;
}
bool MivoWhiteboardManager::CanvasDeleteItems(uint64_t,
                                              const std::vector<uint64_t>&) {
  return true;
}
void MivoWhiteboardManager::CanvasDrawText(uint64_t, const std::string&) {}
bool MivoWhiteboardManager::CanvasEditText(uint64_t, uint64_t,
                                           const std::string&) {
  return true;
}
void MivoWhiteboardManager::CanvasEndDraw(uint64_t) {}
void MivoWhiteboardManager::CanvasEndUpdate(uint64_t) {}
bool MivoWhiteboardManager::LoadCurrentGraphics(uint64_t, float, float) {
  // False tells the caller that no answer will come, so it must not wait for one.
  return false;
}
bool MivoWhiteboardManager::QueuesLoads() const { return false; }
void MivoWhiteboardManager::SetSize(uint64_t, float, float) {}
void MivoWhiteboardManager::SetViewportSize(uint64_t, float, float) {}
bool MivoWhiteboardManager::AskAfterLoads(uint64_t, std::function<void()>) {
  // The callback is dropped without being run, in keeping with the false answer.
  return false;
}

void MivoInstallWhiteboardManager(MivoWhiteboardManager* manager) {
  g_installed = manager;
}

MivoWhiteboardManager& MivoGetWhiteboardManager() {
  // Built on the first call even when a manager is installed, then kept, so its RoomDelay state
  // survives later installs and is there again once null is installed.
  static MivoWhiteboardManager idle;
  return g_installed != nullptr ? *g_installed : idle;
}

int MivoWhiteboardController::GetToolType() { return 0; }
uint32_t MivoWhiteboardController::GetBrushColor() { return 0; }
int MivoWhiteboardController::GetBrushSize() { return 0; }
int MivoWhiteboardController::GetTextSize() { return 0; }
bool MivoWhiteboardController::GetTextBold() { return false; }
bool MivoWhiteboardController::GetTextItalic() { return false; }
void MivoWhiteboardController::OnViewWindowScroll(uint64_t, bool) {}
void MivoWhiteboardController::OnViewH5ExtraChanged(uint64_t,
                                                    const std::string&) {}
void MivoWhiteboardController::OnPresentationCannotPlay(uint64_t) {}
void MivoWhiteboardController::OnDrawingRefused(uint64_t) {}

uint32_t MivoWhiteboardController::GetPageImage(const std::string&, int32_t,
                                               float) {
  return 0;
}
void MivoWhiteboardController::RunOnUiThread(std::function<void()> task) {
  // The task has finished by the time this returns. An empty function is skipped, since calling it
  // would throw std::bad_function_call.
  if (task) task();
}

void MivoInstallWhiteboardController(MivoWhiteboardController* controller) {
  g_controller = controller;
}

MivoWhiteboardController& MivoGetWhiteboardController() {
  // A slot connected to this object's SignalModuleRemoved stays with it and does not follow a
  // controller installed later.
  static MivoWhiteboardController idle;
  return g_controller != nullptr ? *g_controller : idle;
}
