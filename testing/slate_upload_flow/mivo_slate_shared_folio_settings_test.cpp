// An application that uses the document library itself and shows document
// whiteboards, which share that library: whatever the application sets, and
// whenever, the whiteboard's document board shows the document's colours,
// and the application's next own session starts from exactly what the
// application last set. A whiteboard start that failed while the services
// could not be reached is retried once they can.
//
// The application's page is read by value too. Each row runs in a process
// of its own.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/slate_upload_flow/mivo_slate_shared_folio_testing.h"

namespace slate_testing {
namespace {

constexpr char kRowVariable[] = "MIVO_SHARED_FOLIO_SETTINGS_ROW";
const std::vector<unsigned char> kRgbaRed = {255, 0, 0, 255};
const std::vector<unsigned char> kBgraRed = {0, 0, 255, 255};

enum class Setting { kByteOrder, kCacheFolder, kCustomKey, kLogFolder };
enum class When { kBefore, kWhileRunning, kAfter };

struct Row {
  const char* name;
  Setting setting;
  When when;
  // The whiteboard's first initialize meets the services refusing every
  // connection; the application tries again once they accept.
  bool start_offline;
};

const Row kRows[] = {
    {"byte_order_before", Setting::kByteOrder, When::kBefore, false},
    {"byte_order_while_running", Setting::kByteOrder, When::kWhileRunning,
     false},
    {"byte_order_after", Setting::kByteOrder, When::kAfter, false},
    {"cache_folder_before", Setting::kCacheFolder, When::kBefore, false},
    {"cache_folder_while_running", Setting::kCacheFolder, When::kWhileRunning,
     false},
    {"cache_folder_after", Setting::kCacheFolder, When::kAfter, false},
    {"custom_key_before", Setting::kCustomKey, When::kBefore, false},
    {"custom_key_while_running", Setting::kCustomKey, When::kWhileRunning,
     false},
    {"custom_key_after", Setting::kCustomKey, When::kAfter, false},
    {"log_folder_before", Setting::kLogFolder, When::kBefore, false},
    {"log_folder_while_running", Setting::kLogFolder, When::kWhileRunning,
     false},
    {"log_folder_after", Setting::kLogFolder, When::kAfter, false},
    {"offline_start_then_retry", Setting::kByteOrder, When::kWhileRunning,
     true},
};

// Bytes of the regular files in `folder` and its sub-folders.
size_t FolderBytes(const std::string& folder) {
  size_t total = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      total += FolderBytes(path);
    } else if (S_ISREG(info.st_mode)) {
      total += static_cast<size_t>(info.st_size);
    }
  }
  closedir(dir);
  return total;
}

// The application's own answers from the document library, by sequence.
struct AppAnswers {
  std::mutex lock;
  std::condition_variable changed;
  std::map<unsigned, int> errors;
  std::map<unsigned, std::vector<unsigned char>> pixels;

  bool WaitFor(unsigned seq) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(kShowSeconds),
                            [&] { return errors.count(seq) != 0; });
  }
  void Note(unsigned seq, int error, const MivoDocsPageReply* page) {
    std::lock_guard<std::mutex> hold(lock);
    errors[seq] = error;
    if (page != nullptr && page->pixels != nullptr) {
      pixels[seq].assign(page->pixels, page->pixels + page->data_length);
    }
    changed.notify_all();
  }
};

AppAnswers g_app;

class SlateSharedFolioSettings : public SharedFolioTest,
                                 public ::testing::WithParamInterface<Row> {
 protected:
  const char* ChildVariable() const override { return kRowVariable; }
#define APP MIVO_SHARED_FOLIO_FN

  // The application sets `setting` to its first value (`second` false) or
  // to the one it keeps (`second` true).
  void AppSets(Setting setting, bool second) {
    switch (setting) {
      case Setting::kByteOrder:
        // First BGRA, then the RGBA its own viewer draws in.
        APP(mivo_docs_set_rgba_type)(second);
        break;
      case Setting::kCacheFolder:
        ASSERT_EQ(0, APP(mivo_docs_set_cache_directory)(
                         CacheFolder(second).c_str()));
        break;
      case Setting::kCustomKey:
        ASSERT_TRUE(APP(mivo_docs_set_custom_config)(
            "app_key", second ? "kept" : "first"));
        break;
      case Setting::kLogFolder:
        ASSERT_EQ(0, APP(mivo_docs_set_log_folder)(LogFolder(second).c_str(),
                                                   4));
        break;
    }
  }
  std::string CacheFolder(bool second) {
    return root_ + (second ? "/app cache kept" : "/app cache first");
  }
  std::string LogFolder(bool second) {
    return root_ + (second ? "/app log kept" : "/app log first");
  }

  // One whiteboard session showing the document; the file id.
  std::string WhiteboardSession(const Row& row) {
    reinterpret_cast<decltype(&mivo_whiteboard_set_cache_folder)>(
        dlsym(slate_.handle, "mivo_whiteboard_set_cache_folder"))(
        (root_ + "/slate cache").c_str());
    reinterpret_cast<decltype(&mivo_whiteboard_set_log_folder)>(
        dlsym(slate_.handle, "mivo_whiteboard_set_log_folder"))(
        (root_ + "/slate log").c_str());
    if (row.start_offline) {
      EXPECT_TRUE(Host().Ok("refuse on"));
      EXPECT_EQ("init " + std::to_string(kMivoWhiteboardDocsInitFailed),
                Initialize());
      EXPECT_TRUE(Host().Ok("refuse off"));
    }
    EXPECT_EQ("init 0", Initialize());
    if (row.when == When::kWhileRunning) AppSets(row.setting, true);
    const std::string file_id = UploadRedPage();
    EXPECT_FALSE(file_id.empty());
    if (file_id.empty()) return "";
    EXPECT_EQ(kRed, ShowBoardMiddle(file_id))
        << "the board does not show the document's colours";
    slate_.mivo_whiteboard_destroy_view(view_);
    EXPECT_TRUE(Uninitialize());
    return file_id;
  }

  // The application's own session: it registers its callbacks, starts the
  // library, draws page 1 of the document and stops. The page's pixels.
  std::vector<unsigned char> AppSession(const std::string& file_id,
                                        std::string* custom_key) {
    APP(mivo_docs_reg_init_notify)(
        [](unsigned seq, int error, void*) { g_app.Note(seq, error, nullptr); },
        nullptr);
    APP(mivo_docs_reg_load_notify)(
        [](unsigned seq, int error, int, const char*, const MivoDocsSplitFile*,
           int, void*) { g_app.Note(seq, error, nullptr); },
        nullptr);
    APP(mivo_docs_reg_get_page_image_notify)(
        [](unsigned seq, int error, MivoDocsStatus status, MivoDocsImageSource,
           const MivoDocsPageReply* page, void*) {
          if (error == 0 && status != MivoDocsRendering) return;
          g_app.Note(seq, error, page);
        },
        nullptr);
    const unsigned init = APP(mivo_docs_init)(
        app_id_, reinterpret_cast<const unsigned char*>(sign_.data()),
        static_cast<unsigned>(sign_.size()), (root_ + "/app").c_str());
    EXPECT_TRUE(g_app.WaitFor(init));
    const char* key = APP(mivo_docs_get_custom_config)("app_key");
    *custom_key = key != nullptr ? key : "(none)";
    const unsigned load = APP(mivo_docs_load)(file_id.c_str(), "");
    std::vector<unsigned char> pixels;
    if (g_app.WaitFor(load)) {
      const MivoDocsPageRequest request{1, 1.0f, 0};
      const unsigned page =
          APP(mivo_docs_get_page_image)(file_id.c_str(), &request);
      EXPECT_TRUE(g_app.WaitFor(page));
      std::lock_guard<std::mutex> hold(g_app.lock);
      EXPECT_EQ(0, g_app.errors[page]);
      pixels = g_app.pixels[page];
    }
    {
      std::lock_guard<std::mutex> hold(g_app.lock);
      EXPECT_EQ(0, g_app.errors[init]);
      EXPECT_EQ(0, g_app.errors[load]);
    }
    return pixels;
  }

  void RunRow(const Row& row) {
    // A first value, set before all else, that the application later
    // changes; with the change before the whiteboard starts, both come
    // before it. The log folder has none: a running log keeps its folder.
    if (row.setting != Setting::kLogFolder) AppSets(row.setting, false);
    // Its pages need a cache folder of its own.
    if (row.setting != Setting::kCacheFolder) {
      ASSERT_EQ(0, APP(mivo_docs_set_cache_directory)(
                       (root_ + "/app cache").c_str()));
    }
    if (row.when == When::kBefore) AppSets(row.setting, true);
    const std::string file_id = WhiteboardSession(row);
    ASSERT_FALSE(file_id.empty());
    if (row.when == When::kAfter) AppSets(row.setting, true);

    const size_t logged = FolderBytes(LogFolder(true));
    std::string custom_key;
    const std::vector<unsigned char> pixels = AppSession(file_id, &custom_key);
    ASSERT_GE(pixels.size(), 4u);
    const std::vector<unsigned char> first(pixels.begin(), pixels.begin() + 4);
    // The byte order it set last (RGBA), else the library's default (RGBA).
    EXPECT_EQ(kRgbaRed, first) << "BGRA would be " << (first == kBgraRed);
    switch (row.setting) {
      case Setting::kByteOrder:
        break;
      case Setting::kCacheFolder:
        // The page file came into the folder set last.
        EXPECT_GT(FolderBytes(CacheFolder(true)), 0u);
        EXPECT_STREQ(CacheFolder(true).c_str(),
                     APP(mivo_docs_get_custom_config)(
                         MIVO_DOCS_CACHE_DIRECTORY_KEY));
        break;
      case Setting::kCustomKey:
        EXPECT_EQ("kept", custom_key);
        break;
      case Setting::kLogFolder: {
        // The session is logged into the folder set last; the writer
        // writes on a thread of its own.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (FolderBytes(LogFolder(true)) <= logged &&
               std::chrono::steady_clock::now() < deadline) {
          APP(mivo_docs_write_log)(3, "the application's own line");
          usleep(100 * 1000);
        }
        EXPECT_GT(FolderBytes(LogFolder(true)), logged)
            << "the application's session is logged nowhere";
        break;
      }
    }
    APP(mivo_docs_uninit)();
  }
#undef APP
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

TEST_P(SlateSharedFolioSettings,
       BoardsShowTheDocumentAndTheApplicationKeepsItsSettings) {
  if (getenv(kRowVariable) != nullptr) {
    RunRow(GetParam());
    return;
  }
  MIVO_REQUIRE_PRIVATE_NETWORK();
  EXPECT_EQ(0, RunInChild(GetParam().name)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Rows, SlateSharedFolioSettings,
                         ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace slate_testing
