// Page images of several kinds of page through libMivoFolio's exports
// (request to callback, the document already loaded) beside bare pdfium
// loading, rendering and closing the same page at the same size and flags,
// in the same run:
//   fills  many small filled shapes, some half transparent
//   image  one large Flate-compressed image over the whole page
//   empty  nothing on it: what a request costs besides the drawing
//   inks   a real page (pdfium's test file testing/pdf/pdfium/bug_555784.pdf): an
//          image in a colour space of thousands of colourants, whose render
//          takes a few milliseconds and some 17 MiB of working memory
// The generated kinds are timed at the stated scale and at 10 times it (ten
// times the shapes, ten times the image's pixels); the real page as it is.
//
// Each kind is timed two ways, every figure beside bare pdfium:
//   asked again  the same page requested again (the library keeps the page
//                it drew last; bare pdfium loads it every time)
//   first view   every request a page not drawn before: the document holds
//                a copy of the page per round, each with objects of its own
// Bare and library requests alternate, the one and then the other, which
// goes first changing every round, so that neither side always meets a
// quieter or a busier machine. pdfium is one per process: the bare renders
// run on this thread between the library's answers, never during them, in
// documents of their own; and after each answer the bench waits until the
// library's thread is idle (its work between requests is printed apart),
// so that no work of the library runs during a bare render either. Each run's document (the generated pages at one
// scale, the real page) is closed on both sides before the next run opens
// its own, so that every run starts from heaps without the last run's
// pages (see CloseRun). The library is loaded by name, as applications do;
// nothing leaves the machine.
//
// Each exports figure is also split at the page-image callback: the time
// until the library answered (hand-off to its thread, the render, the
// answer) and the time until the waiting thread ran again.
//
// Both sides run on one core: every thread of the process, the library's
// included, is kept on the core the bench starts on. On a shared or
// virtual machine the cores do not render equally fast: the same render
// took some 30% longer on some cores than on others of the same idle
// machine, whichever side ran it, and a run whose library thread and
// calling thread landed on cores of different speed gave ratios from 0.7
// to 1.4 for one page. `--cpus all` leaves the threads where the system
// puts them.
//
// Target: a page whose bare render takes 1 ms or more costs at most 1.2
// times bare pdfium, both ways; for pages below that the excess is printed
// in microseconds, split where it goes.
//
//   folio_page_kinds_bench [--rounds N] [--scale S] [--only KIND] [--log off]
//                          [--cpus one|all] [--goal check|report]
// (default: 15 rounds, scales 1 and 10, every kind, library log on, one
// core, and exit status 3 when a page misses the target; `--goal report`
// only prints it, for runs that check that the bench runs at all)
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/folio_bench_answers.h"
#include "bench/folio_bench_cache.h"
#include "bench/folio_bench_copies.h"
#include "bench/folio_bench_options.h"
#include "bench/folio_bench_process.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdfium_api.h"
#include "include/mivo_folio.h"
#include "testing/pdf/mivo_test_pdf.h"

#ifndef MIVO_REAL_PAGES_DIR
#define MIVO_REAL_PAGES_DIR "testing/pdf/pdfium"
#endif

namespace {

using folio_bench::KeepToThisCore;
using folio_bench::LastAnswerTime;
using folio_bench::LastPageWidth;
using folio_bench::LetTheLibraryRest;
using folio_bench::Median;
using folio_bench::ProcessCpuMs;
using folio_bench::ProcessPageFaults;
using folio_bench::Wait;

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 960;  // each generated page one virtual page at rate 1
constexpr int kHeight = 540;
constexpr double kMaxRatio = 1.2;
// Pages whose bare render takes less are judged by their excess in
// microseconds, not by a ratio of two tiny figures.
constexpr double kRatioFloorMs = 1.0;
const char kRealPage[] = MIVO_REAL_PAGES_DIR "/bug_555784.pdf";

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Milliseconds per request through the exports: from the request to the
// waiting thread running again (`total`), and to the callback (`answered`).
struct RequestTimes {
  std::vector<double> total, answered, faults, cpu;
  // From the callback's return to the library's thread being idle again
  // (a request without a page answered): work it does between requests.
  std::vector<double> after;
  void Add(Clock::time_point start, double faultsBefore, double cpuBefore) {
    const Clock::time_point woken = Clock::now();
    total.push_back(Ms(start, woken));
    answered.push_back(Ms(start, LastAnswerTime()));
    faults.push_back(ProcessPageFaults() - faultsBefore);
    cpu.push_back(ProcessCpuMs() - cpuBefore);
  }
};

// One way of asking for a page, timed on both sides, with the page faults
// of each request.
struct Figures {
  std::vector<double> bare, bare_faults, bare_cpu;
  RequestTimes exports;
};

struct PageKind {
  PageKind(const char* kindName, mivo_testing::TestPdfPage generated)
      : name(kindName), page(std::move(generated)) {}
  const char* name;
  mivo_testing::TestPdfPage page;  // a generated page, else
  std::string real_pdf;            // the real page's file
  int width = kWidth, height = kHeight;  // pixels at rate 1
  int rounds = 0;
  int again_rounds = 0;  // of the page asked again; `rounds` unless set
  int first = 0;  // index of its first copy in the document
  Figures again, first_view;
  bool near_empty() const {
    return real_pdf.empty() && page.shapes.empty() && page.images.empty();
  }
  // Copy 0 is the page asked again (and the warm-up), copies 1 .. rounds
  // are seen once each.
  int copies() const { return rounds + 1; }
};

// A document as the library's cache and bare pdfium both hold it.
struct Run {
  std::string label;  // "scale  1", or "real" for the real page
  std::vector<PageKind> kinds;
  std::string pdf, file_id;
  FPDF_FILEACCESS access{};
  FPDF_DOCUMENT bare = nullptr;
};

// Pages that render in microseconds get a hundred times the rounds, so that
// their medians are not those of a few requests on a busy machine.
std::vector<PageKind> MakeKinds(int scale, int rounds) {
  std::vector<PageKind> kinds;
  kinds.emplace_back("fills", mivo_testing::MakeBusyTestPages(1, 3000 * scale)[0]);
  PageKind image("image", {kWidth, kHeight, {}, {}});
  // 1600 x 900 pixels, and sqrt(10) times that on each side at scale 10.
  const double side = std::sqrt(static_cast<double>(scale));
  image.page.images.push_back(
      {0, 0, kWidth, kHeight, static_cast<int>(1600 * side),
       static_cast<int>(900 * side)});
  kinds.push_back(image);
  kinds.emplace_back("empty", mivo_testing::TestPdfPage{kWidth, kHeight, {}, {}});
  for (PageKind& kind : kinds) {
    kind.rounds = kind.near_empty() ? rounds * 100 : rounds;
    kind.again_rounds = kind.rounds;
  }
  return kinds;
}

void KeepOnly(const std::string& only, std::vector<PageKind>* kinds) {
  if (only.empty()) return;
  kinds->erase(std::remove_if(kinds->begin(), kinds->end(),
                              [&only](const PageKind& kind) {
                                return only != kind.name;
                              }),
               kinds->end());
}

// The document of a run of generated pages: each kind's copies in turn.
std::string GeneratedDocument(std::vector<PageKind>* kinds) {
  std::vector<mivo_testing::TestPdfPage> pages;
  for (PageKind& kind : *kinds) {
    kind.first = static_cast<int>(pages.size());
    pages.insert(pages.end(), static_cast<size_t>(kind.copies()), kind.page);
  }
  return mivo_testing::MakeTestPdf(pages, nullptr, 2048);
}

// The page's size in pixels at rate 1 (points, as the library sizes it);
// false when pdfium does not know it.
bool SizeOf(FPDF_DOCUMENT document, int index, PageKind* kind) {
  double width = 0, height = 0;
  if (!FPDF_GetPageSizeByIndex(document, index, &width, &height)) return false;
  kind->width = static_cast<int>(width);
  kind->height = static_cast<int>(height);
  return true;
}

// The size of every page of `run`'s document: each kind's copies in turn.
std::vector<std::pair<int, int>> PageSizes(const Run& run) {
  std::vector<std::pair<int, int>> sizes;
  for (const PageKind& kind : run.kinds) {
    sizes.insert(sizes.end(), static_cast<size_t>(kind.copies()),
                 {kind.width, kind.height});
  }
  return sizes;
}

// Bare pdfium on this thread: load page `index`, render it into one reused
// bitmap, close it; milliseconds.
double BareRequest(FPDF_DOCUMENT document, int index, const PageKind& kind,
                   std::vector<unsigned char>* pixels) {
  const Clock::time_point start = Clock::now();
  FPDF_PAGE page = FPDF_LoadPage(document, index);
  if (page == nullptr) {
    fprintf(stderr, "pdfium cannot load page %d\n", index + 1);
    exit(1);
  }
  FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(kind.width, kind.height,
                                           FPDFBitmap_BGRA, pixels->data(), 0);
  FPDFBitmap_FillRect(bitmap, 0, 0, kind.width, kind.height,
                      FPDFPage_HasTransparency(page) ? 0 : 0xFFFFFFFF);
  FPDF_RenderPageBitmap(bitmap, page, 0, 0, kind.width, kind.height, 0,
                        FPDF_ANNOT);
  FPDFBitmap_Destroy(bitmap);
  FPDF_ClosePage(page);
  return Ms(start, Clock::now());
}

// Page `index` (0-based) through the exports, timed into `times` unless
// null.
void ExportsRequest(const std::string& fileId, int index,
                    const PageKind& kind, RequestTimes* times) {
  const MivoDocsPageRequest request{static_cast<uint32_t>(index + 1), 1.0f, 0};
  const double faults = ProcessPageFaults();
  const double cpu = ProcessCpuMs();
  const Clock::time_point start = Clock::now();
  const unsigned seq = FOLIO(mivo_docs_get_page_image)(fileId.c_str(), &request);
  if (Wait(seq) != 0 || LastPageWidth() != kind.width) {
    fprintf(stderr, "page image %d failed\n", index + 1);
    exit(1);
  }
  if (times != nullptr) times->Add(start, faults, cpu);
  // Its work between requests never runs during a bare render.
  const Clock::time_point answered = Clock::now();
  LetTheLibraryRest(fileId);
  if (times != nullptr) times->after.push_back(Ms(answered, Clock::now()));
}

// Bare and exports request of page `index`, in the order `bareFirst` says.
void BothRequests(Run& run, const PageKind& kind, int index, bool bareFirst,
                  Figures* figures, std::vector<unsigned char>* pixels) {
  for (int side = 0; side < 2; ++side) {
    if ((side == 0) == bareFirst) {
      const double faults = ProcessPageFaults();
      const double cpu = ProcessCpuMs();
      const double ms = BareRequest(run.bare, index, kind, pixels);
      if (figures != nullptr) {
        figures->bare.push_back(ms);
        figures->bare_cpu.push_back(ProcessCpuMs() - cpu);
        figures->bare_faults.push_back(ProcessPageFaults() - faults);
      }
    } else {
      ExportsRequest(run.file_id, index, kind,
                     figures != nullptr ? &figures->exports : nullptr);
    }
  }
}

// Per kind: a warm-up on copy 0, `again_rounds` of copy 0 asked again,
// then `rounds` of copies not drawn before.
void TimeRun(Run& run) {
  if (Wait(FOLIO(mivo_docs_load)(run.file_id.c_str(), "")) != 0) {
    fprintf(stderr, "load of %s failed\n", run.file_id.c_str());
    exit(1);
  }
  for (PageKind& kind : run.kinds) {
    std::vector<unsigned char> pixels(size_t(kind.width) * kind.height * 4);
    // The library's request first: pdfium runs once the library holds an
    // open page file, and stays running until its shutdown.
    ExportsRequest(run.file_id, kind.first, kind, nullptr);
    if (run.bare == nullptr) {
      run.access.m_FileLen = run.pdf.size();
      run.access.m_GetBlock = &folio_bench::ReadStringBlock;
      run.access.m_Param = &run.pdf;
      run.bare = FPDF_LoadCustomDocument(&run.access, nullptr);
      if (run.bare == nullptr) {
        fprintf(stderr, "pdfium cannot open the document\n");
        exit(1);
      }
    }
    BareRequest(run.bare, kind.first, kind, &pixels);
    for (int round = 0; round < kind.again_rounds; ++round) {
      BothRequests(run, kind, kind.first, round % 2 == 0, &kind.again,
                   &pixels);
    }
    for (int round = 0; round < kind.rounds; ++round) {
      BothRequests(run, kind, kind.first + 1 + round, round % 2 != 0,
                   &kind.first_view, &pixels);
    }
  }
}

// Closes the run's document on both sides, as a viewer closes a document
// before it shows the next. pdfium keeps every object a document's pages
// parsed until the document closes; left open, a run of pages of thousands
// of shapes can leave tens of thousands of small free blocks between those
// objects in the heap that rendered them, and every later render from that
// heap pays for them when the allocator gathers its freed small blocks
// (some 0.3 ms of the real page's 2.5 ms first view). Whether a side's heap
// kept them varied from run to run, and the next run's ratios with it.
// The library's document goes last: closing it may stop pdfium, which the
// bare document needs until it is closed.
void CloseRun(Run& run) {
  if (run.bare != nullptr) FPDF_CloseDocument(run.bare);
  run.bare = nullptr;
  FOLIO(mivo_docs_unload)(run.file_id.c_str());
}

double Lowest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

double Highest(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

// Prints one way's figures; false when a page it judges by ratio is above
// kMaxRatio.
bool Report(const Figures& figures, const PageKind& kind) {
  const double e = Median(figures.exports.total), b = Median(figures.bare);
  const double answered = Median(figures.exports.answered);
  printf("                   exports %.3f-%.3f, bare %.3f-%.3f ms (range); "
         "CPU %.3f and %.3f ms, page faults %.0f and %.0f (medians)\n",
         Lowest(figures.exports.total), Highest(figures.exports.total),
         Lowest(figures.bare), Highest(figures.bare),
         Median(figures.exports.cpu), Median(figures.bare_cpu),
         Median(figures.exports.faults), Median(figures.bare_faults));
  printf("                   then %.3f ms until the library's thread was idle "
         "(median, at most %.3f; a request without a page included)\n",
         Median(figures.exports.after), Highest(figures.exports.after));
  if (b < kRatioFloorMs || kind.near_empty()) {
    printf("                   %.0f us over bare: %.0f us until the answer, "
           "%.0f us to wake the waiting thread\n",
           (e - b) * 1000.0, (answered - b) * 1000.0, (e - answered) * 1000.0);
    return true;
  }
  return e / b <= kMaxRatio;
}

const char* Mark(double ratio, double bare, const PageKind& kind) {
  if (kind.near_empty() || bare < kRatioFloorMs) return "";
  return ratio <= kMaxRatio ? "" : "  (above 1.2)";
}

}  // namespace

int main(int argc, char** argv) {
  const folio_bench::PageBenchOptions options =
      folio_bench::ParsePageBenchOptions(argc, argv);
  const int rounds = options.rounds;
  const std::vector<int>& scales = options.scales;
  const std::string& only = options.only;
  const bool log = options.log;
  const bool oneCore = options.one_core;
  const bool checkGoal = options.check_goal;
  // Before any thread starts: the library's threads inherit the mask.
  if (oneCore && !KeepToThisCore()) return 1;

  const folio_bench::BenchFolders folders =
      folio_bench::MakeBenchFolders("page_kinds_bench");
  const std::string &root = folders.root, &app = folders.app,
                    &cache = folders.cache;

  // pdfium is one per process, and the library starts it when it opens a
  // page file and stops it when it closes the last one. Here it builds the
  // documents and is stopped again before the library starts; the bare side
  // opens a run's document once the library has pdfium running for it, and
  // closes it before the library closes its own, which may stop pdfium.
  FPDF_LIBRARY_CONFIG config{};
  config.version = 2;
  FPDF_InitLibraryWithConfig(&config);

  std::vector<Run> runs;
  for (int scale : scales) {
    Run run;
    char label[32];
    snprintf(label, sizeof(label), "scale %2d", scale);
    run.label = label;
    run.kinds = MakeKinds(scale, rounds);
    KeepOnly(only, &run.kinds);
    if (run.kinds.empty()) continue;
    run.pdf = GeneratedDocument(&run.kinds);
    runs.push_back(std::move(run));
  }
  {
    Run run;
    run.label = "real    ";
    PageKind inks("inks", {});
    inks.real_pdf = folio_bench::ReadWholeFile(kRealPage);
    inks.rounds = rounds;
    // Asked again it renders in about 2 ms, where one scheduling hiccup
    // moves the median of a few rounds: four times the rounds.
    inks.again_rounds = rounds * 4;
    run.kinds.push_back(inks);
    KeepOnly(only, &run.kinds);
    if (!run.kinds.empty() && inks.real_pdf.empty()) {
      printf("real page %s not found: the inks page is left out\n", kRealPage);
    } else if (!run.kinds.empty()) {
      run.pdf = folio_bench::CopiesOfFirstPage(inks.real_pdf, inks.copies());
      if (run.pdf.empty()) {
        fprintf(stderr, "pdfium cannot copy %s\n", kRealPage);
        return 1;
      }
      runs.push_back(std::move(run));
    }
  }
  if (runs.empty()) {
    fprintf(stderr, "no page kind %s (fills, image, empty, inks)\n",
            only.c_str());
    return 2;
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    run.file_id = "kinds" + std::to_string(i);
    FPDF_FILEACCESS access{};
    access.m_FileLen = run.pdf.size();
    access.m_GetBlock = &folio_bench::ReadStringBlock;
    access.m_Param = &run.pdf;
    FPDF_DOCUMENT document = FPDF_LoadCustomDocument(&access, nullptr);
    for (PageKind& kind : run.kinds) {
      if (!kind.real_pdf.empty() &&
          (document == nullptr || !SizeOf(document, kind.first, &kind))) {
        fprintf(stderr, "pdfium cannot size the %s page\n", kind.name);
        return 1;
      }
    }
    if (document != nullptr) FPDF_CloseDocument(document);
    const std::string hash = "hash" + std::to_string(i);
    if (!folio_bench::PlaceInCache(app, run.file_id, hash, hash + ".pdf",
                                   run.pdf, PageSizes(run))) {
      fprintf(stderr, "cannot place %s in the cache\n", run.file_id.c_str());
      return 1;
    }
  }
  FPDF_DestroyLibrary();

  if (mivo_docs_testing::Library() == nullptr) {
    fprintf(stderr, "cannot load the library: %s\n", dlerror());
    return 1;
  }
  // Applications log, as the library asks them to; `--log off` shows what
  // the log costs.
  if (!folio_bench::StartLibrary(app, cache, log ? root + "/log" : "")) {
    fprintf(stderr, "start-up failed\n");
    return 1;
  }
  for (Run& run : runs) {
    TimeRun(run);
    // The last run's document stays open for the requests without a page.
    if (&run != &runs.back()) CloseRun(run);
  }
  // The floor of any request: virtual page 0 is answered at once, without
  // a render, after the same hand-offs to the library's thread and back.
  RequestTimes floor;
  for (int round = 0; round < rounds * 100; ++round) {
    const MivoDocsPageRequest none{0, 1.0f, 0};
    const double faults = ProcessPageFaults();
    const double cpu = ProcessCpuMs();
    const Clock::time_point start = Clock::now();
    Wait(FOLIO(mivo_docs_get_page_image)(runs.back().file_id.c_str(), &none));
    floor.Add(start, faults, cpu);
  }
  for (Run& run : runs) {
    if (run.bare != nullptr) FPDF_CloseDocument(run.bare);
  }
  FOLIO(mivo_docs_uninit)();  // stops pdfium

  bool within = true;
  printf("pages at rate 1 (generated %dx%d), medians (exports: %d rounds, "
         "the empty page 100 x, the real page asked again 4 x; bare pdfium load+render+close, alternating "
         "with them; library log %s)\n",
         kWidth, kHeight, rounds, log ? "on" : "off");
  for (const Run& run : runs) {
    for (const PageKind& kind : run.kinds) {
      // Asked again: the line as it always was, then its ranges.
      const double e = Median(kind.again.exports.total);
      const double b = Median(kind.again.bare);
      printf("  %s  %-6s exports %9.3f ms   bare %9.3f ms   ratio %.2f%s\n"
             "                   (answered after %.3f ms)\n",
             run.label.c_str(), kind.name, e, b, e / b, Mark(e / b, b, kind),
             Median(kind.again.exports.answered));
      within = Report(kind.again, kind) && within;
      const double fe = Median(kind.first_view.exports.total);
      const double fb = Median(kind.first_view.bare);
      printf("  %s  %-6s first view: exports %9.3f ms   bare %9.3f ms   "
             "ratio %.2f%s\n"
             "                   (answered after %.3f ms)\n",
             run.label.c_str(), kind.name, fe, fb, fe / fb,
             Mark(fe / fb, fb, kind), Median(kind.first_view.exports.answered));
      within = Report(kind.first_view, kind) && within;
    }
  }
  printf("  a request without a page (virtual page 0): %.3f ms "
         "(answered after %.3f ms)\n",
         Median(floor.total), Median(floor.answered));
  printf("%s\n", within ? "every page of 1 ms or more within 1.2 x bare pdfium"
                        : "some page of 1 ms or more above 1.2 x bare pdfium");
  std::filesystem::remove_all(root);
  return within || !checkGoal ? 0 : 3;
}
