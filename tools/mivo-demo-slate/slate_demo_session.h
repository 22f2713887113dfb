// One run of the whiteboard library for the demo: the library loaded from
// the demo's library folder, every callback the demo needs recorded, bounded
// waits for them, injected input at view points and PNGs of the composed
// screen.
//
// Threads: the demo's thread owns the session and calls everything here;
// the library's callbacks run on its UI thread and only record into
// `Reports` under its lock. A failed step returns false and leaves what
// failed and its code in failure().
#ifndef MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_SESSION_H_
#define MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_SESSION_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/mivo_slate.h"
#include "testing/roomsim/roomsim_control.h"
#include "tools/mivo-demo-slate/slate_demo.h"
#include "tools/mivo-demo-slate/slate_demo_exports.h"
#include "tools/mivo-demo-slate/slate_demo_layout.h"
#include "xplatform/mivowin/mwtypes.h"

namespace slate_demo {

// What the library reported; written on its UI thread, read by the demo.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  bool initialized = false;
  int init_error = 0;
  bool uninitialized = false;
  uint32_t ui_thread = 0;
  // Sequence number -> (error, id) of view and whiteboard creations and
  // destructions.
  std::map<uint32_t, std::pair<int, uint64_t>> views_created;
  std::map<uint32_t, std::pair<int, uint64_t>> boards_created;
  std::map<uint32_t, int> views_destroyed;
  std::map<uint32_t, int> boards_destroyed;
  std::vector<int> errors;
};

class Session {
 public:
  explicit Session(const SlateDemoOptions& options);
  // Uninitialises and unloads whatever is still up.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads the library and initialises it with the application's identity.
  bool Start();
  // Uninitialises (bounded wait), unregisters every callback and unloads.
  bool Stop();

  // Creates a view over the application window and a plain board shown in
  // it; their ids.
  bool CreateView(uint64_t* view);
  bool CreatePlainBoard(uint64_t* board);
  // A document board of a converted document.
  bool CreateDocumentBoard(const std::string& file_id, uint64_t* board);
  // Input goes to this view from now on: its place on the screen.
  bool FollowView(uint64_t view, Point* origin, Point* size);
  bool DestroyBoard(uint64_t board);
  bool DestroyView(uint64_t view);

  // Input at view points, each injection waited for, then Settle(). A drag
  // presses at the first point, moves through every later one and releases
  // at the last.
  bool Drag(const std::vector<Point>& points);
  bool Click(Point point);
  bool Hover(Point point);
  bool Type(const char* utf8);
  // A wheel turn of `delta` (multiples of 120, positive away from the user).
  bool Wheel(Point point, int delta);
  // Until roomsim and the UI thread have nothing left to do.
  bool Settle();
  // Settle, then, with a real document library, until its page images came
  // (bounded): the view's pixel at `probe` (view coordinates, away from any
  // stroke and on a page) is no longer the empty board's background, and
  // then no frame came for a while. docsim answers within Settle.
  bool SettlePages(Point probe);
  // Composes the screen and writes <output>/<name>.png.
  bool SavePng(const std::string& name);
  // With roomsim: its call log so far into <output>/room-calls.log.
  bool SaveRoomCalls();

  // Records `what` and `code` as the failure; always false.
  bool Fail(const std::string& what, long long code);
  const std::string& failure() const { return failure_; }
  const SlateDemoOptions& options() const { return options_; }
  bool has_roomsim() const { return roomsim_call_log != nullptr; }
  const std::vector<std::string>& written() const { return written_; }
  HWND app_window() const { return app_; }

#define SLATE_DEMO_DECLARE(name) decltype(&::name) name = nullptr;
  SLATE_DEMO_EXPORTS(SLATE_DEMO_DECLARE)
  SLATE_DEMO_ROOMSIM_CONTROLS(SLATE_DEMO_DECLARE)
#undef SLATE_DEMO_DECLARE

 private:
  bool Load();
  void Register();
  void Unregister();
  // Waits at most options.wait_ms for `done` under the reports' lock.
  bool WaitFor(const std::function<bool()>& done);
  bool Inject(unsigned message, Point point);
  bool WaitForCreation(uint32_t seq, uint64_t* board);
  // Until no frame came for a while (bounded).
  bool WaitForQuiet();
  // The composed screen's pixel at `at` (screen coordinates), opaque ARGB.
  bool ScreenPixel(Point at, uint32_t* pixel);

  SlateDemoOptions options_;
  Reports reports_;
  void* slate_ = nullptr;
  void* room_ = nullptr;   // kept open for the process
  void* folio_ = nullptr;  // kept open for the process
  void (*docsim_wait_idle_)() = nullptr;  // when the folio is docsim
  HWND view_window_ = nullptr;
  Point view_origin_ = {kViewX, kViewY};
  bool initialized_ = false;
  HWND app_ = nullptr;
  std::string failure_;
  std::vector<std::string> written_;
};

}  // namespace slate_demo

#endif  // MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_SESSION_H_
