// Loads libMivoFolio.so the way an application does (dlopen and dlsym) and
// drives it through its C interface only.
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "docs/api/mivo_docs_testing.h"
#include "docs/api/mivo_settings.h"
#include "docs/api/mivo_folio_test_host.h"
#include "testing/mivo_hex_testing.h"
#include "include/mivo_folio.h"
#include "xplatform/common/mivofile_testdir.h"

namespace {

// The record layout other libraries rely on (checked in C as well).
static_assert(sizeof(MivoDocsPageRequest) == 12, "");
static_assert(sizeof(MivoDocsPageReply) == 1576, "");
static_assert(offsetof(MivoDocsPageReply, pixels) == 24, "");
static_assert(offsetof(MivoDocsPageReply, file_id) == 32, "");
static_assert(offsetof(MivoDocsPageReply, image_path) == 544, "");
static_assert(offsetof(MivoDocsPageReply, rate) == 1568, "");
static_assert(sizeof(MivoProgress) == 16, "");
static_assert(sizeof(MivoDocsConvertInfo) == 2072, "");
static_assert(offsetof(MivoDocsConvertInfo, est_cvt_time) == 8, "");
static_assert(offsetof(MivoDocsConvertInfo, file_hash) == 1552, "");
static_assert(offsetof(MivoDocsConvertInfo, expect_file_type) == 2068, "");
static_assert(sizeof(MivoDocsFileInfo) == 2584, "");
static_assert(offsetof(MivoDocsFileInfo, file_url) == 1048, "");
static_assert(offsetof(MivoDocsFileInfo, file_hash) == 2072, "");
static_assert(sizeof(MivoDocsSplitFile) == 2064, "");
static_assert(offsetof(MivoDocsSplitFile, url_list) == 1036, "");
static_assert(sizeof(MivoDocsPageInfo) == 40992, "");
static_assert(offsetof(MivoDocsPageInfo, virtual_pages) == 24, "");
static_assert(offsetof(MivoDocsPageInfo, thumbnail_url) == 20512, "");
static_assert(sizeof(MivoDocsVirtualPage) == 12, "");

const char* const kExports[] = {
    "mivo_docs_init", "mivo_docs_init_with_token", "mivo_docs_uninit",
    "mivo_docs_set_log_folder", "mivo_docs_set_log_headinfo",
    "mivo_docs_write_log", "mivo_docs_set_test_env",
    "mivo_docs_set_custom_config", "mivo_docs_get_custom_config",
    "mivo_docs_set_device_id", "mivo_docs_set_rgba_type",
    "mivo_docs_set_split_size", "mivo_docs_set_display_type",
    "mivo_docs_set_cache_directory", "mivo_docs_upload",
    "mivo_docs_cancel_upload", "mivo_docs_load", "mivo_docs_unload",
    "mivo_docs_get_page_image", "mivo_docs_query_file_info",
    "mivo_docs_download_file", "mivo_docs_cancel_download_file",
    "mivo_docs_download_cache", "mivo_docs_cancel_download_cache",
    "mivo_docs_cache_exist", "mivo_docs_reg_init_notify",
    "mivo_docs_reg_uploading_notify", "mivo_docs_reg_convert_status_notify",
    "mivo_docs_reg_cancel_upload_notify", "mivo_docs_reg_load_notify",
    "mivo_docs_reg_get_page_image_notify",
    "mivo_docs_reg_query_file_info_notify",
    "mivo_docs_reg_file_saveas_notify", "mivo_docs_reg_download_cache_notify",
    "mivo_docs_reg_cache_exist_notify", "mivo_docs_reg_cancel_cache_notify",
    "mivo_docs_reg_downloading_notify", "mivo_docs_reg_cancel_saveas_notify",
    "mivo_docs_reg_error_notify"};

using mivo_docs_testing::Library;

// One delivered callback.
struct Event {
  int slot;
  unsigned seq;
  int error;
  std::string thread;
  std::string text;  // file name, file id or hash, by slot
  bool exists = false;
  MivoDocsPageReply page{};
  void* context = nullptr;
};

class Recorder {
 public:
  void Add(Event event) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    event.thread = name;
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  // Waits until `count` events of `seq` arrived (false after a long
  // deadline that only a lost callback reaches).
  bool WaitForSeq(unsigned seq, size_t count = 1) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
      return CountLocked(seq) >= count;
    });
  }

  size_t Count(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    return CountLocked(seq);
  }

  std::vector<Event> Of(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Event> found;
    for (const Event& event : events_) {
      if (event.seq == seq) found.push_back(event);
    }
    return found;
  }

  std::vector<Event> All() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }

  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }

 private:
  size_t CountLocked(unsigned seq) {
    return std::count_if(events_.begin(), events_.end(),
                         [&](const Event& e) { return e.seq == seq; });
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

Recorder g_recorder;

Recorder* From(void* context) { return static_cast<Recorder*>(context); }

void OnInit(unsigned seq, int error, void* context) {
  From(context)->Add({0, seq, error, "", "", false, {}, context});
}
void OnUploading(unsigned seq, int error, const char* hash,
                 const MivoProgress* progress, void* context) {
  From(context)->Add({1, seq, error, "", hash ? hash : "<null>", false, {},
                      context});
}
void OnConvert(unsigned seq, int error, const MivoDocsConvertInfo* info,
               void* context) {
  From(context)->Add({2, seq, error, "",
                      info ? std::to_string(info->status) : "<null>", false,
                      {}, context});
}
void OnCancelUpload(unsigned seq, int error, void* context) {
  From(context)->Add({3, seq, error, "", "", false, {}, context});
}
void OnLoad(unsigned seq, int error, int docType, const char* fileName,
            const MivoDocsSplitFile* files, int fileCount, void* context) {
  From(context)->Add({4, seq, error, "",
                      files == nullptr && fileCount == 0 ? "no files"
                                                         : "files",
                      false, {}, context});
}
void OnPageImage(unsigned seq, int error, MivoDocsStatus status,
                 MivoDocsImageSource source, const MivoDocsPageReply* page,
                 void* context) {
  Event event{5, seq, error, "", status == MivoDocsRendering ? "rendering" : "",
              false, {}, context};
  if (page != nullptr) event.page = *page;
  From(context)->Add(event);
}
void OnFileInfo(unsigned seq, int error, const MivoDocsFileInfo* info,
                void* context) {
  From(context)->Add({6, seq, error, "", info ? "info" : "<null>", false, {},
                      context});
}
void OnSaveAs(unsigned seq, int error, void* context) {
  From(context)->Add({7, seq, error, "", "", false, {}, context});
}
void OnDownloadCache(unsigned seq, int error, void* context) {
  From(context)->Add({8, seq, error, "", "", false, {}, context});
}
void OnCacheExist(unsigned seq, int error, bool exists, void* context) {
  From(context)->Add({9, seq, error, "", "", exists, {}, context});
}
void OnCancelCache(unsigned seq, int error, void* context) {
  From(context)->Add({10, seq, error, "", "", false, {}, context});
}
void OnDownloading(unsigned seq, int error, const MivoProgress* progress,
                   void* context) {
  From(context)->Add({11, seq, error, "", "", false, {}, context});
}
void OnCancelSaveAs(unsigned seq, int error, void* context) {
  From(context)->Add({12, seq, error, "", "", false, {}, context});
}
void OnError(const char* fileId, int error, void* context) {
  From(context)->Add({13, 0, error, "", fileId ? fileId : "", false, {},
                      context});
}

void RegisterAll(Recorder* recorder) {
  void* c = recorder;
  FOLIO(mivo_docs_reg_init_notify)(OnInit, c);
  FOLIO(mivo_docs_reg_uploading_notify)(OnUploading, c);
  FOLIO(mivo_docs_reg_convert_status_notify)(OnConvert, c);
  FOLIO(mivo_docs_reg_cancel_upload_notify)(OnCancelUpload, c);
  FOLIO(mivo_docs_reg_load_notify)(OnLoad, c);
  FOLIO(mivo_docs_reg_get_page_image_notify)(OnPageImage, c);
  FOLIO(mivo_docs_reg_query_file_info_notify)(OnFileInfo, c);
  FOLIO(mivo_docs_reg_file_saveas_notify)(OnSaveAs, c);
  FOLIO(mivo_docs_reg_download_cache_notify)(OnDownloadCache, c);
  FOLIO(mivo_docs_reg_cache_exist_notify)(OnCacheExist, c);
  FOLIO(mivo_docs_reg_cancel_cache_notify)(OnCancelCache, c);
  FOLIO(mivo_docs_reg_downloading_notify)(OnDownloading, c);
  FOLIO(mivo_docs_reg_cancel_saveas_notify)(OnCancelSaveAs, c);
  FOLIO(mivo_docs_reg_error_notify)(OnError, c);
}

class FolioLibraryTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    ASSERT_NE(Library(), nullptr) << dlerror();
    g_recorder.Clear();
    RegisterAll(&g_recorder);
  }

  // Leaves the library stopped and its "docs_mt" thread idle, so no queued
  // work (a content file write after a download, say) runs while the
  // process exits and its crypto library is torn down.
  void TearDown() override {
    if (Library() == nullptr) {
      FileTest::TearDown();
      return;
    }
    FOLIO(mivo_docs_uninit)();
    FOLIO(mivo_docs_reg_load_notify)(OnLoad, &g_recorder);
    const unsigned marker = FOLIO(mivo_docs_load)(nullptr, nullptr);
    EXPECT_TRUE(g_recorder.WaitForSeq(marker));
    FileTest::TearDown();
  }
};

TEST_F(FolioLibraryTest, EveryExportResolvesByName) {
  for (const char* name : kExports) {
    EXPECT_NE(dlsym(Library(), name), nullptr) << name;
  }
  EXPECT_EQ(sizeof(kExports) / sizeof(kExports[0]), 39u);
  // Internal functions stay hidden.
  EXPECT_EQ(dlsym(Library(), "mivo_docs_set_user_id"), nullptr);
}

// Only the holder of the session mark marks its calls as the session
// user's: an application setting the caller key, with any value but the
// mark, is refused, and the mark is handed out once until handed back.
TEST_F(FolioLibraryTest, OnlyTheHolderOfTheSessionMarkMarksItsCalls) {
  const std::string mark = mivo_docs_testing::SessionMark();
  ASSERT_FALSE(mark.empty());
  auto marked = [] {
    const char* value =
        FOLIO(mivo_docs_get_custom_config)(MIVO_DOCS_SESSION_CALLER_KEY);
    return value != nullptr && std::string(value) == "true";
  };
  struct Row {
    const char* what;
    std::string value;
    bool taken;
  };
  const Row rows[] = {
      {"the old word", "true", false},
      {"empty", "", false},
      {"another mark", std::string(mark.size(), '0'), false},
      {"the mark cut short", mark.substr(0, mark.size() - 1), false},
      {"the mark (control)", mark, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.taken, FOLIO(mivo_docs_set_custom_config)(
                             MIVO_DOCS_SESSION_CALLER_KEY, row.value.c_str()))
        << row.what;
    EXPECT_EQ(row.taken, marked()) << row.what;
    EXPECT_TRUE(FOLIO(mivo_docs_set_custom_config)(MIVO_DOCS_SESSION_CALLER_KEY,
                                                   "false"));
    EXPECT_FALSE(marked()) << row.what;
  }
  // Held: nobody else is handed it, and only its holder hands it back.
  EXPECT_EQ(nullptr,
            FOLIO(mivo_docs_get_custom_config)(MIVO_DOCS_SESSION_MARK_KEY));
  EXPECT_FALSE(FOLIO(mivo_docs_set_custom_config)(MIVO_DOCS_SESSION_MARK_KEY,
                                                  "true"));
  EXPECT_TRUE(FOLIO(mivo_docs_set_custom_config)(MIVO_DOCS_SESSION_MARK_KEY,
                                                 mark.c_str()));
  const char* next =
      FOLIO(mivo_docs_get_custom_config)(MIVO_DOCS_SESSION_MARK_KEY);
  ASSERT_NE(nullptr, next);
  mivo_docs_testing::SessionMark() = next;
  EXPECT_NE(mark, mivo_docs_testing::SessionMark());
  EXPECT_FALSE(FOLIO(mivo_docs_set_custom_config)(MIVO_DOCS_SESSION_CALLER_KEY,
                                                  mark.c_str()))
      << "a mark handed back marks nothing";
}

TEST_F(FolioLibraryTest, LoadWithNullsReportsInvalidArgumentOnDocsThread) {
  const unsigned first = FOLIO(mivo_docs_load)(nullptr, nullptr);
  const unsigned second = FOLIO(mivo_docs_load)(nullptr, nullptr);
  EXPECT_GE(first, 1u);
  EXPECT_GT(second, first);
  ASSERT_TRUE(g_recorder.WaitForSeq(first));
  ASSERT_TRUE(g_recorder.WaitForSeq(second));
  for (unsigned seq : {first, second}) {
    const std::vector<Event> events = g_recorder.Of(seq);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].slot, 4);
    EXPECT_EQ(events[0].error, -2);
    EXPECT_EQ(events[0].thread, "docs_mt");
    EXPECT_EQ(events[0].text, "no files");
    EXPECT_EQ(events[0].context, &g_recorder);
  }
}

TEST_F(FolioLibraryTest, EveryRequestIsAnsweredOnceThroughItsCallback) {
  MivoDocsPageRequest request{3, 1.5f, 1};
  const struct {
    const char* name;
    unsigned seq;
    int slot;
    int error;
  } cases[] = {
      {"upload null", FOLIO(mivo_docs_upload)(nullptr, 0, nullptr), 1, -2},
      // A file that cannot be examined ends as conversion status 1024.
      {"upload", FOLIO(mivo_docs_upload)("/nonexistent/a.pdf", 8, "x"), 2, 0},
      {"cancel upload 0", FOLIO(mivo_docs_cancel_upload)(0), 3, -2},
      {"cancel upload", FOLIO(mivo_docs_cancel_upload)(5), 3, -2},
      {"load", FOLIO(mivo_docs_load)("file", "auth"), 4, -101},
      {"page", FOLIO(mivo_docs_get_page_image)("file", &request), 5, -112},
      {"page nulls", FOLIO(mivo_docs_get_page_image)(nullptr, nullptr), 5, -112},
      {"file info null", FOLIO(mivo_docs_query_file_info)(nullptr), 6, -2},
      {"file info", FOLIO(mivo_docs_query_file_info)("file"), 6, -101},
      {"save as null", FOLIO(mivo_docs_download_file)(nullptr, "s", "t"), 7, -2},
      {"save as", FOLIO(mivo_docs_download_file)("file", "s", nullptr), 7, -101},
      {"cache null", FOLIO(mivo_docs_download_cache)(nullptr, nullptr), 8, -2},
      {"cache", FOLIO(mivo_docs_download_cache)("file", "a"), 8, -101},
      {"cache exist null", FOLIO(mivo_docs_cache_exist)(nullptr, nullptr), 9, -2},
      {"cache exist", FOLIO(mivo_docs_cache_exist)("file", "a"), 9, -101},
      {"cancel cache", FOLIO(mivo_docs_cancel_download_cache)(3), 10, -2},
  };
  const unsigned unload = FOLIO(mivo_docs_unload)("file");
  EXPECT_EQ(FOLIO(mivo_docs_cancel_download_file)(7), 0u);
  std::set<unsigned> seqs;
  for (const auto& c : cases) {
    ASSERT_TRUE(g_recorder.WaitForSeq(c.seq)) << c.name;
    const std::vector<Event> events = g_recorder.Of(c.seq);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].slot, c.slot) << c.name;
    EXPECT_EQ(events[0].error, c.error) << c.name;
    EXPECT_EQ(events[0].thread, "docs_mt") << c.name;
    EXPECT_TRUE(seqs.insert(c.seq).second) << c.name;
  }
  const Event page = g_recorder.Of(cases[5].seq)[0];
  EXPECT_EQ(page.page.virtual_page, 3u);
  EXPECT_EQ(page.page.rate, 1.5f);
  EXPECT_STREQ(page.page.file_id, "file");
  EXPECT_EQ(page.page.pixels, nullptr);
  EXPECT_EQ(page.page.width, 0);
  EXPECT_EQ(page.text, "rendering");
  EXPECT_EQ(g_recorder.Of(cases[0].seq)[0].text, "");
  EXPECT_EQ(g_recorder.Of(cases[1].seq)[0].text, "1024");
  EXPECT_EQ(g_recorder.Of(cases[7].seq)[0].text, "info");
  // Tasks run in order, so once the last answer is in, an unload answer
  // (there is none) and a cancelled save-as answer (there is none) would be.
  EXPECT_EQ(g_recorder.Count(unload), 0u);
  for (const Event& event : g_recorder.All()) {
    EXPECT_NE(event.slot, 12);
    EXPECT_NE(event.slot, 13);
  }
}

TEST_F(FolioLibraryTest, ConcurrentCallersGetDistinctNumbersAnsweredOnce) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  std::vector<std::vector<unsigned>> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &numbers] {
      for (int i = 0; i < kCalls; ++i) {
        numbers[t].push_back(FOLIO(mivo_docs_load)(nullptr, nullptr));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<unsigned> all;
  for (const auto& list : numbers) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
  for (unsigned seq : all) {
    ASSERT_TRUE(g_recorder.WaitForSeq(seq)) << seq;
  }
  for (unsigned seq : all) EXPECT_EQ(g_recorder.Count(seq), 1u) << seq;
}

// Calls made from inside a callback run on "docs_mt" at once: their own
// callback has fired before the export returns.
struct InlineProbe {
  unsigned inner_seq = 0;
  bool answered_before_return = false;
};
InlineProbe g_probe;

void LoadCallingExports(unsigned seq, int error, int, const char*,
                        const MivoDocsSplitFile*, int, void* context) {
  g_probe.inner_seq = FOLIO(mivo_docs_cache_exist)(nullptr, nullptr);
  g_probe.answered_before_return = g_recorder.Count(g_probe.inner_seq) == 1;
  // Registering from inside a callback does not deadlock.
  FOLIO(mivo_docs_reg_load_notify)(OnLoad, context);
  OnLoad(seq, error, 0, "", nullptr, 0, context);
}

TEST_F(FolioLibraryTest, CallbacksMayCallExportsWhichRunInline) {
  FOLIO(mivo_docs_reg_load_notify)(LoadCallingExports, &g_recorder);
  const unsigned seq = FOLIO(mivo_docs_load)(nullptr, nullptr);
  ASSERT_TRUE(g_recorder.WaitForSeq(seq));
  EXPECT_GT(g_probe.inner_seq, seq);
  EXPECT_TRUE(g_probe.answered_before_return);
  EXPECT_EQ(g_recorder.Of(g_probe.inner_seq)[0].thread, "docs_mt");
}

TEST_F(FolioLibraryTest, ClearedSlotsSwallowTheirResults) {
  FOLIO(mivo_docs_reg_load_notify)(nullptr, &g_recorder);
  const unsigned load = FOLIO(mivo_docs_load)(nullptr, nullptr);
  // Tasks run in posting order: once the marker is answered, so is the load.
  const unsigned marker = FOLIO(mivo_docs_query_file_info)(nullptr);
  ASSERT_TRUE(g_recorder.WaitForSeq(marker));
  EXPECT_EQ(g_recorder.Count(load), 0u);
}

// A callback is called with the context registered together with it, also
// while another thread registers the slot anew or clears it between (and
// during) deliveries.
struct PairProbe {
  std::atomic<int> calls{0};
  std::atomic<int> mixed{0};
};
PairProbe g_pairs;
int g_context_a = 0;
int g_context_b = 0;

void LoadExpectingA(unsigned, int, int, const char*, const MivoDocsSplitFile*,
                    int, void* context) {
  ++g_pairs.calls;
  if (context != &g_context_a) ++g_pairs.mixed;
}
void LoadExpectingB(unsigned, int, int, const char*, const MivoDocsSplitFile*,
                    int, void* context) {
  ++g_pairs.calls;
  if (context != &g_context_b) ++g_pairs.mixed;
}

TEST_F(FolioLibraryTest, CallbacksGetTheContextRegisteredWithThem) {
  std::atomic<bool> stop{false};
  std::thread registrar([&] {
    while (!stop.load()) {
      FOLIO(mivo_docs_reg_load_notify)(LoadExpectingA, &g_context_a);
      FOLIO(mivo_docs_reg_load_notify)(LoadExpectingB, &g_context_b);
      FOLIO(mivo_docs_reg_load_notify)(nullptr, nullptr);
    }
  });
  for (int i = 0; i < 20000; ++i) FOLIO(mivo_docs_load)(nullptr, nullptr);
  // Tasks run in order: once the marker (of another slot) is answered,
  // every load above is, all of them while the registrations changed.
  const unsigned marker = FOLIO(mivo_docs_cache_exist)(nullptr, nullptr);
  const bool answered = g_recorder.WaitForSeq(marker);
  stop.store(true);
  registrar.join();
  ASSERT_TRUE(answered);
  EXPECT_GT(g_pairs.calls.load(), 0);
  EXPECT_EQ(g_pairs.mixed.load(), 0) << "of " << g_pairs.calls.load();
}

// Shutdown from inside a callback runs at once; start-up works again after.
void InitCallingUninit(unsigned seq, int error, void* context) {
  FOLIO(mivo_docs_uninit)();
  OnInit(seq, error, context);
}

TEST_F(FolioLibraryTest, StartUpAnswersThroughTheInitCallback) {
  const std::string sign(32, 's');
  const std::string longSign(2000, 'l');
  const unsigned tooLong = FOLIO(mivo_docs_init)(
      1, reinterpret_cast<const unsigned char*>(longSign.data()), 2000,
      dir_.c_str());
  const unsigned badToken = FOLIO(mivo_docs_init_with_token)(
      reinterpret_cast<const unsigned char*>("zz"), dir_.c_str());
  const unsigned nullToken =
      FOLIO(mivo_docs_init_with_token)(nullptr, dir_.c_str());
  FOLIO(mivo_docs_reg_init_notify)(InitCallingUninit, &g_recorder);
  const unsigned normal = FOLIO(mivo_docs_init)(
      1, reinterpret_cast<const unsigned char*>(sign.data()), 32,
      (dir_ + "/app").c_str());
  const struct {
    unsigned seq;
    int error;
  } expected[] = {{tooLong, -122}, {badToken, -122}, {nullToken, -122},
                  {normal, -116}};
  for (const auto& e : expected) {
    ASSERT_TRUE(g_recorder.WaitForSeq(e.seq));
    EXPECT_EQ(g_recorder.Of(e.seq)[0].error, e.error) << e.seq;
    EXPECT_EQ(g_recorder.Of(e.seq)[0].thread, "docs_mt");
  }
  EXPECT_TRUE(IsDirectory(dir_ + "/app"));
  FOLIO(mivo_docs_reg_init_notify)(OnInit, &g_recorder);
  const unsigned again = FOLIO(mivo_docs_init)(
      1, reinterpret_cast<const unsigned char*>(sign.data()), 32,
      dir_.c_str());
  ASSERT_TRUE(g_recorder.WaitForSeq(again));
  FOLIO(mivo_docs_uninit)();
}

TEST_F(FolioLibraryTest, ShutdownRacingRequestsLosesNoAnswer) {
  const std::string sign(32, 's');
  std::atomic<bool> stop{false};
  std::vector<unsigned> loads;
  // A bounded stream of requests that overlaps the shutdowns below.
  std::thread caller([&] {
    for (int i = 0; i < 400 && !stop.load(); ++i) {
      loads.push_back(FOLIO(mivo_docs_load)(nullptr, nullptr));
    }
  });
  std::vector<unsigned> inits;
  for (int i = 0; i < 20; ++i) {
    inits.push_back(FOLIO(mivo_docs_init)(
        1, reinterpret_cast<const unsigned char*>(sign.data()), 32,
        dir_.c_str()));
    FOLIO(mivo_docs_uninit)();
  }
  stop.store(true);
  caller.join();
  for (unsigned seq : inits) {
    ASSERT_TRUE(g_recorder.WaitForSeq(seq));
    EXPECT_EQ(g_recorder.Count(seq), 1u);
  }
  for (unsigned seq : loads) {
    ASSERT_TRUE(g_recorder.WaitForSeq(seq)) << seq;
    EXPECT_EQ(g_recorder.Count(seq), 1u) << seq;
  }
}

// A text handed out by get_custom_config stays as it was until the library
// is unloaded: neither setting its key again nor a shutdown frees it.
TEST_F(FolioLibraryTest, CustomConfigTextsOutliveNewValuesAndShutdown) {
  ASSERT_TRUE(FOLIO(mivo_docs_set_custom_config)("kept", "first"));
  const char* first = FOLIO(mivo_docs_get_custom_config)("kept");
  ASSERT_TRUE(FOLIO(mivo_docs_set_custom_config)("kept", "second"));
  const char* second = FOLIO(mivo_docs_get_custom_config)("kept");
  const std::string sign(32, 'k');
  FOLIO(mivo_docs_init)(1, reinterpret_cast<const unsigned char*>(sign.data()),
                        32, dir_.c_str());
  FOLIO(mivo_docs_uninit)();
  EXPECT_STREQ(first, "first");
  EXPECT_STREQ(second, "second");
  EXPECT_EQ(FOLIO(mivo_docs_get_custom_config)("kept"), nullptr)
      << "the shutdown reset the settings";
}

TEST_F(FolioLibraryTest, SettersActOnTheCallingThread) {
  EXPECT_EQ(FOLIO(mivo_docs_get_custom_config)("never set"), nullptr);
  EXPECT_FALSE(FOLIO(mivo_docs_set_custom_config)("", "v"));
  EXPECT_TRUE(FOLIO(mivo_docs_set_custom_config)("key", "value"));
  EXPECT_STREQ(FOLIO(mivo_docs_get_custom_config)("key"), "value");
  EXPECT_TRUE(FOLIO(mivo_docs_set_custom_config)("key", ""));
  EXPECT_EQ(FOLIO(mivo_docs_get_custom_config)("key"), nullptr);
  EXPECT_EQ(FOLIO(mivo_docs_set_cache_directory)(""), -105);
  EXPECT_EQ(FOLIO(mivo_docs_set_cache_directory)(nullptr), -105);
  EXPECT_EQ(FOLIO(mivo_docs_set_log_folder)(nullptr, 3), -105);
  EXPECT_EQ(FOLIO(mivo_docs_set_cache_directory)((dir_ + "/cache/").c_str()),
            0);
  EXPECT_TRUE(IsDirectory(dir_ + "/cache"));
}

// The read-only keys report the byte order, the cache directory and the
// test environment as last set, through a shutdown too (which forgets only
// the custom configuration); they cannot be set as custom keys.
TEST_F(FolioLibraryTest, SettingsAreReportedAndOutliveAShutdown) {
  auto report = [](const char* key) {
    const char* value = FOLIO(mivo_docs_get_custom_config)(key);
    return std::string(value != nullptr ? value : "(null)");
  };
  auto reports = [&] {
    return std::vector<std::string>{report(MIVO_DOCS_RGBA_TYPE_KEY),
                                    report(MIVO_DOCS_TEST_ENV_KEY),
                                    report(MIVO_DOCS_CACHE_DIRECTORY_KEY)};
  };
  for (const char* key : {MIVO_DOCS_RGBA_TYPE_KEY, MIVO_DOCS_TEST_ENV_KEY,
                          MIVO_DOCS_CACHE_DIRECTORY_KEY}) {
    EXPECT_FALSE(FOLIO(mivo_docs_set_custom_config)(key, "x")) << key;
  }
  const std::string cache = dir_ + "/cache";
  ASSERT_EQ(FOLIO(mivo_docs_set_cache_directory)((cache + "/").c_str()), 0);
  for (bool rgba : {false, true}) {
    SCOPED_TRACE(rgba);
    FOLIO(mivo_docs_set_rgba_type)(rgba);
    FOLIO(mivo_docs_set_test_env)(!rgba);
    const std::vector<std::string> set = {rgba ? "true" : "false",
                                          rgba ? "false" : "true", cache};
    EXPECT_EQ(set, reports());
    FOLIO(mivo_docs_set_custom_config)("set_alpha_env", "true");
    const std::string sign(32, 'r');
    const unsigned seq = FOLIO(mivo_docs_init)(
        1, reinterpret_cast<const unsigned char*>(sign.data()), 32,
        dir_.c_str());
    ASSERT_TRUE(g_recorder.WaitForSeq(seq));
    FOLIO(mivo_docs_uninit)();
    EXPECT_EQ(set, reports());
    EXPECT_EQ(report("set_alpha_env"), "(null)");
  }
}

// A session started with settings of its own (the whiteboard's): the plain
// setters, called before and while it runs, are what the read-only keys and
// custom keys report then and after it ended; its end forgets none of them.
// (That the session itself runs on its own values the whiteboard's tests
// show by its pages.)
TEST_F(FolioLibraryTest, ASessionOfItsOwnKeepsThePlainSettingsApart) {
  auto report = [](const char* key) {
    const char* value = FOLIO(mivo_docs_get_custom_config)(key);
    return std::string(value != nullptr ? value : "(null)");
  };
  auto reports = [&] {
    return std::vector<std::string>{
        report(MIVO_DOCS_RGBA_TYPE_KEY), report(MIVO_DOCS_TEST_ENV_KEY),
        report(MIVO_DOCS_CACHE_DIRECTORY_KEY), report("app_key"),
        report("own_key"), report(MIVO_DOCS_OWN_SESSION_KEY)};
  };
  // The calls of the session's user are marked as its.
  auto as_session_user = [](bool on) {
    EXPECT_TRUE(FOLIO(mivo_docs_set_custom_config)(
        MIVO_DOCS_SESSION_CALLER_KEY,
        on ? mivo_docs_testing::SessionMark().c_str() : "false"));
  };
  auto session = [&](const std::string& name, const std::string& value) {
    as_session_user(true);
    const bool taken = FOLIO(mivo_docs_set_custom_config)(
        (MIVO_DOCS_SESSION_KEY_PREFIX + name).c_str(), value.c_str());
    as_session_user(false);
    return taken;
  };
  // The application's own call of a session key is refused.
  EXPECT_FALSE(FOLIO(mivo_docs_set_custom_config)(
      MIVO_DOCS_SESSION_KEY_PREFIX "rgba_type", "false"));
  const std::string app_cache = dir_ + "/app cache";
  const std::string own_cache = dir_ + "/own cache";
  // Keys the session does not take, and values its keys do not take.
  EXPECT_FALSE(session("unknown", "x"));
  EXPECT_FALSE(session("rgba_type", "TRUE"));
  EXPECT_FALSE(session("cache_directory", ""));
  EXPECT_FALSE(session("config.", "x"));
  EXPECT_FALSE(FOLIO(mivo_docs_set_custom_config)(MIVO_DOCS_OWN_SESSION_KEY,
                                                  "true"));

  FOLIO(mivo_docs_set_rgba_type)(true);
  ASSERT_EQ(0, FOLIO(mivo_docs_set_cache_directory)(app_cache.c_str()));
  FOLIO(mivo_docs_set_custom_config)("app_key", "first");
  EXPECT_TRUE(session("rgba_type", "false"));
  EXPECT_TRUE(session("test_env", "false"));
  EXPECT_TRUE(session("cache_directory", own_cache));
  EXPECT_TRUE(session("config.own_key", "own"));
  EXPECT_TRUE(session("config.set_alpha_env", "true"));
  const std::vector<std::string> before = {"true", "false", app_cache,
                                           "first", "(null)", "(null)"};
  EXPECT_EQ(before, reports());
  const std::string sign(32, 'o');
  // Its init starts the session of its own, whose answer goes to its
  // registration.
  as_session_user(true);
  RegisterAll(&g_recorder);
  const unsigned seq = FOLIO(mivo_docs_init)(
      1, reinterpret_cast<const unsigned char*>(sign.data()), 32, dir_.c_str());
  as_session_user(false);
  ASSERT_TRUE(g_recorder.WaitForSeq(seq));
  ASSERT_EQ(0, g_recorder.Of(seq)[0].error);
  // The reports stay the plain setters' values while it runs.
  EXPECT_EQ((std::vector<std::string>{"true", "false", app_cache, "first",
                                      "(null)", "true"}),
            reports());
  // Set while it runs: kept for later, not in force.
  FOLIO(mivo_docs_set_rgba_type)(false);
  FOLIO(mivo_docs_set_test_env)(true);
  const std::string later_cache = dir_ + "/later cache";
  ASSERT_EQ(0, FOLIO(mivo_docs_set_cache_directory)(later_cache.c_str()));
  FOLIO(mivo_docs_set_custom_config)("app_key", "kept");
  EXPECT_TRUE(session("cache_directory", dir_ + "/own cache 2"));
  FOLIO(mivo_docs_uninit)();
  const std::vector<std::string> after = {"false", "true", later_cache,
                                          "kept", "(null)", "(null)"};
  EXPECT_EQ(after, reports());
  FOLIO(mivo_docs_set_test_env)(false);
  FOLIO(mivo_docs_set_rgba_type)(true);
}

TEST_F(FolioLibraryTest, LogFolderRingCarriesEveryApiCall) {
  ASSERT_EQ(FOLIO(mivo_docs_set_log_folder)(dir_.c_str(), 3), 0);
  FOLIO(mivo_docs_set_log_headinfo)("head-abc");
  const unsigned load = FOLIO(mivo_docs_load)(nullptr, nullptr);
  const unsigned upload = FOLIO(mivo_docs_upload)("doc.pptx", 2, "extra-text");
  FOLIO(mivo_docs_set_test_env)(true);
  FOLIO(mivo_docs_set_test_env)(false);
  FOLIO(mivo_docs_set_custom_config)("color", "blue");
  MivoDocsPageRequest request{2, 0.5f, 3};
  const unsigned page = FOLIO(mivo_docs_get_page_image)("fid", &request);
  FOLIO(mivo_docs_write_log)(3, "application line");
  FOLIO(mivo_docs_write_log)(4, "dropped debug line");
  FOLIO(mivo_docs_set_display_type)(0);
  for (unsigned seq : {load, upload, page}) {
    ASSERT_TRUE(g_recorder.WaitForSeq(seq));
  }
  // A start-up that fetches nothing, so that the shutdown runs: it writes
  // everything handed in and stops the log.
  FOLIO(mivo_docs_set_custom_config)("set_alpha_env", "true");
  const std::string sign(32, 's');
  const unsigned init = FOLIO(mivo_docs_init)(
      1, reinterpret_cast<const unsigned char*>(sign.data()), 32, dir_.c_str());
  ASSERT_TRUE(g_recorder.WaitForSeq(init));
  ASSERT_EQ(g_recorder.Of(init)[0].error, 0);
  FOLIO(mivo_docs_uninit)();
  const std::string log = mivo_docs_testing::RestoredDocsLog(dir_);
  // The folder's own entry line comes before the ring exists.
  EXPECT_EQ(log.find("]:log_path="), std::string::npos);
  const std::string expected[] = {
      "[KEY_DOCAPI][mivo_docs_set_log_headinfo][",
      "head-abc;*** DOC SDK Version: ",
      "[KEY_DOCAPI][mivo_docs_load][",
      "]:fileid=\n",
      "]:file=doc.pptx,typ=2,p=extra-text",
      "]:isTest=true",
      "]:isTest=false",
      "]:k=color,v=blue",
      "]:fid=fid,vnum=2,rate=0.500000,rot=270",
      "]:type=Adjust",
      "]:api default notic",
      "[KEY_DOCCB][operator ()][",
      "Load_Callback, uSeq = " + std::to_string(load) + ", ec=-2",
      "GetImage_Callback, uSeq = " + std::to_string(page) +
          ", ec=-112, vir_num=2",
      "application line",
      "[notice]",
  };
  for (const std::string& text : expected) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  EXPECT_EQ(log.find("dropped debug line"), std::string::npos);
}

// ---- start-up against the stand-in configuration host ----

constexpr char kRootCertPath[] = "/root/cert.2017";

// Holds "docs_mt" inside a load callback until released.
struct DocsThreadGate {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

void OnLoadHoldingDocsThread(unsigned, int, int, const char*,
                             const MivoDocsSplitFile*, int, void* context) {
  auto* gate = static_cast<DocsThreadGate*>(context);
  std::unique_lock<std::mutex> hold(gate->lock);
  gate->entered = true;
  gate->changed.notify_all();
  gate->changed.wait(hold, [gate] { return gate->released; });
}

class FolioStartUpTest : public FolioLibraryTest {
 protected:
  static constexpr unsigned kAppId = 7;

  void SetUp() override {
    FolioLibraryTest::SetUp();
    MIVO_REQUIRE_STANDIN_HOST();
    sign_.assign(32, 'k');
    folder_ = dir_ + "/app";
    // The same identity and folder as the library's: names the files the
    // library keeps and decodes them.
    local_.Init(kAppId, sign_.data(), 32, folder_);
  }



  mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }

  static std::string PreferencePath(unsigned appId) {
    return "/online/live/" + std::to_string(appId) + "/doc_init.html";
  }

  // Makes the application known to the host, which then serves it `json`.
  void Register(unsigned appId, const std::string& json = "{}") {
    const std::string id = std::to_string(appId);
    ASSERT_TRUE(Host().Ok(
        "app " + id + " " +
        mivo::testing::ToHex(reinterpret_cast<const uint8_t*>(sign_.data()),
                             sign_.size())));
    ASSERT_TRUE(Host().Ok("preference " + id + " " + json));
  }

  size_t RequestsFor(const std::string& path) {
    return Host().RequestsFor(path).size();
  }

  unsigned Init(unsigned appId, const std::string& folder = "") {
    return FOLIO(mivo_docs_init)(
        appId, reinterpret_cast<const unsigned char*>(sign_.data()), 32,
        (folder.empty() ? folder_ : folder).c_str());
  }

  int InitResult(unsigned seq) {
    EXPECT_TRUE(g_recorder.WaitForSeq(seq));
    EXPECT_EQ(g_recorder.Count(seq), 1u);
    return g_recorder.Of(seq).empty() ? 1 : g_recorder.Of(seq)[0].error;
  }

  // The text of a local content file that the library wrote (the library's
  // storage writes on its own thread, so this waits for the file to appear
  // and decode; empty when it never does).
  std::string WaitForStoredContent(const std::string& path, bool withAppKey) {
    for (int i = 0; i < 6000; ++i) {
      mivo::strutf8 text;
      // A fresh storage each time: a storage keeps what it read once.
      MIVO::MivoSettings reader;
      reader.Init(kAppId, sign_.data(), 32, folder_);
      if (reader.GetLocalStorage()->LoadContent(path.c_str(), text,
                                                withAppKey)) {
        return std::string(text.c_str(), text.length());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  std::string RootPem() {
    const mivo_testing::TestPki* pki =
        mivo_docs_testing::FolioTestHost::Get().pki();
    return pki->root().certPem;
  }

  std::string sign_;
  std::string folder_;
  MIVO::MivoSettings local_;
};

TEST_F(FolioStartUpTest, UninitRightAfterInitLeavesTheLibraryDown) {
  // An identity of its own, so the host's request log for the others'
  // documents stays as they expect it.
  constexpr unsigned appId = 17;
  Register(appId);
  DocsThreadGate gate;
  FOLIO(mivo_docs_reg_load_notify)(OnLoadHoldingDocsThread, &gate);
  FOLIO(mivo_docs_load)(nullptr, nullptr);
  {
    std::unique_lock<std::mutex> hold(gate.lock);
    gate.changed.wait(hold, [&] { return gate.entered; });
  }
  // The start-up is still queued behind the held callback when uninit is
  // called: uninit has to wait for it and stop it.
  const unsigned first = Init(appId);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.released = true;
    gate.changed.notify_all();
  });
  FOLIO(mivo_docs_uninit)();
  releaser.join();
  FOLIO(mivo_docs_reg_load_notify)(OnLoad, &g_recorder);
  InitResult(first);
  // Had the first start-up outlived the uninit, this one would be refused
  // as a second start-up of a running library (-122).
  EXPECT_EQ(InitResult(Init(appId)), 0);
}

// The started key tells whether the library has a user: from an init taken
// up, before its answer too, until the uninit has run; it cannot be set.
TEST_F(FolioStartUpTest, StartedKeyHoldsFromInitUntilUninit) {
  Register(kAppId);
  auto started = [] {
    const char* value =
        FOLIO(mivo_docs_get_custom_config)(MIVO_DOCS_STARTED_KEY);
    return std::string(value != nullptr ? value : "(null)");
  };
  EXPECT_EQ(started(), "(null)");
  EXPECT_FALSE(
      FOLIO(mivo_docs_set_custom_config)(MIVO_DOCS_STARTED_KEY, "true"));
  EXPECT_EQ(started(), "(null)");
  const unsigned seq = Init(kAppId);
  EXPECT_EQ(started(), "true");
  EXPECT_EQ(InitResult(seq), 0);
  EXPECT_EQ(started(), "true");
  EXPECT_EQ(InitResult(Init(kAppId)), -122);
  EXPECT_EQ(started(), "true");
  FOLIO(mivo_docs_uninit)();
  EXPECT_EQ(started(), "(null)");
}

TEST_F(FolioStartUpTest, FetchedPreferenceCompletesInitAndIsKeptLocally) {
  Register(kAppId, "{\"max_virtual_page_size\":1234}");
  const size_t rootsBefore = RequestsFor(kRootCertPath);
  const unsigned seq = Init(kAppId);
  EXPECT_EQ(InitResult(seq), 0);

  const auto requests = Host().RequestsFor(PreferencePath(kAppId));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target.find(PreferencePath(kAppId) + "?mivotoken="),
            0u);
  EXPECT_EQ(requests[0].sni, "docs.test");
  // The document was written as a local content file that decodes.
  EXPECT_EQ(WaitForStoredContent(local_.GetPreferencePath(), true),
            "{\"max_virtual_page_size\":1234}");
  // The root certificate followed the document over HTTPS and was stored
  // for the next start.
  ASSERT_TRUE(Host().WaitForMoreRequestsFor(kRootCertPath, rootsBefore));
  EXPECT_EQ(Host().RequestsFor(kRootCertPath).back().sni, "docs.test");
  const std::string root =
      WaitForStoredContent(local_.GetRootCaPath(), false);
  EXPECT_EQ(root.substr(0, root.find_last_not_of(' ') + 1), RootPem());

  // A second start-up is refused; the library stays initialised.
  const unsigned again = Init(kAppId);
  EXPECT_EQ(InitResult(again), -122);

  // Shut down and start again: the kept document answers at once, and the
  // fetch still runs.
  FOLIO(mivo_docs_uninit)();
  const size_t before = RequestsFor(PreferencePath(kAppId));
  const unsigned restart = Init(kAppId);
  EXPECT_EQ(InitResult(restart), 0);
  EXPECT_TRUE(Host().WaitForMoreRequestsFor(PreferencePath(kAppId), before));
}

// How the host fails every preference request, and how many requests it
// then sees: the request and its one retry, each with the engine's six tries
// where the failure is worth another try.
struct HostFailure {
  const char* name;
  const char* command;  // "%s" stands for the path
  size_t minRequests;
  size_t maxRequests;
};

TEST_F(FolioStartUpTest, FailingHostRetriesOnceThenReportsInitFailed) {
  const HostFailure failures[] = {
      {"5xx", "fault %s status 503", 12, 12},
      {"wrong content", "fault %s wrong", 2, 2},
      // The transfer library sends a try once more by itself when a reused
      // connection closes before any answer (whether a try found a kept
      // connection varies).
      {"dropped", "fault %s drop", 12, 24},
      {"refused", "refuse on", 0, 0},
  };
  unsigned appId = 40;
  for (const HostFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    ++appId;
    Register(appId);
    const std::string path = PreferencePath(appId);
    char command[256];
    snprintf(command, sizeof(command), failure.command, path.c_str());
    ASSERT_TRUE(Host().Ok(command));
    const unsigned seq = Init(appId, folder_ + std::to_string(appId));
    EXPECT_EQ(InitResult(seq), -116);
    ASSERT_TRUE(Host().Ok("refuse off"));
    const auto requests = Host().RequestsFor(path);
    EXPECT_GE(requests.size(), failure.minRequests);
    EXPECT_LE(requests.size(), failure.maxRequests);
    // Tries that the engine sent to the backup host reach the same host.
    for (const auto& request : requests) {
      EXPECT_TRUE(request.sni == "docs.test" || request.sni == "backup.test")
          << request.sni;
    }
    // A failed start-up leaves the library uninitialised: once the host
    // answers, a new init runs a full start-up again.
    ASSERT_TRUE(Host().Ok("fault " + path + " clear"));
    const unsigned again = Init(appId, folder_ + std::to_string(appId));
    EXPECT_EQ(InitResult(again), 0);
    FOLIO(mivo_docs_uninit)();
  }
}

TEST_F(FolioStartUpTest, AlphaEnvironmentReportsAtOnceWithoutARequest) {
  constexpr unsigned kAlphaApp = 9;
  Register(kAlphaApp);
  FOLIO(mivo_docs_set_custom_config)("set_alpha_env", "true");
  const unsigned seq = Init(kAlphaApp);
  EXPECT_EQ(InitResult(seq), 0);
  FOLIO(mivo_docs_set_custom_config)("set_alpha_env", "");
  EXPECT_EQ(RequestsFor(PreferencePath(kAlphaApp)), 0u);
  EXPECT_EQ(RequestsFor("/test/live/test/doc_init.html"), 0u);
}

TEST_F(FolioStartUpTest, UninitFromInsideTheInitCallbackThenInitAgain) {
  Register(kAppId);
  // Uninit runs inline on "docs_mt" (waiting there would never end), before
  // the callback records the result.
  FOLIO(mivo_docs_reg_init_notify)(InitCallingUninit, &g_recorder);
  const unsigned first = Init(kAppId);
  EXPECT_EQ(InitResult(first), 0);
  FOLIO(mivo_docs_reg_init_notify)(OnInit, &g_recorder);
  const unsigned second = Init(kAppId);
  EXPECT_EQ(InitResult(second), 0);  // not -122: the first was torn down
}

// The documents log restored from the ring in `folder`, once it holds
// `count` copies of `line`. The writer runs on its own thread and flushes
// every fourth line of the process, so each look first adds a line of its
// own: lines queued before it reach the file within four looks.
std::string WaitForLogLines(const std::string& folder, const std::string& line,
                            size_t count) {
  std::string log;
  for (int i = 0; i < 3000; ++i) {
    FOLIO(mivo_docs_write_log)(3, "test waits for the log");
    log = mivo_docs_testing::RestoredDocsLog(folder);
    size_t found = 0;
    for (size_t at = log.find(line); at != std::string::npos;
         at = log.find(line, at + 1)) {
      ++found;
    }
    if (found >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return log;
}

// Every root-certificate download fails (404, which the engine tries
// kRootTries times per request). With a root kept by an earlier start the
// engine is given that root and nothing more is fetched; without one the
// download is repeated once, over HTTPS again.
TEST_F(FolioStartUpTest, FailedRootDownloadFallsBackToTheKeptRootOrRetries) {
  constexpr size_t kRootTries = 6;
  const struct {
    unsigned appId;
    bool keptRoot;
    size_t downloads;
  } cases[] = {{12, true, 1}, {13, false, 2}};
  ASSERT_EQ(FOLIO(mivo_docs_set_log_folder)(dir_.c_str(), 3), 0);
  ASSERT_TRUE(Host().Ok(std::string("fault ") + kRootCertPath + " status 404"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appId);
    Register(c.appId);
    const std::string folder = folder_ + std::to_string(c.appId);
    if (c.keptRoot) {
      MIVO::MivoSettings appSettings;
      appSettings.Init(c.appId, sign_.data(), 32, folder);
      mivo::strutf8 stored;
      appSettings.GetLocalStorage()->EncodeContent(RootPem().c_str(), stored,
                                                   false);
      FILE* file = fopen(appSettings.GetRootCaPath().c_str(), "wb");
      ASSERT_NE(file, nullptr);
      fwrite(stored.c_str(), 1, stored.length(), file);
      fclose(file);
    }
    const size_t rootsBefore = RequestsFor(kRootCertPath);
    const unsigned seq = Init(c.appId, folder);
    EXPECT_EQ(InitResult(seq), 0);
    const size_t expected = rootsBefore + c.downloads * kRootTries;
    EXPECT_TRUE(Host().WaitForMoreRequestsFor(kRootCertPath, expected - 1));
    if (c.keptRoot) {
      // The only way to this line while every download fails; the download
      // was not repeated once it had run.
      const std::string log =
          WaitForLogLines(dir_, "]:set root cert success", 1);
      EXPECT_NE(log.find("]:set root cert success"), std::string::npos)
          << log;
    }
    FOLIO(mivo_docs_uninit)();
    const auto roots = Host().RequestsFor(kRootCertPath);
    EXPECT_EQ(roots.size(), expected);
    for (size_t i = rootsBefore; i < roots.size(); ++i) {
      EXPECT_EQ(roots[i].sni, "docs.test");
    }
  }
  ASSERT_TRUE(Host().Ok(std::string("fault ") + kRootCertPath + " clear"));
}

TEST_F(FolioStartUpTest, ReplyArrivingAfterUninitIsDropped) {
  constexpr unsigned kLateApp = 11;
  Register(kLateApp);
  const std::string path = PreferencePath(kLateApp);
  ASSERT_TRUE(Host().Ok("fault " + path + " hang 1"));
  const unsigned seq = Init(kLateApp);
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  // The shutdown answers the waiting start-up and drops the request: the
  // host sees its client go before it answers.
  FOLIO(mivo_docs_uninit)();
  EXPECT_EQ(InitResult(seq), -116);
  EXPECT_EQ(Host().WaitForHeldClientsClosed(1), 1u);
  ASSERT_TRUE(Host().Ok("release"));
  // A new start-up fetches afresh and is answered once; the late reply of
  // the first one never counted.
  const unsigned again = Init(kLateApp);
  EXPECT_EQ(InitResult(again), 0);
  EXPECT_EQ(g_recorder.Count(seq), 1u);
  EXPECT_EQ(RequestsFor(path), 2u);
}

// Entries of /proc/self/fd whose target lies under `folder`.
std::vector<std::string> OpenFilesUnder(const std::string& folder) {
  std::vector<std::string> found;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return found;
  while (struct dirent* entry = readdir(fds)) {
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length > 0 && std::string(target, length).rfind(folder + "/", 0) == 0) {
      found.push_back(target);
    }
  }
  closedir(fds);
  return found;
}

TEST_F(FolioStartUpTest, ShutdownLeavesNoFileOfTheApplicationFolderOpen) {
  constexpr unsigned appId = 19;
  Register(appId);
  for (const std::string& folder : {dir_ + "/first", dir_ + "/second"}) {
    ASSERT_EQ(InitResult(Init(appId, folder)), 0);
    FOLIO(mivo_docs_uninit)();
    const std::vector<std::string> open = OpenFilesUnder(folder);
    EXPECT_TRUE(open.empty()) << folder << ": " << open.size()
                              << " files still open, the first " << open[0];
  }
}

// The threads of the process by name, without the thread pool's workers,
// which end on their own once idle for a minute.
std::multiset<std::string> NonPoolThreads() {
  std::multiset<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (struct dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    FILE* comm = fopen(
        (std::string("/proc/self/task/") + entry->d_name + "/comm").c_str(),
        "r");
    if (comm == nullptr) continue;
    char name[64] = {};
    if (fgets(name, sizeof(name), comm) != nullptr) {
      const std::string text(name, strcspn(name, "\n"));
      if (text.rfind("base_", 0) != 0 && text.rfind("io_", 0) != 0) {
        names.insert(text);
      }
    }
    fclose(comm);
  }
  closedir(tasks);
  return names;
}

size_t OpenFileCount() {
  size_t count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (struct dirent* entry = readdir(fds)) count += entry->d_name[0] != '.';
  closedir(fds);
  return count;
}

// Start-ups and shutdowns in a row: each start-up works, and threads, open
// files and the live heap stay where the first cycle left them.
TEST_F(FolioStartUpTest, RepeatedStartUpsAndShutdownsLeaveNothingBehind) {
  constexpr unsigned appId = 37;
  constexpr int kCycles = 50;
  Register(appId);
  ASSERT_EQ(InitResult(Init(appId)), 0);
  FOLIO(mivo_docs_uninit)();
  const std::multiset<std::string> threads = NonPoolThreads();
  const size_t files = OpenFileCount();
  const size_t heap = mivo_docs_testing::LiveHeapBytes();
  for (int i = 0; i < kCycles; ++i) {
    ASSERT_EQ(InitResult(Init(appId)), 0) << "cycle " << i;
    FOLIO(mivo_docs_uninit)();
  }
  EXPECT_EQ(NonPoolThreads(), threads);
  // A pool worker, which outlives a shutdown, may still hold a file of its
  // last task for a moment: the count has to come back to where it was.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (OpenFileCount() > files &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(OpenFileCount(), files);
  // This test's own record of the callbacks takes about 1.6 KiB a cycle; a
  // leak of a start-up's objects would pass the bound many times over.
  const size_t after = mivo_docs_testing::LiveHeapBytes();
  const size_t grown = after > heap ? after - heap : 0;
  EXPECT_LT(grown, 512u * 1024u) << "the live heap grew by " << grown;
}

// A load or a cache-exist question asked right before a shutdown has its
// service request out, or its history record read on the store thread,
// while the shutdown runs: it is answered once, before uninit returns, and
// a late result answers nothing. The next session's requests still reach
// the service.
TEST_F(FolioStartUpTest, RecordReadsRightBeforeShutdownAreAnsweredBeforeItReturns) {
  constexpr unsigned appId = 41;
  constexpr int kRounds = 10;
  Register(appId);
  ASSERT_EQ(FOLIO(mivo_docs_set_cache_directory)((dir_ + "/cache").c_str()), 0);
  const struct {
    const char* name;
    unsigned (*ask)();
  } kinds[] = {
      {"cache exist",
       [] { return FOLIO(mivo_docs_cache_exist)("never-cached", "auth"); }},
      {"load", [] { return FOLIO(mivo_docs_load)("never-cached", "auth"); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::vector<unsigned> asked;
    for (int round = 0; round < kRounds; ++round) {
      ASSERT_EQ(InitResult(Init(appId)), 0);
      asked.push_back(kind.ask());
      FOLIO(mivo_docs_uninit)();
      EXPECT_EQ(g_recorder.Count(asked.back()), 1u) << "round " << round;
    }
    ASSERT_EQ(InitResult(Init(appId)), 0);
    const unsigned last = kind.ask();
    ASSERT_TRUE(g_recorder.WaitForSeq(last));
    FOLIO(mivo_docs_uninit)();
    for (unsigned seq : asked) EXPECT_EQ(g_recorder.Count(seq), 1u) << seq;
  }
}

// One run of the exit child (exit_child/mivo_folio_exit_child.cpp).
struct ExitRun {
  const char* kind;
  // The request the host holds until the process is ending; empty for none.
  std::string held;
  // The application shuts the library down from its own exit handler.
  bool uninitAtExit;
  // The process forks a child that exits. The leak checker's end of such a
  // child is left out: it takes every lock of the sanitizer's heap, which
  // this sanitizer runtime does not take around a fork (a lock a thread of
  // the parent held then stays held in the child for good), and what the
  // parent's other threads hold looks leaked there.
  bool forks = false;
};

// Reads the child's output until `line` has come, the output ends or the
// deadline passes.
bool ReadUntil(int fd, const std::string& line, std::string* output,
               std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  while (output->find(line) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd ready = {fd, POLLIN, 0};
    if (left.count() <= 0 ||
        poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got <= 0) return false;
    output->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Runs the exit child for `run` and returns its output from "issued" on,
// with `before` the output ahead of it. A child that has not ended within
// a minute (a hang at exit) is killed and fails the test.
std::string RunExitChild(mivo_testing::StandInHost& host, const ExitRun& run,
                         const std::string& folder, unsigned appId,
                         const std::string& upload, std::string* before) {
  const std::vector<std::string> args = {MIVO_FOLIO_EXIT_CHILD,
                                         MIVO_FOLIO_LIBRARY,
                                         folder,
                                         std::to_string(appId),
                                         run.kind,
                                         upload,
                                         run.uninitAtExit ? "uninit" : ""};
  // Made before the fork: the child of this threaded process only execs.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!run.forks || strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
      environment.push_back(*entry);
    }
  }
  if (run.forks) {
    const char* options = getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") +
                          (options != nullptr ? options : "") +
                          ":detect_leaks=0");
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
    ADD_FAILURE() << "no pipe";
    return std::string();
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    dup2(fromChild[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string output;
  const bool issued = ReadUntil(fromChild[0], "issued 0 0\n", &output, deadline);
  EXPECT_TRUE(issued) << output;
  if (issued) {
    if (!run.held.empty()) {
      EXPECT_EQ(host.WaitForHeld(1), 1u);
    }
    EXPECT_EQ(write(toChild[1], "\n", 1), 1);
    const bool late = ReadUntil(fromChild[0], "late 0 0\n", &output, deadline);
    EXPECT_TRUE(late) << output;
    if (!run.held.empty()) {
      // The held reply comes now, after the exit-time clean-ups ran.
      EXPECT_TRUE(host.Ok("fault " + run.held + " clear"));
      EXPECT_TRUE(host.Ok("release"));
    }
    if (late) {
      EXPECT_EQ(write(toChild[1], "\n", 1), 1);
    }
  }
  close(toChild[1]);
  const bool ended = ReadUntil(fromChild[0], "\x01", &output, deadline) ||
                     std::chrono::steady_clock::now() < deadline;
  EXPECT_TRUE(ended) << "the process did not end: " << output;
  if (!ended) kill(pid, SIGKILL);
  close(fromChild[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  const size_t from = output.find("issued 0 0\n");
  *before = output.substr(0, from);
  return from == std::string::npos ? std::string() : output.substr(from);
}

// An application that ends with exit() while a request is out, without a
// shutdown: the library stops its work before the libraries it uses clean
// up at exit, so a reply arriving during the rest of the exit reaches
// nothing; no callback fires once exit has begun.
TEST_F(FolioStartUpTest, ExitWithARequestOutStopsTheLibraryFirst) {
  constexpr unsigned appId = 29;
  Register(appId);
  const std::string upload = dir_ + "/exit.pdf";
  WriteFile(upload, "%PDF-1.4\n%%EOF\n");
  const ExitRun cases[] = {{"init", PreferencePath(appId), false},
                           {"load", "/doc/get_token", false},
                           {"upload", "/doc/get_token", false},
                           {"load", "/doc/get_token", true}};
  for (const ExitRun& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.uninitAtExit ? " uninit at exit" : ""));
    ASSERT_TRUE(Host().Ok("fault " + c.held + " hang"));
    const std::string folder =
        dir_ + "/" + c.kind + (c.uninitAtExit ? "-uninit" : "");
    std::string before;
    const std::string after =
        RunExitChild(Host(), c, folder, appId, upload, &before);
    // Only the application's own shutdown answers (once); the library's
    // stop at exit calls nothing of the application.
    if (c.uninitAtExit) {
      EXPECT_TRUE(after.rfind("issued 0 0\nload ", 0) == 0 &&
                  after.find(" -113\nlate 0 0\n") + 15 == after.size())
          << after;
    } else {
      EXPECT_EQ(after, "issued 0 0\nlate 0 0\n");
    }
    ASSERT_TRUE(Host().Ok("fault " + c.held + " clear"));
  }
}

// A program that the application runs (fork and exec) while a request is
// out is handed none of the library's files: above all not the connection
// of the request, which it would otherwise hold open after the library let
// it go.
TEST_F(FolioStartUpTest, ProgramRunWhileARequestIsOutInheritsNoFile) {
  constexpr unsigned appId = 43;
  Register(appId);
  const ExitRun run = {"exec", "/doc/get_token", false};
  ASSERT_TRUE(Host().Ok("fault " + run.held + " hang"));
  std::string before;
  EXPECT_EQ(RunExitChild(Host(), run, dir_ + "/exec", appId, dir_ + "/none.pdf",
                         &before),
            "issued 0 0\nlate 0 0\n");
  ASSERT_TRUE(Host().Ok("fault " + run.held + " clear"));
}

// The end of a process whose library was started never hangs: a child
// forked from it that calls exit() has none of its threads and ends at
// once, running none of the library's stop, also when the application's
// exit handler shuts the library down there; a process that exits while a
// callback of the library waits for the exiting thread ends after a
// bounded wait. Neither calls the application once exit has begun.
TEST_F(FolioStartUpTest, ExitEndsInAForkedChildAndBesideABlockedCallback) {
  constexpr unsigned appId = 31;
  Register(appId);
  const struct {
    ExitRun run;
    // The output ahead of "issued" ends so.
    const char* beforeEnd;
  } cases[] = {{{"fork", "", false, true}, "forked 0 0\n"},
               {{"fork", "", true, true}, "forked 0 0\n"},
               {{"blocked", "", false}, " -2\n"}};
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.run.kind) + (c.run.uninitAtExit ? "-uninit" : "");
    SCOPED_TRACE(name);
    std::string before;
    const std::string after =
        RunExitChild(Host(), c.run, dir_ + "/" + name, appId,
                     dir_ + "/none.pdf", &before);
    const std::string end = c.beforeEnd;
    EXPECT_TRUE(before.size() >= end.size() &&
                before.compare(before.size() - end.size(), end.size(), end) == 0)
        << before;
    EXPECT_EQ(after, "issued 0 0\nlate 0 0\n");
  }
}

}  // namespace

