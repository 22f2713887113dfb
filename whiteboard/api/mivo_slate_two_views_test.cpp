// One board in two views of different sizes, through the exports of
// libMivoSlate.so over roomsim (and docsim, the document library): the
// application's main window and a smaller second window (a side panel, a
// presenter's preview). Strokes drawn in either view reach the room where
// the user drew them, and each view shows the board as a fresh view of its
// own size shows it, for a plain board and a document board.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testing/docsim/docsim_client.h"
#include "whiteboard/api/mivo_slate_side_view_test_support.h"

namespace slate_testing {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr int kToolPen = 1;
// A document of portrait pages covers the side window.
// One portrait page, drawn in one colour by docsim.
constexpr char kDocument[] =
    R"({"file_id":"d1","type":8,"name":"deck.pdf","image":"memory",)"
    R"("records":[{"name":"S1","pages":[{"page":1,"width":600,"height":800,)"
    R"("virtual":[{"page":1,"width":600,"height":800}]}]}]})";

enum class Board { kPlain, kDocument };

class SlateTwoViewsTest : public SlateSideViewTest,
                          public ::testing::WithParamInterface<Board> {
 protected:
  void SetUp() override {
    // Opened before the library, so that the library binds it.
    ASSERT_TRUE(docsim_.Open(DOCSIM_FOLIO_DIR "/libMivoFolio.so")) << dlerror();
    docsim_.docsim_reset();
    ASSERT_TRUE(docsim_.docsim_add_document(kDocument));
    wait_for_documents_ = [this] { docsim_.docsim_wait_idle(); };
    SlateSideViewTest::SetUp();
  }
  void TearDown() override {
    SlateSideViewTest::TearDown();
    docsim_.docsim_reset();
  }

  // The main view showing the board of the case, with the pen.
  void ShowTheBoard() {
    if (GetParam() == Board::kPlain) {
      ShowBoard();
      return;
    }
    view_ = CreateView();
    mivo_whiteboard_view_model model = PlainModel();
    model.mode = 1;
    std::strcpy(model.file_id, "d1");
    board_ = CreateBoard(model);
    ASSERT_NE(0u, view_);
    ASSERT_NE(0u, board_);
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
    Settle();
  }

  // A press, moves and release at points of `view`.
  void StrokeIn(uint64_t view, const std::vector<std::pair<int, int>>& points) {
    mw::RECT at{};
    ASSERT_TRUE(mw::GetWindowRect(Hwnd(view), &at));
    for (size_t i = 0; i < points.size(); ++i) {
      const mw::UINT message = i == 0 ? mw::WM_LBUTTONDOWN
                               : i + 1 == points.size() ? mw::WM_LBUTTONUP
                                                        : mw::WM_MOUSEMOVE;
      ASSERT_EQ(Hwnd(view),
                mwhost_inject_mouse(message, at.left + points[i].first,
                                    at.top + points[i].second, kWait));
    }
    Settle();
  }

  // The first point of room item `id`, in room units.
  std::pair<float, float> RoomStart(uint64_t id) {
    float xy[2] = {-1, -1};
    EXPECT_TRUE(slate_.roomsim_item_state(board_, id, xy, nullptr, 0));
    return {xy[0], xy[1]};
  }

  DocsimClient docsim_;
};

// The main view shows the board first, so the room's units are its pixels;
// the side view then lays the board out at about half that size. A stroke
// from main view point (100, 300) stays at (100, 300); one from side view
// point (60, 120) reaches the room at that point in main view units.
TEST_P(SlateTwoViewsTest, StrokesReachTheRoomWhereDrawnAndEachViewShowsItsSize) {
  ShowTheBoard();
  ShowTheBoardInSideView();
  const Surface main_before = View();
  const Surface side_before = ReadSurface(Hwnd(side_view_));
  ASSERT_EQ(kSideWidth, side_before.width);
  ASSERT_LT(side_before.width, main_before.width);
  UseTool(kToolPen, kRed, 6);
  StrokeIn(view_, {{100, 300}, {200, 320}, {300, 350}});
  UseTool(kToolPen, kBlue, 6);
  StrokeIn(side_view_, {{60, 120}, {120, 150}, {200, 170}});

  uint64_t ids[4] = {};
  ASSERT_EQ(2u, slate_.roomsim_item_ids(board_, ids, 4));
  const auto main_start = RoomStart(ids[0]);
  EXPECT_EQ(100.0f, main_start.first);
  EXPECT_EQ(300.0f, main_start.second);
  const double side_to_room =
      static_cast<double>(main_before.width) / side_before.width;
  const auto side_start = RoomStart(ids[1]);
  EXPECT_NEAR(60 * side_to_room, side_start.first, 1.0);
  EXPECT_NEAR(120 * side_to_room, side_start.second, 1.0);

  // Both screens as they settled, each against a fresh view of its size
  // (showing a fresh view lays the shown one out again: it is read first),
  // then the same zoomed.
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    slate_.mivo_whiteboard_set_scale_factor(board_, scale);
    Settle();
    const Surface main_shown = SettledView();
    const Surface side_shown = SettledViewOf(side_view_);
    for (const Surface* shown : {&main_shown, &side_shown}) {
      EXPECT_LT(0u, shown->Count(kRed));
      EXPECT_LT(0u, shown->Count(kBlue));
    }
    const Surface main_fresh = FreshView(scale);
    EXPECT_TRUE(main_shown.pixels == main_fresh.pixels)
        << "main view: " << Differences(main_shown, main_fresh);
    const Surface side_fresh = FreshViewOver(side_app_, side_view_, scale);
    EXPECT_TRUE(side_shown.pixels == side_fresh.pixels)
        << "side view: " << Differences(side_shown, side_fresh);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, SlateTwoViewsTest,
                         ::testing::Values(Board::kPlain, Board::kDocument),
                         [](const ::testing::TestParamInfo<Board>& info) {
                           return info.param == Board::kPlain ? "Plain"
                                                              : "Document";
                         });

}  // namespace
}  // namespace slate_testing
