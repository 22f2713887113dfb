// Views and plain whiteboards through the exports of libMivoSlate.so, over
// an application window of the window layer, with injected input, pixel
// read-back and roomsim as the room library.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "whiteboard/api/mivo_slate_views_test_support.h"

namespace slate_testing {
namespace {

// Drives the library's exported functions and judges them by three things: the callback lines in
// recorder_, roomsim's call log, and pixels read back from a view. A request such as a creation
// returns its sequence number at once and is answered later by a callback, so a test keeps the
// number, waits with WaitFor or Settle, and only then compares lines. Recorded lines pile up for
// the whole test, which is why waits ask for a running total rather than for the next line. Faults
// are armed in roomsim just before the request they are meant for. The fixture starts a session
// before each test and ends it afterwards, so a test that ends the session itself and continues
// has to start another.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

TEST_F(SlateViewsTest, PenStrokeShowsAndReachesTheRoomRemoteItemsFollow) {
  view_ = CreateView();
  ASSERT_NE(0u, view_);
  EXPECT_EQ(Hwnd(view_), slate_.mivo_whiteboard_get_view_hwnd(view_));

  board_ = CreateBoard(1);
  ASSERT_NE(0u, board_);
  // The space at the end matters: without it the prefix would also match the "create_view" line
  // that CreateView has just caused.
  EXPECT_EQ(1u, recorder_.Starting("create ").size());
  // The room got the board's record with its content text.
  const std::string log = slate_.CallLog();
  // The log is JSON and the board's content is itself JSON held in a string there, so the quotes
  // inside the content appear with a backslash in the log text.
  EXPECT_NE(std::string::npos,
            log.find("\"fn\":\"mivo_whiteboard_create\",\"name\":\"board\","
                     "\"aspect_width\":16,\"aspect_height\":9,\"content\":"
                     "\"{\\\"room_id\\\":\\\"\\\",\\\"whiteboard_page_count\\\""
                     ":1}\""))
      << log;

  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  slate_.mivo_whiteboard_set_tool_type(1);
  slate_.mivo_whiteboard_set_brush_color(kRed);
  slate_.mivo_whiteboard_set_brush_size(4);
  Settle();
  EXPECT_EQ(board_, slate_.mivo_whiteboard_get_current_whiteboard(view_));
  // This picture of the board before any drawing is the reference for the end of the test, where
  // the cleared board has to match it pixel for pixel.
  const Surface empty = View();
  ASSERT_EQ(kViewWidth, empty.width);
  ASSERT_EQ(kViewHeight, empty.height);
  EXPECT_EQ(0u, empty.Count(kRed));

  // Stroke turns these four points into one press, two moves and one release.
  const std::vector<std::pair<int, int>> path = {
      {100, 100}, {200, 140}, {300, 100}, {340, 200}};
  Stroke(path);
  const Surface drawn = View();
  for (const auto& p : path) {
    EXPECT_TRUE(drawn.Near(p.first, p.second, 2, kRed))
        << p.first << "," << p.second;
  }
  EXPECT_EQ(1u, CountCalls("mivo_whiteboard_canvas_begin_draw"));
  // Only a lower bound, one for each point after the press, whereas the begin and the end of the
  // stroke must each reach the room exactly once.
  EXPECT_LE(3u, CountCalls("mivo_whiteboard_canvas_draw_path"));
  EXPECT_EQ(1u, CountCalls("mivo_whiteboard_canvas_end_draw"));
  // Stroke injects the press at screen (225, 150), which is view point (100, 100) plus the view's
  // origin (125, 50). The room must be given 100, 100, so the origin has been taken off again.
  EXPECT_NE(std::string::npos,
            slate_.CallLog().find("\"fn\":\"mivo_whiteboard_canvas_begin_draw\""
                                  ",\"wb\":" + std::to_string(board_) +
                                  ",\"type\":1,\"x\":100,\"y\":100"));

  // Another participant's rectangle appears within its bounds.
  const float points[] = {0, 0, 100, 80};
  // The item points at the local array and the copy made further down shares that pointer, so the
  // array has to stay in scope for both draws.
  roomsim_item rect{};
  rect.whiteboard_id = board_;
  rect.type = 8;
  rect.points = points;
  rect.point_count = 2;
  rect.size = 4;
  rect.color = kBlue;
  // The corner points are relative to this position: (0, 0) and (100, 80) placed at (500, 200)
  // cover x 500 to 600 and y 200 to 280.
  rect.pos[0] = 500;
  rect.pos[1] = 200;
  rect.zorder = 9;
  rect.operate_finished = true;
  ASSERT_NE(0u, slate_.roomsim_remote_draw(&rect));
  Settle();
  const Surface both = View();
  // Some blue has to exist first, because the loop below would pass on a view with no blue pixel
  // at all.
  EXPECT_LT(0u, both.Count(kBlue));
  for (int y = 0; y < both.height; ++y) {
    for (int x = 0; x < both.width; ++x) {
      if (both.at(x, y) != kBlue) continue;
      // The rectangle's own bounds widened by 10 pixels on each side, which leaves room for the
      // outline's width.
      EXPECT_TRUE(x >= 490 && x <= 610 && y >= 190 && y <= 290)
          << x << "," << y;
    }
  }

  // A second one, deleted by another participant: gone again, the first
  // stays.
  roomsim_item second = rect;
  second.pos[0] = 100;
  second.pos[1] = 300;
  const uint64_t second_id = slate_.roomsim_remote_draw(&second);
  ASSERT_NE(0u, second_id);
  Settle();
  // Counts blue only around the second rectangle, which covers (100, 300) to (200, 380), with a
  // margin of 10. The first one starts at x 500, well outside this box, so it cannot hide a
  // missing or leftover second one.
  auto blue_near_second = [](const Surface& s) {
    size_t n = 0;
    for (int y = 290; y < 390 && y < s.height; ++y) {
      for (int x = 90; x < 210; ++x) n += s.at(x, y) == kBlue ? 1 : 0;
    }
    return n;
  };
  EXPECT_LT(0u, blue_near_second(View()));
  slate_.roomsim_remote_delete(board_, second_id);
  Settle();
  EXPECT_EQ(0u, blue_near_second(View()));
  // The count in `both` was taken before the second rectangle existed, so equality shows that the
  // delete took nothing from the first.
  EXPECT_EQ(both.Count(kBlue), View().Count(kBlue));

  // A clear by another participant empties the board.
  slate_.roomsim_remote_clear(board_);
  Settle();
  const Surface cleared = View();
  EXPECT_EQ(0u, cleared.Count(kRed));
  EXPECT_EQ(0u, cleared.Count(kBlue));
  EXPECT_EQ(empty.pixels, cleared.pixels);
}

}  // namespace
}  // namespace slate_testing

namespace slate_testing {
namespace {

// Asks for the number of windows first, then fetches them into a buffer with 16 spare places in
// case more appear between the two calls, and cuts the buffer to what the second call reports. The
// handle is only compared by value, so one whose window is already destroyed can be passed too.
bool IsTopLevelWindow(mw::HWND hwnd) {
  std::vector<mw::HWND> windows(mwhost_enum_windows(nullptr, nullptr, 0) + 16);
  windows.resize(mwhost_enum_windows(nullptr, windows.data(), windows.size()));
  return std::find(windows.begin(), windows.end(), hwnd) != windows.end();
}

// Builds the line that the recorder writes for an answered request, so it has to keep to the
// format in RegisterRecorder. Line("destroy", 7, 0, "12") gives "destroy 7 0 12".
std::string Line(const char* what, uint32_t seq, int error,
                 const std::string& rest) {
  return std::string(what) + " " + std::to_string(seq) + " " +
         std::to_string(error) + " " + rest;
}

TEST_F(SlateViewsTest, ViewsAnswerBadParentsUnknownIdsAndGoWithTheirWindows) {
  // A parent that is no window: no view.
  const uint32_t bad = slate_.mivo_whiteboard_create_view(
      reinterpret_cast<mw::HWND>(static_cast<uintptr_t>(0x5151)));
  // The wait is asserted, not just expected, because the next check indexes the first matching
  // line and there must be one.
  ASSERT_TRUE(recorder_.WaitFor("create_view", 1));
  EXPECT_EQ(Line("create_view", bad, 3020002, "0"),
            recorder_.Starting("create_view")[0]);

  // Unknown ids.
  const uint32_t gone = slate_.mivo_whiteboard_destroy_view(777);
  // Destroying an unknown view is answered with error 0 and the same id, unlike the getter below,
  // which reports an error for it.
  ASSERT_TRUE(recorder_.WaitFor("destroy_view", 1));
  EXPECT_EQ(Line("destroy_view", gone, 0, "777"),
            recorder_.Starting("destroy_view")[0]);
  EXPECT_EQ(0u, slate_.mivo_whiteboard_get_current_whiteboard(777));
  // Comparing the whole list shows that this is the first error notify of the test: neither the
  // bad parent nor the unknown destroy raised one. There is no wait, so the notify is expected to
  // have come by the time the getter returns.
  EXPECT_EQ(std::vector<std::string>{"error 3020001"},
            recorder_.Starting("error"));
  // These two calls have no expected answer here; they only have to return. The later error checks
  // look at the last line alone, so they do not depend on how many errors came before.
  slate_.mivo_whiteboard_show_view(777, true);
  slate_.mivo_whiteboard_set_current_whiteboard(777, 1001);

  // A view without a whiteboard.
  view_ = CreateView();
  ASSERT_NE(0u, view_);
  EXPECT_EQ(0u, slate_.mivo_whiteboard_get_current_whiteboard(view_));
  // A view that exists but shows no board has its own error, different from the 3020001 of an
  // unknown view.
  EXPECT_EQ("error 3040005", recorder_.Starting("error").back());
  EXPECT_TRUE(IsTopLevelWindow(Hwnd(view_)));

  // Destroying it destroys its window.
  const uint32_t destroyed = slate_.mivo_whiteboard_destroy_view(view_);
  // Two, because the destroy of view 777 has already left one line.
  ASSERT_TRUE(recorder_.WaitFor("destroy_view", 2));
  EXPECT_EQ(Line("destroy_view", destroyed, 0, std::to_string(view_)),
            recorder_.Starting("destroy_view")[1]);
  // A view's id is the value of its window handle, so the handle can still be formed and looked up
  // after the view is gone.
  EXPECT_FALSE(IsTopLevelWindow(Hwnd(view_)));
  EXPECT_EQ(nullptr, slate_.mivo_whiteboard_get_view_hwnd(view_));
  EXPECT_EQ(0u, slate_.mivo_whiteboard_get_current_whiteboard(view_));
  EXPECT_EQ("error 3020001", recorder_.Starting("error").back());
}

TEST_F(SlateViewsTest, ShowAndHideAView) {
  ShowBoard();
  EXPECT_TRUE(mw::IsWindowVisible(Hwnd(view_)));
  slate_.mivo_whiteboard_show_view(view_, false);
  Settle();
  // Settle comes first each time, so that the UI thread has finished its work before the window's
  // state is read.
  EXPECT_FALSE(mw::IsWindowVisible(Hwnd(view_)));
  slate_.mivo_whiteboard_show_view(view_, true);
  Settle();
  EXPECT_TRUE(mw::IsWindowVisible(Hwnd(view_)));
}

constexpr uint32_t kWhite = 0xFFFFFFFF;

TEST_F(SlateViewsTest, DestroyedAndRemovedBoardsLeaveTheirViewsWhite) {
  ShowBoard();
  // A shown board has no pixel of pure white, which is what lets the white counts below tell a
  // view without a board from one with an empty board.
  EXPECT_EQ(0u, View().Count(kWhite));
  const uint32_t seq = slate_.mivo_whiteboard_destroy_whiteboard(board_);
  ASSERT_TRUE(recorder_.WaitFor("destroy ", 1));
  EXPECT_EQ(Line("destroy", seq, 0, std::to_string(board_)),
            recorder_.Starting("destroy ")[0]);
  Settle();
  Surface white = View();
  // As many white pixels as there are pixels: the whole surface is white, not just a part of it.
  EXPECT_EQ(white.pixels.size(), white.Count(kWhite));
  EXPECT_EQ(0u, slate_.mivo_whiteboard_get_current_whiteboard(view_));

  // Another participant removes the board shown.
  const uint64_t second = CreateBoard();
  slate_.mivo_whiteboard_set_current_whiteboard(view_, second);
  Settle();
  EXPECT_EQ(0u, View().Count(kWhite));
  slate_.roomsim_remote_remove(second);
  ASSERT_TRUE(recorder_.WaitFor("removed", 1));
  EXPECT_EQ("removed " + std::to_string(second),
            recorder_.Starting("removed")[0]);
  Settle();
  white = View();
  EXPECT_EQ(white.pixels.size(), white.Count(kWhite));
  // Its view model is gone with it.
  const mivo_whiteboard_view_model* model =
      slate_.mivo_whiteboard_get_whiteboard_view_model(second);
  // Even for an unknown board the getter is expected to return a model that can be read, with zero
  // pages, and to report the problem through the error notify.
  EXPECT_EQ(0, model->page_count);
  EXPECT_EQ("error 3000002", recorder_.Starting("error").back());
}

TEST_F(SlateViewsTest, AddedBoardsAndListsAnswerInAscendingOrder) {
  const uint64_t mine = CreateBoard(2);
  const uint64_t theirs = slate_.roomsim_remote_add(
      "theirs", "{\"room_id\":\"\",\"whiteboard_page_count\":3}", 4, 3);
  ASSERT_TRUE(recorder_.WaitFor("added", 1));
  // The notify carries an array of ids, so even a single board is written in brackets.
  EXPECT_EQ("added [" + std::to_string(theirs) + "]",
            recorder_.Starting("added")[0]);
  const mivo_whiteboard_view_model* model =
      slate_.mivo_whiteboard_get_whiteboard_view_model(theirs);
  EXPECT_EQ(3, model->page_count);
  EXPECT_EQ(4, model->aspect_width);
  EXPECT_STREQ("theirs", model->name);
  model = slate_.mivo_whiteboard_get_whiteboard_view_model(mine);
  EXPECT_EQ(2, model->page_count);
  EXPECT_STREQ("board", model->name);

  const uint32_t seq = slate_.mivo_whiteboard_get_whiteboard_list();
  ASSERT_TRUE(recorder_.WaitFor("list", 1));
  // The application's own board was created first and is expected to have the lower id, so it
  // leads the list.
  EXPECT_EQ(Line("list", seq, 0,
                 "[" + std::to_string(mine) + "," + std::to_string(theirs) +
                     "]"),
            recorder_.Starting("list")[0]);

  // A refusal turns the call itself down, while a failure lets the room answer with an error, here
  // 5. Each is armed directly before its own request, since it applies to the next call of that
  // function.
  slate_.roomsim_refuse_next("mivo_whiteboard_get_list");
  const uint32_t refused = slate_.mivo_whiteboard_get_whiteboard_list();
  slate_.roomsim_fail_next("mivo_whiteboard_get_list", 5);
  const uint32_t failed = slate_.mivo_whiteboard_get_whiteboard_list();
  ASSERT_TRUE(recorder_.WaitFor("list", 3));
  // Index 0 is the successful list from above. "null 0" is how Ids writes a null array with a
  // count of zero, so a request that did not succeed must hand over no ids at all.
  EXPECT_EQ(Line("list", refused, 3010001, "null 0"),
            recorder_.Starting("list")[1]);
  EXPECT_EQ(Line("list", failed, 3000001, "null 0"),
            recorder_.Starting("list")[2]);
}

TEST_F(SlateViewsTest, CreationsTheRoomRefusesOrFailsAndDocumentBoards) {
  const mivo_whiteboard_view_model plain = PlainModel();
  slate_.roomsim_refuse_next("mivo_whiteboard_create");
  const uint32_t refused = slate_.mivo_whiteboard_create_whiteboard(&plain);
  // A failed creation has its own error, 3040003, where a failed list or destroy gives 3000001.
  slate_.roomsim_fail_next("mivo_whiteboard_create", 5);
  const uint32_t failed = slate_.mivo_whiteboard_create_whiteboard(&plain);
  mivo_whiteboard_view_model document = plain;
  document.mode = 1;
  const uint32_t later = slate_.mivo_whiteboard_create_whiteboard(&document);
  ASSERT_TRUE(recorder_.WaitFor("create ", 3));
  // The room's answer may come before or after the document board's. A
  // document library that another test of the process loaded cannot load
  // a document without a file id; without one the library says so.
  void* folio = dlopen("libMivoFolio.so", RTLD_NOW | RTLD_NOLOAD);
  // With RTLD_NOLOAD, dlopen loads nothing, but a handle it does return adds a reference, which is
  // given back here. From now on the pointer serves only as a yes or no.
  if (folio != nullptr) dlclose(folio);
  std::vector<std::string> answers = recorder_.Starting("create ");
  std::vector<std::string> expected = {
      Line("create", refused, 3010001, "null 0"),
      Line("create", failed, 3040003, "null 0"),
      Line("create", later, folio ? 3000001 : 10, "null 0")};
  // Both sides are sorted by text because the three answers may arrive in any order.
  std::sort(answers.begin(), answers.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, answers);
}

// Every destroy gets one answer, and only a destroy the room carried out
// answers 0: the application must not forget a board the room still has.
TEST_F(SlateViewsTest, DestroysTheRoomRefusesOrFailsAreAnsweredAsFailures) {
  const uint64_t board = CreateBoard();
  ASSERT_NE(0u, board);
  slate_.roomsim_refuse_next("mivo_whiteboard_destroy");
  const uint32_t refused = slate_.mivo_whiteboard_destroy_whiteboard(board);
  slate_.roomsim_fail_next("mivo_whiteboard_destroy", 5);
  const uint32_t failed = slate_.mivo_whiteboard_destroy_whiteboard(board);
  // Settling instead of waiting for two lines also lets a surplus answer arrive, which the
  // comparison of the whole list would then catch.
  Settle();
  std::vector<std::string> answers = recorder_.Starting("destroy ");
  // The two failures differ in the id too: a refused destroy names the board, while one that fails
  // in the room's answer carries 0.
  std::vector<std::string> expected = {
      Line("destroy", refused, 3010001, std::to_string(board)),
      Line("destroy", failed, 3000001, "0")};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(expected, answers);
  // The board is still there, and a destroy the room accepts removes it.
  EXPECT_EQ(1, slate_.mivo_whiteboard_get_whiteboard_view_model(board)->page_count);
  const uint32_t done = slate_.mivo_whiteboard_destroy_whiteboard(board);
  ASSERT_TRUE(recorder_.WaitFor("destroy ", 3));
  EXPECT_EQ(Line("destroy", done, 0, std::to_string(board)),
            recorder_.Starting("destroy ").back());
}

// A room that answers one request under the sequence of another that still
// waits (its own answer lost): an answer of another kind takes nothing of
// that request, and each request ends with one answer of its own kind (at
// the session's end here).
TEST_F(SlateViewsTest, AnswersOfAnotherKindTakeNoWaitingRequest) {
  const uint64_t board = CreateBoard();
  ASSERT_NE(0u, board);
  const mivo_whiteboard_view_model plain = PlainModel();
  // One kind of request: the room function whose answer gets steered, the first word of the
  // recorder's line for it, and the call that makes it and returns the application's sequence
  // number.
  struct Request {
    const char* room_fn;
    const char* kind;  // of the application's answer
    std::function<uint32_t()> make;
  };
  // The lambdas capture by reference, so the model, the board id and the fixture must outlive
  // every call through `make`.
  const Request create{"mivo_whiteboard_create", "create",
                       [&] { return slate_.mivo_whiteboard_create_whiteboard(&plain); }};
  const Request list{"mivo_whiteboard_get_list", "list",
                     [&] { return slate_.mivo_whiteboard_get_whiteboard_list(); }};
  const Request destroy{
      "mivo_whiteboard_destroy", "destroy",
      [&] { return slate_.mivo_whiteboard_destroy_whiteboard(board); }};
  struct Case {
    const Request* waiting;
    const Request* other;
  } const cases[] = {{&create, &list}, {&list, &create}, {&create, &destroy}};
  // The kinds of the answers that carry `seq`.
  auto kinds_of = [&](uint32_t seq) {
    std::vector<std::string> kinds;
    for (const std::string& line : recorder_.Lines()) {
      const size_t space = line.find(' ');
      const std::string kind = line.substr(0, space);
      if (kind != "create" && kind != "list" && kind != "destroy") continue;
      if (std::stoul(line.substr(space + 1)) == seq) kinds.push_back(kind);
    }
    return kinds;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.other->kind) + " under " + c.waiting->kind);
    // The answer to this request goes out under sequence 0 instead of its own, so the request is
    // left waiting.
    slate_.roomsim_answer_seq_next(c.waiting->room_fn, 0);
    const uint32_t waiting = c.waiting->make();
    Settle();
    // roomsim_last_sequence has to be read before the other request is made: at this point it is
    // still the sequence of the waiting one, and afterwards it would be the other's own. The
    // Settle above makes sure that the waiting request has reached the room.
    slate_.roomsim_answer_seq_next(c.other->room_fn,
                                   slate_.roomsim_last_sequence());
    const uint32_t other = c.other->make();
    Settle();
    // Each round adds another "uninit" line, so the wait asks for one more than there were before.
    // Otherwise the second round would be satisfied by the first round's line.
    const size_t uninits = recorder_.Starting("uninit").size();
    slate_.mivo_whiteboard_uninitialize();
    ASSERT_TRUE(recorder_.WaitFor("uninit", uninits + 1));
    // Comparing with a list of one element checks two things at once: the request was answered
    // exactly once, and by its own kind of callback.
    EXPECT_EQ(std::vector<std::string>{c.waiting->kind}, kinds_of(waiting));
    EXPECT_EQ(std::vector<std::string>{c.other->kind}, kinds_of(other));
    // The next round needs a running session, and after the last round so does TearDown, which
    // ends one and waits for its answer.
    const size_t inits = recorder_.Starting("init").size();
    slate_.mivo_whiteboard_initialize(app_id_, sign_.c_str(),
                                      static_cast<uint32_t>(sign_.size()));
    ASSERT_TRUE(recorder_.WaitFor("init", inits + 1));
  }
}

// A room that numbers each of its functions on its own gives a creation,
// a list and a destroy the same sequence: each request still gets its one
// answer, from its own result.
TEST_F(SlateViewsTest, RequestsOfEachKindUnderOneSequenceAreEachAnswered) {
  const uint64_t board = CreateBoard();
  ASSERT_NE(0u, board);
  const mivo_whiteboard_view_model plain = PlainModel();
  slate_.roomsim_number_per_function(true);
  // Answers are held back so that all three requests are waiting together when the first answer
  // arrives. Otherwise each could be finished before the next one is made, and equal sequences
  // would never meet.
  slate_.roomsim_set_hold(true);
  const uint32_t create = slate_.mivo_whiteboard_create_whiteboard(&plain);
  const uint32_t list = slate_.mivo_whiteboard_get_whiteboard_list();
  const uint32_t destroy = slate_.mivo_whiteboard_destroy_whiteboard(board);
  Settle();
  // The destroy was the last request and still got number 1, which shows that each function really
  // counts on its own; with a shared count it would be higher.
  ASSERT_EQ(1u, slate_.roomsim_last_sequence());
  slate_.roomsim_set_hold(false);
  // Each prefix holds what only the right result can give: a creation an array of ids, a destroy
  // the id of its board.
  const std::string prefixes[] = {"create " + std::to_string(create) + " 0 [",
                                  "list " + std::to_string(list) + " 0 ",
                                  "destroy " + std::to_string(destroy) + " 0 " +
                                      std::to_string(board)};
  for (const std::string& prefix : prefixes) {
    EXPECT_TRUE(recorder_.WaitFor(prefix, 1)) << prefix;
  }
  const size_t uninits = recorder_.Starting("uninit").size();
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(recorder_.WaitFor("uninit", uninits + 1));
  // The space at the end keeps a sequence of 1 from also matching 10 or 12. Counting after the
  // session's end includes anything that the shutdown might have answered a second time.
  const std::string seqs[] = {"create " + std::to_string(create) + " ",
                              "list " + std::to_string(list) + " ",
                              "destroy " + std::to_string(destroy) + " "};
  for (const std::string& seq : seqs) {
    EXPECT_EQ(1u, recorder_.Starting(seq).size()) << seq;
  }
}

// Page counts another participant's client wrote into a board's content:
// what the application reads and the sizes sent back to the room stay in
// range.
TEST_F(SlateViewsTest, AbsurdPageCountsFromTheRoomStayInRange) {
  // Counts beyond the room bound refuse the board: it never arrives.
  struct Case {
    // Kept as text because it is pasted into the JSON content as it stands, the way another client
    // could have written it.
    const char* pages;
    // Negative counts read as 0 and the board still arrives. 100000 is the highest count accepted,
    // and 100001 already keeps the board out.
    uint32_t page_count;  // as get_page_count answers
    bool refused;
  } cases[] = {{"-5", 0, false},
               {"-2147483648", 0, false},
               {"100000", 100000u, false},
               {"100001", 0, true},
               {"2147483647", 0, true}};
  view_ = CreateView();
  ASSERT_NE(0u, view_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    const std::string content =
        std::string("{\"room_id\":\"\",\"whiteboard_page_count\":") +
        c.pages + "}";
    const size_t added = recorder_.Starting("added").size();
    const uint64_t board =
        slate_.roomsim_remote_add("theirs", content.c_str(), 16, 9);
    if (c.refused) {
      // A refused board sends nothing to wait for, so both the room and the UI thread are run idle
      // before checking that no line was added.
      slate_.roomsim_wait_idle();
      Settle();
      EXPECT_EQ(added, recorder_.Starting("added").size());
      continue;
    }
    ASSERT_TRUE(recorder_.WaitFor("added", added + 1));
    EXPECT_EQ(c.page_count, slate_.mivo_whiteboard_get_page_count(board));
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board);
    Settle();
    for (const std::string& line : Calls("mivo_whiteboard_set_size")) {
      // The log also holds the calls for boards of earlier rounds, which are skipped. Field
      // returns -1 for a missing key, so the checks below fail on an absent size as well as on a
      // negative one.
      if (Field(line, "wb") != static_cast<long long>(board)) continue;
      EXPECT_LE(0, Field(line, "width")) << line;
      EXPECT_LE(0, Field(line, "height")) << line;
    }
  }
}

// Page counts the application itself gives a plain board: a negative one
// reads as none, as every participant reads it from the room, and paging
// through any of them stays in range (no arithmetic beyond the int range).
TEST_F(SlateViewsTest, AbsurdPageCountsOfTheApplicationStayInRange) {
  // Here the count is passed as a number in the model. Unlike a count from the room, INT32_MAX is
  // accepted and read back unchanged.
  struct Case {
    int32_t pages;
    uint32_t page_count;  // as get_page_count answers
  } const cases[] = {{-5, 0},
                     {INT32_MIN, 0},
                     {INT32_MAX, static_cast<uint32_t>(INT32_MAX)}};
  view_ = CreateView();
  ASSERT_NE(0u, view_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    mivo_whiteboard_view_model model = PlainModel();
    model.page_count = c.pages;
    const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
    // The prefix ends just before the id, so cutting it off leaves the number: "create 7 0 [12]"
    // becomes "12]", of which stoull reads 12.
    const std::string prefix = "create " + std::to_string(seq) + " 0 [";
    ASSERT_TRUE(recorder_.WaitFor(prefix, 1));
    const uint64_t board =
        std::stoull(recorder_.Starting(prefix)[0].substr(prefix.size()));
    EXPECT_EQ(c.page_count, slate_.mivo_whiteboard_get_page_count(board));
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board);
    slate_.mivo_whiteboard_flip_page(board, 2);
    slate_.mivo_whiteboard_next_page(board);
    slate_.mivo_whiteboard_previous_page(board);
    Settle();
    const uint32_t page = slate_.mivo_whiteboard_get_current_page(board);
    // Pages are numbered from 1, even on a board with none. For a count of 0 the two bounds meet,
    // so the page must be exactly 1; for INT32_MAX it may be anything from 1 to that count.
    EXPECT_LE(1u, page);
    EXPECT_GE(std::max(1u, c.page_count), page);
  }
}

// Runs over the testing library, which exports a count of pending requests. The name is set in the
// constructor because SetUp, which runs after it, opens whatever library_ names.
class SlateRequestsTest : public SlateViewsTest {
 protected:
  SlateRequestsTest() { library_ = MIVO_SLATE_TESTING_LIBRARY; }
};

TEST_F(SlateRequestsTest, ThousandCreateAndDestroyCyclesLeaveNoRequest) {
  // This export is not among those Slate resolves, so it is looked up by name and given its
  // signature by hand.
  auto pending = reinterpret_cast<size_t (*)()>(
      dlsym(slate_.handle, "mivoslate_testing_pending_requests"));
  ASSERT_NE(nullptr, pending);
  const mivo_whiteboard_view_model plain = PlainModel();
  constexpr size_t kCycles = 1000;
  std::vector<uint32_t> seqs;
  for (size_t i = 0; i < kCycles; ++i) {
    // Refusals and failures are used up too.
    if (i % 100 == 1) slate_.roomsim_refuse_next("mivo_whiteboard_create");
    // In each hundred, the creation at remainder 1 is refused and the one at remainder 2 fails.
    // Over 1000 creations that makes 10 of each.
    if (i % 100 == 2) slate_.roomsim_fail_next("mivo_whiteboard_create", 5);
    seqs.push_back(slate_.mivo_whiteboard_create_whiteboard(&plain));
  }
  ASSERT_TRUE(recorder_.WaitFor("create ", kCycles));
  std::vector<uint64_t> ids;
  for (const std::string& line : recorder_.Starting("create ")) {
    // Only a success contains " 0 [", since a failure ends in "null 0". Skipping those four
    // characters puts stoull at the first digit of the id.
    const size_t at = line.find(" 0 [");
    if (at != std::string::npos) ids.push_back(std::stoull(line.substr(at + 4)));
  }
  // The 10 refused and 10 failed creations yield no board, so 980 ids remain.
  EXPECT_EQ(kCycles - 20, ids.size());
  slate_.roomsim_refuse_next("mivo_whiteboard_destroy");
  for (uint64_t id : ids) slate_.mivo_whiteboard_destroy_whiteboard(id);
  // The refused destroy is answered too.
  ASSERT_TRUE(recorder_.WaitFor("destroy ", ids.size()));
  Settle();
  EXPECT_EQ(ids.size(), recorder_.Starting("destroy ").size());
  // Read only after Settle, when nothing is under way any more. A request left behind by any path,
  // whether success, refusal or failure, would show up here.
  EXPECT_EQ(0u, pending());
}

}  // namespace
}  // namespace slate_testing
