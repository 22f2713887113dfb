// The controller's document boards: boards made from a converted document
// (one per sheet for a spreadsheet), boards of the room that wait for their
// document before they can be shown or answered, and the page images that
// the documents manager renders for the boards' page renderers.
//
// Everything here runs on the UI thread, except the two document slots,
// which only hand their event over. Every pending entry (creation, load,
// show, sheet group) is erased at its final use.
#include <algorithm>
#include <cstring>
#include <utility>

#include "whiteboard/api/mivo_controller_log.h"
#include "whiteboard/api/mivo_whiteboard_impl.h"
#include "whiteboard/docs/mivo_page_render.h"
#include "whiteboard/view/mivo_module.h"
#include "whiteboard/view/mivo_module_docs.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_view_window.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

constexpr int32_t kSpreadsheet = 4;

// Copies `text` into a record's text field of `size` bytes, cut to fit
// with its terminating zero.
void SetField(char* field, size_t size, const std::string& text) {
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, size - length);
}

// What a document tells its board's record: name (kept when the caller
// gave one and `keep_name`), aspect, type and page count.
void DescribeDocument(const MivoDocsDocument& document, bool keep_name,
                      mivo_whiteboard_view_model* model) {
  const MivoDocsDocument::Size size = document.GetCurrentSheetPageSize();
  // Page sizes are the document service's: a page of the largest size,
  // or the summed heights of a few, pass the record's int range.
  model->aspect_width = SaturatedTrunc(size.first);
  model->aspect_height = SaturatedTrunc(size.second);
  if (!keep_name || model->name[0] == '\0') {
    SetField(model->name, sizeof model->name, document.GetCurrentSheetName());
  }
  model->file_type = document.GetType();
  model->page_count = document.GetPageCount();
}

// A page bitmap on its way to the UI thread: deleted unless a page
// renderer took it, also when the hand-over is dropped unrun.
struct PageBitmap {
  explicit PageBitmap(HBITMAP handle) : bitmap(handle) {}
  ~PageBitmap() {
    if (bitmap != nullptr) mw::DeleteObject(bitmap);
  }
  PageBitmap(const PageBitmap&) = delete;
  PageBitmap& operator=(const PageBitmap&) = delete;
  HBITMAP bitmap;
};

}  // namespace

// ---- creation ----

void MivoWhiteboardImpl::CreateDocumentWhiteboard(
    uint32_t seq, const mivo_whiteboard_view_model& model) {
  if (!docs_->IsLoaded()) {
    return OnCreateWhiteboardCallback(seq, kMivoWhiteboardDocsNotLoaded, {});
  }
  if (!manager_->IsLoaded()) {
    return OnCreateWhiteboardCallback(seq, kMivoWhiteboardRoomNotLoaded, {});
  }
  if (!initialised_) {
    return OnCreateWhiteboardCallback(seq, kMivoWhiteboardFailed, {});
  }
  auto param = std::make_shared<CreateModuleParam>();
  param->model = model;
  param->app_sequence = seq;
  param->document_loaded =
      [this, seq](const std::shared_ptr<CreateModuleParam>& self,
                  std::shared_ptr<MivoDocsDocument> document) {
        OnCreationDocumentLoaded(seq, self, std::move(document));
      };
  param->docs_sequence = docs_->Load(
      std::string(model.file_id, strnlen(model.file_id, sizeof model.file_id)),
      "");
  if (param->docs_sequence == 0) {
    return OnCreateWhiteboardCallback(seq, kMivoWhiteboardFailed, {});
  }
  pending_creations_.push_back(std::move(param));
}

void MivoWhiteboardImpl::OnCreationDocumentLoaded(
    uint32_t seq, const std::shared_ptr<CreateModuleParam>& param,
    std::shared_ptr<MivoDocsDocument> document) {
  if (!document) {
    return OnCreateWhiteboardCallback(seq, kMivoWhiteboardFailed, {});
  }
  auto complete = [this, seq](uint64_t id,
                              const std::shared_ptr<CreateModuleParam>& done) {
    CompleteDocumentBoard(seq, id, done);
  };
  if (document->GetType() != kSpreadsheet) {
    DescribeDocument(*document, true, &param->model);
    param->document = std::move(document);
    param->completion = complete;
    RequestRoomWhiteboard(seq, param);
    return;
  }
  // One board per sheet, each described by its own sheet, answered
  // together once the room confirmed them all.
  const std::vector<std::string> sheets = document->GetSheetNames();
  if (sheets.empty()) {
    return OnCreateWhiteboardCallback(seq, kMivoWhiteboardFailed, {});
  }
  for (const std::string& sheet : sheets) {
    auto copy = std::make_shared<MivoDocsDocument>(*document);
    copy->SelectSheet(sheet);
    auto board = std::make_shared<CreateModuleParam>();
    board->model = param->model;
    DescribeDocument(*copy, false, &board->model);
    SetField(board->model.file_name, sizeof board->model.file_name, sheet);
    board->document = std::move(copy);
    board->completion = complete;
    board->app_sequence = seq;
    if (!RequestRoomWhiteboard(seq, std::move(board))) return;
  }
  sheet_creations_[seq] = SheetCreation{sheets.size(), {}};
}

bool MivoWhiteboardImpl::RequestRoomWhiteboard(
    uint32_t seq, std::shared_ptr<CreateModuleParam> param) {
  const uint32_t room_seq = manager_->CreateWhiteboard(param->model);
  if (room_seq == 0) {
    // The request ends with this answer: sheets the room took already must
    // not answer it again when their results (or the session's end) come.
    AbandonRoomCreations(seq);
    OnCreateWhiteboardCallback(seq, kMivoWhiteboardRequestRefused, {});
    return false;
  }
  param->room_sequence = room_seq;
  pending_creations_.push_back(std::move(param));
  room_requests_[{RoomKind::kCreate, room_seq}] = {seq, 0};
  return true;
}

void MivoWhiteboardImpl::CompleteDocumentBoard(
    uint32_t seq, uint64_t id,
    const std::shared_ptr<CreateModuleParam>& param) {
  // The kind follows the document; the factory knows document boards by
  // mode 1, whatever non-plain mode the caller gave.
  mivo_whiteboard_view_model record = param->model;
  record.mode = 1;
  std::shared_ptr<MivoModule> module = MivoCreateModule(id, record);
  if (!module) {
    sheet_creations_.erase(seq);
    return OnCreateWhiteboardCallback(seq, kMivoWhiteboardFailed, {});
  }
  module->SetDocument(param->document);
  // Replaces a module an added notification may have stored already; not
  // kept when its removal overtook this answer.
  if (!removed_boards_.Contains(id)) modules_[id] = std::move(module);
  auto group = sheet_creations_.find(seq);
  if (group == sheet_creations_.end()) {
    return OnCreateWhiteboardCallback(seq, 0, {id});
  }
  group->second.ids.push_back(id);
  if (group->second.ids.size() < group->second.expected) return;
  const std::vector<uint64_t> ids = std::move(group->second.ids);
  sheet_creations_.erase(group);
  OnCreateWhiteboardCallback(seq, 0, ids);
}

// ---- boards waiting for their document ----

uint32_t MivoWhiteboardImpl::LoadBoardDocument(const MivoModule& module) {
  const mivo_whiteboard_view_model& model = *module.GetViewModel();
  return docs_->Load(
      std::string(model.file_id, strnlen(model.file_id, sizeof model.file_id)),
      "");
}

std::vector<uint64_t> MivoWhiteboardImpl::ModuleIds() const {
  std::vector<uint64_t> ids;
  ids.reserve(modules_.size());
  for (const auto& entry : modules_) ids.push_back(entry.first);
  return ids;
}

void MivoWhiteboardImpl::OnRoomList(uint32_t room_seq, int error,
                                    const Modules& modules) {
  // The answer of a request that followed a load, handed over before the
  // request returned.
  if (std::function<void()> answered = manager_->TakeLoadProbe(room_seq)) {
    answered();
    return;
  }
  // Only a list still waiting hears its answer: not one answered already
  // (its session ended), nor a request of another kind under the same
  // sequence, nor anything under sequence 0, which the room never gives a
  // request.
  if (!IsRoomRequestWaiting(room_seq, RoomKind::kList)) return;
  std::map<uint32_t, uint64_t> loads;
  for (const auto& module : modules) {
    if (!module) continue;
    const uint64_t id = module->GetWhiteboardId();
    // Listed before its removal, which overtook the list on the room's
    // other thread: the room holds it no more.
    if (removed_boards_.Contains(id)) continue;
    if (!modules_.emplace(id, module).second) continue;
    if (module->IsLoaded()) continue;
    // Without the document library nothing will load: no wait.
    const uint32_t load_seq = LoadBoardDocument(*module);
    if (load_seq != 0) loads[load_seq] = id;
  }
  for (const auto& view : views_) view.second->Refresh();
  if (!loads.empty()) {
    pending_loads_[room_seq] = std::move(loads);
    return;
  }
  uint32_t app_seq = 0;
  TakeRoomRequest(room_seq, RoomKind::kList, &app_seq);
  OnGetListCallback(app_seq, error != 0 ? kMivoWhiteboardFailed : 0,
                    ModuleIds());
}

void MivoWhiteboardImpl::OnBoardsAdded(const Modules& modules) {
  for (const auto& module : modules) {
    if (!module) continue;
    const uint64_t id = module->GetWhiteboardId();
    // Its removal overtook it.
    if (removed_boards_.Contains(id)) continue;
    if (!modules_.emplace(id, module).second) continue;
    if (module->IsLoaded()) {
      OnAddedWhiteBoardNotify({id});
      continue;
    }
    // Announced once its document is loaded.
    const uint32_t load_seq = LoadBoardDocument(*module);
    if (load_seq != 0) pending_loads_[0][load_seq] = id;
  }
}

void MivoWhiteboardImpl::OnDocumentLoaded(
    uint32_t load_seq, int error, std::shared_ptr<MivoDocsDocument> document) {
  if (error != 0) document.reset();
  // A creation's own load.
  for (auto it = pending_creations_.begin(); it != pending_creations_.end();
       ++it) {
    if ((*it)->docs_sequence != load_seq || load_seq == 0) continue;
    std::shared_ptr<CreateModuleParam> param = std::move(*it);
    pending_creations_.erase(it);
    param->docs_sequence = 0;
    if (param->document_loaded) param->document_loaded(param, document);
    return;
  }
  // A listed or added board's load: the first waiting group that holds it.
  for (auto group = pending_loads_.begin(); group != pending_loads_.end();
       ++group) {
    auto entry = group->second.find(load_seq);
    if (entry == group->second.end()) continue;
    const uint32_t room_seq = group->first;
    const uint64_t id = entry->second;
    group->second.erase(entry);
    auto module = FindModule(id);
    if (module) module->SetDocument(document);
    // A list answers once every board still waiting has loaded (a failed
    // or removed board no longer holds it up).
    bool list_done = room_seq != 0;
    for (const auto& waiting : group->second) {
      auto other = FindModule(waiting.second);
      if (other && !other->IsLoaded()) list_done = false;
    }
    if (list_done) group->second.clear();
    if (group->second.empty()) pending_loads_.erase(group);
    // The maps are settled before the application hears of it.
    if (room_seq == 0 && module && document) {
      // An added board is announced only with its document.
      OnAddedWhiteBoardNotify({id});
    } else if (list_done) {
      uint32_t app_seq = 0;
      if (TakeRoomRequest(room_seq, RoomKind::kList, &app_seq)) {
        OnGetListCallback(app_seq, 0, ModuleIds());
      }
    }
    break;
  }
  ShowPending(load_seq, document);
}

void MivoWhiteboardImpl::ShowPending(
    uint32_t load_seq, const std::shared_ptr<MivoDocsDocument>& document) {
  auto show = pending_shows_.find(load_seq);
  if (show == pending_shows_.end()) return;
  const PendingShow target = show->second;
  pending_shows_.erase(show);
  if (!document) return;
  auto module = FindModule(target.whiteboard_id);
  auto view = FindView(target.view_id);
  if (!module || !view) return;
  module->SetDocument(document);
  EndInputLeavingView(view, module.get());
  view->SetModule(module);
}

// ---- page images ----

uint32_t MivoWhiteboardImpl::GetPageImage(const std::string& file_id,
                                          int32_t virtual_page, float rate) {
  return docs_->GetPageImage(file_id, static_cast<uint32_t>(virtual_page),
                             rate);
}

bool MivoWhiteboardImpl::ClaimPageImage(uint32_t seq, int32_t virtual_page,
                                        HBITMAP bitmap) {
  for (const auto& entry : modules_) {
    auto* board = dynamic_cast<MivoModuleDocs*>(entry.second.get());
    if (board != nullptr && board->ClaimPageImage(seq, virtual_page, bitmap)) {
      return true;
    }
  }
  return false;
}

void MivoWhiteboardImpl::ClaimPageFailure(uint32_t seq) {
  for (const auto& entry : modules_) {
    auto* board = dynamic_cast<MivoModuleDocs*>(entry.second.get());
    if (board != nullptr && board->ClaimPageFailure(seq)) return;
  }
}

// ---- document slots ("docs_mt") ----

void MivoWhiteboardImpl::OnDocsLoadPdf(
    uint32_t seq, int error, std::shared_ptr<MivoDocsDocument> document) {
  CTL_LOG("%s, seq: %u, errorCode: %d", "OnDocsLoadPdf", seq, error);
  HandOver([this, seq, error, document = std::move(document)] {
    OnDocumentLoaded(seq, error, document);
  });
}

void MivoWhiteboardImpl::OnDocsGetPageImage(
    uint32_t seq, int, MivoDocsStatus, MivoDocsImageSource,
    std::shared_ptr<MivoDocsPageReply> reply, HBITMAP bitmap) {
  // The bitmap is freed with the hand-over unless a board takes it: also
  // when the session ended before it arrived, or nobody asked for it.
  auto page = std::make_shared<PageBitmap>(bitmap);
  if (!reply) return;
  HandOver([this, seq, reply = std::move(reply), page] {
    if (ClaimPageImage(seq, static_cast<int32_t>(reply->virtual_page),
                       page->bitmap)) {
      page->bitmap = nullptr;
    }
  });
}

void MivoWhiteboardImpl::OnDocsPageFailed(uint32_t seq, int error) {
  CTL_LOG("%s, seq: %u, errorCode: %d", "OnDocsPageFailed", seq, error);
  HandOver([this, seq] { ClaimPageFailure(seq); });
}
