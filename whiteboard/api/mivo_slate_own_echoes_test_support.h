// Test support for the room's late answers to the user's own changes:
// the user's gestures driven through the window layer of the testing build
// of libMivoSlate.so over roomsim, and every frame of the view read and
// checked while the room's answers are on their way.
#ifndef MIVO_WHITEBOARD_API_MIVO_SLATE_OWN_ECHOES_TEST_SUPPORT_H_
#define MIVO_WHITEBOARD_API_MIVO_SLATE_OWN_ECHOES_TEST_SUPPORT_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "whiteboard/api/mivo_slate_fresh_view_test_support.h"

namespace slate_testing {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr int kToolPen = 1, kToolRectangle = 16, kToolSelector = 32,
              kToolEraser = 64;
constexpr int kKeyRight = 39;
// How far a frame may show the item from where the user put it.
constexpr int kMostOff = 3;
// Steps of a drag, and the time between two steps or keys: a user's pace,
// so that the room's answers to the earlier ones are still on their way
// when the gesture ends.
constexpr int kDragSteps = 20;
constexpr auto kPace = std::chrono::milliseconds(20);

// The room's finished report of a 60 x 40 rectangle of `colour` at (x, y).
inline roomsim_item RectAt(uint64_t board, float x, float y, uint32_t colour) {
  static const float kCorners[] = {0, 0, 60, 40};
  roomsim_item rect = Rect(board, x, y, colour);
  rect.points = kCorners;
  rect.size = 16;
  return rect;
}

// Where a frame shows pixels of a colour: their box, empty (right < left)
// when there are none.
struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;
  size_t count = 0;
  bool empty() const { return count == 0; }
  Box Shifted(int dx, int dy) const {
    Box b = *this;
    b.left += dx, b.right += dx, b.top += dy, b.bottom += dy;
    return b;
  }
  // The furthest any edge lies from `other`'s.
  int Off(const Box& other) const {
    return std::max(std::max(std::abs(left - other.left),
                             std::abs(right - other.right)),
                    std::max(std::abs(top - other.top),
                             std::abs(bottom - other.bottom)));
  }
  std::string Describe() const {
    if (empty()) return "nothing";
    return "(" + std::to_string(left) + "," + std::to_string(top) + ")-(" +
           std::to_string(right) + "," + std::to_string(bottom) + ")";
  }
};

// The red and the blue of a frame, anti-aliased edges included; the board,
// the selection frame, the caret and the edit frame are grey, neither.
struct Seen {
  Box red, blue;
};

inline Seen SeenIn(const Surface& s) {
  Seen seen;
  auto add = [](Box* box, int x, int y) {
    if (box->count++ == 0) {
      box->left = box->right = x, box->top = box->bottom = y;
      return;
    }
    box->left = std::min(box->left, x), box->right = std::max(box->right, x);
    box->top = std::min(box->top, y), box->bottom = std::max(box->bottom, y);
  };
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const uint32_t p = s.at(x, y);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (r > g + 40 && r > b + 40) add(&seen.red, x, y);
      if (b > r + 40 && b > g + 40) add(&seen.blue, x, y);
    }
  }
  return seen;
}

// What a frame should show; "" when it does, else what it shows instead.
using Check = std::function<std::string(const Seen&)>;

// The red item where the user put it, nothing blue.
inline Check RedAt(const Box& expected) {
  return [expected](const Seen& seen) -> std::string {
    if (seen.red.Off(expected) <= kMostOff && seen.blue.empty()) return "";
    return "red at " + seen.red.Describe() + ", blue at " +
           seen.blue.Describe() + ", the user put it at " +
           expected.Describe();
  };
}

// Either check holds.
inline Check EitherOf(Check a, Check b) {
  return [a, b](const Seen& seen) -> std::string {
    const std::string wrong = a(seen);
    if (wrong.empty() || b(seen).empty()) return "";
    return wrong;
  };
}

// Drives the user's gestures through the window layer and reads every
// frame of the view while the room's answers are on their way.
class OwnEchoesFixture : public SlateFreshViewTest {
 protected:
  void TearDown() override {
    if (slate_.handle != nullptr) SetRoomDelay(0);
    SlateFreshViewTest::TearDown();
  }

  // A mouse event at view point `at`; returns once the UI thread took it
  // and drew (the room's answer comes when it comes).
  void Mouse(mw::UINT message, std::pair<int, int> at) {
    ASSERT_EQ(Hwnd(view_), mwhost_inject_mouse(message, kViewX + at.first,
                                                kViewY + at.second, kWait));
  }
  void Click(std::pair<int, int> at) {
    Mouse(mw::WM_LBUTTONDOWN, at);
    Mouse(mw::WM_LBUTTONUP, at);
  }
  // Another participant's finished red 60 x 40 rectangle at (200, 150).
  uint64_t RemoteRect() {
    static const float kCorners[] = {0, 0, 60, 40};
    roomsim_item rect = Rect(board_, 200, 150, kRed);
    rect.points = kCorners;
    rect.size = 16;
    const uint64_t id = slate_.roomsim_remote_draw(&rect);
    EXPECT_NE(0u, id);
    Settle();
    return id;
  }

  // Reads every frame the view shows for `time` (a frame composed while
  // another is read may be passed over) and checks it.
  void WatchFrames(std::chrono::milliseconds time, const Check& check) {
    const auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
      Look(check);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      mwhost_wait_frame(Hwnd(view_), last_frame_,
                        static_cast<int>(left.count()));
    }
  }
  // The same until the room has delivered every answer and the UI thread
  // has taken them, however long a loaded machine takes.
  void WatchFramesUntilAnswered(const Check& check) {
    std::atomic<bool> answered{false};
    std::thread waiter([&] {
      slate_.roomsim_wait_idle();
      answered = true;
    });
    while (!answered) {
      Look(check);
      mwhost_wait_frame(Hwnd(view_), last_frame_, 20);
    }
    waiter.join();
    ASSERT_TRUE(mwhost_wait_idle(recorder_.ui_thread, kWait));
    Look(check);
  }
  void Look(const Check& check) {
    const Surface s = View();
    if (s.frames == last_frame_) return;
    last_frame_ = s.frames;
    ++frames_read_;
    const std::string wrong = check(SeenIn(s));
    if (wrong.empty()) return;
    if (bad_frames_++ == 0) first_wrong_ = phase_ + ": " + wrong;
  }

  // Drags from `from` by `steps` steps of (5, 3), frames checked against
  // `item` (where the item showed before the press) moved with the
  // pointer; the pointer at the release.
  std::pair<int, int> Drag(std::pair<int, int> from, const Box& item,
                           int steps = kDragSteps,
                           std::pair<int, int> by = {5, 3}) {
    phase_ = "drag";
    std::pair<int, int> pointer = from;
    Mouse(mw::WM_LBUTTONDOWN, pointer);
    for (int step = 1; step <= steps; ++step) {
      pointer.first += by.first, pointer.second += by.second;
      Mouse(mw::WM_MOUSEMOVE, pointer);
      WatchFrames(kPace, RedAt(item.Shifted(pointer.first - from.first,
                                            pointer.second - from.second)));
    }
    Mouse(mw::WM_LBUTTONUP, pointer);
    return pointer;
  }

  // Erases the item under `at` at once: no frame shows it from then on,
  // and the room holds nothing.
  void EraseAt(std::pair<int, int> at, const char* phase) {
    slate_.mivo_whiteboard_set_tool_type(kToolEraser);
    phase_ = phase;
    Click(at);
    WatchFramesUntilAnswered([](const Seen& seen) -> std::string {
      return seen.red.empty() ? "" : "the erased item at " +
                                         seen.red.Describe();
    });
    ExpectNoWrongFrame();
    Settle();
    EXPECT_TRUE(RoomIds().empty());
  }
  // At least `frames` frames were read, none of them wrong.
  void ExpectNoWrongFrame(size_t frames = kDragSteps / 4) {
    EXPECT_EQ(0u, bad_frames_) << bad_frames_ << " of " << frames_read_
                               << " frames read wrong, the first: "
                               << first_wrong_;
    EXPECT_LE(frames, frames_read_);
  }
  // Deselected, the view shows what a fresh view of the room shows.
  void ExpectAFreshViewShowsIt() {
    SetRoomDelay(0);
    slate_.mivo_whiteboard_set_tool_type(kToolSelector);
    Click({790, 440});
    Settle();
    const Surface shown = SettledView();
    const Surface fresh = FreshView();
    EXPECT_TRUE(shown.pixels == fresh.pixels) << Differences(shown, fresh);
  }
  std::vector<uint64_t> RoomIds() {
    std::vector<uint64_t> ids(slate_.roomsim_item_ids(board_, nullptr, 0));
    ids.resize(slate_.roomsim_item_ids(board_, ids.data(),
                                       static_cast<uint32_t>(ids.size())));
    return ids;
  }

  unsigned long long last_frame_ = 0;
  size_t frames_read_ = 0;
  size_t bad_frames_ = 0;
  std::string phase_;
  std::string first_wrong_;
};

}  // namespace slate_testing

#endif  // MIVO_WHITEBOARD_API_MIVO_SLATE_OWN_ECHOES_TEST_SUPPORT_H_
