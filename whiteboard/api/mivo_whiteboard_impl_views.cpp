// The controller's views and whiteboards: views over application windows,
// plain whiteboards created, destroyed and listed through the room library,
// and which whiteboard a view shows. Everything but the dispatch runs on
// the UI thread.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "whiteboard/api/mivo_controller_log.h"
#include "whiteboard/api/mivo_whiteboard_impl.h"
#include "whiteboard/view/mivo_module.h"
#include "whiteboard/view/mivo_view_window.h"
#include "whiteboard/view/mivo_whiteboard_render.h"

namespace {

uint64_t ViewId(mw::HWND hwnd) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd));
}

std::string FileIdOf(const MivoModule& module) {
  const mivo_whiteboard_view_model& model = *module.GetViewModel();
  return std::string(model.file_id, strnlen(model.file_id, sizeof model.file_id));
}

}  // namespace

std::shared_ptr<MivoModule> MivoWhiteboardImpl::FindModule(uint64_t id) const {
  auto it = modules_.find(id);
  return it != modules_.end() ? it->second : nullptr;
}

std::shared_ptr<MivoViewWindow> MivoWhiteboardImpl::FindView(
    uint64_t id) const {
  auto it = views_.find(id);
  return it != views_.end() ? it->second : nullptr;
}

void MivoWhiteboardImpl::DropModule(uint64_t id) {
  removed_boards_.Add(id);
  SignalModuleRemoved(id);
  ReleaseBoardDocument(id);
  modules_.erase(id);
  item_reports_.erase(id);
  SetRoomScrollNewer(id, true);
}

void MivoWhiteboardImpl::ReleaseBoardDocument(uint64_t id) {
  const std::shared_ptr<MivoModule> module = FindModule(id);
  if (!module) return;
  const std::string file_id = FileIdOf(*module);
  if (file_id.empty()) return;
  for (const auto& other : modules_) {
    if (other.first != id && other.second && FileIdOf(*other.second) == file_id) {
      return;  // another board (a sheet of the same file) still shows it
    }
  }
  docs_->Unload(file_id);
}

void MivoWhiteboardImpl::EndInputLeavingView(
    const std::shared_ptr<MivoViewWindow>& view, const MivoModule* next) {
  const std::shared_ptr<MivoModule> shown = view->GetModule();
  if (!shown || shown.get() == next) return;
  const std::shared_ptr<MivoWhiteboardRender> render =
      shown->GetViewRender(view->GetHwnd());
  // What began in this view ends with it, though others show the board.
  if (!render->IsDrawingFrom(view->GetHwnd())) {
    for (const auto& other : views_) {
      if (other.second != view && other.second->GetModule() == shown) return;
    }
  }
  render->EndDraw();
}

void MivoWhiteboardImpl::EndInputOfEveryView() {
  for (const auto& view : views_) {
    if (auto shown = view.second->GetModule()) shown->EndDrawing();
  }
}

// ---- views ----

void MivoWhiteboardImpl::CreateView(uint32_t seq, mw::HWND parent) {
  RunOrRefuse([this, seq, parent] {
    auto view = std::make_shared<MivoViewWindow>();
    if (!view->Create(parent)) {
      OnCreateViewCallback(seq, kMivoWhiteboardViewNotCreated, 0);
      return;
    }
    const uint64_t id = ViewId(view->GetHwnd());
    views_[id] = std::move(view);
    OnCreateViewCallback(seq, 0, id);
  }, [this, seq] { OnCreateViewCallback(seq, kMivoWhiteboardFailed, 0); });
}

void MivoWhiteboardImpl::DestroyView(uint32_t seq, uint64_t view_id) {
  RunOrRefuse([this, seq, view_id] {
    auto it = views_.find(view_id);
    if (it != views_.end()) {
      EndInputLeavingView(it->second, nullptr);
      MivoViewWindow::UnsubclassParent(it->second.get());
      // The window goes with the last reference.
      views_.erase(it);
    }
    OnDestroyViewCallback(seq, 0, view_id);
  }, [this, seq, view_id] {
    OnDestroyViewCallback(seq, kMivoWhiteboardFailed, view_id);
  });
}

void MivoWhiteboardImpl::ShowView(uint64_t view_id, bool show) {
  RunOnUiThread([this, view_id, show] {
    if (auto view = FindView(view_id)) view->Show(show);
  });
}

// ---- whiteboards ----

void MivoWhiteboardImpl::CreateWhiteboard(
    uint32_t seq, const mivo_whiteboard_view_model& model) {
  RunOrRefuse([this, seq, model] {
    if (model.mode != 0) return CreateDocumentWhiteboard(seq, model);
    if (!manager_->IsLoaded()) {
      OnCreateWhiteboardCallback(seq, kMivoWhiteboardRoomNotLoaded, {});
      return;
    }
    // Outside a session nobody would hear of the board the room made.
    if (!initialised_) {
      OnCreateWhiteboardCallback(seq, kMivoWhiteboardFailed, {});
      return;
    }
    auto param = std::make_shared<CreateModuleParam>();
    param->model = model;
    // Read as every participant reads it from the room: no negative count.
    param->model.page_count = std::max(0, model.page_count);
    param->app_sequence = seq;
    param->completion = [this, seq](
                            uint64_t id,
                            const std::shared_ptr<CreateModuleParam>& done) {
      // Replaces a module an added notification may have stored already.
      // A board whose removal overtook this answer, on the room's other
      // thread, is gone from the room: the answer still tells its id.
      if (!removed_boards_.Contains(id)) {
        modules_[id] = MivoCreateModule(id, done->model);
      }
      OnCreateWhiteboardCallback(seq, 0, {id});
    };
    const uint32_t room_seq = manager_->CreateWhiteboard(param->model);
    if (room_seq == 0) {
      OnCreateWhiteboardCallback(seq, kMivoWhiteboardRequestRefused, {});
      return;
    }
    param->room_sequence = room_seq;
    pending_creations_.push_back(std::move(param));
    room_requests_[{RoomKind::kCreate, room_seq}] = {seq, 0};
  }, [this, seq] { OnCreateWhiteboardCallback(seq, kMivoWhiteboardFailed, {}); });
}

void MivoWhiteboardImpl::CompleteCreation(uint32_t room_seq, uint64_t id) {
  // A result no creation of ours waits for (one answered already, one a
  // misbehaving room sends under another request's sequence or under 0,
  // which we never keep) touches nothing: creations still loading their
  // document have sequence 0 too.
  if (abandoned_creations_.erase(room_seq) != 0) {
    if (id != 0) DestroyAbandonedBoard(id);
    return;
  }
  uint32_t app_seq = 0;
  if (!TakeRoomRequest(room_seq, RoomKind::kCreate, &app_seq)) return;
  // The request and its param are used up by this answer, whatever it is.
  std::shared_ptr<CreateModuleParam> param;
  for (auto it = pending_creations_.begin(); it != pending_creations_.end();
       ++it) {
    if ((*it)->room_sequence == room_seq) {
      param = std::move(*it);
      pending_creations_.erase(it);
      break;
    }
  }
  if (id == 0) {
    // One failed sheet ends a spreadsheet's request: the other sheets'
    // results must neither answer it again nor wait in its group.
    AbandonRoomCreations(app_seq);
    OnCreateWhiteboardCallback(app_seq, kMivoWhiteboardNotCreated, {});
    return;
  }
  if (param && param->completion) param->completion(id, param);
}

void MivoWhiteboardImpl::AbandonRoomCreations(uint32_t app_seq) {
  for (auto it = room_requests_.begin(); it != room_requests_.end();) {
    const bool ours = it->first.first == RoomKind::kCreate &&
                      it->second.app_seq == app_seq;
    if (ours) abandoned_creations_.insert(it->first.second);
    it = ours ? room_requests_.erase(it) : std::next(it);
  }
  auto group = sheet_creations_.find(app_seq);
  if (group != sheet_creations_.end()) {
    const std::vector<uint64_t> made = std::move(group->second.ids);
    sheet_creations_.erase(group);
    for (uint64_t id : made) DestroyAbandonedBoard(id);
  }
  pending_creations_.erase(
      std::remove_if(pending_creations_.begin(), pending_creations_.end(),
                     [app_seq](const std::shared_ptr<CreateModuleParam>& p) {
                       return p->app_sequence == app_seq &&
                              p->room_sequence != 0;
                     }),
      pending_creations_.end());
}

void MivoWhiteboardImpl::DestroyAbandonedBoard(uint64_t id) {
  CTL_LOG("%s, whiteboardId: %llu", "DestroyAbandonedBoard",
          static_cast<unsigned long long>(id));
  // Not kept as a request: its result answers nobody and, when the room
  // reports the board gone, only drops a module that is gone already.
  manager_->DestroyWhiteboard(id);
  if (modules_.count(id) != 0) DropModule(id);
}

void MivoWhiteboardImpl::DestroyWhiteboard(uint32_t seq,
                                           uint64_t whiteboard_id) {
  RunOrRefuse([this, seq, whiteboard_id] {
    // Answered at once when the room will not: the board stays, and the
    // application must not wait for it to go.
    if (!manager_->IsLoaded()) {
      OnDestroyWhiteboardCallback(seq, kMivoWhiteboardRoomNotLoaded,
                                  whiteboard_id);
      return;
    }
    if (!initialised_) {
      OnDestroyWhiteboardCallback(seq, kMivoWhiteboardFailed, whiteboard_id);
      return;
    }
    const uint32_t room_seq = manager_->DestroyWhiteboard(whiteboard_id);
    if (room_seq == 0) {
      OnDestroyWhiteboardCallback(seq, kMivoWhiteboardRequestRefused,
                                  whiteboard_id);
      return;
    }
    room_requests_[{RoomKind::kDestroy, room_seq}] = {seq, whiteboard_id};
  }, [this, seq, whiteboard_id] {
    OnDestroyWhiteboardCallback(seq, kMivoWhiteboardFailed, whiteboard_id);
  });
}

void MivoWhiteboardImpl::GetWhiteboardList(uint32_t seq) {
  RunOrRefuse([this, seq] {
    // Outside a session the room's answer would never reach the slots.
    if (!initialised_) {
      OnGetListCallback(seq, kMivoWhiteboardFailed, {});
      return;
    }
    const uint32_t room_seq = manager_->GetList();
    if (room_seq == 0) {
      OnGetListCallback(seq, kMivoWhiteboardRequestRefused, {});
      return;
    }
    room_requests_[{RoomKind::kList, room_seq}] = {seq, 0};
  }, [this, seq] { OnGetListCallback(seq, kMivoWhiteboardFailed, {}); });
}

void MivoWhiteboardImpl::SetCurrentWhiteboard(uint64_t view_id,
                                              uint64_t whiteboard_id) {
  SyncOnUiThread([this, view_id, whiteboard_id] {
    auto view = FindView(view_id);
    auto module = FindModule(whiteboard_id);
    if (!view || !module) return;
    // The latest choice wins: a board chosen before for this view and
    // still loading its document must not take the view back later.
    for (auto it = pending_shows_.begin(); it != pending_shows_.end();) {
      it = it->second.view_id == view_id ? pending_shows_.erase(it)
                                         : std::next(it);
    }
    if (module->IsLoaded()) {
      EndInputLeavingView(view, module.get());
      return view->SetModule(module);
    }
    // Shown once its document is loaded.
    const uint32_t load_seq = LoadBoardDocument(*module);
    if (load_seq != 0) pending_shows_[load_seq] = {whiteboard_id, view_id};
  });
}

uint64_t MivoWhiteboardImpl::GetCurrentWhiteboard(uint64_t view_id) {
  uint64_t answer = 0;
  SyncOnUiThread([this, view_id, &answer] {
    auto view = FindView(view_id);
    if (!view) {
      OnErrorNotify(kMivoWhiteboardNoSuchView);
      return;
    }
    auto module = view->GetModule();
    if (!module) {
      OnErrorNotify(kMivoWhiteboardViewEmpty);
      return;
    }
    answer = module->GetWhiteboardId();
  });
  return answer;
}

mivo_whiteboard_view_model MivoWhiteboardImpl::GetWhiteboardViewModel(
    uint64_t whiteboard_id) {
  mivo_whiteboard_view_model answer;
  std::memset(&answer, 0, sizeof(answer));
  SyncOnUiThread([this, whiteboard_id, &answer] {
    if (auto module = FindModule(whiteboard_id)) {
      std::memcpy(&answer, module->GetViewModel(), sizeof(answer));
    } else {
      OnErrorNotify(kMivoWhiteboardNoSuchWhiteboard);
    }
  });
  return answer;
}

size_t MivoWhiteboardImpl::PendingRequestCount() {
  size_t count = 0;
  SyncOnUiThread([this, &count] {
    count = room_requests_.size() + pending_creations_.size() +
            pending_loads_.size() + pending_shows_.size() +
            sheet_creations_.size() + abandoned_creations_.size();
  });
  return count;
}
