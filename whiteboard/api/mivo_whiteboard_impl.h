// The one controller of the whiteboard library: owns the UI thread, the
// room-library manager and the application's callbacks, and ties requests
// of the exports to results of the room library.
//
// Threads: the exports call in from any application thread. Posted and sync
// operations run on the UI thread (or at once on the caller when the UI
// thread is not running); everything that touches the maps runs there. The
// manager's slots run on the room library's threads and only hand their
// event over to the UI thread.
//
// Sessions: every Uninitialize starts a new generation. An event handed
// over in an older generation is dropped when it reaches the UI thread, so
// nothing of a finished session runs after its uninitialize; events for a
// whiteboard the controller no longer knows are dropped by id.
//
// Lifetime: Instance() makes the controller on the first call (once, even
// when threads race) and it lives until Destroy() at library unload.
#ifndef MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_IMPL_H_
#define MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_IMPL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "whiteboard/api/mivo_callback_table.h"
#include "whiteboard/api/mivo_ui_task_runner.h"
#include "whiteboard/api/mivo_whiteboard_log_writer.h"
#include "whiteboard/api/mivo_whiteboard_manager.h"
#include "whiteboard/view/mivo_whiteboard_services.h"
#include "xplatform/sigslot/sigslot.h"

class CMIVOTaskIO;
namespace MIVO {
namespace UTILS {
class CMivoQueueRunner;
}  // namespace UTILS
}  // namespace MIVO

class MivoWhiteboardImpl
    : public MivoWhiteboardController,
      public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  using Modules = MIVO::MivoWhiteboardManager::Modules;

  static MivoWhiteboardImpl& Instance();
  // At library unload: stops the UI thread and unloads the room library.
  static void Destroy();

  ~MivoWhiteboardImpl() override;

  CallbackTable& callbacks() { return callbacks_; }

  // Next application sequence number: 1, 2, ... across all threads.
  uint32_t NextSequence() { return ++sequence_; }

  // Dispatch: posted (Run), sync (SyncCall); each at once on the calling
  // thread when the UI thread is not running.
  void RunOnUiThread(std::function<void()> function);
  void SyncOnUiThread(std::function<void()> function);

  // Application operations.
  void Initialize(uint32_t app_id, std::string sign);
  void Uninitialize();
  void SetLogFolder(const std::string& folder);
  void SetToolType(int type) { tool_type_ = type; }
  bool initialised() const { return initialised_; }

  // MivoWhiteboardController.
  int GetToolType() override { return tool_type_; }

  // Application callbacks; called on the UI thread, each fires at most one
  // registered callback.
  void OnErrorNotify(int error);
  void OnInitCallback(int error);
  void OnUninitCallback(int error);
  void OnGetListCallback(uint32_t seq, int error,
                         const std::vector<uint64_t>& ids);
  void OnCreateViewCallback(uint32_t seq, int error, uint64_t view_id);
  void OnDestroyViewCallback(uint32_t seq, int error, uint64_t view_id);
  void OnCreateWhiteboardCallback(uint32_t seq, int error,
                                  const std::vector<uint64_t>& ids);
  void OnDestroyWhiteboardCallback(uint32_t seq, int error, uint64_t id);
  void OnAddedWhiteBoardNotify(const std::vector<uint64_t>& ids);
  void OnRemovedWhiteboardNotify(uint64_t id);
  void OnScrolledWhiteboardNotify(uint64_t id, float horizontal,
                                  float vertical, uint32_t page);
  void OnStepChangedWhiteboardNotify(uint64_t id, float horizontal,
                                     float vertical, uint32_t page, int step);
  void OnUploadCallback(uint32_t seq, int error, const char* file_id);

  // Slots of the manager's signals (room library threads).
  void OnWhiteboardGetList(uint32_t seq, int error, const Modules& modules);
  void OnWhiteboardCreate(uint32_t seq, uint64_t id);
  void OnWhiteboardDestroy(uint32_t seq, uint64_t id);
  void OnWhiteboardAdded(const Modules& modules);
  void OnWhiteboardRemoved(uint64_t id);
  void OnWhiteboardScrolled(uint64_t id, float horizontal, float vertical,
                            int step, bool local);
  void OnWhiteboardContentChanged(uint64_t id, const std::string& content);
  void OnWhiteboardH5ExtraChanged(uint64_t id, const std::string& extra);
  void OnWhiteboardGraphicUpdated(uint64_t id, const GraphicParam& param);
  void OnWhiteboardGraphicDeleted(uint64_t id, uint64_t graphic_id);
  void OnWhiteboardCleared(uint64_t id);
  void OnWhiteboardZOrderChanged(uint64_t id, uint64_t graphic_id,
                                 uint64_t z_order);

 private:
  MivoWhiteboardImpl();

  // Hands `event` to the UI thread; it runs only while the session it was
  // made in is still the current one.
  void HandOver(std::function<void()> event);
  // Fires the callback at `index` with `args` and its context.
  template <typename Fn, typename... Args>
  void Fire(int index, Args... args);

  // The application sequence waiting for room request `room_seq`, which is
  // then forgotten; false when no request waits.
  bool TakeRoomRequest(uint32_t room_seq, uint32_t* app_seq);
  void InitializeOnUi();
  void UninitializeOnUi();
  void ConnectManager();
  void DisconnectManager();

  CallbackTable callbacks_;
  UiTaskRunner ui_;
  // The log: "view_log" writes the files; it is drained and stopped before
  // the writer goes.
  CMIVOTaskIO* log_thread_ = nullptr;  // one reference
  std::unique_ptr<MIVO::UTILS::CMivoQueueRunner> log_runner_;
  std::unique_ptr<WhiteboardLogWriter> log_writer_;
  std::unique_ptr<MIVO::MivoWhiteboardManager> manager_;
  std::atomic<bool> initialised_{false};
  std::atomic<uint64_t> generation_{1};
  std::atomic<uint32_t> sequence_{0};
  std::atomic<int> tool_type_{0};
  std::atomic<bool> remote_scroll_allowed_{true};
  // UI thread only.
  std::map<uint64_t, std::shared_ptr<MivoModule>> modules_;
  std::map<uint32_t, uint32_t> room_requests_;
};

#endif  // MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_IMPL_H_
