// Requests still waiting for the room or the document library when the
// session ends, by uninitialize or by the library's unload: each is
// answered 3000001 exactly once, on the UI thread, and its real answer,
// arriving afterwards, reaches nobody. roomsim and docsim hold their
// answers to keep the requests waiting.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "whiteboard/api/mivo_slate_docsim_test_support.h"

namespace slate_testing {
namespace {

constexpr int kSessionEnded = 3000001;
// A one-page deck and a spreadsheet of two sheets.
constexpr char kDeck[] =
    R"({"file_id":"deck","type":8,"name":"deck.pdf","records":[)"
    R"({"name":"S1","pages":[{"page":1,"width":600,"height":800}]}]})";
constexpr char kSheets[] =
    R"({"file_id":"sheets","type":4,"name":"sheets.xlsx","records":[)"
    R"({"name":"S1","pages":[{"page":1,"width":1000,"height":500}]},)"
    R"({"name":"S2","pages":[{"page":2,"width":800,"height":300}]}]})";

class SlateSessionEndTest : public SlateDocsimTest {
 protected:
  SlateSessionEndTest() { documents_ = {kDeck, kSheets}; }

  // Makes one request of every kind that waits for a library, with roomsim
  // holding every answer and docsim holding its answers where the kind says
  // so; the answer line each must get when its session ends.
  std::vector<std::string> MakeWaitingRequests() {
    const uint64_t board = CreateBoard();
    EXPECT_NE(0u, board);
    const mivo_whiteboard_view_model plain = PlainModel();
    const mivo_whiteboard_view_model deck = DocumentModel("deck");
    const mivo_whiteboard_view_model sheets = DocumentModel("sheets");
    Slate& s = slate_;
    struct Kind {
      const char* name;
      // The document library keeps its answers; the kinds that need its
      // answers to reach the room come first.
      bool documents_held;
      std::function<uint32_t()> request;
      std::string callback;
      std::string rest;  // after "<callback> <seq> 3000001 "
    } const kinds[] = {
        {"list", false, [&] { return s.mivo_whiteboard_get_whiteboard_list(); },
         "list", "null 0"},
        {"plain board at the room", false,
         [&] { return s.mivo_whiteboard_create_whiteboard(&plain); }, "create",
         "null 0"},
        {"destroy at the room", false,
         [&] { return s.mivo_whiteboard_destroy_whiteboard(board); },
         "destroy", std::to_string(board)},
        {"document board at the room", false,
         [&] { return s.mivo_whiteboard_create_whiteboard(&deck); }, "create",
         "null 0"},
        {"two sheets at the room, one answer", false,
         [&] { return s.mivo_whiteboard_create_whiteboard(&sheets); },
         "create", "null 0"},
        {"document board loading its document", true,
         [&] { return s.mivo_whiteboard_create_whiteboard(&deck); }, "create",
         "null 0"},
        {"upload", true,
         [&] { return s.mivo_whiteboard_docs_upload("/tmp/deck.pdf", 1, ""); },
         "upload", "null"},
    };
    slate_.roomsim_set_hold(true);
    std::vector<std::string> expected;
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(kind.name);
      docsim_.docsim_set_hold(kind.documents_held);
      const std::string head = kind.callback + " " +
                               std::to_string(kind.request()) + " ";
      SettleAll();
      EXPECT_TRUE(recorder_.Starting(head).empty());
      expected.push_back(head + std::to_string(kSessionEnded) + " " +
                         kind.rest);
    }
    // The board above, the plain one, the deck and both sheets reached the
    // room; the second deck waits for its document.
    EXPECT_EQ(5u, Calls("mivo_whiteboard_create").size());
    return expected;
  }

  // Each of `expected` was recorded exactly once, on `ui`, and before the
  // last `last` when given.
  void ExpectAnsweredOnce(const std::vector<std::string>& expected,
                          mw::DWORD ui, const std::string& last) {
    const std::vector<std::string> lines = recorder_.Lines();
    const std::vector<mw::DWORD> threads = recorder_.Threads();
    auto end = lines.end();
    if (!last.empty()) {
      const auto found = std::find(lines.rbegin(), lines.rend(), last);
      ASSERT_NE(lines.rend(), found) << last;
      end = std::prev(found.base());
    }
    for (const std::string& answer : expected) {
      EXPECT_EQ(1, std::count(lines.begin(), lines.end(), answer)) << answer;
      const auto at = std::find(lines.begin(), end, answer);
      if (at == end) {
        ADD_FAILURE() << answer << " not before " << last;
        continue;
      }
      EXPECT_EQ(ui, threads[at - lines.begin()]) << answer;
    }
  }

  // Ends the session by unloading the library, or by uninitialize and its
  // answer.
  void EndSession(bool unload) {
    if (unload) {
      ASSERT_EQ(0, dlclose(slate_.handle));
      slate_.handle = nullptr;
    } else {
      slate_.mivo_whiteboard_uninitialize();
      ASSERT_TRUE(recorder_.WaitFor("uninit", 1));
    }
  }

  // With a new session running, roomsim releases what it held: the late
  // answers must reach nobody. (docsim drops what it holds when its session
  // ends, and the new session's start needs its answer.)
  void ExpectLateAnswersIgnored() {
    docsim_.docsim_set_hold(false);
    const size_t inits = recorder_.Starting("init").size();
    slate_.mivo_whiteboard_initialize(1, "sign", 4);
    ASSERT_TRUE(recorder_.WaitFor("init", inits + 1));
    SettleAll();
    const size_t before = recorder_.Lines().size();
    slate_.roomsim_set_hold(false);
    SettleAll();
    const std::vector<std::string> lines = recorder_.Lines();
    EXPECT_EQ(std::vector<std::string>{},
              std::vector<std::string>(lines.begin() + before, lines.end()));
    EXPECT_EQ(0u, Pending());
  }
};

TEST_F(SlateSessionEndTest, UninitializeAnswersEachWaitingRequestOnce) {
  const std::vector<std::string> expected = MakeWaitingRequests();
  const mw::DWORD ui = recorder_.ui_thread;
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(recorder_.WaitFor("uninit", 1));
  ExpectAnsweredOnce(expected, ui, "uninit 0");
  EXPECT_EQ(0u, Pending());
  ExpectLateAnswersIgnored();
}

TEST_F(SlateSessionEndTest, UnloadAnswersEachWaitingRequestOnce) {
  const std::vector<std::string> expected = MakeWaitingRequests();
  const mw::DWORD ui = recorder_.ui_thread;
  // roomsim outlives the library, keeping the answers it holds.
  void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, room);
  ASSERT_EQ(0, dlclose(slate_.handle));
  slate_.handle = nullptr;
  ExpectAnsweredOnce(expected, ui, "");
  // Loaded again, its first session gets what roomsim held.
  ASSERT_TRUE(slate_.Open(library_)) << dlerror();
  RegisterRecorder();
  ExpectLateAnswersIgnored();
  dlclose(room);
}

// An initialize still waiting for the document library's start is
// answered too, when uninitialize or the unload cuts the start short.
TEST_F(SlateSessionEndTest, AStartCutShortIsAnsweredOnce) {
  for (const bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "unload" : "uninitialize");
    const size_t uninits = recorder_.Starting("uninit").size();
    slate_.mivo_whiteboard_uninitialize();
    ASSERT_TRUE(recorder_.WaitFor("uninit", uninits + 1));
    recorder_.Clear();
    docsim_.docsim_set_hold(true);
    slate_.mivo_whiteboard_initialize(1, "sign", 4);
    SettleAll();
    ASSERT_TRUE(recorder_.Starting("init").empty());
    const mw::DWORD ui = recorder_.ui_thread;
    ASSERT_NO_FATAL_FAILURE(EndSession(unload));
    ExpectAnsweredOnce({"init " + std::to_string(kSessionEnded)}, ui,
                       unload ? "" : "uninit 0");
    docsim_.docsim_set_hold(false);
  }
  // The library loaded again starts as usual.
  ASSERT_TRUE(slate_.Open(library_)) << dlerror();
  RegisterRecorder();
  slate_.mivo_whiteboard_initialize(1, "sign", 4);
  ASSERT_TRUE(recorder_.WaitFor("init 0", 1));
}

// What a create callback asks again, from inside its answer.
struct AskAgain {
  Slate* slate = nullptr;
  Recorder* recorder = nullptr;
  mivo_whiteboard_view_model plain{};
  std::atomic<bool> asked{false};
};
AskAgain* g_again = nullptr;

// A request the application makes from inside the answer that ends a
// waiting request (the session ending) gets exactly one answer too, and
// the room's late answers reach nobody.
TEST_F(SlateSessionEndTest, ARequestMadeInsideAnEndingAnswerIsAnsweredOnce) {
  for (const bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "unload" : "uninitialize");
    if (slate_.handle == nullptr) {
      ASSERT_TRUE(slate_.Open(library_)) << dlerror();
      RegisterRecorder();
      slate_.mivo_whiteboard_initialize(1, "sign", 4);
      ASSERT_TRUE(recorder_.WaitFor("init 0", 1));
    }
    recorder_.Clear();
    AskAgain again;
    again.slate = &slate_;
    again.recorder = &recorder_;
    again.plain = PlainModel();
    g_again = &again;
    slate_.mivo_whiteboard_reg_create_whiteboard_callback(
        [](uint32_t seq, int error, const uint64_t* ids, uint32_t count,
           void*) {
          g_again->recorder->Add("create " + std::to_string(seq) + " " +
                                 std::to_string(error) + " " +
                                 Ids(ids, count));
          if (g_again->asked.exchange(true)) return;
          const uint32_t seq_again =
              g_again->slate->mivo_whiteboard_create_whiteboard(
                  &g_again->plain);
          g_again->recorder->Add("asked " + std::to_string(seq_again));
        },
        nullptr);
    slate_.roomsim_set_hold(true);
    const mivo_whiteboard_view_model plain = PlainModel();
    const uint32_t first = slate_.mivo_whiteboard_create_whiteboard(&plain);
    SettleAll();
    // roomsim outlives the library, keeping the answers it holds.
    void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, room);
    ASSERT_NO_FATAL_FAILURE(EndSession(unload));
    ASSERT_TRUE(recorder_.WaitFor("create ", 2));
    slate_.roomsim_set_hold(false);
    slate_.roomsim_wait_idle();
    if (!unload) SettleAll();
    dlclose(room);
    const std::vector<std::string> asked = recorder_.Starting("asked ");
    ASSERT_EQ(1u, asked.size());
    const std::string seq_again = asked[0].substr(6);
    EXPECT_EQ(std::vector<std::string>{"create " + std::to_string(first) +
                                       " 3000001 null 0"},
              recorder_.Starting("create " + std::to_string(first) + " "));
    EXPECT_EQ(std::vector<std::string>{"create " + seq_again +
                                       " 3000001 null 0"},
              recorder_.Starting("create " + seq_again + " "));
    if (!unload) EXPECT_EQ(0u, Pending());
    g_again = nullptr;
  }
}

}  // namespace
}  // namespace slate_testing
