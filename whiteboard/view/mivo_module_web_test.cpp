// The dynamic-presentation board against a recording browser host: its
// layout, and the page, step and element requests as call sequences, with
// the page's confirmations played by the test after each call (as the
// browser delivers them), or late, after the room's next changes.
#include "whiteboard/view/mivo_module_web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "whiteboard/docs/mivo_web_render.h"
#include "whiteboard/docs/mivo_web_render_testing.h"
#include "whiteboard/view/mivo_module_web_testing.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_whiteboard_render.h"

namespace {

using view_testing::Calls;
using view_testing::kBoard;
using web_testing::BridgeMethod;
using web_testing::FakeDocuments;
using web_testing::FakeHostState;
using web_testing::FakeWebHosts;
using web_testing::Number;
using web_testing::RectInParent;
using web_testing::ScriptArg;
using web_testing::ScriptValue;
using web_testing::WebModel;
using web_testing::WebRecorder;

constexpr char kUrl[] = "http://127.0.0.1/presentation";

// The page's side from page 0, step 0, played as the test presentation
// plays it: four pages of 3, 4, 3 and 2 steps; a call moves the page at
// once, and what the page reports because of it (initPlatform reports
// where the page starts) waits until the test delivers it, in the order
// the page sent it. Element clicks are kept with the position they found.
class LatePresentation {
 public:
  explicit LatePresentation(FakeHostState* host) : host_(host) {
    host_->page = [this](const std::string& name,
                         const std::vector<ScriptArg>& args,
                         ScriptValue* result) {
      return Call(name, args, result);
    };
  }
  ~LatePresentation() { host_->page = nullptr; }
  LatePresentation(const LatePresentation&) = delete;
  LatePresentation& operator=(const LatePresentation&) = delete;

  // Delivers the oldest report waiting; false when none waits.
  bool DeliverOne() {
    if (waiting_.empty()) return false;
    const std::pair<BridgeMethod, std::string> report = waiting_.front();
    waiting_.pop_front();
    host_->External(report.first, report.second);
    return true;
  }
  // Delivers until nothing waits, the reports that the board's answers
  // bring included; false when the board never stops asking.
  bool DeliverAll() {
    for (int i = 0; i < 100; ++i) {
      if (!DeliverOne()) return true;
    }
    return false;
  }

  // What the page reported and the board has not had yet goes astray.
  void LoseWaitingReports() { waiting_.clear(); }
  // The next `times` calls of `name` fail without reaching the page, as a
  // call past its limit on a busy page does.
  void FailNext(const std::string& name, int times) { failing_[name] = times; }

  // Its start reports only its step (the deck tells its page only when it
  // changes).
  void TellOnlyTheStepAtStart() { page_at_start_ = false; }
  // A page call the deck takes reports its first step after its page, as
  // decks that tell both on every page change do.
  void ReportStepWithPage() { step_with_page_ = true; }
  // The deck takes one step by itself (a click on the slide, a timed
  // animation) and reports it with `flag`.
  void StepByItself(bool flag) {
    ++step_;
    Report(BridgeMethod::kSyncCurrentStep, step_, flag);
  }

  int page() const { return page_; }
  int step() const { return step_; }
  // Each click: "\"<element>\" at <page>/<step>".
  const std::vector<std::string>& clicks() const { return clicks_; }

 private:
  static constexpr int kSteps[] = {3, 4, 3, 2};

  bool Call(const std::string& name, const std::vector<ScriptArg>& args,
            ScriptValue* result) {
    const bool flag = !args.empty() && args.back().json() == "true";
    auto failing = failing_.find(name);
    if (failing != failing_.end() && failing->second > 0) {
      --failing->second;
      return false;
    }
    if (name == "initPlatform") {
      if (page_at_start_) Report(BridgeMethod::kSyncCurrentPage, page_, false);
      Report(BridgeMethod::kSyncCurrentStep, step_, false);
    } else if (name == "gotoPage") {
      const int p = std::stoi(args.at(0).json());
      if (p < 0 || p >= 4) return true;
      page_ = p;
      step_ = 0;
      Report(BridgeMethod::kSyncCurrentPage, page_, flag);
      if (step_with_page_) Report(BridgeMethod::kSyncCurrentStep, 0, flag);
    } else if (name == "nextStep") {
      if (step_ + 1 >= kSteps[page_]) return true;
      ++step_;
      Report(BridgeMethod::kSyncCurrentStep, step_, flag);
    } else if (name == "previousStep") {
      if (step_ == 0) return true;
      --step_;
      Report(BridgeMethod::kSyncCurrentStep, step_, flag);
    } else if (name == "triggerElementsClick") {
      clicks_.push_back(args.at(0).json() + " at " + std::to_string(page_) +
                        "/" + std::to_string(step_));
    } else if (name == "currentPage") {
      *result = Number(page_);
    } else {
      return false;
    }
    return true;
  }

  void Report(BridgeMethod method, int value, bool flag) {
    waiting_.emplace_back(method,
                          std::to_string(value) + (flag ? ",1" : ",0"));
  }

  FakeHostState* host_;
  int page_ = 0;
  int step_ = 0;
  bool page_at_start_ = true;
  bool step_with_page_ = false;
  std::vector<std::string> clicks_;
  std::deque<std::pair<BridgeMethod, std::string>> waiting_;
  std::map<std::string, int> failing_;
};

class ModuleWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = mivowin_testing::CreateTestWindow(nullptr, nullptr,
                                                mw::WS_POPUP | mw::WS_VISIBLE);
    ASSERT_NE(nullptr, parent_);
    mw::MoveWindow(parent_, 0, 0, 1600, 1000, mw::FALSE);
    hosts_.default_answers = {{"initPlatform", ScriptValue()},
                              {"gotoPage", ScriptValue()},
                              {"nextStep", ScriptValue()},
                              {"previousStep", ScriptValue()},
                              {"triggerElementsClick", ScriptValue()},
                              {"stopPlay", ScriptValue()},
                              {"pageWidth", Number(320)},
                              {"currentPage", Number(0)},
                              {"currentStep", Number(0)},
                              {"getPageStepCount", Number(3)}};
  }
  void TearDown() override {
    pages_.clear();
    module_.reset();
    mw::DestroyWindow(parent_);
  }

  // A module with a 4-page document, laid out and loaded; the calls so far
  // forgotten.
  MivoModuleWeb& Shown() {
    if (!module_) module_ = std::make_unique<MivoModuleWeb>(kBoard, WebModel());
    module_->SetDocument(documents_.Make(4, kUrl));
    module_->Layout(nullptr, parent_);
    host().Load();
    host().calls.clear();
    recorder_.calls.clear();
    return *module_;
  }
  FakeHostState& host() { return hosts_.last(); }
  // Lays the board out over the parent; a tab that layout made plays a
  // late-confirming presentation (page()) once loaded.
  void LayOut() {
    const size_t tabs = hosts_.hosts.size();
    module_->Layout(nullptr, parent_);
    if (hosts_.hosts.size() != tabs) {
      pages_.push_back(std::make_unique<LatePresentation>(&host()));
    }
  }
  LatePresentation& page() { return *pages_.back(); }
  // A board built from the room's record (its position and element) with
  // its four-page document, not laid out yet.
  void Join(float v, int step, const std::string& element) {
    module_ = std::make_unique<MivoModuleWeb>(kBoard, WebModel());
    module_->SetScrollState(0, v, step);
    module_->SetH5Extra(element);
    module_->SetDocument(documents_.Make(4, kUrl));
  }
  // Lays the board out and loads the page of its tab.
  void ShowLoaded() {
    LayOut();
    host().Load();
  }
  void SetCurrentPage(int page) { host().answers["currentPage"] = Number(page); }
  void PageReports(int page, bool local) {
    host().External(BridgeMethod::kSyncCurrentPage,
                    std::to_string(page) + (local ? ",1" : ",0"));
  }
  void StepReports(int step, bool local) {
    host().External(BridgeMethod::kSyncCurrentStep,
                    std::to_string(step) + (local ? ",1" : ",0"));
  }
  // Page calls since the last look, then forgotten.
  std::vector<std::string> TakePageCalls() {
    std::vector<std::string> out;
    for (const std::string& c : host().PageCalls()) {
      if (c != "currentPage") out.push_back(c);
    }
    host().calls.clear();
    return out;
  }
  Calls TakeReports() {
    Calls out;
    for (const std::string& c : recorder_.calls) {
      if (c.rfind("OnView", 0) == 0) out.push_back(c);
    }
    recorder_.calls.clear();
    return out;
  }
  // Another participant's change: page from 0, step from 1.
  void RoomScroll(int page, int step) {
    module_->Scroll(0, static_cast<float>(page) / 4, step, false);
  }
  float V() {
    float h = 0;
    float v = 0;
    module_->GetScrollPercent(&h, &v);
    return v;
  }

  WebRecorder recorder_;
  FakeWebHosts hosts_;
  FakeDocuments documents_;
  mw::HWND parent_ = nullptr;
  std::unique_ptr<MivoModuleWeb> module_;
  std::vector<std::unique_ptr<LatePresentation>> pages_;
};

using Strings = std::vector<std::string>;
const Calls kRemote = {"OnViewWindowScroll(77 remote)"};
const Calls kLocal = {"OnViewWindowScroll(77 local)"};

// A position as the room gives it: the page from 0, the step from 1.
struct Position {
  int page;
  int step;
};

// When the page's reports reach the board.
enum class Delivery {
  kAfterEachChange,     // before the room's next change: the slow room
  kOnePerChange,        // one after each change, the rest after the last
  kAfterTheLastChange,  // all after the room's last change
};

const char* Name(Delivery d) {
  switch (d) {
    case Delivery::kAfterEachChange:
      return "reports after each change";
    case Delivery::kOnePerChange:
      return "one report per change";
    case Delivery::kAfterTheLastChange:
      return "reports after the last change";
  }
  return "";
}

TEST_F(ModuleWebTest, LayoutMakesOneBrowserWindowUnderTheView) {
  module_ = std::make_unique<MivoModuleWeb>(kBoard, WebModel());
  EXPECT_EQ(MIVO_MODULE_WEB, module_->GetModuleKind());
  EXPECT_EQ(MIVO_PAGING_VERTICAL, module_->GetPagingMode());
  EXPECT_FALSE(module_->IsLoaded());
  EXPECT_TRUE(hosts_.hosts.empty()) << "no tab before the first layout";
  module_->SetDocument(nullptr);
  EXPECT_FALSE(module_->IsLoaded());
  module_->SetDocument(documents_.Make(5, kUrl));
  EXPECT_TRUE(module_->IsLoaded());
  EXPECT_EQ(5, module_->GetPageCount());
  EXPECT_EQ(5, module_->GetViewModel()->page_count);
  module_->SetDocument(documents_.Make(4, kUrl));

  // 1600 x 900 pages letterboxed into 1600 x 1000.
  const Gdiplus::RectF view = module_->Layout(nullptr, parent_);
  EXPECT_EQ(Gdiplus::RectF(0, 50, 1600, 900).X, view.X);
  EXPECT_EQ(50, view.Y);
  EXPECT_EQ(1600, view.Width);
  EXPECT_EQ(900, view.Height);
  ASSERT_EQ(1u, hosts_.hosts.size());
  const mw::RECT created = host().created_rect;
  EXPECT_EQ(0, created.left);
  EXPECT_EQ(50, created.top);
  EXPECT_EQ(1601, created.right);
  EXPECT_EQ(951, created.bottom);
  EXPECT_EQ((Strings{std::string("Navigate ") + kUrl, "Show"}), host().calls);

  // Loaded: a page narrower than the window gets the view's placement.
  host().Load();
  mw::RECT placed = RectInParent(host().window);
  EXPECT_EQ(0, placed.left);
  EXPECT_EQ(50, placed.top);
  EXPECT_EQ(1600, placed.right - placed.left);
  EXPECT_EQ(900, placed.bottom - placed.top);

  // A new layout moves the window to the new rectangle at once; no second
  // navigation.
  host().calls.clear();
  mw::MoveWindow(parent_, 0, 0, 800, 1000, mw::FALSE);
  module_->Layout(nullptr, parent_);  // 800 x 450 at (0, 275)
  EXPECT_EQ(1u, hosts_.hosts.size());
  EXPECT_EQ("Show", host().calls.back());
  for (const std::string& call : host().calls) {
    EXPECT_EQ(std::string::npos, call.find("Navigate")) << call;
  }
  placed = RectInParent(host().window);
  EXPECT_EQ(0, placed.left);
  EXPECT_EQ(275, placed.top);
  EXPECT_EQ(800, placed.right - placed.left);
  EXPECT_EQ(450, placed.bottom - placed.top);
  // A zoom scales it about its centre (the zoom resets the drag offset).
  module_->SetScaleFactor(2.0f);
  placed = RectInParent(host().window);
  EXPECT_EQ(-400, placed.left);
  EXPECT_EQ(275 - 225, placed.top);
  EXPECT_EQ(1600, placed.right - placed.left);
  EXPECT_EQ(900, placed.bottom - placed.top);
  EXPECT_EQ(2.0f, module_->GetScaleFactor());

  // Detaching hides the window; showing again shows the same page.
  host().calls.clear();
  module_->DetachView();
  EXPECT_FALSE(mw::IsWindowVisible(host().window));
  module_->Layout(nullptr, parent_);
  EXPECT_TRUE(mw::IsWindowVisible(host().window));
  EXPECT_EQ((Strings{"Hide", "SetOpticalZoom 1000", "Show"}), host().calls);
  EXPECT_EQ(-400, RectInParent(host().window).left);

  // Dropping the module closes the tab.
  std::shared_ptr<FakeHostState> state = hosts_.hosts.back();
  module_.reset();
  EXPECT_TRUE(state->destroyed);
}

TEST_F(ModuleWebTest, AWidePageKeepsTheWindowAsCreatedAndNoPagesLayNothing) {
  hosts_.default_answers["pageWidth"] = Number(4000);
  Shown();
  EXPECT_EQ(1601, RectInParent(host().window).right);  // not placed

  mivo_whiteboard_view_model empty = WebModel();
  empty.page_count = 0;
  MivoModuleWeb pageless(kBoard, empty);
  const Gdiplus::RectF view = pageless.Layout(nullptr, parent_);
  EXPECT_EQ(0, view.Width);
  EXPECT_EQ(1u, hosts_.hosts.size());
}

TEST_F(ModuleWebTest, RoomTargetIsReachedOneConfirmationAtATime) {
  // Built from the room's state: page 3 (of 4), step 3, an element.
  module_ = std::make_unique<MivoModuleWeb>(kBoard, WebModel());
  module_->SetScrollState(0, 0.75f, 3);
  module_->SetH5Extra("page3-element");
  Shown();
  EXPECT_EQ(3, module_->GetReportedStep());

  // The fresh page reports its first page: sent on to page 3 with the flag
  // of that report, which confirms nothing yet; the last page moves the
  // percent only when confirmed.
  PageReports(0, false);
  EXPECT_EQ(Strings{"gotoPage 3 false"}, TakePageCalls());
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(0.75f, V());
  // The step of the page being left steps nothing.
  StepReports(0, false);
  EXPECT_TRUE(TakePageCalls().empty());
  EXPECT_EQ(kRemote, TakeReports());

  PageReports(3, false);
  EXPECT_EQ(Strings{"nextStep false"}, TakePageCalls());
  EXPECT_EQ(kRemote, TakeReports());
  EXPECT_EQ(3, module_->GetReportedStep());

  StepReports(1, false);
  EXPECT_EQ(Strings{"nextStep false"}, TakePageCalls());
  EXPECT_EQ(kRemote, TakeReports());

  StepReports(2, false);
  EXPECT_EQ(Strings{"triggerElementsClick \"page3-element\""},
            TakePageCalls());
  EXPECT_EQ(kRemote, TakeReports());
  EXPECT_EQ(3, module_->GetReportedStep());

  // The element is clicked once; the step told again changes nothing and
  // is not reported again.
  StepReports(2, false);
  EXPECT_TRUE(TakePageCalls().empty());
  EXPECT_TRUE(TakeReports().empty());
}

// A tab that cannot play over the window the board is laid out over is
// made again there; its fresh page is brought to the board's position as
// the room's at the first show.
TEST_F(ModuleWebTest, ATabMadeAgainIsBroughtToTheBoardsPosition) {
  mw::HWND other = mivowin_testing::CreateTestWindow(
      nullptr, nullptr, mw::WS_POPUP | mw::WS_VISIBLE);
  ASSERT_NE(nullptr, other);
  mw::MoveWindow(other, 100, 0, 800, 1000, mw::FALSE);
  const struct {
    const char* name;
    std::function<void(FakeHostState&)> spoil;
    mw::HWND parent;
    mw::RECT created;  // 1600 x 900 pages letterboxed into the parent
  } cases[] = {
      {"its window went",
       [](FakeHostState& h) { mw::DestroyWindow(h.window); }, parent_,
       {0, 50, 1601, 951}},
      {"another window", [](FakeHostState&) {}, other, {0, 275, 801, 726}},
      {"its browser died", [](FakeHostState& h) { h.failed = true; }, parent_,
       {0, 50, 1601, 951}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module_.reset();
    Shown();
    // The room's position, reached: page 2 at step 2 (1 from 0).
    module_->Scroll(0, 0.5f, 2, false);
    PageReports(2, false);
    StepReports(1, false);
    ASSERT_EQ(2, module_->GetReportedStep());
    std::shared_ptr<FakeHostState> first = hosts_.hosts.back();

    c.spoil(*first);
    module_->Layout(nullptr, c.parent);
    ASSERT_NE(first.get(), hosts_.hosts.back().get()) << "no new tab";
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(c.parent, mw::GetParent(host().window));
    EXPECT_EQ(c.created.left, host().created_rect.left);
    EXPECT_EQ(c.created.top, host().created_rect.top);
    EXPECT_EQ(c.created.right, host().created_rect.right);
    EXPECT_EQ(c.created.bottom, host().created_rect.bottom);
    EXPECT_TRUE(mw::IsWindowVisible(host().window));
    EXPECT_EQ((Strings{std::string("Navigate ") + kUrl, "Show"}),
              host().calls);
    // Nothing reaches the page before it has loaded; the board's position
    // is the page the lost tab confirmed.
    EXPECT_EQ(2, module_->GetCurrentPage());
    EXPECT_TRUE(host().PageCalls().empty());

    host().Load();
    TakePageCalls();
    TakeReports();
    // The fresh page starts at page 0, step 0.
    PageReports(0, false);
    EXPECT_EQ(Strings{"gotoPage 2 false"}, TakePageCalls());
    StepReports(0, false);
    EXPECT_TRUE(TakePageCalls().empty());
    PageReports(2, false);
    EXPECT_EQ(Strings{"nextStep false"}, TakePageCalls());
    StepReports(1, false);
    EXPECT_TRUE(TakePageCalls().empty());
    EXPECT_EQ(2, module_->GetReportedStep());
    EXPECT_EQ(0.5f, V());
    EXPECT_EQ(Calls(3, "OnViewWindowScroll(77 remote)"), TakeReports());
  }
  module_.reset();
  mw::DestroyWindow(other);
}

// Dispatches the calling thread's messages until `done` holds; false after
// a minute.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    mw::MSG msg;
    while (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
      mw::DispatchMessageW(&msg);
    }
    mw::MsgWaitForEvent(nullptr, 5);
  }
  return true;
}

// A tab lost for good (its page's process or its browser died) is made
// again by the board itself where the last layout put it, after a wait that
// doubles while each new tab is lost soon after it was made, and its page
// is brought to the board's position. A board taken off its view gets its
// tab from its next layout instead.
TEST_F(ModuleWebTest, ALostTabIsMadeAgainByTheBoardAfterAGrowingWait) {
  Shown();
  module_->Scroll(0, 0.5f, 2, false);
  PageReports(2, false);
  StepReports(1, false);
  ASSERT_EQ(2, module_->GetReportedStep());
  const mw::RECT created = host().created_rect;

  // Off its view, the lost tab stays until the next layout, which shows a
  // new one at once, and no other follows.
  module_->DetachView();
  std::shared_ptr<FakeHostState> lost = hosts_.hosts.back();
  lost->failed = true;
  lost->callbacks.failed("the page crashed");
  const auto start = std::chrono::steady_clock::now();
  PumpUntil([&] {
    return std::chrono::steady_clock::now() - start >=
           std::chrono::milliseconds(4 * MivoWebTabRestart::kFirstWaitMs);
  });
  ASSERT_EQ(lost, hosts_.hosts.back()) << "a tab made for a hidden board";
  module_->Layout(nullptr, parent_);
  ASSERT_NE(lost, hosts_.hosts.back());
  EXPECT_TRUE(mw::IsWindowVisible(host().window));

  for (int loss = 0; loss < 2; ++loss) {
    SCOPED_TRACE(loss);
    lost = hosts_.hosts.back();
    lost->failed = true;
    const auto at = std::chrono::steady_clock::now();
    lost->callbacks.failed("the browser is gone");
    ASSERT_TRUE(PumpUntil([&] { return hosts_.hosts.back() != lost; }));
    // The layout's loss came soon after its tab was made too.
    EXPECT_GE(std::chrono::steady_clock::now() - at,
              std::chrono::milliseconds(MivoWebTabRestart::kFirstWaitMs
                                        << (loss + 1)));
    EXPECT_TRUE(lost->destroyed);
    EXPECT_EQ(parent_, mw::GetParent(host().window));
    EXPECT_EQ(created.left, host().created_rect.left);
    EXPECT_EQ(created.top, host().created_rect.top);
    EXPECT_EQ(created.right, host().created_rect.right);
    EXPECT_EQ(created.bottom, host().created_rect.bottom);
    EXPECT_TRUE(mw::IsWindowVisible(host().window));
    EXPECT_EQ((Strings{std::string("Navigate ") + kUrl, "Show"}),
              host().calls);
  }

  // The last page loads and is brought to the board's position.
  host().Load();
  TakePageCalls();
  TakeReports();
  PageReports(0, false);
  EXPECT_EQ(Strings{"gotoPage 2 false"}, TakePageCalls());
  PageReports(2, false);
  EXPECT_EQ(Strings{"nextStep false"}, TakePageCalls());
  StepReports(1, false);
  EXPECT_EQ(2, module_->GetReportedStep());
  EXPECT_EQ(Calls(2, "OnViewWindowScroll(77 remote)"), TakeReports());
}

// A tab whose page reached the board's position and then died (memory
// pressure, say) is not a page that crashes as it starts: however many such
// losses come in a row, soon after one another, each new tab follows after
// the first wait, not after one that doubled with each loss.
TEST_F(ModuleWebTest, ATabLostAfterItPlayedIsMadeAgainAfterTheFirstWait) {
  Join(0.5f, 2, "");
  LayOut();
  constexpr int kLosses = 6;  // doubled, the last wait would be 16 s
  for (int loss = 0; loss < kLosses; ++loss) {
    SCOPED_TRACE(loss);
    host().Load();
    ASSERT_TRUE(PumpUntil([&] {
      return page().DeliverAll() && page().page() == 2 && page().step() == 1;
    }));
    ASSERT_EQ(2, module_->GetReportedStep());
    std::shared_ptr<FakeHostState> lost = hosts_.hosts.back();
    lost->failed = true;
    const auto at = std::chrono::steady_clock::now();
    lost->callbacks.failed("the page crashed");
    // Far above the first wait, far below the doubled waits of the later
    // losses: a bound for a busy machine, not a measure of speed.
    ASSERT_TRUE(PumpUntil([&] {
      return hosts_.hosts.back() != lost ||
             std::chrono::steady_clock::now() - at >=
                 std::chrono::milliseconds(8 * MivoWebTabRestart::kFirstWaitMs);
    }));
    ASSERT_TRUE(lost != hosts_.hosts.back())
        << "no new tab within 8 first waits";
    pages_.push_back(std::make_unique<LatePresentation>(&host()));
  }
}

// Tabs that keep failing before their page played (a browser that cannot
// start) are told to the controller once per run of such failures, at the
// second: a single loss that the next tab mends is not; a tab that plays
// ends the run.
TEST_F(ModuleWebTest, TabsThatKeepFailingBeforeTheyPlayAreToldOncePerRun) {
  Shown();
  auto lose = [&](int count) {
    for (int loss = 0; loss < count; ++loss) {
      std::shared_ptr<FakeHostState> lost = hosts_.hosts.back();
      lost->failed = true;
      lost->callbacks.failed("cannot start the browser");
      ASSERT_TRUE(PumpUntil([&] { return hosts_.hosts.back() != lost; }));
    }
  };
  const Calls told{"OnPresentationCannotPlay(77)"};
  lose(1);
  EXPECT_TRUE(recorder_.Only("OnPresentationCannotPlay").empty());
  lose(2);
  EXPECT_EQ(told, recorder_.Only("OnPresentationCannotPlay"));

  // A tab plays at the board's position; the next run is told again.
  host().Load();
  PageReports(0, false);
  recorder_.calls.clear();
  lose(2);
  EXPECT_EQ(told, recorder_.Only("OnPresentationCannotPlay"));
}

// A call on the way to the room's position that the page does not take
// (busy past the call's limit, or between documents) is made again after a
// wait that grows while it keeps failing: the board still reaches the
// room's page and step and clicks its element once.
TEST_F(ModuleWebTest, ACallThatFailsOnTheWayToTheRoomsPositionIsMadeAgain) {
  for (const char* failing : {"gotoPage", "nextStep", "triggerElementsClick"}) {
    SCOPED_TRACE(failing);
    Join(0.5f, 3, "page2-element");
    LayOut();
    page().FailNext(failing, 2);
    const auto start = std::chrono::steady_clock::now();
    host().Load();
    ASSERT_TRUE(PumpUntil([&] {
      return page().DeliverAll() && page().clicks().size() == 1;
    })) << ::testing::PrintToString(host().PageCalls());
    // Two failed tries, each followed by a longer wait, then the one the
    // page took.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(3 * MivoWebTargetRetry::kFirstWaitMs));
    int tries = 0;
    for (const std::string& call : host().PageCalls()) {
      if (call.rfind(failing, 0) == 0) ++tries;
    }
    EXPECT_EQ(std::string(failing) == "nextStep" ? 4 : 3, tries);
    EXPECT_EQ(2, page().page());
    EXPECT_EQ(2, page().step());
    EXPECT_EQ(Strings{"\"page2-element\" at 2/2"}, page().clicks());
    EXPECT_EQ(3, module_->GetReportedStep());
    // Nothing is left to try again.
    const size_t calls = host().calls.size();
    const auto settled = std::chrono::steady_clock::now();
    PumpUntil([&] {
      return std::chrono::steady_clock::now() - settled >=
             std::chrono::milliseconds(4 * MivoWebTargetRetry::kFirstWaitMs);
    });
    EXPECT_EQ(calls, host().calls.size());
    module_.reset();
    pages_.clear();
  }
}

// While the page hangs (a call to it went unanswered past its limit), the
// board calls nothing of it: the room's moves and the retries fail at once
// and the board keeps the room's last position, which it reports with the
// page the screen shows. Once the page answers again, the retry waiting
// runs at once, not at the end of its wait, and the board goes on there.
TEST_F(ModuleWebTest, AHangingPageIsNotCalledUntilItAnswersAgain) {
  Join(0, 1, "");
  ShowLoaded();
  ASSERT_TRUE(page().DeliverAll());
  host().calls.clear();

  host().unanswered = true;
  RoomScroll(1, 2);
  RoomScroll(3, 1);
  RoomScroll(2, 3);
  // Two retries' waits pass.
  const auto hung = std::chrono::steady_clock::now();
  PumpUntil([&] {
    return std::chrono::steady_clock::now() - hung >=
           std::chrono::milliseconds(4 * MivoWebTargetRetry::kFirstWaitMs);
  });
  EXPECT_EQ(Strings{}, host().PageCalls());
  EXPECT_EQ(0, module_->GetReportedPage());
  EXPECT_EQ(3, module_->GetReportedStep());
  EXPECT_EQ(Strings{}, host().PageCalls());

  host().Answering();
  // Inside the page's news, with no turn of the message loop.
  EXPECT_EQ(Strings{"gotoPage 2 false"}, host().PageCalls());
  ASSERT_TRUE(page().DeliverAll());
  EXPECT_EQ(2, page().page());
  EXPECT_EQ(2, page().step());
  EXPECT_EQ(2, module_->GetReportedPage());
  EXPECT_EQ(3, module_->GetReportedStep());
  // A page that cannot answer which page it shows (busy past the call's
  // limit) is reported at the page it reported last.
  page().FailNext("currentPage", 1);
  EXPECT_EQ(2, module_->GetReportedPage());
}

// A page that took initPlatform but whose report of where it starts never
// reached the board is asked where it stands once the report is overdue,
// and the board goes on to the room's position from its answer.
TEST_F(ModuleWebTest, APageWhoseFirstReportWentAstrayIsAskedWhereItStands) {
  Join(0.5f, 3, "page2-element");
  LayOut();
  const auto start = std::chrono::steady_clock::now();
  host().Load();
  page().LoseWaitingReports();
  ASSERT_TRUE(PumpUntil([&] {
    return page().DeliverAll() && page().clicks().size() == 1;
  })) << ::testing::PrintToString(host().PageCalls());
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(MivoModuleWeb::kFirstReportWaitMs));
  EXPECT_EQ((Strings{"initPlatform 3", "pageWidth", "currentPage",
                     "gotoPage 2 false", "nextStep false", "nextStep false",
                     "triggerElementsClick \"page2-element\""}),
            host().PageCalls());
  EXPECT_EQ(Strings{"\"page2-element\" at 2/2"}, page().clicks());
  EXPECT_EQ(3, module_->GetReportedStep());
}

TEST_F(ModuleWebTest, RoomScrollsOnTheShownPage) {
  Shown();
  PageReports(1, false);
  TakeReports();
  // Same page, a higher step: one step per confirmation, then the element.
  module_->SetH5Extra("page1-element");
  module_->Scroll(0, 0.25f, 3, false);
  EXPECT_EQ(Strings{"nextStep false"}, TakePageCalls());
  // The same percents and step again do nothing, while pending as well.
  module_->Scroll(0, 0.25f, 3, false);
  EXPECT_TRUE(TakePageCalls().empty());
  EXPECT_TRUE(TakeReports().empty());
  StepReports(1, false);
  EXPECT_EQ(Strings{"nextStep false"}, TakePageCalls());
  StepReports(2, false);
  EXPECT_EQ(Strings{"triggerElementsClick \"page1-element\""},
            TakePageCalls());
  StepReports(2, false);
  EXPECT_TRUE(TakePageCalls().empty());  // clicked once
  TakeReports();

  // The same percents with a lower step are applied.
  module_->Scroll(0, 0.25f, 2, false);
  EXPECT_EQ(Strings{"previousStep false"}, TakePageCalls());

  // Another page: asked with the scroll's flag, reported once confirmed.
  module_->Scroll(0, 0.5f, 1, true);
  EXPECT_EQ(Strings{"gotoPage 2 true"}, TakePageCalls());
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(0.5f, V());

  // While a page is pending, another page's confirmation sends the page to
  // the target again and changes nothing else.
  module_->SetScrollState(0, 0.5f, 3);
  PageReports(1, true);
  EXPECT_EQ(Strings{"gotoPage 2 true"}, TakePageCalls());
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(3, module_->GetReportedStep());
  // A confirmation of a local change never steps toward the target.
  PageReports(2, true);
  EXPECT_TRUE(TakePageCalls().empty());
  EXPECT_EQ(kLocal, TakeReports());
  EXPECT_EQ(3, module_->GetReportedStep());
}

TEST_F(ModuleWebTest, LocalPagesAndStepsAskThePage) {
  Shown();
  // First and last pages wait for the confirmation; pages between move at
  // once; any number is asked for.
  const struct {
    int page;
    float v;
  } flips[] = {{0, 0}, {2, 0.5f}, {3, 0.5f}, {9, 0.5f}, {-1, 0.5f}, {1, 0.25f}};
  for (const auto& flip : flips) {
    module_->FlipToPage(flip.page);
    EXPECT_EQ(Strings{"gotoPage " + std::to_string(flip.page) + " true"},
              TakePageCalls());
    EXPECT_TRUE(TakeReports().empty());
    EXPECT_EQ(flip.v, V()) << flip.page;
  }

  // Next page on the last page still asks for the following one, counted
  // from the page the page confirmed; the page is not asked.
  PageReports(1, true);
  module_->FlipToPage(3);
  PageReports(3, true);
  TakePageCalls();
  TakeReports();
  module_->NextPage();
  EXPECT_EQ(Strings{"gotoPage 4 true"}, TakePageCalls());
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(0.75f, V());
  module_->PreviousPage();
  EXPECT_EQ(Strings{"gotoPage 2 true"}, TakePageCalls());
  EXPECT_EQ(0.5f, V());
  PageReports(2, true);
  TakeReports();

  // The application's steps drop a half-finished room target.
  module_->SetScrollState(0, 0.5f, 3);
  EXPECT_EQ(3, module_->GetReportedStep());
  module_->NextStep();
  module_->PreviousStep();
  EXPECT_EQ((Strings{"nextStep true", "previousStep true"}), TakePageCalls());
  EXPECT_EQ(1, module_->GetReportedStep());
  PageReports(2, false);
  EXPECT_TRUE(TakePageCalls().empty());

  // Steps for the application count from 1, as the page confirmed them; a
  // negative step reads as 1. The page is not asked.
  StepReports(-1, true);
  host().calls.clear();
  EXPECT_EQ(1, module_->GetCurrentStep());
  StepReports(2, true);
  EXPECT_EQ(3, module_->GetCurrentStep());
  EXPECT_TRUE(host().calls.empty());
  // The count of the confirmed page's steps is the page's answer.
  EXPECT_EQ(3, module_->GetStepCount());
  EXPECT_EQ((Strings{"getPageStepCount 2"}), host().calls);
  StepReports(-1, true);
  EXPECT_EQ(1, module_->GetReportedStep());
}

// What the controller reports for the board: its page (from 1), vertical
// percent and step, read when it handles the module's request.
struct Report {
  int page;
  float v;
  int step;
  bool operator==(const Report& o) const {
    return page == o.page && v == o.v && step == o.step;
  }
};
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "page " << r.page << " v " << r.v << " step " << r.step;
}

TEST_F(ModuleWebTest, AFlipIsReportedOnceWithTheNewPagesPercentAndStep) {
  const struct {
    const char* name;
    int from_page;
    int from_step;
    std::function<void(MivoModuleWeb&)> flip;
    int to_page;
    bool local;
  } cases[] = {
      {"next page", 1, 2, [](MivoModuleWeb& m) { m.NextPage(); }, 2, true},
      {"previous page", 2, 1, [](MivoModuleWeb& m) { m.PreviousPage(); }, 1,
       true},
      {"to the last page", 0, 1, [](MivoModuleWeb& m) { m.FlipToPage(3); }, 3,
       true},
      {"to the first page", 2, 2, [](MivoModuleWeb& m) { m.FlipToPage(0); },
       0, true},
      {"the room's page", 0, 1,
       [](MivoModuleWeb& m) { m.Scroll(0, 0.5f, 1, false); }, 2, false},
  };
  for (const auto& c : cases) {
    module_.reset();
    Shown();
    // The controller handles the module's requests on its next turn, one
    // report for all made since, reading the board then.
    std::vector<Report> reports;
    auto turn = [&] {
      if (TakeReports().empty()) return;
      reports.push_back(
          {module_->GetCurrentPage() + 1, V(), module_->GetReportedStep()});
    };
    SetCurrentPage(c.from_page);
    PageReports(c.from_page, true);
    StepReports(c.from_step, true);
    turn();
    reports.clear();

    c.flip(*module_);
    // The page goes there at once; its confirmation comes after the call.
    SetCurrentPage(c.to_page);
    turn();
    PageReports(c.to_page, c.local);
    turn();
    const float v = static_cast<float>(c.to_page) / 4;
    EXPECT_EQ((std::vector<Report>{{c.to_page + 1, v, 1}}), reports) << c.name;
  }
}

TEST_F(ModuleWebTest, NumbersNamingNoPageOrStepOfTheBoardConfirmNothing) {
  Shown();
  module_->FlipToPage(2);
  PageReports(2, true);
  TakePageCalls();
  TakeReports();
  ASSERT_EQ(0.5f, V());
  // What a presentation may report or answer for its page: none of these
  // is one of the board's four pages.
  const int kNotPages[] = {4, 5, -1, -2, std::numeric_limits<int>::max(),
                           std::numeric_limits<int>::min()};
  for (const int page : kNotPages) {
    PageReports(page, true);
    PageReports(page, false);
    EXPECT_TRUE(TakeReports().empty()) << page;
    EXPECT_TRUE(TakePageCalls().empty()) << page;
    EXPECT_EQ(0.5f, V()) << page;

    // The board's page stays the one the page confirmed.
    SetCurrentPage(page);
    EXPECT_EQ(2, module_->GetCurrentPage()) << page;
  }
  // The board's own pages still confirm.
  PageReports(3, false);
  EXPECT_EQ(kRemote, TakeReports());
  EXPECT_EQ(0.75f, V());
  SetCurrentPage(3);
  EXPECT_EQ(3, module_->GetCurrentPage());

  // Steps below -1 name no step, with or without a room target.
  StepReports(1, true);
  TakeReports();
  ASSERT_EQ(2, module_->GetReportedStep());
  for (const int step : {-2, -1000, std::numeric_limits<int>::min()}) {
    StepReports(step, true);
    StepReports(step, false);
    EXPECT_TRUE(TakeReports().empty()) << step;
    EXPECT_TRUE(TakePageCalls().empty()) << step;
    EXPECT_EQ(2, module_->GetReportedStep()) << step;
  }
  module_->Scroll(0, 0.75f, 3, false);
  EXPECT_EQ(Strings{"nextStep false"}, TakePageCalls());
  for (const int step : {-2, std::numeric_limits<int>::min()}) {
    StepReports(step, false);
    EXPECT_TRUE(TakeReports().empty()) << step;
    EXPECT_TRUE(TakePageCalls().empty()) << step;
  }
  StepReports(2, false);
  EXPECT_EQ(kRemote, TakeReports());
  EXPECT_EQ(3, module_->GetReportedStep());
}

TEST_F(ModuleWebTest, ElementsGoBothWaysAndStopPlayReachesThePage) {
  Shown();
  // The page told where it stands: its changes are reported from now on.
  PageReports(0, false);
  TakeReports();
  host().External(BridgeMethod::kSyncCurrentElement, "page0-element");
  EXPECT_EQ(Calls{"OnViewH5ExtraChanged(77 page0-element)"}, TakeReports());
  module_->TriggerElementsClick("page1-element");
  module_->StopPlay();
  EXPECT_EQ((Strings{"triggerElementsClick \"page1-element\"", "stopPlay"}),
            TakePageCalls());
  // An element kept without a pending step is clicked at the next step
  // confirmation.
  module_->SetH5Extra("page0-element");
  StepReports(1, true);
  EXPECT_EQ(Strings{"triggerElementsClick \"page0-element\""},
            TakePageCalls());
  EXPECT_EQ(kLocal, TakeReports());
}

// How a deck tells where it starts while its player's start is asked.
enum class StartReport {
  kNothing,         // it reports its page only when it changes
  kPageAndStep,     // page 0, then step 0
  kLogLinesFirst,   // 80 log lines, then page 0 and step 0
  kStepOnly,        // step 0 only
};

// A deck that has told no page since its player started is asked where it
// stands, whether or not the room has a target for it, and only a page
// report spares it that; the user's next page, pressed before the deck
// told its page, asks it once and goes on from its answer. Log lines the
// deck writes while it starts never crowd its reports out. Until the deck
// confirmed a page, the board tells the application nothing and reads its
// first page; afterwards the page the deck shows.
TEST_F(ModuleWebTest, ADeckThatToldNoPageAtItsStartIsPagedAndReachesTheRoom) {
  const struct {
    const char* name;
    StartReport start;
    // Joins a room on page 2 (step 1); otherwise a board the user made,
    // paged on by the user.
    bool room_target;
    // The user pages on only once the deck's report is overdue.
    bool page_after_the_wait;
    int end_page;
  } cases[] = {
      {"no report at start + next page", StartReport::kNothing, false, true,
       1},
      {"80 log lines before the report + next page",
       StartReport::kLogLinesFirst, false, false, 1},
      {"step only + next page", StartReport::kStepOnly, false, false, 1},
      {"step only + room target", StartReport::kStepOnly, true, false, 2},
      {"control: page and step at start + next page",
       StartReport::kPageAndStep, false, false, 1},
      {"control: nothing at start with a room target", StartReport::kNothing,
       true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.clear();
    module_.reset();
    if (c.room_target) {
      Join(0.5f, 1, "");
    } else {
      module_ = std::make_unique<MivoModuleWeb>(kBoard, WebModel());
      module_->SetDocument(documents_.Make(4, kUrl));
    }
    LayOut();
    // The deck is busy with its start: what it sends meanwhile waits for
    // its player's answer.
    host().hold_later_calls = true;
    host().Load();
    const auto loaded = std::chrono::steady_clock::now();
    const bool tells_page = c.start == StartReport::kPageAndStep ||
                            c.start == StartReport::kLogLinesFirst;
    if (c.start == StartReport::kLogLinesFirst) {
      for (int line = 0; line < 80; ++line) {
        host().External(BridgeMethod::kUploadLog,
                        "building slide " + std::to_string(line));
      }
    }
    if (tells_page) PageReports(0, false);
    if (c.start != StartReport::kNothing) StepReports(0, false);
    host().hold_later_calls = false;
    ASSERT_TRUE(host().EndHeldCall(MIVO::BROWSER::CallOutcome::kAnswered));
    ASSERT_TRUE(page().DeliverAll());
    if (!tells_page) {
      EXPECT_EQ(Calls{}, TakeReports()) << "nothing told before a page";
    }

    if (c.page_after_the_wait) {
      PumpUntil([&] {
        page().DeliverAll();
        return std::chrono::steady_clock::now() - loaded >=
               std::chrono::milliseconds(MivoModuleWeb::kFirstReportWaitMs +
                                         500);
      });
    }
    if (!c.room_target) module_->NextPage();
    const auto acted = std::chrono::steady_clock::now();
    const auto bound =
        std::chrono::milliseconds(MivoModuleWeb::kFirstReportWaitMs + 5000);
    PumpUntil([&] {
      return (page().DeliverAll() && page().page() == c.end_page &&
              module_->GetCurrentPage() == c.end_page) ||
             std::chrono::steady_clock::now() - acted >= bound;
    });

    EXPECT_EQ(c.end_page, page().page());
    EXPECT_EQ(c.end_page, module_->GetCurrentPage());
    EXPECT_EQ(c.end_page, module_->GetReportedPage());
    EXPECT_EQ(1, module_->GetReportedStep());
    EXPECT_EQ(static_cast<float>(c.end_page) / 4, V());
    const Calls reports = TakeReports();
    EXPECT_EQ(c.room_target ? kRemote[0] : kLocal[0],
              reports.empty() ? "nothing" : reports.back());
    const Strings calls = host().PageCalls();
    if (tells_page) {
      // Its report came: nothing asks where it stands.
      EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "currentPage"))
          << ::testing::PrintToString(calls);
    }
    if (!c.room_target) {
      EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "gotoPage 1 true"))
          << ::testing::PrintToString(calls);
    }
  }
}

// A participant whose page reached the room's position is told that
// position again (the presenter's deck told its page and its step, each
// sent to the room). The deck's own next step (a click on the slide, a
// timed animation) then stays, and is what the room is told.
TEST_F(ModuleWebTest, ARoomPositionToldTwiceLeavesTheDecksOwnStepAlone) {
  const struct {
    const char* name;
    int times_told;
  } cases[] = {{"told twice then the deck's own step", 2},
               {"control: told once", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.clear();
    Join(0, 1, "");
    ShowLoaded();
    ASSERT_TRUE(page().DeliverAll());
    for (int told = 0; told < c.times_told; ++told) {
      RoomScroll(1, 1);
      ASSERT_TRUE(page().DeliverAll());
    }
    ASSERT_EQ(1, page().page());
    ASSERT_EQ(0, page().step());
    TakePageCalls();
    TakeReports();

    page().StepByItself(true);
    ASSERT_TRUE(page().DeliverAll());

    EXPECT_EQ(Strings{}, TakePageCalls()) << "nothing is sent back";
    EXPECT_EQ(1, page().step());
    EXPECT_EQ(1, module_->GetReportedPage());
    EXPECT_EQ(2, module_->GetReportedStep());
    EXPECT_EQ(kLocal, TakeReports());
  }
}

// Until its deck told a page, a board tells the application and the room
// nothing, and the application reads the last page known to the board:
// the one its deck showed before the deck loaded again, or the first page.
TEST_F(ModuleWebTest, UntilItsDeckToldAPageTheBoardTellsNothing) {
  const struct {
    const char* name;
    bool loaded_again;     // the deck loads again after it showed page 2
    bool tells_page;       // its start tells its page
    int32_t read_page;     // what the application reads
  } cases[] = {
      {"a deck that told only its step", false, false, 0},
      {"a deck loaded again that told only its step", true, false, 2},
      {"control: a deck that told its page", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.clear();
    module_.reset();
    module_ = std::make_unique<MivoModuleWeb>(kBoard, WebModel());
    module_->SetDocument(documents_.Make(4, kUrl));
    LayOut();
    if (c.loaded_again) {
      host().Load();
      ASSERT_TRUE(page().DeliverAll());
      module_->FlipToPage(2);
      ASSERT_TRUE(page().DeliverAll());
      ASSERT_EQ(2, module_->GetCurrentPage());
      // The same tab plays a new document of the deck.
      pages_.push_back(std::make_unique<LatePresentation>(&host()));
      host().Commit();
    }
    if (!c.tells_page) page().TellOnlyTheStepAtStart();
    TakeReports();

    host().Load();
    ASSERT_TRUE(page().DeliverAll());

    EXPECT_EQ(c.tells_page, !TakeReports().empty());
    EXPECT_EQ(c.read_page, module_->GetReportedPage());
    EXPECT_EQ(c.tells_page ? 0 : -1, module_->GetCurrentPage());
  }
}

// A deck that tells its page and then its first step on every page change
// is one position to the room per change; a later step of its own is one
// more.
TEST_F(ModuleWebTest, OnePageChangeTellsTheRoomOnePosition) {
  const struct {
    const char* name;
    bool step_with_page;
    bool own_step_after;
    Calls told;
  } cases[] = {
      {"page then its first step", true, false, kLocal},
      {"control: page only", false, false, kLocal},
      {"page, its first step, then a step of its own", true, true,
       {kLocal[0], kLocal[0]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.clear();
    module_.reset();
    module_ = std::make_unique<MivoModuleWeb>(kBoard, WebModel());
    module_->SetDocument(documents_.Make(4, kUrl));
    ShowLoaded();
    ASSERT_TRUE(page().DeliverAll());
    if (c.step_with_page) page().ReportStepWithPage();
    TakeReports();

    module_->NextPage();
    // Each report of the deck arrives in a turn of its own.
    while (page().DeliverOne()) {
    }
    if (c.own_step_after) {
      page().StepByItself(true);
      ASSERT_TRUE(page().DeliverAll());
    }

    EXPECT_EQ(c.told, TakeReports());
    EXPECT_EQ(1, module_->GetReportedPage());
    EXPECT_EQ(c.own_step_after ? 2 : 1, module_->GetReportedStep());
    EXPECT_EQ(0.25f, V());
  }
}

TEST_F(ModuleWebTest, QuickRoomChangesEndOnTheRoomsLastPosition) {
  const struct {
    const char* name;
    Position start;
    std::vector<Position> changes;
  } sequences[] = {
      {"page then page with steps", {0, 1}, {{2, 1}, {1, 2}}},
      {"page with steps then page with steps", {0, 1}, {{2, 3}, {1, 3}}},
      {"steps up then down on one page", {1, 1}, {{1, 4}, {1, 2}}},
      {"steps down then up on one page", {1, 4}, {{1, 1}, {1, 3}}},
      {"up, down and up again on one page", {2, 1}, {{2, 3}, {2, 1}, {2, 2}}},
      {"a jump back to the first page", {2, 2}, {{2, 3}, {0, 1}}},
      {"a jump back to the first page with steps", {2, 2},
       {{3, 2}, {0, 2}}},
      {"away and back to the page shown", {1, 2}, {{2, 1}, {1, 3}}},
  };
  const Delivery deliveries[] = {Delivery::kAfterEachChange,
                                 Delivery::kOnePerChange,
                                 Delivery::kAfterTheLastChange};
  for (const auto& sequence : sequences) {
    for (const Delivery delivery : deliveries) {
      SCOPED_TRACE(std::string(sequence.name) + ", " + Name(delivery));
      module_.reset();
      Shown();
      // From here on a page that confirms late plays, from page 0, step 0,
      // where the load left it.
      LatePresentation page(&host());
      RoomScroll(sequence.start.page, sequence.start.step);
      ASSERT_TRUE(page.DeliverAll());
      ASSERT_EQ(sequence.start.page, page.page());
      ASSERT_EQ(sequence.start.step - 1, page.step());

      for (const Position& change : sequence.changes) {
        RoomScroll(change.page, change.step);
        if (delivery == Delivery::kAfterEachChange) {
          ASSERT_TRUE(page.DeliverAll());
        } else if (delivery == Delivery::kOnePerChange) {
          page.DeliverOne();
        }
      }
      ASSERT_TRUE(page.DeliverAll());

      const Position& last = sequence.changes.back();
      EXPECT_EQ(last.page, page.page());
      EXPECT_EQ(last.step - 1, page.step());
      // What the board tells the application and the room agrees.
      EXPECT_EQ(last.page, module_->GetCurrentPage());
      EXPECT_EQ(last.step, module_->GetReportedStep());
      EXPECT_EQ(static_cast<float>(last.page) / 4, V());
    }
  }
}

// Whatever the order in which the room's position, its element, the
// board's show and the page's load come, the page ends at the room's
// position with the room's element clicked there, once.
TEST_F(ModuleWebTest, TheRoomsElementIsClickedOnceAtTheRoomsPosition) {
  const struct {
    const char* name;
    std::function<void()> play;
    const char* click;  // the only click on the last tab
  } cases[] = {
      {"a joiner at step 1 of page 2",
       [&] {
         Join(0.5f, 1, "E");
         ShowLoaded();
       },
       "\"E\" at 2/0"},
      {"a joiner at step 1 of page 3",
       [&] {
         Join(0.75f, 1, "E");
         ShowLoaded();
       },
       "\"E\" at 3/0"},
      {"a click before the first show",
       [&] {
         Join(0.5f, 2, "old");
         module_->TriggerElementsClick("E");
         ShowLoaded();
       },
       "\"E\" at 2/1"},
      {"a click while the page loads",
       [&] {
         Join(0.5f, 2, "");
         LayOut();
         module_->TriggerElementsClick("E");
         host().Load();
       },
       "\"E\" at 2/1"},
      {"a click while the room's page is on its way",
       [&] {
         Join(0, 1, "");
         ShowLoaded();
         ASSERT_TRUE(page().DeliverAll());
         RoomScroll(2, 2);
         module_->TriggerElementsClick("E");
       },
       "\"E\" at 2/1"},
      {"a tab made again",
       [&] {
         Join(0.5f, 2, "E");
         ShowLoaded();
         ASSERT_TRUE(page().DeliverAll());
         ASSERT_EQ(Strings{"\"E\" at 2/1"}, page().clicks());
         host().failed = true;  // its browser died
         ShowLoaded();
       },
       "\"E\" at 2/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.clear();
    module_.reset();
    c.play();
    ASSERT_TRUE(page().DeliverAll());
    EXPECT_EQ(Strings{c.click}, page().clicks());
    // The position the click names is the room's, and the board's.
    const int page_shown = page().page();
    EXPECT_EQ(page_shown, module_->GetCurrentPage());
    EXPECT_EQ(page().step() + 1, module_->GetReportedStep());
  }
}

// A page of the board under the drawing: placed (in the parent's client
// coordinates) as the board's scale and drag place it.
TEST_F(ModuleWebTest, ALoadingPageTakesTheBoardsZoomAndDrag) {
  mw::HWND other = mivowin_testing::CreateTestWindow(
      nullptr, nullptr, mw::WS_POPUP | mw::WS_VISIBLE);
  ASSERT_NE(nullptr, other);
  mw::MoveWindow(other, 100, 0, 800, 1000, mw::FALSE);
  auto zoom = [&](float scale, int dx, int dy) {
    module_->SetScaleFactor(scale);
    // The drawing's drag reports its offset (a zoom reports it reset).
    if (dx != 0 || dy != 0) {
      module_->GetWhiteboardRender()->SignalViewOffset(dx, dy);
    }
  };
  const struct {
    const char* name;
    std::function<void()> play;  // ends with a tab whose page is to load
    mw::RECT placed;
  } cases[] = {
      // 1600 x 900 at (0, 50), twice as large about its centre.
      {"zoomed while the page loads",
       [&] {
         module_->Layout(nullptr, parent_);
         zoom(2, 0, 0);
       },
       {-800, -400, 2400, 1400}},
      {"zoomed and dragged while the page loads",
       [&] {
         module_->Layout(nullptr, parent_);
         zoom(2, 30, 40);
       },
       {-770, -360, 2430, 1440}},
      // 800 x 450 at (0, 275) of the other window.
      {"a zoomed board over another window",
       [&] {
         Shown();
         zoom(2, 0, 0);
         module_->Layout(nullptr, other);
       },
       {-400, 50, 1200, 950}},
      {"a zoomed and dragged board whose browser died",
       [&] {
         Shown();
         zoom(2, 30, 40);
         host().failed = true;
         module_->Layout(nullptr, parent_);
       },
       {-770, -360, 2430, 1440}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module_ = std::make_unique<MivoModuleWeb>(kBoard, WebModel());
    module_->SetDocument(documents_.Make(4, kUrl));
    c.play();
    for (const char* moment : {"before the load", "after the load"}) {
      SCOPED_TRACE(moment);
      const mw::RECT placed = RectInParent(host().window);
      EXPECT_EQ(c.placed.left, placed.left);
      EXPECT_EQ(c.placed.top, placed.top);
      EXPECT_EQ(c.placed.right, placed.right);
      EXPECT_EQ(c.placed.bottom, placed.bottom);
      host().Load();
    }
    module_.reset();
  }
  mw::DestroyWindow(other);
}

// The user pages while the page has not confirmed another participant's
// change yet (page 2 at step 2, from page 0 at step 2), or the room
// changes while the user's page is unconfirmed: the latest request wins,
// and the page, the board's answers and its last report agree on it.
TEST_F(ModuleWebTest, PagingRightAfterARoomChangeEndsOnTheLatestRequest) {
  const struct {
    const char* name;
    std::function<void(MivoModuleWeb&)> user;
    bool room_last;
    Position end;  // step from 1
  } cases[] = {
      {"next page", [](MivoModuleWeb& m) { m.NextPage(); }, false, {3, 1}},
      {"previous page", [](MivoModuleWeb& m) { m.PreviousPage(); }, false,
       {1, 1}},
      {"flip to another page", [](MivoModuleWeb& m) { m.FlipToPage(1); },
       false, {1, 1}},
      {"flip to the first page", [](MivoModuleWeb& m) { m.FlipToPage(0); },
       false, {0, 1}},
      {"flip to the room's page", [](MivoModuleWeb& m) { m.FlipToPage(2); },
       false, {2, 1}},
      {"next page, then the room", [](MivoModuleWeb& m) { m.NextPage(); },
       true, {2, 2}},
      {"a flip, then the room", [](MivoModuleWeb& m) { m.FlipToPage(3); },
       true, {2, 2}},
  };
  // How much of the page's confirmation of the room's change has reached
  // the board when the second request comes.
  const struct {
    const char* name;
    int delivered;
  } held[] = {{"nothing confirmed", 0}, {"the page confirmed", 1}};
  for (const auto& c : cases) {
    for (const auto& h : held) {
      SCOPED_TRACE(std::string(c.name) + ", " + h.name);
      module_.reset();
      Shown();
      LatePresentation page(&host());
      RoomScroll(0, 2);
      ASSERT_TRUE(page.DeliverAll());
      if (c.room_last) {
        c.user(*module_);
        for (int i = 0; i < h.delivered; ++i) page.DeliverOne();
        RoomScroll(2, 2);
      } else {
        RoomScroll(2, 2);
        for (int i = 0; i < h.delivered; ++i) page.DeliverOne();
        c.user(*module_);
      }
      TakeReports();
      ASSERT_TRUE(page.DeliverAll());

      EXPECT_EQ(c.end.page, page.page());
      EXPECT_EQ(c.end.step - 1, page.step());
      EXPECT_EQ(c.end.page, module_->GetCurrentPage());
      EXPECT_EQ(c.end.step, module_->GetReportedStep());
      EXPECT_EQ(static_cast<float>(c.end.page) / 4, V());
      // The room is told the user's move last, and not the room's own.
      const Calls reports = TakeReports();
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(c.room_last ? kRemote[0] : kLocal[0], reports.back());
    }
  }
}

// Another client's position past the start of the last page (v 0.9 of
// four pages rounds to a fifth page) names the last page; the user's pages
// are reported after it as before.
TEST_F(ModuleWebTest, ARoomPositionPastTheLastPageLandsOnTheLastPage) {
  const struct {
    const char* name;
    bool joining;
  } cases[] = {{"joining", true}, {"a room change", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.clear();
    Join(c.joining ? 0.9f : 0, 2, "");
    ShowLoaded();
    if (!c.joining) {
      ASSERT_TRUE(page().DeliverAll());
      module_->Scroll(0, 0.9f, 2, false);
    }
    ASSERT_TRUE(page().DeliverAll());
    EXPECT_EQ(3, page().page());
    EXPECT_EQ(1, page().step());
    EXPECT_EQ(3, module_->GetCurrentPage());
    EXPECT_EQ(2, module_->GetReportedStep());
    TakeReports();

    module_->PreviousPage();
    ASSERT_TRUE(page().DeliverAll());
    EXPECT_EQ(2, page().page());
    EXPECT_EQ(2, module_->GetCurrentPage());
    EXPECT_EQ(1, module_->GetReportedStep());
    EXPECT_EQ(0.5f, V());
    EXPECT_EQ(kLocal, TakeReports());
  }
}

// The presenter, on the third page, asks for the next page while the page
// cannot take the call, then, once the page takes calls again, for the
// next step. The failed request changes neither the board's percent nor
// its position: the page, the board's answers and what the room is told
// with the step all name the page the screen shows. The control row pages.
TEST_F(ModuleWebTest, APageRequestThePageDidNotTakeLeavesTheBoardWhereItIs) {
  const struct {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> mend;
    int end_page;
  } cases[] = {
      {"the page hangs", [&] { host().unanswered = true; },
       [&] { host().Answering(); }, 2},
      {"the page is busy past the call's limit",
       [&] {
         page().FailNext("currentPage", 1);
         page().FailNext("gotoPage", 1);
       },
       [] {}, 2},
      {"the tab is lost",
       [&] {
         host().failed = true;
         host().callbacks.failed("the page crashed");
       },
       [&] {
         const FakeHostState* lost = &host();
         ASSERT_TRUE(PumpUntil([&] { return &host() != lost; }));
         pages_.push_back(std::make_unique<LatePresentation>(&host()));
         host().Load();
         ASSERT_TRUE(PumpUntil([&] {
           return page().DeliverAll() && page().page() == 2;
         }));
       },
       2},
      {"control", [] {}, [] {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.clear();
    Join(0, 1, "");
    ShowLoaded();
    ASSERT_TRUE(page().DeliverAll());
    module_->FlipToPage(2);
    ASSERT_TRUE(page().DeliverAll());
    ASSERT_EQ(2, module_->GetCurrentPage());
    TakeReports();

    c.spoil();
    module_->NextPage();
    EXPECT_EQ(static_cast<float>(c.end_page) / 4, V());
    c.mend();
    ASSERT_TRUE(page().DeliverAll());
    TakeReports();
    module_->NextStep();
    ASSERT_TRUE(page().DeliverAll());

    EXPECT_EQ(c.end_page, page().page());
    EXPECT_EQ(1, page().step());
    EXPECT_EQ(c.end_page, module_->GetReportedPage());
    EXPECT_EQ(2, module_->GetReportedStep());
    EXPECT_EQ(static_cast<float>(c.end_page) / 4, V());
    EXPECT_EQ(kLocal, TakeReports());
  }
}

// A new document of the presentation in the same tab (it loaded itself
// again, or was loaded again after it went elsewhere) starts on its first
// page and step: it is brought to the board's position, and the room's
// element is clicked there again, as on a new tab; the room is told
// nothing. The control row keeps its document.
TEST_F(ModuleWebTest, ANewDocumentInTheSameTabIsBroughtToTheBoardsPosition) {
  const struct {
    const char* name;
    bool new_document;
  } cases[] = {{"the page loads again in its tab", true}, {"control", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.clear();
    Join(0.5f, 2, "page2-element");
    ShowLoaded();
    const size_t tabs = hosts_.hosts.size();
    ASSERT_TRUE(PumpUntil(
        [&] { return page().DeliverAll() && page().clicks().size() == 1; }));
    ASSERT_EQ(1, page().step());
    TakeReports();

    if (c.new_document) {
      // The new document plays from its start in the same tab.
      pages_.clear();
      pages_.push_back(std::make_unique<LatePresentation>(&host()));
      host().Commit();
      host().Load();
    }
    ASSERT_TRUE(PumpUntil(
        [&] { return page().DeliverAll() && page().clicks().size() == 1; }));

    EXPECT_EQ(tabs, hosts_.hosts.size());
    EXPECT_EQ(2, page().page());
    EXPECT_EQ(1, page().step());
    EXPECT_EQ(Strings{"\"page2-element\" at 2/1"}, page().clicks());
    EXPECT_EQ(2, module_->GetReportedPage());
    EXPECT_EQ(2, module_->GetReportedStep());
    EXPECT_EQ(0.5f, V());
    for (const std::string& report : TakeReports()) {
      EXPECT_EQ(kRemote[0], report) << "the room is told nothing";
    }
  }
}

// A room move is one page call in the turn that takes it, and each of the
// page's confirmations one more at most; the reports and the application's
// reads of the board ask the page nothing. The board ends on the room's
// last position.
TEST_F(ModuleWebTest, ARoomMoveAsksThePageOncePerTurn) {
  const struct {
    const char* name;
    Position to;
  } moves[] = {{"another page at a later step", {2, 3}},
               {"a step on the page shown", {2, 2}},
               {"the first page", {0, 1}}};
  Join(0, 1, "");
  ShowLoaded();
  ASSERT_TRUE(page().DeliverAll());
  for (const auto& m : moves) {
    SCOPED_TRACE(m.name);
    host().calls.clear();
    RoomScroll(m.to.page, m.to.step);
    EXPECT_EQ(1u, host().PageCalls().size())
        << ::testing::PrintToString(host().PageCalls());
    // Each confirmation is a turn of its own, with the controller's report
    // read in it.
    for (int turn = 0; turn < 20; ++turn) {
      host().calls.clear();
      const bool delivered = page().DeliverOne();
      module_->GetReportedPage();
      module_->GetReportedStep();
      module_->GetCurrentPage();
      module_->GetCurrentStep();
      EXPECT_LE(host().PageCalls().size(), 1u)
          << ::testing::PrintToString(host().PageCalls());
      if (!delivered) break;
    }
    EXPECT_EQ(m.to.page, page().page());
    EXPECT_EQ(m.to.step - 1, page().step());
    EXPECT_EQ(m.to.page, module_->GetReportedPage());
    EXPECT_EQ(m.to.step, module_->GetReportedStep());
  }
}

}  // namespace
