// The stand-in room library, driven directly through its C interface.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/roomsim/roomsim_control.h"
#include "whiteboard/api/mivo_room_library.h"

namespace {

// What the callbacks saw; tests wait on its predicates.
struct Seen {
  // Held whenever the vectors below are written, since callbacks run on delivery threads while the
  // test reads. Tests read without it only after a wait has shown that nothing more is due.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  // Add pushes here and to events under one lock, so threads[i] is the thread that delivered
  // events[i]. Clearing events alone ends that pairing.
  std::vector<std::thread::id> threads;
  std::vector<uint32_t> path_counts;
  std::vector<float> last_path;  // points then position of the last path
  // Written outside the mutex but before Add takes it, so a test that has waited for the matching
  // event reads the finished value.
  uint64_t created_id = 0;
  int list_count = -1;

  // Callbacks call this last: it wakes the waiting test, which may at once read whatever else the
  // callback stored.
  void Add(std::string event) {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(std::move(event));
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  // Count is the total since events was last empty, not the number still to come. More may already
  // have arrived, hence >=. It has no time limit, and it cannot show that an extra event is
  // absent; tests use roomsim_wait_idle for that.
  void WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return events.size() >= count; });
  }
};

// The callbacks reach the running test through this pointer and ignore their ctx. It must be set
// before the first event can arrive and stay set until delivery has ended.
Seen* g_seen = nullptr;

void OnCreate(uint32_t seq, int error, mivo_whiteboard_model m, void* ctx) {
  // The model is read only on success; a failed creation records id 0.
  g_seen->created_id = error == 0 ? mivo_whiteboard_model_get_id(m) : 0;
  g_seen->Add("create " + std::to_string(seq) + " " + std::to_string(error));
}
void OnList(uint32_t seq, int error, const mivo_whiteboard_model* models,
            uint32_t count, void* ctx) {
  std::string names;
  // Each name is preceded by a space, so boards a and b give "list 0 a b" and an empty list gives
  // "list 0".
  for (uint32_t i = 0; i < count; ++i) {
    names += std::string(" ") + mivo_whiteboard_model_get_name(models[i]);
  }
  g_seen->Add("list " + std::to_string(error) + names);
}
void OnPath(uint64_t wb, uint64_t gid, mivo_whiteboard_graphic_item item,
            const float* points, uint32_t count, void* ctx) {
  {
    // The inner block ends before Add is called, because Add locks the same mutex and std::mutex
    // must not be locked twice by one thread.
    std::lock_guard<std::mutex> hold(g_seen->mutex);
    g_seen->path_counts.push_back(count);
    // With null arrays switched on, the count is still recorded but last_path keeps what an
    // earlier report left there.
    if (points != nullptr) {
      // Points are x, y pairs, so count points take 2 * count floats. Two points and the position
      // appended below make six values.
      g_seen->last_path.assign(points, points + 2 * count);
      float pos[2] = {0, 0};
      mivo_whiteboard_graphic_item_get_pos(item, pos);
      g_seen->last_path.insert(g_seen->last_path.end(), pos, pos + 2);
    }
  }
  // A finished item adds a suffix: item 7 with two points logs "path 7 2" while being drawn and
  // "path 7 2 done" afterwards.
  g_seen->Add("path " + std::to_string(gid) + " " + std::to_string(count) +
              (mivo_whiteboard_graphic_item_get_operate_finished(item)
                   ? " done"
                   : ""));
}
void OnDeleted(uint64_t wb, uint64_t gid, const char* op, bool local,
               void* ctx) {
  g_seen->Add("deleted " + std::to_string(gid));
}
void OnScroll(uint32_t seq, int error, uint64_t wb, float h, float v, int step,
              void* ctx) {
  g_seen->Add("scroll " + std::to_string(error));
}

class RoomsimTest : public ::testing::Test {
 protected:
  // Registers after the reset, as a test that resets again must also do. The library is not
  // started here, because some tests choose the delivery mode or delay before calling init.
  void SetUp() override {
    roomsim_reset();
    g_seen = &seen_;
    mivo_whiteboard_reg_create_callback(OnCreate, this);
    mivo_whiteboard_reg_get_list_callback(OnList, this);
    mivo_whiteboard_canvas_reg_draw_notify(OnPath, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, this);
    mivo_whiteboard_canvas_reg_item_deleted_notify(OnDeleted, this);
    mivo_whiteboard_reg_scroll_canvas_callback(OnScroll, this);
  }
  void TearDown() override {
    // The reset comes before the pointer is cleared: a callback still running after that would
    // dereference null.
    roomsim_reset();
    g_seen = nullptr;
  }
  // Returns the request's sequence, or 0 when the request is refused. The result itself comes
  // later through OnCreate. The first board made after a reset has id 1001, which the tests use as
  // a literal.
  uint32_t Create(const char* name) {
    mivo_whiteboard_model m = mivo_whiteboard_model_make(1);
    mivo_whiteboard_model_set_name(m, name);
    return mivo_whiteboard_create(m);
  }
  // Another participant's path of two points on the first board.
  static roomsim_item TwoPointPath() {
    // Static because the returned item holds only a pointer to the points, which must outlive this
    // call.
    static const float kPoints[] = {1, 1, 2, 2};
    roomsim_item item{};
    item.whiteboard_id = 1001;
    item.type = 1;
    item.points = kPoints;
    item.point_count = 2;
    return item;
  }
  std::string Log() {
    // The first call, with no buffer, returns the length without the terminator. A log of 5
    // characters thus gets a buffer of 6, and pop_back removes the terminator again.
    std::string text(roomsim_call_log(nullptr, 0) + 1, '\0');
    roomsim_call_log(&text[0], text.size());
    text.pop_back();
    return text;
  }
  Seen seen_;
};

TEST_F(RoomsimTest, ResultsArriveOnADeliveryThreadWithTheirSequence) {
  mivo_whiteboard_init();
  uint32_t seq = Create("a");
  ASSERT_NE(seq, 0u);
  seen_.WaitFor(1);
  EXPECT_EQ(seen_.events[0], "create " + std::to_string(seq) + " 0");
  EXPECT_EQ(seen_.created_id, 1001u);
  EXPECT_NE(seen_.threads[0], std::this_thread::get_id());
  Create("b");
  mivo_whiteboard_get_list();
  // Counts the first creation too: two creations and one list.
  seen_.WaitFor(3);
  EXPECT_EQ(seen_.events[2], "list 0 a b");
}

TEST_F(RoomsimTest, RefusedAndFailedRequests) {
  mivo_whiteboard_init();
  roomsim_refuse_next("mivo_whiteboard_create");
  EXPECT_EQ(Create("x"), 0u);
  // Unlike a refusal, a forced failure still hands out a sequence and delivers a result, here with
  // error 7.
  roomsim_fail_next("mivo_whiteboard_create", 7);
  uint32_t seq = Create("y");
  // Waiting for idle rather than for one event also catches a wrongly delivered result of the
  // refused request.
  roomsim_wait_idle();
  ASSERT_EQ(seen_.events.size(), 1u);  // nothing for the refused request
  EXPECT_EQ(seen_.events[0], "create " + std::to_string(seq) + " 7");
  EXPECT_EQ(roomsim_whiteboard_count(), 0u);
}

TEST_F(RoomsimTest, RefusesTheNthCallAndAnswersUnderAnotherSequence) {
  mivo_whiteboard_init();
  // Counted from here: the first creation passes and the second returns 0.
  roomsim_refuse_nth("mivo_whiteboard_create", 2);
  const uint32_t first = Create("a");
  EXPECT_NE(0u, first);
  EXPECT_EQ(0u, Create("b"));
  // Only the callback's sequence is replaced. The caller still gets the real one, which
  // roomsim_last_sequence confirms.
  roomsim_answer_seq_next("mivo_whiteboard_create", 0);
  const uint32_t third = Create("c");
  EXPECT_NE(0u, third);
  EXPECT_EQ(third, roomsim_last_sequence());
  const uint32_t fourth = Create("d");
  seen_.WaitFor(3);
  // WaitFor returns at the third event; going idle would reveal a fourth.
  roomsim_wait_idle();
  EXPECT_EQ((std::vector<std::string>{"create " + std::to_string(first) + " 0",
                                      "create 0 0",
                                      "create " + std::to_string(fourth) +
                                          " 0"}),
            seen_.events);
}

TEST_F(RoomsimTest, NumbersEachFunctionOnItsOwnWhenAsked) {
  mivo_whiteboard_init();
  roomsim_number_per_function(true);
  EXPECT_EQ(1u, Create("a"));
  EXPECT_EQ(1u, mivo_whiteboard_get_list());
  EXPECT_EQ(2u, Create("b"));
  EXPECT_EQ(2u, mivo_whiteboard_get_list());
  roomsim_number_per_function(false);
  EXPECT_EQ(1u, Create("c"));  // the shared count had not moved
  // Three creations and two lists were accepted, so five results are due.
  seen_.WaitFor(5);
}

TEST_F(RoomsimTest, EnvironmentRefusesEveryCreation) {
  mivo_whiteboard_init();
  ASSERT_EQ(0, setenv("ROOMSIM_REFUSE_CREATE", "1", 1));
  // Both calls run while the variable is set. Their results are checked after it is cleared, since
  // the environment is shared by the whole process and would affect later tests.
  const uint32_t refused[] = {Create("x"), Create("y")};
  ASSERT_EQ(0, unsetenv("ROOMSIM_REFUSE_CREATE"));
  EXPECT_EQ(0u, refused[0]);
  EXPECT_EQ(0u, refused[1]);
  const uint32_t seq = Create("z");
  EXPECT_NE(0u, seq);
  seen_.WaitFor(1);
  roomsim_wait_idle();
  EXPECT_EQ(std::vector<std::string>{"create " + std::to_string(seq) + " 0"},
            seen_.events);
}

TEST_F(RoomsimTest, RemoteUpdateRedrawsTheSameItem) {
  mivo_whiteboard_init();
  Create("a");
  seen_.WaitFor(1);
  const float first[] = {1, 1, 2, 2};
  const float later[] = {1, 1, 2, 2, 3, 3};
  roomsim_item item{};
  item.whiteboard_id = 1001;
  item.type = 1;
  item.points = first;
  item.point_count = 2;
  const uint64_t gid = roomsim_remote_draw(&item);
  ASSERT_NE(0u, gid);
  item.points = later;
  item.point_count = 3;
  item.operate_finished = true;
  EXPECT_TRUE(roomsim_remote_update(gid, &item));
  // Three updates that must be turned down: an unknown id, id 0, and the right id on another
  // board. None may add an event, which the full comparison below checks.
  EXPECT_FALSE(roomsim_remote_update(gid + 100, &item));
  EXPECT_FALSE(roomsim_remote_update(0, &item));
  item.whiteboard_id = 5;
  EXPECT_FALSE(roomsim_remote_update(gid, &item));
  seen_.WaitFor(3);
  roomsim_wait_idle();
  const std::string id = std::to_string(gid);
  EXPECT_EQ((std::vector<std::string>{"create 1 0", "path " + id + " 2",
                                      "path " + id + " 3 done"}),
            seen_.events);
  // The update replaced the item's points instead of adding a second item.
  EXPECT_EQ(1u, roomsim_item_count(1001));
}

TEST_F(RoomsimTest, LocalDrawingIsEchoedAndLogged) {
  mivo_whiteboard_init();
  Create("a");
  roomsim_wait_idle();
  uint64_t gid = mivo_whiteboard_canvas_begin_draw(1001, 1, 10, 10);
  ASSERT_NE(gid, 0u);
  mivo_whiteboard_canvas_draw_path(1001, 10, 20);
  mivo_whiteboard_canvas_end_draw(1001);
  roomsim_wait_idle();
  std::string g = std::to_string(gid);
  // The creation, then one report each for begin (one point), draw_path (two points) and end (the
  // same two, finished).
  ASSERT_EQ(seen_.events.size(), 4u);
  EXPECT_EQ(seen_.events[1], "path " + g + " 1");
  EXPECT_EQ(seen_.events[2], "path " + g + " 2");
  EXPECT_EQ(seen_.events[3], "path " + g + " 2 done");
  EXPECT_NE(Log().find("{\"fn\":\"mivo_whiteboard_canvas_begin_draw\","
                       "\"wb\":1001,\"type\":1,\"x\":10,\"y\":10}\n"),
            std::string::npos);
  EXPECT_EQ(roomsim_item_count(1001), 1u);

  mivo_whiteboard_canvas_undo(1001);
  roomsim_wait_idle();
  EXPECT_EQ(seen_.events.back(), "deleted " + g);
  EXPECT_EQ(roomsim_item_count(1001), 0u);
  mivo_whiteboard_canvas_redo(1001);
  roomsim_wait_idle();
  // Redo restores the item under its old id with its finished state.
  EXPECT_EQ(seen_.events.back(), "path " + g + " 2 done");
  EXPECT_EQ(roomsim_item_count(1001), 1u);
}

// The room keeps a board in the units of the first width the client told
// and reports it in the units of the width told last: a client zoomed to 2
// gets every point and position doubled, and what it draws or moves there
// is halved into the room, as a real room keeps one board for clients of
// every zoom.
TEST_F(RoomsimTest, ReportsFollowTheSizeTheClientToldLast) {
  mivo_whiteboard_init();
  Create("a");
  roomsim_wait_idle();
  // The first width told, 800, fixes the room's units, so the scale is 1 here and 1600 / 800 = 2
  // later.
  mivo_whiteboard_set_size(1001, 800, 450);
  const float points[] = {10, 20, 30, 40};
  roomsim_item item{};
  item.whiteboard_id = 1001;
  item.type = 1;
  item.points = points;
  item.point_count = 2;
  item.pos[0] = 5;
  item.pos[1] = 6;
  const uint64_t remote = roomsim_remote_draw(&item);
  roomsim_wait_idle();
  EXPECT_EQ((std::vector<float>{10, 20, 30, 40, 5, 6}), seen_.last_path);

  mivo_whiteboard_set_size(1001, 1600, 900);  // zoomed to 2
  // Has the stored items reported again, now at scale 2: point 10, 20 becomes 20, 40 and position
  // 5, 6 becomes 10, 12.
  mivo_whiteboard_load_current_graphics(1001, 0, 0);
  roomsim_wait_idle();
  EXPECT_EQ((std::vector<float>{20, 40, 60, 80, 10, 12}), seen_.last_path);
  const uint64_t local = mivo_whiteboard_canvas_begin_draw(1001, 1, 200, 100);
  mivo_whiteboard_canvas_draw_path(1001, 300, 150);
  mivo_whiteboard_canvas_end_draw(1001);
  // The path's first point, 200, 100, is held as 100, 50 and this move as 20, 30; the report
  // doubles both back.
  mivo_whiteboard_canvas_move_item(1001, local, 40, 60);
  roomsim_wait_idle();
  EXPECT_EQ((std::vector<float>{200, 100, 300, 150, 40, 60}), seen_.last_path);
  float xy[2] = {0, 0};
  ASSERT_TRUE(roomsim_item_state(1001, local, xy, nullptr, 0));
  EXPECT_EQ(120, xy[0]);  // 100 + 20: room units
  // 50 + 30, the first point plus the position, as for x above.
  EXPECT_EQ(80, xy[1]);

  mivo_whiteboard_set_size(1001, 800, 450);  // back to 1
  // The item still holds its original points, which at scale 1 are reported as they are.
  roomsim_remote_update(remote, &item);
  roomsim_wait_idle();
  EXPECT_EQ((std::vector<float>{10, 20, 30, 40, 5, 6}), seen_.last_path);
}

// Another participant's undo deletes its newest item still held; its redo
// brings the item back under its old id.
TEST_F(RoomsimTest, RemoteUndoAndRedoKeepTheItemsId) {
  mivo_whiteboard_init();
  Create("a");
  roomsim_wait_idle();
  roomsim_item item = TwoPointPath();
  const uint64_t first = roomsim_remote_draw(&item);
  const uint64_t second = roomsim_remote_draw(&item);
  roomsim_remote_delete(1001, second);
  // The second item is already deleted, so undo passes over it to the first. The next undo finds
  // nothing and returns 0.
  EXPECT_EQ(first, roomsim_remote_undo(1001));
  EXPECT_EQ(0u, roomsim_remote_undo(1001));
  EXPECT_EQ(0u, roomsim_item_count(1001));
  EXPECT_EQ(first, roomsim_remote_redo(1001));
  // Only the undone item could be redone; the one deleted outright stays gone.
  EXPECT_EQ(0u, roomsim_remote_redo(1001));
  roomsim_wait_idle();
  EXPECT_EQ(1u, roomsim_item_count(1001));
  const std::string f = std::to_string(first);
  ASSERT_LE(2u, seen_.events.size());
  EXPECT_EQ("deleted " + f, seen_.events[seen_.events.size() - 2]);
  EXPECT_EQ("path " + f + " 2", seen_.events.back());
}

TEST_F(RoomsimTest, ScrollToTheCurrentPositionIsReportedUnchanged) {
  mivo_whiteboard_init();
  Create("a");
  mivo_whiteboard_scroll_canvas(1001, 0.5f, 0.25f, 1);
  // Repeating the position still yields an event, with its own error code. So does the next call,
  // for a board that was not created.
  mivo_whiteboard_scroll_canvas(1001, 0.5f, 0.25f, 1);
  mivo_whiteboard_scroll_canvas(77, 0, 0, 0);
  roomsim_wait_idle();
  ASSERT_EQ(seen_.events.size(), 4u);
  EXPECT_EQ(seen_.events[1], "scroll 0");
  EXPECT_EQ(seen_.events[2], "scroll 10001001");
  EXPECT_EQ(seen_.events[3], "scroll 10001002");
}

// Runs without init: the settings are plain stored values. Setting type 8's colour leaves type 16
// at opaque black, and setting bold on type 2 leaves its italic off.
TEST_F(RoomsimTest, TextAndShapeSettingsArePerGraphicType) {
  mivo_whiteboard_settings_set_graphic_color(8, 0xff112233);
  mivo_whiteboard_settings_set_graphic_size(16, 9);
  mivo_whiteboard_settings_set_graphic_bold(2, true);
  EXPECT_EQ(mivo_whiteboard_settings_get_graphic_color(8), 0xff112233u);
  EXPECT_EQ(mivo_whiteboard_settings_get_graphic_color(16), 0xff000000u);
  EXPECT_EQ(mivo_whiteboard_settings_get_graphic_size(16), 9u);
  EXPECT_TRUE(mivo_whiteboard_settings_get_graphic_bold(2));
  EXPECT_FALSE(mivo_whiteboard_settings_get_graphic_italic(2));
  EXPECT_STREQ(mivo_whiteboard_settings_get_graphic_color_string(8),
               "#FF112233");
}

TEST_F(RoomsimTest, UninitDropsQueuedEventsAndStopsDelivery) {
  mivo_whiteboard_init();
  mivo_whiteboard_uninit();
  EXPECT_FALSE(roomsim_is_running());
  EXPECT_EQ(Create("late"), 1u);  // accepted; nobody delivers its result
  roomsim_wait_idle();
  EXPECT_TRUE(seen_.events.empty());
}

// Uninit from inside a callback, then init from the same callback: the
// next results arrive on the new delivery thread, each exactly once.
void RestartFromCallback(uint32_t seq, int error, mivo_whiteboard_model m,
                         void* ctx) {
  // Runs on the very delivery thread that uninit is stopping.
  mivo_whiteboard_uninit();
  mivo_whiteboard_init();
  // Recorded only after init, so the test that wakes on it makes its next request to a running
  // library.
  g_seen->Add("restarted");
}

TEST_F(RoomsimTest, ShutdownInsideACallbackThenRestart) {
  // Repeated because the outcome depends on how the old and new threads interleave.
  for (int round = 0; round < 20; ++round) {
    roomsim_reset();
    // WaitFor counts from an empty list, so each round must start with one.
    seen_.events.clear();
    mivo_whiteboard_reg_create_callback(RestartFromCallback, this);
    mivo_whiteboard_reg_get_list_callback(OnList, this);
    mivo_whiteboard_init();
    Create("a");
    seen_.WaitFor(1);
    mivo_whiteboard_get_list();
    seen_.WaitFor(2);
    roomsim_wait_idle();
    ASSERT_EQ(seen_.events.size(), 2u);
    // The board outlives the uninit and init made in the callback.
    EXPECT_EQ(seen_.events[1], "list 0 a");
  }
}

TEST_F(RoomsimTest, TwoDeliveryThreadsDeliverEveryEventOnce) {
  // Chosen before init, which starts delivery.
  roomsim_set_delivery(ROOMSIM_DELIVERY_TWO_THREADS);
  mivo_whiteboard_init();
  Create("a");
  roomsim_wait_idle();
  const int kDraws = 500;
  for (int i = 0; i < kDraws; ++i) {
    mivo_whiteboard_canvas_begin_draw(1001, 1, i, i);
  }
  roomsim_wait_idle();
  // Each begin_draw gives one report, so 500 draws and the creation make 501. Only the number is
  // checked, since two threads may deliver out of order.
  EXPECT_EQ(seen_.events.size(), 1u + kDraws);
  EXPECT_EQ(roomsim_delivered_count(), 2u + kDraws);  // and the init result
}

// A stalled draw report waits on its thread while the other thread
// delivers the delete made after it; released, it comes last. Stopping
// delivery drops one still stalled.
TEST_F(RoomsimTest, AStalledReportComesAfterTheEventsBehindIt) {
  roomsim_set_delivery(ROOMSIM_DELIVERY_TWO_THREADS);
  mivo_whiteboard_init();
  Create("a");
  roomsim_wait_idle();
  roomsim_item item = TwoPointPath();
  roomsim_stall_next("draw");
  const uint64_t gid = roomsim_remote_draw(&item);
  roomsim_remote_delete(1001, gid);
  // Returns although the draw report is still stalled; a stalled event does not count as pending
  // work.
  roomsim_wait_idle();
  {
    std::lock_guard<std::mutex> hold(seen_.mutex);
    EXPECT_EQ(seen_.events.back(), "deleted " + std::to_string(gid));
  }
  roomsim_release_stalled();
  roomsim_wait_idle();
  EXPECT_EQ((std::vector<std::string>{"deleted " + std::to_string(gid),
                                      "path " + std::to_string(gid) + " 2"}),
            std::vector<std::string>(seen_.events.end() - 2,
                                     seen_.events.end()));
  roomsim_stall_next("delete");
  roomsim_remote_delete(1001, gid);
  roomsim_remote_delete(1001, gid + 1);
  roomsim_wait_idle();
  // Taken once idle, so any event that uninit let through would raise the count.
  const size_t seen = seen_.events.size();
  mivo_whiteboard_uninit();
  EXPECT_EQ(seen, seen_.events.size());
}

// Delayed events come in the order they were queued, wait_idle waits for
// them, and stopping delivery drops one still waiting out its delay.
TEST_F(RoomsimTest, DelayedEventsComeInOrderAndUninitDropsThem) {
  roomsim_set_delay_ms(30);
  mivo_whiteboard_init();
  const uint32_t a = Create("a");
  const uint32_t b = Create("b");
  mivo_whiteboard_get_list();
  roomsim_wait_idle();
  EXPECT_EQ((std::vector<std::string>{"create " + std::to_string(a) + " 0",
                                      "create " + std::to_string(b) + " 0",
                                      "list 0 a b"}),
            seen_.events);
  // Ten minutes, so the test can end promptly only if uninit discards the waiting result.
  roomsim_set_delay_ms(600000);
  Create("late");
  mivo_whiteboard_uninit();
  roomsim_wait_idle();
  EXPECT_EQ(3u, seen_.events.size());
}

TEST_F(RoomsimTest, SyncDeliveryReturnsAfterTheCallback) {
  roomsim_set_delivery(ROOMSIM_DELIVERY_SYNC);
  mivo_whiteboard_init();
  Create("a");
  // No wait is needed: in this mode Create returns after the callback has run, though still on
  // another thread.
  std::lock_guard<std::mutex> hold(seen_.mutex);
  ASSERT_EQ(seen_.events.size(), 1u);
  EXPECT_NE(seen_.threads[0], std::this_thread::get_id());
}

TEST_F(RoomsimTest, NullArraysOnRequest) {
  mivo_whiteboard_init();
  Create("a");
  roomsim_set_null_arrays(true);
  float points[] = {1, 2, 3, 4};
  roomsim_item item = {};
  item.whiteboard_id = 1001;
  item.type = 1;
  item.points = points;
  item.point_count = 2;
  roomsim_remote_draw(&item);
  roomsim_wait_idle();
  ASSERT_EQ(seen_.path_counts.size(), 1u);
  // The count stays 2 although the points pointer was null, so a callback must test the pointer
  // and not rely on the count.
  EXPECT_EQ(seen_.path_counts[0], 2u);
}

}  // namespace
