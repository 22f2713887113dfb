// libMivoSlate.so without its UI thread: one that could not start, and one
// that ended (as at unload) while the session and a board still exist.
// Nothing may then run on the thread that calls in; every request with a
// callback is answered with an error exactly once, on its caller, and late
// room notifications are ignored.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "whiteboard/api/mivo_slate_views_test_support.h"

namespace slate_testing {
namespace {

constexpr int kRefused = 3000001;

// Names of the threads of this process.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name +
                       "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(tasks);
  return names;
}

class SlateRefusalTest : public SlateViewsTest {
 protected:
  SlateRefusalTest() { library_ = MIVO_SLATE_TESTING_LIBRARY; }

  // The test-only control `name` of the testing library.
  template <typename Fn>
  Fn Control(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
  }

  // Makes every kind of request on this thread. Each with a callback must
  // be answered kRefused once, before its export returns, on this thread;
  // queries answer as for an unknown id and posted operations are dropped,
  // so nothing else calls back (run here, they would find `board` or
  // report an unknown id through the error notify).
  void ExpectEveryRequestRefusedHere(uint64_t board) {
    Slate& s = slate_;
    const size_t before = recorder_.Lines().size();
    const std::string refused = " " + std::to_string(kRefused);
    const std::string id = std::to_string(board);
    const mivo_whiteboard_view_model plain = PlainModel();
    std::vector<std::string> expected;
    auto answered = [&](const char* kind, uint32_t seq, std::string rest) {
      expected.push_back(kind + (" " + std::to_string(seq)) + refused + rest);
    };
    answered("create_view", s.mivo_whiteboard_create_view(app_), " 0");
    answered("destroy_view", s.mivo_whiteboard_destroy_view(12345), " 12345");
    answered("create", s.mivo_whiteboard_create_whiteboard(&plain), " null 0");
    answered("destroy", s.mivo_whiteboard_destroy_whiteboard(board), " " + id);
    answered("list", s.mivo_whiteboard_get_whiteboard_list(), " null 0");
    answered("upload", s.mivo_whiteboard_docs_upload("/no/such.pdf", 0, nullptr),
             " null");
    s.mivo_whiteboard_initialize(app_id_, sign_.c_str(),
                                 static_cast<uint32_t>(sign_.size()));
    expected.push_back("init" + refused);
    s.mivo_whiteboard_uninitialize();
    expected.push_back("uninit" + refused);

    EXPECT_EQ(0u, s.mivo_whiteboard_get_current_whiteboard(7));
    EXPECT_EQ(0u, s.mivo_whiteboard_get_page_count(board));
    EXPECT_EQ(0, s.mivo_whiteboard_get_whiteboard_view_model(board)->page_count);
    EXPECT_EQ(0u, s.mivo_whiteboard_get_background_color(board));
    s.mivo_whiteboard_set_current_whiteboard(7, board);
    s.mivo_whiteboard_set_tool_type(256);
    s.mivo_whiteboard_flip_page(board, 1);
    s.mivo_whiteboard_scroll(board, 0.5f, 0.5f);
    s.mivo_whiteboard_set_background_color(board, 0xFF0000FF);
    s.mivo_whiteboard_undo(board);
    s.mivo_whiteboard_clear(7);

    const std::vector<std::string> lines = recorder_.Lines();
    const std::vector<mw::DWORD> threads = recorder_.Threads();
    EXPECT_EQ(expected, std::vector<std::string>(
                            lines.begin() + static_cast<long>(before),
                            lines.end()));
    for (size_t i = before; i < threads.size(); ++i) {
      EXPECT_EQ(mw::GetCurrentThreadId(), threads[i]) << lines[i];
    }
  }
};

// The UI thread cannot be made when the library starts.
class SlateUiThreadRefusedTest : public SlateRefusalTest {
 protected:
  SlateUiThreadRefusedTest() { init_error_ = kRefused; }
  void SetUp() override {
    // Loaded first, so that the refusal is set before the first export
    // call makes the controller.
    handle_ = dlopen(library_, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle_) << dlerror();
    auto refuse = Control<void (*)(int)>(
        handle_, "mivoslate_testing_refuse_ui_thread_starts");
    ASSERT_NE(nullptr, refuse);
    refuse(1);
    SlateViewsTest::SetUp();
    refuse(0);
  }
  void TearDown() override {
    SlateViewsTest::TearDown();
    if (handle_ != nullptr) {
      EXPECT_EQ(0, dlclose(handle_));
    }
  }

  void* handle_ = nullptr;
};

TEST_F(SlateUiThreadRefusedTest, InitializeFailsAndEveryRequestIsRefused) {
  // SetUp's initialize was answered with the error, once, on its caller.
  EXPECT_EQ(std::vector<std::string>{"init " + std::to_string(kRefused)},
            recorder_.Lines());
  EXPECT_EQ(std::vector<mw::DWORD>{mw::GetCurrentThreadId()},
            recorder_.Threads());
  // Nothing started half-way: no log thread either.
  for (const std::string& name : ThreadNames()) {
    EXPECT_NE("view_log", name);
  }
  ExpectEveryRequestRefusedHere(42);
  std::thread other([&] { ExpectEveryRequestRefusedHere(43); });
  other.join();
}

// The UI thread ends (as at unload) while a session and a board exist.
class SlateUiThreadEndedTest : public SlateRefusalTest {};

TEST_F(SlateUiThreadEndedTest, LateRoomNotificationsAndRequestsRunNowhere) {
  const uint64_t board = CreateBoard();
  ASSERT_NE(0u, board);
  Settle();
  auto stop = Control<void (*)()>(slate_.handle,
                                  "mivoslate_testing_stop_ui_thread");
  ASSERT_NE(nullptr, stop);
  stop();
  const size_t before = recorder_.Lines().size();

  // Another participant acts; the room delivers on its own thread.
  const uint64_t added = slate_.roomsim_remote_add("late", "", 16, 9);
  EXPECT_NE(0u, added);
  slate_.roomsim_remote_scroll(board, 0.5f, 0.5f, 1);
  const roomsim_item rect = Rect(board, 100, 100, 0xFF0000FF);
  EXPECT_NE(0u, slate_.roomsim_remote_draw(&rect));
  slate_.roomsim_remote_clear(board);
  slate_.roomsim_remote_remove(board);
  slate_.roomsim_wait_idle();
  const std::vector<std::string> lines = recorder_.Lines();
  EXPECT_EQ(std::vector<std::string>(),
            std::vector<std::string>(lines.begin() + static_cast<long>(before),
                                     lines.end()));

  std::thread other([&] { ExpectEveryRequestRefusedHere(board); });
  other.join();
}

}  // namespace
}  // namespace slate_testing
