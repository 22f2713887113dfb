// An application whose own panel loads the very file a document whiteboard
// shows, through the document library both share: whatever the application
// does with its load, the board shows every page it is turned to, the
// application's document stays usable while it keeps it, and once both have
// let go of the file the library keeps nothing of it (the next load asks
// the service again). Each row runs in a process of its own.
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

constexpr char kRowVariable[] = "MIVO_SHARED_DOCUMENT_ROW";
constexpr int kPages = 6;

// Page `page` (1-based) is filled with a colour of its own.
uint32_t PageColour(int page) {
  return 0xFFFF0000u | (static_cast<uint32_t>(page * 40) << 8);
}

enum class App {
  kAway,                    // the whiteboard alone
  kKeeps,                   // loads the file and keeps it
  kUnloads,                 // loads it, then unloads it
  kUnloadsBeforeFirstPage,  // unloads it before the board's first page
  kOutlivesTheBoard,        // keeps it while the board is destroyed
};

struct Row {
  const char* name;
  App app;
};

const Row kRows[] = {
    {"whiteboard_alone", App::kAway},
    {"application_keeps_the_file", App::kKeeps},
    {"application_loads_then_unloads", App::kUnloads},
    {"application_unloads_before_the_first_page", App::kUnloadsBeforeFirstPage},
    {"board_destroyed_while_the_application_keeps_it",
     App::kOutlivesTheBoard},
};

// The application's own answers from the document library, by sequence.
struct AppAnswers {
  std::mutex lock;
  std::condition_variable changed;
  std::map<unsigned, int> errors;

  bool WaitFor(unsigned seq, int* error) {
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, std::chrono::seconds(kShowSeconds),
                          [&] { return errors.count(seq) != 0; })) {
      return false;
    }
    *error = errors[seq];
    return true;
  }
  void Note(unsigned seq, int error) {
    std::lock_guard<std::mutex> hold(lock);
    errors[seq] = error;
    changed.notify_all();
  }
};

AppAnswers g_app;

class SlateSharedDocument : public SharedFolioTest,
                            public ::testing::WithParamInterface<Row> {
 protected:
  const char* ChildVariable() const override { return kRowVariable; }
#define APP MIVO_SHARED_FOLIO_FN

  void RegisterAppCallbacks() {
    APP(mivo_docs_reg_load_notify)(
        [](unsigned seq, int error, int, const char*, const MivoDocsSplitFile*,
           int, void*) { g_app.Note(seq, error); },
        nullptr);
    APP(mivo_docs_reg_get_page_image_notify)(
        [](unsigned seq, int error, MivoDocsStatus status, MivoDocsImageSource,
           const MivoDocsPageReply*, void*) {
          if (error == 0 && status != MivoDocsRendering) return;
          g_app.Note(seq, error);
        },
        nullptr);
  }
  // The application's load of the file; its answer (1 when none came).
  int AppLoads() {
    int error = 1;
    g_app.WaitFor(APP(mivo_docs_load)(file_id_.c_str(), ""), &error);
    return error;
  }
  void AppUnloads() {
    APP(mivo_docs_unload)(file_id_.c_str());
  }
  // The final answer of the application's request for page 1.
  int AppDrawsAPage() {
    const MivoDocsPageRequest request{1, 1.0f, 0};
    int error = 1;
    g_app.WaitFor(APP(mivo_docs_get_page_image)(file_id_.c_str(), &request),
                  &error);
    return error;
  }

  // Uploads a document of kPages landscape pages through the whiteboard;
  // the file id.
  std::string UploadPages() {
    std::vector<mivo_testing::TestPdfPage> pages;
    for (int n = 1; n <= kPages; ++n) {
      mivo_testing::TestPdfPage page;
      page.width = kPageWidth;
      page.height = kPageHeight;
      const uint32_t colour = PageColour(n);
      page.shapes.push_back(mivo_testing::MakeRect(
          0, 0, kPageWidth, kPageHeight,
          {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
           static_cast<uint8_t>(colour)}));
      pages.push_back(page);
    }
    return UploadPdf(mivo_testing::MakeTestPdf(pages), root_ + "/pages.pdf");
  }

  // Creates the document's board (its load answered), not shown yet.
  void CreateDocumentBoard() {
    mivo_whiteboard_view_model model = PlainModel();
    model.mode = 1;
    model.name[0] = '\0';
    std::snprintf(model.file_id, sizeof model.file_id, "%s", file_id_.c_str());
    view_ = CreateView();
    ASSERT_NE(0u, view_);
    board_ = CreateBoard(model);
    ASSERT_NE(0u, board_);
  }
  // Whether the view shows page `page` of the board.
  bool BoardShows(int page) {
    const uint32_t wanted = PageColour(page);
    const Surface shown = WaitForView([wanted](const Surface& s) {
      return s.width == kSlideWidth && s.height == kSlideHeight &&
             s.at(kSlideWidth / 2, kSlideHeight / 2) == wanted;
    });
    return shown.width == kSlideWidth && shown.height == kSlideHeight &&
           shown.at(kSlideWidth / 2, kSlideHeight / 2) == wanted;
  }
  void DestroyBoard() {
    const size_t before = recorder_.Starting("destroy ").size();
    slate_.mivo_whiteboard_destroy_whiteboard(board_);
    ASSERT_TRUE(recorder_.WaitFor("destroy ", before + 1));
    Settle();
  }
  // Whether the library still keeps the document although neither user
  // holds it: a load of it then is served without asking the service.
  bool DocumentOutlivedBothUsers() {
    const size_t asked = Host().RequestsFor("/doc/access").size();
    EXPECT_EQ(0, AppLoads());
    AppUnloads();
    return Host().RequestsFor("/doc/access").size() == asked;
  }

  void RunRow(const Row& row) {
    RegisterAppCallbacks();
    reinterpret_cast<decltype(&mivo_whiteboard_set_cache_folder)>(
        dlsym(slate_.handle, "mivo_whiteboard_set_cache_folder"))(
        (root_ + "/slate cache").c_str());
    ASSERT_EQ("init 0", Initialize());
    file_id_ = UploadPages();
    ASSERT_FALSE(file_id_.empty());
    const bool appLoads = row.app != App::kAway;
    if (appLoads) ASSERT_EQ(0, AppLoads());
    ASSERT_NO_FATAL_FAILURE(CreateDocumentBoard());
    if (row.app == App::kUnloadsBeforeFirstPage) AppUnloads();
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
    ASSERT_TRUE(BoardShows(1)) << "page 1";
    if (row.app == App::kUnloads) AppUnloads();
    slate_.mivo_whiteboard_flip_page(board_, kPages);
    EXPECT_TRUE(BoardShows(kPages)) << "page " << kPages;
    const bool appKeeps =
        row.app == App::kKeeps || row.app == App::kOutlivesTheBoard;
    if (appKeeps) EXPECT_EQ(0, AppDrawsAPage());
    if (row.app == App::kOutlivesTheBoard) {
      ASSERT_NO_FATAL_FAILURE(DestroyBoard());
      EXPECT_EQ(0, AppDrawsAPage()) << "the application's document";
      AppUnloads();
      EXPECT_FALSE(DocumentOutlivedBothUsers());
    } else if (appLoads && !appKeeps) {
      ASSERT_NO_FATAL_FAILURE(DestroyBoard());
      EXPECT_FALSE(DocumentOutlivedBothUsers());
    }
    slate_.mivo_whiteboard_destroy_view(view_);
    EXPECT_TRUE(Uninitialize());
  }
#undef APP

  std::string file_id_;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

TEST_P(SlateSharedDocument, TheBoardKeepsItsPagesWhateverTheApplicationDoes) {
  if (InChild()) {
    RunRow(GetParam());
    return;
  }
  MIVO_REQUIRE_PRIVATE_NETWORK();
  EXPECT_EQ(0, RunInChild(GetParam().name)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Rows, SlateSharedDocument, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace slate_testing
