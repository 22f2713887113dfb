// An application that uses the document library itself beside the
// whiteboard library, which starts it for sessions of its own: each owns
// what it registered and started.
// - The application's fourteen registrations answer only its own requests:
//   none of its callbacks hears the whiteboard's session (a page download
//   of a board failing included), and all are still in force after it.
// - A callback of the application's that uninitializes the whiteboard and
//   then asks a whiteboard getter is answered: no thread of either library
//   waits for good for the other's.
// - The application's own start-up that failed offline leaves the library
//   as its uninit does: with the network back, the whiteboard starts it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/slate_upload_flow/mivo_slate_shared_folio_testing.h"

namespace slate_testing {
namespace {

constexpr char kChildVariable[] = "MIVO_FOLIO_OWNERS_CHILD";
constexpr auto kBound = std::chrono::seconds(120);

// The context the application registers with, and what it heard.
int g_app_context = 0;

struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::string, int> calls;   // by registration
  std::map<unsigned, int> answers;    // by sequence: the error
  int foreign_contexts = 0;

  void Note(const char* name, void* context, unsigned seq, int error) {
    std::lock_guard<std::mutex> hold(lock);
    ++calls[name];
    if (seq != 0) answers[seq] = error;
    if (context != &g_app_context) ++foreign_contexts;
    changed.notify_all();
  }
  int Calls(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = calls.find(name);
    return found == calls.end() ? 0 : found->second;
  }
  bool WaitForCall(const std::string& name) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, kBound,
                            [&] { return calls.count(name) != 0; });
  }
  bool WaitForAnswer(unsigned seq, int* error) {
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, kBound,
                          [&] { return answers.count(seq) != 0; })) {
      return false;
    }
    *error = answers[seq];
    return true;
  }
  void Forget() {
    std::lock_guard<std::mutex> hold(lock);
    calls.clear();
    answers.clear();
  }
};

Heard g_heard;

template <typename F>
F Fn(void* folio, const char* name) {
  return reinterpret_cast<F>(dlsym(folio, name));
}
#define FOLIO(name) Fn<decltype(&::name)>(folio, #name)

// One row per registration function: the application registers it.
struct Registration {
  const char* name;
  void (*reg)(void* folio);
};

const Registration kRegistrations[] = {
    {"init",
     [](void* folio) {
       FOLIO(mivo_docs_reg_init_notify)(
           [](unsigned seq, int error, void* c) {
             g_heard.Note("init", c, seq, error);
           },
           &g_app_context);
     }},
    {"uploading",
     [](void* folio) {
       FOLIO(mivo_docs_reg_uploading_notify)(
           [](unsigned seq, int error, const char*, const MivoProgress*,
              void* c) { g_heard.Note("uploading", c, seq, error); },
           &g_app_context);
     }},
    {"convert_status",
     [](void* folio) {
       FOLIO(mivo_docs_reg_convert_status_notify)(
           [](unsigned seq, int error, const MivoDocsConvertInfo*, void* c) {
             g_heard.Note("convert_status", c, seq, error);
           },
           &g_app_context);
     }},
    {"cancel_upload",
     [](void* folio) {
       FOLIO(mivo_docs_reg_cancel_upload_notify)(
           [](unsigned seq, int error, void* c) {
             g_heard.Note("cancel_upload", c, seq, error);
           },
           &g_app_context);
     }},
    {"load",
     [](void* folio) {
       FOLIO(mivo_docs_reg_load_notify)(
           [](unsigned seq, int error, int, const char*,
              const MivoDocsSplitFile*, int,
              void* c) { g_heard.Note("load", c, seq, error); },
           &g_app_context);
     }},
    {"page_image",
     [](void* folio) {
       FOLIO(mivo_docs_reg_get_page_image_notify)(
           [](unsigned seq, int error, MivoDocsStatus status,
              MivoDocsImageSource, const MivoDocsPageReply*, void* c) {
             // The final answer only.
             if (error == 0 && status != MivoDocsRendering) return;
             g_heard.Note("page_image", c, seq, error);
           },
           &g_app_context);
     }},
    {"query_file_info",
     [](void* folio) {
       FOLIO(mivo_docs_reg_query_file_info_notify)(
           [](unsigned seq, int error, const MivoDocsFileInfo*, void* c) {
             g_heard.Note("query_file_info", c, seq, error);
           },
           &g_app_context);
     }},
    {"file_saveas",
     [](void* folio) {
       FOLIO(mivo_docs_reg_file_saveas_notify)(
           [](unsigned seq, int error, void* c) {
             g_heard.Note("file_saveas", c, seq, error);
           },
           &g_app_context);
     }},
    {"download_cache",
     [](void* folio) {
       FOLIO(mivo_docs_reg_download_cache_notify)(
           [](unsigned seq, int error, void* c) {
             g_heard.Note("download_cache", c, seq, error);
           },
           &g_app_context);
     }},
    {"cache_exist",
     [](void* folio) {
       FOLIO(mivo_docs_reg_cache_exist_notify)(
           [](unsigned seq, int error, bool, void* c) {
             g_heard.Note("cache_exist", c, seq, error);
           },
           &g_app_context);
     }},
    {"cancel_cache",
     [](void* folio) {
       FOLIO(mivo_docs_reg_cancel_cache_notify)(
           [](unsigned seq, int error, void* c) {
             g_heard.Note("cancel_cache", c, seq, error);
           },
           &g_app_context);
     }},
    {"downloading",
     [](void* folio) {
       FOLIO(mivo_docs_reg_downloading_notify)(
           [](unsigned seq, int error, const MivoProgress*, void* c) {
             g_heard.Note("downloading", c, seq, error);
           },
           &g_app_context);
     }},
    // The library never calls it (a save-as cannot be cancelled): it is
    // only never heard.
    {"cancel_saveas",
     [](void* folio) {
       FOLIO(mivo_docs_reg_cancel_saveas_notify)(
           [](unsigned seq, int error, void* c) {
             g_heard.Note("cancel_saveas", c, seq, error);
           },
           &g_app_context);
     }},
    {"error",
     [](void* folio) {
       FOLIO(mivo_docs_reg_error_notify)(
           [](const char*, int error, void* c) {
             g_heard.Note("error", c, 0, error);
           },
           &g_app_context);
     }},
};

class SlateFolioOwners : public SharedFolioTest {
 protected:
  const char* ChildVariable() const override { return kChildVariable; }

  void RegisterAll() {
    for (const Registration& row : kRegistrations) row.reg(folio_);
  }

  void SetWhiteboardFolders() {
    reinterpret_cast<decltype(&mivo_whiteboard_set_cache_folder)>(
        dlsym(slate_.handle, "mivo_whiteboard_set_cache_folder"))(
        (root_ + "/slate cache").c_str());
  }

  // The application's own start-up; its answer (1 when none came).
  int AppInit() {
    void* folio = folio_;
    const unsigned seq = FOLIO(mivo_docs_init)(
        app_id_, reinterpret_cast<const unsigned char*>(sign_.data()),
        static_cast<unsigned>(sign_.size()), (root_ + "/app").c_str());
    int error = 1;
    g_heard.WaitForAnswer(seq, &error);
    return error;
  }

  // Whether the standin has reset `count` page-file transfers.
  bool WaitForResets(int count) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    const std::string wanted = "\"reset\":";
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string counts = Host().Command("faults counts");
      const size_t at = counts.find(wanted);
      if (at != std::string::npos &&
          std::atoi(counts.c_str() + at + wanted.size()) >= count) {
        return true;
      }
      usleep(20 * 1000);
    }
    return false;
  }

  // Shows the red page's board while its page file cannot be fetched (the
  // transfers are cut), then can: it ends red.
  uint32_t ShowBoardAfterFailedDownloads() {
    EXPECT_TRUE(Host().Ok("faults start 1 100 reset /" + red_hash_ + "/"));
    std::atomic<bool> failed{false};
    std::thread releaser([&] {
      failed = WaitForResets(2);
      Host().Ok("faults stop");
    });
    const uint32_t middle = ShowBoardMiddle(file_id_);
    releaser.join();
    EXPECT_TRUE(failed) << "no page-file transfer of the board failed";
    return middle;
  }

  // In the application's own session, asks what makes each callback of
  // its table answer, and waits for each.
  void AppAsksForEveryCallback() {
    void* folio = folio_;
    auto heard = [](const char* name) {
      EXPECT_TRUE(g_heard.WaitForCall(name)) << name << " was not heard";
    };
    ASSERT_EQ(0, AppInit());
    FOLIO(mivo_docs_upload)(red_path_.c_str(), 1, "");
    heard("uploading");
    heard("convert_status");
    FOLIO(mivo_docs_cancel_upload)(0);
    heard("cancel_upload");
    FOLIO(mivo_docs_query_file_info)("");
    heard("query_file_info");
    FOLIO(mivo_docs_download_file)("", "", "");
    heard("file_saveas");
    FOLIO(mivo_docs_cancel_download_cache)(0);
    heard("cancel_cache");
    FOLIO(mivo_docs_cache_exist)(file_id_.c_str(), "");
    heard("cache_exist");
    FOLIO(mivo_docs_load)(file_id_.c_str(), "");
    heard("load");
    // Its page file cannot be fetched: the page and the error answer.
    EXPECT_TRUE(Host().Ok("faults start 1 100 reset /" + red_hash_ + "/"));
    const MivoDocsPageRequest request{1, 1.0f, 0};
    FOLIO(mivo_docs_get_page_image)(file_id_.c_str(), &request);
    heard("error");
    heard("page_image");
    EXPECT_TRUE(Host().Ok("faults stop"));
    FOLIO(mivo_docs_download_cache)(file_id_.c_str(), "");
    heard("downloading");
    heard("download_cache");
    FOLIO(mivo_docs_uninit)();
  }

  std::string file_id_;
};

// ---- the application's registrations ----

TEST_F(SlateFolioOwners, TheApplicationsCallbacksHearOnlyItsOwnRequests) {
  if (!InChild()) {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    EXPECT_EQ(0, RunInChild("callbacks"));
    return;
  }
  void* folio = folio_;
  ASSERT_EQ(0, FOLIO(mivo_docs_set_cache_directory)(
                   (root_ + "/app cache").c_str()));
  RegisterAll();
  SetWhiteboardFolders();
  ASSERT_EQ("init 0", Initialize());
  // Its session's keys are the whiteboard's: the application's call is
  // refused, and the boards keep their byte order.
  EXPECT_FALSE(FOLIO(mivo_docs_set_custom_config)("docs_session.rgba_type",
                                                  "true"));
  file_id_ = UploadRedPage();
  ASSERT_FALSE(file_id_.empty());
  EXPECT_EQ(kRed, ShowBoardAfterFailedDownloads());
  slate_.mivo_whiteboard_destroy_view(view_);
  ASSERT_TRUE(Uninitialize());
  for (const Registration& row : kRegistrations) {
    EXPECT_EQ(0, g_heard.Calls(row.name))
        << row.name << ": the application heard the whiteboard's session";
  }
  g_heard.Forget();

  // Without registering again.
  AppAsksForEveryCallback();
  for (const Registration& row : kRegistrations) {
    const bool never_called = std::string(row.name) == "cancel_saveas";
    EXPECT_EQ(never_called, g_heard.Calls(row.name) == 0)
        << row.name << ": not in force after the whiteboard's session";
  }
  std::lock_guard<std::mutex> hold(g_heard.lock);
  EXPECT_EQ(0, g_heard.foreign_contexts);
}

// ---- the application's requests during the whiteboard's session ----

// The application uses the library the whiteboard started: its load and
// its page request answer it, and the failed download its page waited for
// is reported to its error callback. A page request of its own held up
// while it makes thousands of other requests still answers it. (The
// whiteboard's board, which asked for none of it, still shows the page.)
TEST_F(SlateFolioOwners, TheApplicationsRequestsAnswerItDuringTheSession) {
  if (!InChild()) {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    EXPECT_EQ(0, RunInChild("requests"));
    return;
  }
  void* folio = folio_;
  RegisterAll();
  SetWhiteboardFolders();
  ASSERT_EQ("init 0", Initialize());
  file_id_ = UploadRedPage();
  ASSERT_FALSE(file_id_.empty());
  int error = 1;
  EXPECT_TRUE(g_heard.WaitForAnswer(
      FOLIO(mivo_docs_load)(file_id_.c_str(), ""), &error))
      << "the load's answer did not reach the application";
  EXPECT_EQ(0, error);
  EXPECT_TRUE(Host().Ok("faults start 1 100 reset /" + red_hash_ + "/"));
  const MivoDocsPageRequest request{1, 1.0f, 0};
  const unsigned page = FOLIO(mivo_docs_get_page_image)(file_id_.c_str(),
                                                        &request);
  EXPECT_TRUE(g_heard.WaitForAnswer(page, &error))
      << "the page's answer did not reach the application";
  EXPECT_NE(0, error);
  EXPECT_TRUE(g_heard.WaitForCall("error"))
      << "the failed download was not reported to the application";
  EXPECT_TRUE(Host().Ok("faults stop"));
  EXPECT_EQ(1, g_heard.Calls("error")) << "reported once";

  const std::string page_file = "/" + red_hash_ + "/document.pdf";
  ASSERT_TRUE(Host().Ok("fault " + page_file + " hang"));
  const unsigned held = FOLIO(mivo_docs_get_page_image)(file_id_.c_str(),
                                                        &request);
  ASSERT_EQ(1u, Host().WaitForHeld(1)) << "the page file is asked for";
  unsigned last = 0;
  for (int i = 0; i < 5000; ++i) last = FOLIO(mivo_docs_cancel_upload)(0);
  EXPECT_TRUE(g_heard.WaitForAnswer(last, &error));
  ASSERT_TRUE(Host().Ok("fault " + page_file + " clear"));
  ASSERT_TRUE(Host().Ok("release"));
  const bool answered = g_heard.WaitForAnswer(held, &error);
  EXPECT_TRUE(answered)
      << "the held request's answer did not reach the application";
  if (answered) {
    EXPECT_EQ(0, error);
  }
  EXPECT_EQ(kRed, ShowBoardMiddle(file_id_));
  FOLIO(mivo_docs_unload)(file_id_.c_str());
  slate_.mivo_whiteboard_destroy_view(view_);
  EXPECT_TRUE(Uninitialize());
  std::lock_guard<std::mutex> hold(g_heard.lock);
  EXPECT_EQ(0, g_heard.foreign_contexts);
}

// ---- a callback that leaves the whiteboard ----

// What the application's callback found.
struct LeftFromCallback {
  std::mutex lock;
  std::condition_variable changed;
  bool answered = false;
  uint64_t current = 1;
};
LeftFromCallback g_left;
Slate* g_slate = nullptr;
uint64_t g_view = 0;

TEST_F(SlateFolioOwners, ACallbackThatUninitializesThenAsksAGetterIsAnswered) {
  if (!InChild()) {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    EXPECT_EQ(0, RunInChild("leave"));
    return;
  }
  void* folio = folio_;
  SetWhiteboardFolders();
  ASSERT_EQ("init 0", Initialize());
  view_ = CreateView();
  ASSERT_NE(0u, view_);
  g_slate = &slate_;
  g_view = view_;
  // Registered while the whiteboard runs, on the library's thread.
  FOLIO(mivo_docs_reg_query_file_info_notify)(
      [](unsigned, int, const MivoDocsFileInfo*, void*) {
        g_slate->mivo_whiteboard_uninitialize();
        const uint64_t current =
            g_slate->mivo_whiteboard_get_current_whiteboard(g_view);
        std::lock_guard<std::mutex> hold(g_left.lock);
        g_left.answered = true;
        g_left.current = current;
        g_left.changed.notify_all();
      },
      nullptr);
  const size_t uninits = recorder_.Starting("uninit").size();
  FOLIO(mivo_docs_query_file_info)("");
  bool answered;
  {
    std::unique_lock<std::mutex> hold(g_left.lock);
    answered = g_left.changed.wait_for(hold, kBound,
                                       [] { return g_left.answered; });
  }
  if (!answered) {
    // The two libraries' threads wait for each other: nothing would end.
    ADD_FAILURE() << "the getter after uninitialize was not answered";
    fflush(stdout);
    _exit(1);
  }
  EXPECT_EQ(0u, g_left.current);  // the view went with the session
  EXPECT_TRUE(recorder_.WaitFor("uninit", uninits + 1));
  // The whiteboard starts again.
  EXPECT_EQ("init 0", Initialize());
  EXPECT_TRUE(Uninitialize());
}

// ---- a failed start-up of the application's ----

TEST_F(SlateFolioOwners, AfterTheApplicationsStartFailedOfflineTheBoardStarts) {
  if (!InChild()) {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    EXPECT_EQ(0, RunInChild("offline"));
    return;
  }
  RegisterAll();
  ASSERT_TRUE(Host().Ok("refuse on"));
  EXPECT_EQ(kMivoDocsInitFailed, AppInit());
  ASSERT_TRUE(Host().Ok("refuse off"));
  SetWhiteboardFolders();
  EXPECT_EQ("init 0", Initialize());
  file_id_ = UploadRedPage();
  ASSERT_FALSE(file_id_.empty());
  EXPECT_EQ(kRed, ShowBoardMiddle(file_id_));
  slate_.mivo_whiteboard_destroy_view(view_);
  EXPECT_TRUE(Uninitialize());
  // And the application's next start-up is its own again.
  g_heard.Forget();
  EXPECT_EQ(0, AppInit());
  void* folio = folio_;
  FOLIO(mivo_docs_uninit)();
}

// ---- the whiteboard's caller mark ----

// The mark that makes calls the whiteboard's is the whiteboard library's
// alone: an application that sets the caller key ("true", as the key once
// took) is refused, and so is its change of the whiteboard's session (the
// boards keep their byte order).
TEST_F(SlateFolioOwners, TheApplicationCannotMarkItsCallsAsTheWhiteboards) {
  if (!InChild()) {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    EXPECT_EQ(0, RunInChild("mark"));
    return;
  }
  void* folio = folio_;
  SetWhiteboardFolders();
  ASSERT_EQ("init 0", Initialize());
  EXPECT_EQ(nullptr, FOLIO(mivo_docs_get_custom_config)(MIVO_DOCS_SESSION_MARK_KEY))
      << "the whiteboard holds the mark";
  EXPECT_FALSE(FOLIO(mivo_docs_set_custom_config)(MIVO_DOCS_SESSION_CALLER_KEY,
                                                  "true"));
  EXPECT_FALSE(FOLIO(mivo_docs_set_custom_config)("docs_session.rgba_type",
                                                  "true"));
  FOLIO(mivo_docs_set_custom_config)(MIVO_DOCS_SESSION_CALLER_KEY, "false");
  file_id_ = UploadRedPage();
  ASSERT_FALSE(file_id_.empty());
  EXPECT_EQ(kRed, ShowBoardMiddle(file_id_));
  slate_.mivo_whiteboard_destroy_view(view_);
  EXPECT_TRUE(Uninitialize());
}

#undef FOLIO

}  // namespace
}  // namespace slate_testing
