// Test support for one board shown in two views: the main view over the
// test's application window and a side view over a second window below it,
// each compared with a fresh view of what the room holds.
#ifndef MIVO_WHITEBOARD_API_MIVO_SLATE_SIDE_VIEW_TEST_SUPPORT_H_
#define MIVO_WHITEBOARD_API_MIVO_SLATE_SIDE_VIEW_TEST_SUPPORT_H_

#include <cstdint>
#include <utility>

#include "whiteboard/api/mivo_slate_fresh_view_test_support.h"

namespace slate_testing {

class SlateSideViewTest : public SlateFreshViewTest {
 protected:
  // The second window, below the main one. A 16:9 board letterboxes into it
  // at full width (425 x 239).
  static constexpr int kSideX = 100, kSideY = 560, kSideWidth = 425,
                       kSideHeight = 300;

  // The side view goes before the library's end, its window after it.
  void TearDown() override {
    if (side_app_ != nullptr) {
      slate_.mivo_whiteboard_destroy_view(side_view_);
      Settle();
    }
    SlateFreshViewTest::TearDown();
    if (side_app_ != nullptr) mw::DestroyWindow(side_app_);
  }

  // The side window with a view of its own showing the board.
  void ShowTheBoardInSideView() {
    side_app_ = mwhost_create_app_window(kSideX, kSideY, kSideWidth,
                                         kSideHeight, kAppColour);
    ASSERT_NE(nullptr, side_app_);
    std::swap(app_, side_app_);
    side_view_ = CreateView();
    std::swap(app_, side_app_);
    ASSERT_NE(0u, side_view_);
    slate_.mivo_whiteboard_set_current_whiteboard(side_view_, board_);
    Settle();
  }

  // What `view` shows once settled, and what a fresh view of the board,
  // zoomed to `scale`, shows over `parent` in place of `view`.
  Surface SettledViewOf(uint64_t view) {
    std::swap(view_, view);
    const Surface settled = SettledView();
    std::swap(view_, view);
    return settled;
  }
  Surface FreshViewOver(mw::HWND parent, uint64_t view, float scale = 1) {
    std::swap(app_, parent);
    std::swap(view_, view);
    const Surface fresh = FreshView(scale);
    std::swap(app_, parent);
    std::swap(view_, view);
    return fresh;
  }

  mw::HWND side_app_ = nullptr;
  uint64_t side_view_ = 0;
};

}  // namespace slate_testing

#endif  // MIVO_WHITEBOARD_API_MIVO_SLATE_SIDE_VIEW_TEST_SUPPORT_H_
