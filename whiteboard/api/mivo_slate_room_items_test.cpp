// What the room reports of items, through the exports of libMivoSlate.so
// over roomsim, against a fresh view of what the room holds (a copy of the
// board shown in the same view): redone items, items undone and redone or
// moved away and back at once on two delivery threads, shapes whose both
// corners change, an item given the id of this user's laser, z-order
// changes, a busy board zoomed, panned and drawn on by two participants at
// once, and a board zoomed and panned in a view that showed another one so
// before.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "whiteboard/api/mivo_slate_fresh_view_test_support.h"

namespace slate_testing {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00A000;
constexpr int kToolNone = 0, kToolPen = 1, kToolLine = 4, kToolEllipse = 8,
              kToolRectangle = 16;

class SlateRoomItemsTest : public SlateFreshViewTest {
 protected:
  // Undo then redo, here and by another participant: the room brings each
  // item back under its old id, and the board shows it again as before.
  // `two_threads`: the room delivers on two threads, each undo delivered
  // before its redo is made; the redo may still come on the other thread
  // than the undo (undos and redos made at once have a test of their own).
  // Else both reach the room before it reports either.
  void ExpectRedoneItemsShow(bool two_threads) {
    if (two_threads) UseTwoDeliveryThreads();
    ShowBoard();
    UseTool(kToolPen, kRed, 4);
    Stroke({{100, 100}, {150, 130}, {200, 100}});
    const roomsim_item rect = Rect(board_, 300, 200, kBlue);
    ASSERT_NE(0u, slate_.roomsim_remote_draw(&rect));
    const Surface drawn = SettledView();
    ASSERT_LT(0u, drawn.Count(kRed));
    ASSERT_LT(0u, drawn.Count(kBlue));
    auto as_drawn = [&](const Surface& s) { return s.pixels == drawn.pixels; };
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      if (!two_threads) slate_.roomsim_set_hold(true);
      slate_.mivo_whiteboard_undo(board_);
      if (two_threads) Settle();
      slate_.mivo_whiteboard_redo(board_);
      Settle();
      slate_.roomsim_set_hold(false);
      ASSERT_NE(0u, slate_.roomsim_remote_undo(board_));
      if (two_threads) Settle();
      ASSERT_NE(0u, slate_.roomsim_remote_redo(board_));
      Settle();
      EXPECT_EQ(2u, slate_.roomsim_item_ids(board_, nullptr, 0));
      const Surface view = WaitForView(as_drawn);
      EXPECT_TRUE(as_drawn(view)) << Differences(drawn, view);
    }
    ExpectAFreshViewShows();
  }

  // How far right a stroke goes when moved away from its cell's home.
  static constexpr float kAway = 14;
  // The room delivers on two threads. In each of many rounds another
  // participant draws a stroke at the home of a cell of its own and at
  // once does `then` to it (changes that leave it where it was drawn): once
  // everything settled the stroke shows at home and nothing shows where it
  // went meanwhile. At the end the board shows what a fresh view shows.
  void ExpectStrokesSettleInTheirCells(
      const std::function<void(roomsim_item& stroke, uint64_t id)>& then) {
    UseTwoDeliveryThreads();
    ShowBoard();
    const std::vector<float> points = {0, 0, 8, 12, 14, 4, 20, 15};
    for (int round = 0; round < 150; ++round) {
      SCOPED_TRACE(round);
      const int x = 12 + (round % 18) * 44, y = 12 + (round / 18) * 34;
      roomsim_item stroke = Item(1, points, kBlue, 1);
      stroke.pos[0] = static_cast<float>(x);
      stroke.pos[1] = static_cast<float>(y);
      const uint64_t id = slate_.roomsim_remote_draw(&stroke);
      ASSERT_NE(0u, id);
      then(stroke, id);
      if (HasFatalFailure()) return;
      Settle();
      auto home = [&](const Surface& s) {
        return CountIn(s, x - 5, y - 5, 30, 25, kBlue);
      };
      auto away = [&](const Surface& s) {
        return CountIn(s, x + 26, y - 5, 14, 25, kBlue);
      };
      const Surface view = WaitForView(
          [&](const Surface& s) { return home(s) > 0 && away(s) == 0; });
      ASSERT_TRUE(home(view) > 0 && away(view) == 0)
          << "ink at home: " << home(view) << ", away: " << away(view);
    }
    ExpectAFreshViewShows();
  }
};

TEST_F(SlateRoomItemsTest, RedoneItemsShowAgain) {
  ExpectRedoneItemsShow(false);
}

TEST_F(SlateRoomItemsTest, RedoneItemsShowAgainWithTwoDeliveryThreads) {
  ExpectRedoneItemsShow(true);
}

// Another participant draws a stroke and at once undoes and redoes it, the
// room delivering on two threads: the undo's delete may reach this client
// after the redo's report, on the other thread, and the stroke still shows.
TEST_F(SlateRoomItemsTest, AStrokeUndoneAndRedoneAtOnceShowsWithTwoDeliveryThreads) {
  ExpectStrokesSettleInTheirCells([&](roomsim_item&, uint64_t id) {
    ASSERT_EQ(id, slate_.roomsim_remote_undo(board_));
    ASSERT_EQ(id, slate_.roomsim_remote_redo(board_));
  });
}

// Another participant moves its stroke away and at once back, the room
// delivering on two threads: the move away may reach this client after the
// move back, on the other thread, and the stroke still settles back home.
TEST_F(SlateRoomItemsTest, AStrokeMovedAwayAndBackAtOnceSettlesWithTwoDeliveryThreads) {
  ExpectStrokesSettleInTheirCells([&](roomsim_item& stroke, uint64_t id) {
    const float home = stroke.pos[0];
    stroke.pos[0] = home + kAway;
    ASSERT_TRUE(slate_.roomsim_remote_update(id, &stroke));
    stroke.pos[0] = home;
    ASSERT_TRUE(slate_.roomsim_remote_update(id, &stroke));
  });
}

// Another participant's line, rectangle and ellipse change both corners in
// one update (drawn on from another start, or moved by their author): each
// shows as the room has it, as in a fresh view, at scale 1 and zoomed.
TEST_F(SlateRoomItemsTest, AnUpdateOfAShapeSetsBothCorners) {
  ShowBoard();
  const std::vector<float> first = {0, 0, 40, 30};
  const std::vector<float> later = {30, 20, 110, 90};
  int column = 0;
  for (int type : {4, 8, 16}) {
    SCOPED_TRACE(type);
    roomsim_item item = Item(type, first, kBlue, 1);
    item.pos[0] = static_cast<float>(60 + 200 * column++);
    item.pos[1] = 120;
    item.operate_finished = false;
    const uint64_t id = slate_.roomsim_remote_draw(&item);
    ASSERT_NE(0u, id);
    Settle();
    item.points = later.data();
    item.operate_finished = true;
    ASSERT_TRUE(slate_.roomsim_remote_update(id, &item));
  }
  Settle();
  ExpectAFreshViewShows();
  slate_.mivo_whiteboard_set_scale_factor(board_, 1.5f);
  Settle();
  ExpectAFreshViewShows(1.5f);
}

// A room that gives an item's id to a new item of another kind (a text
// where a stroke was, a rectangle where a line was...): the board shows the
// new item as the room holds it, as a fresh view does, not the old item's
// kind with the new item's points.
TEST_F(SlateRoomItemsTest, AnIdReusedForAnotherKindOfItemShowsTheNewItem) {
  ShowBoard();
  const std::vector<float> points = {0, 0, 40, 30, 70, 5};
  const int kinds[] = {1, 2, 4, 8, 16};
  int cell = 0;
  for (int before : kinds) {
    for (int after : kinds) {
      if (before == after) continue;
      roomsim_item first = Item(before, points, kBlue, 1);
      first.pos[0] = static_cast<float>(20 + (cell % 5) * 150);
      first.pos[1] = static_cast<float>(20 + (cell / 5) * 100);
      ++cell;
      const uint64_t id = slate_.roomsim_remote_draw(&first);
      ASSERT_NE(0u, id);
      Settle();
      roomsim_item second = Item(after, points, kRed, 2);
      second.pos[0] = first.pos[0] + 30;
      second.pos[1] = first.pos[1] + 20;
      slate_.roomsim_give_next_item_id(id);
      ASSERT_EQ(id, slate_.roomsim_remote_draw(&second));
    }
  }
  Settle();
  ExpectAFreshViewShows();
}

// The room gives the id of this user's laser pointer to another
// participant's new item: the board shows the item as the room holds it,
// as a fresh view does, not the laser drawn with the item's points.
TEST_F(SlateRoomItemsTest, AnItemGivenTheLasersIdShowsAsItself) {
  constexpr int kToolLaser = 128;
  ShowBoard();
  slate_.mivo_whiteboard_set_tool_type(kToolLaser);
  ASSERT_TRUE(mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + 100,
                                  kViewY + 100, kWait));
  Settle();
  uint64_t laser = 0;
  ASSERT_EQ(1u, slate_.roomsim_item_ids(board_, &laser, 1));
  slate_.mivo_whiteboard_set_tool_type(kToolPen);
  const roomsim_item rect = Rect(board_, 300, 200, kBlue);
  slate_.roomsim_give_next_item_id(laser);
  ASSERT_EQ(laser, slate_.roomsim_remote_draw(&rect));
  Settle();
  ExpectAFreshViewShows();
}

// Another participant raises an item over another: the screen shows the
// new stacking order at once, as a fresh view of the room's items does.
TEST_F(SlateRoomItemsTest, AnotherParticipantsZOrderChangeRestacksTheItem) {
  ShowBoard();
  const std::vector<float> corners = {0, 0, 80, 60};
  roomsim_item under = Item(8, corners, kBlue, 5);
  under.size = 20;
  under.pos[0] = 200;
  under.pos[1] = 150;
  roomsim_item over = Item(8, corners, kRed, 6);
  over.size = 20;
  over.pos[0] = 240;
  over.pos[1] = 180;
  const uint64_t under_id = slate_.roomsim_remote_draw(&under);
  ASSERT_NE(0u, slate_.roomsim_remote_draw(&over));
  Settle();
  // Where the blue right edge crosses the red top edge.
  const int x = 278, y = 178, w = 4, h = 4;
  ASSERT_EQ(16u, CountIn(View(), x, y, w, h, kRed));
  slate_.roomsim_remote_zorder(board_, under_id, 10);
  const Surface raised = WaitForView(
      [&](const Surface& s) { return CountIn(s, x, y, w, h, kBlue) == 16; });
  EXPECT_EQ(16u, CountIn(raised, x, y, w, h, kBlue));
  ExpectAFreshViewShows();
}

// Lets another participant's thread pass between its actions, or holds it
// there while this client zooms.
class Gate {
 public:
  // The other participant's side: waits while the gate is closed.
  void Pass() {
    std::unique_lock<std::mutex> hold(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return !closed_; });
    --waiting_;
  }
  void Finish() {
    std::lock_guard<std::mutex> hold(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // Returns once the other participant waits at the gate or has finished.
  void Close() {
    std::unique_lock<std::mutex> hold(mutex_);
    closed_ = true;
    changed_.wait(hold, [&] { return waiting_ > 0 || finished_; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool finished_ = false;
  int waiting_ = 0;
};

// The user loads a board, zooms, pans, draws, undoes and redoes while
// another participant draws, deletes, undoes and redoes, the room
// delivering on two threads: at the end the board shows what a fresh view
// of the room's items shows, pixel for pixel. The other participant waits
// while the view zooms (a report the room made in the old units that
// reaches the client after the zoom's reload is the room's race, which no
// client can tell), and each undo is delivered before its redo is made.
TEST_F(SlateRoomItemsTest, ABusyBoardEndsAsAFreshViewOfTheRoomsItems) {
  UseTwoDeliveryThreads();
  view_ = CreateView();
  board_ = CreateBoard();
  ASSERT_NE(0u, view_);
  ASSERT_NE(0u, board_);
  // Items there before the board is shown, overlapping in a grid.
  const int kTypes[] = {8, 16, 4, 1, 2};
  auto remote_item = [&](int i, uint64_t zorder) {
    const float x = 20.0f + static_cast<float>(i % 9) * 85;
    const float y = 20.0f + static_cast<float>((i / 9) % 5) * 80;
    const int type = kTypes[i % 5];
    std::vector<float> points =
        type == 1   ? std::vector<float>{x, y, x + 50, y + 40, x + 100, y}
        : type == 2 ? std::vector<float>{x, y}
                    : std::vector<float>{x, y, x + 110, y + 95};
    const uint32_t colour = i % 2 == 0 ? kBlue : kGreen;
    roomsim_item item = Item(type, points, colour, zorder);
    return std::make_pair(item, points);
  };
  std::vector<uint64_t> loaded;
  for (int i = 0; i < 30; ++i) {
    auto made = remote_item(i, 100 + static_cast<uint64_t>(i));
    made.first.points = made.second.data();
    loaded.push_back(slate_.roomsim_remote_draw(&made.first));
    ASSERT_NE(0u, loaded.back());
  }
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  Settle();

  Gate gate;
  std::thread remote([&] {
    for (int i = 30; i < 75; ++i) {
      gate.Pass();
      auto made = remote_item(i, 100 + static_cast<uint64_t>(i));
      made.first.points = made.second.data();
      slate_.roomsim_remote_draw(&made.first);
      if (i % 4 == 0) slate_.roomsim_remote_delete(board_, loaded[i / 4]);
      if (i % 6 == 5 && slate_.roomsim_remote_undo(board_) != 0 &&
          i % 12 != 11) {
        slate_.roomsim_wait_idle();
        slate_.roomsim_remote_redo(board_);
      }
    }
    gate.Finish();
  });
  auto zoom = [&](float scale) {
    gate.Close();
    slate_.roomsim_wait_idle();
    slate_.mivo_whiteboard_set_scale_factor(board_, scale);
    Settle();
    gate.Open();
  };

  UseTool(kToolPen, kRed, 4);
  Stroke({{60, 300}, {120, 340}, {200, 310}}, true);
  zoom(2);
  slate_.mivo_whiteboard_set_tool_type(kToolNone);
  Stroke({{400, 200}, {430, 220}, {460, 240}});  // pans
  UseTool(kToolRectangle, kRed, 3);
  Stroke({{300, 150}, {340, 190}, {380, 230}}, true);
  UseTool(kToolEllipse, kGreen, 3);
  Stroke({{420, 260}, {470, 290}, {520, 330}}, true);
  UseTool(kToolLine, kRed, 5);
  Stroke({{100, 380}, {200, 400}, {300, 420}}, true);
  slate_.mivo_whiteboard_undo(board_);  // the line
  Settle();
  slate_.mivo_whiteboard_redo(board_);
  Settle();
  slate_.mivo_whiteboard_undo(board_);  // the line again, for good
  Settle();
  zoom(1);
  UseTool(kToolPen, kBlue, 6);
  Stroke({{500, 80}, {560, 140}, {640, 100}, {700, 160}}, true);
  slate_.mivo_whiteboard_undo(board_);
  Settle();
  slate_.mivo_whiteboard_redo(board_);
  Settle();
  zoom(2);
  // Panned there and back, released where the last move went.
  slate_.mivo_whiteboard_set_tool_type(kToolNone);
  Stroke({{500, 300}, {440, 250}, {440, 250}});
  remote.join();
  // The other participant's last word: an undo and its redo.
  ASSERT_NE(0u, slate_.roomsim_remote_undo(board_));
  slate_.roomsim_wait_idle();
  ASSERT_NE(0u, slate_.roomsim_remote_redo(board_));
  Settle();
  Stroke({{440, 250}, {500, 300}, {500, 300}});

  ExpectAFreshViewShows(2);
  // The room holds what it should: the loaded items but those deleted, the
  // other participant's items but those undone for good, and this user's
  // items but the line.
  EXPECT_EQ(30u - 11u + 45u - 4u + 4u,
            slate_.roomsim_item_ids(board_, nullptr, 0));
}

// A view that showed another board zoomed and panned shows the next one
// as if it were its first: a copy of the board, zoomed to 2 in the same
// view, shows the rectangle where the zoom puts it, and a pan drag moves
// it by the drag, as it moved on the board it was copied from. The drags
// are the same: the second starts where the first ended and goes where
// it went.
TEST_F(SlateRoomItemsTest, ABoardShownAfterAnotherWasPannedZoomsAndPans) {
  ShowBoard();
  const roomsim_item rect = Rect(board_, 300, 200, kBlue);  // 40 x 30
  ASSERT_NE(0u, slate_.roomsim_remote_draw(&rect));
  Settle();
  // Blue only inside (x, y, w, h) of the view, and there.
  auto only_in = [](int x, int y, int w, int h) {
    return [=](const Surface& s) {
      const size_t in = CountIn(s, x, y, w, h, kBlue);
      return in > 0 && in == s.Count(kBlue);
    };
  };
  // Zoomed to 2 about the middle, the rectangle shows at (200, 175),
  // 80 x 60; the drag pans it by (30, 20).
  const auto zoomed = only_in(195, 170, 90, 70);
  const auto panned = only_in(225, 190, 90, 70);
  const std::vector<std::pair<int, int>> kDrag = {
      {400, 200}, {430, 220}, {460, 240}};
  auto zoom_and_pan = [&](uint64_t board) {
    slate_.mivo_whiteboard_set_scale_factor(board, 2);
    EXPECT_TRUE(zoomed(WaitForView(zoomed)));
    slate_.mivo_whiteboard_set_tool_type(kToolNone);
    Stroke(kDrag);
    EXPECT_TRUE(panned(WaitForView(panned)));
  };
  zoom_and_pan(board_);
  slate_.mivo_whiteboard_set_scale_factor(board_, 1);
  Settle();

  const uint64_t copy = slate_.roomsim_copy_board(board_);
  ASSERT_NE(0u, copy);
  Settle();
  slate_.mivo_whiteboard_set_current_whiteboard(view_, copy);
  Settle();
  zoom_and_pan(copy);
}

}  // namespace
}  // namespace slate_testing
