// An application that uses the document library itself and also shows
// whiteboards: whichever of the two starts the document library first, and
// after the whiteboard stopped, every request the application makes is
// answered exactly once, and the whiteboard's initialize answers as its
// header says. The application is this process: it opens the document
// library (docsim) by name, the one the whiteboard library binds, and calls
// it directly. Each case runs in a process of its own, since the whiteboard
// controller binds its libraries once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/mivo_folio.h"
#include "include/mivo_slate.h"
#include "testing/docsim/docsim_client.h"
#include "testing/mivo_rerun_testing.h"

namespace {

constexpr char kCaseVariable[] = "MIVO_SLATE_DOCS_OWNER_CASE";
constexpr char kDocument[] =
    R"({"file_id":"app-doc","type":8,"name":"a.pdf","records":[{"name":"r",)"
    R"("pages":[{"page":1,"width":64,"height":48}]}]})";

enum class Step {
  kAppStarts,      // registers its init and load callbacks, then inits
  kAppLoads,       // loads its document
  kAppStops,       // uninits
  kSlateSettings,  // cache folder, test environment, custom configuration
  kSlateStarts,    // initialize, and waits for its answer
  kSlateUploads,   // a document through the whiteboard; one result
  kSlateStops,     // uninitialize, and waits for its answer
  kSlateUnloads,   // the whiteboard library is unloaded
  // Misuse: the application starts the document library while the
  // whiteboard has it (mivo_docs_init, or with a token), and waits until
  // the library has answered that start.
  kAppStartsBeside,
  kAppStartsBesideWithToken,
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<int> slate_inits;    // the whiteboard's initialize answers
  std::vector<int> slate_uploads;  // the upload results, in order
  // The application had the document library whenever the whiteboard
  // started: nothing of the whiteboard's may reach it but the started query.
  bool slate_leaves_docs_alone;
};

using S = Step;
constexpr int kRefused = kMivoWhiteboardDocsInitFailed;
const Case kCases[] = {
    {"application_first",
     {S::kAppStarts, S::kAppLoads, S::kSlateSettings, S::kSlateStarts,
      S::kAppLoads, S::kSlateUploads, S::kSlateStops, S::kAppLoads},
     {kRefused},
     {kMivoWhiteboardFailed},  // no document library for the whiteboard
     true},
    // The whiteboard has the library until it stops; then the application
    // takes it, and a later uninitialize or initialize of the whiteboard
    // leaves it so.
    {"whiteboard_first_then_application_loads",
     {S::kSlateSettings, S::kSlateStarts, S::kSlateUploads, S::kSlateStops,
      S::kAppStarts, S::kAppLoads, S::kSlateStops, S::kAppLoads,
      S::kSlateStarts, S::kAppLoads},
     {0, kRefused},
     {0},
     false},
    {"whiteboard_stopped_application_goes_on",
     {S::kAppStarts, S::kSlateSettings, S::kSlateStarts, S::kSlateStops,
      S::kSlateUnloads, S::kAppLoads, S::kAppStops, S::kAppStarts,
      S::kAppLoads},
     {kRefused},
     {},
     true},
    // The library's answer to a start the application makes beside the
    // whiteboard's session reaches the whiteboard's registration: no
    // initialize waits for it, so none is answered again, and the session
    // goes on.
    {"application_starts_beside_the_whiteboard",
     {S::kSlateSettings, S::kSlateStarts, S::kAppStartsBeside,
      S::kSlateUploads, S::kSlateStops},
     {0},
     {0},
     false},
    {"application_starts_beside_the_whiteboard_with_token",
     {S::kSlateSettings, S::kSlateStarts, S::kAppStartsBesideWithToken,
      S::kSlateUploads, S::kSlateStops},
     {0},
     {0},
     false},
};

// Answers as they arrive, on the libraries' threads.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<unsigned, std::vector<int>> docs_inits;  // seq -> errors
  std::map<unsigned, std::vector<int>> docs_loads;
  std::vector<int> slate_inits;
  int slate_uninits = 0;
  std::map<uint32_t, std::vector<int>> slate_uploads;

  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), predicate);
  }
  template <typename Record>
  void Note(Record record) {
    std::lock_guard<std::mutex> hold(mutex);
    record();
    changed.notify_all();
  }
};

Answers* g_answers = nullptr;

void RunCase(const Case& c) {
  Answers answers;
  g_answers = &answers;
  // The application's own document library, opened first by name.
  DocsimClient docsim;
  ASSERT_TRUE(docsim.Open("libMivoFolio.so"));
  void* folio = dlopen("libMivoFolio.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, folio);
#define FOLIO(name) \
  auto name = reinterpret_cast<decltype(&::name)>(dlsym(folio, #name));
  FOLIO(mivo_docs_init)
  FOLIO(mivo_docs_init_with_token)
  FOLIO(mivo_docs_uninit)
  FOLIO(mivo_docs_load)
  FOLIO(mivo_docs_reg_init_notify)
  FOLIO(mivo_docs_reg_load_notify)
#undef FOLIO
  ASSERT_TRUE(docsim.docsim_add_document(kDocument));

  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, slate) << dlerror();
#define SLATE(name) \
  auto name = reinterpret_cast<decltype(&::name)>(dlsym(slate, #name));
  SLATE(mivo_whiteboard_reg_initialize_callback)
  SLATE(mivo_whiteboard_reg_uninitialize_callback)
  SLATE(mivo_whiteboard_docs_reg_upload_callback)
  SLATE(mivo_whiteboard_initialize)
  SLATE(mivo_whiteboard_uninitialize)
  SLATE(mivo_whiteboard_docs_upload)
  SLATE(mivo_whiteboard_set_cache_folder)
  SLATE(mivo_whiteboard_set_test_env)
  SLATE(mivo_whiteboard_set_custom_config)
#undef SLATE
  mivo_whiteboard_reg_initialize_callback(
      [](int error, void*) {
        g_answers->Note([&] { g_answers->slate_inits.push_back(error); });
      },
      nullptr);
  mivo_whiteboard_reg_uninitialize_callback(
      [](int, void*) { g_answers->Note([] { ++g_answers->slate_uninits; }); },
      nullptr);
  mivo_whiteboard_docs_reg_upload_callback(
      [](uint32_t seq, int error, const char*, void*) {
        g_answers->Note([&] { g_answers->slate_uploads[seq].push_back(error); });
      },
      nullptr);

  std::vector<unsigned> app_inits, app_loads;
  std::vector<uint32_t> uploads;
  int app_starts = 0, app_stops = 0;
  size_t slate_starts = 0, slate_stops = 0;
  for (Step step : c.steps) {
    switch (step) {
      case Step::kAppStarts:
        ++app_starts;
        mivo_docs_reg_init_notify(
            [](unsigned seq, int error, void*) {
              g_answers->Note(
                  [&] { g_answers->docs_inits[seq].push_back(error); });
            },
            nullptr);
        mivo_docs_reg_load_notify(
            [](unsigned seq, int error, int, const char*,
               const MivoDocsSplitFile*, int, void*) {
              g_answers->Note(
                  [&] { g_answers->docs_loads[seq].push_back(error); });
            },
            nullptr);
        app_inits.push_back(
            mivo_docs_init(9, reinterpret_cast<const unsigned char*>("app"), 3,
                           "/tmp/app folder"));
        ASSERT_TRUE(answers.WaitFor(
            [&] { return answers.docs_inits.count(app_inits.back()) != 0; }));
        break;
      case Step::kAppLoads:
        app_loads.push_back(mivo_docs_load("app-doc", ""));
        break;
      case Step::kAppStops:
        ++app_stops;
        // Its answers still queued are dropped by the shutdown: wait first.
        ASSERT_TRUE(answers.WaitFor(
            [&] { return answers.docs_loads.size() >= app_loads.size(); }));
        mivo_docs_uninit();
        break;
      case Step::kSlateSettings:
        mivo_whiteboard_set_cache_folder("/tmp/slate cache");
        mivo_whiteboard_set_test_env(true);
        mivo_whiteboard_set_custom_config("slate_key", "v");
        break;
      case Step::kSlateStarts:
        ++slate_starts;
        mivo_whiteboard_initialize(5, "slate", 5);
        ASSERT_TRUE(answers.WaitFor(
            [&] { return answers.slate_inits.size() == slate_starts; }));
        break;
      case Step::kSlateUploads:
        uploads.push_back(mivo_whiteboard_docs_upload("/tmp/x.pdf", 0, ""));
        ASSERT_TRUE(answers.WaitFor(
            [&] { return answers.slate_uploads.count(uploads.back()) != 0; }));
        break;
      case Step::kSlateStops:
        ++slate_stops;
        mivo_whiteboard_uninitialize();
        ASSERT_TRUE(answers.WaitFor([&] {
          return answers.slate_uninits == static_cast<int>(slate_stops);
        }));
        break;
      case Step::kAppStartsBeside:
        mivo_docs_init(9, reinterpret_cast<const unsigned char*>("app"), 3,
                       "/tmp/app folder");
        docsim.docsim_wait_idle();
        break;
      case Step::kAppStartsBesideWithToken: {
        const std::string token(256, 'a');
        mivo_docs_init_with_token(
            reinterpret_cast<const unsigned char*>(token.c_str()),
            "/tmp/app folder");
        docsim.docsim_wait_idle();
        break;
      }
      case Step::kSlateUnloads:
        mivo_whiteboard_reg_initialize_callback(nullptr, nullptr);
        mivo_whiteboard_reg_uninitialize_callback(nullptr, nullptr);
        mivo_whiteboard_docs_reg_upload_callback(nullptr, nullptr);
        ASSERT_EQ(0, dlclose(slate));
        slate = nullptr;
        break;
    }
  }

  // Every request has its answer; then anything more would have come.
  EXPECT_TRUE(answers.WaitFor([&] {
    return answers.docs_loads.size() >= app_loads.size() &&
           answers.slate_uploads.size() >= uploads.size();
  }));
  docsim.docsim_wait_idle();
  if (slate != nullptr) {
    // Anything the whiteboard still hands to its UI thread arrives before
    // this uninitialize's answer.
    mivo_whiteboard_uninitialize();
    EXPECT_TRUE(answers.WaitFor([&] {
      return answers.slate_uninits == static_cast<int>(slate_stops) + 1;
    }));
  }
  std::lock_guard<std::mutex> hold(answers.mutex);
  std::map<unsigned, std::vector<int>> want_inits, want_loads;
  for (unsigned seq : app_inits) want_inits[seq] = {0};
  for (unsigned seq : app_loads) want_loads[seq] = {0};
  EXPECT_EQ(want_inits, answers.docs_inits);
  EXPECT_EQ(want_loads, answers.docs_loads);
  EXPECT_EQ(c.slate_inits, answers.slate_inits);
  std::map<uint32_t, std::vector<int>> want_uploads;
  for (size_t i = 0; i < uploads.size() && i < c.slate_uploads.size(); ++i) {
    want_uploads[uploads[i]] = {c.slate_uploads[i]};
  }
  EXPECT_EQ(want_uploads, answers.slate_uploads);

  if (!c.slate_leaves_docs_alone) return;
  // Of the whiteboard, only the started query reached the library.
  std::map<std::string, int> calls;
  for (const std::string& line : docsim.CallLog()) {
    const size_t end = line.find('"', 7);
    calls[line.substr(7, end - 7)]++;
  }
  const std::map<std::string, int> want_calls = {
      {"mivo_docs_get_custom_config", static_cast<int>(slate_starts)},
      {"mivo_docs_init", app_starts},
      {"mivo_docs_load", static_cast<int>(app_loads.size())},
      {"mivo_docs_reg_init_notify", app_starts},
      {"mivo_docs_reg_load_notify", app_starts},
      {"mivo_docs_uninit", app_stops},
  };
  std::map<std::string, int> made;
  for (const auto& [fn, count] : calls) {
    if (count != 0) made[fn] = count;
  }
  std::map<std::string, int> want_made;
  for (const auto& [fn, count] : want_calls) {
    if (count != 0) want_made[fn] = count;
  }
  EXPECT_EQ(want_made, made);
}

TEST(SlateDocsOwner, EveryApplicationRequestIsAnsweredOnce) {
  const char* selected = getenv(kCaseVariable);
  if (selected != nullptr) {
    for (const Case& c : kCases) {
      if (std::string(c.name) == selected) RunCase(c);
    }
    return;
  }
  for (const Case& c : kCases) {
    EXPECT_EQ(0, RerunSelfInChild(
                     "SlateDocsOwner.*",
                     {std::string(kCaseVariable) + "=" + c.name,
                      "LD_LIBRARY_PATH=" ROOMSIM_STAGE_DIR ":" DOCSIM_FOLIO_DIR}))
        << c.name;
  }
}

}  // namespace
