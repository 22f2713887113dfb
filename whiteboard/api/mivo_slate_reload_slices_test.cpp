// The room's reload of a whole board (its answer to a zoom) is applied on
// the UI thread in slices: a synchronous export called meanwhile answers
// between two slices, the board settles to what it showed, and unloading
// the library in the middle still answers every waiting request once.
// Through the testing build of libMivoSlate.so over roomsim.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "whiteboard/api/mivo_slate_views_test_support.h"

namespace slate_testing {
namespace {

// More strokes than one slice applies, whatever the clock says.
constexpr int kStrokes = 4200;

// Holds the UI thread inside a posted task until opened.
class Gate {
 public:
  static void Run(void* ctx) { static_cast<Gate*>(ctx)->Wait(); }
  bool WaitInside() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20),
                             [this] { return inside_; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    inside_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return open_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false;
  bool open_ = false;
};

class SlateReloadSlicesTest : public SlateViewsTest {
 protected:
  SlateReloadSlicesTest() { library_ = MIVO_SLATE_TESTING_LIBRARY; }

  void TearDown() override {
    gate_.Open();
    if (!unloaded_) {
      SlateViewsTest::TearDown();
      return;
    }
    mw::DestroyWindow(app_);
  }

  template <typename Fn>
  Fn Testing(const char* name) {
    Fn fn = reinterpret_cast<Fn>(dlsym(slate_.handle, name));
    EXPECT_NE(nullptr, fn) << name;
    return fn;
  }
  // Tasks waiting for the UI thread.
  size_t Queued() {
    auto queued = Testing<size_t (*)()>("mivoslate_testing_queued_ui_tasks");
    return queued != nullptr ? queued() : 0;
  }
  // Holds the UI thread behind everything queued so far, until gate_ opens.
  void HoldUiThread() {
    auto post = Testing<bool (*)(void (*)(void*), void*)>(
        "mivoslate_testing_post_to_ui_thread");
    ASSERT_NE(nullptr, post);
    ASSERT_TRUE(post(&Gate::Run, &gate_));
    ASSERT_TRUE(gate_.WaitInside());
  }
  // As Settle, with room for the thousands of strokes here under the
  // slower sanitizers.
  void SettleLong() {
    for (int round = 0; round < 3; ++round) {
      slate_.roomsim_wait_idle();
      ASSERT_TRUE(mwhost_wait_idle(recorder_.ui_thread, 120000));
    }
  }
  // Short overlapping strokes of another participant over the whole view.
  void DrawStrokes() {
    for (int i = 0; i < kStrokes; ++i) {
      const float x = static_cast<float>(20 + (i * 37) % 760);
      const float y = static_cast<float>(20 + (i * 53) % 410);
      const float points[] = {x, y, x + 15, y + 9, x + 30, y};
      roomsim_item item{};
      item.whiteboard_id = board_;
      item.type = 1;
      item.points = points;
      item.point_count = 3;
      item.size = 2;
      item.color = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u);
      item.zorder = static_cast<uint64_t>(i) + 1;
      item.operate_finished = true;
      ASSERT_NE(0u, slate_.roomsim_remote_draw(&item));
    }
    SettleLong();
  }
  Gate gate_;
  bool unloaded_ = false;
};

// The reload of a zoom reaches the library while its UI thread is busy;
// a synchronous call made then waits for one slice of it, not for all of
// it: the reports that waited still wait in part when the call answers.
// Once the board is zoomed back, it shows what it showed before.
TEST_F(SlateReloadSlicesTest, ASyncCallDuringAReloadAnswersBetweenItsSlices) {
  ShowBoard();
  ASSERT_NO_FATAL_FAILURE(DrawStrokes());
  const Surface before = View();
  // The zoom runs; the room holds its reload back.
  slate_.roomsim_set_hold(true);
  slate_.mivo_whiteboard_set_scale_factor(board_, 2);
  ASSERT_NO_FATAL_FAILURE(SettleLong());
  ASSERT_NO_FATAL_FAILURE(HoldUiThread());
  slate_.roomsim_set_hold(false);
  slate_.roomsim_wait_idle();  // every report of the reload handed over
  auto waiting_reports =
      Testing<size_t (*)()>("mivoslate_testing_room_reports_waiting");
  ASSERT_NE(nullptr, waiting_reports);
  const size_t queued = Queued();
  size_t waiting = 0;
  std::thread caller([&] { waiting = waiting_reports(); });
  // The call is queued behind what the reload queued.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Queued() <= queued && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_LT(queued, Queued());
  gate_.Open();
  caller.join();
  EXPECT_LT(0u, waiting);
  // The reload queued every stroke and, after them, the answer of the
  // list request that followed the load.
  EXPECT_GT(static_cast<size_t>(kStrokes) + 1, waiting);
  ASSERT_NO_FATAL_FAILURE(SettleLong());
  slate_.mivo_whiteboard_set_scale_factor(board_, 1);
  ASSERT_NO_FATAL_FAILURE(SettleLong());
  const Surface after = WaitForView(
      [&](const Surface& s) { return s.pixels == before.pixels; });
  EXPECT_TRUE(before.pixels == after.pixels) << Differences(before, after);
}

// The library is unloaded while a zoom's reload is applied, with a board
// creation and a list waiting for the room (whose answers never match):
// each of them is answered once, with the failure.
TEST_F(SlateReloadSlicesTest, UnloadDuringAReloadAnswersEveryWaitingRequestOnce) {
  ShowBoard();
  ASSERT_NO_FATAL_FAILURE(DrawStrokes());
  ASSERT_NO_FATAL_FAILURE(HoldUiThread());
  slate_.mivo_whiteboard_set_scale_factor(board_, 2);
  slate_.roomsim_answer_seq_next("mivo_whiteboard_create", 60000);
  slate_.roomsim_answer_seq_next("mivo_whiteboard_get_list", 60001);
  const mivo_whiteboard_view_model model = PlainModel();
  const uint32_t create = slate_.mivo_whiteboard_create_whiteboard(&model);
  const uint32_t list = slate_.mivo_whiteboard_get_whiteboard_list();
  gate_.Open();
  // The reload begins to arrive; the unload comes in the middle of it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (CountCalls("mivo_whiteboard_get_list") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  unloaded_ = true;
  EXPECT_EQ(0, dlclose(slate_.handle));
  const std::string created = "create " + std::to_string(create) + " ";
  const std::string listed = "list " + std::to_string(list) + " ";
  ASSERT_EQ(1u, recorder_.Starting(created).size());
  ASSERT_EQ(1u, recorder_.Starting(listed).size());
  EXPECT_EQ(created + "3000001", recorder_.Starting(created)[0].substr(
                                     0, created.size() + 7));
  EXPECT_EQ(listed + "3000001",
            recorder_.Starting(listed)[0].substr(0, listed.size() + 7));
}

}  // namespace
}  // namespace slate_testing
