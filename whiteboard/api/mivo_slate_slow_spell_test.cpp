// A slow spell of the room, or a UI thread held up, is not how far the room
// is for good, through the exports of the testing build of libMivoSlate.so
// over roomsim, every frame of the view read.
//
// The user drags another participant's rectangle while the room is slow
// for a spell (or, with the room near, while the application's own
// callback holds the UI thread), then the room is near for good. Later the
// room loses the user's erase of the rectangle and that participant moves
// it: the rectangle shows where the room holds it as soon as after a
// drag with no spell, whether the user waits (the bound for lost changes)
// or turns the page (the answer of its load).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "whiteboard/api/mivo_slate_own_echoes_test_support.h"

namespace slate_testing {
namespace {

// The room's delay when it is near, per event.
constexpr uint32_t kNearMs = 30;
// After how long a change with no echo is taken as lost while the room's
// echoes come quicker than in a few seconds.
constexpr int kLostBoundMs = 3000;
// How long past the bound, or past the page turn, a loaded machine may
// take to show the room's word. Before the room's delay followed the room,
// a spell held the bound at four times the spell (5-10 s), and the page
// turn's answer did not end before it.
constexpr int kSlackMs = 1500;
constexpr int kPageTurnShowsWithinMs = 2000;
// How long after the drag's last echo the erase comes.
constexpr auto kLater = std::chrono::milliseconds(2500);

// The application's list callback holds the UI thread this long, once.
std::atomic<int> g_stall_ms{0};
void StallOnce(uint32_t, int, const uint64_t*, uint32_t, void*) {
  const int ms = g_stall_ms.exchange(0);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The item where `expected` says, in blue, and nothing red.
Check BlueAt(const Box& expected) {
  return [expected](const Seen& seen) -> std::string {
    if (seen.blue.Off(expected) <= kMostOff && seen.red.empty()) return "";
    return "blue at " + seen.blue.Describe() + ", red at " +
           seen.red.Describe() + ", the room holds it at " +
           expected.Describe();
  };
}

enum class Then { kWait, kPageTurn };

struct SpellCase {
  const char* name;
  uint32_t spell_ms;     // the room's delay during the drag (0: near)
  uint32_t room_ms;      // the room's delay from then on
  int ui_stall_ms;       // the application's callback, during the drag
  Then then;
};

void PrintTo(const SpellCase& c, std::ostream* os) { *os << c.name; }

class SlateSlowSpellTest : public OwnEchoesFixture,
                           public ::testing::WithParamInterface<SpellCase> {
 protected:
  void TearDown() override {
    g_stall_ms = 0;
    OwnEchoesFixture::TearDown();
  }
};

TEST_P(SlateSlowSpellTest, ALostEraseShowsAsWithoutTheSpell) {
  const SpellCase& c = GetParam();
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
  auto unchecked = [](const Seen&) { return std::string(); };

  // The drag, 8 steps of 10 px right, the room slow for its time or the UI
  // thread held up once while its echoes come.
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  SetRoomDelay(c.spell_ms != 0 ? c.spell_ms : c.room_ms);
  if (c.ui_stall_ms > 0) {
    slate_.mivo_whiteboard_reg_get_whiteboard_list_callback(&StallOnce,
                                                            nullptr);
    g_stall_ms = c.ui_stall_ms;
    // Its answer comes the room's delay from now, ahead of the drag's
    // echoes, which wait behind it.
    ASSERT_NE(0u, slate_.mivo_whiteboard_get_whiteboard_list());
  }
  const std::pair<int, int> from{(item.left + item.right) / 2,
                                 (item.top + item.bottom) / 2};
  const std::pair<int, int> to = Drag(from, item, 8, {10, 0});
  const Box let_go = item.Shifted(to.first - from.first, 0);
  SetRoomDelay(c.room_ms);
  phase_ = "the drag's echoes";
  WatchFramesUntilAnswered(RedAt(let_go));
  ASSERT_EQ(0, g_stall_ms.load());
  WatchFrames(kLater, RedAt(let_go));
  ExpectNoWrongFrame();

  // The room loses the user's erase; the other participant moves the
  // rectangle 150 down and makes it blue.
  slate_.roomsim_lose_next("mivo_whiteboard_canvas_delete_item");
  slate_.mivo_whiteboard_set_tool_type(kToolEraser);
  Click({(let_go.left + let_go.right) / 2, (let_go.top + let_go.bottom) / 2});
  const auto erased = std::chrono::steady_clock::now();
  roomsim_item theirs = RectAt(board_, 280, 300, kBlue);
  ASSERT_TRUE(slate_.roomsim_remote_update(id, &theirs));
  const Box held = let_go.Shifted(0, 150);
  const Check where_the_room_holds_it = BlueAt(held);
  auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - from)
        .count();
  };

  std::chrono::steady_clock::time_point turned = erased;
  int64_t bound_ms = kLostBoundMs + kSlackMs;
  if (c.then == Then::kPageTurn) {
    phase_ = "the page turn";
    WatchFrames(std::chrono::milliseconds(100), unchecked);
    turned = std::chrono::steady_clock::now();
    slate_.mivo_whiteboard_scroll(board_, 0, 0.5f);
    slate_.mivo_whiteboard_scroll(board_, 0, 0);
    bound_ms = kPageTurnShowsWithinMs;
  }
  phase_ = "until shown";
  const auto deadline =
      turned + std::chrono::milliseconds(bound_ms + 10 * kLostBoundMs);
  while (!where_the_room_holds_it(SeenIn(View())).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    mwhost_wait_frame(Hwnd(view_), last_frame_, 20);
    last_frame_ = View().frames;
  }
  const int64_t took = since(turned);
  const int64_t after_erase = since(erased);
  RecordProperty("shown_after_ms", static_cast<int>(took));
  EXPECT_TRUE(where_the_room_holds_it(SeenIn(View())).empty())
      << where_the_room_holds_it(SeenIn(View()));
  EXPECT_LE(took, bound_ms) << "shown where the room holds it " << took
                            << " ms after the "
                            << (c.then == Then::kWait ? "erase" : "page turn")
                            << " (" << after_erase << " ms after the erase)";
  // Once shown, it stays.
  phase_ = "once shown";
  bad_frames_ = frames_read_ = 0;
  last_frame_ = 0;
  WatchFrames(std::chrono::milliseconds(600), where_the_room_holds_it);
  ExpectNoWrongFrame(1);
  float at[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, id, at, nullptr, 0));
  EXPECT_FLOAT_EQ(280, at[0]);
  EXPECT_FLOAT_EQ(300, at[1]);
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    SpellsAndStalls, SlateSlowSpellTest,
    ::testing::Values(
        SpellCase{"NoSpellWait", 0, kNearMs, 0, Then::kWait},
        SpellCase{"NoSpellPageTurn", 0, kNearMs, 0, Then::kPageTurn},
        SpellCase{"Spell1200msWait", 1200, kNearMs, 0, Then::kWait},
        SpellCase{"Spell2500msWait", 2500, kNearMs, 0, Then::kWait},
        SpellCase{"Spell2500msPageTurn", 2500, kNearMs, 0, Then::kPageTurn},
        SpellCase{"Room200msUiStall1500msWait", 0, 200, 1500, Then::kWait}),
    [](const ::testing::TestParamInfo<SpellCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace slate_testing
