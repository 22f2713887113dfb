// Test-only exports of the testing build of the whiteboard library (never in
// libMivoSlate.so itself): what the controller still holds, and a UI thread
// that cannot start or that ends early.
#include <cstddef>

#include "whiteboard/api/mivo_ui_task_runner.h"
#include "whiteboard/api/mivo_whiteboard_impl.h"
#include "whiteboard/view/mivo_own_changes.h"

extern "C" __attribute__((visibility("default"))) size_t
mivoslate_testing_pending_requests(void) {
  return MivoWhiteboardImpl::Instance().PendingRequestCount();
}

// Call before any other export: the controller's UI thread (the next
// `count` of them) then fails to start.
extern "C" __attribute__((visibility("default"))) void
mivoslate_testing_refuse_ui_thread_starts(int count) {
  UiTaskRunner::RefuseStartsForTesting(count);
}

extern "C" __attribute__((visibility("default"))) size_t
mivoslate_testing_queued_ui_tasks(void) {
  return MivoWhiteboardImpl::Instance().QueuedUiTasksForTesting();
}

extern "C" __attribute__((visibility("default"))) void
mivoslate_testing_stop_ui_thread(void) {
  MivoWhiteboardImpl::Instance().StopUiThreadForTesting();
}

// Sync: how many of the room's item reports still wait when this call takes
// its turn on the UI thread.
extern "C" __attribute__((visibility("default"))) size_t
mivoslate_testing_room_reports_waiting(void) {
  return MivoWhiteboardImpl::Instance().RoomReportsWaitingForTesting();
}

// Sync: how many shown views still have tiles to draw.
extern "C" __attribute__((visibility("default"))) size_t
mivoslate_testing_views_drawing(void) {
  return MivoWhiteboardImpl::Instance().ViewsDrawingForTesting();
}

// Posts `fn(ctx)` to the UI thread, behind everything queued so far; false
// when the UI thread does not take it.
extern "C" __attribute__((visibility("default"))) bool
mivoslate_testing_post_to_ui_thread(void (*fn)(void*), void* ctx) {
  return MivoWhiteboardImpl::Instance().PostForTesting([fn, ctx] { fn(ctx); });
}

// Any thread: whether a change made here, by any view, still awaits the
// room's echo (the room's finished reports are then handed over unmerged).
extern "C" __attribute__((visibility("default"))) bool
mivoslate_testing_own_changes_on_their_way(void) {
  return MivoOwnChanges::AnyOnItsWay();
}
