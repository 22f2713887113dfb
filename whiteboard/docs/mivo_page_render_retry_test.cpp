// The page renderer's own asks for pages whose image did not come: on a
// clock the test steps, so that a slow document library and an answer that
// never comes are played without waiting.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "whiteboard/docs/mivo_page_render.h"
#include "whiteboard/docs/mivo_page_render_testing.h"
#include "xplatform/mivowin/gdiplus_testing.h"

namespace {

using page_testing::Answer;
using page_testing::MakeUniform;
using page_testing::PageSource;
using page_testing::SolidBitmap;
constexpr uint64_t kBoard = 77;
constexpr uint32_t kGreen = 0xFF00FF00;

class SteppedRender : public MivoDocsRender {
 public:
  using MivoDocsRender::MivoDocsRender;
  void Step(int64_t ms) { now_ns_ += ms * 1000000; }

 protected:
  int64_t NowNs() const override { return now_ns_; }

 private:
  int64_t now_ns_ = 1;
};

struct Redraws : sigslot::has_slots<sigslot::single_threaded> {
  void OnRedraw(uint64_t) { ++count; }
  int count = 0;
};

// One spreadsheet page 800 x 600 in a view of 1000 x 900: page 1 is the
// only page wanted, so every request asks for it.
class PageRetryRenderTest : public ::testing::Test {
 protected:
  PageRetryRenderTest() : canvas_(1000, 900) {
    render_.SetFileId("f1");
    render_.SignalRedraw.connect(&redraws_, &Redraws::OnRedraw);
    render_.SetDocument(MakeUniform(4, 1, 800, 600));
    render_.UpdateVisibleRect(Gdiplus::RectF(0, 0, 1000, 900));
    render_.GetDocumentSize();
  }
  void Paint() { render_.OnPaint(canvas_.graphics(), canvas_.dc()); }
  // A view timer tick `ms` after the last, and the frame it asks for.
  void Tick(int64_t ms) {
    render_.Step(ms);
    const int before = redraws_.count;
    render_.OnTimer();
    if (redraws_.count != before) Paint();
  }

  gdiplus_testing::Started started_;
  PageSource source_;
  Redraws redraws_;
  SteppedRender render_{kBoard};
  gdiplus_testing::Canvas canvas_;
};

// The page failed once; its next ask takes the document library longer
// than many waits. Neither the timer nor any frame asks over it (which
// would drop the answer on its way), and that answer shows.
TEST_F(PageRetryRenderTest, ARetryUnderWayIsNotAskedOverAndItsAnswerShows) {
  Paint();
  ASSERT_EQ(1u, source_.requests.size());
  ASSERT_TRUE(render_.OnPageImageFailed(1));
  Paint();
  EXPECT_EQ(1u, source_.requests.size());  // within its wait
  Tick(MivoDocsRender::kFirstRetryMs);
  ASSERT_EQ(2u, source_.requests.size());
  ASSERT_EQ((std::vector<uint32_t>{2}), render_.GetPendingRequests());
  // Half the unanswered limit, in first waits, with a frame at every tick.
  for (int64_t ms = 0; ms < MivoDocsRender::kUnansweredMs / 2;
       ms += MivoDocsRender::kFirstRetryMs) {
    Tick(MivoDocsRender::kFirstRetryMs);
    Paint();
  }
  EXPECT_EQ(2u, source_.requests.size());
  EXPECT_TRUE(Answer(render_, 2, 1, SolidBitmap(1000, 750, kGreen)));
  Paint();
  EXPECT_EQ(kGreen, canvas_.at(500, 450));
}

// An ask whose answer never comes counts as failed once unanswered for
// kUnansweredMs: after the first wait the timer asks for the frame that
// asks again, although nothing else repaints the view.
TEST_F(PageRetryRenderTest, AnAnswerThatNeverComesCountsAsAFailure) {
  Paint();
  ASSERT_EQ(1u, source_.requests.size());
  Tick(MivoDocsRender::kUnansweredMs - 1);
  EXPECT_EQ(0, redraws_.count);
  Tick(1);
  EXPECT_TRUE(render_.GetPendingRequests().empty());
  Tick(MivoDocsRender::kFirstRetryMs);
  EXPECT_EQ(1, redraws_.count);
  EXPECT_EQ(2u, source_.requests.size());
  EXPECT_EQ((std::vector<uint32_t>{2}), render_.GetPendingRequests());
  ASSERT_TRUE(Answer(render_, 2, 1, SolidBitmap(1000, 750, kGreen)));
  Paint();
  EXPECT_EQ(kGreen, canvas_.at(500, 450));
}

}  // namespace
