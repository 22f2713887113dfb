// A dynamic-presentation board in a view: the view hides its browser window
// and stops its playing whenever it lets the board go (another board,
// removal, destruction).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "whiteboard/docs/mivo_web_render_testing.h"
#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_module_web_testing.h"
#include "whiteboard/view/mivo_module_whiteboard.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_view_window.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"

namespace {

using view_testing::kBoard;
using web_testing::FakeDocuments;
using web_testing::FakeHostState;
using web_testing::FakeWebHosts;
using web_testing::Number;
using web_testing::ScriptValue;
using web_testing::WebModel;
using web_testing::WebRecorder;
using Strings = std::vector<std::string>;

constexpr char kUrl[] = "http://127.0.0.1/presentation";

class ViewWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = mivowin_testing::CreateTestWindow(
        nullptr, nullptr, mw::WS_POPUP | mw::WS_VISIBLE);
    ASSERT_NE(nullptr, parent_);
    mw::MoveWindow(parent_, 0, 0, 1600, 1000, mw::FALSE);
    hosts_.default_answers = {{"initPlatform", ScriptValue()},
                              {"stopPlay", ScriptValue()},
                              {"pageWidth", Number(320)},
                              {"currentPage", Number(0)}};
    board_ = std::make_shared<MivoModuleWeb>(kBoard, WebModel());
    board_->SetDocument(documents_.Make(4, kUrl));
    view_ = std::make_unique<MivoViewWindow>();
    ASSERT_TRUE(view_->Create(parent_));
    view_->SetModule(board_);
    ASSERT_EQ(1u, hosts_.hosts.size());
    host().Load();
    host().calls.clear();
  }
  void TearDown() override {
    view_.reset();
    board_.reset();
    mw::DestroyWindow(parent_);
  }
  FakeHostState& host() { return hosts_.last(); }
  // The host's calls since the last look, then forgotten.
  Strings TakeCalls() {
    Strings calls = host().calls;
    host().calls.clear();
    return calls;
  }
  std::shared_ptr<MivoModule> PlainBoard() {
    mivo_whiteboard_view_model model;
    std::memset(&model, 0, sizeof(model));
    model.aspect_width = 16;
    model.aspect_height = 9;
    model.page_count = 1;
    return std::make_shared<MivoModuleWhiteBoard>(kBoard + 1, model);
  }

  WebRecorder recorder_;
  FakeWebHosts hosts_;
  FakeDocuments documents_;
  mw::HWND parent_ = nullptr;
  std::shared_ptr<MivoModuleWeb> board_;
  std::unique_ptr<MivoViewWindow> view_;
};

TEST_F(ViewWebTest, AnotherBoardHidesTheBrowserAndStopsThePlay) {
  ASSERT_TRUE(mw::IsWindowVisible(host().window));
  view_->SetModule(PlainBoard());
  EXPECT_EQ((Strings{"Hide", "stopPlay"}), TakeCalls());
  EXPECT_FALSE(mw::IsWindowVisible(host().window));

  // Shown again: the same page, not loaded again.
  view_->SetModule(board_);
  const Strings again = TakeCalls();
  EXPECT_NE(again.end(), std::find(again.begin(), again.end(), "Show"));
  for (const std::string& call : again) {
    EXPECT_NE(0u, call.rfind("Navigate", 0)) << call;
  }
  EXPECT_TRUE(mw::IsWindowVisible(host().window));
  EXPECT_EQ(1u, hosts_.hosts.size());
}

TEST_F(ViewWebTest, RemovalStopsThePlayWithoutDetaching) {
  recorder_.SignalModuleRemoved(kBoard + 1);  // another board's removal
  EXPECT_EQ(Strings{}, TakeCalls());
  recorder_.SignalModuleRemoved(kBoard);
  EXPECT_EQ(Strings{"stopPlay"}, TakeCalls());
  EXPECT_EQ(nullptr, view_->GetModule());
}

// Calls of every host so far that hide the presentation or stop its play.
bool HiddenOrStopped(const std::vector<std::shared_ptr<FakeHostState>>& hosts) {
  for (const auto& h : hosts) {
    for (const std::string& call : h->calls) {
      if (call == "Hide" || call == "stopPlay") return true;
    }
  }
  return false;
}

// A board in two views: the one letting go leaves the presentation playing
// under the other, over whichever window that one is; the last view to let
// go hides it and stops its play.
TEST_F(ViewWebTest, OneOfTwoViewsLettingGoLeavesThePresentationToTheOther) {
  mw::HWND elsewhere = mivowin_testing::CreateTestWindow(
      nullptr, nullptr, mw::WS_POPUP | mw::WS_VISIBLE);
  ASSERT_NE(nullptr, elsewhere);
  mw::MoveWindow(elsewhere, 100, 0, 800, 1000, mw::FALSE);
  const struct {
    const char* name;
    bool destroyed;  // else given another board
    mw::HWND over;
  } cases[] = {
      {"destroyed, same window", true, parent_},
      {"another board, same window", false, parent_},
      {"destroyed, another window", true, elsewhere},
      {"another board, another window", false, elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!view_) {
      view_ = std::make_unique<MivoViewWindow>();
      ASSERT_TRUE(view_->Create(parent_));
      view_->SetModule(board_);
    }
    auto second = std::make_shared<MivoViewWindow>();
    ASSERT_TRUE(second->Create(c.over));
    second->SetModule(board_);
    // The browser window follows the view laid out last.
    EXPECT_EQ(c.over, mw::GetParent(host().window));
    host().Load();
    for (const auto& h : hosts_.hosts) h->calls.clear();

    if (c.destroyed) {
      second.reset();
    } else {
      second->SetModule(PlainBoard());
    }
    EXPECT_FALSE(HiddenOrStopped(hosts_.hosts));
    EXPECT_EQ(parent_, mw::GetParent(host().window));
    EXPECT_TRUE(mw::IsWindowVisible(host().window));
    host().Load();
    host().calls.clear();

    second.reset();
    view_.reset();
    EXPECT_EQ((Strings{"Hide", "stopPlay"}), TakeCalls());
    EXPECT_FALSE(mw::IsWindowVisible(host().window));
  }
  mw::DestroyWindow(elsewhere);
}

TEST_F(ViewWebTest, DestroyingTheViewHidesAndStops) {
  view_.reset();
  EXPECT_EQ((Strings{"Hide", "stopPlay"}), TakeCalls());
  EXPECT_FALSE(host().destroyed) << "the board still holds its page";
  board_.reset();
  EXPECT_TRUE(host().destroyed);
}

// A hidden view takes the presentation off the application's window along
// with its drawing, unless another visible view shows the board; shown
// again, the same page comes back, neither loaded again nor stopped.
TEST_F(ViewWebTest, HidingTheViewHidesThePresentationUntilItShowsAgain) {
  auto second = std::make_unique<MivoViewWindow>();
  ASSERT_TRUE(second->Create(parent_));
  second->SetModule(board_);
  ASSERT_EQ(1u, hosts_.hosts.size());
  second->Show(false);
  const struct {
    const char* name;
    MivoViewWindow* view;
    bool show;
    bool presentation_visible;
  } steps[] = {
      {"the only visible view hidden", view_.get(), false, false},
      {"shown again", view_.get(), true, true},
      {"the other view shown", second.get(), true, true},
      {"one of two visible views hidden", view_.get(), false, true},
      {"the last visible view hidden", second.get(), false, false},
      {"the other view shown again", view_.get(), true, true},
  };
  TakeCalls();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.view->Show(step.show);
    EXPECT_EQ(step.show, mw::IsWindowVisible(step.view->GetHwnd()) != 0);
    EXPECT_EQ(step.presentation_visible,
              mw::IsWindowVisible(host().window) != 0);
    for (const std::string& call : TakeCalls()) {
      EXPECT_NE(0u, call.rfind("Navigate", 0)) << call;
      EXPECT_NE("stopPlay", call);
    }
  }
  EXPECT_EQ(1u, hosts_.hosts.size());
  second.reset();
}

}  // namespace
