// Dynamic-presentation boards through the exports of libMivoSlate.so, with
// roomsim as the room library: the step exports answer from presentation
// boards only, and a presentation board reports its scrolls with its step.
// The boards here wait for their document, so their page cannot be asked.
#include <string>
#include <vector>

#include "whiteboard/api/mivo_slate_views_test_support.h"

namespace slate_testing {
namespace {

// A four-page presentation as the room describes it.
constexpr char kWebContent[] =
    "{\"room_id\":\"\",\"whiteboard_page_count\":4,\"file_info\":{"
    "\"file_id\":\"web-1\",\"file_name\":\"deck.html\",\"auth_key\":\"\","
    "\"file_type\":512}}";

class SlateWebTest : public SlateViewsTest {
 protected:
  // A presentation board another participant added.
  uint64_t AddWebBoard() {
    const uint64_t id = slate_.roomsim_remote_add("deck", kWebContent, 16, 36);
    Settle();
    return id;
  }
};

TEST_F(SlateWebTest, StepExportsAnswerFromPresentationBoardsOnly) {
  const uint64_t web = AddWebBoard();
  ASSERT_NE(0u, web);
  const mivo_whiteboard_view_model* model =
      slate_.mivo_whiteboard_get_whiteboard_view_model(web);
  ASSERT_EQ(1, model->mode);
  ASSERT_EQ(512, model->file_type);
  board_ = CreateBoard(3);

  struct Case {
    uint64_t id;
    int current_step;
    int step_count;
  };
  // A page that cannot be asked shows step 1 of no known count; plain
  // boards and unknown ids have no steps.
  for (const Case& c : {Case{web, 1, -1}, Case{board_, 0, 0}, Case{4242, 0, 0}}) {
    EXPECT_EQ(c.current_step, slate_.mivo_whiteboard_docs_get_current_step(c.id))
        << c.id;
    EXPECT_EQ(c.step_count, slate_.mivo_whiteboard_docs_get_step_count(c.id))
        << c.id;
  }
  // Steps of other boards do nothing.
  const size_t reports = recorder_.Lines().size();
  slate_.mivo_whiteboard_docs_next_step(board_);
  slate_.mivo_whiteboard_docs_previous_step(4242);
  Settle();
  EXPECT_EQ(reports, recorder_.Lines().size());
  EXPECT_EQ(0u, CountCalls("mivo_whiteboard_scroll_canvas"));
}

TEST_F(SlateWebTest, PresentationScrollsReportTheirStepPlainOnesDoNot) {
  const uint64_t web = AddWebBoard();
  board_ = CreateBoard(3);
  const size_t steps = recorder_.Starting("step").size();
  const size_t scrolls = recorder_.Starting("scroll").size();

  // A presentation board reports what its page confirms, with the page's
  // step: its page was never loaded here, so a flip and the room's scroll
  // report nothing and send nothing to the room (a report before the
  // page's confirmation would pair the new page with the old step).
  slate_.mivo_whiteboard_flip_page(web, 2);
  Settle();
  slate_.roomsim_remote_scroll(web, 0, 0.5f, 3);
  Settle();
  slate_.mivo_whiteboard_flip_page(web, 3);
  Settle();
  EXPECT_TRUE(Since("step", steps).empty());
  EXPECT_TRUE(Calls("mivo_whiteboard_scroll_canvas").empty());

  // A plain board's flip is a scroll report without a step, sent to the
  // room as step 1.
  slate_.mivo_whiteboard_flip_page(board_, 2);
  Settle();
  EXPECT_EQ(1u, Since("scroll", scrolls).size());
  EXPECT_TRUE(Since("step", steps).empty());
  const std::vector<std::string> sent =
      Calls("mivo_whiteboard_scroll_canvas");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(static_cast<long long>(board_), Field(sent[0], "wb"));
  EXPECT_EQ(1, Field(sent[0], "step"));
}

}  // namespace
}  // namespace slate_testing
