// The room's lateness is no answer, through the exports of the testing
// build of libMivoSlate.so over roomsim, every frame of the view read:
// - a room slower than the floor of the bound for lost changes for a whole
//   session replays none of the user's drags: after each release, every
//   frame shows the shape where it was let go;
// - an erase the room loses while the user keeps a text open (then turns
//   to the pass-through tool, so that no press reaches the view again)
//   ends on time like any other: another participant's move of the item
//   shows where the room holds it within the bound, as with the text ended;
// - a stroke whose beginning the room refuses shows in no frame, and the
//   application hears of it on its error notification.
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

// The bound for lost changes while the room's echoes come quicker than in
// a few seconds, and how long past it a loaded machine may take to show
// the room's word.
constexpr int kLostBoundMs = 3000;
constexpr int kSlackMs = 4000;
constexpr int kToolText = 2, kToolMouseThrough = 256;
// The room refused a request (MivoWhiteboardErrorCode).
constexpr int kRequestRefused = 3010001;

class SlateSlowRoomTest : public OwnEchoesFixture {};

// Room 4 s away, past the 3 s floor: the first drag's echoes come after the
// bound, and are still known as the user's own; the later drags' echoes
// come within the bound they raised.
TEST_F(SlateSlowRoomTest, NoFrameAfterAReleaseShowsTheShapeElsewhere) {
  ShowBoard();
  UseTool(kToolPen, kRed, 6);
  Settle();
  last_frame_ = View().frames;
  const uint64_t id = RemoteRect();
  Box item = SeenIn(View()).red;
  ASSERT_FALSE(item.empty());
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  SetRoomDelay(4000);
  float room_x = 200;
  for (int drag = 1; drag <= 3; ++drag) {
    const std::pair<int, int> from{(item.left + item.right) / 2,
                                   (item.top + item.bottom) / 2};
    // 8 steps of 10 px right and 5 px down, then the release.
    const std::pair<int, int> to = Drag(from, item, 8, {10, 5});
    const Box let_go = item.Shifted(to.first - from.first,
                                    to.second - from.second);
    room_x += static_cast<float>(to.first - from.first);
    phase_ = "after release " + std::to_string(drag);
    WatchFramesUntilAnswered(RedAt(let_go));
    item = let_go;
  }
  ExpectNoWrongFrame();
  Settle();
  EXPECT_LE(SeenIn(SettledView()).red.Off(item), 1)
      << SeenIn(SettledView()).red.Describe();
  float room[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, id, room, nullptr, 0));
  EXPECT_FLOAT_EQ(room_x, room[0]);
  ExpectAFreshViewShowsIt();
}

// A text the user keeps open while the room loses an erase.
enum class TextLeft { kOpenThenPassThrough, kEnded };

struct HeldCase {
  const char* name;
  TextLeft text;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class SlateLostEraseBesideAnOpenTextTest
    : public OwnEchoesFixture,
      public ::testing::WithParamInterface<HeldCase> {};

TEST_P(SlateLostEraseBesideAnOpenTextTest,
       TheItemShowsWhereTheRoomHoldsItWithinTheBound) {
  ShowBoard();
  UseTool(kToolPen, kRed, 6);
  Settle();
  roomsim_item rect = RectAt(board_, 200, 150, kRed);
  const uint64_t id = slate_.roomsim_remote_draw(&rect);
  ASSERT_NE(0u, id);
  Settle();
  const Box item = SeenIn(View()).red;
  ASSERT_FALSE(item.empty());

  // The user erases it; the room loses the erase.
  slate_.roomsim_lose_next("mivo_whiteboard_canvas_delete_item");
  slate_.mivo_whiteboard_set_tool_type(kToolEraser);
  Click({(item.left + item.right) / 2, (item.top + item.bottom) / 2});
  const auto erased = std::chrono::steady_clock::now();
  Settle();
  ASSERT_TRUE(SeenIn(View()).red.empty()) << SeenIn(View()).red.Describe();
  // A blue note typed with the text tool.
  UseTool(kToolText, kBlue, 6);
  Click({500, 350});
  mwhost_type_text("note", kWait);
  Settle();
  ASSERT_FALSE(SeenIn(View()).blue.empty());
  if (GetParam().text == TextLeft::kOpenThenPassThrough) {
    slate_.mivo_whiteboard_set_tool_type(kToolMouseThrough);
  } else {
    slate_.mivo_whiteboard_set_tool_type(kToolSelector);
    Click({790, 440});  // ends the text
  }
  Settle();

  // Another participant moves the rectangle 150 units down.
  const roomsim_item theirs = RectAt(board_, 200, 300, kRed);
  ASSERT_TRUE(slate_.roomsim_remote_update(id, &theirs));
  const Box held = item.Shifted(0, 150);
  Surface shown = View();
  const auto deadline = erased + std::chrono::milliseconds(kLostBoundMs +
                                                           kSlackMs);
  while (SeenIn(shown).red.Off(held) > kMostOff &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Settle();
    shown = View();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - erased);
  EXPECT_LE(SeenIn(shown).red.Off(held), kMostOff)
      << "red at " << SeenIn(shown).red.Describe() << " "
      << took.count() << " ms after the erase, the room holds it at "
      << held.Describe();
  // The note stays as the user left it.
  EXPECT_FALSE(SeenIn(shown).blue.empty());
}

INSTANTIATE_TEST_SUITE_P(
    TextLeftOpenOrEnded, SlateLostEraseBesideAnOpenTextTest,
    ::testing::Values(HeldCase{"TextOpenThenPassThrough",
                               TextLeft::kOpenThenPassThrough},
                      HeldCase{"TextEnded", TextLeft::kEnded}),
    [](const ::testing::TestParamInfo<HeldCase>& info) {
      return std::string(info.param.name);
    });

// A stroke whose begin-draw the room refuses, and one it takes (control).
struct RefusedCase {
  const char* name;
  bool refused;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class SlateRefusedStrokeTest
    : public OwnEchoesFixture,
      public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SlateRefusedStrokeTest, ShowsOnlyWhatTheRoomTook) {
  const bool refused = GetParam().refused;
  ShowBoard();
  UseTool(kToolPen, kRed, 6);
  Settle();
  last_frame_ = View().frames;
  if (refused) slate_.roomsim_refuse_next("mivo_whiteboard_canvas_begin_draw");
  const size_t errors = recorder_.Starting("error").size();
  phase_ = "stroke";
  size_t red_frames = 0;
  const Check count_red = [&red_frames](const Seen& seen) {
    if (!seen.red.empty()) ++red_frames;
    return std::string();
  };
  Mouse(mw::WM_LBUTTONDOWN, {100, 300});
  for (int x = 120; x <= 300; x += 20) {
    Mouse(mw::WM_MOUSEMOVE, {x, 300});
    WatchFrames(kPace, count_red);
  }
  Mouse(mw::WM_LBUTTONUP, {300, 300});
  WatchFramesUntilAnswered(count_red);
  Settle();
  const Seen settled = SeenIn(SettledView());
  if (refused) {
    EXPECT_EQ(0u, red_frames) << "of " << frames_read_ << " frames read";
    EXPECT_TRUE(settled.red.empty()) << settled.red.Describe();
    EXPECT_TRUE(RoomIds().empty());
    // Told from the UI thread's turn after the press, long settled now.
    const std::vector<std::string> told = recorder_.Starting("error");
    ASSERT_EQ(errors + 1, told.size());
    EXPECT_EQ("error " + std::to_string(kRequestRefused), told.back());
  } else {
    EXPECT_LT(0u, red_frames);
    EXPECT_FALSE(settled.red.empty());
    EXPECT_EQ(1u, RoomIds().size());
    EXPECT_EQ(errors, recorder_.Starting("error").size());
  }
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    BeginRefusedOrTaken, SlateRefusedStrokeTest,
    ::testing::Values(RefusedCase{"BeginDrawRefused", true},
                      RefusedCase{"BeginDrawTaken", false}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace slate_testing
