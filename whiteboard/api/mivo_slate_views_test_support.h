// Test support for the view and whiteboard exports of libMivoSlate.so: the
// library and roomsim's control functions resolved by name, an application
// window of the window layer, a recorder of every callback as one line of
// text, and pixel read-back of a view.
#ifndef MIVO_WHITEBOARD_API_MIVO_SLATE_VIEWS_TEST_SUPPORT_H_
#define MIVO_WHITEBOARD_API_MIVO_SLATE_VIEWS_TEST_SUPPORT_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/mivo_slate.h"
#include "testing/roomsim/roomsim_control.h"
#include "whiteboard/view/mivo_surface_testing.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace slate_testing {

// Every export these tests call, and the roomsim controls.
#define SLATE_EXPORTS(X)                                            \
  X(mivo_whiteboard_initialize)                                     \
  X(mivo_whiteboard_uninitialize)                                   \
  X(mivo_whiteboard_reg_error_notify)                               \
  X(mivo_whiteboard_reg_initialize_callback)                        \
  X(mivo_whiteboard_reg_uninitialize_callback)                      \
  X(mivo_whiteboard_reg_get_whiteboard_list_callback)               \
  X(mivo_whiteboard_reg_create_view_callback)                       \
  X(mivo_whiteboard_reg_destroy_view_callback)                      \
  X(mivo_whiteboard_reg_create_whiteboard_callback)                 \
  X(mivo_whiteboard_reg_destroy_whiteboard_callback)                \
  X(mivo_whiteboard_reg_added_whiteboard_notify)                    \
  X(mivo_whiteboard_reg_removed_whiteboard_notify)                  \
  X(mivo_whiteboard_reg_scroll_changed_notify)                      \
  X(mivo_whiteboard_get_whiteboard_list)                            \
  X(mivo_whiteboard_create_view)                                    \
  X(mivo_whiteboard_destroy_view)                                   \
  X(mivo_whiteboard_show_view)                                      \
  X(mivo_whiteboard_get_view_hwnd)                                  \
  X(mivo_whiteboard_create_whiteboard)                              \
  X(mivo_whiteboard_destroy_whiteboard)                             \
  X(mivo_whiteboard_set_current_whiteboard)                         \
  X(mivo_whiteboard_get_current_whiteboard)                         \
  X(mivo_whiteboard_get_whiteboard_view_model)                      \
  X(mivo_whiteboard_enable)                                         \
  X(mivo_whiteboard_is_enable)                                      \
  X(mivo_whiteboard_flip_page)                                      \
  X(mivo_whiteboard_next_page)                                      \
  X(mivo_whiteboard_previous_page)                                  \
  X(mivo_whiteboard_get_current_page)                               \
  X(mivo_whiteboard_get_page_count)                                 \
  X(mivo_whiteboard_scroll)                                         \
  X(mivo_whiteboard_get_current_scroll_percent)                     \
  X(mivo_whiteboard_set_scale_factor)                               \
  X(mivo_whiteboard_get_scale_factor)                               \
  X(mivo_whiteboard_set_tool_type)                                  \
  X(mivo_whiteboard_set_brush_color)                                \
  X(mivo_whiteboard_get_brush_color)                                \
  X(mivo_whiteboard_set_brush_size)                                 \
  X(mivo_whiteboard_get_brush_size)                                 \
  X(mivo_whiteboard_set_text_size)                                  \
  X(mivo_whiteboard_get_text_size)                                  \
  X(mivo_whiteboard_set_background_color)                           \
  X(mivo_whiteboard_get_background_color)                           \
  X(mivo_whiteboard_undo)                                           \
  X(mivo_whiteboard_redo)                                           \
  X(mivo_whiteboard_clear)                                          \
  X(mivo_whiteboard_docs_next_step)                                 \
  X(mivo_whiteboard_docs_previous_step)                             \
  X(mivo_whiteboard_docs_get_current_step)                          \
  X(mivo_whiteboard_docs_get_step_count)                            \
  X(mivo_whiteboard_docs_reg_step_changed_notify)                   \
  X(mivo_whiteboard_docs_upload)                                    \
  X(mivo_whiteboard_docs_reg_upload_callback)

#define ROOMSIM_CONTROLS(X)      \
  X(roomsim_reset)               \
  X(roomsim_wait_idle)           \
  X(roomsim_refuse_next)         \
  X(roomsim_lose_next)           \
  X(roomsim_refuse_nth)          \
  X(roomsim_answer_seq_next)     \
  X(roomsim_last_sequence)       \
  X(roomsim_number_per_function) \
  X(roomsim_fail_next)           \
  X(roomsim_remote_add)          \
  X(roomsim_remote_remove)       \
  X(roomsim_remote_announce)     \
  X(roomsim_remote_scroll)       \
  X(roomsim_remote_h5_extra)     \
  X(roomsim_remote_draw)         \
  X(roomsim_remote_delete)       \
  X(roomsim_remote_clear)        \
  X(roomsim_remote_undo)         \
  X(roomsim_remote_redo)         \
  X(roomsim_remote_zorder)       \
  X(roomsim_copy_board)          \
  X(roomsim_call_log)            \
  X(roomsim_set_delivery)        \
  X(roomsim_remote_update)       \
  X(roomsim_give_next_item_id)   \
  X(roomsim_item_ids)            \
  X(roomsim_item_state)          \
  X(roomsim_whiteboard_count)    \
  X(roomsim_set_hold)            \
  X(roomsim_stall_next)          \
  X(roomsim_release_stalled)

struct Slate {
  void* handle = nullptr;
#define SLATE_DECLARE(name) decltype(&::name) name = nullptr;
  SLATE_EXPORTS(SLATE_DECLARE)
  ROOMSIM_CONTROLS(SLATE_DECLARE)
#undef SLATE_DECLARE

  // Loads `library`; its first export call loads roomsim.
  bool Open(const char* library) {
    handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
#define SLATE_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
    SLATE_EXPORTS(SLATE_RESOLVE)
#undef SLATE_RESOLVE
    mivo_whiteboard_get_tool_type =
        reinterpret_cast<decltype(mivo_whiteboard_get_tool_type)>(
            dlsym(handle, "mivo_whiteboard_get_tool_type"));
    mivo_whiteboard_get_tool_type();
    void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
    if (room == nullptr) return false;
#define ROOM_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(room, #name));
    ROOMSIM_CONTROLS(ROOM_RESOLVE)
#undef ROOM_RESOLVE
    dlclose(room);  // the controller's own reference keeps it loaded
    return roomsim_call_log != nullptr;
  }
  decltype(&::mivo_whiteboard_get_tool_type) mivo_whiteboard_get_tool_type =
      nullptr;

  // roomsim's call log since its last reset.
  std::string CallLog() {
    std::string text(roomsim_call_log(nullptr, 0) + 1, '\0');
    text.resize(roomsim_call_log(&text[0], text.size()));
    return text;
  }
};

// Seconds a test waits for a line, or for its view to show what it wants,
// before it fails: ample for a thread sanitizer on a machine loaded several
// times over; the waits end as soon as what they wait for comes.
constexpr int kShowSeconds = 180;

// Every callback as one line, e.g. "create_view 3 0 <id>", in order, and
// the thread each came on.
class Recorder {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    threads_.push_back(mw::GetCurrentThreadId());
    changed_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The thread of each line of Lines().
  std::vector<mw::DWORD> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // The lines starting with `prefix`.
  std::vector<std::string> Starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }
  // Waits until `count` lines start with `prefix`.
  bool WaitFor(const std::string& prefix, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(kShowSeconds), [&] {
      size_t n = 0;
      for (const std::string& line : lines_) {
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
      }
      return n >= count;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    threads_.clear();
  }
  // Run on the UI thread inside the scroll notify, once, when set.
  std::function<void()> on_scroll;
  mw::DWORD ui_thread = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<mw::DWORD> threads_;
};

std::string Ids(const uint64_t* ids, uint32_t count);

// Another participant's finished 40 x 30 rectangle at (x, y) on `board`.
inline roomsim_item Rect(uint64_t board, float x, float y, uint32_t color) {
  static const float kCorners[] = {0, 0, 40, 30};
  roomsim_item item{};
  item.whiteboard_id = board;
  item.type = 8;
  item.points = kCorners;
  item.point_count = 2;
  item.size = 4;
  item.color = color;
  item.pos[0] = x;
  item.pos[1] = y;
  item.zorder = 1;
  item.operate_finished = true;
  return item;
}

// A view's content as the window layer holds it.
using view_testing::ReadSurface;
using view_testing::Surface;

// The application window: 850 x 450 at (100, 50). A 16:9 board letterboxes
// into it at full height: the view is 800 x 450 at (125, 50).
constexpr int kAppX = 100, kAppY = 50, kAppWidth = 850, kAppHeight = 450;
constexpr int kViewX = 125, kViewY = 50, kViewWidth = 800, kViewHeight = 450;
constexpr uint32_t kAppColour = 0xFF204060;
// Ms an injection or a settle waits for the UI thread to go idle. Generous:
// a frame of a few hundred items takes seconds under a sanitizer on a busy
// machine, and the wait ends as soon as the thread is idle.
constexpr int kWait = 60000;

// One initialised library over roomsim with every callback recorded.
class SlateViewsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Registers every callback of the library `slate_` holds to recorder_:
  // one line each ("create <seq> <error> <ids>", "upload <seq> <error>
  // <file id>"...).
  void RegisterRecorder();

  // A plain 16:9 record of `pages` pages.
  static mivo_whiteboard_view_model PlainModel(int pages = 1);
  // Creates a view over the application window; its id.
  uint64_t CreateView();
  // Creates a plain board through roomsim; its id.
  uint64_t CreateBoard(int pages = 1) { return CreateBoard(PlainModel(pages)); }
  // Creates the board of `model`; its id.
  uint64_t CreateBoard(const mivo_whiteboard_view_model& model);
  // Creates a view showing a new plain board with the pen tool.
  void ShowBoard(int pages = 1);
  // Everything roomsim, the UI thread (and what `wait_for_documents_`
  // waits for, when set) had to do is done.
  void Settle();
  // Ends the session; whether its answer came.
  bool Uninitialize() {
    const size_t uninits = recorder_.Starting("uninit").size();
    slate_.mivo_whiteboard_uninitialize();
    return recorder_.WaitFor("uninit", uninits + 1);
  }
  // A press, moves and release at view points.
  // With `paced`, each event is reported by the room before the next, as
  // a user draws at a human pace.
  void Stroke(const std::vector<std::pair<int, int>>& points,
              bool paced = false);
  Surface View() { return ReadSurface(Hwnd(view_)); }
  static mw::HWND Hwnd(uint64_t id) {
    return reinterpret_cast<mw::HWND>(static_cast<uintptr_t>(id));
  }
  // Polls the view until `ok` holds for it (remote moves animate over a
  // few frames); the last view read.
  template <typename Predicate>
  Surface WaitForView(Predicate ok) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kShowSeconds);
    Surface view = View();
    while (!ok(view) && std::chrono::steady_clock::now() < deadline) {
      Settle();
      view = View();
    }
    return view;
  }
  // Pixels of `colour` within the box (x, y, w, h) of the view.
  static size_t CountIn(const Surface& s, int x, int y, int w, int h,
                        uint32_t colour) {
    size_t n = 0;
    for (int py = std::max(0, y); py < std::min(s.height, y + h); ++py) {
      for (int px = std::max(0, x); px < std::min(s.width, x + w); ++px) {
        n += s.at(px, py) == colour ? 1 : 0;
      }
    }
    return n;
  }
  // Where two views differ, for failure messages.
  static std::string Differences(const Surface& a, const Surface& b) {
    if (a.width != b.width || a.height != b.height) return "sizes differ";
    int n = 0, x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        if (a.at(x, y) == b.at(x, y)) continue;
        ++n;
        x0 = std::min(x0, x), y0 = std::min(y0, y);
        x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
    return std::to_string(n) + " pixels differ within (" + std::to_string(x0) +
           "," + std::to_string(y0) + ")-(" + std::to_string(x1) + "," +
           std::to_string(y1) + ")";
  }
  // Starts the session again with the room delivering on two threads.
  void UseTwoDeliveryThreads() {
    slate_.mivo_whiteboard_uninitialize();
    ASSERT_TRUE(recorder_.WaitFor("uninit", 1));
    slate_.roomsim_set_delivery(2);
    slate_.mivo_whiteboard_initialize(app_id_, sign_.c_str(),
                                      static_cast<uint32_t>(sign_.size()));
    ASSERT_TRUE(recorder_.WaitFor("init", 2));
    ASSERT_EQ("init 0", recorder_.Starting("init")[1]);
  }
  // Number of roomsim calls of `fn` since the last reset.
  size_t CountCalls(const std::string& fn) { return Calls(fn).size(); }
  // roomsim's log lines since the last reset, of `fn` only when given.
  std::vector<std::string> Calls(const std::string& fn = "");
  // The number after "key": in a log line; -1 when there is none.
 public:
  static long long Field(const std::string& line, const std::string& key);
 protected:
  // The recorder's lines starting with `prefix` after the first `skip`.
  std::vector<std::string> Since(const std::string& prefix, size_t skip) {
    std::vector<std::string> all = recorder_.Starting(prefix);
    return std::vector<std::string>(
        all.begin() + static_cast<long>(std::min(skip, all.size())),
        all.end());
  }

  // The library the test loads, the session SetUp starts and the answer it
  // expects to its initialize.
  const char* library_ = MIVO_SLATE_LIBRARY;
  int init_error_ = 0;
  uint32_t app_id_ = 1;
  std::string sign_ = "sign";
  Slate slate_;
  Recorder recorder_;
  mw::HWND app_ = nullptr;
  uint64_t view_ = 0;
  uint64_t board_ = 0;
  // Waits until the document library has done what it had to.
  std::function<void()> wait_for_documents_;
};

inline std::string Ids(const uint64_t* ids, uint32_t count) {
  if (ids == nullptr) return "null " + std::to_string(count);
  std::string text = "[";
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += std::to_string(ids[i]);
  }
  return text + "]";
}

#define SLATE_CTX(ctx) (*static_cast<Recorder*>(ctx))

inline void SlateViewsTest::SetUp() {
  ASSERT_TRUE(slate_.Open(library_)) << dlerror();
  slate_.roomsim_reset();
  RegisterRecorder();
  app_ = mwhost_create_app_window(kAppX, kAppY, kAppWidth, kAppHeight,
                                  kAppColour);
  ASSERT_NE(nullptr, app_);
  slate_.mivo_whiteboard_initialize(app_id_, sign_.c_str(),
                                    static_cast<uint32_t>(sign_.size()));
  ASSERT_TRUE(recorder_.WaitFor("init", 1));
  ASSERT_EQ("init " + std::to_string(init_error_),
            recorder_.Starting("init")[0]);
}

inline void SlateViewsTest::RegisterRecorder() {
  Slate& s = slate_;
  void* r = &recorder_;
  s.mivo_whiteboard_reg_error_notify(
      [](int error, void* ctx) {
        SLATE_CTX(ctx).Add("error " + std::to_string(error));
      },
      r);
  s.mivo_whiteboard_reg_initialize_callback(
      [](int error, void* ctx) {
        SLATE_CTX(ctx).ui_thread = mw::GetCurrentThreadId();
        SLATE_CTX(ctx).Add("init " + std::to_string(error));
      },
      r);
  s.mivo_whiteboard_reg_uninitialize_callback(
      [](int error, void* ctx) {
        SLATE_CTX(ctx).Add("uninit " + std::to_string(error));
      },
      r);
  s.mivo_whiteboard_reg_get_whiteboard_list_callback(
      [](uint32_t seq, int error, const uint64_t* ids, uint32_t count,
         void* ctx) {
        SLATE_CTX(ctx).Add("list " + std::to_string(seq) + " " +
                           std::to_string(error) + " " + Ids(ids, count));
      },
      r);
  s.mivo_whiteboard_reg_create_view_callback(
      [](uint32_t seq, int error, uint64_t id, void* ctx) {
        SLATE_CTX(ctx).Add("create_view " + std::to_string(seq) + " " +
                           std::to_string(error) + " " + std::to_string(id));
      },
      r);
  s.mivo_whiteboard_reg_destroy_view_callback(
      [](uint32_t seq, int error, uint64_t id, void* ctx) {
        SLATE_CTX(ctx).Add("destroy_view " + std::to_string(seq) + " " +
                           std::to_string(error) + " " + std::to_string(id));
      },
      r);
  s.mivo_whiteboard_reg_create_whiteboard_callback(
      [](uint32_t seq, int error, const uint64_t* ids, uint32_t count,
         void* ctx) {
        SLATE_CTX(ctx).Add("create " + std::to_string(seq) + " " +
                           std::to_string(error) + " " + Ids(ids, count));
      },
      r);
  s.mivo_whiteboard_reg_destroy_whiteboard_callback(
      [](uint32_t seq, int error, uint64_t id, void* ctx) {
        SLATE_CTX(ctx).Add("destroy " + std::to_string(seq) + " " +
                           std::to_string(error) + " " + std::to_string(id));
      },
      r);
  s.mivo_whiteboard_reg_added_whiteboard_notify(
      [](const uint64_t* ids, uint32_t count, void* ctx) {
        SLATE_CTX(ctx).Add("added " + Ids(ids, count));
      },
      r);
  s.mivo_whiteboard_reg_removed_whiteboard_notify(
      [](uint64_t id, void* ctx) {
        SLATE_CTX(ctx).Add("removed " + std::to_string(id));
      },
      r);
  s.mivo_whiteboard_reg_scroll_changed_notify(
      [](uint64_t id, float h, float v, uint32_t page, void* ctx) {
        char line[128];
        std::snprintf(line, sizeof line, "scroll %llu %.3f %.3f %u",
                      static_cast<unsigned long long>(id), h, v, page);
        Recorder& recorder = SLATE_CTX(ctx);
        recorder.Add(line);
        std::function<void()> action = std::move(recorder.on_scroll);
        recorder.on_scroll = nullptr;
        if (action) action();
      },
      r);
  s.mivo_whiteboard_docs_reg_step_changed_notify(
      [](uint64_t id, float h, float v, uint32_t page, int step, void* ctx) {
        char line[128];
        std::snprintf(line, sizeof line, "step %llu %.3f %.3f %u %d",
                      static_cast<unsigned long long>(id), h, v, page, step);
        SLATE_CTX(ctx).Add(line);
      },
      r);
  s.mivo_whiteboard_docs_reg_upload_callback(
      [](uint32_t seq, int error, const char* file_id, void* ctx) {
        SLATE_CTX(ctx).Add("upload " + std::to_string(seq) + " " +
                           std::to_string(error) + " " +
                           (file_id != nullptr ? file_id : "null"));
      },
      r);
}

#undef SLATE_CTX

inline void SlateViewsTest::TearDown() {
  if (slate_.handle == nullptr) return;
  // No session, no view and no callback of this test's recorder is left:
  // the library may stay mapped for the next test of the process.
  const size_t uninits = recorder_.Starting("uninit").size();
  slate_.mivo_whiteboard_uninitialize();
  EXPECT_TRUE(recorder_.WaitFor("uninit", uninits + 1));
  slate_.mivo_whiteboard_set_tool_type(0);
  using Untyped = void (*)(void (*)(), void*);
#define SLATE_UNREGISTER(name)                                       \
  if (std::string(#name).find("_reg_") != std::string::npos) {       \
    reinterpret_cast<Untyped>(                                       \
        reinterpret_cast<void (*)()>(slate_.name))(nullptr, nullptr); \
  }
  SLATE_EXPORTS(SLATE_UNREGISTER)
#undef SLATE_UNREGISTER
  mw::DestroyWindow(app_);
  mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
  EXPECT_EQ(0, dlclose(slate_.handle));
}

inline mivo_whiteboard_view_model SlateViewsTest::PlainModel(int pages) {
  mivo_whiteboard_view_model model;
  std::memset(&model, 0, sizeof(model));
  std::strcpy(model.name, "board");
  model.aspect_width = 16;
  model.aspect_height = 9;
  model.page_count = pages;
  return model;
}

inline uint64_t SlateViewsTest::CreateView() {
  const uint32_t seq = slate_.mivo_whiteboard_create_view(app_);
  const std::string prefix = "create_view " + std::to_string(seq) + " ";
  EXPECT_TRUE(recorder_.WaitFor(prefix, 1));
  const std::vector<std::string> lines = recorder_.Starting(prefix);
  if (lines.size() != 1) return 0;
  EXPECT_EQ(prefix + "0 ", lines[0].substr(0, prefix.size() + 2));
  return std::stoull(lines[0].substr(prefix.size() + 2));
}

inline uint64_t SlateViewsTest::CreateBoard(
    const mivo_whiteboard_view_model& model) {
  const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
  const std::string prefix = "create " + std::to_string(seq) + " ";
  EXPECT_TRUE(recorder_.WaitFor(prefix, 1));
  const std::vector<std::string> lines = recorder_.Starting(prefix);
  if (lines.size() != 1) return 0;
  const std::string rest = lines[0].substr(prefix.size());
  EXPECT_EQ("0 [", rest.substr(0, 3));
  if (rest.substr(0, 3) != "0 [") return 0;
  return std::stoull(rest.substr(3));
}

inline void SlateViewsTest::ShowBoard(int pages) {
  view_ = CreateView();
  board_ = CreateBoard(pages);
  ASSERT_NE(0u, view_);
  ASSERT_NE(0u, board_);
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  slate_.mivo_whiteboard_set_tool_type(1);
  Settle();
}

inline void SlateViewsTest::Settle() {
  // Room results reach the UI thread, which then runs them, the scroll
  // reports they post and the frames they ask for.
  for (int round = 0; round < 3; ++round) {
    slate_.roomsim_wait_idle();
    if (wait_for_documents_) wait_for_documents_();
    // A board of thousands of items keeps the UI thread at work longer
    // than one wait under a thread sanitizer on a loaded machine: waited
    // for again while it works, up to kShowSeconds.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kShowSeconds);
    bool idle = mwhost_wait_idle(recorder_.ui_thread, kWait);
    while (!idle && std::chrono::steady_clock::now() < deadline) {
      idle = mwhost_wait_idle(recorder_.ui_thread, kWait);
    }
    ASSERT_TRUE(idle);
  }
}

inline void SlateViewsTest::Stroke(
    const std::vector<std::pair<int, int>>& points, bool paced) {
  for (size_t i = 0; i < points.size(); ++i) {
    const mw::UINT message = i == 0 ? mw::WM_LBUTTONDOWN
                             : i + 1 == points.size() ? mw::WM_LBUTTONUP
                                                      : mw::WM_MOUSEMOVE;
    mwhost_inject_mouse(message, kViewX + points[i].first,
                        kViewY + points[i].second, kWait);
    if (paced) slate_.roomsim_wait_idle();
  }
  Settle();
}

inline std::vector<std::string> SlateViewsTest::Calls(const std::string& fn) {
  const std::string log = slate_.CallLog();
  const std::string key = "{\"fn\":\"" + fn + (fn.empty() ? "" : "\"");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.compare(0, key.size(), key) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

inline long long SlateViewsTest::Field(const std::string& line,
                                       const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return -1;
  return std::stoll(line.substr(at + tag.size()));
}

}  // namespace slate_testing

#endif  // MIVO_WHITEBOARD_API_MIVO_SLATE_VIEWS_TEST_SUPPORT_H_
