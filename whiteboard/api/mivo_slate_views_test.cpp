// Views and plain whiteboards through the exports of libMivoSlate.so, over
// an application window of the window layer, with injected input, pixel
// read-back and roomsim as the room library.
#include <algorithm>
#include <string>
#include <vector>

#include "whiteboard/api/mivo_slate_views_test_support.h"

namespace slate_testing {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

TEST_F(SlateViewsTest, PenStrokeShowsAndReachesTheRoomRemoteItemsFollow) {
  view_ = CreateView();
  ASSERT_NE(0u, view_);
  EXPECT_EQ(Hwnd(view_), slate_.mivo_whiteboard_get_view_hwnd(view_));

  board_ = CreateBoard(1);
  ASSERT_NE(0u, board_);
  EXPECT_EQ(1u, recorder_.Starting("create ").size());
  // The room got the board's record with its content text.
  const std::string log = slate_.CallLog();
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
  const Surface empty = View();
  ASSERT_EQ(kViewWidth, empty.width);
  ASSERT_EQ(kViewHeight, empty.height);
  EXPECT_EQ(0u, empty.Count(kRed));

  const std::vector<std::pair<int, int>> path = {
      {100, 100}, {200, 140}, {300, 100}, {340, 200}};
  Stroke(path);
  const Surface drawn = View();
  for (const auto& p : path) {
    EXPECT_TRUE(drawn.Near(p.first, p.second, 2, kRed))
        << p.first << "," << p.second;
  }
  EXPECT_EQ(1u, CountCalls("mivo_whiteboard_canvas_begin_draw"));
  EXPECT_LE(3u, CountCalls("mivo_whiteboard_canvas_draw_path"));
  EXPECT_EQ(1u, CountCalls("mivo_whiteboard_canvas_end_draw"));
  EXPECT_NE(std::string::npos,
            slate_.CallLog().find("\"fn\":\"mivo_whiteboard_canvas_begin_draw\""
                                  ",\"wb\":" + std::to_string(board_) +
                                  ",\"type\":1,\"x\":100,\"y\":100"));

  // Another participant's rectangle appears within its bounds.
  const float points[] = {0, 0, 100, 80};
  roomsim_item rect{};
  rect.whiteboard_id = board_;
  rect.type = 8;
  rect.points = points;
  rect.point_count = 2;
  rect.size = 4;
  rect.color = kBlue;
  rect.pos[0] = 500;
  rect.pos[1] = 200;
  rect.zorder = 9;
  rect.operate_finished = true;
  ASSERT_NE(0u, slate_.roomsim_remote_draw(&rect));
  Settle();
  const Surface both = View();
  EXPECT_LT(0u, both.Count(kBlue));
  for (int y = 0; y < both.height; ++y) {
    for (int x = 0; x < both.width; ++x) {
      if (both.at(x, y) != kBlue) continue;
      EXPECT_TRUE(x >= 490 && x <= 610 && y >= 190 && y <= 290)
          << x << "," << y;
    }
  }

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
