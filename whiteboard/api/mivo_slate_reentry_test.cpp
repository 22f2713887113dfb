// Calls the application makes from inside the library's own callbacks,
// which run on the UI thread, so the library runs them at once, in the
// middle of its own work: what the library does after the callback returns
// must still fit the state the callback left.
#include <string>
#include <vector>

#include "whiteboard/api/mivo_slate_docsim_test_support.h"

namespace slate_testing {
namespace {

constexpr char kRoomInit[] = "mivo_whiteboard_init";

class SlateReentryTest : public SlateDocsimTest {
 protected:
  // The room calls logged after its latest uninit.
  std::vector<std::string> RoomCallsSinceUninit() {
    const std::vector<std::string> calls = Calls();
    const std::string uninit = "{\"fn\":\"mivo_whiteboard_uninit\"}";
    std::vector<std::string> after;
    for (const std::string& call : calls) {
      if (call == uninit) {
        after.clear();
      } else {
        after.push_back(call);
      }
    }
    return after;
  }
};

// What the initialize callback does, once, on its first call.
struct InsideInitialize {
  Slate* slate = nullptr;
  Recorder* recorder = nullptr;
  bool initialize_again = false;
  bool done = false;
};
InsideInitialize* g_inside = nullptr;

// Two initializes wait for one start; the first one's answer uninitializes
// (and, in the second row, initializes again). The other initialize was cut
// short with that session: it hears 3000001 before the uninitialize's
// answer, never the start's 0, and the library is left without a session
// (or with the one the callback started), not believing in a stopped one.
TEST_F(SlateReentryTest, UninitializeInsideAnInitializeAnswerEndsThatStart) {
  for (const bool initialize_again : {false, true}) {
    SCOPED_TRACE(initialize_again ? "uninitialize, initialize" : "uninitialize");
    ASSERT_TRUE(Uninitialize());
    recorder_.Clear();
    InsideInitialize inside;
    inside.slate = &slate_;
    inside.recorder = &recorder_;
    inside.initialize_again = initialize_again;
    g_inside = &inside;
    slate_.mivo_whiteboard_reg_initialize_callback(
        [](int error, void*) {
          g_inside->recorder->Add("init " + std::to_string(error));
          if (g_inside->done) return;
          g_inside->done = true;
          g_inside->slate->mivo_whiteboard_uninitialize();
          if (g_inside->initialize_again) {
            g_inside->slate->mivo_whiteboard_initialize(1, "sign", 4);
          }
        },
        nullptr);
    const size_t room_inits = CountCalls(kRoomInit);
    docsim_.docsim_set_hold(true);
    slate_.mivo_whiteboard_initialize(1, "sign", 4);
    slate_.mivo_whiteboard_initialize(1, "sign", 4);
    SettleAll();
    docsim_.docsim_set_hold(false);
    SettleAll();
    // The uninitialize answers once the document library is down (it is
    // stopped off the UI thread), and an initialize asked meanwhile starts
    // after that.
    ASSERT_TRUE(recorder_.WaitFor("uninit", 1));
    if (initialize_again) ASSERT_TRUE(recorder_.WaitFor("init", 3));
    std::vector<std::string> expected = {"init 0", "init 3000001", "uninit 0"};
    if (initialize_again) expected.push_back("init 0");
    EXPECT_EQ(expected, recorder_.Lines());

    const mivo_whiteboard_view_model model = PlainModel();
    const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
    const std::string create = "create " + std::to_string(seq) + " ";
    ASSERT_TRUE(recorder_.WaitFor(create, 1));
    EXPECT_EQ(create + (initialize_again ? "0 [" : "3000001 null 0"),
              recorder_.Starting(create)[0].substr(
                  0, create.size() + (initialize_again ? 3 : 14)));
    if (!initialize_again) {
      // The next initialize starts the room again and the session works.
      slate_.mivo_whiteboard_initialize(1, "sign", 4);
      ASSERT_TRUE(recorder_.WaitFor("init", 3));
      EXPECT_EQ("init 0", recorder_.Starting("init")[2]);
      EXPECT_EQ(room_inits + 2, CountCalls(kRoomInit));
      EXPECT_NE(0u, CreateBoard());
    }
    RegisterRecorder();
    g_inside = nullptr;
  }
}

// The scroll notify uninitializes: the room library, stopped by then, is
// asked for nothing more of that board (neither the scroll it would have
// been told nor the items around it).
TEST_F(SlateReentryTest, UninitializeInsideAScrollNotifyAsksTheRoomNothingMore) {
  ShowBoard(3);
  Slate* slate = &slate_;
  recorder_.on_scroll = [slate] { slate->mivo_whiteboard_uninitialize(); };
  slate_.mivo_whiteboard_scroll(board_, 0, 0.5f);
  ASSERT_TRUE(recorder_.WaitFor("uninit", 1));
  SettleAll();
  EXPECT_EQ(std::vector<std::string>{}, RoomCallsSinceUninit());
  EXPECT_EQ(1u, recorder_.Starting("scroll").size());
}

}  // namespace
}  // namespace slate_testing
