/*
 * Loads the whiteboard library at run time and turns its asynchronous interface into blocking
 * calls that return true or leave a failure text. Callbacks record their results in reports_ under
 * its mutex; a create or destroy call returns a sequence number, and the session waits until a
 * report with that number is there. Start() comes first, then a view and boards, then
 * FollowView(), whose origin places all mouse input on the screen. Input calls end in Settle(), so
 * the screen can be saved right after them. Stop() takes things down in reverse and may be
 * repeated.
 */
#include "tools/mivo-demo-slate/slate_demo_session.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace slate_demo {
namespace {

// `ctx` is the address of reports_ that Register() handed over, so the session must stay in place
// while callbacks are registered.
Reports& Of(void* ctx) { return *static_cast<Reports*>(ctx); }

// Runs `record` on the reports under their lock and wakes the demo.
template <typename Record>
void Note(void* ctx, Record record) {
  // `record` must not lock the reports or wait on them: the mutex is already held here and is not
  // recursive.
  Reports& reports = Of(ctx);
  std::lock_guard<std::mutex> hold(reports.mutex);
  record(reports);
  reports.changed.notify_all();
}

bool MakeFolder(const std::string& path) {
  // create_directories also returns false when the folder already exists, so the answer comes from
  // is_directory. A plain file at that path gives false.
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

}  // namespace

Session::Session(const SlateDemoOptions& options) : options_(options) {}

Session::~Session() { Stop(); }

// Returns false so that callers can return its result directly. It takes no lock, which lets it be
// called while reports_.mutex is held, and it replaces any earlier failure text.
bool Session::Fail(const std::string& what, long long code) {
  failure_ = what + " failed: " + std::to_string(code);
  return false;
}

bool Session::Load() {
  const std::string path = options_.library_folder + "/libMivoSlate.so";
  // RTLD_NOW makes an unresolved function fail the load here instead of at a later call;
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
  slate_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (slate_ == nullptr) {
    failure_ = "load " + path + " failed: " + dlerror();
    return false;
  }
#define SLATE_DEMO_RESOLVE(name)                                  \
  name = reinterpret_cast<decltype(name)>(dlsym(slate_, #name)); \
  if (name == nullptr) return Fail("resolve " #name, 0);
  SLATE_DEMO_EXPORTS(SLATE_DEMO_RESOLVE)
#undef SLATE_DEMO_RESOLVE
  return true;
}

bool Session::Start() {
  if (!MakeFolder(options_.output_folder)) {
    return Fail("create output folder " + options_.output_folder, 0);
  }
  if (!MakeFolder(options_.log_folder) || !MakeFolder(options_.cache_folder)) {
    return Fail("create log and cache folders", 0);
  }
  if (!Load()) return false;
  // The log folder first, so that every later call has its line.
  mivo_whiteboard_set_log_folder(options_.log_folder.c_str());
  mivo_whiteboard_set_cache_folder(options_.cache_folder.c_str());
  mivo_whiteboard_set_test_env(true);
  mivo_whiteboard_get_version();
  // By its path: the real document library carries a versioned soname, so
  // its bare file name does not find it among the loaded libraries.
  const std::string folio_path = options_.library_folder + "/libMivoFolio.so";
  // RTLD_NOLOAD gives a handle only when the library is already loaded. Null is no failure here:
  // there is then no document library to wait for.
  folio_ = dlopen(folio_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (folio_ != nullptr) {
    // Null when the library does not export this control; SettlePages() takes that as the sign of
    // the real document library.
    docsim_wait_idle_ = reinterpret_cast<void (*)()>(
        dlsym(folio_, "docsim_wait_idle"));
  }
  if (options_.roomsim_control) {
    // The controller bound the room library by name on the first call.
    room_ = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
    // Unlike the document library, roomsim is required once the options promise it.
    if (room_ == nullptr) return Fail("find roomsim's libMivoStage.so", 0);
#define SLATE_DEMO_RESOLVE(name)                                 \
  name = reinterpret_cast<decltype(name)>(dlsym(room_, #name)); \
  if (name == nullptr) return Fail("resolve " #name, 0);
    SLATE_DEMO_ROOMSIM_CONTROLS(SLATE_DEMO_RESOLVE)
#undef SLATE_DEMO_RESOLVE
  }
  // Has to come before initialize, whose answer arrives only through a callback.
  Register();
  // SavePng() and ScreenPixel() size their pixel buffers by the same two constants.
  mwhost_set_screen_size(kScreenWidth, kScreenHeight);
  app_ = mwhost_create_app_window(kAppX, kAppY, kAppWidth, kAppHeight,
                                  kAppColour);
  if (app_ == nullptr) return Fail("create application window", 0);
  mivo_whiteboard_initialize(
      options_.app_id, options_.app_sign.data(),
      static_cast<uint32_t>(options_.app_sign.size()));
  // Set before the answer is known, so Stop() also uninitialises after an initialize that failed
  // or never answered.
  initialized_ = true;
  if (!WaitFor([this] { return reports_.initialized; })) {
    return Fail("initialize (no answer)", -1);
  }
  std::lock_guard<std::mutex> hold(reports_.mutex);
  if (reports_.init_error != 0) return Fail("initialize", reports_.init_error);
  return true;
}

// The lambdas capture nothing, as they must to convert to plain C function pointers; what they
// need reaches them through the context argument.
void Session::Register() {
  void* r = &reports_;
  mivo_whiteboard_reg_error_notify(
      [](int error, void* ctx) {
        Note(ctx, [&](Reports& s) { s.errors.push_back(error); });
      },
      r);
  mivo_whiteboard_reg_initialize_callback(
      [](int error, void* ctx) {
        Note(ctx, [&](Reports& s) {
          s.initialized = true;
          s.init_error = error;
          // The thread this callback runs on is taken as the UI thread, the one Settle() waits
          // for.
          s.ui_thread = mw::GetCurrentThreadId();
        });
      },
      r);
  mivo_whiteboard_reg_uninitialize_callback(
      [](int, void* ctx) {
        Note(ctx, [&](Reports& s) { s.uninitialized = true; });
      },
      r);
  mivo_whiteboard_reg_create_view_callback(
      [](uint32_t seq, int error, uint64_t id, void* ctx) {
        Note(ctx, [&](Reports& s) { s.views_created[seq] = {error, id}; });
      },
      r);
  mivo_whiteboard_reg_destroy_view_callback(
      [](uint32_t seq, int error, uint64_t, void* ctx) {
        Note(ctx, [&](Reports& s) { s.views_destroyed[seq] = error; });
      },
      r);
  mivo_whiteboard_reg_create_whiteboard_callback(
      [](uint32_t seq, int error, const uint64_t* ids, uint32_t count,
         void* ctx) {
        // The callback delivers an array of ids; the demo creates one board per call and keeps the
        // first. An answer without ids is recorded as 0.
        const uint64_t id = ids != nullptr && count > 0 ? ids[0] : 0;
        Note(ctx, [&](Reports& s) { s.boards_created[seq] = {error, id}; });
      },
      r);
  mivo_whiteboard_reg_destroy_whiteboard_callback(
      [](uint32_t seq, int error, uint64_t, void* ctx) {
        Note(ctx, [&](Reports& s) { s.boards_destroyed[seq] = error; });
      },
      r);
}

// Calls into the library, so it must run before dlclose, and only after the wait for the
// uninitialize callback, which it removes.
void Session::Unregister() {
  mivo_whiteboard_reg_error_notify(nullptr, nullptr);
  mivo_whiteboard_reg_initialize_callback(nullptr, nullptr);
  mivo_whiteboard_reg_uninitialize_callback(nullptr, nullptr);
  mivo_whiteboard_reg_create_view_callback(nullptr, nullptr);
  mivo_whiteboard_reg_destroy_view_callback(nullptr, nullptr);
  mivo_whiteboard_reg_create_whiteboard_callback(nullptr, nullptr);
  mivo_whiteboard_reg_destroy_whiteboard_callback(nullptr, nullptr);
}

bool Session::Stop() {
  bool ok = true;
  if (initialized_) {
    initialized_ = false;
    mivo_whiteboard_uninitialize();
    // A missing answer is noted but does not end the shutdown; the window and the library are
    // still released.
    if (!WaitFor([this] { return reports_.uninitialized; })) {
      ok = Fail("uninitialize (no answer)", -1);
    }
  }
  if (slate_ != nullptr) Unregister();
  if (app_ != nullptr) {
    mw::DestroyWindow(app_);
    app_ = nullptr;
  }
  // The room and document libraries stay mapped through our handles: a
  // stand-in's state is made once per process and would be lost, not freed,
  // if it were unloaded with the whiteboard library.
  if (slate_ != nullptr) {
    // Unloading drains the log thread: the log is complete afterwards.
    if (dlclose(slate_) != 0 && ok) ok = Fail("unload libMivoSlate.so", 0);
    // The pointers filled by Load() keep their old addresses and must not be called from here on.
    slate_ = nullptr;
  }
  return ok;
}

// The condition is tested under the lock before sleeping, so a report that came in before the wait
// still counts. `done` must not lock the reports itself. False means wait_ms passed.
bool Session::WaitFor(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> hold(reports_.mutex);
  return reports_.changed.wait_for(
      hold, std::chrono::milliseconds(options_.wait_ms), done);
}

bool Session::CreateView(uint64_t* view) {
  // The callback may run before this call has even returned; as its result is stored under the
  // sequence number, the wait finds it either way.
  const uint32_t seq = mivo_whiteboard_create_view(app_);
  if (!WaitFor([&] { return reports_.views_created.count(seq) != 0; })) {
    return Fail("create view (no answer)", -1);
  }
  std::lock_guard<std::mutex> hold(reports_.mutex);
  const auto result = reports_.views_created[seq];
  if (result.first != 0) return Fail("create view", result.first);
  *view = result.second;
  return true;
}

bool Session::CreatePlainBoard(uint64_t* board) {
  mivo_whiteboard_view_model model{};
  std::snprintf(model.name, sizeof(model.name), "demo board");
  model.aspect_width = 16;
  model.aspect_height = 9;
  model.page_count = 1;
  return WaitForCreation(mivo_whiteboard_create_whiteboard(&model), board);
}

bool Session::CreateDocumentBoard(const std::string& file_id,
                                  uint64_t* board) {
  mivo_whiteboard_view_model model{};
  // Mode 1 with a file id asks for a document board; shape and page count stay zero, unlike for
  // the plain board.
  model.mode = 1;
  std::snprintf(model.file_id, sizeof(model.file_id), "%s", file_id.c_str());
  return WaitForCreation(mivo_whiteboard_create_whiteboard(&model), board);
}

bool Session::WaitForCreation(uint32_t seq, uint64_t* board) {
  if (!WaitFor([&] { return reports_.boards_created.count(seq) != 0; })) {
    return Fail("create whiteboard (no answer)", -1);
  }
  std::lock_guard<std::mutex> hold(reports_.mutex);
  const auto result = reports_.boards_created[seq];
  if (result.first != 0) return Fail("create whiteboard", result.first);
  *board = result.second;
  return true;
}

bool Session::DestroyBoard(uint64_t board) {
  const uint32_t seq = mivo_whiteboard_destroy_whiteboard(board);
  if (!WaitFor([&] { return reports_.boards_destroyed.count(seq) != 0; })) {
    return Fail("destroy whiteboard (no answer)", -1);
  }
  std::lock_guard<std::mutex> hold(reports_.mutex);
  const int error = reports_.boards_destroyed[seq];
  // Zero gives true; any other code is recorded by Fail(), which makes the result false.
  return error == 0 || Fail("destroy whiteboard", error);
}

bool Session::DestroyView(uint64_t view) {
  const uint32_t seq = mivo_whiteboard_destroy_view(view);
  if (!WaitFor([&] { return reports_.views_destroyed.count(seq) != 0; })) {
    return Fail("destroy view (no answer)", -1);
  }
  std::lock_guard<std::mutex> hold(reports_.mutex);
  const int error = reports_.views_destroyed[seq];
  return error == 0 || Fail("destroy view", error);
}

// Must be called before any mouse input and again whenever the view's window may have moved or
// changed size, since Inject(), Wheel() and SettlePages() use the origin kept here.
bool Session::FollowView(uint64_t view, Point* origin, Point* size) {
  mw::RECT rect{};
  if (!mw::GetWindowRect(mivo_whiteboard_get_view_hwnd(view), &rect)) {
    return Fail("find the view's window", 0);
  }
  view_window_ = mivo_whiteboard_get_view_hwnd(view);
  view_origin_ = {rect.left, rect.top};
  *origin = view_origin_;
  *size = {rect.right - rect.left, rect.bottom - rect.top};
  return true;
}

bool Session::Wheel(Point point, int delta) {
  if (mwhost_inject_wheel(view_origin_.x + point.x, view_origin_.y + point.y,
                          delta, options_.wait_ms) == nullptr) {
    return Fail("inject a wheel turn", -1);
  }
  return Settle();
}

bool Session::Inject(unsigned message, Point point) {
  // View coordinates become screen coordinates: with the view at (160, 90), the point (100, 100)
  // is sent to (260, 190).
  if (mwhost_inject_mouse(message, view_origin_.x + point.x,
                          view_origin_.y + point.y,
                          options_.wait_ms) == nullptr) {
    return Fail("inject mouse message " + std::to_string(message) + " at " +
                    std::to_string(point.x) + "," + std::to_string(point.y),
                -1);
  }
  return true;
}

// Button down at the first point, a move to each further one, then button up at the last. The four
// points of kPen give five messages: one down, three moves, one up. The wait comes once, after the
// whole gesture.
bool Session::Drag(const std::vector<Point>& points) {
  if (points.empty()) return true;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!Inject(i == 0 ? mw::WM_LBUTTONDOWN : mw::WM_MOUSEMOVE, points[i])) {
      return false;
    }
  }
  return Inject(mw::WM_LBUTTONUP, points.back()) && Settle();
}

bool Session::Click(Point point) {
  return Inject(mw::WM_LBUTTONDOWN, point) &&
         Inject(mw::WM_LBUTTONUP, point) && Settle();
}

bool Session::Hover(Point point) {
  return Inject(mw::WM_MOUSEMOVE, point) && Settle();
}

// The text goes to the window that has the focus, so something must have taken the focus first.
bool Session::Type(const char* utf8) {
  if (mwhost_type_text(utf8, options_.wait_ms) == nullptr) {
    return Fail("type text (no focus window)", -1);
  }
  return Settle();
}

bool Session::Settle() {
  uint32_t ui_thread;
  {
    // Copied out and the lock released before waiting: a callback on the UI thread needs this lock
    // to finish, and holding it would keep that thread from becoming idle.
    std::lock_guard<std::mutex> hold(reports_.mutex);
    ui_thread = reports_.ui_thread;
  }
  // Room results reach the UI thread, which then runs them and the frames
  // they ask for; a few rounds catch what each round posts.
  for (int round = 0; round < 3; ++round) {
    if (docsim_wait_idle_ != nullptr) docsim_wait_idle_();
    if (roomsim_wait_idle != nullptr) roomsim_wait_idle();
    // The limit holds for each round, so three rounds at 20000 ms can take a minute here.
    if (!mwhost_wait_idle(ui_thread, options_.wait_ms)) {
      return Fail("wait for the UI thread", -1);
    }
  }
  return true;
}

bool Session::SettlePages(Point probe) {
  // Pages of the real library come from its own threads, after downloads;
  // only the document board waits for them, as other boards may animate.
  if (!Settle()) return false;
  if (docsim_wait_idle_ != nullptr || folio_ == nullptr) return true;
  const Point at = {view_origin_.x + probe.x, view_origin_.y + probe.y};
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(options_.wait_ms);
  uint32_t pixel = kEmptyBoardColour;
  // `probe` must lie where the page image differs from the empty board colour, or the loop runs
  // into its limit. If ScreenPixel() fails, `pixel` still holds the empty colour and the final
  // return gives false.
  while (ScreenPixel(at, &pixel) && pixel == kEmptyBoardColour) {
    if (std::chrono::steady_clock::now() >= end) {
      return Fail("wait for the document's page images", -1);
    }
    int width = 0, height = 0;
    unsigned long long frames = 0;
    // Called without a buffer, just for the frame count. The wait below ends at a newer frame or
    // after 100 ms, so the pixel is looked at again even when no frame comes.
    mwhost_read_surface(view_window_, nullptr, 0, &width, &height, &frames);
    mwhost_wait_frame(view_window_, frames, 100);
  }
  return pixel != kEmptyBoardColour && WaitForQuiet();
}

// `at` is in screen coordinates, not the view's. Rows are as long as the composed width: at 1920,
// the point (260, 190) is index 190 * 1920 + 260 = 365060.
bool Session::ScreenPixel(Point at, uint32_t* pixel) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kScreenWidth) *
                               kScreenHeight);
  int width = 0, height = 0;
  if (!mwhost_compose(pixels.data(), pixels.size(), &width, &height) ||
      at.x < 0 || at.y < 0 || at.x >= width || at.y >= height) {
    return Fail("compose the screen", 0);
  }
  *pixel = pixels[static_cast<size_t>(at.y) * width + at.x];
  return true;
}

bool Session::WaitForQuiet() {
  // Pages come from the document library's own threads: done when no frame
  // followed the last one for half a second.
  HWND window = view_window_;
  if (window == nullptr) return true;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(options_.wait_ms);
  while (std::chrono::steady_clock::now() < end) {
    int width = 0, height = 0;
    unsigned long long frames = 0;
    mwhost_read_surface(window, nullptr, 0, &width, &height, &frames);
    // False means that no newer frame came within 500 ms, which is the quiet wanted. A view that
    // keeps drawing at shorter intervals runs into the overall limit and fails.
    if (!mwhost_wait_frame(window, frames, 500)) return true;
  }
  return Fail("wait for the view to settle", -1);
}

bool Session::SavePng(const std::string& name) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kScreenWidth) *
                               kScreenHeight);
  int width = 0, height = 0;
  if (!mwhost_compose(pixels.data(), pixels.size(), &width, &height)) {
    return Fail("compose the screen", 0);
  }
  const std::string path = options_.output_folder + "/" + name + ".png";
  if (!mwhost_write_png(path.c_str(), pixels.data(), width, height)) {
    return Fail("write " + path, 0);
  }
  // Added only after the file was written, so the printed list names no PNG that failed.
  written_.push_back(path);
  return true;
}

bool Session::SaveRoomCalls() {
  if (!has_roomsim()) return true;
  // The first call, without a buffer, asks for the length; one more byte leaves room for a
  // terminating zero. Resizing to the second call's result drops the spare: a log of 10 characters
  // gets a buffer of 11 and ends as 10.
  std::string text(roomsim_call_log(nullptr, 0) + 1, '\0');
  text.resize(roomsim_call_log(&text[0], text.size()));
  const std::string path = options_.output_folder + "/room-calls.log";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered text, so a write error shows in the stream's state before it is
  // tested.
  out.close();
  if (!out) return Fail("write " + path, 0);
  written_.push_back(path);
  return true;
}

}  // namespace slate_demo
