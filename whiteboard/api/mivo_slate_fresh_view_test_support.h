// Test support for what the room reports of items: a shown board compared,
// pixel for pixel, with a fresh view of what the room holds (a copy of the
// board shown in a view of its own), through the testing build of
// libMivoSlate.so over roomsim.
#ifndef MIVO_WHITEBOARD_API_MIVO_SLATE_FRESH_VIEW_TEST_SUPPORT_H_
#define MIVO_WHITEBOARD_API_MIVO_SLATE_FRESH_VIEW_TEST_SUPPORT_H_

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "whiteboard/api/mivo_slate_views_test_support.h"

namespace slate_testing {

class SlateFreshViewTest : public SlateViewsTest {
 protected:
  // The testing build tells when its shown views have drawn everything.
  SlateFreshViewTest() { library_ = MIVO_SLATE_TESTING_LIBRARY; }

  // A fresh view of what the room holds now: a copy of the board, zoomed
  // to `scale` before it is first shown, in a view of its own in the
  // board's view's place (that view hidden meanwhile), once it settled.
  Surface FreshView(float scale = 1) {
    const uint64_t copy = slate_.roomsim_copy_board(board_);
    EXPECT_NE(0u, copy);
    Settle();
    if (scale != 1) slate_.mivo_whiteboard_set_scale_factor(copy, scale);
    const uint64_t board_view = view_;
    slate_.mivo_whiteboard_show_view(board_view, false);
    view_ = CreateView();
    EXPECT_NE(0u, view_);
    slate_.mivo_whiteboard_set_current_whiteboard(view_, copy);
    const Surface fresh = SettledView();
    slate_.mivo_whiteboard_destroy_view(view_);
    view_ = board_view;
    slate_.mivo_whiteboard_show_view(view_, true);
    Settle();
    return fresh;
  }
  // The board's view must show what a fresh view shows, pixel for pixel.
  void ExpectAFreshViewShows(float scale = 1) {
    const Surface fresh = FreshView(scale);
    const Surface shown = WaitForView(
        [&](const Surface& s) { return s.pixels == fresh.pixels; });
    EXPECT_TRUE(shown.pixels == fresh.pixels) << Differences(shown, fresh);
  }
  // The view once it has nothing left to draw and frames no longer change
  // it (updates animate, and a zoom sharpens, over a few frames: reads alone
  // can agree while the library still draws).
  Surface SettledView() {
    auto drawing = reinterpret_cast<size_t (*)()>(
        dlsym(slate_.handle, "mivoslate_testing_views_drawing"));
    EXPECT_NE(nullptr, drawing);
    Surface last = View();
    int same = 0;
    for (int i = 0;
         i < 200 && (same < 3 || (drawing != nullptr && drawing() != 0));
         ++i) {
      Settle();
      Surface now = View();
      same = now.pixels == last.pixels ? same + 1 : 0;
      last = std::move(now);
    }
    return last;
  }
  // Waits until roomsim has taken `count` calls of `fn`.
  bool WaitForCalls(const std::string& fn, size_t count) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountCalls(fn) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // roomsim's steady delay of every event (the shared controls lack it).
  void SetRoomDelay(uint32_t ms) {
    void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, room);
    auto set_delay = reinterpret_cast<decltype(&::roomsim_set_delay_ms)>(
        dlsym(room, "roomsim_set_delay_ms"));
    dlclose(room);
    ASSERT_NE(nullptr, set_delay);
    set_delay(ms);
  }
  void UseTool(int tool, uint32_t colour, uint32_t size) {
    slate_.mivo_whiteboard_set_tool_type(tool);
    slate_.mivo_whiteboard_set_brush_color(colour);
    slate_.mivo_whiteboard_set_brush_size(size);
  }
  // Another participant's finished item of `type` spanning `points` (view
  // units at scale 1) at z-order `zorder`.
  roomsim_item Item(int type, const std::vector<float>& points,
                    uint32_t colour, uint64_t zorder) const {
    roomsim_item item{};
    item.whiteboard_id = board_;
    item.type = type;
    item.points = points.data();
    item.point_count = static_cast<uint32_t>(points.size() / 2);
    item.text = type == 2 ? "Mivo" : "";
    item.size = type == 2 ? 24 : 6;
    item.color = colour;
    item.zorder = zorder;
    item.operate_finished = true;
    return item;
  }
};

}  // namespace slate_testing

#endif  // MIVO_WHITEBOARD_API_MIVO_SLATE_FRESH_VIEW_TEST_SUPPORT_H_
