// Changes of the user's that the room refuses at once (their sequence 0)
// or takes and loses on its way, through the exports of the testing build
// of libMivoSlate.so over roomsim, every frame of the view read.
//
// The user erases, moves or edits another participant's item; that
// participant then moves it twice, and the user turns a page (scrolls the
// board half down) and back, as the room's presenter does after. A refusal is the room's word: the
// item shows where the room holds it at once, and every frame after that
// shows it where the room holds it. A change lost on its way shows the
// item where the room holds it once the page turns' answer is over, well
// before the time bound for lost changes. Control: no change of the
// user's, every frame where the room holds the item.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>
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
// The room's delay, per event, for every row.
constexpr uint32_t kRoomDelayMs = 100;
// Within how long after a refused change the item shows where the room
// holds it: the room's answer to the change, with room for a loaded
// machine.
constexpr int kRefusedShownMs = 1000;
// Within how long after a lost change the page turns' answer shows it
// where the room holds it: well before the bound for lost changes.
constexpr int kLostShownMs = 2000;

// The item where `expected` says, in blue, and nothing red.
Check BlueAt(const Box& expected) {
  return [expected](const Seen& seen) -> std::string {
    if (seen.blue.Off(expected) <= kMostOff && seen.red.empty()) return "";
    return "blue at " + seen.blue.Describe() + ", red at " +
           seen.red.Describe() + ", the room holds it at " +
           expected.Describe();
  };
}

enum class Change { kNone, kErase, kMove, kEdit };
enum class Fate { kRefused, kLost };

struct RefusedCase {
  const char* name;
  Change change;
  Fate fate;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class SlateRefusedChangesTest
    : public OwnEchoesFixture,
      public ::testing::WithParamInterface<RefusedCase> {
 protected:
  // Whether a change made here still awaits the room's echo, in any view.
  bool OwnChangesOnTheirWay() {
    auto on_their_way = reinterpret_cast<bool (*)()>(
        dlsym(slate_.handle, "mivoslate_testing_own_changes_on_their_way"));
    EXPECT_NE(nullptr, on_their_way);
    return on_their_way != nullptr && on_their_way();
  }
  // Reads every frame until `check` holds for the view or `deadline`
  // passes; "" when it came to hold, else when and what was shown instead.
  std::string ShownBy(const Check& check,
                      std::chrono::steady_clock::time_point since,
                      std::chrono::steady_clock::time_point deadline) {
    auto unchecked = [](const Seen&) { return std::string(); };
    for (;;) {
      const std::string wrong = check(SeenIn(View()));
      if (wrong.empty()) return "";
      const auto now = std::chrono::steady_clock::now();
      if (now > deadline) {
        return "not shown " +
               std::to_string(std::chrono::duration_cast<
                                  std::chrono::milliseconds>(now - since)
                                  .count()) +
               " ms after the change: " + wrong;
      }
      WatchFrames(std::chrono::milliseconds(10), unchecked);
    }
  }
  // Applies the user's change to the item centred at `centre`, each call
  // of it refused or lost as the row says.
  void MakeChange(const RefusedCase& c, std::pair<int, int> centre) {
    auto fate = [this, &c](const char* fn, int calls) {
      for (int i = 0; i < calls; ++i) {
        if (c.fate == Fate::kRefused) {
          slate_.roomsim_refuse_next(fn);
        } else {
          slate_.roomsim_lose_next(fn);
        }
      }
    };
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kErase:
        fate("mivo_whiteboard_canvas_delete_item", 1);
        slate_.mivo_whiteboard_set_tool_type(kToolEraser);
        Click(centre);
        break;
      case Change::kMove:
        slate_.mivo_whiteboard_set_tool_type(kToolSelector);
        fate("mivo_whiteboard_canvas_move_item", 1);
        Mouse(mw::WM_LBUTTONDOWN, centre);
        Mouse(mw::WM_MOUSEMOVE, {centre.first + 40, centre.second});
        Mouse(mw::WM_LBUTTONUP, {centre.first + 40, centre.second});
        break;
      case Change::kEdit:
        slate_.mivo_whiteboard_set_tool_type(kToolSelector);
        Click(centre);  // selects it
        Settle();
        // Every text the edit sends.
        fate("mivo_whiteboard_canvas_edit_text", 8);
        mwhost_double_click(kViewX + centre.first, kViewY + centre.second,
                            kWait);
        mwhost_type_text("fgh", kWait);
        Click({790, 440});  // finishes the edit
        break;
    }
  }
};

TEST_P(SlateRefusedChangesTest, TheItemShowsWhereTheRoomHoldsIt) {
  const RefusedCase& c = GetParam();
  ShowBoard();
  UseTool(kToolPen, kRed, 6);
  Settle();
  last_frame_ = View().frames;
  auto unchecked = [](const Seen&) { return std::string(); };

  // Another participant's red rectangle, or red text.
  static const std::vector<float> kOrigin = {100, 100};
  roomsim_item theirs = RectAt(board_, 200, 150, kRed);
  if (c.change == Change::kEdit) {
    theirs = Item(2, kOrigin, kRed, 1);
    theirs.text = "abcde";
  }
  const uint64_t id = slate_.roomsim_remote_draw(&theirs);
  ASSERT_NE(0u, id);
  Settle();
  const Box item = SeenIn(View()).red;
  ASSERT_FALSE(item.empty());
  const std::pair<int, int> centre{(item.left + item.right) / 2,
                                   (item.top + item.bottom) / 2};
  // The answer of the board's first load is over, so that only the page
  // turns' loads can tell what the room holds.
  WatchFrames(std::chrono::milliseconds(2 * kAnswerQuietMs), unchecked);
  SetRoomDelay(kRoomDelayMs);

  phase_ = "the change";
  const auto changed = std::chrono::steady_clock::now();
  MakeChange(c, centre);
  const bool refused = c.change == Change::kNone || c.fate == Fate::kRefused;
  if (refused) {
    // The room said no: the item shows at once where the room holds it,
    // as the user found it, and stays there.
    const std::string shown = ShownBy(
        RedAt(item), changed,
        changed + std::chrono::milliseconds(kRefusedShownMs));
    ASSERT_EQ("", shown);
    last_frame_ = 0;
    phase_ = "refused";
    WatchFrames(std::chrono::milliseconds(2 * kRoomDelayMs), RedAt(item));
  } else {
    WatchFrames(kPace, unchecked);
    ASSERT_TRUE(OwnChangesOnTheirWay());
  }

  // Another participant moves it 150 units down and makes it blue, then
  // 50 units further.
  const std::vector<std::pair<Box, Box>> moves = {
      {item, item.Shifted(0, 150)},
      {item.Shifted(0, 150), item.Shifted(0, 200)}};
  for (size_t i = 0; i < moves.size(); ++i) {
    theirs.color = kBlue;
    theirs.pos[1] += i == 0 ? 150 : 50;
    ASSERT_TRUE(slate_.roomsim_remote_update(id, &theirs));
    phase_ = "another's move " + std::to_string(i + 1);
    const Check before = i == 0 ? RedAt(moves[i].first) : BlueAt(moves[i].first);
    WatchFramesUntilAnswered(
        refused ? EitherOf(before, BlueAt(moves[i].second)) : unchecked);
  }
  const Box held = moves.back().second;
  const Check where_the_room_holds_it = BlueAt(held);

  // The user scrolls the board half down and back, a page turn and back,
  // and so does the room's presenter.
  phase_ = "page turns";
  slate_.mivo_whiteboard_scroll(board_, 0, 0.5f);
  slate_.mivo_whiteboard_scroll(board_, 0, 0);
  slate_.roomsim_remote_scroll(board_, 0, 0.5f, 0);
  slate_.roomsim_remote_scroll(board_, 0, 0, 0);
  WatchFramesUntilAnswered(unchecked);

  // The answer of the page turns' loads tells where the room holds it.
  phase_ = "after the answer";
  const std::string shown =
      ShownBy(where_the_room_holds_it, changed,
              changed + std::chrono::milliseconds(kLostShownMs));
  EXPECT_EQ("", shown);
  // Every frame from then on, past the time bound for lost changes, too.
  last_frame_ = 0;
  WatchFrames(std::chrono::milliseconds(kLostBoundMs + 500),
              where_the_room_holds_it);
  ExpectNoWrongFrame(1);
  EXPECT_FALSE(OwnChangesOnTheirWay())
      << "the room's reports would stay unmerged";

  // The room holds the item where the other participant put it, with its
  // text unchanged.
  float room[2] = {0, 0};
  char text[16] = {};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, id, room, text, sizeof text));
  if (c.change == Change::kEdit) {
    EXPECT_STREQ("abcde", text);
    EXPECT_FLOAT_EQ(100.0f + 200.0f, room[1]);
  } else {
    EXPECT_FLOAT_EQ(150.0f + 200.0f, room[1]);
  }
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    RefusedOrLost, SlateRefusedChangesTest,
    ::testing::Values(
        RefusedCase{"NoChangeOfTheUsers", Change::kNone, Fate::kRefused},
        RefusedCase{"EraseRefused", Change::kErase, Fate::kRefused},
        RefusedCase{"MoveRefused", Change::kMove, Fate::kRefused},
        RefusedCase{"EditRefused", Change::kEdit, Fate::kRefused},
        RefusedCase{"EraseLost", Change::kErase, Fate::kLost},
        RefusedCase{"MoveLost", Change::kMove, Fate::kLost},
        RefusedCase{"EditLost", Change::kEdit, Fate::kLost}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace slate_testing
