// An item dragged with the selector stays under the pointer in every view
// of its board, whatever the room's delay, through the exports of
// libMivoSlate.so over roomsim: one plain board in the application's main
// window and in a smaller side window, the drag made in either, with the
// room answering at once or every event a steady 150 ms late (the echoes
// of a drag's earlier steps then come while it goes on). Every frame the
// dragging view shows during the drag is read; once let go, the room and
// both screens hold the item where it was let go.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "whiteboard/api/mivo_slate_side_view_test_support.h"

namespace slate_testing {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kSelectionFrame = 0xFFB0B3B8;
constexpr int kToolSelector = 32;
// The dragged rectangle, in room units (the main view's pixels).
constexpr float kItemX = 200, kItemY = 150;
constexpr int kSteps = 40;
// How far a frame may show the item from where the pointer holds it.
constexpr int kMostOff = 3;

struct DragCase {
  const char* name;
  bool in_side_view;
  uint32_t delay_ms;  // the room's, per event
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

// Where a view shows the item: the box of its red and selection-frame
// pixels; empty (right < left) when it shows neither.
struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;
  bool empty() const { return right < left; }
};

Box BoxOf(const Surface& s, bool with_frame) {
  Box box{s.width, s.height, -1, -1};
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const uint32_t pixel = s.at(x, y);
      if (pixel != kRed && !(with_frame && pixel == kSelectionFrame)) continue;
      box.left = std::min(box.left, x), box.top = std::min(box.top, y);
      box.right = std::max(box.right, x), box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

std::string Describe(const Box& b) {
  return "(" + std::to_string(b.left) + "," + std::to_string(b.top) + ")-(" +
         std::to_string(b.right) + "," + std::to_string(b.bottom) + ")";
}

class SlateDragInViewsTest : public SlateSideViewTest,
                             public ::testing::WithParamInterface<DragCase> {
 protected:
  void TearDown() override {
    if (slate_.handle != nullptr) SetRoomDelay(0);
    SlateSideViewTest::TearDown();
  }

  // Another participant's finished 60 x 40 red rectangle, wide enough to
  // show whole red pixels in the side view too.
  uint64_t DrawTheItem() {
    static const float kCorners[] = {0, 0, 60, 40};
    roomsim_item rect = Rect(board_, kItemX, kItemY, kRed);
    rect.points = kCorners;
    rect.size = 16;
    const uint64_t id = slate_.roomsim_remote_draw(&rect);
    EXPECT_NE(0u, id);
    Settle();
    return id;
  }

  // A mouse event at point `at` of view `view`; returns once the UI thread
  // took it (the room's answer comes when it comes).
  void Mouse(uint64_t view, mw::UINT message, std::pair<int, int> at) {
    mw::RECT rect{};
    ASSERT_TRUE(mw::GetWindowRect(Hwnd(view), &rect));
    ASSERT_EQ(Hwnd(view), mwhost_inject_mouse(message, rect.left + at.first,
                                              rect.top + at.second, kWait));
  }

  // Reads every frame `view` shows for `time` (a frame composed while
  // another is read may be passed over) and records how far the item it
  // shows lies from `expected`.
  void WatchFrames(uint64_t view, const Box& expected,
                   std::chrono::milliseconds time, int step) {
    const auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
      const Surface s = ReadSurface(Hwnd(view));
      if (s.frames != last_frame_) {
        last_frame_ = s.frames;
        ++frames_read_;
        const Box box = BoxOf(s, true);
        const int off =
            box.empty() ? s.width
                        : std::max(std::abs(box.left - expected.left),
                                   std::abs(box.top - expected.top));
        if (off > worst_off_) {
          worst_off_ = off;
          worst_ = "step " + std::to_string(step) + ": item at " +
                   Describe(box) + ", pointer holds it at " +
                   Describe(expected);
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      mwhost_wait_frame(Hwnd(view), last_frame_,
                        static_cast<int>(left.count()));
    }
  }

  unsigned long long last_frame_ = 0;
  size_t frames_read_ = 0;
  int worst_off_ = 0;
  std::string worst_;
};

TEST_P(SlateDragInViewsTest, TheDraggedItemStaysUnderThePointer) {
  const DragCase& c = GetParam();
  ShowBoard();
  ShowTheBoardInSideView();
  const uint64_t item = DrawTheItem();
  const uint64_t drag_view = c.in_side_view ? side_view_ : view_;
  const uint64_t other_view = c.in_side_view ? view_ : side_view_;
  const Surface main_before = View();
  const Surface side_before = ReadSurface(Hwnd(side_view_));
  ASSERT_LT(side_before.width, main_before.width);
  const Box other_before = BoxOf(ReadSurface(Hwnd(other_view)), false);
  const Box shown = BoxOf(ReadSurface(Hwnd(drag_view)), false);
  ASSERT_FALSE(shown.empty());
  ASSERT_FALSE(other_before.empty());
  // Room units per pixel of the dragging view.
  const double to_room =
      c.in_side_view ? static_cast<double>(main_before.width) /
                           side_before.width
                     : 1.0;
  const int step_x = c.in_side_view ? 4 : 5, step_y = c.in_side_view ? 2 : 3;

  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  SetRoomDelay(c.delay_ms);
  std::pair<int, int> pointer{(shown.left + shown.right) / 2,
                              (shown.top + shown.bottom) / 2};
  const std::pair<int, int> pressed = pointer;
  Mouse(drag_view, mw::WM_LBUTTONDOWN, pointer);
  const Surface held = ReadSurface(Hwnd(drag_view));
  last_frame_ = held.frames;
  // Where the item shows, framed as selected, while the pointer holds it.
  const Box at_press = BoxOf(held, true);
  ASSERT_FALSE(at_press.empty());
  auto held_at = [&](std::pair<int, int> p) {
    Box b = at_press;
    b.left += p.first - pressed.first, b.right += p.first - pressed.first;
    b.top += p.second - pressed.second, b.bottom += p.second - pressed.second;
    return b;
  };
  for (int step = 1; step <= kSteps; ++step) {
    pointer.first += step_x, pointer.second += step_y;
    Mouse(drag_view, mw::WM_MOUSEMOVE, pointer);
    // Steps about as far apart as a user's: with the delay the room's
    // echoes of the earlier ones arrive meanwhile.
    WatchFrames(drag_view, held_at(pointer), std::chrono::milliseconds(20),
                step);
  }
  Mouse(drag_view, mw::WM_LBUTTONUP, pointer);
  WatchFrames(drag_view, held_at(pointer), std::chrono::milliseconds(20),
              kSteps);
  Settle();
  WatchFrames(drag_view, held_at(pointer), std::chrono::milliseconds(0),
              kSteps);
  EXPECT_LE(worst_off_, kMostOff)
      << "of " << frames_read_ << " frames read, the furthest: " << worst_;
  EXPECT_LE(static_cast<size_t>(kSteps), frames_read_);
  const Box let_go = BoxOf(SettledViewOf(drag_view), true);
  const Box where = held_at(pointer);
  EXPECT_LE(std::abs(let_go.left - where.left), 1) << Describe(let_go);
  EXPECT_LE(std::abs(let_go.top - where.top), 1) << Describe(let_go);

  // The room holds it where it was let go: within one pixel of the
  // dragging view, and the whole unit the room keeps.
  float room[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, item, room, nullptr, 0));
  const double dx = (pointer.first - pressed.first) * to_room;
  const double dy = (pointer.second - pressed.second) * to_room;
  EXPECT_NEAR(kItemX + dx, room[0], to_room + 1);
  EXPECT_NEAR(kItemY + dy, room[1], to_room + 1);

  // So does the other screen, by as much in its own pixels.
  const double other_per_room =
      static_cast<double>(ReadSurface(Hwnd(other_view)).width) /
      main_before.width;
  const Box other_after = BoxOf(SettledViewOf(other_view), false);
  EXPECT_NEAR(other_before.left + (room[0] - kItemX) * other_per_room,
              other_after.left, 2)
      << Describe(other_after);
  EXPECT_NEAR(other_before.top + (room[1] - kItemY) * other_per_room,
              other_after.top, 2)
      << Describe(other_after);

  // Deselected, each screen shows what a fresh view of its size shows.
  SetRoomDelay(0);
  const std::pair<int, int> empty{5, 5};
  Mouse(drag_view, mw::WM_LBUTTONDOWN, empty);
  Mouse(drag_view, mw::WM_LBUTTONUP, empty);
  Settle();
  const Surface main_shown = SettledView();
  const Surface side_shown = SettledViewOf(side_view_);
  const Surface main_fresh = FreshView();
  EXPECT_TRUE(main_shown.pixels == main_fresh.pixels)
      << "main view: " << Differences(main_shown, main_fresh);
  const Surface side_fresh = FreshViewOver(side_app_, side_view_);
  EXPECT_TRUE(side_shown.pixels == side_fresh.pixels)
      << "side view: " << Differences(side_shown, side_fresh);
}

INSTANTIATE_TEST_SUITE_P(
    ViewsAndDelays, SlateDragInViewsTest,
    ::testing::Values(DragCase{"MainViewAtOnce", false, 0},
                      DragCase{"MainView150msLate", false, 150},
                      DragCase{"SideViewAtOnce", true, 0},
                      DragCase{"SideView150msLate", true, 150}),
    [](const ::testing::TestParamInfo<DragCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace slate_testing
