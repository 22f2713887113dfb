// The presentation board against a page whose confirmations come late:
// however the room's quick page and step changes and the page's
// confirmations interleave, the board ends on the room's last position.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "whiteboard/docs/mivo_web_render_testing.h"
#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_module_web_testing.h"
#include "whiteboard/view/mivo_view_testing.h"

namespace {

using view_testing::kBoard;
using web_testing::BridgeMethod;
using web_testing::FakeDocuments;
using web_testing::FakeHostState;
using web_testing::FakeWebHosts;
using web_testing::Number;
using web_testing::ScriptArg;
using web_testing::ScriptValue;
using web_testing::WebModel;
using web_testing::WebRecorder;

// The page's side, played as the test presentation plays it: four pages
// of 3, 4, 3 and 2 steps; a call moves the page at once, and what the page
// reports because of it waits until the test delivers it, in the order the
// page sent it.
class LatePresentation {
 public:
  explicit LatePresentation(FakeHostState* host) : host_(host) {
    host_->page = [this](const std::string& name,
                         const std::vector<ScriptArg>& args,
                         ScriptValue* result) {
      return Call(name, args, result);
    };
  }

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

  int page() const { return page_; }
  int step() const { return step_; }

 private:
  static constexpr int kSteps[] = {3, 4, 3, 2};

  bool Call(const std::string& name, const std::vector<ScriptArg>& args,
            ScriptValue* result) {
    const bool flag = !args.empty() && args.back().json() == "true";
    if (name == "initPlatform") {
      Report(BridgeMethod::kSyncCurrentPage, page_, false);
      Report(BridgeMethod::kSyncCurrentStep, step_, false);
    } else if (name == "gotoPage") {
      const int p = std::stoi(args.at(0).json());
      if (p < 0 || p >= 4) return true;
      page_ = p;
      step_ = 0;
      Report(BridgeMethod::kSyncCurrentPage, page_, flag);
    } else if (name == "nextStep") {
      if (step_ + 1 >= kSteps[page_]) return true;
      ++step_;
      Report(BridgeMethod::kSyncCurrentStep, step_, flag);
    } else if (name == "previousStep") {
      if (step_ == 0) return true;
      --step_;
      Report(BridgeMethod::kSyncCurrentStep, step_, flag);
    } else if (name == "currentPage") {
      *result = Number(page_);
    } else if (name == "currentStep") {
      *result = Number(step_);
    } else if (name == "pageWidth") {
      *result = Number(320);
    } else if (name != "triggerElementsClick" && name != "stopPlay") {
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
  std::deque<std::pair<BridgeMethod, std::string>> waiting_;
};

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

class ModuleWebQuickChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = mivowin_testing::CreateTestWindow(nullptr, nullptr,
                                                mw::WS_POPUP | mw::WS_VISIBLE);
    ASSERT_NE(nullptr, parent_);
    mw::MoveWindow(parent_, 0, 0, 1600, 1000, mw::FALSE);
  }
  void TearDown() override {
    module_.reset();
    page_.reset();
    mw::DestroyWindow(parent_);
  }

  // A fresh board, laid out and loaded, with the page's start delivered.
  void ShowBoard() {
    module_.reset();
    module_ = std::make_unique<MivoModuleWeb>(kBoard, WebModel());
    module_->SetDocument(documents_.Make(4, "http://127.0.0.1/presentation"));
    module_->Layout(nullptr, parent_);
    page_ = std::make_unique<LatePresentation>(&hosts_.last());
    hosts_.last().Load();
    ASSERT_TRUE(page_->DeliverAll());
  }

  // The room's change, as another participant's scroll arrives.
  void Room(const Position& p) {
    module_->Scroll(0, static_cast<float>(p.page) / 4, p.step, false);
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
  std::unique_ptr<LatePresentation> page_;
};

TEST_F(ModuleWebQuickChangesTest, TheBoardEndsOnTheRoomsLastPosition) {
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
      ShowBoard();
      Room(sequence.start);
      ASSERT_TRUE(page_->DeliverAll());
      ASSERT_EQ(sequence.start.page, page_->page());
      ASSERT_EQ(sequence.start.step - 1, page_->step());

      for (const Position& change : sequence.changes) {
        Room(change);
        if (delivery == Delivery::kAfterEachChange) {
          ASSERT_TRUE(page_->DeliverAll());
        } else if (delivery == Delivery::kOnePerChange) {
          page_->DeliverOne();
        }
      }
      ASSERT_TRUE(page_->DeliverAll());

      const Position& last = sequence.changes.back();
      EXPECT_EQ(last.page, page_->page());
      EXPECT_EQ(last.step - 1, page_->step());
      // What the board tells the application and the room agrees.
      EXPECT_EQ(last.page, module_->GetCurrentPage());
      EXPECT_EQ(last.step, module_->GetReportedStep());
      EXPECT_EQ(static_cast<float>(last.page) / 4, V());
    }
  }
}

}  // namespace
