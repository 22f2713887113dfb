// The rule that tells the room's echoes of this view's own changes from
// other participants' changes: a report is dropped only while the changes
// it is older than are on their way, never by its content alone, and
// however many are on their way.
#include "whiteboard/view/mivo_own_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
  // The room's reports are merged again, and its word shows.
  EXPECT_FALSE(MivoOwnChanges::AnyOnItsWay());
  EXPECT_TRUE(changes.Take(GetParam().Report(), PointF(500, 10)));
  // What the bound ended is let go of once no late echo came for another
  // bound either.
  g_now_ns += MivoOwnChanges::kLostFloorMs * kMs;
  changes.EndLost(&ended);
  EXPECT_TRUE(changes.empty());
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

// A room slower than the bound's floor for a whole session: what the
// bound ended stays known, so its late echoes are timed and dropped as
// older but the echo of the latest change; from the first late echo on
// the bound follows the room's delay. The session is played on the fake
// clock: each gesture sends its changes a user's pace apart, the room
// echoes each `delay` later in order, EndLost looks as the view's timer
// does (the gesture holds its item), a record it ends asks a load, whose
// answer (what the room holds then) comes `delay` after it and is over
// once the room was quiet a while.
enum class SlowGesture { kDrag, kTyping, kStroke };

struct SlowRoomCase {
  const char* name;
  SlowGesture gesture;
  int delay_ms;
};

void PrintTo(const SlowRoomCase& c, std::ostream* os) { *os << c.name; }

class OwnChangesSlowRoomTest : public ::testing::TestWithParam<SlowRoomCase> {
 protected:
  static constexpr int kTickMs = 10;
  static constexpr int kPaceMs = 20;
  static constexpr int kSteps = 8;
  static constexpr int kGestures = 4;
  static constexpr int kAnswerQuietMs = 250;

  struct Event {
    int64_t due;
    enum { kReport, kAnswerOver } what;
    GraphicParam report;
  };

  void SetUp() override {
    g_now_ns = 1000 * kMs;
    changes_.UseClock(&FakeNow);
    changes_.ShareDelay(&room_delay_);
  }

  // The room takes `report` now and echoes it `delay` later, in order.
  void RoomReports(const GraphicParam& report) {
    queue_.push_back(Event{g_now_ns + GetParam().delay_ms * kMs,
                           Event::kReport, report});
  }
  static GraphicParam Report(uint64_t id, float x, const std::string& text,
                             bool finished) {
    GraphicParam report;
    report.graphic_id = id;
    report.pos = PointF(x, 10);
    report.text = text;
    report.operate_finished = finished;
    return report;
  }
  // Whether `report` shows its item as the user last left it.
  bool IsLatest(const GraphicParam& report) const {
    auto latest = latest_.find(report.graphic_id);
    return latest != latest_.end() && report.operate_finished &&
           report.pos.X == latest->second.pos.X &&
           report.text == latest->second.text;
  }
  void Applied(const GraphicParam& report) {
    if (IsLatest(report)) return;
    if (older_applied_++ == 0) {
      first_older_ = "gesture " + std::to_string(gesture_) + ": item " +
                     std::to_string(report.graphic_id) + " at " +
                     std::to_string(report.pos.X) + " \"" + report.text +
                     "\"" + (report.operate_finished ? "" : " under way");
    }
  }
  // The clock moves on by one tick: what the room delivers by then, then
  // the view timer's look.
  void Tick(const std::vector<uint64_t>& held) {
    g_now_ns += kTickMs * kMs;
    while (!queue_.empty() && queue_.front().due <= g_now_ns) {
      const Event event = queue_.front();
      queue_.erase(queue_.begin());
      if (event.what == Event::kAnswerOver) {
        for (const GraphicParam& r : changes_.AnswerEnded()) Applied(r);
        continue;
      }
      // The item drawn here takes no report until its drawing ends.
      if (event.report.graphic_id == drawing_) continue;
      if (changes_.Take(event.report, event.report.pos)) {
        Applied(event.report);
      }
    }
    bool ended = false;
    for (const GraphicParam& r : changes_.EndLost(&ended, held)) Applied(r);
    if (ended) AskLoad();
  }
  void AskLoad() {
    changes_.Reloaded();
    const int64_t answer = g_now_ns + GetParam().delay_ms * kMs;
    for (const auto& item : latest_) {
      queue_.push_back(Event{answer, Event::kReport, item.second});
    }
    queue_.push_back(
        Event{answer + kAnswerQuietMs * kMs, Event::kAnswerOver, {}});
  }
  void Gesture(int g) {
    gesture_ = g;
    const SlowGesture kind = GetParam().gesture;
    const uint64_t id = kind == SlowGesture::kStroke ? kItem + g : kItem;
    if (kind == SlowGesture::kStroke) drawing_ = id;
    for (int step = 1; step <= kSteps; ++step) {
      const float x = 100.0f * g + step;
      std::string text = latest_[id].text;
      switch (kind) {
        case SlowGesture::kDrag:
          changes_.Moved(id, PointF(x, 10));
          latest_[id] = Report(id, x, "", true);
          RoomReports(latest_[id]);
          break;
        case SlowGesture::kTyping:
          text += static_cast<char>('a' + step);
          changes_.EditedText(id, text);
          latest_[id] = Report(id, 0, text, true);
          RoomReports(latest_[id]);
          break;
        case SlowGesture::kStroke:
          // Its points under way; the finished report follows its end.
          RoomReports(Report(id, 0, std::string(step, 'p'), false));
          break;
      }
      for (int t = 0; t < kPaceMs / kTickMs; ++t) Tick({id});
    }
    if (kind == SlowGesture::kStroke) {
      changes_.Drew(id);
      drawing_ = 0;
      latest_[id] = Report(id, 0, std::string(kSteps, 'p'), true);
      RoomReports(latest_[id]);
    }
    // The user waits until the room has said everything.
    while (!queue_.empty()) Tick({});
    for (int t = 0; t < 100; ++t) Tick({});
  }

  MivoRoomDelay room_delay_;
  MivoOwnChanges changes_;
  std::vector<Event> queue_;
  std::map<uint64_t, GraphicParam> latest_;
  uint64_t drawing_ = 0;
  int gesture_ = 0;
  size_t older_applied_ = 0;
  std::string first_older_;
};

TEST_P(OwnChangesSlowRoomTest, NoOlderStateFromTheSecondGestureOn) {
  const int64_t delay = GetParam().delay_ms * kMs;
  Gesture(1);
  const size_t first_gesture = older_applied_;
  older_applied_ = 0;
  for (int g = 2; g <= kGestures; ++g) Gesture(g);
  EXPECT_EQ(0u, older_applied_)
      << older_applied_ << " older states applied, the first: "
      << first_older_ << " (" << first_gesture << " in the first gesture)";
  // Every room was timed, whether slower than the floor or not; once it
  // has said nothing for a while, its delay is no longer known, and the
  // bound is back at its floor.
  EXPECT_LE(delay, room_delay_.LongestSince(0));
  EXPECT_GE(delay + kPaceMs * kSteps * kMs, room_delay_.LongestSince(0));
  g_now_ns += (MivoRoomDelay::kWindowMs + 1) * kMs;
  EXPECT_EQ(0, changes_.LongestEchoNs());
  EXPECT_EQ(MivoOwnChanges::kLostFloorMs * kMs, changes_.LostAfterNs());
  EXPECT_FALSE(MivoOwnChanges::AnyOnItsWay());
  // Nothing is kept for good.
  g_now_ns += changes_.LostAfterNs() + MivoOwnChanges::kLostCheckMs * kMs;
  bool ended = false;
  changes_.EndLost(&ended);
  EXPECT_TRUE(changes_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    GesturesAndRooms, OwnChangesSlowRoomTest,
    ::testing::Values(
        SlowRoomCase{"Drag300ms", SlowGesture::kDrag, 300},
        SlowRoomCase{"Drag2s", SlowGesture::kDrag, 2000},
        SlowRoomCase{"Drag3500ms", SlowGesture::kDrag, 3500},
        SlowRoomCase{"Drag5s", SlowGesture::kDrag, 5000},
        SlowRoomCase{"Typing300ms", SlowGesture::kTyping, 300},
        SlowRoomCase{"Typing2s", SlowGesture::kTyping, 2000},
        SlowRoomCase{"Typing3500ms", SlowGesture::kTyping, 3500},
        SlowRoomCase{"Typing5s", SlowGesture::kTyping, 5000},
        SlowRoomCase{"Stroke300ms", SlowGesture::kStroke, 300},
        SlowRoomCase{"Stroke2s", SlowGesture::kStroke, 2000},
        SlowRoomCase{"Stroke3500ms", SlowGesture::kStroke, 3500},
        SlowRoomCase{"Stroke5s", SlowGesture::kStroke, 5000}),
    [](const ::testing::TestParamInfo<SlowRoomCase>& info) {
      return std::string(info.param.name);
    });

// The bound is held only for the items the gesture under way holds: an
// erase lost while the user types a text ends on time, the text's edit
// waits for the gesture's end.
TEST(OwnChangesHeldTest, OnlyTheGesturesItemsHoldTheBound) {
  g_now_ns = 1000 * kMs;
  MivoOwnChanges changes;
  changes.UseClock(&FakeNow);
  constexpr uint64_t kErased = 3, kTyped = 4;
  changes.Deleted(kErased);
  changes.EditedText(kTyped, "note");
  GraphicParam theirs;
  theirs.graphic_id = kErased;
  theirs.operate_finished = true;
  theirs.pos = PointF(200, 300);
  EXPECT_FALSE(changes.Take(theirs, theirs.pos));
  g_now_ns += (MivoOwnChanges::kLostFloorMs + 100) * kMs;
  bool ended = false;
  const std::vector<GraphicParam> newest = changes.EndLost(&ended, {kTyped});
  EXPECT_TRUE(ended);
  ASSERT_EQ(1u, newest.size());
  EXPECT_EQ(kErased, newest[0].graphic_id);
  EXPECT_EQ(300, newest[0].pos.Y);
  // The typed text's edit still waits for its echo.
  GraphicParam echo;
  echo.graphic_id = kTyped;
  echo.operate_finished = true;
  echo.text = "older";
  EXPECT_FALSE(changes.Take(echo, echo.pos));
  EXPECT_TRUE(MivoOwnChanges::AnyOnItsWay());
  // Once the gesture ended, it ends too.
  g_now_ns += 100 * kMs;
  ended = false;
  changes.EndLost(&ended);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(MivoOwnChanges::AnyOnItsWay());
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
