// An application that ends its process while whiteboard views exist: each
// case runs in a child process of its own (this binary again), sets up its
// views and boards through the exports, and calls exit(0) without
// mivo_whiteboard_uninitialize, or after an uninitialize made from inside a
// callback. The process must end with the status the application set and
// without a sanitizer report.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/docsim/docsim_client.h"
#include "testing/mivo_rerun_testing.h"
#include "testing/mivo_temp_folder_testing.h"
#include "testing/netns/mivo_netns.h"
#include "testing/presentation/mivo_test_presentation.h"
#include "whiteboard/api/mivo_slate_views_test_support.h"
#include "xplatform/browser/mivo_browser_testing.h"

namespace slate_testing {
namespace {

constexpr char kCaseVariable[] = "MIVO_SLATE_EXIT_CASE";
// The presentation's address, served by the parent: a server in the child
// would go on answering the browser on its own threads while the child's
// exit destroys what they read.
constexpr char kPresentationVariable[] = "MIVO_SLATE_EXIT_PRESENTATION";
constexpr char kDocsim[] = DOCSIM_FOLIO_DIR "/libMivoFolio.so";
// A browser that starts on a loaded machine.
constexpr auto kPlayBound = std::chrono::seconds(60);

// Two portrait pages drawn from memory, each its own virtual page.
constexpr char kPortraitDocument[] =
    R"({"file_id":"doc-1","type":8,"name":"deck.pdf","image":"memory",)"
    R"("records":[{"name":"S1","pages":[)"
    R"({"page":1,"width":600,"height":800,)"
    R"("virtual":[{"page":1,"width":600,"height":800}]},)"
    R"({"page":2,"width":600,"height":800,)"
    R"("virtual":[{"page":2,"width":600,"height":800}]}]}]})";

// One case's session in the child: the library over roomsim and docsim,
// an application window, every callback recorded. Nothing of it is ever
// torn down: the process ends around it.
class ExitSession : public SlateViewsTest {
 public:
  // Starts the session with docsim's documents in place; false on failure.
  bool Start(bool presentation) {
    if (!docsim_.Open(kDocsim)) return false;
    docsim_.docsim_reset();
    docsim_.docsim_add_document(kPortraitDocument);
    if (presentation) {
      const char* url = std::getenv(kPresentationVariable);
      if (url == nullptr) return false;
      url_ = url;
      docsim_.docsim_add_document(PresentationDocument().c_str());
    }
    SetUp();
    return !HasFailure();
  }

  // A view showing a new plain board of two pages.
  void PlainView() { ShowBoard(2); }

  // Two views showing one plain board.
  void TwoViewsOfOneBoard() {
    ShowBoard(2);
    const uint64_t second = CreateView();
    ASSERT_NE(0u, second);
    slate_.mivo_whiteboard_set_current_whiteboard(second, board_);
    Settle();
  }

  // A view showing a document board whose first page has been drawn.
  void DocumentBoard() {
    ShowDocument("doc-1");
    for (int round = 0; round < 4; ++round) {
      docsim_.docsim_wait_idle();
      Settle();
    }
  }

  // A view showing a presentation board that plays (its page reported
  // where it starts).
  void PresentationShown() {
    ShowDocument("web-1");
    char started[64];
    std::snprintf(started, sizeof started, "step %llu 0.000 0.000 1 1",
                  static_cast<unsigned long long>(board_));
    const auto deadline = std::chrono::steady_clock::now() + kPlayBound;
    while (recorder_.Starting(started).empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the presentation never reported its start";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // A plain view whose next scroll report uninitialises from inside the
  // callback and, with `exit_there`, ends the process right after, still
  // inside it (this thread then waits for that end: two threads may not
  // run exit); otherwise this thread waits for the uninitialise report.
  void UninitializeInCallback(bool exit_there) {
    ShowBoard(2);
    Slate* slate = &slate_;
    recorder_.on_scroll = [slate, exit_there] {
      slate->mivo_whiteboard_uninitialize();
      if (exit_there) std::exit(0);
    };
    slate_.mivo_whiteboard_flip_page(board_, 2);
    ASSERT_TRUE(recorder_.WaitFor("uninit", 1));
    if (exit_there) {
      std::this_thread::sleep_for(kPlayBound);
      FAIL() << "the callback did not end the process";
    }
  }

  void TestBody() override {}

 private:
  // A view showing a new board of docsim's document `file_id`.
  void ShowDocument(const char* file_id) {
    view_ = CreateView();
    mivo_whiteboard_view_model model = PlainModel();
    model.mode = 1;
    model.name[0] = '\0';
    std::strcpy(model.file_id, file_id);
    board_ = CreateBoard(model);
    ASSERT_NE(0u, board_);
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  }

  // One 1600 x 900 page whose presentation is the test page.
  std::string PresentationDocument() const {
    return R"({"file_id":"web-1","type":512,"name":"deck","records":[)"
           R"({"name":"S1","urls":")" + url_ +
           R"(","pages":[{"page":1,"width":1600,"height":900}]}]})";
  }

  std::string url_;
  DocsimClient docsim_;
};

void UninitializeThenExitThere(ExitSession* session) {
  session->UninitializeInCallback(true);
}
void UninitializeThenExitFromMain(ExitSession* session) {
  session->UninitializeInCallback(false);
}

const struct {
  const char* name;
  void (*run)(ExitSession*);
  bool presentation;  // needs the browser and the private network
} kCases[] = {
    {"plain_view", [](ExitSession* s) { s->PlainView(); }, false},
    {"two_views_of_one_board",
     [](ExitSession* s) { s->TwoViewsOfOneBoard(); }, false},
    {"document_board", [](ExitSession* s) { s->DocumentBoard(); }, false},
    {"uninitialize_in_callback_exit_there", UninitializeThenExitThere, false},
    {"uninitialize_in_callback_exit_from_main", UninitializeThenExitFromMain,
     false},
    {"presentation_shown", [](ExitSession* s) { s->PresentationShown(); },
     true},
};

// The child's side: sets the case up and ends the process; 3 when the
// set-up failed.
[[noreturn]] void RunCase(const std::string& name) {
  for (const auto& c : kCases) {
    if (name != c.name) continue;
    // Made on the heap and never destroyed: its callbacks stay registered
    // until the process ends.
    auto* session = new ExitSession();
    if (session->Start(c.presentation)) c.run(session);
    std::exit(::testing::Test::HasFailure() ? 3 : 0);
  }
  std::exit(2);
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A report of any of the sanitizers the tree may be built with.
bool HasSanitizerReport(const std::string& text) {
  for (const char* mark : {"Sanitizer", "runtime error:"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

TEST(SlateExitWithViews, ProcessEndsCleanlyWithViewsLeft) {
  const char* selected = std::getenv(kCaseVariable);
  if (selected != nullptr) RunCase(selected);
  const std::string folder =
      mivo_testing::MakeProcessTempFolder("mivo_slate_exit_");
  // Outlives every child, so the browser of one that is ending never meets
  // a server gone first.
  std::unique_ptr<mivo_testing::TestHttpServer> server;
  for (const auto& c : kCases) {
    std::vector<std::string> environment = EnvironmentForEndingChild();
    environment.push_back(std::string(kCaseVariable) + "=" + c.name);
    if (c.presentation) {
      // The last case: the others have run whatever this one needs.
      MIVO_REQUIRE_PRIVATE_NETWORK();
      MIVO_REQUIRE_BROWSER();
      server.reset(new mivo_testing::TestHttpServer());
      environment.push_back(std::string(kPresentationVariable) + "=" +
                            mivo_testing::ServeTestPresentation(*server));
    }
    const std::string errors = folder + "/" + c.name + ".stderr";
    const int status = RerunSelfInChild(
        "SlateExitWithViews.ProcessEndsCleanlyWithViewsLeft", environment,
        errors);
    const std::string text = ReadText(errors);
    EXPECT_EQ(0, status) << c.name << " (-1: not exited normally)\n" << text;
    EXPECT_FALSE(HasSanitizerReport(text)) << c.name << "\n" << text;
  }
}

}  // namespace
}  // namespace slate_testing
