// Initialize through the exports with each set of outside libraries: roomsim
// and docsim found (or not) on the search path. The controller binds both
// when it is made, so every set runs in a process of its own: the test
// re-runs itself with the set's search path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "include/mivo_slate.h"
#include "testing/docsim/docsim_client.h"
#include "testing/mivo_rerun_testing.h"

namespace {

// Its presence in the environment marks a process as the child, and its value picks the row of
// kCases to run.
constexpr char kCaseVariable[] = "MIVO_SLATE_DOCS_CASE";

// Shared between the test thread and the callbacks, which get its address as ctx. Both vector and
// counter are touched only with the mutex held.
struct InitResults {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> inits;
  int uninits = 0;

  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate runs with the mutex held, so it may read the fields but must not lock again.
    // The result is false if it still doesn't hold after 20 seconds.
    return changed.wait_for(lock, std::chrono::seconds(20), predicate);
  }
};

struct Case {
  const char* name;
  bool room;
  bool docs;
  int docs_init_error;
  int expected;
};

// Either docs error, -116 or -101, is expected to surface as 2030003, with or without the room
// library. With neither library the expected report is 12.
const Case kCases[] = {
    {"both", true, true, 0, 0},
    {"both_docs_fail", true, true, -116, 2030003},
    {"room_only", true, false, 0, 0},
    {"docs_only", false, true, 0, 0},
    {"docs_only_fail", false, true, -101, 2030003},
    {"neither", false, false, 0, 12},
};

// Runs `Case` in the child: initialize, an uninitialize and a second
// initialize; every report is counted exactly once.
void RunCase(const Case& c) {
  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, slate) << dlerror();
// The local variable takes the export's name, so `::` is needed to reach the header's declaration
// for the type. The decltype is unevaluated, so the test needs no link against the library.
#define SLATE(name) \
  auto name = reinterpret_cast<decltype(&::name)>(dlsym(slate, #name));
  SLATE(mivo_whiteboard_reg_initialize_callback)
  SLATE(mivo_whiteboard_reg_uninitialize_callback)
  SLATE(mivo_whiteboard_initialize)
  SLATE(mivo_whiteboard_uninitialize)
  SLATE(mivo_whiteboard_set_cache_folder)
  SLATE(mivo_whiteboard_set_test_env)
  SLATE(mivo_whiteboard_set_custom_config)
#undef SLATE
  InitResults results;
  mivo_whiteboard_reg_initialize_callback(
      [](int error, void* ctx) {
        auto* r = static_cast<InitResults*>(ctx);
        std::lock_guard<std::mutex> hold(r->mutex);
        r->inits.push_back(error);
        r->changed.notify_all();
      },
      &results);
  mivo_whiteboard_reg_uninitialize_callback(
      [](int, void* ctx) {
        auto* r = static_cast<InitResults*>(ctx);
        std::lock_guard<std::mutex> hold(r->mutex);
        ++r->uninits;
        r->changed.notify_all();
      },
      &results);
  mivo_whiteboard_set_cache_folder("/tmp/slate cache");
  mivo_whiteboard_set_test_env(true);
  mivo_whiteboard_set_custom_config("k", "v");

  DocsimClient docsim;
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so this checks what
  // the slate calls above loaded instead of loading it here.
  const bool docs_loaded =
      docsim.Open("libMivoFolio.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_EQ(c.docs, docs_loaded);
  if (docs_loaded) docsim.docsim_set_init_error(c.docs_init_error);
  ASSERT_EQ(c.room,
            dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD) != nullptr);

  // 64 hex digits, which the log below shows as the same digits with a sign_len of 32.
  const std::string sign = "00ff" + std::string(60, '1');
  mivo_whiteboard_initialize(5, sign.c_str(), static_cast<uint32_t>(sign.size()));
  ASSERT_TRUE(results.WaitFor([&] { return results.inits.size() == 1; }));
  mivo_whiteboard_uninitialize();
  // Ten characters that aren't 64 hex digits: the log shows their ASCII bytes, 30 to 39, then 22
  // zero bytes (44 digits) to fill 32.
  mivo_whiteboard_initialize(5, "0123456789", 10);
  ASSERT_TRUE(results.WaitFor([&] { return results.inits.size() == 2; }));
  if (docs_loaded) docsim.docsim_wait_idle();
  // An uninitialize queued behind anything the second initialize handed
  // over: a signal connected twice would have reported again by now.
  mivo_whiteboard_uninitialize();
  ASSERT_TRUE(results.WaitFor([&] { return results.uninits == 2; }));
  std::lock_guard<std::mutex> hold(results.mutex);
  // Comparing the whole vector catches a repeated report as a third element, as well as a wrong
  // code.
  EXPECT_EQ(std::vector<int>({c.expected, c.expected}), results.inits);

  if (!docs_loaded) return;
  const std::vector<std::string> log = docsim.CallLog();
  // Matches whole lines, so field order and spacing count, but not the position of a call in the
  // log.
  auto has = [&](const std::string& line) {
    for (const std::string& each : log) {
      if (each == line) return true;
    }
    return false;
  };
  // As settings of the whiteboard's own session.
  EXPECT_TRUE(has(R"({"fn":"mivo_docs_set_custom_config","key":"docs_session.cache_directory","value":"/tmp/slate cache"})"));
  EXPECT_TRUE(has(R"({"fn":"mivo_docs_set_custom_config","key":"docs_session.test_env","value":"true"})"));
  EXPECT_TRUE(has(R"({"fn":"mivo_docs_set_custom_config","key":"docs_session.config.k","value":"v"})"));
  EXPECT_TRUE(has(R"({"fn":"mivo_docs_init","seq":1,"app_id":5,"sign":"00ff)" +
                  std::string(60, '1') +
                  R"(","sign_len":32,"folder":"/tmp/slate cache"})"));
  EXPECT_TRUE(has(R"({"fn":"mivo_docs_init","seq":2,"app_id":5,"sign":"30313233343536373839)" +
                  std::string(44, '0') +
                  R"(","sign_len":32,"folder":"/tmp/slate cache"})"));
  mivo_whiteboard_reg_initialize_callback(nullptr, nullptr);
  mivo_whiteboard_reg_uninitialize_callback(nullptr, nullptr);
}

// Plays both roles: without the variable it starts one child per case, and the child's filter
// leads back here to run RunCase.
TEST(SlateDocsInitialize, ReportsByTheLibrariesFound) {
  const char* selected = getenv(kCaseVariable);
  if (selected != nullptr) {
    for (const Case& c : kCases) {
      if (std::string(c.name) == selected) RunCase(c);
    }
    return;
  }
  for (const Case& c : kCases) {
    std::string path = "LD_LIBRARY_PATH=";
    if (c.room) path += ROOMSIM_STAGE_DIR ":";
    if (c.docs) path += DOCSIM_FOLIO_DIR;
    // EXPECT lets the remaining cases run after one fails, and the name tells which it was.
    EXPECT_EQ(0, RerunSelfInChild("SlateDocsInitialize.*",
                                  {std::string(kCaseVariable) + "=" + c.name,
                                   path}))
        << c.name;
  }
}

}  // namespace
