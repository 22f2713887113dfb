// A room that answers late and delivers on two threads, through the
// exports of libMivoSlate.so over roomsim: while the room holds its answer
// to a reload past the quiet that ends an answer (a zoom, or the library's
// own doubt about crossing reports), the board stays on the screen and an
// item the user drags stays under the pointer; the user's own strokes, text
// and drag, and another participant's path drawn in steps, ask the room
// for the board once at most. Loads are counted in roomsim's call log, and
// every settled screen is compared with a fresh view of what the room
// holds.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "whiteboard/api/mivo_slate_fresh_view_test_support.h"

namespace slate_testing {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kSelectionFrame = 0xFFB0B3B8;
constexpr int kToolPen = 1, kToolText = 2, kToolSelector = 32;
const char kLoad[] = "mivo_whiteboard_load_current_graphics";
// Far longer than the quiet that ends an answer (250 ms).
constexpr auto kLate = std::chrono::milliseconds(900);

class SlateLateAnswersTest : public SlateFreshViewTest {
 protected:
  void SetUp() override {
    SlateFreshViewTest::SetUp();
    if (HasFatalFailure()) return;
    UseTwoDeliveryThreads();
    if (HasFatalFailure()) return;
    ShowBoard();
  }
  // Another participant's finished 40 x 30 rectangle at (x, y).
  uint64_t RemoteRect(float x, float y, uint32_t colour, uint64_t zorder) {
    roomsim_item rect = Rect(board_, x, y, colour);
    rect.zorder = zorder;
    const uint64_t id = slate_.roomsim_remote_draw(&rect);
    EXPECT_NE(0u, id);
    return id;
  }
  // Another participant moves rectangle `id` (drawn at (x, y)) and raises
  // it at once; the move's report is held on its room thread until the
  // raise came on the other. Releasing it (ReleaseTheMoveWithAnswersHeld)
  // makes the library doubt their order.
  void MoveAndRaiseAcrossThreads(uint64_t id, float x, float y) {
    roomsim_item moved = Rect(board_, x + 10, y, kBlue);
    slate_.roomsim_stall_next("draw");
    ASSERT_TRUE(slate_.roomsim_remote_update(id, &moved));
    slate_.roomsim_remote_zorder(board_, id, 90);
    Settle();
  }
  // The library doubts the order of the move and the raise, and asks the
  // room for the board; the room holds its answers from then on.
  void ReleaseTheMoveWithAnswersHeld() {
    slate_.roomsim_set_hold(true);
    slate_.roomsim_release_stalled();
  }
  // The UI thread paints and ticks for `time` while the test waits.
  void RunFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      Settle();
    }
  }
  // A mouse event at view point (x, y), the room's echo delivered before
  // the next, as a user drags at a human pace.
  void Mouse(mw::UINT message, int x, int y) {
    ASSERT_TRUE(mwhost_inject_mouse(message, kViewX + x, kViewY + y, kWait));
    slate_.roomsim_wait_idle();
  }
  // Clicks where nothing lies: the selection empties.
  void Deselect() {
    Mouse(mw::WM_LBUTTONDOWN, 790, 440);
    Mouse(mw::WM_LBUTTONUP, 790, 440);
  }
  // Whether the view shows the selected red rectangle about (x, y): its
  // frame is drawn over it.
  bool ShowsSelectedRedAt(int x, int y) {
    const Surface view = View();
    return CountIn(view, x - 25, y - 20, 50, 40, kRed) +
               CountIn(view, x - 25, y - 20, 50, 40, kSelectionFrame) >
           0;
  }
  // Six blue rectangles about the middle of the view, where a zoom to 2
  // keeps them in view.
  void DrawRow() {
    for (int i = 0; i < 6; ++i) RemoteRect(220.0f + 60 * i, 210, kBlue, 1 + i);
    Settle();
  }
  // After `prepare`, `ask` makes the board load again with the room's
  // answers held, and returns the scale the view shows then. Long after
  // the quiet that ends an answer the board still shows; once the answer
  // comes, the screen is a fresh view's, and `ask` asked one load.
  void ExpectTheBoardShownWhileTheAnswerIsLate(
      const std::function<void()>& prepare,
      const std::function<float()>& ask) {
    DrawRow();
    prepare();
    const size_t loads = CountCalls(kLoad);
    const float scale = ask();
    ASSERT_TRUE(WaitForCalls(kLoad, loads + 1));
    RunFor(kLate);
    EXPECT_LT(0u, View().Count(kBlue)) << "the board went blank";
    slate_.roomsim_set_hold(false);
    Settle();
    EXPECT_EQ(loads + 1, CountCalls(kLoad));
    ExpectAFreshViewShows(scale);
  }
};

TEST_F(SlateLateAnswersTest, AZoomedBoardStaysOnScreenWhileTheAnswerIsLate) {
  ExpectTheBoardShownWhileTheAnswerIsLate([] {}, [&] {
    slate_.roomsim_set_hold(true);
    slate_.mivo_whiteboard_set_scale_factor(board_, 2);
    return 2.0f;
  });
}

TEST_F(SlateLateAnswersTest, ABoardInDoubtStaysOnScreenWhileTheAnswerIsLate) {
  ExpectTheBoardShownWhileTheAnswerIsLate(
      [&] {
        const uint64_t last = RemoteRect(600, 100, kBlue, 20);
        Settle();
        MoveAndRaiseAcrossThreads(last, 600, 100);
      },
      [&] {
        ReleaseTheMoveWithAnswersHeld();
        return 1.0f;
      });
}

// The library doubts the order of crossing reports while the user drags a
// rectangle, and the room answers late: the doubt waits for the drag's
// end and then asks one load; the rectangle stays under the pointer, and
// the room keeps it where the user let go.
TEST_F(SlateLateAnswersTest, ADragKeepsItsItemThroughADoubtAndALateAnswer) {
  const uint64_t dragged = RemoteRect(200, 200, kRed, 1);
  const uint64_t other = RemoteRect(500, 100, kBlue, 2);
  Settle();
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  const size_t loads = CountCalls(kLoad);
  int x = 220, y = 215;
  Mouse(mw::WM_LBUTTONDOWN, x, y);
  for (int step = 0; step < 20; ++step) {
    if (step == 5) {
      MoveAndRaiseAcrossThreads(other, 500, 100);
      ReleaseTheMoveWithAnswersHeld();
    }
    if (step >= 5) RunFor(std::chrono::milliseconds(60));
    x += 10, y += 6;
    Mouse(mw::WM_MOUSEMOVE, x, y);
  }
  Settle();
  EXPECT_EQ(loads, CountCalls(kLoad)) << "a load during the drag";
  EXPECT_TRUE(ShowsSelectedRedAt(x, y));
  Mouse(mw::WM_LBUTTONUP, x, y);
  ASSERT_TRUE(WaitForCalls(kLoad, loads + 1));
  RunFor(kLate);
  EXPECT_TRUE(ShowsSelectedRedAt(x, y));
  slate_.roomsim_set_hold(false);
  Settle();
  Deselect();
  EXPECT_EQ(loads + 1, CountCalls(kLoad));
  float at[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, dragged, at, nullptr, 0));
  EXPECT_EQ(400, at[0]);
  EXPECT_EQ(320, at[1]);
  ExpectAFreshViewShows();
}

// The user's own work, the room echoing every step on its two threads (one
// echo of each stroke held on its thread until the stroke's end came on
// the other), and another participant's path drawn in steps whose last
// report under way comes after its finished one: only a drag may ask the
// room for the board, once. The screen is then a fresh view's.
TEST_F(SlateLateAnswersTest, OwnWorkAndFinishedPathsAskTheRoomOnceAtMost) {
  const uint64_t dragged = RemoteRect(300, 300, kRed, 1);
  Settle();
  const struct {
    const char* name;
    size_t most_loads;
    std::function<void()> work;
  } cases[] = {
      {"20 strokes", 0,
       [&] {
         UseTool(kToolPen, kRed, 4);
         for (int i = 0; i < 20; ++i) {
           const int x = 40 + (i % 10) * 75, y = 40 + (i / 10) * 80;
           Mouse(mw::WM_LBUTTONDOWN, x, y);
           Mouse(mw::WM_MOUSEMOVE, x + 20, y + 15);
           slate_.roomsim_stall_next("draw");
           Mouse(mw::WM_MOUSEMOVE, x + 40, y);
           Mouse(mw::WM_LBUTTONUP, x + 60, y + 20);
           Settle();
           slate_.roomsim_release_stalled();
           Settle();
         }
       }},
      {"a 4-letter text", 0,
       [&] {
         UseTool(kToolText, kRed, 4);
         Mouse(mw::WM_LBUTTONDOWN, 100, 380);
         Mouse(mw::WM_LBUTTONUP, 100, 380);
         for (const char* letter : {"M", "i", "v", "o"}) {
           mwhost_type_text(letter, kWait);
           slate_.roomsim_wait_idle();
           Settle();
         }
         slate_.mivo_whiteboard_set_tool_type(kToolSelector);
         Deselect();
       }},
      {"a 20-step drag", 1,
       [&] {
         slate_.mivo_whiteboard_set_tool_type(kToolSelector);
         Mouse(mw::WM_LBUTTONDOWN, 320, 315);
         for (int step = 1; step <= 20; ++step) {
           Mouse(mw::WM_MOUSEMOVE, 320 + 5 * step, 315 + 3 * step);
         }
         Mouse(mw::WM_LBUTTONUP, 420, 375);
         Deselect();
       }},
      {"another participant's path drawn in steps", 0,
       [&] {
         std::vector<float> points = {0, 0, 20, 10};
         roomsim_item path = Item(1, points, kBlue, 50);
         path.pos[0] = 560;
         path.pos[1] = 300;
         path.operate_finished = false;
         const uint64_t id = slate_.roomsim_remote_draw(&path);
         ASSERT_NE(0u, id);
         for (int step = 1; step <= 6; ++step) {
           points.push_back(20.0f + 20 * step);
           points.push_back(step % 2 == 0 ? 10.0f : 40.0f);
           path.points = points.data();
           path.point_count = static_cast<uint32_t>(points.size() / 2);
           slate_.roomsim_wait_idle();
           if (step == 5) slate_.roomsim_stall_next("draw");
           if (step == 6) path.operate_finished = true;
           ASSERT_TRUE(slate_.roomsim_remote_update(id, &path));
         }
         Settle();
         slate_.roomsim_release_stalled();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t loads = CountCalls(kLoad);
    c.work();
    Settle();
    EXPECT_GE(loads + c.most_loads, CountCalls(kLoad));
  }
  float at[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, dragged, at, nullptr, 0));
  EXPECT_EQ(400, at[0]);
  EXPECT_EQ(360, at[1]);
  ExpectAFreshViewShows();
}

}  // namespace
}  // namespace slate_testing
