#include "whiteboard/view/mivo_load_answer.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

int64_t g_now_ns = 0;
int64_t FakeNowNs() { return g_now_ns; }

int64_t Ms(int64_t ms) { return ms * 1000000; }

// One load asked and sent at time 0, the room's words at `words_ms`, and
// looks at the answer at `looks_ms`, each expected over or not.
struct Look {
  int64_t at_ms;
  bool over;
};

struct AnswerCase {
  const char* name;
  // The room's round trip as measured when the looks are made.
  int64_t round_trip_ms;
  std::vector<int64_t> words_ms;
  std::vector<Look> looks;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class MivoLoadAnswerTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(MivoLoadAnswerTable, EndsOnlyAfterAWordTheLoadCameBefore) {
  const AnswerCase& c = GetParam();
  MivoLoadAnswer answer;
  answer.UseClock(&FakeNowNs);
  g_now_ns = Ms(1000);
  const int64_t start = g_now_ns;
  answer.Asked();
  ASSERT_TRUE(answer.Sent());
  size_t word = 0;
  for (const Look& look : c.looks) {
    // The words up to the look come first, each at its own time.
    while (word < c.words_ms.size() && c.words_ms[word] <= look.at_ms) {
      g_now_ns = start + Ms(c.words_ms[word++]);
      answer.WordCame();
    }
    g_now_ns = start + Ms(look.at_ms);
    EXPECT_EQ(look.over, answer.Over(Ms(c.round_trip_ms)))
        << "at " << look.at_ms << " ms";
  }
}

constexpr int64_t kQuiet = MivoLoadAnswer::kQuietMs;
constexpr int64_t kHour = 3600 * 1000;

INSTANTIATE_TEST_SUITE_P(
    MivoLoadAnswer, MivoLoadAnswerTable,
    ::testing::Values(
        // Control: a room that answers at once, none measured.
        AnswerCase{"NearRoomAnswersAtOnce",
                   0,
                   {5, 10},
                   {{10 + kQuiet - 1, false}, {10 + kQuiet, true}}},
        // A report on its way before the load comes 0.2 s after it: with
        // the room 1.5 s away it is older, and only the answer after the
        // round trip begins the quiet that ends it.
        AnswerCase{"OlderReportWithTheRoom1500msAway",
                   1500,
                   {200, 1500, 1510},
                   {{200 + kQuiet, false},
                    {1499, false},
                    {1510 + kQuiet - 1, false},
                    {1510 + kQuiet, true}}},
        AnswerCase{"OlderReportWithTheRoom800msAway",
                   800,
                   {200, 800},
                   {{200 + kQuiet, false},
                    {799, false},
                    {800 + kQuiet, true}}},
        // The answer timed a little sooner than the echoes were: within
        // the slack it still counts.
        AnswerCase{"AnswerWithinTheSlackOfTheRoundTrip",
                   1500,
                   {1500 - MivoLoadAnswer::kRoundTripSlackMs},
                   {{1500 - MivoLoadAnswer::kRoundTripSlackMs + kQuiet,
                     true}}},
        // Silence is no word: nothing is over however long it lasts, and
        // the room's next word tells.
        AnswerCase{"SilentRoomIsNeverOverByTime",
                   0,
                   {kHour},
                   {{10 * 1000, false},
                    {16 * 1000, false},
                    {kHour - 1, false},
                    {kHour + kQuiet - 1, false},
                    {kHour + kQuiet, true}}},
        AnswerCase{"SilentFarRoomIsNeverOverByTime",
                   1500,
                   {200},
                   {{10 * 1000, false}, {kHour, false}}},
        // Only older words, then a word long after: that one tells.
        AnswerCase{"OlderWordsThenTheRoomsNextWord",
                   2000,
                   {100, 300, 20 * 1000},
                   {{15 * 1000, false},
                    {20 * 1000 + kQuiet - 1, false},
                    {20 * 1000 + kQuiet, true}}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
      return std::string(info.param.name);
    });

// A word judged while no round trip was known yet: once an echo tells the
// room is far off, that word may have been older than the load.
TEST(MivoLoadAnswer, AWordIsJudgedByTheRoundTripKnownAtTheLook) {
  MivoLoadAnswer answer;
  answer.UseClock(&FakeNowNs);
  g_now_ns = Ms(5000);
  answer.Asked();
  answer.Sent();
  g_now_ns += Ms(200);
  answer.WordCame();
  g_now_ns += Ms(2 * kQuiet);
  EXPECT_TRUE(answer.Over(0));
  EXPECT_FALSE(answer.Over(Ms(1500)));
}

// Words before the request went are older than the load; a request
// queued behind several asks counts once, and only its first sending.
TEST(MivoLoadAnswer, ALoadCountsOnceFromItsRequest) {
  MivoLoadAnswer answer;
  answer.UseClock(&FakeNowNs);
  g_now_ns = Ms(100);
  EXPECT_FALSE(answer.Sent());  // nothing asked
  answer.Asked();
  answer.Asked();
  EXPECT_EQ(2u, answer.mark());
  EXPECT_TRUE(answer.coming());
  g_now_ns += Ms(10);
  answer.WordCame();  // before the request went
  g_now_ns += Ms(2 * kQuiet);
  EXPECT_FALSE(answer.Over(0));
  EXPECT_TRUE(answer.Sent());
  EXPECT_FALSE(answer.Sent());
  g_now_ns += Ms(2 * kQuiet);
  EXPECT_FALSE(answer.Over(0));
  answer.WordCame();
  g_now_ns += Ms(kQuiet);
  EXPECT_TRUE(answer.Over(0));
  // The items reported since the last ask stay; the others go.
  EXPECT_TRUE(answer.LetsGo(1));
  EXPECT_FALSE(answer.LetsGo(2));
  answer.Ended();
  EXPECT_FALSE(answer.coming());
  EXPECT_FALSE(answer.Over(0));
  answer.WordCame();  // no answer coming: nothing changes
  g_now_ns += Ms(kQuiet);
  EXPECT_FALSE(answer.Over(0));
  // The next load is counted again.
  answer.Asked();
  EXPECT_TRUE(answer.Sent());
}

// A second sending of one request moves the time the answer is judged
// from later, never sooner.
TEST(MivoLoadAnswer, ARequestToldTwiceCountsFromTheLaterSending) {
  MivoLoadAnswer answer;
  answer.UseClock(&FakeNowNs);
  g_now_ns = Ms(100);
  answer.Asked();
  EXPECT_TRUE(answer.Sent());
  g_now_ns += Ms(1000);
  answer.WordCame();
  EXPECT_FALSE(answer.Sent());
  g_now_ns += Ms(kQuiet);
  EXPECT_FALSE(answer.Over(0));
  answer.WordCame();
  g_now_ns += Ms(kQuiet);
  EXPECT_TRUE(answer.Over(0));
}

}  // namespace
