// The end of a session (uninitialize, or the library's unload): every
// request still waiting for the room or the document library gets its one
// answer now, with the error given, because the answer it waited for can
// no longer reach it. Runs on the UI thread (or, when that thread has
// ended, on the only thread left).
#include <functional>
#include <map>
#include <utility>

#include "whiteboard/api/mivo_controller_log.h"
#include "whiteboard/api/mivo_whiteboard_impl.h"

void MivoWhiteboardImpl::AnswerPendingRequests(int error) {
  // One answer per application sequence (the boards of one spreadsheet
  // share theirs), in the order the requests were made.
  std::map<uint32_t, std::function<void()>> answers;
  for (const auto& entry : room_requests_) {
    const RoomRequest request = entry.second;
    const uint32_t seq = request.app_seq;
    switch (entry.first.first) {
      case RoomKind::kList:
        answers.emplace(seq, [this, seq, error] {
          OnGetListCallback(seq, error, {});
        });
        break;
      case RoomKind::kCreate:
        answers.emplace(seq, [this, seq, error] {
          OnCreateWhiteboardCallback(seq, error, {});
        });
        break;
      case RoomKind::kDestroy:
        answers.emplace(seq, [this, seq, error, id = request.whiteboard_id] {
          OnDestroyWhiteboardCallback(seq, error, id);
        });
        break;
    }
  }
  // Creations still loading their document have not reached the room.
  for (const auto& creation : pending_creations_) {
    if (creation->docs_sequence == 0) continue;
    const uint32_t seq = creation->app_sequence;
    answers.emplace(seq, [this, seq, error] {
      OnCreateWhiteboardCallback(seq, error, {});
    });
  }
  EndAllUploads([&](uint32_t seq) {
    answers.emplace(seq, [this, seq, error] {
      OnUploadCallback(seq, error, nullptr);
    });
  });
  const int initializes = initializes_waiting_;
  // Forgotten before anyone hears of it: an answer that still comes finds
  // nothing, and a callback that asks again starts afresh.
  room_requests_.clear();
  pending_creations_.clear();
  pending_loads_.clear();
  pending_shows_.clear();
  sheet_creations_.clear();
  abandoned_creations_.clear();
  initializes_waiting_ = 0;
  if (!answers.empty() || initializes > 0) {
    CTL_LOG("%s, requests: %u, initializes: %d, errorCode: %d",
            "AnswerPendingRequests", static_cast<unsigned>(answers.size()),
            initializes, error);
  }
  for (int i = 0; i < initializes; ++i) OnInitCallback(error);
  for (auto& answer : answers) answer.second();
}
