// One whiteboard's pages, scrolling, scale, drawing state and the drawing
// settings through the exports of libMivoSlate.so, with roomsim as the room
// library.
#include <string>
#include <vector>

#include "whiteboard/api/mivo_slate_views_test_support.h"

namespace slate_testing {
namespace {

// These tests drive a board through the exports, wait in Settle, and then check what the getters
// return, what the application's recorder logged, which calls the room library received, or what
// pixels the view shows. Several take a count before acting and compare against it afterwards,
// because showing the board already produces calls of its own. Settle has to come between a change
// that travels through the room or a redraw and the check on it; the enable and background colour
// getters are read straight after their setters.
constexpr char kScrollCanvas[] = "mivo_whiteboard_scroll_canvas";
constexpr char kLoadGraphics[] = "mivo_whiteboard_load_current_graphics";

// Builds the line expected from the recorder for a scroll report, so the format must match the
// recorder's exactly. Fractions carry three decimals: 0.4f on page 3 ends in "0.400 0.400 3". The
// cast makes the id fit %llu whatever type uint64_t is on the platform.
std::string ScrollLine(uint64_t id, float h, float v, uint32_t page) {
  char line[128];
  std::snprintf(line, sizeof line, "scroll %llu %.3f %.3f %u",
                static_cast<unsigned long long>(id), h, v, page);
  return line;
}

TEST_F(SlateViewsTest, PagesFlipWithinTheBoardAndReachTheRoom) {
  ShowBoard(5);
  const size_t scrolls = recorder_.Starting("scroll").size();
  slate_.mivo_whiteboard_flip_page(board_, 3);
  Settle();
  std::vector<std::string> reports = Since("scroll", scrolls);
  ASSERT_EQ(1u, reports.size());
  // Compares the last two characters, space included, so that a page such as 13 would not pass for
  // 3.
  EXPECT_EQ(" 3", reports[0].substr(reports[0].size() - 2));
  EXPECT_EQ(3u, slate_.mivo_whiteboard_get_current_page(board_));
  EXPECT_EQ(5u, slate_.mivo_whiteboard_get_page_count(board_));
  ASSERT_EQ(1u, CountCalls(kScrollCanvas));

  // Nothing past either end.
  slate_.mivo_whiteboard_flip_page(board_, 5);
  Settle();
  // The board already stands on page 5 of 5, so this must neither move it nor report or send a
  // scroll.
  slate_.mivo_whiteboard_next_page(board_);
  Settle();
  EXPECT_EQ(5u, slate_.mivo_whiteboard_get_current_page(board_));
  slate_.mivo_whiteboard_flip_page(board_, 1);
  Settle();
  slate_.mivo_whiteboard_previous_page(board_);
  Settle();
  EXPECT_EQ(1u, slate_.mivo_whiteboard_get_current_page(board_));
  // Three scrolls for five calls: the flips to 3, 5 and 1 count, while the next at page 5 and the
  // previous at page 1 add nothing, either to the application's reports or to the room's calls.
  EXPECT_EQ(3u, Since("scroll", scrolls).size());
  EXPECT_EQ(3u, CountCalls(kScrollCanvas));
  // A step that was ignored at the end must not leave the board stuck: from page 1 it still goes
  // to 2.
  slate_.mivo_whiteboard_next_page(board_);
  Settle();
  EXPECT_EQ(2u, slate_.mivo_whiteboard_get_current_page(board_));
}

TEST_F(SlateViewsTest, LocalScrollsGoToTheRoomRemoteOnesDoNot) {
  ShowBoard(5);
  const size_t scrolls = recorder_.Starting("scroll").size();
  const size_t loads = CountCalls(kLoadGraphics);
  slate_.mivo_whiteboard_scroll(board_, 0.4f, 0.4f);
  Settle();
  // The expected pages fit five equal parts of the board's height: 0.4 * 5 = 2, so two whole pages
  // lie above and the board is on page 3. In the same way 0.6 gives page 4.
  EXPECT_EQ(std::vector<std::string>{ScrollLine(board_, 0.4f, 0.4f, 3)},
            Since("scroll", scrolls));
  ASSERT_EQ(1u, CountCalls(kScrollCanvas));
  const std::string sent = Calls(kScrollCanvas)[0];
  EXPECT_EQ(1, Field(sent, "step"));
  EXPECT_LT(loads, CountCalls(kLoadGraphics));
  float h = 0, v = 0;
  // Either output may be null, so a caller can ask for one fraction alone.
  slate_.mivo_whiteboard_get_current_scroll_percent(board_, &h, nullptr);
  EXPECT_FLOAT_EQ(0.4f, h);
  slate_.mivo_whiteboard_get_current_scroll_percent(board_, nullptr, &v);
  EXPECT_FLOAT_EQ(0.4f, v);

  // Counted again because the local scroll has already raised the number of loads; the check below
  // must see loads that the remote scroll caused.
  const size_t loads_before_remote = CountCalls(kLoadGraphics);
  slate_.roomsim_remote_scroll(board_, 0.6f, 0.6f, 0);
  Settle();
  EXPECT_EQ(ScrollLine(board_, 0.6f, 0.6f, 4), Since("scroll", scrolls).back());
  // Still the one call from the local scroll: a remote scroll is reported to the application and
  // loads graphics, but is not sent back to the room it came from.
  EXPECT_EQ(1u, CountCalls(kScrollCanvas));
  EXPECT_LT(loads_before_remote, CountCalls(kLoadGraphics));
  EXPECT_EQ(4u, slate_.mivo_whiteboard_get_current_page(board_));
}

TEST_F(SlateViewsTest, ARoomScrollOlderThanALocalOneIsDropped) {
  ShowBoard(5);
  const size_t scrolls = recorder_.Starting("scroll").size();
  // Inside the local scroll's report, the room reports a scroll of its own:
  // it is handed over before the report returns and runs after it.
  uint32_t page_inside = 0;
  recorder_.on_scroll = [this, &page_inside] {
    slate_.roomsim_remote_scroll(board_, 0.8f, 0.8f, 0);
    // Waits within the callback until the room has delivered its scroll, which fixes the order the
    // test depends on: the remote scroll arrives while the local report is still running.
    slate_.roomsim_wait_idle();
    // A sync export on the UI thread runs at once.
    page_inside = slate_.mivo_whiteboard_get_current_page(board_);
  };
  slate_.mivo_whiteboard_scroll(board_, 0.4f, 0.4f);
  Settle();
  // Only the local scroll is reported. Had the one to 0.8 been applied as well, a second line
  // would follow and the board would have left page 3.
  EXPECT_EQ(std::vector<std::string>{ScrollLine(board_, 0.4f, 0.4f, 3)},
            Since("scroll", scrolls));
  EXPECT_EQ(3u, slate_.mivo_whiteboard_get_current_page(board_));
  // The getter already answers 3 inside the report, so the new position is stored before the
  // application hears of it.
  EXPECT_EQ(3u, page_inside);

  // One handed over after that report is applied.
  slate_.roomsim_remote_scroll(board_, 0.6f, 0.6f, 0);
  Settle();
  EXPECT_EQ((std::vector<std::string>{ScrollLine(board_, 0.4f, 0.4f, 3),
                                      ScrollLine(board_, 0.6f, 0.6f, 4)}),
            Since("scroll", scrolls));
  // Neither remote scroll, dropped or applied, adds a call to the room.
  EXPECT_EQ(1u, CountCalls(kScrollCanvas));
}

// A zoom whose view would not be finite is refused and the board keeps
// drawing; scroll fractions are held within the board.
TEST_F(SlateViewsTest, AbsurdScalesAreRefusedAndScrollsStayOnTheBoard) {
  ShowBoard(1);
  slate_.mivo_whiteboard_set_brush_color(0xFFFF0000);
  slate_.mivo_whiteboard_set_brush_size(4);
  const Surface empty = View();
  Stroke({{100, 100}, {200, 140}, {300, 100}});
  const Surface drawn = View();
  // Guards the comparisons below: if the stroke had left no mark, a view that stopped drawing
  // could still match.
  ASSERT_TRUE(empty.pixels != drawn.pixels);
  // 1e34 and 1e16 are finite, but put the board's pixels beyond what the
  // renderer's tile arithmetic holds.
  for (float factor : {1e36f, 1e-40f, 3.0e38f, 1e34f, 1e16f}) {
    slate_.mivo_whiteboard_set_scale_factor(board_, factor);
    Settle();
    // A refused factor leaves the previous scale of 1 in place instead of being clamped to some
    // limit.
    EXPECT_FLOAT_EQ(1.0f, slate_.mivo_whiteboard_get_scale_factor(board_))
        << factor;
    slate_.mivo_whiteboard_set_scale_factor(board_, 1.0f);
    Settle();
    EXPECT_TRUE(drawn.pixels == View().pixels) << factor;
  }
  // The scroll cases need several pages, so a three-page board takes the place of the one-page
  // board in the view.
  board_ = CreateBoard(3);
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  Settle();
  struct Case {
    float h, v;
    float want_h, want_v;
    uint32_t page;
  };
  // Fractions are clamped to 0..1, and the vertical one alone picks the page. A vertical 1e30
  // becomes 1 and gives page 3, the last, not a fourth; 0.34 * 3 = 1.02 lies just past the first
  // page, so page 2.
  for (const Case& c : {Case{1e30f, -1e30f, 1, 0, 1}, Case{0, 1e30f, 0, 1, 3},
                        Case{-7, 0.34f, 0, 0.34f, 2}}) {
    slate_.mivo_whiteboard_scroll(board_, c.h, c.v);
    Settle();
    // Starts outside 0..1, so a getter that wrote nothing would fail each case.
    float h = -1, v = -1;
    slate_.mivo_whiteboard_get_current_scroll_percent(board_, &h, &v);
    EXPECT_FLOAT_EQ(c.want_h, h) << c.h << "," << c.v;
    EXPECT_FLOAT_EQ(c.want_v, v) << c.h << "," << c.v;
    EXPECT_EQ(c.page, slate_.mivo_whiteboard_get_current_page(board_))
        << c.h << "," << c.v;
  }
}

TEST_F(SlateViewsTest, ScaleDoublesTheRoomSizeAndReloads) {
  ShowBoard(5);
  // The last size sent before the change is the baseline, so the test does not depend on the
  // view's actual dimensions.
  const std::vector<std::string> sizes = Calls("mivo_whiteboard_set_size");
  ASSERT_FALSE(sizes.empty());
  const long long width = Field(sizes.back(), "width");
  const long long height = Field(sizes.back(), "height");
  EXPECT_FLOAT_EQ(1.0f, slate_.mivo_whiteboard_get_scale_factor(board_));
  slate_.mivo_whiteboard_set_scale_factor(board_, 2.0f);
  Settle();
  EXPECT_FLOAT_EQ(2.0f, slate_.mivo_whiteboard_get_scale_factor(board_));
  const std::vector<std::string> all = Calls();
  std::string last_size;
  size_t size_at = 0;
  // Keeps the last size call and its place in the log, since a load counts as a reload only if it
  // comes after the new size.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].find("\"mivo_whiteboard_set_size\"") != std::string::npos) {
      last_size = all[i];
      size_at = i;
    }
  }
  EXPECT_EQ(2 * width, Field(last_size, "width"));
  EXPECT_EQ(2 * height, Field(last_size, "height"));
  bool reloaded = false;
  for (size_t i = size_at; i < all.size(); ++i) {
    reloaded |= all[i].find(kLoadGraphics) != std::string::npos;
  }
  EXPECT_TRUE(reloaded);
}

TEST_F(SlateViewsTest, AScaleBeyondTheIntRangeSendsTheLargestSize) {
  ShowBoard();
  // 800 x 450 view pixels at this scale are beyond what an int holds.
  slate_.mivo_whiteboard_set_scale_factor(board_, 1e7f);
  Settle();
  // Unlike the factors refused in the test above, this one is kept as given; only the size sent to
  // the room is limited.
  ASSERT_FLOAT_EQ(1e7f, slate_.mivo_whiteboard_get_scale_factor(board_));
  const std::vector<std::string> sizes = Calls("mivo_whiteboard_set_size");
  ASSERT_FALSE(sizes.empty());
  // 800 * 1e7 is 8e9 and 450 * 1e7 is 4.5e9, both above 2147483647, so each side is held at that
  // value separately and the proportions are lost.
  EXPECT_EQ(2147483647, Field(sizes.back(), "width"));
  EXPECT_EQ(2147483647, Field(sizes.back(), "height"));
}

TEST_F(SlateViewsTest, ADisabledBoardSendsNothingForAPress) {
  ShowBoard();
  EXPECT_TRUE(slate_.mivo_whiteboard_is_enable(board_));
  slate_.mivo_whiteboard_enable(board_, false);
  EXPECT_FALSE(slate_.mivo_whiteboard_is_enable(board_));
  Stroke({{100, 100}, {150, 120}, {200, 100}});
  EXPECT_EQ(0u, CountCalls("mivo_whiteboard_canvas_begin_draw"));
  slate_.mivo_whiteboard_enable(board_, true);
  // The same stroke on the enabled board is the control: it shows that the zero above came from
  // disabling and not from a stroke that missed the view.
  Stroke({{100, 100}, {150, 120}, {200, 100}});
  EXPECT_EQ(1u, CountCalls("mivo_whiteboard_canvas_begin_draw"));
}

TEST_F(SlateViewsTest, BackgroundColourFillsWhereNothingIsDrawn) {
  ShowBoard();
  EXPECT_EQ(0xFFF1F3F4u, slate_.mivo_whiteboard_get_background_color(board_));
  constexpr uint32_t kGreen = 0xFF00FF00;
  slate_.mivo_whiteboard_set_background_color(board_, kGreen);
  EXPECT_EQ(kGreen, slate_.mivo_whiteboard_get_background_color(board_));
  Stroke({{100, 100}, {100, 100}});  // a frame after the change
  const Surface s = View();
  ASSERT_EQ(kViewWidth, s.width);
  EXPECT_EQ(kGreen, s.at(5, 5));
  EXPECT_EQ(kGreen, s.at(kViewWidth - 5, kViewHeight - 5));
  // More than nine tenths of the pixels must be green, which leaves room for the dot just drawn.
  EXPECT_LT(s.pixels.size() * 9 / 10, s.Count(kGreen));
}

// Undo, redo and clear finish a stroke in progress first.
TEST_F(SlateViewsTest, UndoRedoAndClearEndAStrokeFirst) {
  ShowBoard();
  const char* const kOps[] = {"undo", "redo", "clear"};
  for (const char* op : kOps) {
    SCOPED_TRACE(op);
    // Press and move without a release, so the stroke is still open when the operation is called.
    mwhost_inject_mouse(mw::WM_LBUTTONDOWN, kViewX + 100, kViewY + 100, kWait);
    mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + 160, kViewY + 130, kWait);
    const std::string call = std::string("mivo_whiteboard_canvas_") + op;
    const size_t before = CountCalls(call);
    if (std::string(op) == "undo") slate_.mivo_whiteboard_undo(board_);
    if (std::string(op) == "redo") slate_.mivo_whiteboard_redo(board_);
    if (std::string(op) == "clear") slate_.mivo_whiteboard_clear(board_);
    Settle();
    const std::vector<std::string> all = Calls();
    ASSERT_GE(all.size(), 2u);
    ASSERT_EQ(before + 1, CountCalls(call));
    // Finds the latest call of this operation; the size of the log stands for "not found".
    size_t at = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].find("\"" + call + "\"") != std::string::npos) at = i;
    }
    // Keeps at - 1 from wrapping below zero.
    ASSERT_GT(at, 0u);
    // The end of the stroke must be the call directly before the operation, with nothing in
    // between.
    EXPECT_NE(std::string::npos,
              all[at - 1].find("mivo_whiteboard_canvas_end_draw"))
        << all[at - 1];
    // Releases the button only now, so that the next round starts with a fresh press.
    mwhost_inject_mouse(mw::WM_LBUTTONUP, kViewX + 160, kViewY + 130, kWait);
    Settle();
  }
}

TEST_F(SlateViewsTest, UnknownBoardsGetTheNotFoundAnswers) {
  constexpr uint64_t kNone = 4242;
  slate_.mivo_whiteboard_flip_page(kNone, 2);
  slate_.mivo_whiteboard_next_page(kNone);
  slate_.mivo_whiteboard_previous_page(kNone);
  slate_.mivo_whiteboard_scroll(kNone, 0.5f, 0.5f);
  slate_.mivo_whiteboard_set_scale_factor(kNone, 2.0f);
  slate_.mivo_whiteboard_enable(kNone, false);
  slate_.mivo_whiteboard_set_background_color(kNone, 0xFF00FF00);
  slate_.mivo_whiteboard_docs_next_step(kNone);
  slate_.mivo_whiteboard_docs_previous_step(kNone);
  // These getters answer an unknown board with fixed values and no error: page 1, enabled, colour
  // 0, step 0 of 0.
  EXPECT_EQ(1u, slate_.mivo_whiteboard_get_current_page(kNone));
  EXPECT_TRUE(slate_.mivo_whiteboard_is_enable(kNone));
  EXPECT_EQ(0u, slate_.mivo_whiteboard_get_background_color(kNone));
  EXPECT_EQ(0, slate_.mivo_whiteboard_docs_get_current_step(kNone));
  EXPECT_EQ(0, slate_.mivo_whiteboard_docs_get_step_count(kNone));
  // Values the getter would not plausibly write, to show that it leaves the outputs untouched.
  float h = 7, v = 8;
  slate_.mivo_whiteboard_get_current_scroll_percent(kNone, &h, &v);
  EXPECT_EQ(7, h);
  EXPECT_EQ(8, v);
  Settle();
  // None of these said anything to the room or the application.
  EXPECT_TRUE(recorder_.Starting("error").empty());
  EXPECT_TRUE(recorder_.Starting("scroll").empty());
  const std::vector<std::string> quiet = Calls();

  // From here on each call reports an error: page count, scale, undo, redo, clear and view model
  // make the six expected below.
  EXPECT_EQ(0u, slate_.mivo_whiteboard_get_page_count(kNone));
  EXPECT_FLOAT_EQ(1.0f, slate_.mivo_whiteboard_get_scale_factor(kNone));
  slate_.mivo_whiteboard_undo(kNone);
  slate_.mivo_whiteboard_redo(kNone);
  slate_.mivo_whiteboard_clear(kNone);
  const mivo_whiteboard_view_model* model =
      slate_.mivo_whiteboard_get_whiteboard_view_model(kNone);
  const auto* bytes = reinterpret_cast<const unsigned char*>(model);
  size_t nonzero = 0;
  // An unknown board yields a model with every byte zero, not a null pointer, so it can be read
  // here.
  for (size_t i = 0; i < sizeof(*model); ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(0u, nonzero);
  Settle();
  EXPECT_EQ(std::vector<std::string>(6, "error 3000002"),
            recorder_.Starting("error"));
  // The errors are raised without asking the room: its log is the same as before the six calls.
  EXPECT_EQ(quiet, Calls());

  // A plain board has no steps either.
  ShowBoard();
  EXPECT_EQ(0, slate_.mivo_whiteboard_docs_get_step_count(board_));
  EXPECT_EQ(0, slate_.mivo_whiteboard_docs_get_current_step(board_));
}

// The graphic types of settings calls.
std::vector<long long> Types(const std::vector<std::string>& calls) {
  std::vector<long long> types;
  for (const std::string& call : calls) types.push_back(SlateViewsTest::Field(call, "type"));
  return types;
}

TEST_F(SlateViewsTest, BrushAndTextSettingsReachTheRoomByGraphicType) {
  const uint32_t text_size = slate_.mivo_whiteboard_get_text_size();
  slate_.mivo_whiteboard_set_brush_color(0x80123456);
  // The brush colour goes out once per graphic type, in this order. Type 2, the one the text size
  // uses, takes the colour too but is absent from the brush sizes below.
  EXPECT_EQ((std::vector<long long>{1, 2, 4, 16, 8, 128}),
            Types(Calls("mivo_whiteboard_settings_set_graphic_color")));
  EXPECT_EQ(0x80123456u, slate_.mivo_whiteboard_get_brush_color());
  slate_.mivo_whiteboard_set_brush_size(9);
  EXPECT_EQ((std::vector<long long>{1, 4, 16, 8, 128}),
            Types(Calls("mivo_whiteboard_settings_set_graphic_size")));
  EXPECT_EQ(9u, slate_.mivo_whiteboard_get_brush_size());
  // Brush and text sizes are kept apart: setting one must not change the other, checked here and
  // again after the text size is set.
  EXPECT_EQ(text_size, slate_.mivo_whiteboard_get_text_size());
  slate_.mivo_whiteboard_set_text_size(30);
  EXPECT_EQ(30u, slate_.mivo_whiteboard_get_text_size());
  EXPECT_EQ(9u, slate_.mivo_whiteboard_get_brush_size());
  EXPECT_EQ(2, Field(Calls("mivo_whiteboard_settings_set_graphic_size").back(),
                     "type"));
}

TEST_F(SlateViewsTest, MousePassThroughLetsClicksReachTheApplication) {
  ShowBoard();
  const int x = kViewX + 300, y = kViewY + 200;
  slate_.mivo_whiteboard_set_tool_type(256);
  Settle();
  // The click returns the window that received it: the application's under tool 256, the view's
  // own under tool 1.
  EXPECT_EQ(app_, mwhost_click(x, y, kWait));
  slate_.mivo_whiteboard_set_tool_type(1);
  Settle();
  EXPECT_EQ(Hwnd(view_), mwhost_click(x, y, kWait));
}

TEST_F(SlateViewsTest, TheToolTypeSurvivesUninitialize) {
  slate_.mivo_whiteboard_set_tool_type(16);
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(recorder_.WaitFor("uninit", 1));
  EXPECT_EQ(16, slate_.mivo_whiteboard_get_tool_type());
  slate_.mivo_whiteboard_initialize(1, "sign", 4);
  // Waits for two because one initialize was already answered before this test made its own.
  ASSERT_TRUE(recorder_.WaitFor("init ", 2));
  EXPECT_EQ(16, slate_.mivo_whiteboard_get_tool_type());
}

}  // namespace
}  // namespace slate_testing
