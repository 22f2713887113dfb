// A document whose history record, kept description and page file are in
// the local cache, opened without the service (none answers here) and
// paged through libMivoFolio's exports as an application does (dlopen,
// dlsym).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <limits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_pdf.h"
#include "include/mivo_folio.h"
#include "testing/folio_pages/mivo_cached_document_testing.h"
#include "testing/mivo_temp_folder_testing.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace {

const char kFileId[] = "doc-1";
const char kHash[] = "hash1";
const char kPageFile[] = "pages.pdf";
constexpr int kWidth = 200;
constexpr int kHeight = 600;  // three 200 x 200 strips at the default split

std::string TallPdf() {
  mivo_testing::TestPdfPage page;
  page.width = kWidth;
  page.height = kHeight;
  const mivo_testing::TestPdfColor colors[] = {
      {200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {90, 90, 0}};
  for (int band = 0; band < 4; ++band) {
    page.shapes.push_back(
        mivo_testing::MakeRect(0, band * 150, kWidth, 150, colors[band]));
    page.shapes.push_back(mivo_testing::MakeRect(20 + band * 30, band * 150 + 40,
                                                 50, 20, {10, 10, 10}));
  }
  return mivo_testing::MakeTestPdf({page}, nullptr, 2048);
}

// Folders, the page file, the history record, and the reference render of
// the whole page, all made before the library starts.
struct Fixture {
  Fixture() {
    // The library uses the folders until the process ends.
    root = mivo_testing::MakeProcessTempFolder("mivo_folio_pages_");
    app = root + "/app";
    cache = root + "/cache";
    const std::string pdf = TallPdf();
    written = mivo_folio_testing::WriteCachedDocument(
        app, cache, {kFileId, kHash, kPageFile, "tall.pdf", kWidth, kHeight}, pdf);
    // pdfium is idle again once this handler is gone, before the library
    // starts it for itself.
    MIVO::PDF reference(kPageFile, "reference", MIVO::MivoFileCrypt());
    whole.resize(size_t(kWidth) * kHeight * 4);
    unsigned char* pixels = whole.data();
    if (reference.Open(MIVO::testing::ContentOf(pdf)) != MIVO::kPdfOk ||
        reference.Render(&pixels, 0, kWidth, kHeight, kWidth, kHeight, 0, 0) !=
            MIVO::kPdfOk) {
      whole.clear();
    }
  }
  std::string root, app, cache;
  bool written = false;
  std::vector<unsigned char> whole;
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

using mivo_docs_testing::Library;

struct Answer {
  int error = 0;
  int status = -1;
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // copied during the callback
  int file_count = 0;
  std::vector<int> virtual_counts;  // per page of the first file
};

// Every answer by sequence number; a page-image callback may be held on
// "docs_mt" until the test lets it go.
struct Answers {
  std::mutex lock;
  std::condition_variable changed;
  std::multimap<unsigned, Answer> got;
  unsigned hold_seq = 0;
  bool holding = false;
  bool released = false;

  void Add(unsigned seq, Answer answer) {
    std::unique_lock<std::mutex> guard(lock);
    got.emplace(seq, std::move(answer));
    changed.notify_all();
    if (seq == hold_seq && hold_seq != 0) {
      holding = true;
      changed.notify_all();
      changed.wait(guard, [this] { return released; });
    }
  }
  bool WaitFor(unsigned seq) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(60),
                            [&] { return got.count(seq) != 0; });
  }
  Answer Of(unsigned seq) {
    std::lock_guard<std::mutex> guard(lock);
    return got.find(seq)->second;
  }
  size_t Count(unsigned seq) {
    std::lock_guard<std::mutex> guard(lock);
    return got.count(seq);
  }
};

Answers g_answers;

void OnInit(unsigned seq, int error, void*) {
  Answer answer;
  answer.error = error;
  g_answers.Add(seq, answer);
}

void OnLoad(unsigned seq, int error, int, const char*,
            const MivoDocsSplitFile* files, int fileCount, void*) {
  Answer answer;
  answer.error = error;
  answer.file_count = fileCount;
  if (files != nullptr && fileCount > 0) {
    for (int p = 0; p < files[0].page_count; ++p) {
      answer.virtual_counts.push_back(files[0].pages[p].virtual_page_count);
    }
  }
  g_answers.Add(seq, answer);
}

void OnPageImage(unsigned seq, int error, MivoDocsStatus status,
                 MivoDocsImageSource, const MivoDocsPageReply* page, void*) {
  Answer answer;
  answer.error = error;
  answer.status = status;
  if (page != nullptr) {
    answer.width = page->width;
    answer.height = page->height;
    if (page->pixels != nullptr) {
      answer.pixels.assign(page->pixels, page->pixels + page->data_length);
    }
  }
  g_answers.Add(seq, answer);
}

class FolioPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Fixture& f = fixture();
    ASSERT_TRUE(f.written);
    ASSERT_FALSE(f.whole.empty());
    ASSERT_NE(nullptr, Library()) << dlerror();
    FOLIO(mivo_docs_reg_init_notify)(OnInit, nullptr);
    FOLIO(mivo_docs_reg_load_notify)(OnLoad, nullptr);
    FOLIO(mivo_docs_reg_get_page_image_notify)(OnPageImage, nullptr);
    FOLIO(mivo_docs_set_custom_config)("set_alpha_env", "true");
    FOLIO(mivo_docs_set_rgba_type)(false);
    ASSERT_EQ(0, FOLIO(mivo_docs_set_cache_directory)(f.cache.c_str()));
    const std::string sign(32, 's');
    const unsigned seq = FOLIO(mivo_docs_init)(
        77, reinterpret_cast<const unsigned char*>(sign.data()), 32,
        f.app.c_str());
    ASSERT_TRUE(g_answers.WaitFor(seq));
    ASSERT_EQ(0, g_answers.Of(seq).error);
  }

  static unsigned Load() {
    const unsigned seq = FOLIO(mivo_docs_load)(kFileId, "");
    EXPECT_TRUE(g_answers.WaitFor(seq));
    return seq;
  }

  static unsigned Page(unsigned virtualPage, float rate = 1.0f) {
    MivoDocsPageRequest request{virtualPage, rate, 0};
    return FOLIO(mivo_docs_get_page_image)(kFileId, &request);
  }
};

TEST_F(FolioPagesTest, CachedDocumentLoadsAndItsStripsMakeUpThePage) {
  const Answer loaded = g_answers.Of(Load());
  ASSERT_EQ(0, loaded.error);
  EXPECT_EQ(1, loaded.file_count);
  EXPECT_EQ(std::vector<int>{3}, loaded.virtual_counts);

  std::vector<unsigned char> joined;
  for (unsigned v = 1; v <= 3; ++v) {
    SCOPED_TRACE(v);
    const unsigned seq = Page(v);
    ASSERT_TRUE(g_answers.WaitFor(seq));
    const Answer page = g_answers.Of(seq);
    EXPECT_EQ(0, page.error);
    EXPECT_EQ(MivoDocsRendering, page.status);
    EXPECT_EQ(kWidth, page.width);
    EXPECT_EQ(200, page.height);
    joined.insert(joined.end(), page.pixels.begin(), page.pixels.end());
  }
  EXPECT_TRUE(joined == fixture().whole) << "strips differ from the page";

  // A page the document does not have: no bitmap.
  const unsigned missing = Page(9);
  ASSERT_TRUE(g_answers.WaitFor(missing));
  EXPECT_EQ(kMivoDocsNoBitmap, g_answers.Of(missing).error);
}

// Requests made while "docs_mt" is held inside a callback all queue: of six
// for different pages the oldest is dropped with -113; a request replaced by
// a newer one for the same page and rate is answered -113 too; every request
// is answered exactly once.
TEST_F(FolioPagesTest, QueuedRequestsBeyondTheLimitAndReplacedOnes) {
  ASSERT_EQ(0, g_answers.Of(Load()).error);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard<std::mutex> guard(g_answers.lock);
      g_answers.holding = false;
      g_answers.released = false;
    }
    // The held answer: its callback keeps "docs_mt" busy.
    unsigned held;
    {
      std::lock_guard<std::mutex> guard(g_answers.lock);
      held = Page(1);
      g_answers.hold_seq = held;
    }
    {
      std::unique_lock<std::mutex> guard(g_answers.lock);
      ASSERT_TRUE(g_answers.changed.wait_for(guard, std::chrono::seconds(60),
                                             [] { return g_answers.holding; }));
    }
    std::vector<unsigned> seqs;
    const bool replace = round % 2 == 1;
    const unsigned pages[] = {1, 2, 3, 1, 2, 3};
    for (int i = 0; i < 6; ++i) {
      // Odd rounds ask for pages twice at the same rate (replacing), even
      // rounds at rates that differ (no replacing).
      const float rate = replace ? 1.0f : 1.0f + 0.25f * static_cast<float>(i / 3);
      seqs.push_back(Page(pages[i], rate));
    }
    {
      std::lock_guard<std::mutex> guard(g_answers.lock);
      g_answers.hold_seq = 0;
      g_answers.released = true;
      g_answers.changed.notify_all();
    }
    // Tasks run in the order they were posted: once the last answer is in,
    // every earlier task has run (and a -113 answer is posted after the
    // task of the request that caused it).
    ASSERT_TRUE(g_answers.WaitFor(seqs[5]));
    if (!replace) ASSERT_TRUE(g_answers.WaitFor(seqs[0]));
    if (replace) {
      // 1, 2, 3 replaced by their repeats; nothing reached five.
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(g_answers.WaitFor(seqs[i])) << i;
        ASSERT_EQ(1u, g_answers.Count(seqs[i])) << i;
        EXPECT_EQ(kMivoDocsRequestDropped, g_answers.Of(seqs[i]).error) << i;
      }
      for (int i = 3; i < 6; ++i) {
        ASSERT_EQ(1u, g_answers.Count(seqs[i])) << i;
        EXPECT_EQ(0, g_answers.Of(seqs[i]).error);
      }
    } else {
      ASSERT_EQ(1u, g_answers.Count(seqs[0]));
      EXPECT_EQ(kMivoDocsRequestDropped, g_answers.Of(seqs[0]).error);
      for (int i = 1; i < 6; ++i) {
        ASSERT_EQ(1u, g_answers.Count(seqs[i])) << i;
        EXPECT_EQ(0, g_answers.Of(seqs[i]).error) << i;
      }
    }
    EXPECT_EQ(1u, g_answers.Count(held));
  }
}

// A split size is any pair of unsigned numbers: one whose area passes 32
// bits draws as the largest area does, instead of wrapping around to an
// area of 0 (no page drawn) or a tiny one.
TEST_F(FolioPagesTest, SplitSizesPastThirtyTwoBitsOfAreaSaturate) {
  ASSERT_EQ(0, g_answers.Of(Load()).error);
  auto draw = [](unsigned width, unsigned height) {
    FOLIO(mivo_docs_set_split_size)(width, height);
    const unsigned seq = Page(1);
    EXPECT_TRUE(g_answers.WaitFor(seq));
    return g_answers.Of(seq);
  };
  const Answer largest = draw(65535, 65535);  // the largest area that fits
  ASSERT_EQ(0, largest.error);
  ASSERT_GT(largest.width, 0);
  const struct {
    unsigned width, height;
  } cases[] = {{65536, 65536}, {131072, 32768}, {65537, 65537},
               {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    const Answer page = draw(c.width, c.height);
    EXPECT_EQ(0, page.error);
    EXPECT_EQ(largest.width, page.width);
    EXPECT_EQ(largest.height, page.height);
  }
  // Loading the document again gives it back its own threshold.
  FOLIO(mivo_docs_set_split_size)(640, 840);
  ASSERT_EQ(0, g_answers.Of(Load()).error);
}

// A rate that is not a finite number above 0 names no size to draw at: the
// request is refused as a bad argument, once, and the next one is drawn.
TEST_F(FolioPagesTest, RatesThatNameNoSizeAreRefusedAsBadArguments) {
  ASSERT_EQ(0, g_answers.Of(Load()).error);
  const float rates[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), -1.0f,
                         -0.0f, 0.0f};
  for (float rate : rates) {
    SCOPED_TRACE(rate);
    const unsigned seq = Page(1, rate);
    ASSERT_TRUE(g_answers.WaitFor(seq));
    const Answer answer = g_answers.Of(seq);
    EXPECT_EQ(kMivoDocsInvalidArgument, answer.error);
    EXPECT_EQ(MivoDocsRendering, answer.status);
    EXPECT_TRUE(answer.pixels.empty());
    EXPECT_EQ(1u, g_answers.Count(seq));
  }
  const unsigned drawn = Page(1);
  ASSERT_TRUE(g_answers.WaitFor(drawn));
  EXPECT_EQ(0, g_answers.Of(drawn).error);
}

// The load callback only reports: a document loaded by an application that
// registered none is bound all the same, and its pages are drawn.
TEST_F(FolioPagesTest, ADocumentLoadedWithoutALoadCallbackIsDrawn) {
  struct Reregister {
    ~Reregister() { FOLIO(mivo_docs_reg_load_notify)(OnLoad, nullptr); }
  } reregister;
  FOLIO(mivo_docs_unload)(kFileId);
  FOLIO(mivo_docs_reg_load_notify)(nullptr, nullptr);
  FOLIO(mivo_docs_load)(kFileId, "");
  // The load asks the service and then reads the kept description on
  // another thread: pages asked for before it has ended are not available
  // yet.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Answer last;
  do {
    const unsigned seq = Page(1);
    ASSERT_TRUE(g_answers.WaitFor(seq));
    last = g_answers.Of(seq);
    if (last.error == kMivoDocsPageNotAvailable) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } while (last.error == kMivoDocsPageNotAvailable &&
           std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(0, last.error) << "the document was never bound";
  EXPECT_EQ(kWidth, last.width);
}

}  // namespace
