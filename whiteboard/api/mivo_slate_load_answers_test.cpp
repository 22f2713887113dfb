// What the room says, and does not say, after a load of the board, through
// the exports of the testing build of libMivoSlate.so over roomsim, every
// frame of the view read.
//
// A report already on its way when a load is asked (another participant's
// move, the echoes of the user's own drag) comes after the load with a
// room far off, long before the answer: no frame lacks an item the room
// holds, whether the load is a scroll or the view shown again, with the
// room 0.8 s and 1.5 s away (a room whose delay the session has met: the
// user's earlier drag timed its echoes).
//
// The same for a participant who has not changed the board (a viewer, one
// who drew only on another board, one whose drag here was made while the
// room was near): the room's delay is the room's, not this board's echoes'.
//
// A room silent long after a load (it keeps the requests through a
// reconnect) is no word of the room: for as long as it says nothing, every
// frame shows the items it holds, the user's own stroke included, whether
// the load followed a stroke whose echo never came or the view shown
// again.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "whiteboard/api/mivo_slate_own_echoes_test_support.h"
#include "whiteboard/view/mivo_load_answer.h"

namespace slate_testing {
namespace {

const char kLoad[] = "mivo_whiteboard_load_current_graphics";

// Every frame shows the red and the blue item, wherever they stand: at
// least three quarters of the pixels of each on the settled board (the
// selection's frame covers the edges of a selected item, and anti-aliased
// edges differ a little from one place to another).
Check BothShown(const Seen& settled) {
  return [settled](const Seen& seen) -> std::string {
    if (seen.red.count * 4 >= settled.red.count * 3 &&
        seen.blue.count * 4 >= settled.blue.count * 3) {
      return "";
    }
    return std::to_string(seen.red.count) + " red pixels of " +
           std::to_string(settled.red.count) + " at " + seen.red.Describe() +
           ", " + std::to_string(seen.blue.count) + " blue pixels of " +
           std::to_string(settled.blue.count) + " at " +
           seen.blue.Describe();
  };
}

class LoadAnswersFixture : public OwnEchoesFixture {
 protected:
  // Hides the view and shows it again: the board is loaded again.
  void ShowAgain() {
    slate_.mivo_whiteboard_show_view(view_, false);
    slate_.mivo_whiteboard_show_view(view_, true);
  }
};

enum class OnItsWay { kAnothersMove, kOwnDrag, kNothing };
enum class Load { kScroll, kShownAgain };

struct WayCase {
  const char* name;
  OnItsWay on_its_way;
  Load load;
  uint32_t delay_ms;  // the room's, per event
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class SlateReportOnItsWayTest
    : public LoadAnswersFixture,
      public ::testing::WithParamInterface<WayCase> {};

// Another participant's red rectangle (moved or dragged) and blue one
// (untouched). 200 ms before the report on its way comes, the board is
// loaded: no frame from then until the answer is long over lacks either.
TEST_P(SlateReportOnItsWayTest, NoFrameLacksAnItem) {
  const WayCase& c = GetParam();
  ShowBoard();
  roomsim_item red = RectAt(board_, 200, 150, kRed);
  const uint64_t red_id = slate_.roomsim_remote_draw(&red);
  roomsim_item blue = RectAt(board_, 500, 300, kBlue);
  const uint64_t blue_id = slate_.roomsim_remote_draw(&blue);
  ASSERT_NE(0u, red_id);
  ASSERT_NE(0u, blue_id);
  Settle();
  const Seen settled = SeenIn(SettledView());
  ASSERT_FALSE(settled.red.empty());
  ASSERT_FALSE(settled.blue.empty());
  const Check check = BothShown(settled);
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  SetRoomDelay(c.delay_ms);
  last_frame_ = View().frames;

  // Earlier in the session the user dragged the red one 30 down, and the
  // room's echoes of it came.
  phase_ = "the earlier drag";
  std::pair<int, int> pointer{(settled.red.left + settled.red.right) / 2,
                              (settled.red.top + settled.red.bottom) / 2};
  Mouse(mw::WM_LBUTTONDOWN, pointer);
  for (int step = 1; step <= 3; ++step) {
    pointer.second += 10;
    Mouse(mw::WM_MOUSEMOVE, pointer);
    WatchFrames(kPace, check);
  }
  Mouse(mw::WM_LBUTTONUP, pointer);
  WatchFramesUntilAnswered(check);
  WatchFrames(std::chrono::milliseconds(2 * MivoLoadAnswer::kQuietMs), check);
  float expected_x = 200;

  phase_ = "on its way";
  switch (c.on_its_way) {
    case OnItsWay::kAnothersMove: {
      roomsim_item theirs = RectAt(board_, 300, 180, kRed);
      ASSERT_TRUE(slate_.roomsim_remote_update(red_id, &theirs));
      expected_x = 300;
      break;
    }
    case OnItsWay::kOwnDrag:
      // 12 steps of 10 to the right, as fast as the UI thread takes them.
      Mouse(mw::WM_LBUTTONDOWN, pointer);
      for (int step = 1; step <= 12; ++step) {
        pointer.first += 10;
        mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + pointer.first,
                            kViewY + pointer.second, 0);
      }
      Mouse(mw::WM_LBUTTONUP, pointer);
      expected_x = 320;
      break;
    case OnItsWay::kNothing:
      break;
  }
  WatchFrames(std::chrono::milliseconds(c.delay_ms - 200), check);

  phase_ = "the load";
  if (c.load == Load::kScroll) {
    slate_.mivo_whiteboard_scroll(board_, 0, 0.1f);
  } else {
    ShowAgain();
  }
  WatchFramesUntilAnswered(check);
  // The answer's end comes a quiet after its last report.
  WatchFrames(std::chrono::milliseconds(1000), check);
  ExpectNoWrongFrame(5);

  // The room holds both, the red one where the last change put it.
  EXPECT_EQ((std::vector<uint64_t>{red_id, blue_id}), RoomIds());
  float at[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, red_id, at, nullptr, 0));
  EXPECT_FLOAT_EQ(expected_x, at[0]);
  EXPECT_FLOAT_EQ(180, at[1]);
  if (c.load == Load::kScroll) {
    phase_ = "the scroll back";
    slate_.mivo_whiteboard_scroll(board_, 0, 0);
    WatchFramesUntilAnswered(check);
    WatchFrames(std::chrono::milliseconds(1000), check);
    ExpectNoWrongFrame(5);
  }
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    ReportsOnTheirWay, SlateReportOnItsWayTest,
    ::testing::Values(
        WayCase{"AnothersMoveScroll1500ms", OnItsWay::kAnothersMove,
                Load::kScroll, 1500},
        WayCase{"AnothersMoveShownAgain1500ms", OnItsWay::kAnothersMove,
                Load::kShownAgain, 1500},
        WayCase{"OwnDragScroll1500ms", OnItsWay::kOwnDrag, Load::kScroll,
                1500},
        WayCase{"OwnDragShownAgain1500ms", OnItsWay::kOwnDrag,
                Load::kShownAgain, 1500},
        WayCase{"NothingScroll1500ms", OnItsWay::kNothing, Load::kScroll,
                1500},
        WayCase{"NothingShownAgain1500ms", OnItsWay::kNothing,
                Load::kShownAgain, 1500},
        WayCase{"AnothersMoveScroll800ms", OnItsWay::kAnothersMove,
                Load::kScroll, 800},
        WayCase{"AnothersMoveShownAgain800ms", OnItsWay::kAnothersMove,
                Load::kShownAgain, 800},
        WayCase{"OwnDragScroll800ms", OnItsWay::kOwnDrag, Load::kScroll,
                800},
        WayCase{"OwnDragShownAgain800ms", OnItsWay::kOwnDrag,
                Load::kShownAgain, 800},
        WayCase{"NothingScroll800ms", OnItsWay::kNothing, Load::kScroll,
                800},
        WayCase{"NothingShownAgain800ms", OnItsWay::kNothing,
                Load::kShownAgain, 800}),
    [](const ::testing::TestParamInfo<WayCase>& info) {
      return std::string(info.param.name);
    });

// What the user did earlier in the session, before another participant's
// report is on its way and the board is loaded.
enum class Earlier {
  kNothing,             // joined, never drew
  kOwnDragHere,         // dragged on this board, the room as slow as now
  kOwnDragHereWhenNear, // dragged on this board, the room 60 ms away then
  kStrokeOnAnotherBoard // drew on another board of the room, as slow as now
};

struct ViewerCase {
  const char* name;
  Earlier earlier;
  OnItsWay on_its_way;
  Load load;
  uint32_t delay_ms;  // the room's, per event, from the report on its way
};

void PrintTo(const ViewerCase& c, std::ostream* os) { *os << c.name; }

class SlateReportOnItsWayViewerTest
    : public LoadAnswersFixture,
      public ::testing::WithParamInterface<ViewerCase> {
 protected:
  // 3 steps of 10 down from the middle of `box`, as the user's pace; the
  // room's echoes waited for.
  void DragDown(const Box& box, const Check& check) {
    std::pair<int, int> pointer{(box.left + box.right) / 2,
                                (box.top + box.bottom) / 2};
    Mouse(mw::WM_LBUTTONDOWN, pointer);
    for (int step = 1; step <= 3; ++step) {
      pointer.second += 10;
      Mouse(mw::WM_MOUSEMOVE, pointer);
      WatchFrames(kPace, check);
    }
    Mouse(mw::WM_LBUTTONUP, pointer);
    WatchFramesUntilAnswered(check);
  }
};

// Another participant's red rectangle (moved) and blue one (untouched):
// 200 ms before the report of the move comes, the board is loaded. No
// frame from then until the answer is long over lacks either, whatever the
// user did on this board or another before, or never did.
TEST_P(SlateReportOnItsWayViewerTest, NoFrameLacksTheUntouchedItem) {
  const ViewerCase& c = GetParam();
  ShowBoard();
  roomsim_item red = RectAt(board_, 200, 150, kRed);
  const uint64_t red_id = slate_.roomsim_remote_draw(&red);
  roomsim_item blue = RectAt(board_, 500, 300, kBlue);
  const uint64_t blue_id = slate_.roomsim_remote_draw(&blue);
  ASSERT_NE(0u, red_id);
  ASSERT_NE(0u, blue_id);
  Settle();
  const Seen settled = SeenIn(SettledView());
  ASSERT_FALSE(settled.red.empty());
  ASSERT_FALSE(settled.blue.empty());
  const Check check = BothShown(settled);
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  last_frame_ = View().frames;
  float red_y = 150;

  phase_ = "earlier";
  switch (c.earlier) {
    case Earlier::kNothing:
      SetRoomDelay(c.delay_ms);
      break;
    case Earlier::kOwnDragHere:
      SetRoomDelay(c.delay_ms);
      DragDown(settled.red, check);
      red_y += 30;
      break;
    case Earlier::kOwnDragHereWhenNear:
      SetRoomDelay(60);
      DragDown(settled.red, check);
      red_y += 30;
      SetRoomDelay(c.delay_ms);
      break;
    case Earlier::kStrokeOnAnotherBoard: {
      const uint64_t other = CreateBoard(1);
      ASSERT_NE(0u, other);
      Settle();
      SetRoomDelay(c.delay_ms);
      slate_.mivo_whiteboard_set_current_whiteboard(view_, other);
      WatchFramesUntilAnswered([](const Seen&) { return std::string(); });
      UseTool(kToolPen, kRed, 6);
      Mouse(mw::WM_LBUTTONDOWN, {100, 400});
      for (int x = 120; x <= 200; x += 20) {
        Mouse(mw::WM_MOUSEMOVE, {x, 400});
      }
      Mouse(mw::WM_LBUTTONUP, {200, 400});
      WatchFramesUntilAnswered([](const Seen&) { return std::string(); });
      slate_.mivo_whiteboard_set_tool_type(kToolSelector);
      slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
      WatchFramesUntilAnswered([](const Seen&) { return std::string(); });
      Settle();
      ASSERT_EQ(SeenIn(SettledView()).blue.count, settled.blue.count);
      last_frame_ = View().frames;
      break;
    }
  }
  WatchFrames(std::chrono::milliseconds(2 * MivoLoadAnswer::kQuietMs), check);
  // A viewer's board composes no frame meanwhile.
  ExpectNoWrongFrame(0);

  phase_ = "on its way";
  float expected_x = 200;
  if (c.on_its_way == OnItsWay::kAnothersMove) {
    roomsim_item theirs = RectAt(board_, 300, red_y, kRed);
    ASSERT_TRUE(slate_.roomsim_remote_update(red_id, &theirs));
    expected_x = 300;
  }
  WatchFrames(std::chrono::milliseconds(c.delay_ms - 200), check);

  phase_ = "the load";
  if (c.load == Load::kScroll) {
    slate_.mivo_whiteboard_scroll(board_, 0, 0.1f);
  } else {
    ShowAgain();
  }
  WatchFramesUntilAnswered(check);
  // The answer's end comes a quiet after its last report.
  WatchFrames(std::chrono::milliseconds(1000), check);
  // The load's frame at least.
  ExpectNoWrongFrame(1);

  EXPECT_EQ((std::vector<uint64_t>{red_id, blue_id}), RoomIds());
  float at[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, red_id, at, nullptr, 0));
  EXPECT_FLOAT_EQ(expected_x, at[0]);
  EXPECT_FLOAT_EQ(red_y, at[1]);
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    ViewersAndUsers, SlateReportOnItsWayViewerTest,
    ::testing::Values(
        ViewerCase{"NothingOnItsWayScroll", Earlier::kNothing,
                   OnItsWay::kNothing, Load::kScroll, 1500},
        ViewerCase{"OwnDragHereAsSlowAsNowScroll", Earlier::kOwnDragHere,
                   OnItsWay::kAnothersMove, Load::kScroll, 1500},
        ViewerCase{"OwnDragHereWhenTheRoomWas60msScroll",
                   Earlier::kOwnDragHereWhenNear, OnItsWay::kAnothersMove,
                   Load::kScroll, 1500},
        ViewerCase{"StrokeOnAnotherBoardScroll",
                   Earlier::kStrokeOnAnotherBoard, OnItsWay::kAnothersMove,
                   Load::kScroll, 1500},
        ViewerCase{"JoinedNeverDrewScroll", Earlier::kNothing,
                   OnItsWay::kAnothersMove, Load::kScroll, 1500},
        ViewerCase{"JoinedNeverDrewShownAgain", Earlier::kNothing,
                   OnItsWay::kAnothersMove, Load::kShownAgain, 1500},
        ViewerCase{"JoinedNeverDrewScroll800ms", Earlier::kNothing,
                   OnItsWay::kAnothersMove, Load::kScroll, 800}),
    [](const ::testing::TestParamInfo<ViewerCase>& info) {
      return std::string(info.param.name);
    });

enum class Loaded { kAfterAStroke, kShownAgain };

struct SilenceCase {
  const char* name;
  Loaded loaded;
  // The room keeps everything it would say (a reconnect) from before the
  // load until this long after it; 0: it answers at once.
  int silent_ms;
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class SlateSilentRoomTest
    : public LoadAnswersFixture,
      public ::testing::WithParamInterface<SilenceCase> {};

// Another participant's blue rectangle and the user's red stroke: no frame
// lacks either while the room says nothing, nor once it answers.
TEST_P(SlateSilentRoomTest, NoFrameLacksAnItemTheRoomHolds) {
  const SilenceCase& c = GetParam();
  ShowBoard();
  roomsim_item blue = RectAt(board_, 500, 300, kBlue);
  ASSERT_NE(0u, slate_.roomsim_remote_draw(&blue));
  Settle();
  UseTool(kToolPen, kRed, 6);
  Settle();
  last_frame_ = View().frames;
  auto unchecked = [](const Seen&) { return std::string(); };
  const bool silent = c.silent_ms > 0;
  // The stroke goes to the room whether or not it says anything.
  auto stroke = [&] {
    phase_ = "the stroke";
    Mouse(mw::WM_LBUTTONDOWN, {100, 200});
    for (int x = 120; x <= 300; x += 20) {
      Mouse(mw::WM_MOUSEMOVE, {x, 200 + (x / 20) % 2 * 10});
      WatchFrames(kPace, unchecked);
    }
    Mouse(mw::WM_LBUTTONUP, {300, 200});
  };
  if (c.loaded == Loaded::kShownAgain) {
    stroke();
    WatchFramesUntilAnswered(unchecked);
  }
  Settle();
  Seen settled = SeenIn(SettledView());
  if (silent) slate_.roomsim_set_hold(true);
  const size_t loads = CountCalls(kLoad);
  if (c.loaded == Loaded::kAfterAStroke) {
    stroke();
    settled = SeenIn(View());
  }
  ASSERT_FALSE(settled.red.empty());
  ASSERT_FALSE(settled.blue.empty());
  const Check check = BothShown(settled);

  phase_ = "the load";
  if (c.loaded == Loaded::kShownAgain) ShowAgain();
  // After a stroke the load comes with the bound for lost changes, if the
  // room's echo does not come.
  if (c.loaded == Loaded::kShownAgain || silent) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CountCalls(kLoad) == loads &&
           std::chrono::steady_clock::now() < deadline) {
      WatchFrames(std::chrono::milliseconds(50), check);
    }
    ASSERT_LT(loads, CountCalls(kLoad));
  }
  phase_ = "the silence";
  WatchFrames(std::chrono::milliseconds(c.silent_ms), check);
  phase_ = "the answer";
  // The stroke's own echoes, late past the bound for lost changes, are
  // not this case's: once the room speaks, the stroke is judged settled.
  const Check answer_check =
      c.loaded == Loaded::kAfterAStroke && silent
          ? BothShown(Seen{Box(), settled.blue})
          : check;
  slate_.roomsim_set_hold(false);
  WatchFramesUntilAnswered(answer_check);
  WatchFrames(std::chrono::milliseconds(1000), answer_check);
  ExpectNoWrongFrame(5);

  // The room holds both.
  EXPECT_EQ(2u, RoomIds().size());
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    SilentRooms, SlateSilentRoomTest,
    ::testing::Values(
        SilenceCase{"StrokeRoomSilent14s", Loaded::kAfterAStroke, 14000},
        SilenceCase{"ShownAgainRoomSilent14s", Loaded::kShownAgain, 14000},
        SilenceCase{"StrokeRoomAnswersAtOnce", Loaded::kAfterAStroke, 0},
        SilenceCase{"ShownAgainRoomAnswersAtOnce", Loaded::kShownAgain, 0}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace slate_testing
