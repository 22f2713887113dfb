// An application that uses the document library itself, with a whiteboard
// session between two of its own sessions: its later session draws the same
// page in the same bytes as its first, in the byte order it asked for (or
// the default one), from its own cache folder. The whiteboard library starts
// the same copy of the document library (bound by name through the search
// path), asks it for BGRA pixels and its own cache folder, and stops it.
// Each row runs in a process of its own: the byte order it starts from is
// the process's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "docs/api/mivo_folio_test_host.h"
#include "include/mivo_folio.h"
#include "include/mivo_slate.h"
#include "testing/folio_pages/mivo_cached_document_testing.h"
#include "testing/mivo_rerun_testing.h"
#include "testing/mivo_temp_folder_testing.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace {

constexpr char kRowVariable[] = "MIVO_FOLIO_AFTER_WHITEBOARD_ROW";
constexpr int kSide = 64;
const mivo_folio_testing::CachedDocument kRedDocument = {
    "red-doc", "redhash", "red.pdf", "red.pdf", kSide, kSide};

struct Row {
  const char* name;
  bool app_sets;  // the application sets the byte order before all else
  bool rgba;      // the order it sets, or the default's
  // The whiteboard is given a cache folder of its own, else the
  // application's.
  bool slate_folder;
};
const Row kRows[] = {
    {"default", false, true, false},
    {"default_slate_folder", false, true, true},
    {"application_rgba", true, true, true},
    {"application_bgra", true, false, true},
};

using mivo_docs_testing::Library;

// Answers by sequence number, on "docs_mt" (document library) and on the
// whiteboard's UI thread.
struct Answers {
  std::mutex lock;
  std::condition_variable changed;
  std::map<unsigned, int> errors;
  std::map<unsigned, std::vector<unsigned char>> pixels;
  std::vector<int> slate_inits;
  int slate_uninits = 0;

  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(60), predicate);
  }
  template <typename Record>
  void Note(Record record) {
    std::lock_guard<std::mutex> hold(lock);
    record();
    changed.notify_all();
  }
};

Answers g_answers;

void OnInit(unsigned seq, int error, void*) {
  g_answers.Note([&] { g_answers.errors[seq] = error; });
}

void OnLoad(unsigned seq, int error, int, const char*, const MivoDocsSplitFile*,
            int, void*) {
  g_answers.Note([&] { g_answers.errors[seq] = error; });
}

void OnPageImage(unsigned seq, int error, MivoDocsStatus status,
                 MivoDocsImageSource, const MivoDocsPageReply* page, void*) {
  if (error == 0 && status != MivoDocsRendering) return;  // downloading
  g_answers.Note([&] {
    g_answers.errors[seq] = error;
    if (page != nullptr && page->pixels != nullptr) {
      g_answers.pixels[seq].assign(page->pixels,
                                   page->pixels + page->data_length);
    }
  });
}

// One session of the application: it registers its callbacks (a whiteboard
// session leaves them registered to nothing), starts the library, draws
// page 1 of the red document and stops. The page's bytes.
std::vector<unsigned char> AppSession(const std::string& app_folder) {
  FOLIO(mivo_docs_reg_init_notify)(OnInit, nullptr);
  FOLIO(mivo_docs_reg_load_notify)(OnLoad, nullptr);
  FOLIO(mivo_docs_reg_get_page_image_notify)(OnPageImage, nullptr);
  // No preference document is fetched; a shutdown forgets the key.
  FOLIO(mivo_docs_set_custom_config)("set_alpha_env", "true");
  const std::string sign(32, 'a');
  const unsigned init = FOLIO(mivo_docs_init)(
      7, reinterpret_cast<const unsigned char*>(sign.data()), 32,
      app_folder.c_str());
  const unsigned load = FOLIO(mivo_docs_load)(kRedDocument.file_id.c_str(), "");
  const MivoDocsPageRequest request{1, 1.0f, 0};
  std::vector<unsigned char> bytes;
  if (g_answers.WaitFor([&] { return g_answers.errors.count(load) != 0; })) {
    const unsigned page = FOLIO(mivo_docs_get_page_image)(
        kRedDocument.file_id.c_str(), &request);
    EXPECT_TRUE(
        g_answers.WaitFor([&] { return g_answers.errors.count(page) != 0; }));
    std::lock_guard<std::mutex> hold(g_answers.lock);
    EXPECT_EQ(0, g_answers.errors[page]);
    bytes = g_answers.pixels[page];
  }
  std::lock_guard<std::mutex> hold(g_answers.lock);
  EXPECT_EQ(0, g_answers.errors[init]);
  EXPECT_EQ(0, g_answers.errors[load]);
  FOLIO(mivo_docs_uninit)();
  return bytes;
}

// A whiteboard session with the cache folder given; its initialize must
// have started the document library (answer 0).
void WhiteboardSession(const std::string& cache_folder) {
  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, slate) << dlerror();
#define SLATE(name) \
  auto name = reinterpret_cast<decltype(&::name)>(dlsym(slate, #name));
  SLATE(mivo_whiteboard_reg_initialize_callback)
  SLATE(mivo_whiteboard_reg_uninitialize_callback)
  SLATE(mivo_whiteboard_set_cache_folder)
  SLATE(mivo_whiteboard_set_custom_config)
  SLATE(mivo_whiteboard_initialize)
  SLATE(mivo_whiteboard_uninitialize)
#undef SLATE
  mivo_whiteboard_reg_initialize_callback(
      [](int error, void*) {
        g_answers.Note([&] { g_answers.slate_inits.push_back(error); });
      },
      nullptr);
  mivo_whiteboard_reg_uninitialize_callback(
      [](int, void*) { g_answers.Note([] { ++g_answers.slate_uninits; }); },
      nullptr);
  mivo_whiteboard_set_cache_folder(cache_folder.c_str());
  mivo_whiteboard_set_custom_config("set_alpha_env", "true");
  mivo_whiteboard_initialize(5, "slate", 5);
  ASSERT_TRUE(g_answers.WaitFor([] { return !g_answers.slate_inits.empty(); }));
  mivo_whiteboard_uninitialize();
  ASSERT_TRUE(g_answers.WaitFor([] { return g_answers.slate_uninits == 1; }));
  std::lock_guard<std::mutex> hold(g_answers.lock);
  EXPECT_EQ(std::vector<int>{0}, g_answers.slate_inits);
}

void RunRow(const Row& row) {
  const std::string root =
      mivo_testing::MakeProcessTempFolder("mivo_folio_after_whiteboard_");
  ASSERT_FALSE(root.empty());
  const std::string app = root + "/app", cache = root + "/cache";
  mivo_testing::TestPdfPage red;
  red.width = kSide;
  red.height = kSide;
  red.shapes.push_back(mivo_testing::MakeRect(0, 0, kSide, kSide, {255, 0, 0}));
  ASSERT_TRUE(mivo_folio_testing::WriteCachedDocument(
      app, cache, kRedDocument,
      mivo_testing::MakeTestPdf({red}, nullptr, 2048)));
  ASSERT_NE(nullptr, Library()) << dlerror();
  if (row.app_sets) FOLIO(mivo_docs_set_rgba_type)(row.rgba);
  ASSERT_EQ(0, FOLIO(mivo_docs_set_cache_directory)(cache.c_str()));

  const std::vector<unsigned char> first = AppSession(app);
  WhiteboardSession(row.slate_folder ? root + "/slate cache" : cache);
  const std::vector<unsigned char> later = AppSession(app);

  const std::vector<unsigned char> red_pixel =
      row.rgba ? std::vector<unsigned char>{255, 0, 0, 255}
               : std::vector<unsigned char>{0, 0, 255, 255};
  ASSERT_EQ(size_t{kSide} * kSide * 4, first.size());
  EXPECT_EQ(red_pixel, std::vector<unsigned char>(first.begin(),
                                                  first.begin() + 4));
  EXPECT_TRUE(first == later) << "the later session's page differs";
}

TEST(FolioPagesAfterWhiteboard, LaterSessionDrawsAsTheApplicationAsked) {
  if (const char* selected = getenv(kRowVariable)) {
    for (const Row& row : kRows) {
      if (std::string(row.name) == selected) RunRow(row);
    }
    return;
  }
  for (const Row& row : kRows) {
    // The whiteboard library binds the document library by name.
    std::vector<std::string> environment = {
        std::string(kRowVariable) + "=" + row.name,
        "LD_LIBRARY_PATH=" MIVO_FOLIO_DIR};
    for (const std::string& entry : EnvironmentForEndingChild()) {
      if (entry.rfind("LD_LIBRARY_PATH=", 0) != 0) environment.push_back(entry);
    }
    EXPECT_EQ(0, RerunSelfInChild("FolioPagesAfterWhiteboard.*", environment))
        << row.name;
  }
}

}  // namespace
