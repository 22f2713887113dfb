// The room's late answers to the user's own finished gesture show no older
// state of the item, through the exports of libMivoSlate.so over roomsim
// answering at once or every event a steady 300 ms late: a drag followed
// at once by another press, an erase of a stroke just drawn or of an item
// just moved, an edit of a text finished by a click beside it, and a shape
// drawn and dragged at once. Every frame the view shows during the gesture
// and until the room has answered all of it is read: none shows the item
// anywhere but where the user last put it (3 px), with another text than
// the user's last, or at all once erased. Another participant's change to
// the item while those answers are on their way still shows. Once
// settled, the room holds what the user did and the view shows what a
// fresh view of the room shows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "whiteboard/api/mivo_slate_own_echoes_test_support.h"

namespace slate_testing {
namespace {

enum class Gesture {
  kMoveThenPress,
  kEraseJustDrawn,
  kEraseJustMoved,
  kEditTextAndFinish,
  kDrawShapeAndDrag,
};

struct EchoCase {
  const char* name;
  Gesture gesture;
  uint32_t delay_ms;  // the room's, per event
  // Another participant moves the item (and makes it blue) right after the
  // gesture, while the room's answers to it are on their way.
  bool other_changes_it = false;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class SlateOwnEchoesTest : public OwnEchoesFixture,
                           public ::testing::WithParamInterface<EchoCase> {};

TEST_P(SlateOwnEchoesTest, NoFrameShowsAnOlderStateOfTheUsersItem) {
  const EchoCase& c = GetParam();
  ShowBoard();
  UseTool(kToolPen, kRed, 6);
  Settle();
  last_frame_ = View().frames;

  switch (c.gesture) {
    case Gesture::kMoveThenPress:
    case Gesture::kEraseJustMoved: {
      const uint64_t id = RemoteRect();
      const Box item = SeenIn(View()).red;
      ASSERT_FALSE(item.empty());
      slate_.mivo_whiteboard_set_tool_type(kToolSelector);
      SetRoomDelay(c.delay_ms);
      const std::pair<int, int> from{(item.left + item.right) / 2,
                                     (item.top + item.bottom) / 2};
      const std::pair<int, int> to = Drag(from, item);
      const int dx = to.first - from.first, dy = to.second - from.second;
      const Box let_go = item.Shifted(dx, dy);
      if (c.gesture == Gesture::kMoveThenPress) {
        // At once a press elsewhere, as a user goes on working.
        phase_ = "press after the drag";
        Click({700, 400});
        Check check = RedAt(let_go);
        Box blue_at;
        if (c.other_changes_it) {
          // Blue, and 300 units further right: unlike any step of the drag.
          static const float kCorners[] = {0, 0, 60, 40};
          roomsim_item moved = Rect(board_, 200 + dx + 300, 150 + dy, kBlue);
          moved.points = kCorners;
          moved.size = 16;
          ASSERT_TRUE(slate_.roomsim_remote_update(id, &moved));
          blue_at = item.Shifted(dx + 300, dy);
          Check red_at = check;
          check = [red_at, blue_at](const Seen& seen) -> std::string {
            if (red_at(seen).empty()) return "";
            if (seen.red.empty() && seen.blue.Off(blue_at) <= kMostOff) {
              return "";
            }
            return "red at " + seen.red.Describe() + ", blue at " +
                   seen.blue.Describe() + ", the other put it at " +
                   blue_at.Describe();
          };
        }
        WatchFramesUntilAnswered(check);
        ExpectNoWrongFrame();
        Settle();
        float room[2] = {0, 0};
        ASSERT_TRUE(slate_.roomsim_item_state(board_, id, room, nullptr, 0));
        if (c.other_changes_it) {
          // The other's change shows, where the room holds it.
          const Seen settled = SeenIn(SettledView());
          EXPECT_TRUE(settled.red.empty()) << settled.red.Describe();
          EXPECT_LE(settled.blue.Off(blue_at), 1) << settled.blue.Describe();
          EXPECT_FLOAT_EQ(200.0f + dx + 300, room[0]);
        } else {
          EXPECT_FLOAT_EQ(200.0f + dx, room[0]);
          EXPECT_FLOAT_EQ(150.0f + dy, room[1]);
        }
      } else {
        EraseAt(to, "erased after the drag");
      }
      break;
    }
    case Gesture::kEraseJustDrawn: {
      SetRoomDelay(c.delay_ms);
      phase_ = "stroke";
      Mouse(mw::WM_LBUTTONDOWN, {100, 300});
      for (int x = 120; x <= 300; x += 20) {
        Mouse(mw::WM_MOUSEMOVE, {x, 300});
        WatchFrames(kPace, [](const Seen&) { return std::string(); });
      }
      Mouse(mw::WM_LBUTTONUP, {300, 300});
      ASSERT_FALSE(SeenIn(View()).red.empty());
      EraseAt({200, 300}, "erased after the stroke");
      break;
    }
    case Gesture::kEditTextAndFinish: {
      const float origin[] = {100, 100};
      roomsim_item text{};
      text.whiteboard_id = board_;
      text.type = 2;
      text.points = origin;
      text.point_count = 1;
      text.text = "abcde";
      text.size = 24;
      text.color = kRed;
      text.zorder = 1;
      text.operate_finished = true;
      const uint64_t id = slate_.roomsim_remote_draw(&text);
      ASSERT_NE(0u, id);
      Settle();
      slate_.mivo_whiteboard_set_tool_type(kToolSelector);
      Click({108, 112});  // selects it
      Settle();
      SetRoomDelay(c.delay_ms);
      phase_ = "edit";
      mwhost_double_click(kViewX + 108, kViewY + 112, kWait);
      auto unchecked = [](const Seen&) { return std::string(); };
      for (int i = 0; i < 5; ++i) {
        mwhost_inject_key(kKeyRight, 1, kWait);
        mwhost_inject_key(kKeyRight, 0, kWait);
        WatchFrames(kPace, unchecked);
      }
      for (const char* letter : {"f", "g", "h"}) {
        mwhost_type_text(letter, kWait);
        WatchFrames(kPace, unchecked);
      }
      // Finished by a click beside it; every frame from then on is kept
      // and compared with the text once everything has settled.
      phase_ = "finished";
      std::vector<Seen> finished;
      Click({790, 440});
      WatchFramesUntilAnswered([&finished](const Seen& seen) {
        finished.push_back(seen);
        return std::string();
      });
      Settle();
      const Box last = SeenIn(SettledView()).red;
      ASSERT_FALSE(last.empty());
      size_t older = 0;
      std::string first;
      for (const Seen& seen : finished) {
        if (seen.red.Off(last) <= kMostOff) continue;
        if (older++ == 0) first = seen.red.Describe();
      }
      EXPECT_EQ(0u, older) << older << " of " << finished.size()
                           << " frames after the edit show another text, "
                           << "the first at " << first << ", the edited "
                           << "text at " << last.Describe();
      EXPECT_LE(1u, finished.size());
      char room[64] = {};
      ASSERT_TRUE(
          slate_.roomsim_item_state(board_, id, nullptr, room, sizeof room));
      EXPECT_EQ(std::string("abcdefgh"), room);
      break;
    }
    case Gesture::kDrawShapeAndDrag: {
      UseTool(kToolRectangle, kRed, 6);
      SetRoomDelay(c.delay_ms);
      phase_ = "drawing";
      Mouse(mw::WM_LBUTTONDOWN, {100, 100});
      for (int i = 1; i <= 4; ++i) {
        Mouse(mw::WM_MOUSEMOVE, {100 + 15 * i, 100 + 10 * i});
        WatchFrames(kPace, [](const Seen&) { return std::string(); });
      }
      Mouse(mw::WM_LBUTTONUP, {160, 140});
      const Box drawn = SeenIn(View()).red;
      ASSERT_FALSE(drawn.empty());
      slate_.mivo_whiteboard_set_tool_type(kToolSelector);
      // A short drag, over before the room's answer to the drawing's end
      // comes: that answer then finds the shape let go.
      const std::pair<int, int> from{130, 120};
      const std::pair<int, int> to = Drag(from, drawn, kDragSteps / 4);
      const int dx = to.first - from.first, dy = to.second - from.second;
      phase_ = "after the drag";
      WatchFramesUntilAnswered(RedAt(drawn.Shifted(dx, dy)));
      ExpectNoWrongFrame();
      Settle();
      const std::vector<uint64_t> ids = RoomIds();
      ASSERT_EQ(1u, ids.size());
      float room[2] = {0, 0};
      ASSERT_TRUE(slate_.roomsim_item_state(board_, ids[0], room, nullptr, 0));
      EXPECT_FLOAT_EQ(100.0f + dx, room[0]);
      EXPECT_FLOAT_EQ(100.0f + dy, room[1]);
      break;
    }
  }
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    GesturesAndDelays, SlateOwnEchoesTest,
    ::testing::Values(
        EchoCase{"MoveThenPressAtOnce", Gesture::kMoveThenPress, 0},
        EchoCase{"MoveThenPress300msLate", Gesture::kMoveThenPress, 300},
        EchoCase{"EraseJustDrawnAtOnce", Gesture::kEraseJustDrawn, 0},
        EchoCase{"EraseJustDrawn300msLate", Gesture::kEraseJustDrawn, 300},
        EchoCase{"EraseJustMovedAtOnce", Gesture::kEraseJustMoved, 0},
        EchoCase{"EraseJustMoved300msLate", Gesture::kEraseJustMoved, 300},
        EchoCase{"EditTextAndFinishAtOnce", Gesture::kEditTextAndFinish, 0},
        EchoCase{"EditTextAndFinish300msLate", Gesture::kEditTextAndFinish,
                 300},
        EchoCase{"DrawShapeAndDragAtOnce", Gesture::kDrawShapeAndDrag, 0},
        EchoCase{"DrawShapeAndDrag300msLate", Gesture::kDrawShapeAndDrag,
                 300},
        EchoCase{"AnothersChangeWhileAnswersAreOnTheirWay300msLate",
                 Gesture::kMoveThenPress, 300, true}),
    [](const ::testing::TestParamInfo<EchoCase>& info) {
      return std::string(info.param.name);
    });


// The room's answers judged by what of the user's own changes is still on
// its way: another participant's change shows as it comes, whatever it
// equals of the user's earlier states; a drag with any number of steps in
// flight, or released while the UI thread still has moves of it to take,
// never goes back and ends where it was let go; an edit back to an earlier
// text shows no other text; an erase the room never carried out is undone
// by a load of the board.
enum class OnTheirWay {
  kAnothersMoveOntoAPlaceOfTheDrag,
  kAnothersTextEqualToAnEarlierOne,
  kFastDrag,
  kReleasedWithMovesQueued,
  kEditBackToAnEarlierText,
  kEraseNeverCarriedOutThenReload,
};

struct OnTheirWayCase {
  const char* name;
  OnTheirWay what;
  uint32_t delay_ms;  // the room's, per event
};

void PrintTo(const OnTheirWayCase& c, std::ostream* os) { *os << c.name; }

// Steps of the fast drags: 2 px each, 300 px in all.
constexpr int kFastSteps = 150;
constexpr int kFastStep = 2;

// A red item dragged right that never shows further left than a frame
// before it, nor beyond where it is let go (`end`).
Check NeverBack(const Box& end) {
  auto furthest = std::make_shared<int>(end.left - 100000);
  return [furthest, end](const Seen& seen) -> std::string {
    if (seen.red.empty() || !seen.blue.empty() ||
        seen.red.left < *furthest - kMostOff ||
        seen.red.left > end.left + kMostOff) {
      return "red at " + seen.red.Describe() + " after one at left " +
             std::to_string(*furthest) + ", let go at " + end.Describe();
    }
    *furthest = std::max(*furthest, seen.red.left);
    return "";
  };
}

class SlateOwnChangesOnTheirWayTest
    : public OwnEchoesFixture,
      public ::testing::WithParamInterface<OnTheirWayCase> {
 protected:
  // Another participant's finished red text at (100, 100); its id.
  uint64_t RemoteText(const char* text) {
    roomsim_item item = TextItem(text, 0, 0);
    const uint64_t id = slate_.roomsim_remote_draw(&item);
    EXPECT_NE(0u, id);
    Settle();
    return id;
  }
  roomsim_item TextItem(const char* text, float x, float y) const {
    static const std::vector<float> kOrigin = {100, 100};
    roomsim_item item = Item(2, kOrigin, kRed, 1);
    item.text = text;
    item.pos[0] = x;
    item.pos[1] = y;
    return item;
  }
  // Another participant's text `text`, which the user selects at `at`,
  // opens (the edit sends it as it is) and types `typed` into, the room
  // `delay_ms` away meanwhile; its id.
  uint64_t EditRemoteText(const char* text, std::pair<int, int> at,
                          uint32_t delay_ms, const char* typed) {
    const uint64_t id = RemoteText(text);
    slate_.mivo_whiteboard_set_tool_type(kToolSelector);
    Click(at);
    Settle();
    SetRoomDelay(delay_ms);
    phase_ = "edit";
    mwhost_double_click(kViewX + at.first, kViewY + at.second, kWait);
    mwhost_type_text(typed, kWait);
    WatchFrames(kPace, [](const Seen&) { return std::string(); });
    return id;
  }
  // Presses at `from` and moves right kFastSteps times by kFastStep,
  // `pace` apart (none: all at once), then lets go at once where the last
  // move went, none of it waiting for the UI thread, while every frame is
  // read.
  void FastDrag(std::pair<int, int> from, std::chrono::milliseconds pace,
                const Check& check) {
    phase_ = "drag";
    Mouse(mw::WM_LBUTTONDOWN, from);
    std::atomic<bool> released{false};
    std::thread mover([&] {
      const auto start = std::chrono::steady_clock::now();
      const int y = kViewY + from.second;
      for (int i = 1; i <= kFastSteps; ++i) {
        if (pace.count() != 0) std::this_thread::sleep_until(start + i * pace);
        mwhost_inject_mouse(mw::WM_MOUSEMOVE,
                            kViewX + from.first + kFastStep * i, y, 0);
      }
      mwhost_inject_mouse(mw::WM_LBUTTONUP,
                          kViewX + from.first + kFastStep * kFastSteps, y, 0);
      released = true;
    });
    while (!released) {
      Look(check);
      mwhost_wait_frame(Hwnd(view_), last_frame_, 5);
    }
    mover.join();
    phase_ = "released";
  }
  float RoomX(uint64_t id) {
    float room[2] = {0, 0};
    EXPECT_TRUE(slate_.roomsim_item_state(board_, id, room, nullptr, 0));
    return room[0];
  }
  std::string RoomText(uint64_t id) {
    char text[64] = {};
    EXPECT_TRUE(
        slate_.roomsim_item_state(board_, id, nullptr, text, sizeof text));
    return text;
  }
};

TEST_P(SlateOwnChangesOnTheirWayTest, EveryFrameShowsTheLatestChangeOfEach) {
  const OnTheirWayCase& c = GetParam();
  ShowBoard();
  UseTool(kToolPen, kRed, 6);
  Settle();
  last_frame_ = View().frames;
  auto unchecked = [](const Seen&) { return std::string(); };

  switch (c.what) {
    case OnTheirWay::kAnothersMoveOntoAPlaceOfTheDrag: {
      const uint64_t id = RemoteRect();
      const Box item = SeenIn(View()).red;
      ASSERT_FALSE(item.empty());
      slate_.mivo_whiteboard_set_tool_type(kToolSelector);
      SetRoomDelay(c.delay_ms);
      // 12 steps of 10 px: the room holds it 120 further right.
      Drag({(item.left + item.right) / 2, (item.top + item.bottom) / 2}, item,
           12, {10, 0});
      const Box let_go = item.Shifted(120, 0);
      phase_ = "answers";
      WatchFramesUntilAnswered(RedAt(let_go));
      // Another participant puts it where the drag's sixth step did, in
      // one report.
      static const float kCorners[] = {0, 0, 60, 40};
      roomsim_item moved = Rect(board_, 260, 150, kRed);
      moved.points = kCorners;
      moved.size = 16;
      ASSERT_TRUE(slate_.roomsim_remote_update(id, &moved));
      const Box theirs = item.Shifted(60, 0);
      phase_ = "another's move";
      WatchFramesUntilAnswered(EitherOf(RedAt(let_go), RedAt(theirs)));
      ExpectNoWrongFrame();
      Settle();
      EXPECT_LE(SeenIn(SettledView()).red.Off(theirs), 1);
      EXPECT_FLOAT_EQ(260.0f, RoomX(id));
      break;
    }
    case OnTheirWay::kAnothersTextEqualToAnEarlierOne: {
      const uint64_t id = EditRemoteText("abcde", {108, 112}, c.delay_ms, "f");
      Click({790, 440});  // finishes the edit
      const Box text = SeenIn(View()).red;
      ASSERT_FALSE(text.empty());
      // Then the user drags it away a little.
      Drag({108, 112}, text, 5);
      const Box let_go = text.Shifted(25, 15);
      phase_ = "answers";
      WatchFramesUntilAnswered(RedAt(let_go));
      // Another participant puts it back as it was after the user's first
      // steps: the text the edit began with, where the drag's second step
      // put it.
      float at[2] = {0, 0};
      ASSERT_TRUE(slate_.roomsim_item_state(board_, id, at, nullptr, 0));
      roomsim_item theirs =
          TextItem("abcde", at[0] - 100 - 15, at[1] - 100 - 9);
      ASSERT_TRUE(slate_.roomsim_remote_update(id, &theirs));
      const Box back = text.Shifted(10, 6);
      phase_ = "another's text";
      auto at_either = [let_go, back](const Seen& seen) -> std::string {
        for (const Box& place : {let_go, back}) {
          if (std::abs(seen.red.left - place.left) <= kMostOff &&
              std::abs(seen.red.top - place.top) <= kMostOff &&
              seen.blue.empty()) {
            return "";
          }
        }
        return "red at " + seen.red.Describe() + ", the user let it go at " +
               let_go.Describe();
      };
      WatchFramesUntilAnswered(at_either);
      ExpectNoWrongFrame();
      Settle();
      const Box settled = SeenIn(SettledView()).red;
      EXPECT_LE(std::abs(settled.left - back.left), 1) << settled.Describe();
      EXPECT_LT(settled.right, back.right - kMostOff)
          << "still the user's longer text: " << settled.Describe();
      EXPECT_EQ("abcde", RoomText(id));
      break;
    }
    case OnTheirWay::kFastDrag:
    case OnTheirWay::kReleasedWithMovesQueued: {
      const uint64_t id = RemoteRect();
      const Box item = SeenIn(View()).red;
      ASSERT_FALSE(item.empty());
      slate_.mivo_whiteboard_set_tool_type(kToolSelector);
      SetRoomDelay(c.delay_ms);
      const Box let_go = item.Shifted(kFastStep * kFastSteps, 0);
      const Check check = NeverBack(let_go);
      FastDrag({(item.left + item.right) / 2, (item.top + item.bottom) / 2},
               std::chrono::milliseconds(
                   c.what == OnTheirWay::kFastDrag ? 2 : 0),
               check);
      WatchFramesUntilAnswered(check);
      // A UI thread that takes several moves at once (all of them, when
      // they come at once) makes few frames.
      ExpectNoWrongFrame(c.what == OnTheirWay::kFastDrag ? 2 : 1);
      Settle();
      EXPECT_LE(SeenIn(SettledView()).red.Off(let_go), 1)
          << SeenIn(SettledView()).red.Describe() << ", let go at "
          << let_go.Describe();
      EXPECT_FLOAT_EQ(200.0f + kFastStep * kFastSteps, RoomX(id));
      break;
    }
    case OnTheirWay::kEditBackToAnEarlierText: {
      const uint64_t id = EditRemoteText("ab", {104, 112}, c.delay_ms, "c");
      // Back to "ab": every frame from here on is kept and compared with
      // the text once everything has settled.
      std::vector<Seen> back;
      auto keep = [&back](const Seen& seen) {
        back.push_back(seen);
        return std::string();
      };
      mwhost_type_text("\b", kWait);
      WatchFrames(kPace, keep);
      Click({790, 440});  // finishes the edit
      WatchFramesUntilAnswered(keep);
      Settle();
      const Box last = SeenIn(SettledView()).red;
      ASSERT_FALSE(last.empty());
      size_t other = 0;
      std::string first;
      for (const Seen& seen : back) {
        if (seen.red.Off(last) <= kMostOff) continue;
        if (other++ == 0) first = seen.red.Describe();
      }
      EXPECT_EQ(0u, other) << other << " of " << back.size()
                           << " frames after the text went back show "
                           << "another, the first at " << first
                           << ", the text at " << last.Describe();
      EXPECT_EQ("ab", RoomText(id));
      break;
    }
    case OnTheirWay::kEraseNeverCarriedOutThenReload: {
      const uint64_t id = RemoteRect();
      const Box item = SeenIn(View()).red;
      ASSERT_FALSE(item.empty());
      slate_.roomsim_lose_next("mivo_whiteboard_canvas_delete_item");
      SetRoomDelay(c.delay_ms);
      slate_.mivo_whiteboard_set_tool_type(kToolEraser);
      phase_ = "erased";
      Click({(item.left + item.right) / 2, (item.top + item.bottom) / 2});
      WatchFramesUntilAnswered([](const Seen& seen) -> std::string {
        return seen.red.empty() ? "" : "the erased item at " +
                                           seen.red.Describe();
      });
      ASSERT_EQ(std::vector<uint64_t>{id}, RoomIds());
      // The board is shown again: its load brings what the room holds.
      const uint64_t other = slate_.roomsim_copy_board(board_);
      ASSERT_NE(0u, other);
      Settle();
      slate_.mivo_whiteboard_set_current_whiteboard(view_, other);
      Settle();
      phase_ = "shown again";
      slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
      WatchFramesUntilAnswered([item](const Seen& seen) -> std::string {
        if (seen.red.empty() || seen.red.Off(item) <= kMostOff) return "";
        return "red at " + seen.red.Describe() + ", the room holds it at " +
               item.Describe();
      });
      ExpectNoWrongFrame(2);
      // The item shows once the answer is over: the room has been quiet
      // for a while after it.
      const Surface shown = WaitForView([item](const Surface& s) {
        return SeenIn(s).red.Off(item) <= 1;
      });
      EXPECT_LE(SeenIn(shown).red.Off(item), 1) << SeenIn(shown).red.Describe();
      break;
    }
  }
  ExpectAFreshViewShowsIt();
}

INSTANTIATE_TEST_SUITE_P(
    ChangesAndDelays, SlateOwnChangesOnTheirWayTest,
    ::testing::Values(
        OnTheirWayCase{"AnothersMoveOntoAPlaceOfTheDragAtOnce",
                       OnTheirWay::kAnothersMoveOntoAPlaceOfTheDrag, 0},
        OnTheirWayCase{"AnothersMoveOntoAPlaceOfTheDrag300msLate",
                       OnTheirWay::kAnothersMoveOntoAPlaceOfTheDrag, 300},
        OnTheirWayCase{"AnothersTextEqualToAnEarlierOneAtOnce",
                       OnTheirWay::kAnothersTextEqualToAnEarlierOne, 0},
        OnTheirWayCase{"AnothersTextEqualToAnEarlierOne300msLate",
                       OnTheirWay::kAnothersTextEqualToAnEarlierOne, 300},
        OnTheirWayCase{"FastDragAtOnce", OnTheirWay::kFastDrag, 0},
        OnTheirWayCase{"FastDrag300msLate", OnTheirWay::kFastDrag, 300},
        OnTheirWayCase{"ReleasedWithMovesQueuedAtOnce",
                       OnTheirWay::kReleasedWithMovesQueued, 0},
        OnTheirWayCase{"ReleasedWithMovesQueued300msLate",
                       OnTheirWay::kReleasedWithMovesQueued, 300},
        OnTheirWayCase{"EditBackToAnEarlierTextAtOnce",
                       OnTheirWay::kEditBackToAnEarlierText, 0},
        OnTheirWayCase{"EditBackToAnEarlierText300msLate",
                       OnTheirWay::kEditBackToAnEarlierText, 300},
        OnTheirWayCase{"EraseNeverCarriedOutThenReloadAtOnce",
                       OnTheirWay::kEraseNeverCarriedOutThenReload, 0},
        OnTheirWayCase{"EraseNeverCarriedOutThenReload300msLate",
                       OnTheirWay::kEraseNeverCarriedOutThenReload, 300}),
    [](const ::testing::TestParamInfo<OnTheirWayCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace slate_testing
