// libMivoSlate.so through its exports, with roomsim as the room library.
// Each test loads the library afresh and unloads it at the end, so every
// test starts with a new controller.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "include/mivo_slate.h"
#include "testing/roomsim/roomsim_control.h"

namespace {

// What the callbacks saw; callbacks come on the library's UI thread.
struct Recorder {
  // Held by Note and by each predicate run in WaitFor, because callbacks fill the lists on another
  // thread while the test reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> init_errors;
  std::vector<int> uninit_errors;
  std::vector<uint64_t> removed;
  std::vector<std::pair<uint32_t, int>> list_results;
  std::vector<std::pair<uint32_t, int>> create_results;
  std::vector<int> errors;
  // Filled by Note alone, so callbacks that push into a list themselves, such as the removal one,
  // leave no thread id here.
  std::set<std::thread::id> threads;

  // The predicate runs with the mutex held, so it must read the lists directly; calling Count or
  // RemovedCount from it would lock the same mutex twice. A predicate that is already true returns
  // at once, so a callback that came before the wait is not missed. After 20 seconds the result is
  // whatever the predicate then says, false meaning a timeout.
  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return predicate(); });
  }
  // The list must belong to this recorder, since only this recorder's mutex is taken. The lock is
  // released on return, so a callback may call back into the library afterwards without holding
  // it.
  void Note(std::vector<int>* list, int value) {
    std::lock_guard<std::mutex> lock(mutex);
    list->push_back(value);
    threads.insert(std::this_thread::get_id());
    changed.notify_all();
  }
};

// Entry points looked up at run time rather than linked, so that a test decides when the library
// is loaded and unloaded. The pointer types come from the headers' declarations through decltype.
struct Slate {
  void* handle = nullptr;
// Each member has the same name as the exported function; the leading :: makes decltype look at
// the global declaration and not at the member being declared.
#define SLATE_FN(name) decltype(&::name) name = nullptr;
  SLATE_FN(mivo_whiteboard_initialize)
  SLATE_FN(mivo_whiteboard_uninitialize)
  SLATE_FN(mivo_whiteboard_reg_initialize_callback)
  SLATE_FN(mivo_whiteboard_reg_uninitialize_callback)
  SLATE_FN(mivo_whiteboard_reg_removed_whiteboard_notify)
  SLATE_FN(mivo_whiteboard_reg_get_whiteboard_list_callback)
  SLATE_FN(mivo_whiteboard_reg_create_whiteboard_callback)
  SLATE_FN(mivo_whiteboard_reg_error_notify)
  SLATE_FN(mivo_whiteboard_get_whiteboard_list)
  SLATE_FN(mivo_whiteboard_create_whiteboard)
  SLATE_FN(mivo_whiteboard_get_view_hwnd)
  SLATE_FN(mivo_whiteboard_get_current_whiteboard)
  SLATE_FN(mivo_whiteboard_set_tool_type)
  SLATE_FN(mivo_whiteboard_get_tool_type)
  SLATE_FN(mivo_whiteboard_get_version)
#undef SLATE_FN
  decltype(&::roomsim_remote_add) remote_add = nullptr;
  decltype(&::roomsim_remote_remove) remote_remove = nullptr;
  decltype(&::roomsim_wait_idle) wait_idle = nullptr;
  decltype(&::roomsim_registered_count) registered_count = nullptr;
  decltype(&::roomsim_reset) reset = nullptr;

  // Succeeds only if the library loads, its first call brings in the room library, and one checked
  // symbol of each of the two is found. The exports must be resolved first, because one of them is
  // called to trigger the second load.
  bool Open() {
    // RTLD_NOW makes an unresolvable function fail here instead of at its first call, and
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached through
    // this handle.
    handle = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
// The name serves twice: as the member to assign, whose own type is the cast's target, and, turned
// into a string by #, as the symbol to look up.
#define SLATE_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
    SLATE_RESOLVE(mivo_whiteboard_initialize)
    SLATE_RESOLVE(mivo_whiteboard_uninitialize)
    SLATE_RESOLVE(mivo_whiteboard_reg_initialize_callback)
    SLATE_RESOLVE(mivo_whiteboard_reg_uninitialize_callback)
    SLATE_RESOLVE(mivo_whiteboard_reg_removed_whiteboard_notify)
    SLATE_RESOLVE(mivo_whiteboard_reg_get_whiteboard_list_callback)
    SLATE_RESOLVE(mivo_whiteboard_reg_create_whiteboard_callback)
    SLATE_RESOLVE(mivo_whiteboard_reg_error_notify)
    SLATE_RESOLVE(mivo_whiteboard_get_whiteboard_list)
    SLATE_RESOLVE(mivo_whiteboard_create_whiteboard)
    SLATE_RESOLVE(mivo_whiteboard_get_view_hwnd)
    SLATE_RESOLVE(mivo_whiteboard_get_current_whiteboard)
    SLATE_RESOLVE(mivo_whiteboard_set_tool_type)
    SLATE_RESOLVE(mivo_whiteboard_get_tool_type)
    SLATE_RESOLVE(mivo_whiteboard_get_version)
#undef SLATE_RESOLVE
    // The first export call makes the controller, which loads roomsim.
    mivo_whiteboard_get_version();
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so null here means
    // that the call above did not load it. It also finds the very instance the controller uses, so
    // the simulator calls below act on the same room.
    void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
    if (room == nullptr) return false;
    remote_add = reinterpret_cast<decltype(remote_add)>(
        dlsym(room, "roomsim_remote_add"));
    remote_remove = reinterpret_cast<decltype(remote_remove)>(
        dlsym(room, "roomsim_remote_remove"));
    wait_idle =
        reinterpret_cast<decltype(wait_idle)>(dlsym(room, "roomsim_wait_idle"));
    registered_count = reinterpret_cast<decltype(registered_count)>(
        dlsym(room, "roomsim_registered_count"));
    reset = reinterpret_cast<decltype(reset)>(dlsym(room, "roomsim_reset"));
    dlclose(room);  // the controller's own reference keeps it loaded
    return reset != nullptr && mivo_whiteboard_initialize != nullptr;
  }
};

class SlateExportsTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs, which is why that one
  // checks the handle for null.
  void SetUp() override {
    ASSERT_TRUE(slate_.Open()) << dlerror();
    slate_.reset();
    // The lambdas capture nothing so that they convert to plain function pointers; the recorder
    // travels as the context argument instead.
    slate_.mivo_whiteboard_reg_initialize_callback(
        [](int error, void* ctx) {
          auto* r = static_cast<Recorder*>(ctx);
          r->Note(&r->init_errors, error);
        },
        &recorder_);
    slate_.mivo_whiteboard_reg_uninitialize_callback(
        [](int error, void* ctx) {
          auto* r = static_cast<Recorder*>(ctx);
          r->Note(&r->uninit_errors, error);
        },
        &recorder_);
    // Ids are 64 bits wide and Note takes an int, so this callback does the locking and waking
    // itself.
    slate_.mivo_whiteboard_reg_removed_whiteboard_notify(
        [](uint64_t id, void* ctx) {
          auto* r = static_cast<Recorder*>(ctx);
          std::lock_guard<std::mutex> lock(r->mutex);
          r->removed.push_back(id);
          r->changed.notify_all();
        },
        &recorder_);
  }
  void TearDown() override {
    if (slate_.handle == nullptr) return;
    // Leave no session and no callback pointing at this test's recorder:
    // the library may stay mapped for the next test of the process.
    const size_t uninits = Count(recorder_.uninit_errors);
    // The count taken beforehand matters because a test may have seen uninitialize reports
    // already: after ten of them, this waits for the eleventh.
    slate_.mivo_whiteboard_uninitialize();
    EXPECT_TRUE(recorder_.WaitFor(
        [&] { return recorder_.uninit_errors.size() > uninits; }));
    // Callbacks are cleared only after the wait, since the report waited for arrives through one
    // of them. The recorder is destroyed with the fixture, so none may keep its address.
    slate_.mivo_whiteboard_reg_initialize_callback(nullptr, nullptr);
    slate_.mivo_whiteboard_reg_uninitialize_callback(nullptr, nullptr);
    slate_.mivo_whiteboard_reg_removed_whiteboard_notify(nullptr, nullptr);
    slate_.mivo_whiteboard_reg_get_whiteboard_list_callback(nullptr, nullptr);
    slate_.mivo_whiteboard_reg_create_whiteboard_callback(nullptr, nullptr);
    slate_.mivo_whiteboard_reg_error_notify(nullptr, nullptr);
    EXPECT_EQ(0, dlclose(slate_.handle));
  }

  // Takes the recorder's lock, so the list must be one of its members and the caller must not hold
  // that lock, as a WaitFor predicate does.
  size_t Count(const std::vector<int>& list) {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    return list.size();
  }
  size_t RemovedCount() {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    return recorder_.removed.size();
  }
  // Compares with the earlier count, so it can be used repeatedly in one test. On a timeout the
  // assertion leaves only this helper; the test is marked failed but its body goes on.
  void InitializeAndWait() {
    const size_t before = Count(recorder_.init_errors);
    slate_.mivo_whiteboard_initialize(1, "sign", 4);
    ASSERT_TRUE(recorder_.WaitFor(
        [&] { return recorder_.init_errors.size() > before; }));
  }

  // A list request answers after everything queued before it.
  void FlushWithAListRequest() {
    // Replaces whatever list callback the test had registered, so the flushing answer lands in
    // errors and not in the test's own counters. The wait below ends at the first entry, so this
    // flushes once per test: a second call would find errors already filled.
    slate_.mivo_whiteboard_reg_get_whiteboard_list_callback(
        [](uint32_t, int error, const uint64_t*, uint32_t, void* ctx) {
          auto* r = static_cast<Recorder*>(ctx);
          r->Note(&r->errors, error);
        },
        &recorder_);
    slate_.mivo_whiteboard_get_whiteboard_list();
    ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.errors.empty(); }));
  }

  Slate slate_;
  Recorder recorder_;
};

TEST(SlateExportsMap, EveryNameOfTheMapResolves) {
  std::ifstream map(MIVO_SLATE_MAP);
  std::string text((std::istreambuf_iterator<char>(map)),
                   std::istreambuf_iterator<char>());
  // Matches lower-case letters and underscores only; a digit or capital would cut the name short.
  std::regex name("mivo_whiteboard_[a-z_]+");
  // The set folds a name mentioned several times in the map into one. The default-constructed
  // iterator marks the end of the matches.
  std::set<std::string> names(
      std::sregex_token_iterator(text.begin(), text.end(), name),
      std::sregex_token_iterator());
  // Also guards against a map that could not be read: it would yield no names and the loop below
  // would pass without checking anything. Adding or removing an export means changing this number.
  ASSERT_EQ(66u, names.size());
  void* handle = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  for (const std::string& each : names) {
    // A non-fatal check, so one run lists every missing name.
    EXPECT_NE(nullptr, dlsym(handle, each.c_str())) << each;
  }
  // Never called: no controller was made, nothing to stop.
  EXPECT_EQ(0, dlclose(handle));
}

TEST_F(SlateExportsTest, InitializeWithTheRoomLibraryReportsZeroOnce) {
  InitializeAndWait();
  EXPECT_EQ(std::vector<int>{0}, recorder_.init_errors);
  EXPECT_GT(slate_.registered_count(), 0);
  // A second initialize reports 0 again and connects nothing twice: one
  // remote removal gives one notification.
  InitializeAndWait();
  EXPECT_EQ((std::vector<int>{0, 0}), recorder_.init_errors);
  const uint64_t id = slate_.remote_add("board", "", 16, 9);
  slate_.remote_remove(id);
  ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.removed.empty(); }));
  // The exact list of removals is compared only after the simulator is idle and the uninitialize
  // report has come, which gives a duplicate notification the chance to show up.
  slate_.wait_idle();
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(
      recorder_.WaitFor([&] { return !recorder_.uninit_errors.empty(); }));
  EXPECT_EQ(std::vector<uint64_t>{id}, recorder_.removed);
  EXPECT_EQ(std::vector<int>{0}, recorder_.uninit_errors);
  // Initialize and uninitialize reports both go through Note, so one id means they shared a
  // thread; the next check shows that it was not the caller's.
  EXPECT_EQ(1u, recorder_.threads.size());
  EXPECT_EQ(0u, recorder_.threads.count(std::this_thread::get_id()));
}

TEST_F(SlateExportsTest, UninitializeWithoutInitializeReportsZeroOnce) {
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(
      recorder_.WaitFor([&] { return !recorder_.uninit_errors.empty(); }));
  // A sync query returns after anything the uninitialize queued.
  slate_.mivo_whiteboard_get_current_whiteboard(0);
  EXPECT_EQ(std::vector<int>{0}, recorder_.uninit_errors);
  EXPECT_TRUE(recorder_.init_errors.empty());
}

// Uninitialize from inside the initialize callback, then initialize again:
// the new session reports 0 and has every signal connected exactly once.
struct ReentryState {
  Slate* slate;
  // Initialize reports still to come. From 10, the first nine reports lower it to 9 down to 1 and
  // start another round; the tenth lowers it to 0 and stops. That gives ten initialize reports and
  // nine uninitialize reports.
  std::atomic<int> rounds_left;
  Recorder* recorder;
};

TEST_F(SlateExportsTest, UninitializeInsideTheInitializeCallbackThenAgain) {
  // Static so that the lambda can use it without a capture and stay a plain function pointer. The
  // fields are set again on each run because the object outlives the test.
  static ReentryState state;
  state.slate = &slate_;
  state.recorder = &recorder_;
  state.rounds_left = 10;
  slate_.mivo_whiteboard_reg_initialize_callback(
      [](int error, void*) {
        // Recorded before the restart, so the reports stay in order, and with the recorder's lock
        // already released when the library is called again.
        state.recorder->Note(&state.recorder->init_errors, error);
        if (--state.rounds_left > 0) {
          state.slate->mivo_whiteboard_uninitialize();
          state.slate->mivo_whiteboard_initialize(1, "sign", 4);
        }
      },
      nullptr);
  slate_.mivo_whiteboard_initialize(1, "sign", 4);
  ASSERT_TRUE(
      recorder_.WaitFor([&] { return recorder_.init_errors.size() == 10; }));
  EXPECT_EQ(std::vector<int>(10, 0), recorder_.init_errors);
  EXPECT_EQ(9u, Count(recorder_.uninit_errors));
  // One board is added and removed after ten sessions. A connection left over from an earlier
  // session would report the same removal again, and the count at the end would exceed 1.
  const uint64_t id = slate_.remote_add("board", "", 16, 9);
  slate_.remote_remove(id);
  ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.removed.empty(); }));
  slate_.wait_idle();
  // A second uninitialize round trip flushes the UI queue.
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(
      recorder_.WaitFor([&] { return recorder_.uninit_errors.size() == 10; }));
  EXPECT_EQ(1u, RemovedCount());
}

// Room events racing uninitialize/initialize: nothing of a finished session
// reaches the application after its uninitialize was reported, and no
// removal is reported twice.
TEST_F(SlateExportsTest, UninitializeRacingRoomEvents) {
  InitializeAndWait();
  std::atomic<bool> stop{false};
  // Adds and removes boards without pause, so events fall before, during and after each session
  // change.
  std::thread room([&] {
    while (!stop) {
      const uint64_t id = slate_.remote_add("board", "", 16, 9);
      slate_.remote_remove(id);
    }
  });
  for (int round = 0; round < 20; ++round) {
    const size_t uninits = Count(recorder_.uninit_errors);
    slate_.mivo_whiteboard_uninitialize();
    ASSERT_TRUE(recorder_.WaitFor(
        [&] { return recorder_.uninit_errors.size() > uninits; }));
    InitializeAndWait();
  }
  // The event source is stopped and joined before waiting for idle, as otherwise new events could
  // keep arriving after the wait.
  stop = true;
  room.join();
  slate_.wait_idle();
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(
      recorder_.WaitFor([&] { return recorder_.uninit_errors.size() == 21; }));
  std::lock_guard<std::mutex> lock(recorder_.mutex);
  // A set drops repeats, so equal sizes mean that no id was reported twice. This needs a fresh id
  // from each remote_add.
  std::set<uint64_t> unique(recorder_.removed.begin(), recorder_.removed.end());
  EXPECT_EQ(unique.size(), recorder_.removed.size());
  // One initialize before the loop and one in each of the 20 rounds make 21; the uninitialize
  // reports reach 21 with the final call.
  EXPECT_EQ(std::vector<int>(21, 0), recorder_.init_errors);
}

TEST_F(SlateExportsTest, SequenceNumbersCountUpAndEachIsAnsweredOnce) {
  InitializeAndWait();
  // List and create answers share one record, because both kinds of request draw on the same
  // sequence. It is local to the test while the callbacks are cleared later in TearDown, so the
  // test waits for every answer before it returns.
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, int>> got;
  } answers;
  slate_.mivo_whiteboard_reg_get_whiteboard_list_callback(
      [](uint32_t seq, int error, const uint64_t* ids, uint32_t count,
         void* ctx) {
        auto* a = static_cast<Answers*>(ctx);
        EXPECT_EQ(nullptr, ids);
        EXPECT_EQ(0u, count);
        std::lock_guard<std::mutex> lock(a->mutex);
        a->got.emplace_back(seq, error);
        a->changed.notify_all();
      },
      &answers);
  slate_.mivo_whiteboard_reg_create_whiteboard_callback(
      [](uint32_t seq, int error, const uint64_t*, uint32_t, void* ctx) {
        auto* a = static_cast<Answers*>(ctx);
        std::lock_guard<std::mutex> lock(a->mutex);
        a->got.emplace_back(seq, error);
        a->changed.notify_all();
      },
      &answers);
  // A document board: answered at once with a failure.
  mivo_whiteboard_view_model model{};
  model.mode = 1;
  // 1, 2, 3 in a fresh process; consecutive in any case.
  const uint32_t first = slate_.mivo_whiteboard_get_whiteboard_list();
  EXPECT_EQ(first + 1, slate_.mivo_whiteboard_create_whiteboard(&model));
  EXPECT_EQ(first + 2, slate_.mivo_whiteboard_get_whiteboard_list());

  std::vector<std::thread> threads;
  // One list per thread, so the threads need no lock among themselves.
  std::vector<std::vector<uint32_t>> taken(8);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value, since the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        taken[t].push_back(slate_.mivo_whiteboard_get_whiteboard_list());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& list : taken) all.insert(list.begin(), list.end());
  // 8 threads with 50 requests each. 400 different numbers whose smallest is first + 3 and largest
  // first + 402 leave no gap: with first = 1 they are exactly 4 to 403.
  EXPECT_EQ(400u, all.size());
  EXPECT_EQ(first + 3, *all.begin());
  EXPECT_EQ(first + 402, *all.rbegin());

  std::unique_lock<std::mutex> lock(answers.mutex);
  // The three requests made on this thread plus the 400 from the others.
  ASSERT_TRUE(answers.changed.wait_for(lock, std::chrono::seconds(20), [&] {
    return answers.got.size() == 403;
  }));
  // The document board cannot be made: no document library, or (one that
  // another test of the process loaded) no document without a file id.
  void* folio = dlopen("libMivoFolio.so", RTLD_NOW | RTLD_NOLOAD);
  // Gives back the reference the probe took; only whether the library was loaded matters here.
  if (folio != nullptr) dlclose(folio);
  const int document_answer = folio != nullptr ? 3000001 : 10;
  std::set<uint32_t> answered;
  for (const auto& each : answers.got) {
    // Only the create request, numbered first + 1, may fail; each list request must answer 0.
    EXPECT_EQ(each.first == first + 1 ? document_answer : 0, each.second);
    answered.insert(each.first);
  }
  // 403 answers carrying 403 different numbers mean that none was answered twice.
  EXPECT_EQ(403u, answered.size());
}

TEST_F(SlateExportsTest, QueriesWithoutObjectsGiveTheNotFoundAnswers) {
  EXPECT_EQ(nullptr, slate_.mivo_whiteboard_get_view_hwnd(12345));
  std::atomic<int> error{0};
  slate_.mivo_whiteboard_reg_error_notify(
      [](int code, void* ctx) { *static_cast<std::atomic<int>*>(ctx) = code; },
      &error);
  EXPECT_EQ(0u, slate_.mivo_whiteboard_get_current_whiteboard(7));
  EXPECT_EQ(3020001, error.load());  // sync: reported before the return
  // No session was initialized in this test, so the tool type must be kept without one.
  slate_.mivo_whiteboard_set_tool_type(16);
  EXPECT_EQ(16, slate_.mivo_whiteboard_get_tool_type());
  EXPECT_EQ(slate_.mivo_whiteboard_get_version(),
            slate_.mivo_whiteboard_get_version());
}

}  // namespace

namespace {

// Two registrations swapped while answers fire: each callback sees its own
// context, never the other's.
struct Pairing {
  // Global because the callbacks capture nothing and their context argument is itself what is
  // being checked.
  std::atomic<int> calls{0};
  std::atomic<int> mismatches{0};
};
Pairing g_pairing;
// Only the addresses of these two are used, as contexts that can be told apart.
int g_context_a = 0;
int g_context_b = 0;

TEST_F(SlateExportsTest, ReRegisteringNeverPairsACallbackWithAnotherContext) {
  InitializeAndWait();
  g_pairing.calls = 0;
  g_pairing.mismatches = 0;
  mivo_whiteboard_get_whiteboard_list_callback a =
      [](uint32_t, int, const uint64_t*, uint32_t, void* ctx) {
        // If function and context were replaced in two separate steps, an answer between them
        // could reach this callback with the other context. The mismatch is counted before the
        // call, so a thread that sees 2000 calls also sees their mismatches.
        if (ctx != &g_context_a) ++g_pairing.mismatches;
        ++g_pairing.calls;
      };
  mivo_whiteboard_get_whiteboard_list_callback b =
      [](uint32_t, int, const uint64_t*, uint32_t, void* ctx) {
        if (ctx != &g_context_b) ++g_pairing.mismatches;
        ++g_pairing.calls;
      };
  // Flips until every answer came (answers come from the room's threads
  // through the UI thread, while the registrations change).
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Registered before the first answer can come.
  slate_.mivo_whiteboard_reg_get_whiteboard_list_callback(a, &g_context_a);
  // Runs until all 2000 answers are in; the deadline ends it if some never come, and the final
  // count then fails.
  std::thread flipper([&] {
    for (bool use_a = true; g_pairing.calls.load() < 2000 &&
                            std::chrono::steady_clock::now() < deadline;
         use_a = !use_a) {
      if (use_a) {
        slate_.mivo_whiteboard_reg_get_whiteboard_list_callback(a, &g_context_a);
      } else {
        slate_.mivo_whiteboard_reg_get_whiteboard_list_callback(b, &g_context_b);
      }
    }
  });
  for (int i = 0; i < 2000; ++i) slate_.mivo_whiteboard_get_whiteboard_list();
  flipper.join();
  // A last request, answered after all the others, flushes the queue.
  FlushWithAListRequest();
  EXPECT_EQ(0, g_pairing.mismatches.load());
  // Checked after the flush, so both a lost answer and a repeated one would change the number.
  EXPECT_EQ(2000, g_pairing.calls.load());
}

}  // namespace

namespace {

// Environment variable that tells the child from the parent; only its presence is tested, not its
// value.
constexpr char kNoRoomChild[] = "MIVO_SLATE_NO_ROOM_CHILD";

// In a child process without roomsim on its search path, initialize
// reports 12 (neither library loaded) and a plain board's creation 11.
TEST(SlateWithoutRoomLibrary, InitializeReportsTwelveCreateEleven) {
  if (getenv(kNoRoomChild) == nullptr) {
    // The parent: run this very test in a process of its own.
    std::string exe(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", &exe[0], exe.size());
    ASSERT_GT(length, 0);
    // readlink writes no terminating zero, so the string is cut to the returned length.
    exe.resize(static_cast<size_t>(length));
    std::string filter =
        "--gtest_filter=SlateWithoutRoomLibrary.InitializeReportsTwelveCreateEleven";
    std::string marker = std::string(kNoRoomChild) + "=1";
    char* argv[] = {&exe[0], &filter[0], nullptr};
    // The marker is the child's whole environment. Library search settings of the parent are
    // therefore not passed on, and the marker keeps the child from spawning yet another process.
    char* envp[] = {&marker[0], nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // False if a signal ended the child, so a crash fails here. Otherwise the exit status is 0
    // only if the child's own checks passed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    return;
  }
  void* handle = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  auto reg = reinterpret_cast<decltype(&mivo_whiteboard_reg_initialize_callback)>(
      dlsym(handle, "mivo_whiteboard_reg_initialize_callback"));
  auto initialize = reinterpret_cast<decltype(&mivo_whiteboard_initialize)>(
      dlsym(handle, "mivo_whiteboard_initialize"));
  ASSERT_TRUE(reg != nullptr && initialize != nullptr);
  // The fixture cannot be used here: its Open fails when the room library is not loaded.
  Recorder recorder;
  reg(
      [](int error, void* ctx) {
        auto* r = static_cast<Recorder*>(ctx);
        r->Note(&r->init_errors, error);
      },
      &recorder);
  initialize(1, "sign", 4);
  ASSERT_TRUE(recorder.WaitFor([&] { return !recorder.init_errors.empty(); }));
  EXPECT_EQ(std::vector<int>{12}, recorder.init_errors);
  // Confirms the setup: the reported 12 came with the room library really absent from the process.
  EXPECT_EQ(nullptr, dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD));
  reg(nullptr, nullptr);

  auto reg_create =
      reinterpret_cast<decltype(&mivo_whiteboard_reg_create_whiteboard_callback)>(
          dlsym(handle, "mivo_whiteboard_reg_create_whiteboard_callback"));
  auto create = reinterpret_cast<decltype(&mivo_whiteboard_create_whiteboard)>(
      dlsym(handle, "mivo_whiteboard_create_whiteboard"));
  ASSERT_TRUE(reg_create != nullptr && create != nullptr);
  reg_create(
      [](uint32_t seq, int error, const uint64_t* ids, uint32_t count,
         void* ctx) {
        EXPECT_EQ(nullptr, ids);
        EXPECT_EQ(0u, count);
        auto* r = static_cast<Recorder*>(ctx);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->create_results.emplace_back(seq, error);
        r->changed.notify_all();
      },
      &recorder);
  // The mode stays 0 from the braces, unlike the document board of the sequence test, which sets
  // it to 1.
  mivo_whiteboard_view_model plain{};
  plain.aspect_width = 4;
  plain.aspect_height = 3;
  plain.page_count = 1;
  const uint32_t seq = create(&plain);
  ASSERT_TRUE(
      recorder.WaitFor([&] { return !recorder.create_results.empty(); }));
  // The answer must carry the number that the create call returned, which ties it to this request.
  EXPECT_EQ((std::vector<std::pair<uint32_t, int>>{{seq, 11}}),
            recorder.create_results);
  reg_create(nullptr, nullptr);
}

}  // namespace
