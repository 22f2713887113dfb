// Reports of the room that cross each other on its two delivery threads,
// through the exports of libMivoSlate.so over roomsim: another
// participant's clear made at once after or before a stroke of theirs, or
// while this client's zoom reload is on its way, and a raise made at once
// after the raised item was moved or drawn. Many rounds each, every settled
// screen against a fresh view of what the room holds; an item whose late
// report comes after its delete and thousands of other reports. And, with
// one delivery thread, this user's stroke begun before the room answered
// their clear.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "whiteboard/api/mivo_slate_fresh_view_test_support.h"

namespace slate_testing {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00A000;
constexpr int kToolPen = 1;
constexpr int kRounds = 60;

class SlateCrossingReportsTest : public SlateFreshViewTest {
 protected:
  // In each of kRounds rounds on a board of which the room holds nothing
  // at first (another participant cleared it, and the clear settled),
  // `round` makes its changes at once, the room delivering on two threads,
  // and returns the scale the view then shows. Once everything settled the
  // screen is the one a fresh view of the room's board shows at that
  // scale. The room holds the same after every round, so a fresh view is
  // made once for each scale. Odd rounds leave the order to the threads'
  // race; in even ones the event `round` names with Cross (which does
  // nothing in odd rounds) is held up on its thread until the other thread
  // delivered the rest, so that it surely comes last.
  void ExpectEachRoundAsAFreshView(const std::function<float(int)>& round) {
    UseTwoDeliveryThreads();
    ShowBoard();
    std::map<float, Surface> fresh;
    for (int r = 0; r < kRounds; ++r) {
      SCOPED_TRACE(r);
      slate_.roomsim_remote_clear(board_);
      Settle();
      forced_ = r % 2 == 0;
      const float scale = round(r);
      if (HasFatalFailure()) return;
      if (forced_) {
        Settle();
        slate_.roomsim_release_stalled();
      }
      Settle();
      auto expected = fresh.find(scale);
      if (expected == fresh.end()) {
        expected = fresh.emplace(scale, FreshView(scale)).first;
      }
      const Surface& want = expected->second;
      const Surface shown = WaitForView(
          [&](const Surface& s) { return s.pixels == want.pixels; });
      ASSERT_TRUE(shown.pixels == want.pixels) << Differences(shown, want);
    }
  }
  // In a round that forces the crossing: the next event of `kind` (as
  // roomsim_stall_next names them) comes after those made after it.
  void Cross(const char* kind) {
    if (forced_) slate_.roomsim_stall_next(kind);
  }
  // Another participant's finished stroke at (x, y), above every item
  // drawn before it, as the room places them.
  uint64_t RemoteStroke(float x, float y, uint32_t colour) {
    static const std::vector<float> kPoints = {0, 0, 60, 40, 120, 10, 180, 50};
    roomsim_item stroke = Item(1, kPoints, colour, ++zorder_);
    stroke.pos[0] = x;
    stroke.pos[1] = y;
    const uint64_t id = slate_.roomsim_remote_draw(&stroke);
    EXPECT_NE(0u, id);
    return id;
  }
  // Another participant's 80 x 60 rectangle at (x, y), 20 units wide.
  roomsim_item RemoteRect(float x, float y, uint32_t colour,
                          uint64_t zorder) {
    static const std::vector<float> kCorners = {0, 0, 80, 60};
    roomsim_item rect = Item(8, kCorners, colour, zorder);
    rect.size = 20;
    rect.pos[0] = x;
    rect.pos[1] = y;
    return rect;
  }

  bool forced_ = false;
  uint64_t zorder_ = 100;
};

// Another participant draws strokes and at once clears the board: the
// clear may reach this client before the last stroke's report, which comes
// on the other thread, and no stroke stays.
TEST_F(SlateCrossingReportsTest, StrokesDrawnAndClearedAtOnceLeaveNothing) {
  ExpectEachRoundAsAFreshView([&](int) {
    for (int i = 0; i < 3; ++i) {
      if (i == 2) Cross("draw");
      RemoteStroke(100.0f + 200 * i, 150, kBlue);
    }
    slate_.roomsim_remote_clear(board_);
    return 1.0f;
  });
}

// Another participant clears the board and at once draws a stroke: the
// stroke's report may overtake the clear on the other thread, and the
// stroke still shows, and only it.
TEST_F(SlateCrossingReportsTest, AStrokeDrawnRightAfterAClearShows) {
  ExpectEachRoundAsAFreshView([&](int) {
    RemoteStroke(100, 100, kRed);
    Settle();
    Cross("clear");
    slate_.roomsim_remote_clear(board_);
    RemoteStroke(300, 220, kBlue);
    return 1.0f;
  });
}

// This user zooms a board of many items, and another participant clears it
// while the zoom's reload is on its way: reports of the reload may come
// after the clear, on the other thread, and none of those items stays.
TEST_F(SlateCrossingReportsTest, AClearDuringTheZoomsReloadLeavesNothing) {
  ExpectEachRoundAsAFreshView([&](int round) {
    for (int i = 0; i < 120; ++i) {
      RemoteStroke(20.0f + (i % 12) * 60, 20.0f + (i / 12) * 40,
                   i % 2 == 0 ? kBlue : kGreen);
    }
    Settle();
    const float scale = round % 2 == 0 ? 2.0f : 1.0f;
    const std::string load = "mivo_whiteboard_load_current_graphics";
    const size_t loads = CountCalls(load);
    slate_.mivo_whiteboard_set_scale_factor(board_, scale);
    EXPECT_TRUE(WaitForCalls(load, loads + 1));
    Cross("draw");
    slate_.roomsim_remote_clear(board_);
    return scale;
  });
}

// Another participant moves the lower of two overlapping rectangles and at
// once raises it over the other: the move's report (with the old z-order)
// may come after the raise, on the other thread, and the rectangle still
// shows on top.
TEST_F(SlateCrossingReportsTest, AnItemMovedThenRaisedAtOnceShowsOnTop) {
  ExpectEachRoundAsAFreshView([&](int) {
    roomsim_item under = RemoteRect(200, 150, kBlue, 5);
    const roomsim_item over = RemoteRect(240, 180, kRed, 6);
    const uint64_t under_id = slate_.roomsim_remote_draw(&under);
    EXPECT_NE(0u, under_id);
    EXPECT_NE(0u, slate_.roomsim_remote_draw(&over));
    Settle();
    under.pos[0] = 210;
    Cross("draw");
    EXPECT_TRUE(slate_.roomsim_remote_update(under_id, &under));
    slate_.roomsim_remote_zorder(board_, under_id, 10);
    return 1.0f;
  });
}

// Another participant draws a rectangle under another one and at once
// raises it over: the raise may come before the drawing's report, on the
// other thread, and the new rectangle still shows on top.
TEST_F(SlateCrossingReportsTest, AnItemDrawnThenRaisedAtOnceShowsOnTop) {
  ExpectEachRoundAsAFreshView([&](int) {
    const roomsim_item over = RemoteRect(240, 180, kRed, 6);
    EXPECT_NE(0u, slate_.roomsim_remote_draw(&over));
    Settle();
    const roomsim_item under = RemoteRect(200, 150, kBlue, 5);
    Cross("draw");
    const uint64_t under_id = slate_.roomsim_remote_draw(&under);
    EXPECT_NE(0u, under_id);
    slate_.roomsim_remote_zorder(board_, under_id, 10);
    return 1.0f;
  });
}

// A report of an item held up on its room thread until the item's delete
// and the reports of more items than the library remembers went by on the
// other thread: the item does not come back, and the board is what a fresh
// view shows. The board is kept out of the view while those items come,
// and they lie below what the view shows, which keeps the test light.
TEST_F(SlateCrossingReportsTest, AnItemDeletedLongBeforeItsLateReportStaysDeleted) {
  UseTwoDeliveryThreads();
  ShowBoard();
  const uint64_t other = CreateBoard();
  ASSERT_NE(0u, other);
  slate_.mivo_whiteboard_set_current_whiteboard(view_, other);
  slate_.roomsim_stall_next("draw");
  const uint64_t ghost = RemoteStroke(300, 200, kRed);
  slate_.roomsim_remote_delete(board_, ghost);
  for (int i = 0; i < 4200; ++i) {
    RemoteStroke(20.0f + (i % 60) * 12, 3000.0f + (i / 60) % 5 * 8, kBlue);
  }
  Settle();
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  Settle();
  slate_.roomsim_release_stalled();
  Settle();
  EXPECT_EQ(0u, CountIn(SettledView(), 300, 190, 190, 70, kRed));
  ExpectAFreshViewShows();
}

// The user clicks Clear and begins a stroke before the room's answer to
// the clear comes (a room some way off: its answers held meanwhile). The
// answer takes what the board held when the clear was asked for, and the
// stroke goes on: the room gets every point of it and its end once, after
// the last, and the screen shows it whole, as a fresh view does.
TEST_F(SlateCrossingReportsTest, AStrokeBegunBeforeTheRoomAnswersAClearGoesOn) {
  ShowBoard();
  UseTool(kToolPen, kRed, 4);
  Stroke({{100, 100}, {150, 130}, {200, 100}});  // what the clear takes
  slate_.roomsim_set_hold(true);
  slate_.mivo_whiteboard_clear(board_);
  Settle();
  ASSERT_EQ(1u, CountCalls("mivo_whiteboard_canvas_clear"));
  auto inject = [&](mw::UINT message, int x, int y) {
    ASSERT_TRUE(mwhost_inject_mouse(message, kViewX + x, kViewY + y, kWait));
  };
  inject(mw::WM_LBUTTONDOWN, 100, 300);
  inject(mw::WM_MOUSEMOVE, 200, 320);
  inject(mw::WM_MOUSEMOVE, 300, 300);
  Settle();
  const size_t points_before_answer =
      CountCalls("mivo_whiteboard_canvas_draw_path");
  slate_.roomsim_set_hold(false);  // the answer comes in the middle
  Settle();
  inject(mw::WM_MOUSEMOVE, 400, 320);
  inject(mw::WM_MOUSEMOVE, 500, 300);
  inject(mw::WM_LBUTTONUP, 600, 320);
  Settle();

  // After the clear: one stroke begun, drawn on after the answer came, and
  // ended once, by the release.
  std::vector<std::string> since_clear;
  bool cleared = false;
  for (const std::string& line : Calls()) {
    if (line.find("\"mivo_whiteboard_canvas_clear\"") != std::string::npos) {
      cleared = true;
    } else if (cleared && line.find("canvas_") != std::string::npos) {
      since_clear.push_back(line.substr(0, line.find(',')));
    }
  }
  ASSERT_FALSE(since_clear.empty());
  EXPECT_EQ("{\"fn\":\"mivo_whiteboard_canvas_begin_draw\"", since_clear.front());
  EXPECT_EQ("{\"fn\":\"mivo_whiteboard_canvas_end_draw\"", since_clear.back());
  // The stroke before the clear ended once too.
  EXPECT_EQ(2u, CountCalls("mivo_whiteboard_canvas_end_draw"));
  EXPECT_GE(CountCalls("mivo_whiteboard_canvas_draw_path"),
            points_before_answer + 2);
  EXPECT_EQ(1u, slate_.roomsim_item_ids(board_, nullptr, 0));
  const Surface view = SettledView();
  EXPECT_LT(0u, CountIn(view, 480, 280, 140, 60, kRed));
  ExpectAFreshViewShows();
}

}  // namespace
}  // namespace slate_testing
