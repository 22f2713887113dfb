// Unloading libMivoSlate.so: dlclose of an initialised library stops its
// threads and unmaps it, a new dlopen starts afresh, and a process that
// exits while the library is initialised exits cleanly.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "include/mivo_slate.h"
#include "testing/mivo_rerun_testing.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost_input.h"


// Every test of this program loads and unloads the library. The leak checker
// of this compiler's sanitizer runtime misreads the dynamic TLS that the
// test's own threads kept of unloaded libraries (it takes a stale record for
// a TLS block and crashes in its tracer at exit, whichever test ran); not
// reading dynamic TLS through the interceptor avoids that, as it does for
// the children below. An ASAN_OPTIONS of the environment is read after this.
extern "C" __attribute__((visibility("default"))) const char*
__asan_default_options() {
  return "intercept_tls_get_addr=0";
}

namespace {

std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ids.insert(entry->d_name);
  }
  closedir(tasks);
  return ids;
}

std::string ThreadName(const std::string& id) {
  std::ifstream comm("/proc/self/task/" + id + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool Mapped(const std::string& file_name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(file_name) != std::string::npos) return true;
  }
  return false;
}

struct InitResults {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> errors;
};

// Loads the library, initialises it with roomsim and waits for the report.
void* LoadAndInitialize(InitResults* results) {
  void* handle = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, handle) << dlerror();
  if (handle == nullptr) return nullptr;
  auto reg = reinterpret_cast<decltype(&mivo_whiteboard_reg_initialize_callback)>(
      dlsym(handle, "mivo_whiteboard_reg_initialize_callback"));
  auto initialize = reinterpret_cast<decltype(&mivo_whiteboard_initialize)>(
      dlsym(handle, "mivo_whiteboard_initialize"));
  reg(
      [](int error, void* context) {
        auto* r = static_cast<InitResults*>(context);
        std::lock_guard<std::mutex> hold(r->mutex);
        r->errors.push_back(error);
        r->changed.notify_all();
      },
      results);
  initialize(1, "sign", 4);
  std::unique_lock<std::mutex> lock(results->mutex);
  EXPECT_TRUE(results->changed.wait_for(lock, std::chrono::seconds(30), [&] {
    return !results->errors.empty();
  }));
  return handle;
}

TEST(SlateUnload, DlcloseStopsItsThreadsUnmapsAndALaterLoadStartsAgain) {
  const std::string file = "libMivoSlate.so";
  ASSERT_FALSE(Mapped(file));
  // A sanitizer runtime starts a helper thread of its own with the first
  // thread the process makes: let it exist before counting.
  std::thread([] {}).join();
  const std::set<std::string> before = ThreadIds();
  for (int round = 0; round < 3; ++round) {
    InitResults results;
    void* handle = LoadAndInitialize(&results);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(std::vector<int>{0}, results.errors) << "round " << round;
    EXPECT_GT(ThreadIds().size(), before.size());  // UI thread, "view_log"
    ASSERT_EQ(0, dlclose(handle));
    EXPECT_EQ(nullptr, dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_NOLOAD));
    EXPECT_FALSE(Mapped(file)) << "round " << round;
    EXPECT_FALSE(Mapped("libMivoStage.so")) << "round " << round;
    // Every thread the library or its room library started has ended.
    const std::set<std::string> after = ThreadIds();
    for (const std::string& id : after) {
      EXPECT_EQ(1u, before.count(id))
          << "thread " << id << " (" << ThreadName(id) << ") left running";
    }
  }
}

struct ListAnswers {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, int>> answers;  // {seq, error}
};

TEST(SlateUnload, DlcloseAnswersARequestStillWaitingForTheRoom) {
  InitResults results;
  void* handle = LoadAndInitialize(&results);
  ASSERT_NE(nullptr, handle);
  void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, room);
  auto hold = reinterpret_cast<void (*)(bool)>(dlsym(room, "roomsim_set_hold"));
  ASSERT_NE(nullptr, hold);
  hold(true);
  dlclose(room);
  auto reg_list = reinterpret_cast<
      decltype(&mivo_whiteboard_reg_get_whiteboard_list_callback)>(
      dlsym(handle, "mivo_whiteboard_reg_get_whiteboard_list_callback"));
  auto get_list =
      reinterpret_cast<decltype(&mivo_whiteboard_get_whiteboard_list)>(
          dlsym(handle, "mivo_whiteboard_get_whiteboard_list"));
  auto get_current =
      reinterpret_cast<decltype(&mivo_whiteboard_get_current_whiteboard)>(
          dlsym(handle, "mivo_whiteboard_get_current_whiteboard"));
  ListAnswers list;
  reg_list(
      [](uint32_t seq, int error, const uint64_t*, uint32_t, void* context) {
        auto* answers = static_cast<ListAnswers*>(context);
        std::lock_guard<std::mutex> lock(answers->mutex);
        answers->answers.emplace_back(seq, error);
      },
      &list);
  const uint32_t seq = get_list();
  get_current(0);  // sync: the request has reached the room
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    EXPECT_TRUE(list.answers.empty());
  }
  ASSERT_EQ(0, dlclose(handle));
  std::lock_guard<std::mutex> lock(list.mutex);
  EXPECT_EQ((std::vector<std::pair<uint32_t, int>>{{seq, 3000001}}),
            list.answers);
}

TEST(SlateUnload, UnloadWhileUninitializeDestroysTheViews) {
  // The uninitialise task destroys the views on the UI thread; the unload
  // tears the controller down on this one as soon as the room library has
  // stopped, which that task does just before.
  constexpr size_t kViews = 40;
  for (int round = 0; round < 3; ++round) {
    InitResults results;
    void* handle = LoadAndInitialize(&results);
    ASSERT_NE(nullptr, handle);
    auto reg_view = reinterpret_cast<
        decltype(&mivo_whiteboard_reg_create_view_callback)>(
        dlsym(handle, "mivo_whiteboard_reg_create_view_callback"));
    auto create_view = reinterpret_cast<decltype(&mivo_whiteboard_create_view)>(
        dlsym(handle, "mivo_whiteboard_create_view"));
    auto uninitialize =
        reinterpret_cast<decltype(&mivo_whiteboard_uninitialize)>(
            dlsym(handle, "mivo_whiteboard_uninitialize"));
    void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, room);
    auto room_running = reinterpret_cast<bool (*)()>(
        dlsym(room, "roomsim_is_running"));
    ASSERT_NE(nullptr, room_running);
    reg_view(
        [](uint32_t, int error, uint64_t, void* context) {
          auto* r = static_cast<InitResults*>(context);
          std::lock_guard<std::mutex> hold(r->mutex);
          r->errors.push_back(error);
          r->changed.notify_all();
        },
        &results);
    HWND app = mwhost_create_app_window(10, 10, 640, 360, 0xFF000000);
    ASSERT_NE(nullptr, app);
    for (size_t i = 0; i < kViews; ++i) create_view(app);
    {
      std::unique_lock<std::mutex> lock(results.mutex);
      ASSERT_TRUE(results.changed.wait_for(lock, std::chrono::seconds(30), [&] {
        return results.errors.size() == kViews + 1;
      }));
      EXPECT_EQ(std::vector<int>(kViews + 1, 0), results.errors);
    }
    uninitialize();
    while (room_running()) std::this_thread::yield();
    EXPECT_EQ(0, dlclose(handle)) << "round " << round;
    dlclose(room);
    mw::DestroyWindow(app);
  }
}

// Runs the exit probe; its exit status.
int RunExitProbe(const char* mode) {
  std::string probe = MIVO_SLATE_EXIT_PROBE;
  std::string library = MIVO_SLATE_LIBRARY;
  std::string how = mode;
  std::string docs = MIVO_FOLIO_LIBRARY_FILE;
  char* argv[] = {&probe[0], &library[0], &how[0], &docs[0], nullptr};
  std::vector<std::string> environment = EnvironmentForEndingChild();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, envp.data()) !=
      0) {
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SlateUnload, ExitWhileInitialisedExitsWithZero) {
  for (const char* mode : {"main", "callback"}) {
    EXPECT_EQ(0, RunExitProbe(mode)) << "exit from " << mode;
  }
}

// A request still waits for the room when the application returns from
// main: the application's exit-time clean-up has run by the time the
// library's own runs, so the library calls nothing of it then. A child
// forked meanwhile exits at once, tearing down nothing of the parent's.
TEST(SlateUnload, ExitWithARequestWaitingCallsNothingOfTheApplication) {
  for (const char* mode : {"waiting", "fork"}) {
    EXPECT_EQ(0, RunExitProbe(mode)) << "mode " << mode;
  }
}

// Leaving and joining again, then quitting while the document library's
// stop is still on its way: what was queued behind the stop (the new
// session's start, the application's load) runs no more once the process
// exits. The sanitizers turn any use of what exit tore down into a non-zero
// status; each row runs three times, as the race is a matter of timing.
class SlateQuitAfterRejoin : public ::testing::TestWithParam<const char*> {};

TEST_P(SlateQuitAfterRejoin, TheProcessEndsCleanly) {
  for (int run = 1; run <= 3; ++run) {
    EXPECT_EQ(0, RunExitProbe(GetParam())) << "run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SlateQuitAfterRejoin,
                         ::testing::Values("uninit", "rejoin", "rejoin-load"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           std::string name = row.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
