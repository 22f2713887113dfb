// The controller's side of dynamic-presentation boards: the application's
// step requests and queries, the step a presentation board reports with its
// scroll, the element the room asks the page to click, and how these boards
// read their documents. Everything but the reader's installation runs on
// the UI thread.
#include "whiteboard/api/mivo_whiteboard_impl.h"
#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/view/mivo_module.h"
#include "whiteboard/view/mivo_module_web.h"

namespace {

// The presentation board behind `module`; null for other boards.
MivoModuleWeb* AsWeb(MivoModule& module) {
  return dynamic_cast<MivoModuleWeb*>(&module);
}

}  // namespace

void MivoWhiteboardImpl::InstallWebDocumentReader() {
  MivoSetWebDocumentReader([](const MivoDocsDocument& document) {
    MivoWebDocumentFacts facts;
    facts.page_count = document.GetPageCount();
    facts.h5_url = document.GetH5Url();
    return facts;
  });
}

void MivoWhiteboardImpl::NextStep(uint64_t id) {
  WithModule(id, [](MivoModule& module) {
    if (MivoModuleWeb* web = AsWeb(module)) web->NextStep();
  });
}

void MivoWhiteboardImpl::PreviousStep(uint64_t id) {
  WithModule(id, [](MivoModule& module) {
    if (MivoModuleWeb* web = AsWeb(module)) web->PreviousStep();
  });
}

int MivoWhiteboardImpl::GetCurrentStep(uint64_t id) {
  int step = 0;
  SyncWithModule(
      id,
      [&step](MivoModule& module) {
        if (MivoModuleWeb* web = AsWeb(module)) step = web->GetCurrentStep();
      },
      nullptr);
  return step;
}

int MivoWhiteboardImpl::GetStepCount(uint64_t id) {
  int count = 0;
  SyncWithModule(
      id,
      [&count](MivoModule& module) {
        if (MivoModuleWeb* web = AsWeb(module)) count = web->GetStepCount();
      },
      nullptr);
  return count;
}

int MivoWhiteboardImpl::ReportScroll(MivoModule& module, float h, float v) {
  const uint64_t id = module.GetWhiteboardId();
  MivoModuleWeb* web = AsWeb(module);
  if (web == nullptr) {
    OnScrolledWhiteboardNotify(
        id, h, v, static_cast<uint32_t>(module.GetCurrentPage()) + 1);
    return 1;
  }
  // Also when the page leaves the call about its page unanswered: the
  // report then names the page the screen shows, not no page.
  const uint32_t page = static_cast<uint32_t>(web->GetReportedPage()) + 1;
  const int step = web->GetReportedStep();
  OnStepChangedWhiteboardNotify(id, h, v, page, step);
  return step;
}

void MivoWhiteboardImpl::ClickElement(uint64_t id, const std::string& text) {
  auto module = FindModule(id);
  if (!module) return;
  if (MivoModuleWeb* web = AsWeb(*module)) web->TriggerElementsClick(text);
}
