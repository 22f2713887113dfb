// The renderer takes the room's answer to a load as MivoLoadAnswer rules
// it: a report on its way before the load ends nothing, silence lets
// nothing go, the room's next word tells, and a queued request counts as
// one load. Time is a fake clock; every tick of the view's timer between
// the room's words is looked at.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_whiteboard_render.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;
using view_testing::kBoard;
using view_testing::Recorder;
using view_testing::RemoteLine;

int64_t g_now_ns = 0;
int64_t FakeNowNs() { return g_now_ns; }
int64_t Ms(int64_t ms) { return ms * 1000000; }

constexpr int64_t kQuiet = MivoLoadAnswer::kQuietMs;

struct AnswerProbe : MivoWhiteboardRender {
  using MivoWhiteboardRender::answer_;
  using MivoWhiteboardRender::MivoWhiteboardRender;
  using MivoWhiteboardRender::own_changes_;
};

std::vector<uint64_t> Ids(const MivoWhiteboardRender::ItemList& items) {
  std::vector<uint64_t> ids;
  for (const auto& item : items) ids.push_back(item->GetId());
  return ids;
}

// Lines 1, 2 and 3 listed on a laid-out board whose clocks are the fake
// one, at time 0.
void ListThree(AnswerProbe& render) {
  g_now_ns = Ms(100000);
  render.answer_.UseClock(&FakeNowNs);
  render.own_changes_.UseClock(&FakeNowNs);
  render.SetLayout(RectF(0, 0, 400, 300), RectF(0, 0, 400, 300), true);
  for (uint64_t id = 1; id <= 3; ++id) {
    render.UpdateItem(RemoteLine(id, id, 10, 20.0f * id));
  }
}

// The room echoes a move of line 1 made here `ms` later: the board knows
// how far the room is for a while, with no change of its own kept.
void TimeTheRoundTrip(AnswerProbe& render, int64_t ms) {
  render.own_changes_.Moved(1, PointF(10, 20));
  g_now_ns += Ms(ms);
  render.UpdateItem(RemoteLine(1, 1, 10, 20));
  ASSERT_EQ(Ms(ms), render.own_changes_.LongestEchoNs());
  ASSERT_TRUE(render.own_changes_.empty());
}

// Ticks of the view's timer every millisecond from now to `until_ms`
// after `from`: the items listed at each must be `ids`.
void TickExpecting(AnswerProbe& render, int64_t from, int64_t until_ms,
                   const std::vector<uint64_t>& ids) {
  for (; g_now_ns <= from + Ms(until_ms); g_now_ns += Ms(1)) {
    render.OnTimer();
    ASSERT_EQ(ids, Ids(render.GetItems()))
        << "at " << (g_now_ns - from) / 1000000 << " ms after the load";
  }
}

enum class OnItsWay { kAnothersMove, kNothing };

struct WayCase {
  const char* name;
  int64_t round_trip_ms;
  OnItsWay on_its_way;
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class ReportOnItsWay : public ::testing::TestWithParam<WayCase> {};

// Another participant moved line 2 just before the load: its report comes
// 200 ms after the load, long before the answer. The answer, a round trip
// after the load, tells of lines 1 and 2 (the room no longer holds 3):
// line 3 shows until that answer's quiet has passed, then goes.
TEST_P(ReportOnItsWay, BeginsNoAnswer) {
  const WayCase& c = GetParam();
  Recorder recorder;
  recorder.loads_answered = true;
  AnswerProbe render(kBoard);
  ListThree(render);
  TimeTheRoundTrip(render, c.round_trip_ms);
  // The room's delay is known for a while after its word (MivoRoomDelay).
  g_now_ns += Ms(100);

  const int64_t load = g_now_ns;
  render.LoadCurrentGraphics();
  const std::vector<uint64_t> all = {1, 2, 3};
  if (c.on_its_way == OnItsWay::kAnothersMove) {
    TickExpecting(render, load, 199, all);
    render.UpdateItem(RemoteLine(2, 2, 90, 40));
  }
  TickExpecting(render, load, c.round_trip_ms - 1, all);
  render.UpdateItem(RemoteLine(1, 1, 10, 20));
  render.UpdateItem(RemoteLine(2, 2, 90, 40));
  const int64_t answered = g_now_ns;
  TickExpecting(render, answered, kQuiet - 1, all);
  render.OnTimer();
  EXPECT_EQ((std::vector<uint64_t>{1, 2}), Ids(render.GetItems()));
  EXPECT_FALSE(render.answer_.coming());
}

INSTANTIATE_TEST_SUITE_P(
    MivoWhiteboardRender, ReportOnItsWay,
    ::testing::Values(
        WayCase{"AnothersMoveRoom1500msAway", 1500, OnItsWay::kAnothersMove},
        WayCase{"AnothersMoveRoom800msAway", 800, OnItsWay::kAnothersMove},
        WayCase{"NothingRoom1500msAway", 1500, OnItsWay::kNothing},
        WayCase{"NothingRoom800msAway", 800, OnItsWay::kNothing}),
    [](const ::testing::TestParamInfo<WayCase>& info) {
      return std::string(info.param.name);
    });

enum class After { kNothing, kReport, kDelete, kNextLoad };

struct SilenceCase {
  const char* name;
  // How long the room says nothing after the load.
  int64_t silent_ms;
  After after;
  // The lines listed once the answer's quiet has passed.
  std::vector<uint64_t> then;
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class RoomSilentAfterALoad : public ::testing::TestWithParam<SilenceCase> {};

// Every tick of the silence keeps the three lines; the room's next word
// (or the answer to the next load) tells what it holds: line 1 alone.
TEST_P(RoomSilentAfterALoad, LetsNothingGoUntilTheRoomsNextWord) {
  const SilenceCase& c = GetParam();
  Recorder recorder;
  recorder.loads_answered = true;
  AnswerProbe render(kBoard);
  ListThree(render);
  const int64_t load = g_now_ns;
  render.LoadCurrentGraphics();
  const std::vector<uint64_t> all = {1, 2, 3};
  for (; g_now_ns <= load + Ms(c.silent_ms); g_now_ns += Ms(10)) {
    render.OnTimer();
    ASSERT_EQ(all, Ids(render.GetItems()))
        << "at " << (g_now_ns - load) / 1000000 << " ms after the load";
  }
  switch (c.after) {
    case After::kNothing:
      break;
    case After::kReport:
      render.UpdateItem(RemoteLine(1, 1, 10, 20));
      break;
    case After::kDelete:
      // The room's word on another board's item (or one long gone) is a
      // word all the same: the answer came before it.
      render.RemoveItem(99);
      break;
    case After::kNextLoad:
      render.LoadCurrentGraphics();
      render.UpdateItem(RemoteLine(1, 1, 10, 20));
      break;
  }
  const int64_t word = g_now_ns;
  TickExpecting(render, word, kQuiet - 1, all);
  render.OnTimer();
  EXPECT_EQ(c.then, Ids(render.GetItems()));
}

INSTANTIATE_TEST_SUITE_P(
    MivoWhiteboardRender, RoomSilentAfterALoad,
    ::testing::Values(
        // Control: the room answers at once.
        SilenceCase{"AnswerAtOnce", 0, After::kReport, {1}},
        SilenceCase{"Silent16sThenNothing", 16000, After::kNothing, {1, 2, 3}},
        SilenceCase{"Silent12sThenAReport", 12000, After::kReport, {1}},
        SilenceCase{"Silent16sThenADelete", 16000, After::kDelete, {}},
        SilenceCase{"Silent14sThenTheNextLoad", 14000, After::kNextLoad,
                    {1}}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) {
      return std::string(info.param.name);
    });

// Two asks behind one queued request (a document board's two layout
// loads) are one load: a move whose echo a later move's echo passed over
// on the room's other thread stays the user's through it, and its late
// echo changes nothing. The load after that one ends it.
TEST(MivoWhiteboardRender, AQueuedRequestCountsAsOneLoad) {
  Recorder recorder;
  recorder.loads_answered = true;
  recorder.queues_loads = true;
  AnswerProbe render(kBoard);
  ListThree(render);
  // Line 1 moved here twice; the second move's echo comes first.
  render.own_changes_.Moved(1, PointF(50, 20));
  render.own_changes_.Moved(1, PointF(80, 20));
  g_now_ns += Ms(100);
  render.UpdateItem(RemoteLine(1, 1, 80, 20));
  ASSERT_FALSE(render.own_changes_.empty());
  const PointF let_go = render.FindItem(1)->GetPosition();

  render.LoadCurrentGraphics();
  render.LoadCurrentGraphics();
  render.LoadSent();
  // The first move's echo, late on the other thread.
  EXPECT_FALSE(render.UpdateItem(RemoteLine(1, 1, 50, 20)));
  EXPECT_TRUE(render.FindItem(1)->GetPosition().Equals(let_go));
  EXPECT_TRUE(render.own_changes_.empty());

  // Control: without the late echo, the next load ends what was passed
  // over, and the room's report shows as it comes.
  render.own_changes_.Moved(1, PointF(50, 20));
  render.own_changes_.Moved(1, PointF(80, 20));
  render.UpdateItem(RemoteLine(1, 1, 80, 20));
  render.LoadCurrentGraphics();
  render.LoadSent();
  render.LoadCurrentGraphics();
  render.LoadSent();
  EXPECT_TRUE(render.own_changes_.empty());
  EXPECT_TRUE(render.UpdateItem(RemoteLine(1, 1, 50, 20)));
}

}  // namespace
