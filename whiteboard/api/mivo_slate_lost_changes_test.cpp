// Changes of the user's that the room never carries out, and loads of the
// board asked while the echoes of the user's changes are on their way,
// through the exports of the testing build of libMivoSlate.so over
// roomsim, every frame of the view read.
//
// An erase, a move or an edit the room takes and loses on its way hides or
// misplaces the item only until the room says what it holds: after another
// participant's move of it, a scroll and the room's scroll back,
// the answer of those loads shows the item where the room holds it, and
// so does every frame after the time bound for lost changes; the room's
// reports are merged again once nothing awaits its echo. A move echoed late
// but within that bound is still the user's own: no frame shows it back.
//
// A load asked right after a drag (a zoom and back, or the view shown
// again), with another participant's earlier move of the item still on
// its way, shows no frame with the item anywhere but where the user let
// it go, with one room thread and with two.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "whiteboard/api/mivo_slate_own_echoes_test_support.h"

namespace slate_testing {
namespace {

// How long the library waits for the room's quiet after a load's answer
// began before it takes the answer as over.
constexpr int kAnswerQuietMs = 250;
// After how long a change of the user's with no echo is taken as lost when
// the room's echoes come quicker than in a few seconds.
constexpr int kLostBoundMs = 3000;

// The item where `expected` says, in blue, and nothing red.
Check BlueAt(const Box& expected) {
  return [expected](const Seen& seen) -> std::string {
    if (seen.blue.Off(expected) <= kMostOff && seen.red.empty()) return "";
    return "blue at " + seen.blue.Describe() + ", red at " +
           seen.red.Describe() + ", the room holds it at " +
           expected.Describe();
  };
}

class LostChangesFixture : public OwnEchoesFixture {
 protected:
  // Whether a change made here still awaits the room's echo, in any view.
  bool OwnChangesOnTheirWay() {
    auto on_their_way = reinterpret_cast<bool (*)()>(
        dlsym(slate_.handle, "mivoslate_testing_own_changes_on_their_way"));
    EXPECT_NE(nullptr, on_their_way);
    return on_their_way != nullptr && on_their_way();
  }
  // Whether `check` came to hold for the view within 30 s.
  bool WaitUntilShown(const Check& check) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!check(SeenIn(View())).empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

enum class Lost { kEraseRefused, kMoveNeverEchoed, kEditNeverEchoed };

struct LostCase {
  const char* name;
  Lost what;
  uint32_t delay_ms;  // the room's, per event
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class SlateLostChangesTest
    : public LostChangesFixture,
      public ::testing::WithParamInterface<LostCase> {};

TEST_P(SlateLostChangesTest, TheItemShowsWhereTheRoomHoldsIt) {
  const LostCase& c = GetParam();
  ShowBoard();
  UseTool(kToolPen, kRed, 6);
  Settle();
  last_frame_ = View().frames;
  auto unchecked = [](const Seen&) { return std::string(); };

  // Another participant's red rectangle, or red text.
  uint64_t id = 0;
  if (c.what == Lost::kEditNeverEchoed) {
    static const std::vector<float> kOrigin = {100, 100};
    roomsim_item text = Item(2, kOrigin, kRed, 1);
    text.text = "abcde";
    id = slate_.roomsim_remote_draw(&text);
  } else {
    roomsim_item rect = RectAt(board_, 200, 150, kRed);
    id = slate_.roomsim_remote_draw(&rect);
  }
  ASSERT_NE(0u, id);
  Settle();
  const Box item = SeenIn(View()).red;
  ASSERT_FALSE(item.empty());
  const std::pair<int, int> centre{(item.left + item.right) / 2,
                                   (item.top + item.bottom) / 2};
  // The answer of the board's first load is over (the room quiet for
  // longer than the renderer waits), so that only the scrolls' loads can
  // tell what the room holds.
  WatchFrames(std::chrono::milliseconds(2 * kAnswerQuietMs), unchecked);
  SetRoomDelay(c.delay_ms);

  phase_ = "the change";
  switch (c.what) {
    case Lost::kEraseRefused:
      slate_.roomsim_lose_next("mivo_whiteboard_canvas_delete_item");
      slate_.mivo_whiteboard_set_tool_type(kToolEraser);
      Click(centre);
      break;
    case Lost::kMoveNeverEchoed:
      slate_.mivo_whiteboard_set_tool_type(kToolSelector);
      slate_.roomsim_lose_next("mivo_whiteboard_canvas_move_item");
      Mouse(mw::WM_LBUTTONDOWN, centre);
      Mouse(mw::WM_MOUSEMOVE, {centre.first + 40, centre.second});
      Mouse(mw::WM_LBUTTONUP, {centre.first + 40, centre.second});
      break;
    case Lost::kEditNeverEchoed:
      slate_.mivo_whiteboard_set_tool_type(kToolSelector);
      Click(centre);  // selects it
      Settle();
      // Every text the edit sends is lost.
      for (int i = 0; i < 8; ++i) {
        slate_.roomsim_lose_next("mivo_whiteboard_canvas_edit_text");
      }
      mwhost_double_click(kViewX + centre.first, kViewY + centre.second,
                          kWait);
      mwhost_type_text("fgh", kWait);
      Click({790, 440});  // finishes the edit
      break;
  }
  WatchFrames(kPace, unchecked);
  ASSERT_TRUE(OwnChangesOnTheirWay());

  // Another participant moves it 150 units down and makes it blue; the
  // user scrolls the board and the room scrolls it back (a presenter's
  // page change).
  roomsim_item theirs = RectAt(board_, 200, 300, kBlue);
  if (c.what == Lost::kEditNeverEchoed) {
    static const std::vector<float> kOrigin = {100, 100};
    theirs = Item(2, kOrigin, kBlue, 1);
    theirs.text = "abcde";
    theirs.pos[1] = 150;
  }
  ASSERT_TRUE(slate_.roomsim_remote_update(id, &theirs));
  const Box held = item.Shifted(0, 150);
  const Check where_the_room_holds_it = BlueAt(held);
  phase_ = "scrolls";
  slate_.mivo_whiteboard_scroll(board_, 0, 0.5f);
  WatchFramesUntilAnswered(unchecked);
  slate_.roomsim_remote_scroll(board_, 0, 0, 0);
  WatchFramesUntilAnswered(unchecked);

  // The answer of the scrolls' loads tells where the room holds it.
  phase_ = "after the answer";
  ASSERT_TRUE(WaitUntilShown(where_the_room_holds_it))
      << where_the_room_holds_it(SeenIn(View()));
  // The frame shown now counts too: nothing may change from here on.
  last_frame_ = 0;
  bad_frames_ = frames_read_ = 0;
  // Every frame from then on, past the time bound for lost changes, too.
  WatchFrames(std::chrono::milliseconds(kLostBoundMs + 500),
              where_the_room_holds_it);
  ExpectNoWrongFrame(1);
  EXPECT_FALSE(OwnChangesOnTheirWay())
      << "the room's reports would stay unmerged";

  // Another move shows as it comes.
  phase_ = "another move";
  theirs.pos[1] += 50;
  ASSERT_TRUE(slate_.roomsim_remote_update(id, &theirs));
  const Box later = held.Shifted(0, 50);
  WatchFramesUntilAnswered(EitherOf(BlueAt(held), BlueAt(later)));
  ExpectNoWrongFrame(1);
  Settle();
  EXPECT_LE(SeenIn(SettledView()).blue.Off(later), 1)
      << SeenIn(SettledView()).blue.Describe();
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    LostChangesAndDelays, SlateLostChangesTest,
    ::testing::Values(
        LostCase{"EraseRefusedAtOnce", Lost::kEraseRefused, 0},
        LostCase{"EraseRefused300msLate", Lost::kEraseRefused, 300},
        LostCase{"MoveNeverEchoedAtOnce", Lost::kMoveNeverEchoed, 0},
        LostCase{"MoveNeverEchoed300msLate", Lost::kMoveNeverEchoed, 300},
        LostCase{"EditNeverEchoedAtOnce", Lost::kEditNeverEchoed, 0},
        LostCase{"EditNeverEchoed300msLate", Lost::kEditNeverEchoed, 300}),
    [](const ::testing::TestParamInfo<LostCase>& info) {
      return std::string(info.param.name);
    });

// An echo that comes late, yet within the bound for lost changes, is the
// user's own: no frame shows the item back.
TEST_F(LostChangesFixture, AMoveEchoedLateWithinTheBoundIsTheUsersOwn) {
  ShowBoard();
  UseTool(kToolPen, kRed, 6);
  Settle();
  last_frame_ = View().frames;
  roomsim_item rect = RectAt(board_, 200, 150, kRed);
  const uint64_t id = slate_.roomsim_remote_draw(&rect);
  ASSERT_NE(0u, id);
  Settle();
  const Box item = SeenIn(View()).red;
  ASSERT_FALSE(item.empty());
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  SetRoomDelay(1500);
  Drag({(item.left + item.right) / 2, (item.top + item.bottom) / 2}, item, 12,
       {10, 0});
  const Box let_go = item.Shifted(120, 0);
  phase_ = "answers";
  WatchFramesUntilAnswered(RedAt(let_go));
  ExpectNoWrongFrame();
  Settle();
  EXPECT_LE(SeenIn(SettledView()).red.Off(let_go), 1);
  float room[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, id, room, nullptr, 0));
  EXPECT_FLOAT_EQ(320.0f, room[0]);
  ExpectAFreshViewShowsIt();
}

// A load right after a drag.
enum class LoadAfter { kZoom, kShownAgain };

struct LoadCase {
  const char* name;
  LoadAfter load;
  bool anothers_move_on_its_way;
  bool two_room_threads;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class SlateLoadAfterADragTest
    : public LostChangesFixture,
      public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SlateLoadAfterADragTest, NoFrameShowsTheItemAwayFromWhereItWasLetGo) {
  const LoadCase& c = GetParam();
  if (c.two_room_threads) UseTwoDeliveryThreads();
  ShowBoard();
  UseTool(kToolPen, kRed, 6);
  Settle();
  roomsim_item rect = RectAt(board_, 200, 150, kRed);
  const uint64_t id = slate_.roomsim_remote_draw(&rect);
  ASSERT_NE(0u, id);
  Settle();
  const Box item = SeenIn(View()).red;
  ASSERT_FALSE(item.empty());
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  SetRoomDelay(300);
  last_frame_ = View().frames;

  // Another participant moves it to x 500; its report is on its way while
  // the user drags it 12 steps to x 320 and lets go, the room taking the
  // other's move first.
  if (c.anothers_move_on_its_way) {
    roomsim_item theirs = RectAt(board_, 500, 150, kRed);
    ASSERT_TRUE(slate_.roomsim_remote_update(id, &theirs));
  }
  phase_ = "drag";
  std::pair<int, int> pointer{(item.left + item.right) / 2,
                              (item.top + item.bottom) / 2};
  // The moves go in at once, well within the room's 300 ms; the release
  // returns once the UI thread took them all.
  Mouse(mw::WM_LBUTTONDOWN, pointer);
  for (int step = 1; step <= 12; ++step) {
    pointer.first += 10;
    mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + pointer.first,
                        kViewY + pointer.second, 0);
  }
  Mouse(mw::WM_LBUTTONUP, pointer);
  const Box let_go = item.Shifted(120, 0);

  // At once a load of the board.
  if (c.load == LoadAfter::kZoom) {
    slate_.mivo_whiteboard_set_scale_factor(board_, 1.25f);
    slate_.mivo_whiteboard_set_scale_factor(board_, 1.0f);
  } else {
    slate_.mivo_whiteboard_show_view(view_, false);
    slate_.mivo_whiteboard_show_view(view_, true);
  }
  phase_ = "after the release";
  // A frame of the zoom shows the item 1.25 times as wide: the zoom's own.
  const Check at_let_go = RedAt(let_go);
  const int width = let_go.right - let_go.left;
  const Check check = [at_let_go, width](const Seen& seen) -> std::string {
    const std::string wrong = at_let_go(seen);
    if (wrong.empty()) return "";
    const int shown = seen.red.right - seen.red.left;
    if (!seen.red.empty() && shown > width + 8) return "";
    return wrong;
  };
  WatchFramesUntilAnswered(check);
  WatchFrames(std::chrono::milliseconds(600), check);
  ExpectNoWrongFrame(1);
  Settle();
  EXPECT_LE(SeenIn(SettledView()).red.Off(let_go), 1)
      << SeenIn(SettledView()).red.Describe();
  float room[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, id, room, nullptr, 0));
  EXPECT_FLOAT_EQ(320.0f, room[0]);
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    LoadsAfterADrag, SlateLoadAfterADragTest,
    ::testing::Values(
        LoadCase{"ZoomAnothersMoveOnItsWay", LoadAfter::kZoom, true, false},
        LoadCase{"ZoomNothingElse", LoadAfter::kZoom, false, false},
        LoadCase{"ShownAgainAnothersMoveOnItsWay", LoadAfter::kShownAgain,
                 true, false},
        LoadCase{"ShownAgainNothingElse", LoadAfter::kShownAgain, false,
                 false},
        LoadCase{"ZoomAnothersMoveOnItsWayTwoRoomThreads", LoadAfter::kZoom,
                 true, true},
        LoadCase{"ZoomNothingElseTwoRoomThreads", LoadAfter::kZoom, false,
                 true},
        LoadCase{"ShownAgainAnothersMoveOnItsWayTwoRoomThreads",
                 LoadAfter::kShownAgain, true, true},
        LoadCase{"ShownAgainNothingElseTwoRoomThreads",
                 LoadAfter::kShownAgain, false, true}),
    [](const ::testing::TestParamInfo<LoadCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace slate_testing
