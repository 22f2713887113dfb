// The rule that tells the room's echoes of this view's own changes from
// other participants' changes: a report is dropped only while the changes
// it is older than are on their way, never by its content alone, and
// however many are on their way.
#include "whiteboard/view/mivo_own_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Gdiplus::PointF;

constexpr uint64_t kItem = 7;

// One step of a case: a change sent here, or a report of the room and
// whether it is applied.
struct Step {
  enum What { kMove, kEdit, kErase, kDrew, kReload, kReport, kAnswerEnds }
      what;
  float x = 0;             // kMove, kReport; kAnswerEnds: of the one applied
  const char* text = "";   // kEdit, kReport
  bool finished = true;    // kReport
  bool applied = false;    // kReport, kAnswerEnds (one report): expected
};

Step Move(float x) { return {Step::kMove, x}; }
Step Edit(const char* text) { return {Step::kEdit, 0, text}; }
Step Report(float x, bool applied, const char* text = "") {
  return {Step::kReport, x, text, true, applied};
}
Step UnderWay(bool applied) { return {Step::kReport, 0, "", false, applied}; }
// The load's answer is over: the report at `x` is handed back to apply.
Step AnswerEnds(float x) { return {Step::kAnswerEnds, x, "", true, true}; }
Step AnswerEndsWithNothing() { return {Step::kAnswerEnds}; }

struct OwnCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

std::vector<Step> Drag(int steps, float from) {
  std::vector<Step> drag;
  for (int i = 1; i <= steps; ++i) drag.push_back(Move(from + i));
  return drag;
}
// The room's echoes of Drag(steps, from) in order: only the last applied.
std::vector<Step> DragEchoes(int steps, float from) {
  std::vector<Step> echoes;
  for (int i = 1; i <= steps; ++i) {
    echoes.push_back(Report(from + i, i == steps));
  }
  return echoes;
}
std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class OwnChangesTest : public ::testing::TestWithParam<OwnCase> {};

TEST_P(OwnChangesTest, DropsOnlyWhatIsOlderThanTheChangesOnTheirWay) {
  MivoOwnChanges changes;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    ++index;
    switch (step.what) {
      case Step::kMove:
        changes.Moved(kItem, PointF(step.x, 10));
        break;
      case Step::kEdit:
        changes.EditedText(kItem, step.text);
        break;
      case Step::kErase:
        changes.Deleted(kItem);
        break;
      case Step::kDrew:
        changes.Drew(kItem);
        break;
      case Step::kReload:
        changes.Reloaded();
        break;
      case Step::kAnswerEnds: {
        const std::vector<GraphicParam> newest = changes.AnswerEnded();
        ASSERT_EQ(step.applied ? 1u : 0u, newest.size()) << "step " << index;
        if (step.applied) {
          EXPECT_EQ(kItem, newest[0].graphic_id) << "step " << index;
          EXPECT_EQ(step.x, newest[0].pos.X) << "step " << index;
        }
        break;
      }
      case Step::kReport: {
        GraphicParam report;
        report.graphic_id = kItem;
        report.operate_finished = step.finished;
        report.text = step.text;
        report.pos = PointF(step.x, 10);
        EXPECT_EQ(step.applied, changes.Take(report, PointF(step.x, 10)))
            << "step " << index;
        break;
      }
    }
    EXPECT_EQ(!changes.empty(), MivoOwnChanges::AnyOnItsWay())
        << "step " << index;
  }
  // Nothing on its way is left: the record ended by itself.
  EXPECT_TRUE(changes.empty());
  EXPECT_FALSE(MivoOwnChanges::AnyOnItsWay());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnChangesTest,
    ::testing::Values(
        // Every step of a long drag is counted: the echo of none reads as
        // another's change.
        OwnCase{"ADragOf300StepsOnTheirWay",
                Join({Drag(300, 100), DragEchoes(300, 100)})},
        // Once the drag is echoed, another's move onto a place it passed
        // through shows.
        OwnCase{"AnothersMoveOntoAPlaceOfTheDragShows",
                Join({Drag(12, 100), DragEchoes(12, 100),
                      {Report(106, true)}})},
        // Another's move the room made before the user's last steps: they
        // override it, and it is older.
        OwnCase{"AnothersMoveBeforeTheUsersLastStepsIsOlder",
                Join({Drag(3, 100),
                      {Report(101, false), Report(500, false),
                       Report(102, false), Report(103, true)}})},
        // An echo that overtook the one before it on the room's other
        // thread: the late one is older.
        OwnCase{"AnEchoOvertakenOnTheOtherThreadIsOlder",
                Join({Drag(3, 100),
                      {Report(101, false), Report(103, true),
                       Report(102, false)}})},
        // An edit that returns to a text it sent: only the last text's own
        // echo ends it.
        OwnCase{"AnEditBackToAnEarlierText",
                {Edit("ab"), Edit("abc"), Edit("ab"), Report(0, false, "ab"),
                 Report(0, false, "abc"), Report(0, true, "ab"),
                 Report(0, true, "abc")}},
        // A drawing's reports until its end is echoed are its own.
        OwnCase{"ADrawingThenAMove",
                {{Step::kDrew}, Move(150), UnderWay(false), Report(1, false),
                 UnderWay(true), Report(150, true)}},
        // An erase the room never carries out: once a load's answer is
        // over, its report of the item shows the item.
        OwnCase{"AnEraseNeverCarriedOutThenALoad",
                {{Step::kErase}, Report(1, false), {Step::kReload},
                 Report(1, false), AnswerEnds(1)}},
        // A load right after a drag: another's move the room made before
        // the drag's steps comes after the load was asked, before their
        // echoes. It is older than they are, not the answer: the drag's
        // echoes end the record, and nothing is left to apply.
        OwnCase{"AnothersOlderMoveAfterALoadBeforeTheDragsEchoes",
                Join({Drag(3, 100),
                      {{Step::kReload}, Report(500, false),
                       Report(101, false), Report(102, false),
                       Report(103, true), AnswerEndsWithNothing()}})},
        // A move the room never carried out: the answer comes with no
        // echo ahead of it, and once it is over it shows where the room
        // holds the item; so does another's move dropped before the load.
        OwnCase{"AMoveNeverCarriedOutThenALoad",
                Join({Drag(1, 100),
                      {Report(500, false), {Step::kReload}, Report(500, false),
                       AnswerEnds(500)}})},
        // An edit never carried out: the same.
        OwnCase{"AnEditNeverCarriedOutThenALoad",
                {Edit("abc"), {Step::kReload}, Report(7, false, "ab"),
                 AnswerEnds(7)}},

        // An echo passed over before a load is asked comes after it, late
        // on the room's other thread: still older. So is one passed over
        // while a change made before the load is on its way.
        OwnCase{"AnEchoPassedOverBeforeALoadComesLate",
                Join({Drag(3, 100),
                      {Report(101, false), Report(103, true), {Step::kReload},
                       Report(102, false)}})},
        OwnCase{"AnEchoPassedOverBeforeALoadWithAStepOnItsWay",
                Join({Drag(4, 100),
                      {Report(101, false), Report(103, false),
                       {Step::kReload}, Report(102, false),
                       Report(104, true)}})},
        // The answer to a load, or another's change, comes first: the
        // late echo is older still.
        OwnCase{"ALateEchoAfterTheAnswerIsStillOlder",
                Join({Drag(4, 100),
                      {Report(101, false), Report(103, false),
                       {Step::kReload}, Report(104, true), Report(300, true),
                       Report(102, false)}})},
        OwnCase{"ALateEchoAfterAnothersChangeIsStillOlder",
                Join({Drag(3, 100),
                      {Report(101, false), Report(103, true),
                       Report(500, true), Report(102, false)}})},
        // An echo that has not come by the second load after it was
        // passed over never will: what the room reports then shows.
        OwnCase{"AnEchoThatNeverComesEndsAtTheSecondLoad",
                Join({Drag(3, 100),
                      {Report(101, false), Report(103, true), {Step::kReload},
                       {Step::kReload}, Report(102, true)}})}),
    [](const ::testing::TestParamInfo<OwnCase>& info) {
      return std::string(info.param.name);
    });

// A clock the lost-change tests move by hand.
int64_t g_now_ns = 0;
int64_t FakeNow() { return g_now_ns; }
constexpr int64_t kMs = 1000000;

struct LostCase {
  const char* name;
  Step change;       // made here, never echoed
  GraphicParam Report() const {
    GraphicParam report;
    report.graphic_id = kItem;
    report.operate_finished = true;
    report.pos = PointF(500, 10);  // another's move
    report.text = "theirs";
    return report;
  }
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class OwnChangesLostTest : public ::testing::TestWithParam<LostCase> {
 protected:
  void SetUp() override { g_now_ns = 1000 * kMs; }
  void Make(MivoOwnChanges& changes, const Step& step) {
    switch (step.what) {
      case Step::kMove:
        changes.Moved(kItem, PointF(step.x, 10));
        break;
      case Step::kEdit:
        changes.EditedText(kItem, step.text);
        break;
      default:
        changes.Deleted(kItem);
        break;
    }
  }
};

// A change whose echo does not come within the bound ends, and the last
// report of the item dropped meanwhile (another's move) is handed back;
// before the bound nothing ends.
TEST_P(OwnChangesLostTest, EndsOnceNoEchoCameWithinTheBound) {
  MivoOwnChanges changes;
  changes.UseClock(&FakeNow);
  Make(changes, GetParam().change);
  g_now_ns += 100 * kMs;
  EXPECT_FALSE(changes.Take(GetParam().Report(), PointF(500, 10)));
  bool ended = false;
  g_now_ns += (MivoOwnChanges::kLostFloorMs - 200) * kMs;
  EXPECT_TRUE(changes.EndLost(&ended).empty());
  EXPECT_FALSE(ended);
  EXPECT_TRUE(MivoOwnChanges::AnyOnItsWay());
  g_now_ns += 200 * kMs;
  const std::vector<GraphicParam> newest = changes.EndLost(&ended);
  EXPECT_TRUE(ended);
  ASSERT_EQ(1u, newest.size());
  EXPECT_EQ(500, newest[0].pos.X);
  EXPECT_TRUE(changes.empty());
  // The room's reports are merged again.
  EXPECT_FALSE(MivoOwnChanges::AnyOnItsWay());
  EXPECT_TRUE(changes.Take(GetParam().Report(), PointF(500, 10)));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OwnChangesLostTest,
    ::testing::Values(LostCase{"EraseRefused", {Step::kErase}},
                      LostCase{"MoveNeverEchoed", Move(150)},
                      LostCase{"EditNeverEchoed", Edit("mine")}),
    [](const ::testing::TestParamInfo<LostCase>& info) {
      return std::string(info.param.name);
    });

// The bound follows the room's round trip: several times the longest echo
// delay seen, never below the floor; an echo that comes late within it
// is still this view's own.
TEST(OwnChangesLostBoundTest, FollowsTheLongestEchoDelaySeen) {
  g_now_ns = 1000 * kMs;
  MivoOwnChanges changes;
  changes.UseClock(&FakeNow);
  EXPECT_EQ(MivoOwnChanges::kLostFloorMs * kMs, changes.LostAfterNs());
  changes.Moved(kItem, PointF(150, 10));
  changes.Moved(kItem, PointF(160, 10));
  g_now_ns += 2000 * kMs;
  GraphicParam echo;
  echo.graphic_id = kItem;
  echo.operate_finished = true;
  EXPECT_FALSE(changes.Take(echo, PointF(150, 10)));
  EXPECT_EQ(2000 * kMs, changes.LongestEchoNs());
  EXPECT_EQ(2000 * kMs * MivoOwnChanges::kLostEchoDelays,
            changes.LostAfterNs());
  bool ended = false;
  changes.EndLost(&ended);  // the echo counts: the rest waits from now
  g_now_ns += 7000 * kMs;
  changes.EndLost(&ended);
  EXPECT_FALSE(ended);
  EXPECT_TRUE(changes.Take(echo, PointF(160, 10)));
  EXPECT_TRUE(changes.empty());
}

TEST(OwnChangesRescaleTest, PlacesFollowTheRoomsUnits) {
  MivoOwnChanges changes;
  changes.Moved(kItem, PointF(100, 10));
  changes.Moved(kItem, PointF(110, 10));
  changes.Rescale(2);
  GraphicParam report;
  report.graphic_id = kItem;
  report.operate_finished = true;
  EXPECT_FALSE(changes.Take(report, PointF(200, 20)));
  EXPECT_TRUE(changes.Take(report, PointF(220, 20)));
  EXPECT_TRUE(changes.empty());
}

}  // namespace
