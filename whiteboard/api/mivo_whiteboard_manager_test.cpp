// The whiteboard manager against roomsim (libMivoStage.so on the test's
// search path): room calls, the content text, room models read back into
// records, and the room notifications turned into signals on roomsim's
// delivery threads.
#include "whiteboard/api/mivo_whiteboard_manager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/mivolog_capture.h"
#include "testing/roomsim/roomsim_control.h"
#include "whiteboard/api/mivo_room_limits.h"
#include "whiteboard/api/mivo_whiteboard_content.h"
#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_module.h"
#include "whiteboard/view/mivo_module_whiteboard.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using MIVO::kMaxRoomCoordinate;
using MIVO::MivoWhiteboardManager;

// roomsim's control functions, resolved from the loaded library. Holding
// it keeps the library loaded; Close before the manager unloads it.
struct Roomsim {
  // Holds one reference on the loaded library from Open to Close. Close sets it back to null, so
  // TearDown may call Close again after a test has already done so.
  void* handle = nullptr;
// The member takes the name and type of the control function declared in the header. The leading
// :: is needed because inside the struct the bare name means the member; decltype does not
// evaluate its operand, so the test needs no link to the library.
#define ROOMSIM_FN(name) decltype(&::name) name = nullptr;
  ROOMSIM_FN(roomsim_reset)
  ROOMSIM_FN(roomsim_set_delivery)
  ROOMSIM_FN(roomsim_wait_idle)
  ROOMSIM_FN(roomsim_refuse_next)
  ROOMSIM_FN(roomsim_fail_next)
  ROOMSIM_FN(roomsim_set_null_arrays)
  ROOMSIM_FN(roomsim_overstate_next)
  ROOMSIM_FN(roomsim_give_next_item_id)
  ROOMSIM_FN(roomsim_remote_h5_extra)
  ROOMSIM_FN(roomsim_remote_add)
  ROOMSIM_FN(roomsim_remote_remove)
  ROOMSIM_FN(roomsim_remote_scroll)
  ROOMSIM_FN(roomsim_remote_draw)
  ROOMSIM_FN(roomsim_remote_delete)
  ROOMSIM_FN(roomsim_remote_clear)
  ROOMSIM_FN(roomsim_registered_count)
  ROOMSIM_FN(roomsim_is_registered)
  ROOMSIM_FN(roomsim_getter_calls)
  ROOMSIM_FN(roomsim_call_log)
#undef ROOMSIM_FN

  bool Open() {
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so Open succeeds
    // only after a manager has loaded it. The call still adds a reference, which Close has to give
    // back before the library can be unloaded.
    handle = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
// dlsym returns an untyped address; the cast takes its type from the member, so the signature is
// written once, in the header.
#define ROOMSIM_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
    ROOMSIM_RESOLVE(roomsim_reset)
    ROOMSIM_RESOLVE(roomsim_set_delivery)
    ROOMSIM_RESOLVE(roomsim_wait_idle)
    ROOMSIM_RESOLVE(roomsim_refuse_next)
    ROOMSIM_RESOLVE(roomsim_fail_next)
    ROOMSIM_RESOLVE(roomsim_set_null_arrays)
    ROOMSIM_RESOLVE(roomsim_overstate_next)
    ROOMSIM_RESOLVE(roomsim_give_next_item_id)
    ROOMSIM_RESOLVE(roomsim_remote_h5_extra)
    ROOMSIM_RESOLVE(roomsim_remote_add)
    ROOMSIM_RESOLVE(roomsim_remote_remove)
    ROOMSIM_RESOLVE(roomsim_remote_scroll)
    ROOMSIM_RESOLVE(roomsim_remote_draw)
    ROOMSIM_RESOLVE(roomsim_remote_delete)
    ROOMSIM_RESOLVE(roomsim_remote_clear)
    ROOMSIM_RESOLVE(roomsim_registered_count)
    ROOMSIM_RESOLVE(roomsim_is_registered)
    ROOMSIM_RESOLVE(roomsim_getter_calls)
    ROOMSIM_RESOLVE(roomsim_call_log)
#undef ROOMSIM_RESOLVE
    return roomsim_call_log != nullptr;
  }
  // Gives back the reference but leaves the resolved pointers with their old values. They must not
  // be called again until a later Open has resolved them anew.
  void Close() {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
  }
  std::string Log() {
    // The first call, with no buffer, serves to get the length. One byte is added for the
    // terminator and pop_back drops it again: a log of 10 characters is read into 11 bytes and
    // returned as 10.
    std::string text(roomsim_call_log(nullptr, 0) + 1, '\0');
    roomsim_call_log(&text[0], text.size());
    text.pop_back();
    return text;
  }
  bool Logged(const std::string& line) {
    // The added newline ties the match to the end of a log line. The start is not tied, so callers
    // pass the line whole, from its opening brace.
    return Log().find(line + "\n") != std::string::npos;
  }
};

// Everything the manager's signals carried, with the thread they came on.
class Recorder : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // Disconnects here, while the mutex and the vectors still exist. Left to the base destructor, it
  // would happen after they are destroyed, and a delivery thread could still be inside a slot that
  // uses them.
  ~Recorder() override { disconnect_all(); }

  // Connects ten of the manager's twelve signals; content and z-order changes are not recorded, so
  // they add nothing to the event counts that tests wait for.
  void Connect(MivoWhiteboardManager* m) {
    m->SignalWhiteboardGetList.connect(this, &Recorder::OnList);
    m->SignalWhiteboardCreate.connect(this, &Recorder::OnCreate);
    m->SignalWhiteboardDestroy.connect(this, &Recorder::OnDestroy);
    m->SignalWhiteboardAdded.connect(this, &Recorder::OnAdded);
    m->SignalWhiteboardRemoved.connect(this, &Recorder::OnRemoved);
    m->SignalWhiteboardScrolled.connect(this, &Recorder::OnScrolled);
    m->SignalWhiteboardGraphic.connect(this, &Recorder::OnGraphic);
    m->SignalWhiteboardItemDeleted.connect(this, &Recorder::OnDeleted);
    m->SignalWhiteboardCleared.connect(this, &Recorder::OnCleared);
    m->SignalWhiteboardH5ExtraChanged.connect(this, &Recorder::OnExtra);
  }

  // Becomes the event "list <error> <number of modules>". The sequence number is left out, so
  // tests match answers to requests by their order. A failed list also replaces the kept modules,
  // with an empty vector.
  void OnList(uint32_t seq, int error,
              const MivoWhiteboardManager::Modules& modules) {
    {
      // The lock ends with this block because Add takes the same mutex, which is not recursive;
      // calling Add while holding it would deadlock.
      std::lock_guard<std::mutex> hold(mutex_);
      list_ = modules;  // before the event that waiters wake on
    }
    Add("list " + std::to_string(error) + " " + std::to_string(modules.size()));
  }
  void OnCreate(uint32_t seq, uint64_t id) {
    Add("create " + std::to_string(id));
  }
  void OnDestroy(uint32_t seq, uint64_t id) {
    Add("destroy " + std::to_string(id));
  }
  void OnAdded(const MivoWhiteboardManager::Modules& modules) {
    {
      // Shares list_ with OnList, so modules() returns whatever came last, a list answer or an
      // announced board.
      std::lock_guard<std::mutex> hold(mutex_);
      list_ = modules;
    }
    Add("added " + std::to_string(modules.size()));
  }
  void OnRemoved(uint64_t id) { Add("removed " + std::to_string(id)); }
  void OnScrolled(uint64_t id, float h, float v, int step, bool local) {
    // The longest text, with a 20-digit id and two floats in exponent form, stays well under 96
    // characters. %g drops trailing zeros, so 0.5 reads "0.5" in the expected events, and the flag
    // prints as 1 or 0.
    char text[96];
    std::snprintf(text, sizeof text, "scrolled %llu %g %g %d %d",
                  static_cast<unsigned long long>(id), h, v, step, local);
    Add(text);
  }
  void OnGraphic(uint64_t id, const GraphicParam& param) {
    {
      // The parameter is a reference that belongs to the emitting thread, so a copy is kept. It is
      // stored before the event is added, so a test woken by the event finds it there.
      std::lock_guard<std::mutex> hold(mutex_);
      graphics_.push_back(param);
    }
    Add("graphic " + std::to_string(param.type));
  }
  void OnDeleted(uint64_t id, uint64_t gid) {
    // Keeps the graphic id and drops the board id, unlike the removed and cleared events, which
    // name the board.
    Add("deleted " + std::to_string(gid));
  }
  void OnCleared(uint64_t id) { Add("cleared " + std::to_string(id)); }
  void OnExtra(uint64_t id, const std::string& text) {
    // Records the length rather than the text, which keeps a long extra text out of the event
    // strings.
    Add("extra " + std::to_string(id) + " " + std::to_string(text.size()));
  }

  // Returns a copy made under the lock. Delivery threads may append at the same time, and a
  // reference into the vector could dangle once it grows.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  std::vector<GraphicParam> graphics() {
    std::lock_guard<std::mutex> hold(mutex_);
    return graphics_;
  }
  // The copy shares ownership of the modules, so they stay valid for the test even when a later
  // answer replaces list_.
  MivoWhiteboardManager::Modules modules() {
    std::lock_guard<std::mutex> hold(mutex_);
    return list_;
  }
  // Waits until the total number of events since the recorder was made reaches `count`. The events
  // are not cleared, so a test in mid-run passes the size it saw before plus what it expects.
  // Events that arrived earlier count at once. There is no timeout: an event that does not come
  // blocks the test.
  void WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return events_.size() >= count; });
  }

 private:
  void Add(std::string event) {
    // The event is added under the mutex that WaitFor checks its condition with, so a wake-up
    // cannot fall between that check and the wait.
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  // In order of arrival over the recorder's whole life; tests index into it and compute their
  // waits from its size.
  std::vector<std::string> events_;
  std::vector<GraphicParam> graphics_;
  MivoWhiteboardManager::Modules list_;
};

// Document and presentation modules are not built here: every record gets
// a plain board, which keeps its copy of the record.
std::shared_ptr<MivoModule> AnyKindAsPlain(
    uint64_t id, const mivo_whiteboard_view_model& record) {
  // Called on the room library's threads. The record is passed on as it was read, so a document
  // record still shows mode 1 through GetViewModel although its module is a plain board.
  return std::make_shared<MivoModuleWhiteBoard>(id, record);
}

// One manager, one simulator and one recorder per test. SetUp loads the library but registers
// nothing; a test calls Start when it is ready, which lets it choose the delivery mode or connect
// its own slots first.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager comes first because its constructor loads the library, and Open finds only a
    // library that is already loaded.
    manager_ = std::make_unique<MivoWhiteboardManager>(AnyKindAsPlain);
    ASSERT_TRUE(manager_->IsLoaded()) << "libMivoStage.so not on the path";
    ASSERT_TRUE(sim_.Open());
    // Tests count on a fresh simulator: they expect the first board created or added after this to
    // have id 1001.
    sim_.roomsim_reset();
  }
  void TearDown() override {
    // The order matters: the recorder leaves the signals while the manager still exists, then the
    // extra library reference goes, and the manager's own unload comes last. After a SetUp that
    // failed early, Close and reset find null and do nothing.
    recorder_.disconnect_all();
    sim_.Close();
    manager_.reset();
  }
  // Connects before Init, so that nothing reported from the first registration on is missed, then
  // lets the simulator settle. The ASSERT inside leaves this helper only; the test body would go
  // on after a failed Init.
  void Start() {
    recorder_.Connect(manager_.get());
    ASSERT_TRUE(manager_->Init());
    sim_.roomsim_wait_idle();
  }
  // The record of a whiteboard that roomsim announces with `content`.
  mivo_whiteboard_view_model Announced(const char* name, const char* content) {
    // Counts before the board is announced, so the wait below ends on the new event and not on an
    // older one. This holds while nothing else is being delivered.
    size_t before = recorder_.events().size();
    sim_.roomsim_remote_add(name, content, 16, 9);
    recorder_.WaitFor(before + 1);
    MivoWhiteboardManager::Modules modules = recorder_.modules();
    EXPECT_EQ(modules.size(), 1u);
    // Returns a copy of the record, which does not depend on the module. at(0) throws when no
    // module came, where an unchecked index would read past the vector.
    return *modules.at(0)->GetViewModel();
  }
  // Makes a 4:3 record in which the fields not set here are zero and the other texts empty.
  mivo_whiteboard_view_model Record(int mode, const char* name, int pages) {
    mivo_whiteboard_view_model record;
    // Zeroing gives the file fields defined, empty values, so the content text built from the
    // record does not depend on what was on the stack.
    std::memset(&record, 0, sizeof record);
    record.mode = mode;
    std::snprintf(record.name, sizeof record.name, "%s", name);
    record.aspect_width = 4;
    record.aspect_height = 3;
    record.page_count = pages;
    return record;
  }

  // Members are destroyed in reverse order, manager first, though TearDown has by then released
  // what they hold.
  Roomsim sim_;
  Recorder recorder_;
  std::unique_ptr<MivoWhiteboardManager> manager_;
};

TEST_F(ManagerTest, ContentTextOfPlainAndDocumentBoards) {
  // Mode 0 writes the page count and no file_info, even though the record type has file fields.
  mivo_whiteboard_view_model plain = Record(0, "p", 3);
  EXPECT_EQ(MIVO::BuildContentJson(plain),
            "{\"room_id\":\"\",\"whiteboard_page_count\":3}");
  mivo_whiteboard_view_model doc = Record(1, "d", 2);
  std::snprintf(doc.file_id, sizeof doc.file_id, "f1");
  // The quotes in the name check that the JSON text escapes them; the expected text holds \" where
  // the name has a plain quote.
  std::snprintf(doc.file_name, sizeof doc.file_name, "a \"b\".pdf");
  doc.file_type = 8;
  EXPECT_EQ(MIVO::BuildContentJson(doc),
            "{\"room_id\":\"\",\"whiteboard_page_count\":2,\"file_info\":{"
            "\"file_id\":\"f1\",\"file_name\":\"a \\\"b\\\".pdf\","
            "\"auth_key\":\"\",\"file_type\":8}}");
  // Same file fields as the document record, with only the mode changed. file_info disappears, so
  // it is the mode that decides, not whether a file id is present.
  mivo_whiteboard_view_model other = doc;
  other.mode = 2;
  EXPECT_EQ(MIVO::BuildContentJson(other),
            "{\"room_id\":\"\",\"whiteboard_page_count\":2}");
}

TEST_F(ManagerTest, CreateHandsTheRoomTheModelAndReportsItsId) {
  Start();
  mivo_whiteboard_view_model record = Record(0, "plain", 3);
  uint32_t seq = manager_->CreateWhiteboard(record);
  ASSERT_NE(seq, 0u);
  // A sequence other than 0 says that the request was accepted. The board's id comes later on a
  // delivery thread, so the test has to wait for it.
  recorder_.WaitFor(1);
  EXPECT_EQ(recorder_.events()[0], "create 1001");
  EXPECT_TRUE(sim_.Logged("{\"fn\":\"mivo_whiteboard_model_make\",\"kind\":1}"));
  EXPECT_TRUE(sim_.Logged(
      "{\"fn\":\"mivo_whiteboard_model_set_content\",\"content\":"
      "\"{\\\"room_id\\\":\\\"\\\",\\\"whiteboard_page_count\\\":3}\"}"));
  EXPECT_TRUE(sim_.Logged("{\"fn\":\"mivo_whiteboard_model_set_aspect_ratio\","
                          "\"width\":4,\"height\":3}"));

  // Mode 2 is stored without file information and reads back as mode 0.
  mivo_whiteboard_view_model two = Record(2, "two", 1);
  std::snprintf(two.file_id, sizeof two.file_id, "ignored");
  manager_->CreateWhiteboard(two);
  manager_->GetList();
  // The events are create 1001, create 1002 and the list. Index 2 is the list because the room
  // answers the requests in the order they were made.
  recorder_.WaitFor(3);
  EXPECT_EQ(recorder_.events()[2], "list 0 2");
  MivoWhiteboardManager::Modules list = recorder_.modules();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->GetWhiteboardId(), 1002u);
  EXPECT_EQ(list[1]->GetViewModel()->mode, 0);
  EXPECT_STREQ(list[1]->GetViewModel()->file_id, "");
  EXPECT_STREQ(list[1]->GetViewModel()->name, "two");
}

TEST_F(ManagerTest, RoomModelsReadBackIntoRecords) {
  Start();
  // Content that is no JSON does not cost the board: mode and page count fall back to 0, while
  // name, aspect ratio and creation time are still filled in, as they do not come from the content
  // text.
  mivo_whiteboard_view_model bad = Announced("n", "not json");
  EXPECT_EQ(bad.mode, 0);
  EXPECT_EQ(bad.page_count, 0);
  EXPECT_STREQ(bad.name, "n");
  EXPECT_EQ(bad.aspect_width, 16);
  EXPECT_EQ(bad.aspect_height, 9);
  EXPECT_NE(bad.create_time, 0u);

  mivo_whiteboard_view_model empty_id = Announced(
      "e", "{\"whiteboard_page_count\":\"7\",\"file_info\":{\"file_id\":\"\","
           "\"file_name\":\"x.ppt\",\"file_type\":1}}");
  // The presence of file_info makes this a document board, even with an empty file id.
  EXPECT_EQ(empty_id.mode, 1);
  EXPECT_EQ(empty_id.page_count, 7);  // a numeric string counts
  EXPECT_STREQ(empty_id.file_id, "");
  EXPECT_STREQ(empty_id.file_name, "x.ppt");
  EXPECT_EQ(empty_id.file_type, 1);

  // 100 three-byte characters: cut to whole characters within 127 bytes.
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xe6\x9d\xbf";
  mivo_whiteboard_view_model cut = Announced(long_name.c_str(), "{}");
  // 42 characters of three bytes make 126; a 43rd would need 129. A cut at byte 127 would leave
  // the first byte of a split character at the end.
  EXPECT_EQ(std::strlen(cut.name), 126u);
  EXPECT_EQ(std::string(cut.name), long_name.substr(0, 126));
}

TEST_F(ManagerTest, MovesAndDeletesGoAsOneCallOrOneArray) {
  Start();
  // A single entry takes the integer call. 10.7 becomes 10 and -3.9 becomes -3, toward zero;
  // rounding down would give -4.
  manager_->CanvasMoveItems(1001, {{5, 10.7f, -3.9f}});
  EXPECT_TRUE(sim_.Logged("{\"fn\":\"mivo_whiteboard_canvas_move_item\","
                          "\"wb\":1001,\"graphic_id\":5,\"x\":10,\"y\":-3}"));
  // Two entries go as floats. The chosen values are exact in binary, so they are logged without
  // rounding digits.
  manager_->CanvasMoveItems(1001, {{5, 10.5f, -3.25f}, {6, 1.5f, 2.5f}});
  EXPECT_TRUE(sim_.Logged(
      "{\"fn\":\"mivo_whiteboard_canvas_move_items\",\"wb\":1001,\"count\":2,"
      "\"graphic_id0\":5,\"x0\":10.5,\"y0\":-3.25,\"graphic_id1\":6,\"x1\":1.5,"
      "\"y1\":2.5}"));
  // Empty vectors must be accepted. The search below does not look for lines from them; it checks
  // that the single and the double delete follow each other directly.
  manager_->CanvasMoveItems(1001, {});
  manager_->CanvasDeleteItems(1001, {});
  manager_->CanvasDeleteItems(1001, {7});
  manager_->CanvasDeleteItems(1001, {7, 8});
  // Taken once, so that the text searched is also the text printed on failure.
  const std::string log = sim_.Log();
  EXPECT_NE(log.find("{\"fn\":\"mivo_whiteboard_canvas_delete_item\",\"wb\":1001,"
                     "\"graphic_id\":7}\n"
                     "{\"fn\":\"mivo_whiteboard_canvas_delete_items\",\"wb\":1001,"
                     "\"count\":2,\"graphic_id0\":7,\"graphic_id1\":8}\n"),
            std::string::npos)
      << log;
}

TEST_F(ManagerTest, IntegerRoomArgumentsSaturateBeyondTheIntRange) {
  // A very large scale factor makes board sizes and points of this size.
  Start();
  // Above the largest int, 2147483647. Converting such a float to int directly is undefined in
  // C++, which is why the manager has to clamp first.
  const float kHuge = 3e9f;
  const float kNan = std::nanf("");
  manager_->SetSize(1001, kHuge, -kHuge);
  // -3e9 takes the lower end, -2147483648, and NaN, which lies on neither side of the range,
  // becomes 0.
  manager_->SetViewportSize(1001, -kHuge, kNan);
  manager_->CanvasBeginDraw(1001, MIVO_GRAPHIC_PATH,
                            Gdiplus::PointF(kHuge, -kHuge));
  // One entry, to take the integer path; with two, the coordinates would be sent as floats and not
  // clamped.
  manager_->CanvasMoveItems(1001, {{5, -kHuge, kHuge}});
  const char* const kLines[] = {
      "{\"fn\":\"mivo_whiteboard_set_size\",\"wb\":1001,"
      "\"width\":2147483647,\"height\":-2147483648}",
      "{\"fn\":\"mivo_whiteboard_set_viewport_size\",\"wb\":1001,"
      "\"width\":-2147483648,\"height\":0}",
      "{\"fn\":\"mivo_whiteboard_canvas_begin_draw\",\"wb\":1001,"
      "\"type\":1,\"x\":2147483647,\"y\":-2147483648}",
      "{\"fn\":\"mivo_whiteboard_canvas_move_item\",\"wb\":1001,"
      "\"graphic_id\":5,\"x\":-2147483648,\"y\":2147483647}",
  };
  for (const char* line : kLines) EXPECT_TRUE(sim_.Logged(line)) << line;
}

TEST_F(ManagerTest, ToolTypesMapToGraphicTypes) {
  // Pairs of tool type and expected graphic type. 8 and 16 change places between the two
  // numberings, and 64, 0 and 256 give 0.
  const int kCases[][2] = {{1, 1},   {2, 2},  {4, 4}, {8, 16}, {16, 8},
                           {128, 128}, {64, 0}, {0, 0}, {256, 0}};
  for (const auto& c : kCases) {
    EXPECT_EQ(MIVO::ToolTypeToGraphicType(c[0]), c[1]) << c[0];
  }
  Start();
  // Tool 64 maps to graphic type 0, and the call is still passed on with that type. The logged
  // colour is 0xff00ff00 in decimal.
  manager_->SettingsSetGraphicColor(64, 0xff00ff00);
  EXPECT_TRUE(sim_.Logged("{\"fn\":\"mivo_whiteboard_settings_set_graphic_color\","
                          "\"type\":0,\"color\":4278255360}"));
  manager_->SettingsSetGraphicSize(8, 5);  // the ellipse tool
  EXPECT_EQ(manager_->SettingsGetGraphicSize(8), 5u);
  // Tool 16 is graphic type 8, the mirror image of the line above. A mapping that passed tool
  // numbers through unchanged would satisfy the size 5 check, but not the table at the top of this
  // test.
  EXPECT_EQ(manager_->SettingsGetGraphicSize(16), 2u);  // rectangles untouched
  manager_->SettingsSetGraphicBold(true);
  EXPECT_TRUE(manager_->SettingsGetGraphicBold());
  // Set after bold was switched on, so this also shows that the two flags are kept apart.
  EXPECT_FALSE(manager_->SettingsGetGraphicItalic());
  // The caller gives just the folder; the level and the size limit in the logged line are added on
  // the way to the room.
  manager_->SetLogFolder("/tmp/logs");
  EXPECT_TRUE(sim_.Logged("{\"fn\":\"mivo_api_logger_set_folder\",\"folder\":"
                          "\"/tmp/logs\",\"level\":4,\"max_size\":5242880}"));
}

TEST_F(ManagerTest, RemoteDrawsArriveAsGraphicRecords) {
  Start();
  sim_.roomsim_remote_add("b", "{}", 16, 9);
  sim_.roomsim_wait_idle();
  // Three points as x, y pairs. A case with count 1 uses the pair 1, 2, and one with count 3 uses
  // the whole array.
  const float pts[] = {1, 2, 3, 4, 5, 6};
  struct Case {
    int type;
    uint32_t count;
    const char* text;
    size_t points;
  };
  // The second case is a path with no points: it must arrive as a graphic with an empty point
  // list, not be dropped.
  const Case cases[] = {{1, 3, nullptr, 3}, {1, 0, nullptr, 0},
                        {2, 1, "hi", 1},    {4, 2, nullptr, 2},
                        {8, 2, nullptr, 2}, {16, 2, nullptr, 2},
                        {128, 1, nullptr, 1}};
  for (const Case& c : cases) {
    // Each item gets text style and operator values whatever its type, so the checks below show
    // which of them the manager keeps for which type.
    roomsim_item item = {};
    item.whiteboard_id = 1001;
    item.type = c.type;
    item.points = pts;
    item.point_count = c.count;
    item.text = c.text;
    item.size = 3;
    item.color = 0xff123456;
    item.pos[0] = 7.5f;
    item.pos[1] = 8.5f;
    item.zorder = 9;
    item.bold = true;
    item.italic = true;
    item.operate_finished = false;
    item.operate_timeout = 1234;
    item.operator_id = "u1";
    item.operator_name = "Ann";
    sim_.roomsim_remote_draw(&item);
  }
  sim_.roomsim_wait_idle();
  // Graphic i is compared with case i, which relies on draws being delivered in the order they
  // were made.
  std::vector<GraphicParam> got = recorder_.graphics();
  ASSERT_EQ(got.size(), 7u);
  for (size_t i = 0; i < got.size(); ++i) {
    const GraphicParam& g = got[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<int>(g.type), cases[i].type);
    EXPECT_NE(g.graphic_id, 0u);
    ASSERT_EQ(g.points.size(), cases[i].points);
    if (!g.points.empty()) {
      EXPECT_EQ(g.points[0].X, 1);
      EXPECT_EQ(g.points[0].Y, 2);
    }
    EXPECT_EQ(g.size, 3);
    EXPECT_EQ(g.color, 0xff123456u);
    EXPECT_EQ(g.pos.X, 7.5f);
    EXPECT_EQ(g.zorder, 9u);
    EXPECT_FALSE(g.operate_finished);
    EXPECT_EQ(g.operate_timeout, 1234u);
    // Text, bold and italic are kept for type 2 alone, and the operator's id and name for type 4
    // alone; in the other types they read as empty or false although the item had them set.
    const bool text = cases[i].type == 2;
    const bool line = cases[i].type == 4;
    EXPECT_EQ(g.text, text ? "hi" : "");
    EXPECT_EQ(g.bold, text);
    EXPECT_EQ(g.italic, text);
    EXPECT_EQ(g.operator_id, line ? "u1" : "");
    EXPECT_EQ(g.operator_name, line ? "Ann" : "");
  }
}

TEST_F(ManagerTest, ALongPathArrivesWhole) {
  // The room's point count sizes no allocation up front, yet a long stroke
  // is not cut: boards keep every point of it.
  Start();
  sim_.roomsim_remote_add("b", "{}", 16, 9);
  // More than twice the item's own path limit, so a cut at that limit, or at double it, would show
  // in the count.
  const size_t count = 2 * MivoGraphicItemBase::kMaxPathPoints + 1;
  std::vector<float> pts;
  for (size_t i = 0; i < count; ++i) {
    // x is the point's index and y alternates between 0 and 1. The last point therefore identifies
    // itself by its x, and no two neighbours are equal.
    pts.push_back(static_cast<float>(i));
    pts.push_back(static_cast<float>(i % 2));
  }
  roomsim_item item = {};
  item.whiteboard_id = 1001;
  item.type = 1;
  item.points = pts.data();
  item.point_count = static_cast<uint32_t>(count);
  sim_.roomsim_remote_draw(&item);
  sim_.roomsim_wait_idle();
  const std::vector<GraphicParam> got = recorder_.graphics();
  ASSERT_EQ(1u, got.size());
  ASSERT_EQ(count, got[0].points.size());
  // The count alone could hide a wrong tail; the last x shows that the real end of the stroke
  // arrived.
  EXPECT_EQ(static_cast<float>(count - 1), got[0].points.back().X);
}

// How many log lines say the room library's `what` was refused.
int RefusalLines(const mivo_testing::LogCapture& capture,
                 const std::string& what) {
  int count = 0;
  for (const auto& line : capture.lines_of(1)) {
    // The ", " before and the fixed words after tie the match to the whole reason, so a reason is
    // not counted inside a longer one.
    if (line.message().find(", " + what + " from the room library refused") !=
        std::string::npos) {
      ++count;
    }
  }
  return count;
}

TEST_F(ManagerTest, DrawsBeyondTheRoomBoundsAreRefusedAndLoggedOnce) {
  // Made before Start, so that refusals are captured from the first one on.
  mivo_testing::LogCapture capture;
  Start();
  sim_.roomsim_remote_add("b", "{}", 16, 9);
  const float nan = std::nanf("");
  const float inf = INFINITY;
  // 1048576 characters, used once as an item's text and once as an operator's name.
  const std::string huge(1 << 20, 'a');
  struct Case {
    const char* name;
    int type;
    uint32_t claimed;  // a point count beyond the array; 0: the real one
    bool id_zero;      // the room gives the item graphic id 0
    float x, y;        // the first point
    float pos;         // both position coordinates
    int32_t size;
    const char* text;
    const char* operator_name;
    const char* reason;
  };
  // Several cases share a reason, such as "coordinate". The capture is not cleared between cases,
  // so the expected count of 1 also shows that a different bad value with the same reason is not
  // logged anew.
  const Case cases[] = {
      {"count 2^31-1", 1, 0x7fffffff, false, 1, 2, 0, 3, "", "",
       "point count"},
      {"count 2^32-1", 1, 0xffffffff, false, 1, 2, 0, 3, "", "",
       "point count"},
      {"NaN point", 1, 0, false, nan, 2, 0, 3, "", "", "coordinate"},
      {"infinite point", 4, 0, false, 1, -inf, 0, 3, "", "", "coordinate"},
      {"absurd point", 8, 0, false, 1e30f, 2, 0, 3, "", "", "coordinate"},
      {"path too long", 1, 0, false, -3e6f, 2, 0, 3, "", "", "path length"},
      {"NaN position", 128, 0, false, 1, 2, nan, 3, "", "", "coordinate"},
      {"absurd position", 2, 0, false, 1, 2, -1e20f, 3, "t", "", "coordinate"},
      {"huge size", 16, 0, false, 1, 2, 0, INT32_MAX, "", "", "item size"},
      {"negative size", 1, 0, false, 1, 2, 0, -5, "", "", "item size"},
      {"huge text", 2, 0, false, 1, 2, 0, 3, huge.c_str(), "", "text length"},
      {"huge operator", 4, 0, false, 1, 2, 0, 3, "", huge.c_str(),
       "operator length"},
      {"graphic id 0", 128, 0, true, 1, 2, 0, 3, "", "", "id 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twice: the second refusal of a reason is not logged again.
    for (int round = 0; round < 2; ++round) {
      // The second point is fixed. With the first at (-3e6, 2) the stroke is about 3,000,005 long:
      // each coordinate is accepted by itself and the length is what gets refused.
      const float pts[] = {c.x, c.y, 5, 6};
      roomsim_item item = {};
      item.whiteboard_id = 1001;
      item.type = c.type;
      item.points = pts;
      // The real size of the array. Where a case claims more, the simulator overstates the count,
      // and a reader that trusted it would run past these two points.
      item.point_count = 2;
      item.text = c.text;
      item.size = c.size;
      item.pos[0] = c.pos;
      item.pos[1] = c.pos;
      item.operator_id = "u";
      item.operator_name = c.operator_name;
      // Affects just the next delivery, so it is set again in each round, before the draw.
      if (c.claimed != 0) sim_.roomsim_overstate_next("path", c.claimed);
      if (c.id_zero) sim_.roomsim_give_next_item_id(0);
      sim_.roomsim_remote_draw(&item);
      sim_.roomsim_wait_idle();
    }
    EXPECT_TRUE(recorder_.graphics().empty());
    // Checked after both rounds: the first refusal has written its line and the second has added
    // none.
    EXPECT_EQ(1, RefusalLines(capture, c.reason));
  }
  // Values at their bounds still arrive.
  const float edge[] = {-kMaxRoomCoordinate, kMaxRoomCoordinate};
  roomsim_item item = {};
  item.whiteboard_id = 1001;
  item.type = 2;
  item.points = edge;
  // One point, with x at the lower bound and y at the upper, so both ends of the range are tested
  // together.
  item.point_count = 1;
  const std::string longest(MIVO::kMaxRoomTextBytes, 'b');
  item.text = longest.c_str();
  // The size, like the text and the coordinates, sits exactly on its limit, which shows that the
  // limits themselves are allowed.
  item.size = MIVO::kMaxRoomItemSize;
  item.pos[0] = kMaxRoomCoordinate;
  sim_.roomsim_remote_draw(&item);
  sim_.roomsim_wait_idle();
  const std::vector<GraphicParam> got = recorder_.graphics();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(longest, got[0].text);
  EXPECT_EQ(MIVO::kMaxRoomItemSize, got[0].size);
}

TEST_F(ManagerTest, BoardsAndScrollsBeyondTheRoomBoundsAreRefused) {
  mivo_testing::LogCapture capture;
  Start();
  // The text is well-formed JSON, so its length is the one thing to refuse.
  const std::string huge_content =
      "{\"room_id\":\"" + std::string(1 << 20, 'r') + "\"}";
  struct Case {
    const char* name;
    const char* content;
    int aspect_width;
    int aspect_height;
    const char* reason;
  };
  const Case cases[] = {
      {"huge content", huge_content.c_str(), 16, 9, "content length"},
      {"absurd pages", "{\"whiteboard_page_count\":1000000000}", 16, 9,
       "page count"},
      {"negative aspect", "{}", -1, 9, "aspect ratio"},
      {"absurd aspect", "{}", 16, 1 << 30, "aspect ratio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.roomsim_remote_add("b", c.content, c.aspect_width, c.aspect_height);
    sim_.roomsim_wait_idle();
    // A refused board must not be announced at all; an "added 0" event would fail here too.
    EXPECT_TRUE(recorder_.events().empty());
    EXPECT_EQ(1, RefusalLines(capture, c.reason));
  }
  // A board within every bound arrives, and the list holds only it.
  sim_.roomsim_remote_add(
      "b", "{\"whiteboard_page_count\":100000}", 1 << 20, 1 << 20);
  sim_.roomsim_wait_idle();
  ASSERT_EQ(std::vector<std::string>{"added 1"}, recorder_.events());
  // Read from the module rather than assumed to be 1001, because the refused boards were handed to
  // the simulator before this one.
  const uint64_t id = recorder_.modules().at(0)->GetWhiteboardId();
  // The simulator has been given five boards by now. The answer has error 0 and one module: boards
  // beyond the bounds are left out and do not fail the whole list.
  manager_->GetList();
  sim_.roomsim_wait_idle();
  EXPECT_EQ("list 0 1", recorder_.events().back());

  // A list claiming more boards than its array holds: a failed list.
  sim_.roomsim_overstate_next("list", 0x7fffffff);
  manager_->GetList();
  sim_.roomsim_wait_idle();
  // The manager reports its own error with no modules, so a receiver sees a failure and not an
  // empty room.
  EXPECT_EQ("list 3000001 0", recorder_.events().back());
  EXPECT_EQ(1, RefusalLines(capture, "board count"));

  // Scrolls that are no place on a board, and an absurd extra text.
  const size_t before = recorder_.events().size();
  const float nan = std::nanf("");
  // Each bad value is tried as the horizontal and then as the vertical part. These six scrolls
  // share one reason and so leave one log line.
  for (float bad : {nan, INFINITY, -1e30f}) {
    sim_.roomsim_remote_scroll(id, bad, 0.5f, 1);
    sim_.roomsim_remote_scroll(id, 0.5f, bad, 1);
  }
  sim_.roomsim_remote_h5_extra(id, std::string(1 << 20, 'x').c_str());
  sim_.roomsim_wait_idle();
  EXPECT_EQ(before, recorder_.events().size());
  EXPECT_EQ(1, RefusalLines(capture, "scroll percent"));
  EXPECT_EQ(1, RefusalLines(capture, "extra length"));
  // An ordinary scroll afterwards shows that the refusals did not stop later notifications. Its
  // last field, 0, marks it as the room's own.
  sim_.roomsim_remote_scroll(id, 0.5f, 0.25f, 1);
  sim_.roomsim_wait_idle();
  EXPECT_EQ("scrolled " + std::to_string(id) + " 0.5 0.25 1 0",
            recorder_.events().back());
}

TEST_F(ManagerTest, NullArraysAreDroppedAndLogged) {
  mivo_testing::LogCapture capture;
  Start();
  sim_.roomsim_remote_add("b", "{}", 16, 9);
  // Switched on after the board is added, so it is the draws that come with null arrays.
  sim_.roomsim_set_null_arrays(true);
  const float pts[] = {1, 2, 3, 4};
  for (int type : {1, 2, 4, 8, 16, 128}) {
    roomsim_item item = {};
    item.whiteboard_id = 1001;
    item.type = type;
    item.points = pts;
    item.point_count = 2;
    item.text = "t";
    sim_.roomsim_remote_draw(&item);
  }
  sim_.roomsim_wait_idle();
  EXPECT_TRUE(recorder_.graphics().empty());
  int dropped = 0;
  for (const auto& line : capture.lines_of(1)) {
    if (line.message().find("from the room library") != std::string::npos) {
      ++dropped;
    }
  }
  // One line for each of the six item types; here a drop in one type does not silence the log of
  // the next.
  EXPECT_EQ(dropped, 6);
}

TEST_F(ManagerTest, FailedResultsCarryNoModelData) {
  Start();
  sim_.roomsim_remote_add("b", "{}", 16, 9);
  sim_.roomsim_wait_idle();
  // The "added" event for the board is already in the list; the comparison at the end starts after
  // it.
  const size_t base = recorder_.events().size();

  // Scroll results: 0 and the ignored error say nothing, others report.
  manager_->ScrollCanvas(1001, 0.5f, 0.25f, 1);  // 0
  manager_->ScrollCanvas(1001, 0.5f, 0.25f, 1);  // unchanged: 10001001
  sim_.roomsim_fail_next("mivo_whiteboard_scroll_canvas", 5);
  // Failed with 5, this scroll is reported with the requested position and the local flag off.
  manager_->ScrollCanvas(1001, 0.75f, 0.5f, 2);
  sim_.roomsim_remote_scroll(1001, 0.125f, 1, 3);
  sim_.roomsim_wait_idle();

  // A failed create reads nothing from the model.
  const uint64_t getters = sim_.roomsim_getter_calls();
  sim_.roomsim_fail_next("mivo_whiteboard_create", 9);
  manager_->CreateWhiteboard(Record(0, "x", 1));
  sim_.roomsim_wait_idle();
  // No getter was called while the failed result was handled, which fits the id 0 that is reported
  // for it.
  EXPECT_EQ(sim_.roomsim_getter_calls(), getters);

  sim_.roomsim_fail_next("mivo_whiteboard_get_list", 4);
  manager_->GetList();
  sim_.roomsim_wait_idle();
  // The set failure is used up by the first destroy, which reports 0. The board is then still
  // there, so the second destroy succeeds and reports 1001.
  sim_.roomsim_fail_next("mivo_whiteboard_destroy", 4);
  manager_->DestroyWhiteboard(1001);
  manager_->DestroyWhiteboard(1001);
  sim_.roomsim_remote_remove(1001);
  manager_->GetList();  // none left
  sim_.roomsim_refuse_next("mivo_whiteboard_get_list");
  // A refused request returns 0 and gets no answer, so the expected events below hold no entry for
  // it.
  EXPECT_EQ(manager_->GetList(), 0u);
  sim_.roomsim_wait_idle();

  std::vector<std::string> events = recorder_.events();
  // Drops what came before the first scroll, so that the rest can be compared as one sequence,
  // order included.
  events.erase(events.begin(), events.begin() + base);
  const std::vector<std::string> expected = {
      "scrolled 1001 0.75 0.5 2 0", "scrolled 1001 0.125 1 3 0", "create 0",
      "list 4 0",                   "destroy 0",                 "destroy 1001",
      "removed 1001",               "list 0 0"};
  EXPECT_EQ(events, expected);
}

TEST_F(ManagerTest, UninitUnregistersEverythingAndStopsHandlers) {
  Start();
  EXPECT_EQ(sim_.roomsim_registered_count(), 15);
  EXPECT_FALSE(sim_.roomsim_is_registered("mivo_whiteboard_reg_init_callback"));
  // Called from the test's own thread, so it also waits for handlers still running elsewhere
  // before the count is read.
  manager_->Uninit();
  EXPECT_EQ(sim_.roomsim_registered_count(), 0);
  sim_.roomsim_remote_add("late", "{}", 1, 1);
  sim_.roomsim_wait_idle();
  // The board does exist in the simulator, as its later removal shows; only the report of it is
  // dropped.
  EXPECT_TRUE(recorder_.events().empty());
  // A later Init registers again.
  ASSERT_TRUE(manager_->Init());
  EXPECT_EQ(sim_.roomsim_registered_count(), 15);
  // Uses the board added while the manager was uninitialised. If its "added" report had been held
  // back until the new Init, it would be the first event instead of this removal.
  sim_.roomsim_remote_remove(1001);
  recorder_.WaitFor(1);
  EXPECT_EQ(recorder_.events()[0], "removed 1001");
}

// The slot uninitialises the manager from inside the room's callback and
// initialises it again; every later result is reported exactly once.
class Restarter : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit Restarter(MivoWhiteboardManager* m) : manager(m) {}
  ~Restarter() override { disconnect_all(); }
  void OnCreate(uint32_t, uint64_t) {
    // Runs inside the room's own callback. Uninit does not wait for the handler it is called from;
    // if it did, this thread would wait for itself.
    manager->Uninit();
    restarted = manager->Init();
  }
  MivoWhiteboardManager* manager;
  // Written on the delivery thread and read by the test's thread, hence atomic.
  std::atomic<bool> restarted{false};
};

TEST_F(ManagerTest, ShutdownInsideACallbackThenRestart) {
  Restarter restarter(manager_.get());
  manager_->SignalWhiteboardCreate.connect(&restarter, &Restarter::OnCreate);
  Start();
  for (int round = 0; round < 10; ++round) {
    const size_t before = recorder_.events().size();
    manager_->CreateWhiteboard(Record(0, "r", 1));
    recorder_.WaitFor(before + 1);
    // The recorder's event does not say that the restarting slot has returned. Waiting for idle
    // makes the flag read below the result of a finished restart.
    sim_.roomsim_wait_idle();
    ASSERT_TRUE(restarter.restarted);
    manager_->GetList();
    recorder_.WaitFor(before + 2);
    sim_.roomsim_wait_idle();
    std::vector<std::string> events = recorder_.events();
    // Exactly two events per round: a handler left over from before the restart would report a
    // result twice, and a lost registration would report none.
    ASSERT_EQ(events.size(), before + 2);
    // One board is created per round and the restarts must not lose them, so round 0 lists 1 board
    // and round 9 lists 10.
    EXPECT_EQ(events[before + 1], "list 0 " + std::to_string(round + 1));
  }
  restarter.disconnect_all();
}

// Two delivery threads emit while this thread connects and disconnects a
// receiver: once disconnect has returned, the receiver is never called.
class Gate : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  ~Gate() override { disconnect_all(); }
  void OnGraphic(uint64_t, const GraphicParam&) {
    // Counts calls that begin after the test has set `closed`, which it does once disconnect has
    // returned.
    if (closed.load()) late.fetch_add(1);
    calls.fetch_add(1);
  }
  std::atomic<bool> closed{false};
  std::atomic<int> late{0};
  std::atomic<int> calls{0};
};

TEST_F(ManagerTest, NoSlotRunsAfterItsDisconnectReturned) {
  // Chosen before Start, so that both delivery threads are in use from the first notification.
  sim_.roomsim_set_delivery(ROOMSIM_DELIVERY_TWO_THREADS);
  Start();
  sim_.roomsim_remote_add("b", "{}", 1, 1);
  sim_.roomsim_wait_idle();
  const int kDraws = 2000;
  std::atomic<bool> done{false};
  std::thread drawer([&] {
    const float pt[] = {1, 1};
    roomsim_item item = {};
    item.whiteboard_id = 1001;
    item.type = 128;
    item.points = pt;
    item.point_count = 1;
    for (int i = 0; i < kDraws; ++i) sim_.roomsim_remote_draw(&item);
    // The flag below is set after the queue has run empty, so once it is seen, the recorder has
    // received what was drawn.
    sim_.roomsim_wait_idle();
    done = true;
  });
  int rounds = 0;
  // Runs for as long as draws are being delivered and for at least 200 rounds, so a fast drawer
  // does not leave the race untried.
  for (; !done || rounds < 200; ++rounds) {
    Gate gate;
    // Connects and leaves at once. Graphics may or may not arrive in between, which is why `calls`
    // is not checked; only what comes after disconnect matters.
    manager_->SignalWhiteboardGraphic.connect(&gate, &Gate::OnGraphic);
    manager_->SignalWhiteboardGraphic.disconnect(&gate);
    gate.closed = true;
    ASSERT_EQ(gate.late.load(), 0) << "round " << rounds;
  }
  drawer.join();
  const int drawn = kDraws;
  // Every item reached the receiver that stayed connected, once.
  EXPECT_EQ(recorder_.graphics().size(), static_cast<size_t>(drawn));
}

// Destroying the manager (and unloading the room library) while results are
// still queued and being delivered: nothing runs after it is gone.
TEST_F(ManagerTest, DestroyWithCallbacksInFlight) {
  for (int round = 0; round < 5; ++round) {
    // Round 0 uses the fixture's manager. Each later round finds it gone and makes a new one,
    // which loads the library again, so the control functions have to be resolved again as well.
    if (!manager_) {
      manager_ = std::make_unique<MivoWhiteboardManager>();
      ASSERT_TRUE(sim_.Open());
      sim_.roomsim_reset();
    }
    sim_.roomsim_set_delivery(ROOMSIM_DELIVERY_TWO_THREADS);
    // Made anew in each round and destroyed after the manager, so it can show what was delivered
    // up to the end.
    Recorder local;
    local.Connect(manager_.get());
    ASSERT_TRUE(manager_->Init());
    sim_.roomsim_remote_add("b", "{}", 1, 1);
    const float pt[] = {1, 1};
    roomsim_item item = {};
    item.whiteboard_id = 1001;
    item.type = 128;
    item.points = pt;
    item.point_count = 1;
    // No wait follows: the point is to have draws still queued when the manager is destroyed.
    for (int i = 0; i < 300; ++i) sim_.roomsim_remote_draw(&item);
    // Without this the test's own reference would keep the library loaded, and the unload under
    // running deliveries would not be tested.
    sim_.Close();
    manager_.reset();  // uninitialises, then unloads the library
    // Each delivered item was reported once; the rest were dropped.
    std::set<uint64_t> ids;
    for (const GraphicParam& g : local.graphics()) ids.insert(g.graphic_id);
    // Ids are unique per item, so equal sizes mean that no graphic was reported twice. How many
    // got through before the shutdown varies, so just the upper limit of 300 is fixed.
    EXPECT_EQ(ids.size(), local.graphics().size());
    EXPECT_LE(ids.size(), 300u);
  }
}

}  // namespace

namespace {

// A renderer wired to the real manager: a pen stroke through its input
// slots reaches roomsim, and the room's echo comes back through the draw
// notification into the renderer's items.
class PenTool : public MivoWhiteboardController {
 public:
  // Tool 1 maps to graphic type 1, the type that the begin_draw line in the log must show.
  int GetToolType() override { return 1; }
  int GetBrushSize() override { return 2; }
};

TEST_F(ManagerTest, RendererDrawsAPenStrokeThroughTheManager) {
  // Declared first and so destroyed last: GDI+ stays started for as long as the renderer below
  // exists.
  gdiplus_testing::Started started;
  Start();
  sim_.roomsim_remote_add("b", "{}", 16, 9);
  sim_.roomsim_wait_idle();
  PenTool pen;
  // Controller and manager are installed before the renderer is made and taken out after its block
  // has ended, so it has both for its whole life.
  MivoInstallWhiteboardController(&pen);
  MivoInstallWhiteboardManager(manager_.get());
  {
    MivoWhiteboardRender render(1001);
    // The second rectangle is the source of the logged board size: 1280.5 by 2160.9 is cut to 1280
    // by 2160.
    render.SetLayout(Gdiplus::RectF(0, 0, 1280, 720),
                     Gdiplus::RectF(0, 0, 1280.5f, 2160.9f), true);
    // The simulated button state is kept in step with the mouse calls: pressed before the down,
    // released before the up.
    mwhost_set_async_key_state(mw::VK_LBUTTON, 1);
    render.OnLButtonDown(Gdiplus::PointF(10, 10), nullptr);
    render.OnMouseMove(Gdiplus::PointF(10, 20));
    render.OnMouseMove(Gdiplus::PointF(10, 30));
    mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
    // Releasing the button adds its own point, although the pointer has not moved since the last
    // move. That is why the log shows (10, 30) twice before the end of the stroke.
    render.OnLButtonUp(Gdiplus::PointF(10, 30));
    sim_.roomsim_wait_idle();

    const std::string log = sim_.Log();
    EXPECT_NE(log.find("{\"fn\":\"mivo_whiteboard_set_size\",\"wb\":1001,"
                       "\"width\":1280,\"height\":2160}\n"),
              std::string::npos);
    EXPECT_NE(log.find("{\"fn\":\"mivo_whiteboard_canvas_begin_draw\","
                       "\"wb\":1001,\"type\":1,\"x\":10,\"y\":10}\n"
                       "{\"fn\":\"mivo_whiteboard_canvas_draw_path\",\"wb\":1001,"
                       "\"x\":10,\"y\":20}\n"
                       "{\"fn\":\"mivo_whiteboard_canvas_draw_path\",\"wb\":1001,"
                       "\"x\":10,\"y\":30}\n"
                       "{\"fn\":\"mivo_whiteboard_canvas_draw_path\",\"wb\":1001,"
                       "\"x\":10,\"y\":30}\n"
                       "{\"fn\":\"mivo_whiteboard_canvas_end_draw\","
                       "\"wb\":1001}\n"),
              std::string::npos)
        << log;

    // The echo: the growing stroke, the last notification finished.
    std::vector<GraphicParam> echo = recorder_.graphics();
    // One notification for the begin, three for the path points and one for the end.
    ASSERT_EQ(echo.size(), 5u);
    const uint64_t gid = echo.back().graphic_id;
    EXPECT_NE(gid, 0u);
    // (10, 10) from the begin, then (10, 20), (10, 30) and (10, 30) again from the release.
    EXPECT_EQ(echo.back().points.size(), 4u);
    EXPECT_TRUE(echo.back().operate_finished);
    // Fed in by hand, as the recorder and not the renderer is connected to the signal. The five
    // states carry one graphic id and must update one item, not add five.
    for (const GraphicParam& param : echo) render.UpdateItem(param);
    ASSERT_EQ(render.GetItems().size(), 1u);
    EXPECT_EQ(render.GetItems().front()->GetId(), gid);

    // Reloading asks the room for the board's items, which come back.
    render.LoadCurrentGraphics();
    sim_.roomsim_wait_idle();
    EXPECT_TRUE(sim_.Logged("{\"fn\":\"mivo_whiteboard_load_current_graphics\","
                            "\"wb\":1001,\"h\":0,\"v\":0}"));
    // The five echoes from before plus the finished stroke, which the room sends once more as a
    // single graphic.
    EXPECT_EQ(recorder_.graphics().size(), 6u);
  }
  // Both are global pointers. The pen is a local of this test and the manager goes in TearDown, so
  // they are cleared before either can dangle.
  MivoInstallWhiteboardManager(nullptr);
  MivoInstallWhiteboardController(nullptr);
}

}  // namespace
