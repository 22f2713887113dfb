// The room's reports against the local user's drawing, typing and editing,
// through the exports of libMivoSlate.so over roomsim: what the room holds
// and what the view shows agree whatever the room's echo, its delivery
// threads or a busy UI thread do to the order of events, and nothing runs
// off the UI thread.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "whiteboard/api/mivo_slate_views_test_support.h"

// Text is drawn on the library's UI thread, which ends before the process:
// the text layer's per-thread font map then leaves fontconfig's allocations
// behind. Outside our code; nothing of ours is suppressed.
extern "C" __attribute__((visibility("default"), used)) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace slate_testing {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00A000;
constexpr uint32_t kSelectionFrame = 0xFFB0B3B8;
constexpr int kToolPen = 1, kToolText = 2, kToolSelector = 32,
              kToolEraser = 64;
constexpr int kKeyRight = 39;

// The application's scroll and added-board notifies: counts the calls made
// off the UI thread and, when armed, keeps the UI thread inside one call
// until released, as a slow application would.
class CallbackProbe {
 public:
  static void ScrollNotify(uint64_t, float, float, uint32_t, void* ctx) {
    static_cast<CallbackProbe*>(ctx)->OnCall();
  }
  static void AddedNotify(const uint64_t*, uint32_t, void* ctx) {
    static_cast<CallbackProbe*>(ctx)->OnCall();
  }
  // The next call holds the UI thread until Release.
  void Arm() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++armed_;
  }
  // Waits until the armed call holds the UI thread.
  bool WaitInside() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20),
                             [&] { return entered_ == armed_; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = armed_;
    changed_.notify_all();
  }
  mw::DWORD ui_thread = 0;
  std::atomic<int> calls{0};
  std::atomic<int> off_ui_thread{0};

 private:
  void OnCall() {
    calls++;
    if (mw::GetCurrentThreadId() != ui_thread) off_ui_thread++;
    std::unique_lock<std::mutex> hold(mutex_);
    if (entered_ == armed_ || released_ == armed_) return;
    const int mine = entered_ = armed_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return released_ >= mine; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts of arming, of calls held for an arming, and of releases.
  int armed_ = 0;
  int entered_ = 0;
  int released_ = 0;
};

class SlateRoomSyncTest : public SlateViewsTest {
 protected:
  void TearDown() override {
    probe_.Release();
    SlateViewsTest::TearDown();
  }

  void InstallCallbackProbe() {
    probe_.ui_thread = recorder_.ui_thread;
    slate_.mivo_whiteboard_reg_scroll_changed_notify(
        &CallbackProbe::ScrollNotify, &probe_);
    slate_.mivo_whiteboard_reg_added_whiteboard_notify(
        &CallbackProbe::AddedNotify, &probe_);
  }
  // The room's text of item `id`; "<none>" when it has no such item.
  std::string RoomText(uint64_t id) {
    char text[1024];
    if (!slate_.roomsim_item_state(board_, id, nullptr, text, sizeof text)) {
      return "<none>";
    }
    return text;
  }
  std::vector<uint64_t> RoomIds() {
    std::vector<uint64_t> ids(slate_.roomsim_item_ids(board_, nullptr, 0));
    ids.resize(slate_.roomsim_item_ids(board_, ids.data(),
                                       static_cast<uint32_t>(ids.size())));
    return ids;
  }
  uint64_t NewestRoomItem() {
    const std::vector<uint64_t> ids = RoomIds();
    return ids.empty() ? 0 : ids.back();
  }
  // A list the application asks for now names no board.
  void ExpectAnEmptyList() {
    const uint32_t seq = slate_.mivo_whiteboard_get_whiteboard_list();
    const std::string list = "list " + std::to_string(seq) + " ";
    ASSERT_TRUE(recorder_.WaitFor(list, 1));
    EXPECT_EQ(list + "0 null 0", recorder_.Starting(list)[0]);
  }
  void Click(int x, int y) { Stroke({{x, y}, {x, y}}); }
  // Ends the text being typed or edited, as a click beside it does.
  void FinishText() {
    slate_.mivo_whiteboard_set_tool_type(kToolSelector);
    Click(790, 440);
  }
  // Types `utf8` one character at a time: `pace` 0 posts every key at
  // once, 1 lets the room deliver its echo between keys, 2 also lets the
  // UI thread take each echo before the next key.
  void Type(const std::string& utf8, int pace) {
    for (size_t i = 0; i < utf8.size();) {
      size_t n = 1;
      while (i + n < utf8.size() && (utf8[i + n] & 0xC0) == 0x80) ++n;
      mwhost_type_text(utf8.substr(i, n).c_str(), pace == 0 ? 0 : kWait);
      if (pace >= 1) slate_.roomsim_wait_idle();
      if (pace == 2) Settle();
      i += n;
    }
    Settle();
  }
  // The board asks the room for every item again (a zoom there and back),
  // and the room's answer wins over what the board holds. The zoom shows a
  // scaled preview first and sharpens it over later frames: compare views
  // through WaitForView.
  void ReloadFromRoom() {
    slate_.mivo_whiteboard_set_scale_factor(board_, 2);
    Settle();
    slate_.mivo_whiteboard_set_scale_factor(board_, 1);
    Settle();
  }
  // The board reloaded from the room shows `shown` again, pixel for pixel.
  void ExpectTheRoomGivesBack(const Surface& shown) {
    ReloadFromRoom();
    const Surface reloaded = WaitForView(
        [&](const Surface& s) { return s.pixels == shown.pixels; });
    EXPECT_TRUE(shown.pixels == reloaded.pixels)
        << Differences(shown, reloaded);
  }
  static roomsim_item Text(uint64_t board, const float* origin,
                           const char* text) {
    roomsim_item item{};
    item.whiteboard_id = board;
    item.type = 2;
    item.points = origin;
    item.point_count = 1;
    item.text = text;
    item.size = 24;
    item.color = kGreen;
    item.zorder = 1;
    item.operate_finished = true;
    return item;
  }
  // The top `height` rows of a view.
  static std::vector<uint32_t> Crop(const Surface& s, int height) {
    const size_t n = static_cast<size_t>(std::min(height, s.height)) *
                     static_cast<size_t>(s.width);
    return std::vector<uint32_t>(s.pixels.begin(),
                                 s.pixels.begin() + static_cast<long>(n));
  }
  CallbackProbe probe_;
};

// Texts typed at several paces, with the room's echo of every key arriving
// in between, reach the room and the screen whole, are finished, and undo
// and redo take each as one item. Characters outside the Basic Multilingual
// Plane (two UTF-16 units each) are kept too.
TEST_F(SlateRoomSyncTest, TypedTextsReachTheRoomWholeWhateverTheEcho) {
  ShowBoard();
  slate_.mivo_whiteboard_set_brush_color(kGreen);
  slate_.mivo_whiteboard_set_text_size(24);
  struct Case {
    const char* text;
    int pace;
  };
  const Case cases[] = {
      {"Mivo", 0},
      {"Mivo", 1},
      {"Mivo", 2},
      {"The quick brown fox jumps", 1},
      {"The quick brown fox jumps", 2},
      {"Hi\xF0\x9F\x98\x80", 2},                 // an emoji
      {"\xF0\xA0\x80\x80 and \xF0\xA0\x80\x8B", 2},  // CJK extension B
      {"\xF0\xA0\x80\x80 and \xF0\xA0\x80\x8B", 0},
  };
  std::vector<uint64_t> ids;
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " pace " + std::to_string(c.pace));
    slate_.mivo_whiteboard_set_tool_type(kToolText);
    const size_t end_draws = CountCalls("mivo_whiteboard_canvas_end_draw");
    Click(20, 20 + 55 * row++);
    Type(c.text, c.pace);
    FinishText();
    ids.push_back(NewestRoomItem());
    EXPECT_EQ(c.text, RoomText(ids.back()));
    EXPECT_EQ(end_draws + 1, CountCalls("mivo_whiteboard_canvas_end_draw"));
  }
  EXPECT_EQ(ids.size(), RoomIds().size());
  // The screen shows what the room holds: reloading it changes nothing.
  const Surface typed = View();
  EXPECT_LT(0u, typed.Count(kGreen));
  ReloadFromRoom();
  // Rows of characters the font lacks are drawn as boxes whose fine detail
  // may differ between two draws; there, both must show the whole text.
  const int boxed_rows = 2;
  const int exact_height = 20 + 55 * (row - boxed_rows) - 10;
  const Surface reloaded = WaitForView([&](const Surface& s) {
    return Crop(typed, exact_height) == Crop(s, exact_height);
  });
  EXPECT_TRUE(Crop(typed, exact_height) == Crop(reloaded, exact_height))
      << Differences(typed, reloaded);
  for (int r = row - boxed_rows; r < row; ++r) {
    EXPECT_LT(0u, CountIn(typed, 0, 10 + 55 * r, kViewWidth, 50, kGreen))
        << "row " << r;
    EXPECT_LT(0u, CountIn(reloaded, 0, 10 + 55 * r, kViewWidth, 50, kGreen))
        << "row " << r;
  }

  // Undo takes back the last text as one item, redo brings it back.
  slate_.mivo_whiteboard_undo(board_);
  Settle();
  EXPECT_EQ("<none>", RoomText(ids.back()));
  EXPECT_EQ(ids.size() - 1, RoomIds().size());
  const int last_y = 20 + 55 * (row - 1);
  EXPECT_EQ(0u, CountIn(View(), 0, last_y - 5, kViewWidth, 50, kGreen));
  slate_.mivo_whiteboard_redo(board_);
  Settle();
  EXPECT_EQ(cases[row - 1].text, RoomText(ids.back()));
  const Surface redone = WaitForView([&](const Surface& s) {
    return Crop(s, exact_height) == Crop(reloaded, exact_height) &&
           CountIn(s, 0, last_y - 5, kViewWidth, 50, kGreen) > 0;
  });
  EXPECT_TRUE(Crop(redone, exact_height) == Crop(reloaded, exact_height))
      << Differences(reloaded, redone);
  EXPECT_LT(0u, CountIn(redone, 0, last_y - 5, kViewWidth, 50, kGreen));
}

// The user presses with the text tool and moves before letting go: the
// text stands where the button came up, on this screen and in the room, so
// the others see it there too and a reload does not move it.
TEST_F(SlateRoomSyncTest, ATextDraggedBeforeTypingReachesTheRoomWhereItStands) {
  ShowBoard();
  slate_.mivo_whiteboard_set_brush_color(kGreen);
  slate_.mivo_whiteboard_set_text_size(24);
  slate_.mivo_whiteboard_set_tool_type(kToolText);
  Stroke({{100, 80}, {180, 160}, {300, 240}});
  Type("abc", 2);
  FinishText();
  const uint64_t id = NewestRoomItem();
  ASSERT_EQ("abc", RoomText(id));
  float xy[2] = {0, 0};
  ASSERT_TRUE(slate_.roomsim_item_state(board_, id, xy, nullptr, 0));
  EXPECT_EQ(300, xy[0]);
  EXPECT_EQ(240, xy[1]);
  const Surface typed = View();
  EXPECT_LT(0u, CountIn(typed, 290, 230, 150, 60, kGreen));
  EXPECT_EQ(typed.Count(kGreen), CountIn(typed, 290, 230, 150, 60, kGreen));
  ExpectTheRoomGivesBack(typed);
}

// The caret is the thread's one: a text finished here earlier that goes
// later (another participant deletes it, or removes its board) leaves the
// caret of the text being typed now in its place.
TEST_F(SlateRoomSyncTest, ATextThatGoesLeavesTheCaretOfTheOneBeingTyped) {
  enum class Away { kItemDeleted, kBoardRemoved };
  for (const Away away : {Away::kItemDeleted, Away::kBoardRemoved}) {
    SCOPED_TRACE(away == Away::kItemDeleted ? "item deleted" : "board removed");
    if (view_ == 0) ShowBoard();
    // The earlier text: on this board, or on one shown for it alone.
    uint64_t earlier_board = board_;
    if (away == Away::kBoardRemoved) {
      earlier_board = CreateBoard();
      slate_.mivo_whiteboard_set_current_whiteboard(view_, earlier_board);
      Settle();
    }
    slate_.mivo_whiteboard_set_tool_type(kToolText);
    Click(50, 50);
    Type("a", 2);
    slate_.mivo_whiteboard_set_tool_type(kToolSelector);
    Click(790, 440);
    const uint64_t earlier_text = NewestRoomItem();
    if (away == Away::kBoardRemoved) {
      slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
      Settle();
    }
    // The text being typed now.
    slate_.mivo_whiteboard_set_tool_type(kToolText);
    Click(300, 200);
    Type("b", 2);
    mwhost_caret caret{};
    ASSERT_EQ(1, mwhost_get_caret(recorder_.ui_thread, &caret));
    ASSERT_EQ(Hwnd(view_), caret.hwnd);
    if (away == Away::kItemDeleted) {
      ASSERT_NE(0u, earlier_text);
      slate_.roomsim_remote_delete(board_, earlier_text);
    } else {
      slate_.roomsim_remote_remove(earlier_board);
    }
    Settle();
    EXPECT_EQ(1, mwhost_get_caret(recorder_.ui_thread, &caret));
    EXPECT_EQ(Hwnd(view_), caret.hwnd);
    EXPECT_TRUE(caret.visible);
    FinishText();
    EXPECT_EQ(0, mwhost_get_caret(recorder_.ui_thread, &caret));
  }
}

// Editing another participant's text updates that item in the room, so a
// reload shows the edit.
TEST_F(SlateRoomSyncTest, AnEditedRemoteTextReloadsEdited) {
  ShowBoard();
  const float origin[] = {100, 100};
  const roomsim_item text = Text(board_, origin, "abc");
  const uint64_t id = slate_.roomsim_remote_draw(&text);
  ASSERT_NE(0u, id);
  Settle();
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  Click(108, 112);  // selects it
  mwhost_double_click(kViewX + 108, kViewY + 112, kWait);
  Settle();
  for (int i = 0; i < 3; ++i) {
    mwhost_inject_key(kKeyRight, 1, kWait);
    mwhost_inject_key(kKeyRight, 0, kWait);
  }
  Type("de", 2);
  FinishText();
  EXPECT_EQ("abcde", RoomText(id));
  EXPECT_EQ(0u, CountCalls("mivo_whiteboard_canvas_draw_text"));
  EXPECT_EQ(1u, RoomIds().size());
  const Surface edited = View();
  ExpectTheRoomGivesBack(edited);
}

// Another participant's text is longer than a text holds here (a client
// with a wider limit sent it): it shows its first part, and a double-click
// on it leaves the room's text whole rather than sending that part back.
TEST_F(SlateRoomSyncTest, ATextLongerThanHeldHereIsNotCutByAnEdit) {
  ShowBoard();
  std::string long_text;
  for (int line = 0; line < 12; ++line) {
    if (line > 0) long_text += "\n";
    long_text += std::string(24, static_cast<char>('a' + line));
  }
  ASSERT_LT(200u, long_text.size());
  const float origin[] = {100, 40};
  const roomsim_item text = Text(board_, origin, long_text.c_str());
  const uint64_t id = slate_.roomsim_remote_draw(&text);
  ASSERT_NE(0u, id);
  Settle();
  EXPECT_LT(0u, CountIn(View(), 100, 40, 200, 30, kGreen));
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  Click(108, 50);
  mwhost_double_click(kViewX + 108, kViewY + 50, kWait);
  Settle();
  Type("z", 2);
  FinishText();
  EXPECT_EQ(long_text, RoomText(id));
  EXPECT_EQ(0u, CountCalls("mivo_whiteboard_canvas_edit_text"));
}

// An item deleted by another participant leaves the selection with its
// frame, and a drag there moves nothing; a text being edited that its
// author deletes goes from the screen and gets no more keys.
TEST_F(SlateRoomSyncTest, ARemoteDeleteReachesTheSelectionAndTheEdit) {
  ShowBoard();
  const Surface empty = View();
  const roomsim_item rect = Rect(board_, 200, 200, kBlue);
  const uint64_t rect_id = slate_.roomsim_remote_draw(&rect);
  ASSERT_NE(0u, rect_id);
  Settle();
  slate_.mivo_whiteboard_set_tool_type(kToolSelector);
  Click(220, 200);
  ASSERT_LT(0u, View().Count(kSelectionFrame));
  slate_.roomsim_remote_delete(board_, rect_id);
  Settle();
  EXPECT_EQ(0u, View().Count(kSelectionFrame));
  EXPECT_EQ(0u, View().Count(kBlue));
  Stroke({{220, 200}, {260, 240}, {300, 260}});
  EXPECT_EQ(0u, CountCalls("mivo_whiteboard_canvas_move_items"));
  EXPECT_TRUE(empty.pixels == View().pixels) << Differences(empty, View());

  const float origin[] = {100, 100};
  const roomsim_item text = Text(board_, origin, "abc");
  const uint64_t text_id = slate_.roomsim_remote_draw(&text);
  Settle();
  Click(108, 112);
  mwhost_double_click(kViewX + 108, kViewY + 112, kWait);
  Settle();
  const size_t edits = CountCalls("mivo_whiteboard_canvas_edit_text");
  ASSERT_LE(1u, edits);
  slate_.roomsim_remote_delete(board_, text_id);
  Settle();
  Type("x", 2);
  FinishText();
  EXPECT_EQ(edits, CountCalls("mivo_whiteboard_canvas_edit_text"));
  EXPECT_EQ(0u, CountCalls("mivo_whiteboard_canvas_draw_text"));
  EXPECT_TRUE(empty.pixels == View().pixels) << Differences(empty, View());
}

// The room reports a board in the units of the size the view told it last:
// zoomed to 2 about the middle of the 800 x 450 view, another participant's
// rectangle shows twice as large where the zoom puts it, and a stroke drawn
// zoomed comes back at half its size where it was drawn once the zoom is
// undone.
TEST_F(SlateRoomSyncTest, AZoomShowsTheRoomsItemsWhereTheZoomPutsThem) {
  ShowBoard();
  const roomsim_item rect = Rect(board_, 300, 200, kBlue);  // 40 x 30
  ASSERT_NE(0u, slate_.roomsim_remote_draw(&rect));
  Settle();
  // Only inside (x, y, w, h) of the view, and there.
  auto only_in = [](uint32_t colour, int x, int y, int w, int h) {
    return [=](const Surface& s) {
      const size_t in = CountIn(s, x, y, w, h, colour);
      return in > 0 && in == s.Count(colour);
    };
  };
  ASSERT_TRUE(only_in(kBlue, 295, 195, 50, 40)(View()));
  slate_.mivo_whiteboard_set_scale_factor(board_, 2);
  Settle();
  // Board point p shows at 2 p - (400, 225): the rectangle at (200, 175),
  // 80 x 60.
  auto zoomed = only_in(kBlue, 195, 170, 90, 70);
  EXPECT_TRUE(zoomed(WaitForView(zoomed)));

  slate_.mivo_whiteboard_set_brush_color(kRed);
  slate_.mivo_whiteboard_set_brush_size(4);
  Stroke({{200, 300}, {240, 330}, {280, 340}});  // board (300,262)-(340,282)
  slate_.mivo_whiteboard_set_scale_factor(board_, 1);
  Settle();
  auto drawn = only_in(kRed, 290, 252, 60, 40);
  EXPECT_TRUE(drawn(WaitForView(drawn)));
  EXPECT_TRUE(only_in(kBlue, 295, 195, 50, 40)(View()));
}

// With the room delivering on two threads, an update may arrive after its
// item's delete: it must not bring the item back.
TEST_F(SlateRoomSyncTest, UpdatesRacingTheirDeleteLeaveNoGhosts) {
  UseTwoDeliveryThreads();
  ShowBoard();
  for (int i = 0; i < 300; ++i) {
    roomsim_item rect = Rect(board_, 20 + (i % 15) * 50, 20 + (i / 15) % 10 * 40,
                             kBlue);
    const uint64_t id = slate_.roomsim_remote_draw(&rect);
    ASSERT_NE(0u, id);
    rect.pos[0] += 5;
    slate_.roomsim_remote_update(id, &rect);
    slate_.roomsim_remote_delete(board_, id);
  }
  Settle();
  EXPECT_TRUE(RoomIds().empty());
  EXPECT_EQ(0u, View().Count(kBlue));
  ReloadFromRoom();
  EXPECT_EQ(0u, View().Count(kBlue));
}

// The user's stroke or text is under way when the application takes its
// view away (destroys it, shows another board in it, or ends the session):
// the room is told it ended, with the text typed so far, so that nobody
// keeps an item that never finishes.
TEST_F(SlateRoomSyncTest, AStrokeOrTextEndsWhenItsViewGoes) {
  enum class Away { kDestroyView, kShowAnother, kUninitialize, kUnload };
  struct Case {
    const char* name;
    int tool;
    Away away;
  } const cases[] = {{"pen, view destroyed", kToolPen, Away::kDestroyView},
                     {"pen, another board shown", kToolPen, Away::kShowAnother},
                     {"text, view destroyed", kToolText, Away::kDestroyView},
                     {"text, another board shown", kToolText,
                      Away::kShowAnother},
                     {"pen, session ended", kToolPen, Away::kUninitialize},
                     // Last: the library is gone after it.
                     {"pen, library unloaded", kToolPen, Away::kUnload}};
  // roomsim outlives the library, keeping its call log.
  void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, room);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!recorder_.Starting("uninit").empty()) {
      slate_.mivo_whiteboard_initialize(app_id_, sign_.c_str(),
                                        static_cast<uint32_t>(sign_.size()));
      ASSERT_TRUE(recorder_.WaitFor("init", 2));
    }
    ShowBoard();
    const uint64_t other = CreateBoard();
    slate_.mivo_whiteboard_set_tool_type(c.tool);
    // The room's end_draw calls for the board under way.
    auto ends = [this] {
      size_t count = 0;
      for (const std::string& line : Calls("mivo_whiteboard_canvas_end_draw")) {
        if (Field(line, "wb") == static_cast<long long>(board_)) ++count;
      }
      return count;
    };
    if (c.tool == kToolText) {
      Click(20, 20);
      Type("Mivo", 2);
    } else {
      mwhost_inject_mouse(mw::WM_LBUTTONDOWN, kViewX + 10, kViewY + 10, kWait);
      mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + 60, kViewY + 60, kWait);
      Settle();
    }
    const uint64_t item = NewestRoomItem();
    ASSERT_NE(0u, item);
    ASSERT_EQ(0u, ends());
    switch (c.away) {
      case Away::kDestroyView:
        slate_.mivo_whiteboard_destroy_view(view_);
        break;
      case Away::kShowAnother:
        slate_.mivo_whiteboard_set_current_whiteboard(view_, other);
        break;
      case Away::kUninitialize:
        ASSERT_TRUE(Uninitialize());
        break;
      case Away::kUnload:
        ASSERT_EQ(0, dlclose(slate_.handle));
        slate_.handle = nullptr;
        break;
    }
    if (slate_.handle != nullptr) Settle();
    mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
    EXPECT_EQ(1u, ends());
    if (c.tool == kToolText) EXPECT_EQ("Mivo", RoomText(item));
    if (c.away == Away::kShowAnother) slate_.mivo_whiteboard_destroy_view(view_);
  }
  dlclose(room);
}

// The user drags selected items when the application takes the view away
// from the board (destroys it, shows another board in it, or undoes on the
// board): the room hears the move end, as at the release, so that no
// update of the board stays open there.
TEST_F(SlateRoomSyncTest, AMoveOfTheSelectionEndsWhenItsViewGoes) {
  enum class Away { kDestroyView, kShowAnother, kUndo };
  const struct {
    const char* name;
    Away away;
    bool second_view;  // a hidden second view shows the board too
  } cases[] = {{"view destroyed", Away::kDestroyView, false},
               {"another board shown", Away::kShowAnother, false},
               {"another board shown, the board still in a second view",
                Away::kShowAnother, true},
               {"undo", Away::kUndo, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowBoard();
    uint64_t second = 0;
    if (c.second_view) {
      second = CreateView();
      ASSERT_NE(0u, second);
      slate_.mivo_whiteboard_set_current_whiteboard(second, board_);
      slate_.mivo_whiteboard_show_view(second, false);
    }
    const uint64_t other = CreateBoard();
    const roomsim_item rect = Rect(board_, 40, 40, kBlue);
    ASSERT_NE(0u, slate_.roomsim_remote_draw(&rect));
    Settle();
    auto updates = [this](const char* fn) {
      size_t count = 0;
      for (const std::string& line : Calls(fn)) {
        if (Field(line, "wb") == static_cast<long long>(board_)) ++count;
      }
      return count;
    };
    slate_.mivo_whiteboard_set_tool_type(kToolSelector);
    mwhost_inject_mouse(mw::WM_LBUTTONDOWN, kViewX + 60, kViewY + 55, kWait);
    mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + 160, kViewY + 95, kWait);
    Settle();
    ASSERT_EQ(1u, updates("mivo_whiteboard_canvas_begin_update"));
    ASSERT_EQ(0u, updates("mivo_whiteboard_canvas_end_update"));
    switch (c.away) {
      case Away::kDestroyView:
        slate_.mivo_whiteboard_destroy_view(view_);
        break;
      case Away::kShowAnother:
        slate_.mivo_whiteboard_set_current_whiteboard(view_, other);
        break;
      case Away::kUndo:
        slate_.mivo_whiteboard_undo(board_);
        break;
    }
    Settle();
    mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
    EXPECT_EQ(1u, updates("mivo_whiteboard_canvas_end_update"));
    if (c.away != Away::kDestroyView) slate_.mivo_whiteboard_destroy_view(view_);
    if (second != 0) slate_.mivo_whiteboard_destroy_view(second);
    Settle();
  }
}

// Two views show one board and the user types in one of them when the
// application takes the first view away from the board (shows another
// board in it, or destroys it): a text typed in that view ends in the room
// with what was typed and takes its caret along; one typed in the other
// view, which still shows the board, stays open there.
TEST_F(SlateRoomSyncTest, ATextEndsWithTheViewItIsTypedInThoughAnotherShowsItsBoard) {
  enum class Away { kShowAnother, kDestroyView };
  struct Case {
    const char* name;
    int typed_in;  // 0: the view that goes, 1: the other one
    Away away;
    size_t ends;
  } const cases[] = {
      {"typed in the view shown another board", 0, Away::kShowAnother, 1},
      {"typed in the view destroyed", 0, Away::kDestroyView, 1},
      {"typed in the view that stays", 1, Away::kShowAnother, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowBoard();
    const uint64_t views[] = {view_, CreateView()};
    ASSERT_NE(0u, views[1]);
    slate_.mivo_whiteboard_set_current_whiteboard(views[1], board_);
    const uint64_t other = CreateBoard();
    slate_.mivo_whiteboard_set_tool_type(kToolText);
    Settle();
    const mw::HWND typing = Hwnd(views[c.typed_in]);
    ASSERT_EQ(1, mwhost_activate(typing, kWait));
    ASSERT_EQ(1, mwhost_post_mouse(typing, mw::WM_LBUTTONDOWN, 20, 20, kWait));
    ASSERT_EQ(1, mwhost_post_mouse(typing, mw::WM_LBUTTONUP, 20, 20, kWait));
    Type("Mivo", 2);
    const uint64_t item = NewestRoomItem();
    ASSERT_NE(0u, item);
    auto ends = [this] {
      size_t count = 0;
      for (const std::string& line : Calls("mivo_whiteboard_canvas_end_draw")) {
        if (Field(line, "wb") == static_cast<long long>(board_)) ++count;
      }
      return count;
    };
    const size_t ends_before = ends();
    if (c.away == Away::kShowAnother) {
      slate_.mivo_whiteboard_set_current_whiteboard(views[0], other);
    } else {
      slate_.mivo_whiteboard_destroy_view(views[0]);
    }
    Settle();
    EXPECT_EQ(c.ends, ends() - ends_before);
    mwhost_caret caret{};
    mwhost_get_caret(recorder_.ui_thread, &caret);
    if (c.ends == 1) {
      EXPECT_EQ("Mivo", RoomText(item));
      EXPECT_EQ(nullptr, caret.hwnd);
    } else {
      EXPECT_EQ(typing, caret.hwnd);
    }
    for (const uint64_t view : views) slate_.mivo_whiteboard_destroy_view(view);
    Settle();
  }
}

// Another participant adds boards and removes each at once, and the room
// reports both on either of its threads: a board whose removal was handled
// first must not come back when its late addition arrives. Nothing is
// announced after its removal, and a list names none of them.
TEST_F(SlateRoomSyncTest, BoardsRacingTheirRemovalLeaveNoGhosts) {
  UseTwoDeliveryThreads();
  recorder_.Clear();
  std::vector<uint64_t> ids;
  for (int i = 0; i < 300; ++i) {
    ids.push_back(slate_.roomsim_remote_add(
        "away", "{\"whiteboard_page_count\":1}", 16, 9));
    ASSERT_NE(0u, ids.back());
    slate_.roomsim_remote_remove(ids.back());
  }
  Settle();
  ASSERT_EQ(0u, slate_.roomsim_whiteboard_count());
  const std::vector<std::string> lines = recorder_.Lines();
  std::vector<uint64_t> announced_after_removal;
  for (const uint64_t id : ids) {
    const auto removed =
        std::find(lines.begin(), lines.end(), "removed " + std::to_string(id));
    ASSERT_NE(lines.end(), removed) << id;
    if (std::find(removed, lines.end(), "added [" + std::to_string(id) + "]") !=
        lines.end()) {
      announced_after_removal.push_back(id);
    }
  }
  EXPECT_EQ(std::vector<uint64_t>{}, announced_after_removal);
  ExpectAnEmptyList();
}

// The application lists the boards while another participant removes one
// of them, and the room answers the list (made before the removal) on one
// of its threads and reports the removal on the other: a board whose
// removal was handled first must not come back with the late list. A list
// asked for at the end names none of them.
TEST_F(SlateRoomSyncTest, BoardsRemovedWhileListedLeaveNoGhosts) {
  UseTwoDeliveryThreads();
  for (int i = 0; i < 300; ++i) {
    const uint64_t id = slate_.roomsim_remote_add(
        "away", "{\"whiteboard_page_count\":1}", 16, 9);
    ASSERT_NE(0u, id);
    Settle();
    ASSERT_NE(0u, slate_.mivo_whiteboard_get_whiteboard_list());
    slate_.roomsim_remote_remove(id);
  }
  Settle();
  ASSERT_EQ(0u, slate_.roomsim_whiteboard_count());
  ExpectAnEmptyList();
}

// Another participant removes each board this client creates at once, and
// the room answers the creation on one of its threads and reports the
// removal on the other: a board whose removal was handled first must not
// be kept when its creation's answer comes. Each creation is still
// answered once, and a list asked for at the end names none of them.
TEST_F(SlateRoomSyncTest, BoardsRemovedAsTheyAreCreatedLeaveNoGhosts) {
  UseTwoDeliveryThreads();
  recorder_.Clear();
  const mivo_whiteboard_view_model model = PlainModel();
  constexpr int kBoards = 300;
  for (int i = 0; i < kBoards; ++i) {
    // Boards are numbered from 1001 on, and only this client makes any.
    const uint64_t id = 1001 + static_cast<uint64_t>(i);
    slate_.roomsim_set_hold(true);
    ASSERT_NE(0u, slate_.mivo_whiteboard_create_whiteboard(&model));
    Settle();
    ASSERT_EQ(1u, slate_.roomsim_whiteboard_count());
    slate_.roomsim_remote_remove(id);
    slate_.roomsim_set_hold(false);
  }
  Settle();
  ASSERT_EQ(0u, slate_.roomsim_whiteboard_count());
  EXPECT_EQ(static_cast<size_t>(kBoards), recorder_.Starting("create ").size());
  ExpectAnEmptyList();
}

// The UI thread is held inside an application callback while another
// participant sends 20,000 updates of 20 items (and scrolls): nothing of the
// board runs on another thread meanwhile, and once the thread is free the
// screen shows every item's last state.
TEST_F(SlateRoomSyncTest, AFloodOfUpdatesWhileTheUiThreadIsBusyStaysOnIt) {
  ShowBoard();
  InstallCallbackProbe();
  constexpr int kItems = 20;
  constexpr int kRounds = 1000;
  std::vector<uint64_t> ids;
  for (int i = 0; i < kItems; ++i) {
    const roomsim_item rect = Rect(board_, -500, -500, kBlue);
    ids.push_back(slate_.roomsim_remote_draw(&rect));
    ASSERT_NE(0u, ids.back());
  }
  Settle();
  probe_.Arm();
  slate_.roomsim_remote_scroll(board_, 0.001f, 0, 0);
  ASSERT_TRUE(probe_.WaitInside());
  auto cell = [](int i, float* x, float* y) {
    *x = 40.0f + static_cast<float>(i % 5) * 150;
    *y = 40.0f + static_cast<float>(i / 5) * 100;
  };
  for (int round = 0; round < kRounds; ++round) {
    const bool last = round + 1 == kRounds;
    for (int i = 0; i < kItems; ++i) {
      roomsim_item rect = Rect(board_, -600 - round, -600, kBlue);
      if (last) cell(i, &rect.pos[0], &rect.pos[1]);
      ASSERT_TRUE(slate_.roomsim_remote_update(ids[i], &rect));
    }
    if (round % 100 == 99) {
      slate_.roomsim_remote_scroll(board_, round % 200 == 99 ? 0 : 0.002f, 0,
                                   0);
    }
  }
  slate_.roomsim_wait_idle();
  probe_.Release();
  Settle();
  auto every_item_in_its_cell = [&](const Surface& s) {
    for (int i = 0; i < kItems; ++i) {
      float x, y;
      cell(i, &x, &y);
      if (CountIn(s, static_cast<int>(x) - 5, static_cast<int>(y) - 5, 52, 42,
                  kBlue) == 0) {
        return false;
      }
    }
    return true;
  };
  const Surface view = WaitForView(every_item_in_its_cell);
  EXPECT_TRUE(every_item_in_its_cell(view));
  size_t in_cells = 0;
  for (int i = 0; i < kItems; ++i) {
    float x, y;
    cell(i, &x, &y);
    in_cells += CountIn(view, static_cast<int>(x) - 5,
                        static_cast<int>(y) - 5, 52, 42, kBlue);
  }
  EXPECT_EQ(view.Count(kBlue), in_cells);
  EXPECT_LT(1, probe_.calls.load());
  EXPECT_EQ(0, probe_.off_ui_thread.load());
}

// The testing build of the library, which tells how much waits for its UI
// thread.
class SlateRoomQueueTest : public SlateRoomSyncTest {
 protected:
  SlateRoomQueueTest() { library_ = MIVO_SLATE_TESTING_LIBRARY; }

  // Tasks waiting for the UI thread.
  size_t Queued() {
    auto queued = reinterpret_cast<size_t (*)()>(
        dlsym(slate_.handle, "mivoslate_testing_queued_ui_tasks"));
    EXPECT_NE(nullptr, queued);
    return queued != nullptr ? queued() : 0;
  }
  // Holds the UI thread in the application's callback of another
  // participant's scroll to `scroll`, the room idle behind it.
  void HoldUiThread(float scroll) {
    probe_.Arm();
    slate_.roomsim_remote_scroll(board_, scroll, 0, 0);
    ASSERT_TRUE(probe_.WaitInside());
    slate_.roomsim_wait_idle();
  }
};

// Clears and deletes of another participant that arrive while the UI
// thread is busy queue one task per board or item, not one per report, and
// the board still ends as the room has it.
TEST_F(SlateRoomQueueTest, AFloodOfClearsAndDeletesWhileTheUiThreadIsBusyQueuesOnePerThing) {
  ShowBoard();
  InstallCallbackProbe();
  const roomsim_item first = Rect(board_, 40, 40, kBlue);
  const uint64_t first_id = slate_.roomsim_remote_draw(&first);
  ASSERT_NE(0u, first_id);
  Settle();
  ASSERT_NO_FATAL_FAILURE(HoldUiThread(0.001f));
  const size_t before = Queued();
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    slate_.roomsim_remote_delete(board_, first_id);
    slate_.roomsim_remote_clear(board_);
  }
  // Drawn after the flood: the only item the room holds.
  const roomsim_item last = Rect(board_, 340, 240, kBlue);
  ASSERT_NE(0u, slate_.roomsim_remote_draw(&last));
  slate_.roomsim_wait_idle();
  EXPECT_GE(before + 3, Queued());
  probe_.Release();
  Settle();
  auto only_the_last = [&](const Surface& s) {
    return CountIn(s, 330, 230, 80, 80, kBlue) > 0 &&
           CountIn(s, 330, 230, 80, 80, kBlue) == s.Count(kBlue);
  };
  const Surface view = WaitForView(only_the_last);
  EXPECT_TRUE(only_the_last(view));
  EXPECT_EQ(1u, RoomIds().size());
}

// A presenter's clicks (presentation extras) are played in turn, so they
// cannot merge: while the UI thread is busy at most 256 of a board wait,
// and the rest are dropped. Once they are played, the board takes clicks
// again.
TEST_F(SlateRoomQueueTest, PresentationExtrasWaitingForABusyUiThreadAreBounded) {
  ShowBoard();
  InstallCallbackProbe();
  const std::string click(1024, 'c');
  const struct {
    float scroll;  // a scroll whose report holds the UI thread
    int clicks;
    size_t waiting;
  } rounds[] = {{0.001f, 2000, 256}, {0.002f, 10, 10}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.clicks);
    ASSERT_NO_FATAL_FAILURE(HoldUiThread(round.scroll));
    const size_t before = Queued();
    for (int i = 0; i < round.clicks; ++i) {
      slate_.roomsim_remote_h5_extra(board_, click.c_str());
    }
    slate_.roomsim_wait_idle();
    EXPECT_LE(before + round.waiting, Queued());
    EXPECT_GE(before + round.waiting + 2, Queued());
    probe_.Release();
    Settle();
  }
  EXPECT_EQ(0, probe_.off_ui_thread.load());
}

// Another participant's room announces boards while the UI thread is busy:
// a board waits once however often the room announces it, and at most
// 10000 boards wait (the most a list holds); the ones beyond are not taken.
// Once the thread is free, each board that waited is announced to the
// application once, and boards are taken again.
TEST_F(SlateRoomQueueTest, BoardsAddedWhileTheUiThreadIsBusyWaitOnceEachUpToABound) {
  ShowBoard();
  InstallCallbackProbe();
  const struct {
    int boards;   // new boards another participant adds
    int repeats;  // announcements of each of them again
    int waiting;  // reports that wait for the UI thread then
  } rounds[] = {{2, 1000, 2}, {10050, 0, 10000}, {1, 2, 1}};
  float scroll = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.boards);
    scroll += 0.001f;  // a scroll whose report holds the UI thread
    ASSERT_NO_FATAL_FAILURE(HoldUiThread(scroll));
    const size_t before = Queued();
    const int calls = probe_.calls.load();
    std::vector<uint64_t> ids;
    for (int i = 0; i < round.boards; ++i) {
      ids.push_back(slate_.roomsim_remote_add("flood", "", 16, 9));
      ASSERT_NE(0u, ids.back());
    }
    for (int r = 0; r < round.repeats; ++r) {
      for (const uint64_t id : ids) {
        ASSERT_TRUE(slate_.roomsim_remote_announce(id));
      }
    }
    slate_.roomsim_wait_idle();
    EXPECT_LE(before + round.waiting, Queued());
    EXPECT_GE(before + round.waiting + 2, Queued());
    probe_.Release();
    Settle();
    EXPECT_EQ(round.waiting, probe_.calls.load() - calls);
  }
  EXPECT_EQ(0, probe_.off_ui_thread.load());
}

// Another participant's room reports a board removed over and over while
// the UI thread is busy: one removal waits, and the application hears of
// it once.
TEST_F(SlateRoomQueueTest, ABoardRemovedOverAndOverWhileTheUiThreadIsBusyGoesOnce) {
  ShowBoard();
  InstallCallbackProbe();
  const uint64_t gone = slate_.roomsim_remote_add("gone", "", 16, 9);
  ASSERT_NE(0u, gone);
  Settle();
  recorder_.Clear();
  ASSERT_NO_FATAL_FAILURE(HoldUiThread(0.001f));
  const size_t before = Queued();
  for (int i = 0; i < 2000; ++i) slate_.roomsim_remote_remove(gone);
  slate_.roomsim_wait_idle();
  EXPECT_GE(before + 2, Queued());
  probe_.Release();
  Settle();
  EXPECT_EQ(std::vector<std::string>{"removed " + std::to_string(gone)},
            recorder_.Starting("removed "));
  EXPECT_EQ(0, probe_.off_ui_thread.load());
}

// Scrolls of another participant that arrive while the UI thread is busy
// merge into the latest per board, as item updates do: the board ends at
// the last position, reported once, not once per scroll.
TEST_F(SlateRoomSyncTest, AFloodOfRemoteScrollsWhileTheUiThreadIsBusyEndsAtTheLatest) {
  ShowBoard(5);
  InstallCallbackProbe();
  probe_.Arm();
  slate_.roomsim_remote_scroll(board_, 0.05f, 0.05f, 0);
  ASSERT_TRUE(probe_.WaitInside());
  const int reports = probe_.calls.load();
  constexpr int kScrolls = 1000;
  float last = 0;
  for (int i = 1; i <= kScrolls; ++i) {
    last = 0.1f + static_cast<float>(i) * 0.0005f;
    slate_.roomsim_remote_scroll(board_, last, last, 0);
  }
  slate_.roomsim_wait_idle();
  probe_.Release();
  Settle();
  float h = 0, v = 0;
  slate_.mivo_whiteboard_get_current_scroll_percent(board_, &h, &v);
  EXPECT_FLOAT_EQ(last, h);
  EXPECT_FLOAT_EQ(last, v);
  EXPECT_EQ(1, probe_.calls.load() - reports);
  EXPECT_EQ(0, probe_.off_ui_thread.load());
}

// A room scroll waits for the UI thread while this client's own scroll is
// being reported: it is older than that scroll on the board that scrolled
// locally and is dropped there, but another board still reaches it.
TEST_F(SlateRoomSyncTest, ALocalScrollDropsOnlyTheWaitingRoomScrollOfItsBoard) {
  ShowBoard(5);
  const uint64_t other = CreateBoard(5);
  Settle();
  InstallCallbackProbe();
  struct Case {
    uint64_t room_board;
    float local, room, expected;
  };
  const Case cases[] = {
      {other, 0.2f, 0.4f, 0.4f},
      {board_, 0.6f, 0.8f, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room_board == board_ ? "same board" : "other board");
    probe_.Arm();
    slate_.mivo_whiteboard_scroll(board_, c.local, c.local);
    ASSERT_TRUE(probe_.WaitInside());  // the local scroll is being reported
    slate_.roomsim_remote_scroll(c.room_board, c.room, c.room, 0);
    slate_.roomsim_wait_idle();
    probe_.Release();
    Settle();
    float h = 0, v = 0;
    slate_.mivo_whiteboard_get_current_scroll_percent(c.room_board, &h, &v);
    EXPECT_FLOAT_EQ(c.expected, h);
    EXPECT_FLOAT_EQ(c.expected, v);
  }
  EXPECT_EQ(0, probe_.off_ui_thread.load());
}

// The user types, draws, undoes and erases while another participant
// draws, moves and deletes on two delivery threads and the UI thread is
// held now and then: at the end the room's items and the screen agree, and
// no callback ran off the UI thread.
TEST_F(SlateRoomSyncTest, LocalAndRemoteWorkOnOneBoardEndInAgreement) {
  UseTwoDeliveryThreads();
  ShowBoard();
  InstallCallbackProbe();
  slate_.mivo_whiteboard_set_text_size(24);
  std::atomic<bool> remote_done{false};
  std::thread remote([&] {
    for (int i = 0; i < 40; ++i) {
      const bool hold = i % 10 == 5;
      if (hold) {
        // A slow application holds the UI thread while this item comes;
        // the hold is its answer to a board another participant added (a
        // scroll would end the user's stroke).
        probe_.Arm();
        slate_.roomsim_remote_add("other", "", 16, 9);
        probe_.WaitInside();
      }
      const float x = 20.0f + static_cast<float>(i % 8) * 95;
      const float y = 250.0f + static_cast<float>(i / 8) * 40;
      roomsim_item rect = Rect(board_, x + 30, y, kBlue);
      const uint64_t id = slate_.roomsim_remote_draw(&rect);
      for (int step = 0; step < 20; ++step) {
        rect.pos[0] = x + static_cast<float>(20 - step);
        slate_.roomsim_remote_update(id, &rect);
      }
      rect.pos[0] = x;
      slate_.roomsim_remote_update(id, &rect);
      if (i % 3 == 0) slate_.roomsim_remote_delete(board_, id);
      if (hold) probe_.Release();
    }
    remote_done = true;
  });
  // Pen strokes, a text, an undo of the text and an erased stroke.
  slate_.mivo_whiteboard_set_brush_color(kRed);
  slate_.mivo_whiteboard_set_brush_size(4);
  for (int k = 0; k < 6; ++k) {
    slate_.mivo_whiteboard_set_tool_type(kToolPen);
    Stroke({{30 + k * 120, 60}, {60 + k * 120, 80}, {90 + k * 120, 60}});
  }
  slate_.mivo_whiteboard_set_brush_color(kGreen);
  slate_.mivo_whiteboard_set_tool_type(kToolText);
  Click(30, 150);
  Type("kept", 1);
  FinishText();
  slate_.mivo_whiteboard_set_tool_type(kToolText);
  Click(30, 210);
  Type("undone", 0);
  slate_.mivo_whiteboard_undo(board_);
  slate_.mivo_whiteboard_set_tool_type(kToolEraser);
  Stroke({{50, 50}, {60, 75}, {70, 70}});
  remote.join();
  ASSERT_TRUE(remote_done.load());
  Settle();

  // Every place something was drawn shows something exactly when the room
  // holds an item there.
  struct Place {
    int x, y, w, h;
    uint32_t colour;
  };
  std::vector<Place> places;
  for (int k = 0; k < 6; ++k) places.push_back({25 + k * 120, 55, 70, 30, kRed});
  places.push_back({25, 145, 200, 40, kGreen});
  places.push_back({25, 205, 200, 40, kGreen});
  for (int i = 0; i < 40; ++i) {
    places.push_back({15 + (i % 8) * 95, 246 + (i / 8) * 40, 52, 40, kBlue});
  }
  auto room_has_item_in = [&](const Place& p) {
    for (uint64_t id : RoomIds()) {
      float xy[2];
      if (!slate_.roomsim_item_state(board_, id, xy, nullptr, 0)) continue;
      if (xy[0] >= p.x && xy[0] < p.x + p.w && xy[1] >= p.y &&
          xy[1] < p.y + p.h) {
        return true;
      }
    }
    return false;
  };
  std::vector<bool> expected;
  for (const Place& p : places) expected.push_back(room_has_item_in(p));
  auto agrees = [&](const Surface& s) {
    for (size_t i = 0; i < places.size(); ++i) {
      const Place& p = places[i];
      if ((CountIn(s, p.x, p.y, p.w, p.h, p.colour) > 0) != expected[i]) {
        return false;
      }
    }
    return true;
  };
  const Surface view = WaitForView(agrees);
  std::string room_items;
  for (uint64_t id : RoomIds()) {
    float xy[2] = {0, 0};
    slate_.roomsim_item_state(board_, id, xy, nullptr, 0);
    room_items += " " + std::to_string(id) + "@" +
                  std::to_string(static_cast<int>(xy[0])) + "," +
                  std::to_string(static_cast<int>(xy[1]));
  }
  SCOPED_TRACE("room items:" + room_items + "\n" + slate_.CallLog());
  for (size_t i = 0; i < places.size(); ++i) {
    const Place& p = places[i];
    EXPECT_EQ(expected[i], CountIn(view, p.x, p.y, p.w, p.h, p.colour) > 0)
        << "place " << i << " at " << p.x << "," << p.y;
  }
  // The first stroke was erased, the second text undone, some remote
  // rectangles deleted; the rest stays.
  EXPECT_FALSE(expected[0]);
  EXPECT_TRUE(expected[1]);
  EXPECT_TRUE(expected[6]);
  EXPECT_FALSE(expected[7]);
  EXPECT_EQ(0, probe_.off_ui_thread.load());
  EXPECT_LT(0, probe_.calls.load());
}

// A second initialize while the first is under way starts nothing twice and
// gets the same answer; outside a session, board creations and lists are
// answered with an error at once.
TEST_F(SlateRoomSyncTest, LifecycleEdgesAreAnswered) {
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(recorder_.WaitFor("uninit", 1));
  const mivo_whiteboard_view_model model = PlainModel(1);
  const uint32_t create_seq = slate_.mivo_whiteboard_create_whiteboard(&model);
  const uint32_t list_seq = slate_.mivo_whiteboard_get_whiteboard_list();
  const uint32_t destroy_seq = slate_.mivo_whiteboard_destroy_whiteboard(1001);
  ASSERT_TRUE(recorder_.WaitFor("create ", 1));
  ASSERT_TRUE(recorder_.WaitFor("list ", 1));
  ASSERT_TRUE(recorder_.WaitFor("destroy ", 1));
  EXPECT_EQ((std::vector<std::string>{"destroy " + std::to_string(destroy_seq) +
                                      " 3000001 1001"}),
            recorder_.Starting("destroy "));
  EXPECT_EQ(0u, CountCalls("mivo_whiteboard_destroy"));
  EXPECT_EQ((std::vector<std::string>{"create " + std::to_string(create_seq) +
                                      " 3000001 null 0"}),
            recorder_.Starting("create "));
  EXPECT_EQ((std::vector<std::string>{"list " + std::to_string(list_seq) +
                                      " 3000001 null 0"}),
            recorder_.Starting("list "));
  EXPECT_EQ(0u, CountCalls("mivo_whiteboard_create"));

  for (int i = 0; i < 2; ++i) {
    slate_.mivo_whiteboard_initialize(app_id_, sign_.c_str(),
                                      static_cast<uint32_t>(sign_.size()));
  }
  ASSERT_TRUE(recorder_.WaitFor("init", 3));
  Settle();
  EXPECT_EQ((std::vector<std::string>{"init 0", "init 0", "init 0"}),
            recorder_.Starting("init"));
  // The session works.
  ShowBoard();
  EXPECT_NE(0u, board_);
}


// How another participant's items come: the pacing of the frames painted
// meanwhile, how many strokes are drawn at once, and how many items come
// after some above them in the z-order.
struct Arrival {
  unsigned seed;
  int updates_per_settle;  // on average
  int in_flight;  // strokes drawn at once; 0: each comes whole
  int late_percent;
};

class SlateArrivalTest : public SlateRoomSyncTest,
                         public testing::WithParamInterface<Arrival> {};

// A few hundred overlapping translucent strokes and texts, reported part
// by part while the view paints frames, end as the screen of the same
// items loaded at once (a reload from the room), pixel for pixel.
TEST_P(SlateArrivalTest, ItemsArrivingWhileFramesArePaintedStackAsLoadedAtOnce) {
  ShowBoard();
  const Arrival arrival = GetParam();
  std::mt19937 random(arrival.seed);
  struct Planned {
    roomsim_item item;
    std::vector<float> points;
    std::string text;
    uint64_t id = 0;
    size_t shown = 0;  // points reported so far
  };
  constexpr int kCount = 240;
  std::vector<Planned> planned(kCount);
  for (int i = 0; i < kCount; ++i) {
    Planned& p = planned[i];
    const bool text = random() % 6 == 0;
    p.item = roomsim_item{};
    p.item.whiteboard_id = board_;
    p.item.type = text ? 2 : 1;
    p.item.size = text ? 14 + static_cast<int>(random() % 16)
                       : 3 + static_cast<int>(random() % 12);
    p.item.color = 0x90000000u | (random() & 0x00ffffffu);
    p.item.zorder = static_cast<uint64_t>(i + 1);
    p.item.operate_finished = true;
    const float x = static_cast<float>(random() % (kViewWidth - 80));
    const float y = static_cast<float>(random() % (kViewHeight - 40));
    if (text) {
      p.text = i % 2 ? "Stacked text" : "z order\nsecond";
      p.points = {x, y};
    } else {
      float px = x, py = y;
      for (int n = 6 + static_cast<int>(random() % 14); n > 0; --n) {
        p.points.push_back(px);
        p.points.push_back(py);
        px += static_cast<float>(random() % 41) - 15;
        py += static_cast<float>(random() % 41) - 20;
      }
    }
  }
  // The order of the reports: by z-order, but some come late.
  std::vector<int> order, late;
  for (int i = 0; i < kCount; ++i) {
    (static_cast<int>(random() % 100) < arrival.late_percent ? late : order)
        .push_back(i);
    if (!late.empty() && random() % 8 == 0) {
      order.push_back(late.front());
      late.erase(late.begin());
    }
  }
  order.insert(order.end(), late.begin(), late.end());
  // Strokes report a growing part of their points, then their whole.
  auto report = [&](Planned& p, bool whole) {
    p.item.operate_finished = whole;
    p.item.operate_timeout = whole ? 0 : UINT64_MAX / 2;
    const size_t pairs = p.points.size() / 2;
    p.shown = whole ? pairs : std::min(pairs, p.shown + 2 + random() % 3);
    p.item.points = p.points.data();
    p.item.point_count = static_cast<uint32_t>(p.shown);
    p.item.text = p.text.c_str();
    if (p.id == 0) {
      p.id = slate_.roomsim_remote_draw(&p.item);
    } else {
      slate_.roomsim_remote_update(p.id, &p.item);
    }
  };
  std::vector<int> flying;
  size_t next = 0;
  while (next < order.size() || !flying.empty()) {
    while (next < order.size() &&
           static_cast<int>(flying.size()) < std::max(1, arrival.in_flight)) {
      flying.push_back(order[next++]);
    }
    const size_t f = random() % flying.size();
    Planned& p = planned[flying[f]];
    const bool whole = arrival.in_flight == 0 || p.item.type != 1 ||
                       random() % 3 == 0 ||
                       p.shown + 2 >= p.points.size() / 2;
    report(p, whole);
    if (whole) flying.erase(flying.begin() + static_cast<long>(f));
    if (random() % arrival.updates_per_settle == 0) Settle();
  }
  Settle();
  ASSERT_EQ(static_cast<size_t>(kCount), RoomIds().size());
  const Surface shown = WaitForView([](const Surface&) { return true; });
  ExpectTheRoomGivesBack(shown);
}

INSTANTIATE_TEST_SUITE_P(Pacings, SlateArrivalTest,
                         testing::Values(Arrival{11, 1, 1, 0},
                                         Arrival{12, 5, 4, 10},
                                         Arrival{13, 20, 0, 0},
                                         Arrival{14, 8, 0, 15}),
                         [](const testing::TestParamInfo<Arrival>& info) {
                           return "Seed" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace slate_testing
